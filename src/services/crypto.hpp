// The WebDAV password store. A password is kept in app_config, one row per user name, sealed with
// AES-256-GCM under a key derived from this computer's host name and a per-user random label. The
// label lives in a 0600 file under the user's configuration directory, outside the data
// directory, so neither a snapshot nor a copied database alone opens a stored password.
//
// The stored text (the envelope) is base64 (standard alphabet, padded) of
//   nonce (12 random bytes) | ciphertext (n bytes) | tag (16 bytes),
// 28 + n bytes in all, without additional authenticated data. Thread-safe; no state is cached.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "database/notes.hpp"

namespace lorewell::services::crypto {

inline constexpr std::size_t kLabelLength = 28;
inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;
inline constexpr std::string_view kPasswordKeyPrefix = "sync.webdav_pw_enc.";
inline constexpr std::string_view kUnknownHost = "unknown-host";

using Key = std::array<unsigned char, 32>;
using Nonce = std::array<unsigned char, kNonceLength>;

// "<config dir>/webdav-key-label".
std::filesystem::path label_file();
// The label: read from its file, which is made (0600, random printable ASCII) the first time.
// A file that is not a regular file of ours, or that holds anything but one label, is an error.
Result<std::string> key_label();

// SHA-256 of the host name (or "unknown-host") followed by the label.
Key key_from(std::optional<std::string_view> host_name, std::string_view label);
// The key of this computer and user.
Result<Key> derive_machine_key();

// "sync.webdav_pw_enc.{}" with the user name unchanged.
std::string webdav_password_config_key(std::string_view username);
// True for the keys of stored passwords (the exact prefix above).
bool is_webdav_password_key(std::string_view key);

// The envelope of the password under the key and nonce.
Result<std::string> seal_envelope(const Key& key, const Nonce& nonce, std::string_view password);
// The password inside the envelope; Custom "密文 base64 解析失败: {}", "密文长度不足",
// "解密失败（可能密钥或数据损坏）: {}" or "解密后非法 UTF-8: {}".
Result<std::string> open_envelope(const Key& key, std::string_view envelope);

// With this computer's key and a fresh nonce; Custom "加密失败: {}".
Result<std::string> encrypt_password(std::string_view password);
Result<std::string> decrypt_password(std::string_view envelope);

// The stored password of the user name; none without a row or with an empty value.
Result<std::optional<std::string>> load_webdav_password(database::DbMutex& db, std::string_view username);
// Seals and stores the password, replacing an earlier one.
Result<void> save_webdav_password(database::DbMutex& db, std::string_view username, std::string_view password);

}  // namespace lorewell::services::crypto
