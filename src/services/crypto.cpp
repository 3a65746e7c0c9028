/*
 * Seals WebDAV passwords into text envelopes, opens them again and keeps them in the configuration
 * table. Saving encrypts and then writes the row; loading reads the row and then decrypts. Both
 * directions rebuild the key through derive_machine_key, which reads the label file, making it if
 * needed, and hashes it with the host name. A changed host name or a replaced label file therefore
 * makes earlier envelopes impossible to open. seal_envelope and open_envelope take the key as an
 * argument and touch neither files nor the database.
 */
#include "services/crypto.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "database/config.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/host.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::crypto {

namespace fs = std::filesystem;

namespace {

using files::last_os_error;
using Fd = files::UniqueFd;

// Owns one OpenSSL context. Allocation can fail, so callers test ctx before use; freeing a null
// context is allowed. It must not be copied, as both copies would free the same context.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Space and control characters fail, and so do bytes from 0x80 up, whether char is signed (below
// 0x21) or unsigned (above 0x7e). An empty text passes, so the length has to be checked
// separately.
bool printable_ascii(std::string_view s) {
  for (char c : s)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// 28 characters of [A-Za-z0-9], each drawn without bias from the system's random source.
std::optional<std::string> random_label() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<char, kLabelLength> label{};
  std::size_t filled = 0;
  while (filled < label.size()) {
    unsigned char bytes[64];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    for (unsigned char b : bytes) {
      // The bytes 248 to 255 would map to the first eight letters again, giving those five byte
      // values each against four for the others.
      if (b >= 248) continue;  // 248 = 4 * 62
      label[filled++] = kAlphabet[b % kAlphabet.size()];
      if (filled == label.size()) break;
    }
  }
  return std::string(label.data(), label.size());
}

Result<std::string> read_label(const fs::path& file) {
  // O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps the open from
  // hanging on a named pipe, which the type check below then rejects.
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (f.fd < 0) return std::unexpected(AppError::io(last_os_error()));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(AppError::io(last_os_error()));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(AppError::custom(fmt::format("密钥标签文件无效: {}", file.string())));
  // Narrows a file open to group or others, such as 0644, to 0600. It acts on the open descriptor,
  // so it changes the very file that was just checked, and a failure does not stop the read.
  if ((st.st_mode & 077) != 0) (void)::fchmod(f.fd, 0600);
  char buf[128];
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::read(f.fd, buf + got, sizeof buf - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(AppError::io(last_os_error()));
    }
    // Ends at end of file or at a full buffer. create_label writes 28 + 1 = 29 bytes, so 128 is
    // ample and still bounds the read of a large file.
    if (n == 0 || (got += static_cast<std::size_t>(n)) == sizeof buf) break;
  }
  std::string_view text(buf, got);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() != kLabelLength || !printable_ascii(text))
    return std::unexpected(AppError::custom(fmt::format("密钥标签文件无效: {}", file.string())));
  return std::string(text);
}

// Writes a new label to a private temporary file and links it into place; when another caller
// got there first, its label stands.
Result<void> create_label(const fs::path& file) {
  auto label = random_label();
  if (!label) return std::unexpected(AppError::custom("系统随机源不可用"));
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(AppError::io(ec));
  (void)::chmod(file.parent_path().c_str(), 0700);
  // The temporary file sits in the label's own folder because a hard link cannot cross file
  // systems.
  std::string tmpl = (file.parent_path() / ".webdav-key-label.XXXXXX").string();
  Fd f{::mkstemp(tmpl.data())};
  if (f.fd < 0) return std::unexpected(AppError::io(last_os_error()));
  auto cleanup = [&] { ::unlink(tmpl.c_str()); };
  std::string text = *label + "\n";
  auto written = ::fchmod(f.fd, 0600) == 0 ? files::write_all(f.fd, text.data(), text.size())
                                           : Result<void>(std::unexpected(AppError::io(last_os_error())));
  // Flushed before the link is made; otherwise a crash could leave the final name on an incomplete
  // label, which read_label would refuse from then on.
  if (written && ::fsync(f.fd) != 0) written = std::unexpected(AppError::io(last_os_error()));
  if (!written) {
    cleanup();
    return written;
  }
  // Unlike rename, link fails when the name exists, so a label that already seals passwords is
  // never replaced.
  int rc = ::link(tmpl.c_str(), file.c_str());
  // Taken before cleanup, whose unlink may overwrite errno.
  auto err = last_os_error();
  cleanup();
  if (rc != 0 && err.value() != EEXIST) return std::unexpected(AppError::io(err));
  return {};
}

}  // namespace

fs::path label_file() { return paths::config_dir() / "webdav-key-label"; }

Result<std::string> key_label() {
  const fs::path file = label_file();
  std::error_code ec;
  // symlink_status does not follow links, so a dangling one counts as present and is refused by
  // read_label.
  if (!fs::exists(fs::symlink_status(file, ec))) LW_TRY_VOID(create_label(file));
  // Read back even just after creation: when two callers race, both return the label that was
  // linked first.
  return read_label(file);
}

