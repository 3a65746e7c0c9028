/*
 * Encodes bytes against a caller-chosen keep list and decodes in a single pass, either rejecting
 * bad input or copying it through; both decoders recognise a non-digit by the -1 from hex.
 */
#include "util/percent_encoding.hpp"

namespace lorewell::percent {

std::string encode(std::string_view text, std::string_view kept) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that the shift and mask index kHex within 0 to 15 even for bytes above 0x7F: 0xC3
  // gives 12 and 3, hence "%C3".
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 kept.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      // Skipping both digits means output is not decoded again: "%2541" yields "%41", not "A".
      i += 2;
    }
    // Tested after decoding, so a raw NUL and "%00" both fail; decode_lenient lets them through.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::string decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // Copies one character only, so a '%' right after a stray one is still tried: "%%41" gives
    // "%A".
    out += text[i];
  }
  return out;
}

}  // namespace lorewell::percent
