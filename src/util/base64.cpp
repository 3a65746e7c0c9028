/*
 * Converts bytes to padded base64 text and back, four symbols for three bytes, with no state kept
 * between calls. Decoding tests the symbols first, then the length, then the leftover bits, and
 * this order decides which error is reported.
 */
#include "util/base64.hpp"

#include <fmt/format.h>

namespace lorewell::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// "Ma" gives v = 0x4D6100, the indexes 19, 22 and 4, and so "TWE="; empty input gives an empty
// string.
std::string encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Without the casts, a byte from 0x80 up would sign-extend where char is signed and overwrite
    // its neighbours' bits.
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = in.size() - i) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string encode(const std::vector<unsigned char>& bytes) {
  return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> decode(std::string_view in) {
  // At most two "=" count as padding; a third stays in the body and fails the symbol check.
  std::size_t pad = 0;
  while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
  std::string_view body = in.substr(0, in.size() - pad);
  for (std::size_t i = 0; i < body.size(); ++i)
    if (value_of(static_cast<unsigned char>(body[i])) < 0)
      return std::unexpected(AppError::invalid_input(
          fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(body[i]), i)));
  if (in.size() % 4 != 0 || body.size() % 4 == 1)
    return std::unexpected(AppError::invalid_input("Invalid input length."));
  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (char c : body) {
    // acc is never cleared: old bits fall off the top, and at most 12 low bits are still needed.
    acc = (acc << 6) | static_cast<unsigned>(value_of(static_cast<unsigned char>(c)));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits left over after the last byte must be zero (canonical encoding).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    std::size_t last = body.size() - 1;
    return std::unexpected(AppError::invalid_input(
        fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(body[last]), last)));
  }
  return out;
}

}  // namespace lorewell::base64
