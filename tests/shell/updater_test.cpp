/*
 * Tests signature checking and the self-update commands from the manifest to the installed files.
 * Keys, signatures, archives and a TLS certificate are all made here with OpenSSL and libarchive,
 * then served by an HTTPS server on the local machine. A test publishes a release into a map of
 * paths, the server answers from that map on the loop, and the shell checks, downloads, verifies
 * and installs into temporary directories. A mutex guards the map because test and server use it
 * from different threads. The shell takes its options at start, so a changed endpoint or
 * certificate setting needs a restart.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>

#include "shell/plugins/minisign.hpp"
#include "shell_fixture.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"

namespace lorewell::shell {
namespace {

namespace fs = std::filesystem;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key generate(int type) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
  EVP_PKEY_keygen_init(ctx);
  // An EC key needs its curve chosen before generation; Ed25519 has no such parameter.
  if (type == EVP_PKEY_EC) EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  // Ownership passes to the smart pointer, which frees the key with OpenSSL's own function.
  return Key(key, EVP_PKEY_free);
}

std::string ed25519_sign(EVP_PKEY* key, std::string_view message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing. For the same reason the message is
  // signed in one call and not fed in pieces.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  // An Ed25519 signature has a fixed length of 64 bytes.
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return sig;
}

// A minisign key pair made for the test, writing files in minisign's own formats.
struct SigningKey {
  Key key = generate(EVP_PKEY_ED25519);
  // The random id goes into both the public key and each signature. It lets the verifier tell a
  // signature by another key from one that does not match the file.
  std::string key_id = random(8);

  static std::string random(std::size_t n) {
    std::string s(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
    return s;
  }
  std::string public_file() const {
    std::string pk(32, '\0');
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pk.data()), &len);
    // The inner line encodes 2 + 8 + 32 = 42 bytes, which makes 56 base64 characters. The whole
    // two-line text is then encoded once more, the form the updater's configuration takes.
    return base64::encode("untrusted comment: minisign public key test\n" + base64::encode("Ed" + key_id + pk) + "\n");
  }
  // prehashed: "ED" (BLAKE2b-512 of the file signed) or the legacy "Ed".
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string comment = "timestamp:1 file:lorewell") const {
    // What gets signed is either the data itself or, when prehashed, its 64-byte digest. The
    // two-letter tag below must agree with that choice, since the verifier has only the tag to go
    // by.
    std::string message(data);
    if (prehashed) {
      unsigned char d[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), d, &n, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<char*>(d), n);
    }
    std::string sig = ed25519_sign(key.get(), message);
    // The second signature covers the first one together with the comment, so neither can be
    // swapped without the other.
    std::string global = ed25519_sign(key.get(), sig + comment);
    // The signature line encodes 2 + 8 + 64 = 74 bytes. The outer encoding turns the four-line
    // file into one string that fits in the manifest.
    return base64::encode("untrusted comment: signature from minisign secret key\n" +
                          base64::encode(std::string(prehashed ? "ED" : "Ed") + key_id + sig) +
                          "\ntrusted comment: " + comment + "\n" + base64::encode(global) + "\n");
  }
};

TEST(Minisign, VerifiesOnlyTheSignedFileWithItsKey) {
  SigningKey key, other;
  auto pk = minisign::parse_public_key(key.public_file());
  ASSERT_TRUE(pk) << pk.error().text();
  const std::string data = "the new executable";
  std::string good = key.sign(data);
  // Removing the outer encoding gives the plain signature file, which is used as an input of its
  // own and as the base for the forged one.
  auto decoded = base64::decode(good).value();
  // The trusted comment is covered by the global signature.
  std::string forged_comment = decoded;
  // Only the comment's text changes, with the same 11 characters in length. The signature over the
  // file stays valid, so just the global one can fail.
  forged_comment.replace(forged_comment.find("timestamp:1"), 11, "timestamp:9");
  // The accepted cases cover a prehashed signature, a legacy one and the signature file without
  // its outer encoding. Each refused case changes one thing, so its message shows which check
  // stopped it.
  struct {
    std::string signature;
    std::string data;
    std::string error;  // empty: accepted
  } cases[] = {
      {good, data, ""},
      {key.sign(data, false), data, ""},
      {decoded, data, ""},  // the file's text as it is
      {good, data + "!", "signature does not match the file"},
      {key.sign(data, false), "x" + data, "signature does not match the file"},
      {other.sign(data), data, "signature was made with another key"},
      {base64::encode(forged_comment), data, "trusted comment signature does not match"},
      {"bm90IGEgc2lnbmF0dXJl", data, "invalid signature: not a minisign signature file"},
      {"!!!", data, "invalid signature: not base64: Invalid symbol 33, offset 0."},
  };
  for (const auto& c : cases) {
    auto r = minisign::verify(*pk, c.signature, c.data);
    // One comparison serves both kinds of case: success is expected exactly when no error text is
    // listed.
    EXPECT_EQ(r.has_value(), c.error.empty()) << c.error;
    if (!r) {
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  EXPECT_FALSE(minisign::parse_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJj"));
}

TEST(Minisign, ConfiguredKeyParses) {
  // This reads the configuration built into the program, not the test key and addresses the
  // fixture uses.
  auto cfg = config::build_generated_context();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->updater.pubkey.size(), 152u);
  EXPECT_TRUE(minisign::parse_public_key(cfg->updater.pubkey));
  ASSERT_EQ(cfg->updater.endpoints.size(), 3u);
  for (const auto& e : cfg->updater.endpoints) EXPECT_TRUE(e.starts_with("https://")) << e;
}

// A program archive as a release carries it: a gzip-compressed tar of the named files.
std::string program_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(a.get());
  archive_write_add_filter_gzip(a.get());
  // The buffer cannot grow while libarchive writes, so it is sized generously: twice the data plus
  // 1024 bytes per entry, and 1024 more. A single one-byte entry gives 1024 + 2 * 1025 = 3074
  // bytes.
  std::string out(
      1024 + 2 *
                 [&] {
                   std::size_t n = 0;
                   for (const auto& e : entries) n += e.second.size() + 1024;
                   return n;
                 }(),
      '\0');
  std::size_t used = 0;
  archive_write_open_memory(a.get(), out.data(), out.size(), &used);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    // Every entry gets 0755, the window module too. The install test still expects 0644 for the
    // module, so the installed mode does not simply follow the archive.
    archive_entry_set_perm(e, 0755);
    // The size must be set before the header is written, because a tar header states how many
    // bytes follow.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a.get(), e);
    archive_write_data(a.get(), data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes out the end of the tar and the gzip stream. Only then does the used count hold
  // the full length to trim to.
  archive_write_close(a.get());
  out.resize(used);
  return out;
}

// A self-signed certificate for 127.0.0.1, as PEM (certificate then key).
std::pair<std::string, std::string> self_signed() {
  Key key = generate(EVP_PKEY_EC);
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Validity starts a minute in the past and lasts an hour from now, so a small clock difference
  // does not matter.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Using the subject as the issuer too makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // The client connects by address, so the alternative name has to be an IP entry. The CA flag
  // lets the same certificate serve as the authority in the CA file.
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers the key, the names and the extensions set
  // above.
  X509_sign(cert, key.get(), EVP_sha256());
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO, so it is copied before the BIO is freed.
    std::string out(data, n);
    BIO_free(bio);
    return out;
  };
  std::string cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
  std::string key_pem =
      pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  return {cert_pem, key_pem};
}

// A release server on 127.0.0.1 over HTTPS, answering from the fixture's files.
class Updater : public testing::ShellTest {
 protected:
  void SetUp() override {
    // The certificate and the old program files are written before the base class starts the
    // shell, whose options already point to them.
    auto [cert, key] = self_signed();
    std::ofstream(ca / "ca.pem") << cert;
    std::ofstream(install_dir / "lorewell") << "old build";
    std::ofstream(install_dir / "lorewell-window.so") << "old module";
    ShellTest::SetUp();
    // The server is created on the loop so that its requests are handled there, and the call waits
    // until it is done. An ASSERT inside the lambda leaves only the lambda, not the whole set-up.
    loop.run_sync([&, cert = cert, key = key] {
      GError* error = nullptr;
      // Certificate and private key are read from one joined PEM text, as the server needs both.
      GTlsCertificate* tls = g_tls_certificate_new_from_pem((cert + key).c_str(), -1, &error);
      ASSERT_TRUE(tls) << (error ? error->message : "");
      server = soup_server_new("tls-certificate", tls, nullptr);
      // The server keeps its own reference, so the local one can go.
      g_object_unref(tls);
      soup_server_add_handler(server, nullptr, &Updater::answer, this, nullptr);
      // Port 0 lets the system pick a free port, and the server's own address list then tells
      // which one it was.
      ASSERT_TRUE(soup_server_listen_local(
          server, 0, SoupServerListenOptions(SOUP_SERVER_LISTEN_HTTPS | SOUP_SERVER_LISTEN_IPV4_ONLY), &error))
          << (error ? error->message : "");
      GSList* uris = soup_server_get_uris(server);
      port = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    });
    // The shell's options are taken at start: start again with the server's address.
    stop_shell();
    // The first start had to build its addresses while the port was still 0.
    start_shell();
  }
  void TearDown() override {
    // The shell goes first, so it is no longer there to make requests when the server is
    // disconnected.
    ShellTest::TearDown();
    loop.run_sync([&] {
      soup_server_disconnect(server);
      g_object_unref(server);
    });
  }
  // The options are built from the fixture's members. Tests set `endpoints` or `use_ca` and then
  // restart the shell to apply them.
  void adjust(ShellOptions& o) override {
    std::string base = fmt::format("https://127.0.0.1:{}", port);
    // The default list begins with an address that answers 404, so every ordinary check also has
    // to move on to the second endpoint.
    o.plugins.updater.endpoints =
        endpoints.empty() ? std::vector<std::string>{base + "/missing.json", base + "/update.json"} : endpoints;
    o.plugins.updater.pubkey = signer.public_file();
    // Without the CA file, the self-signed certificate has nothing to vouch for it and the
    // connection must fail.
    o.plugins.updater.ca_file = use_ca ? (ca / "ca.pem").string() : "";
    o.plugins.updater.install_path = install_dir / "lorewell";
    o.plugins.updater.dpkg_info_dir = dpkg_info.path();
    o.plugins.updater.download_dir = downloads / "updates";
    o.plugins.launch_uri = [this](const std::string& uri) -> Result<void> {
      std::lock_guard lock(files_mutex);
      // The address is recorded before the outcome is chosen, so an attempt that fails shows up
      // too.
      opened.push_back(uri);
      if (!installer_present)
        return std::unexpected(AppError::custom("No application is registered as handling this file"));
      return {};
    };
  }

  // Soup takes a plain function, so the fixture arrives through the user data pointer.
  static void answer(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self_ptr) {
    auto* self = static_cast<Updater*>(self_ptr);
    std::lock_guard lock(self->files_mutex);
    auto it = self->files.find(path);
    if (it == self->files.end()) return soup_server_message_set_status(msg, 404, nullptr);
    soup_server_message_set_status(msg, 200, nullptr);
    // The body is copied while the lock is held, so a later publish can replace the string without
    // disturbing a response being sent.
    soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, it->second.data(),
                                     it->second.size());
  }

  // Publishes a release: the manifest, the build it points to, signed over `signed_bytes`, and
  // the build's Debian package, signed over `signed_package`.
  void publish(const std::string& version, const std::string& build, const std::string& signed_bytes,
               const SigningKey& key, const std::string& package = "a package",
               std::optional<std::string> signed_package = std::nullopt) {
    // The signatures are made over `signed_bytes` and `signed_package`, not over what is served.
    // Passing something different there yields a download that fails its check; leaving out
    // `signed_package` signs the real package.
    Json manifest = {
        {"version", version},
        {"notes", "修复若干问题"},
        {"pub_date", "2025-06-01T08:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", fmt::format("https://127.0.0.1:{}/lorewell.bin", port)}, {"signature", key.sign(signed_bytes)}}},
          {"linux-x86_64-deb",
           {{"url", fmt::format("https://127.0.0.1:{}/dl/lorewell_{}_amd64.deb", port, version)},
            {"signature", key.sign(signed_package.value_or(package))}}}}}};
    // Manifest, build and package are replaced under one lock, so no request sees a new manifest
    // beside an old build.
    std::lock_guard lock(files_mutex);
    files["/update.json"] = manifest.dump();
    files["/lorewell.bin"] = build;
    files[fmt::format("/dl/lorewell_{}_amd64.deb", version)] = package;
  }

  // The package manager's record that it installed the program.
  void install_by_package() {
    // The list names the path the updater is told it is installed at. That is enough to switch it
    // to the "-deb" entry of the manifest.
    testing::write_file(dpkg_info / "lorewell.list",
                        "/.\n/usr\n/usr/bin/lorewell\n" + (install_dir / "lorewell").string() + "\n");
  }

  std::string installed() { return files::read_regular_file(install_dir / "lorewell").value_or("<missing>"); }

  testing::TempDir ca, install_dir, dpkg_info, downloads;
  bool installer_present = true;
  std::vector<std::string> opened;  // addresses handed to the system's default handler
  SigningKey signer;
  SoupServer* server = nullptr;
  int port = 0;
  // An empty list stands for the two default addresses.
  std::vector<std::string> endpoints;
  bool use_ca = true;
  // Shared between the test's thread, the server's handler on the loop and the launcher callback.
  std::mutex files_mutex;
  std::map<std::string, std::string> files;
};

TEST_F(Updater, ChecksDownloadsVerifiesAndInstalls) {
  // Different letters and lengths make it plain if program and module were swapped or cut short.
  const std::string program(300 * 1024, 'B'), module(40 * 1024, 'M');
  // The window module comes with the program it was built with.
  const std::string build =
      program_archive({{"lorewell-1.2.0/lorewell", program}, {"lorewell-1.2.0/lorewell-window.so", module}});
  // The leading "v" must be dropped: "v1.2.0" is reported as "1.2.0".
  publish("v1.2.0", build, build, signer);
  Json update = ok("plugin:updater|check");
  ASSERT_TRUE(update.is_object()) << update.dump();
  EXPECT_EQ(update["version"], "1.2.0");
  EXPECT_EQ(update["currentVersion"], "1.0.0");
  EXPECT_EQ(update["body"], "修复若干问题");
  EXPECT_EQ(update["date"], "2025-06-01T08:00:00Z");

  // The id names the release found by the check, and 5 is the channel the progress messages are to
  // carry.
  ok("plugin:updater|download_and_install", {{"onEvent", {{"__channel__", 5}}}, {"rid", update["rid"]}});
  EXPECT_EQ(installed(), program);
  EXPECT_EQ(files::read_regular_file(install_dir / "lorewell-window.so").value_or("<missing>"), module);
  for (auto [name, mode] : {std::pair{"lorewell", 0755u}, {"lorewell-window.so", 0644u}}) {
    struct stat st {};
    ASSERT_EQ(stat((install_dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << name;
  }

  // Progress on the channel, numbered from 0: Started, chunks adding up to the build, Finished.
  std::vector<Json> channel;
  // Messages of other kinds or channels may lie between these, and the defaults keep entries
  // without the fields from throwing.
  for (const auto& m : inbox->messages())
    if (m.value("kind", "") == "channel" && m.value("id", 0) == 5) channel.push_back(m);
  // The end marker closes the channel with the index after the last message.
  ASSERT_GE(channel.size(), 4u);
  // With four messages in total, the real ones have the indexes 0 to 2 and the end marker has 3.
  EXPECT_EQ(channel.back(), Json({{"kind", "channel"}, {"id", 5}, {"index", channel.size() - 1}, {"end", true}}));
  channel.pop_back();
  for (std::size_t i = 0; i < channel.size(); ++i) EXPECT_EQ(channel[i]["index"], i);
  // The announced length is that of the compressed archive, because progress counts downloaded
  // bytes and not installed ones.
  EXPECT_EQ(channel.front()["message"], Json({{"event", "Started"}, {"data", {{"contentLength", build.size()}}}}));
  EXPECT_EQ(channel.back()["message"], Json({{"event", "Finished"}}));
  std::size_t total = 0;
  // The bounds leave out the first and the last message, Started and Finished.
  for (std::size_t i = 1; i + 1 < channel.size(); ++i) {
    EXPECT_EQ(channel[i]["message"]["event"], "Progress");
    total += channel[i]["message"]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, build.size());
}

// Installed by the package manager: the check still finds the release; installing keeps the
// verified package for the system's installer and never writes to the program.
TEST_F(Updater, APackagedProgramIsUpdatedByItsPackage) {
  install_by_package();
  const std::string package(200 * 1024, 'D');
  // The kept file takes its name from the last part of the package's address.
  const fs::path kept = downloads / "updates" / "lorewell_1.3.0_amd64.deb";
  struct {
    bool installer;
    std::string error;  // empty: handed to the installer
  } cases[] = {
      {true, ""},
      {false,
       "闻渊 1.3.0 的软件包已下载并通过签名验证，但没有打开软件包安装程序（No application is registered as "
       "handling this file）。请在终端运行下面的命令安装：\nsudo apt install " +
           kept.string()},
  };
  for (const auto& c : cases) {
    // Each round starts clean. A package or a recorded address left from the round before would
    // let a failed one pass.
    installer_present = c.installer;
    opened.clear();
    fs::remove(kept);
    publish("1.3.0", "new program", "new program", signer, package);
    Json update = ok("plugin:updater|check");
    ASSERT_TRUE(update.is_object()) << update.dump();
    EXPECT_EQ(update["version"], "1.3.0");
    Json args = {{"onEvent", {{"__channel__", 2}}}, {"rid", update["rid"]}};
    if (c.error.empty()) ok("plugin:updater|download_and_install", args);
    else EXPECT_EQ(fails("plugin:updater|download_and_install", args), c.error);
    // The package is offered exactly once in both cases. When no installer answers, it stays on
    // disk so that the command in the message works.
    EXPECT_EQ(opened, std::vector<std::string>{"file://" + kept.string()});
    EXPECT_EQ(files::read_regular_file(kept).value_or("<missing>"), package);
    EXPECT_EQ(installed(), "old build");
  }

  // A package that fails its check is not kept, and nothing is opened.
  opened.clear();
  fs::remove(kept);
  // The served package differs from the signed one, while the bare program is in order. The
  // failure therefore shows that the package itself was verified.
  publish("1.3.0", "new program", "new program", signer, "tampered package", package);
  Json update = ok("plugin:updater|check");
  EXPECT_EQ(fails("plugin:updater|download_and_install", {{"onEvent", {{"__channel__", 3}}}, {"rid", update["rid"]}}),
            "update signature check failed: signature does not match the file");
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(installed(), "old build");

  // A release without a package cannot be installed this way, and says so.
  {
    std::lock_guard lock(files_mutex);
    // This manifest has only the bare program's entry. A packaged program must not fall back to
    // it, so the check already fails.
    files["/update.json"] = R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://x","signature":"x"}}})";
  }
  EXPECT_EQ(fails("plugin:updater|check"), "the release has no build for linux-x86_64-deb");
}

TEST_F(Updater, RefusesABuildItCannotVerify) {
  SigningKey stranger;
  // The first two builds fail at the signature. The other two carry a good signature and fail on
  // their contents, first for not being an archive and then for holding no program.
  struct {
    std::string build;
    std::string signed_bytes;
    const SigningKey* key;
    std::string error;
  } cases[] = {
      {"tampered build", "original build", &signer, "update signature check failed: signature does not match the file"},
      {"other build", "other build", &stranger, "update signature check failed: signature was made with another key"},
      // Signed, but not what a program update holds.
      {"a bare executable", "a bare executable", &signer, "the update is not a program archive"},
      {program_archive({{"README", "x"}}), program_archive({{"README", "x"}}), &signer,
       "the update archive holds no program"},
  };
  for (const auto& c : cases) {
    publish("2.0.0", c.build, c.signed_bytes, *c.key);
    // The check succeeds even for a bad build, because nothing has been downloaded yet. The
    // refusal comes with the install.
    Json update = ok("plugin:updater|check");
    ASSERT_TRUE(update.is_object());
    EXPECT_EQ(fails("plugin:updater|download_and_install", {{"onEvent", {{"__channel__", 1}}}, {"rid", update["rid"]}}),
              c.error);
    EXPECT_EQ(installed(), "old build");
  }
  std::vector<std::string> leftovers;
  // Only the two original files may be left, so no refused build leaves a partial file beside
  // them.
  for (const auto& e : fs::directory_iterator(install_dir.path())) leftovers.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted before comparing.
  std::sort(leftovers.begin(), leftovers.end());
  EXPECT_EQ(leftovers, (std::vector<std::string>{"lorewell", "lorewell-window.so"}));
  EXPECT_EQ(files::read_regular_file(install_dir / "lorewell-window.so").value_or("<missing>"), "old module");
  EXPECT_EQ(fails("plugin:updater|download_and_install", {{"rid", 999}}), "update resource 999 does not exist");
}

TEST_F(Updater, NothingNewerMeansNoUpdate) {
  // The running version is 1.0.0, so these are an equal one, an older one and a pre-release. By
  // semantic versioning 1.0.0-beta.1 comes before 1.0.0.
  for (const char* version : {"1.0.0", "0.9.9", "1.0.0-beta.1"}) {
    publish(version, "x", "x", signer);
    EXPECT_EQ(ok("plugin:updater|check"), nullptr) << version;
  }
}

TEST_F(Updater, ManifestProblemsAreReported) {
  // Only the beginning of each message is compared, since some end in a parser's own detail.
  struct {
    std::string manifest;
    std::string error;
  } cases[] = {
      {"not json", "could not fetch a valid release manifest: "},
      {R"({"notes":"x"})", "the release manifest has no version"},
      {R"({"version":"one"})", "invalid version in the release manifest: "},
      {R"({"version":"3.0.0","platforms":{"windows-x86_64":{}}})", "the release has no build for linux-x86_64"},
      {R"({"version":"3.0.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
       "the release entry for linux-x86_64 lacks url or signature"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(files_mutex);
      files["/update.json"] = c.manifest;
    }
    std::string e = fails("plugin:updater|check");
    EXPECT_TRUE(e.starts_with(c.error)) << e;
  }
}

// Beside the HTTPS release server, a plain-HTTP one serving the same files, and an HTTPS address
// that redirects to it: if the updater ever spoke plain HTTP, these would answer it.
class UpdaterTransport : public Updater {
 protected:
  void SetUp() override {
    // The base set-up comes first because it creates the HTTPS server that gets the redirect
    // handler below.
    Updater::SetUp();
    loop.run_sync([&] {
      GError* error = nullptr;
      plain = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(plain, nullptr, &UpdaterTransport::answer_plain, this, nullptr);
      // Without the HTTPS option this server speaks plain HTTP, again on a port the system picks.
      ASSERT_TRUE(soup_server_listen_local(plain, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
          << (error ? error->message : "");
      GSList* uris = soup_server_get_uris(plain);
      plain_port = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      // A handler for an exact path goes before the catch-all one, so the other addresses on the
      // HTTPS server still answer from the map.
      soup_server_add_handler(server, "/moved.json", &UpdaterTransport::answer_moved, this, nullptr);
    });
  }
  void TearDown() override {
    // The plain server is taken down before the base class, in the reverse order of the set-up.
    loop.run_sync([&] {
      soup_server_disconnect(plain);
      g_object_unref(plain);
    });
    Updater::TearDown();
  }
  static void answer_plain(SoupServer* s, SoupServerMessage* msg, const char* path, GHashTable* q, gpointer self) {
    // The count is atomic because it is raised on the loop and read by the test. It counts every
    // request, even one that ends in a 404.
    ++static_cast<UpdaterTransport*>(self)->plain_requests;
    Updater::answer(s, msg, path, q, self);
  }
  static void answer_moved(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    auto* t = static_cast<UpdaterTransport*>(self);
    // The target serves a valid manifest, so an updater that followed the redirect would find
    // version 9.0.0 and not fail.
    soup_server_message_set_redirect(msg, 302, fmt::format("http://127.0.0.1:{}/update.json", t->plain_port).c_str());
  }

  SoupServer* plain = nullptr;
  int plain_port = 0;
  std::atomic<int> plain_requests = 0;
};

TEST_F(UpdaterTransport, OnlyTrustedHttpsIsUsed) {
  publish("9.0.0", "x", "x", signer);
  // Each case differs from the working address in one respect: the scheme, a redirect to plain
  // HTTP, or a missing CA file.
  struct {
    const char* what;
    std::string endpoint;
    bool ca;
  } cases[] = {
      {"plain http", fmt::format("http://127.0.0.1:{}/update.json", plain_port), true},
      {"a redirect from https to http", fmt::format("https://127.0.0.1:{}/moved.json", port), true},
      {"an untrusted certificate", fmt::format("https://127.0.0.1:{}/update.json", port), false},
  };
  for (const auto& c : cases) {
    endpoints = {c.endpoint};
    use_ca = c.ca;
    // Endpoints and the CA file are read at start, so each case needs a new shell.
    stop_shell();
    start_shell();
    std::string e = fails("plugin:updater|check");
    EXPECT_TRUE(e.starts_with("could not fetch a valid release manifest: ")) << c.what << ": " << e;
  }
  // An error alone would not be enough. The zero shows that neither the direct address nor the
  // redirect led to a plain request.
  EXPECT_EQ(plain_requests, 0);
  // The same release over trusted https is found, so the refusals above are the transport's.
  endpoints = {fmt::format("https://127.0.0.1:{}/update.json", port)};
  use_ca = true;
  stop_shell();
  start_shell();
  EXPECT_EQ(ok("plugin:updater|check")["version"], "9.0.0");
}

}  // namespace
}  // namespace lorewell::shell
