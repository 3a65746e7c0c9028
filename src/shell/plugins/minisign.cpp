/*
 * Reads minisign key and signature files and checks them with OpenSSL. Both public functions turn
 * their input into file text, split it into lines and decode the base64 lines into fixed binary
 * layouts, whose sizes are checked before any byte is used. Verification then runs in two stages
 * with the same key: first the data or its digest, then the trusted comment together with the
 * first signature. The first failure ends the work with its own error text.
 */
#include "shell/plugins/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "util/base64.hpp"

namespace lorewell::shell::minisign {

namespace {

// The returned views point into the text, which must outlive them. Empty lines in the middle are
// kept, so the callers' fixed line positions hold; those at the end are dropped. "a\r\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // The last line may lack a newline. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The file's text: base64 of it, or the text itself when it already starts with its comment.
Result<std::string> file_text(std::string_view given) {
  while (!given.empty() && (given.back() == '\n' || given.back() == '\r' || given.back() == ' '))
    given.remove_suffix(1);
  // The two forms cannot be confused: a space and a colon are not in the base64 alphabet.
  if (given.starts_with("untrusted comment:")) return std::string(given);
  auto decoded = base64::decode(given);
  if (!decoded) return std::unexpected(AppError::custom("not base64: " + decoded.error().detail()));
  return *decoded;
}

// The signature pointer must have 64 readable bytes; callers check the decoded size first. A
// failure inside OpenSSL gives false, just like a mismatch.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument must be null, and the message is passed
  // in one call, not in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size()) ==
         1;
}

// Returns the 64 raw digest bytes, not hexadecimal text, because these bytes are the signed
// message.
Result<std::string> blake2b512(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1)
    return std::unexpected(AppError::custom("BLAKE2b-512 unavailable"));
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto file = file_text(text);
  if (!file) return std::unexpected(AppError::custom("invalid public key: " + file.error().detail()));
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected(AppError::custom("invalid public key: not a minisign key file"));
  auto raw = base64::decode(lines[1]);
  // The 42 bytes are 2 of algorithm mark, 8 of key id and 32 of key, which gives the offsets 2 and
  // 10 below. This size check is what keeps both copies inside the decoded string.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(AppError::custom("invalid public key: the key line is not an Ed25519 minisign key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<void> verify(const PublicKey& key, std::string_view signature, std::string_view data) {
  auto file = file_text(signature);
  if (!file) return std::unexpected(AppError::custom("invalid signature: " + file.error().detail()));
  auto lines = lines_of(*file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
    return std::unexpected(AppError::custom("invalid signature: not a minisign signature file"));
  auto sig = base64::decode(lines[1]);
  // 74 bytes: 2 of algorithm mark, 8 of key id and 64 of signature, which starts at offset 10.
  if (!sig || sig->size() != 74)
    return std::unexpected(AppError::custom("invalid signature: malformed signature line"));
  std::string_view alg(sig->data(), 2);
  if (alg != "Ed" && alg != "ED") return std::unexpected(AppError::custom("invalid signature: unsupported algorithm"));
  // Compared before any cryptography so that a signature by a different key gets its own message.
  // The id only selects the key; the proof is the Ed25519 check.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(AppError::custom("signature was made with another key"));
  const auto* sig_bytes = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);

  // Declared outside the branch because message becomes a view into it and is read after the
  // branch ends.
  std::string prehashed;
  std::string_view message = data;
  // The letter case decides: "ED" signs the 64-byte digest, "Ed" the data itself.
  if (alg == "ED") {
    auto digest = blake2b512(data);
    if (!digest) return std::unexpected(digest.error());
    prehashed = std::move(*digest);
    message = prehashed;
  }
  if (!ed25519_verify(key.key, sig_bytes, message))
    return std::unexpected(AppError::custom("signature does not match the file"));

  auto global = base64::decode(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected(AppError::custom("invalid signature: malformed trusted comment signature"));
  // The second signature covers the 64 raw bytes of the first, then the comment without its
  // prefix. "trusted comment: v1" adds "v1", so 66 bytes are checked. This ties the comment to
  // this signature, and it cannot be moved to another.
  std::string signed_comment(reinterpret_cast<const char*>(sig_bytes), 64);
  signed_comment += lines[2].substr(trusted_prefix.size());
  if (!ed25519_verify(key.key, reinterpret_cast<const std::uint8_t*>(global->data()), signed_comment))
    return std::unexpected(AppError::custom("trusted comment signature does not match"));
  return {};
}

}  // namespace lorewell::shell::minisign
