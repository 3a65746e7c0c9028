// Minisign signatures (Ed25519) as the updater checks them: a public-key file and a signature
// file, each given as base64 of the file's text, the way release manifests carry them. Both the
// legacy form (the file itself signed) and the prehashed form (its BLAKE2b-512 digest signed) are
// accepted; the trusted comment's global signature is checked too. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lorewell::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `text`: base64 of the key file ("untrusted comment: …" and the key line), or the file itself.
Result<PublicKey> parse_public_key(std::string_view text);

// True success only when the signature file (base64 of it, or the file itself) was made by the
// key's owner over exactly `data`.
Result<void> verify(const PublicKey& key, std::string_view signature, std::string_view data);

}  // namespace lorewell::shell::minisign