// The host name and label are hashed back to back, and the 32-byte digest fills Key exactly. Any
// change to the order, the fallback name or the bytes fed in changes the key and locks out every
// stored password.
Key key_from(std::optional<std::string_view> host_name, std::string_view label) {
  std::string_view host = host_name ? *host_name : kUnknownHost;
  Key key{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int len = 0;
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  EVP_DigestUpdate(md.get(), host.data(), host.size());
  EVP_DigestUpdate(md.get(), label.data(), label.size());
  EVP_DigestFinal_ex(md.get(), key.data(), &len);
  return key;
}

Result<Key> derive_machine_key() {
  auto label = key_label();
  if (!label) return std::unexpected(label.error());
  auto host = host::host_name();
  return key_from(host ? std::optional<std::string_view>(*host) : std::nullopt, *label);
}

std::string webdav_password_config_key(std::string_view username) {
  return std::string(kPasswordKeyPrefix) + std::string(username);
}

bool is_webdav_password_key(std::string_view key) { return key.starts_with(kPasswordKeyPrefix); }

// The nonce must be new for each call with the same key, since GCM loses its protection when one
// is repeated.
Result<std::string> seal_envelope(const Key& key, const Nonce& nonce, std::string_view password) {
  auto fail = [](std::string_view why) { return std::unexpected(AppError::custom(fmt::format("加密失败: {}", why))); };
  // OpenSSL takes lengths as int, so the limit keeps the cast below from overflowing.
  if (password.size() > static_cast<std::size_t>(INT_MAX) - kNonceLength - kTagLength) return fail("密码过长");
  CipherCtx c;
  if (!c.ctx) return fail("cipher unavailable");
  // GCM ciphertext is as long as the plaintext: an 8-byte password takes 12 + 8 + 16 = 36 bytes,
  // with its tag at offset 20.
  std::string out(kNonceLength + password.size() + kTagLength, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce.begin(), nonce.end(), bytes);
  int len = 0;
  // The cipher is set first without a key, because the nonce length has to be fixed before key and
  // nonce go in. The tag can be fetched only after the final step. The chain stops at the first
  // failing call.
  bool ok =
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLength), nullptr) == 1 &&
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(c.ctx, bytes + kNonceLength, &len, reinterpret_cast<const unsigned char*>(password.data()),
                        static_cast<int>(password.size())) == 1 &&
      EVP_EncryptFinal_ex(c.ctx, bytes + kNonceLength + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                          bytes + kNonceLength + password.size()) == 1;
  if (!ok) return fail("cipher error");
  return base64::encode(out);
}

Result<std::string> open_envelope(const Key& key, std::string_view envelope) {
  auto raw = base64::decode(unicode::trim(envelope));
  if (!raw) return std::unexpected(AppError::custom(fmt::format("密文 base64 解析失败: {}", raw.error().detail())));
  // Keeps the subtraction below from wrapping around. Exactly 28 bytes is valid and holds an empty
  // password.
  if (raw->size() < kNonceLength + kTagLength) return std::unexpected(AppError::custom("密文长度不足"));
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  const std::size_t n = raw->size() - kNonceLength - kTagLength;
  std::string plain(n, '\0');
  CipherCtx c;
  int len = 0;
  // The tag is set before the final step, which checks it.
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLength), nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), bytes) == 1 &&
            EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceLength,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength),
                                const_cast<unsigned char*>(bytes + kNonceLength + n)) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  // The decrypted bytes are already in plain before the tag has been verified, so nothing may use
  // them ahead of this test. A wrong key and altered data fail alike here.
  if (!ok) return std::unexpected(AppError::custom("解密失败（可能密钥或数据损坏）: aead error"));
  if (auto bad = unicode::utf8_error(plain))
    return std::unexpected(AppError::custom(fmt::format("解密后非法 UTF-8: {}", *bad)));
  return plain;
}

// A random nonce per call means that sealing the same password twice gives different envelopes.
Result<std::string> encrypt_password(std::string_view password) {
  auto key = derive_machine_key();
  if (!key) return std::unexpected(AppError::custom(fmt::format("加密失败: {}", key.error().text())));
  Nonce nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return std::unexpected(AppError::custom("加密失败: 系统随机源不可用"));
  return seal_envelope(*key, nonce, password);
}

Result<std::string> decrypt_password(std::string_view envelope) {
  auto key = derive_machine_key();
  if (!key)
    return std::unexpected(AppError::custom(fmt::format("解密失败（可能密钥或数据损坏）: {}", key.error().text())));
  return open_envelope(*key, envelope);
}

Result<std::optional<std::string>> load_webdav_password(database::DbMutex& db, std::string_view username) {
  auto stored = database::get_config_value(db, webdav_password_config_key(username));
  if (!stored) return std::unexpected(stored.error());
  // Keeps "nothing stored" apart from "stored but cannot be opened", which is returned as an error
  // below.
  if (!*stored || (*stored)->empty()) return std::optional<std::string>{};
  auto plain = decrypt_password(**stored);
  if (!plain) return std::unexpected(plain.error());
  return std::optional<std::string>(std::move(*plain));
}

// Encryption comes first, so its failure leaves the earlier row untouched. An empty password still
// gives a non-empty envelope and loads back as an empty text, not as none.
Result<void> save_webdav_password(database::DbMutex& db, std::string_view username, std::string_view password) {
  auto envelope = encrypt_password(password);
  if (!envelope) return std::unexpected(envelope.error());
  return database::set_config_value(db, webdav_password_config_key(username), *envelope);
}

}  // namespace lorewell::services::crypto
