/*
 * Tests how WebDAV passwords are sealed for storage in the configuration table. The key comes from
 * the host name and a label kept in a file of the user's configuration folder; the envelope holds
 * nonce, ciphertext and tag in base64 and opens only under the key that sealed it. Saving stores
 * an envelope under a key made from the user name, and loading reverses that. The envelope tests
 * use fixed keys and a fixed nonce, while the label tests point XDG_CONFIG_HOME at a temporary
 * folder so that the real label is left alone.
 */
#include "services/crypto.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fstream>

#include "database/config.hpp"

#include "support/app_fixture.hpp"
#include "util/base64.hpp"

namespace lorewell::services::crypto {
namespace {

// The width of two keeps leading zeros; without it the byte 0x01 would print as 1 and the text
// would not line up with a known digest.
std::string hex(const Key& key) {
  std::string out;
  for (unsigned char b : key) out += fmt::format("{:02x}", b);
  return out;
}

Key key_of(char fill) {
  Key k;
  k.fill(static_cast<unsigned char>(fill));
  return k;
}

// Fixed so that the layout test can find it in the first 12 bytes of the envelope.
const Nonce kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(Envelope, LayoutIsNonceCiphertextTagInBase64) {
  for (const std::string& password :
       std::vector<std::string>{"", "p", "pässwörd with blanks ", std::string(1000, 'x')}) {
    auto sealed = seal_envelope(key_of('k'), kNonce, password);
    ASSERT_TRUE(sealed);
    auto raw = base64::decode(*sealed);
    ASSERT_TRUE(raw) << *sealed;
    // The nonce takes 12 bytes and the tag 16, and the ciphertext is as long as the password in
    // bytes: p gives 29.
    EXPECT_EQ(raw->size(), 28 + password.size());
    EXPECT_EQ(raw->substr(0, 12), std::string(kNonce.begin(), kNonce.end()));
    auto opened = open_envelope(key_of('k'), *sealed);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(*opened, password);
  }
  // 28 bytes are ten started groups of three, and base64 writes four characters for each group,
  // padding included.
  EXPECT_EQ(seal_envelope(key_of('k'), kNonce, "")->size(), 40u);
}

TEST(Envelope, EveryFaultHasItsMessage) {
  const std::string good = *seal_envelope(key_of('k'), kNonce, "secret");
  std::string tampered = *base64::decode(good);
  // Index 14 lies past the 12 bytes of the nonce, so this flips one bit in the third ciphertext
  // byte of "secret".
  tampered[14] ^= 0x01;
  // Sealed correctly, so the tag matches and the fault shows only once the bytes are decrypted.
  const std::string not_utf8 = *seal_envelope(key_of('k'), kNonce, "\xff\xfe");
  struct {
    const char* what;
    std::string envelope;
    Key key;
    const char* starts;
  } cases[] = {
      {"blanks only", "   ", key_of('k'), "密文长度不足"},
      {"27 bytes", base64::encode(std::string(27, 'a')), key_of('k'), "密文长度不足"},
      {"not base64", "@@@@", key_of('k'), "密文 base64 解析失败: "},
      {"another key", good, key_of('o'), "解密失败（可能密钥或数据损坏）: "},
      {"damaged ciphertext", base64::encode(tampered), key_of('k'), "解密失败（可能密钥或数据损坏）: "},
      {"plain bytes not UTF-8", not_utf8, key_of('k'), "解密后非法 UTF-8: "},
  };
  // Blanks are trimmed to nothing and count as too short, as do 27 bytes, one below the least
  // possible 28. A wrong key and damaged data share a message because a failed tag cannot tell
  // them apart.
  for (const auto& c : cases) {
    auto r = open_envelope(c.key, c.envelope);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Custom) << c.what;
    EXPECT_TRUE(r.error().text().starts_with(c.starts)) << c.what << ": " << r.error().text();
  }
  // White space around a stored value is not part of it.
  EXPECT_EQ(*open_envelope(key_of('k'), "  " + good + "\n"), "secret");
}

// Splitting abc into a and bc and still getting the known digest shows that the parts are joined
// without a separator. Changing this derivation would change the key, and passwords already stored
// would no longer open.
TEST(MachineKey, HostNameThenLabelWithNothingBetween) {
  // SHA-256("abc")
  EXPECT_EQ(hex(key_from("a", "bc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A host name that cannot be found is replaced by a fixed word, so the key stays the same from
  // run to run.
  EXPECT_EQ(hex(key_from(std::nullopt, "L")), hex(key_from("unknown-host", "L")));
  EXPECT_NE(hex(key_from("pc", "label-one")), hex(key_from("pc", "label-two")));
  EXPECT_NE(hex(key_from("pc-1", "label")), hex(key_from("pc-2", "label")));
}

class Label : public ::testing::Test {
 protected:
  // The old value is copied, since setenv may invalidate the pointer getenv returned. If the
  // variable was unset, saved_ stays empty and TearDown unsets it again rather than leaving it
  // blank.
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  testing::TempDir home;
  std::optional<std::string> saved_;
};

TEST_F(Label, MadeOnceAsAPrivateFileOfTheUser) {
  const auto file = home / "com.fenmore.lw" / "webdav-key-label";
  EXPECT_EQ(label_file(), file);
  auto first = key_label();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->size(), kLabelLength);
  for (char c : *first) EXPECT_TRUE(c > 0x20 && c < 0x7f);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second call must read the file. A fresh label would change the key and lock out the
  // passwords sealed before.
  EXPECT_EQ(*key_label(), *first);
  // Another user account (another configuration folder) has another label.
  testing::TempDir other;
  ::setenv("XDG_CONFIG_HOME", other.path().c_str(), 1);
  // The label follows the folder now in force and is not remembered from the first call. TearDown
  // restores the variable, so nothing is undone here.
  EXPECT_NE(*key_label(), *first);
}

TEST_F(Label, AForeignOrDamagedFileIsRefusedNotReplaced) {
  const auto dir = home / "com.fenmore.lw";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "webdav-key-label") << "short";
  auto r = key_label();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("密钥标签文件无效")) << r.error().text();
  // Encryption needs the label, so it fails as well instead of going on with another key.
  EXPECT_FALSE(encrypt_password("x"));

  // The name must be free first, as create_symlink throws when it exists.
  std::filesystem::remove(dir / "webdav-key-label");
  std::ofstream(home / "elsewhere") << std::string(28, 'A');
  std::filesystem::create_symlink(home / "elsewhere", dir / "webdav-key-label");
  // A link is refused even though its target can be read.
  EXPECT_FALSE(key_label());
}

TEST_F(Label, LooseModesAreTightened) {
  ASSERT_TRUE(key_label());
  ::chmod(label_file().c_str(), 0644);
  // The file was made with 0600 and then opened up to other accounts; this call must succeed and
  // also set the mode back.
  ASSERT_TRUE(key_label());
  struct stat st {};
  ::stat(label_file().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PasswordKeys, ExactPrefixOnly) {
  // The user name is appended as it stands, blanks and case included, so a lookup has to use
  // exactly the same name.
  EXPECT_EQ(webdav_password_config_key(" Bob "), "sync.webdav_pw_enc. Bob ");
  EXPECT_TRUE(is_webdav_password_key("sync.webdav_pw_enc.alice"));
  EXPECT_TRUE(is_webdav_password_key("sync.webdav_pw_enc."));
  EXPECT_FALSE(is_webdav_password_key("SYNC.WEBDAV_PW_ENC.alice"));
  // An underscore in an SQL LIKE pattern matches any character, so such a pattern would accept
  // this name. The prefix has to be compared literally.
  EXPECT_FALSE(is_webdav_password_key("sync.webdavXpwXenc.alice"));
  EXPECT_FALSE(is_webdav_password_key("sync.webdav_url"));
}

class PasswordStore : public testing::AppFixture {};

TEST_F(PasswordStore, SavedPasswordsOpenAndDifferEachTime) {
  ASSERT_TRUE(save_webdav_password(state->db, "alice", "pw"));
  auto first = database::get_config_value(state->db, "sync.webdav_pw_enc.alice");
  ASSERT_TRUE(save_webdav_password(state->db, "alice", "pw"));
  auto second = database::get_config_value(state->db, "sync.webdav_pw_enc.alice");
  // The same user and password give different stored text, as a nonce must not repeat under one
  // key. One asterisk unwraps the result, the other the optional.
  EXPECT_NE(**first, **second);
  EXPECT_EQ(**load_webdav_password(state->db, "alice"), "pw");
  // Names differing in case are separate users; an empty value is no password.
  EXPECT_FALSE(load_webdav_password(state->db, "Alice")->has_value());
  exec("INSERT INTO app_config (key, value) VALUES ('sync.webdav_pw_enc.empty', '')");
  EXPECT_FALSE(load_webdav_password(state->db, "empty")->has_value());
  // An empty password is still stored as a full envelope of 40 characters, which keeps it apart
  // from the empty value above.
  ASSERT_TRUE(save_webdav_password(state->db, "blank", ""));
  EXPECT_EQ(**load_webdav_password(state->db, "blank"), "");
}

}  // namespace
}  // namespace lorewell::services::crypto
