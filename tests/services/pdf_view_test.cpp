#include "services/pdf_view.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "support/source_paths.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace lorewell::services::pdf_view {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = testing::source_dir() / "tests" / "fixtures" / "pdf";

// What a viewer could run: the name tree of document scripts, the open action, a page's actions.
const char* const kScriptMarkers[] = {"/JavaScript", "/JS", "/AA", "/OpenAction"};

std::string read(int fd) {
  std::string out;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// Each page's text as poppler reads it, without white space: a copy draws the same characters,
// though its fonts may set them a little apart.
std::vector<std::string> page_texts(const std::string& pdf) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc) return {"<unreadable>"};
  std::vector<std::string> out;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    auto bytes = page->text().to_utf8();
    std::string text;
    for (char c : bytes)
      if (!std::isspace(static_cast<unsigned char>(c))) text += c;
    out.push_back(text);
  }
  return out;
}

std::vector<std::string> cache_entries(const fs::path& data) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(data / kCacheDir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  return out;
}

class PdfViewTest : public ::testing::Test {
 protected:
  // Fontconfig's caches, which drawing the copies fills, would otherwise outlive the tests as leaks.
  static void TearDownTestSuite() { FcFini(); }

  // The viewing copy of `source` as stored under `name`, and its bytes.
  Result<std::string> view(const fs::path& source, const std::string& name = "pdfs/1.pdf") {
    files::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    auto copy = open_viewing_copy(data.path(), name, fd.fd);
    if (!copy) return std::unexpected(copy.error());
    return read(copy->fd);
  }

  testing::TempDir data;
};

TEST_F(PdfViewTest, TheCopyKeepsPagesAndTextAndRunsNothing) {
  for (const char* fixture : {"scripted.pdf", "hello.pdf"}) {
    auto original = files::read_regular_file(kFixtures / fixture);
    ASSERT_TRUE(original);
    auto copy = view(kFixtures / fixture);
    ASSERT_TRUE(copy) << fixture << ": " << copy.error().text();
    EXPECT_TRUE(copy->starts_with("%PDF-")) << fixture;
    for (const char* marker : kScriptMarkers) {
      if (std::string_view(fixture) == "scripted.pdf") {
        EXPECT_NE(original->find(marker), std::string::npos) << marker;
      }
      EXPECT_EQ(copy->find(marker), std::string::npos) << fixture << " keeps " << marker;
    }
    std::vector<std::string> pages = page_texts(*original);
    ASSERT_EQ(pages.size(), 2u) << fixture;
    EXPECT_NE(pages[0], "") << fixture;
    EXPECT_EQ(page_texts(*copy), pages) << fixture;
  }
}

// A copy is made once per version of its source; a changed source gets a new one, and the old
// one goes.
TEST_F(PdfViewTest, AKeptCopyServesUntilTheSourceChanges) {
  const fs::path source = data / "pdfs/1.pdf";
  testing::write_file(source, *files::read_regular_file(kFixtures / "scripted.pdf"));
  auto first = view(source);
  ASSERT_TRUE(first) << first.error().text();
  const std::vector<std::string> made = cache_entries(data.path());
  ASSERT_EQ(made.size(), 1u);
  struct stat before {};
  ASSERT_EQ(::stat((data / kCacheDir / made[0]).c_str(), &before), 0);
  auto again = view(source);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  struct stat after {};
  ASSERT_EQ(::stat((data / kCacheDir / made[0]).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "made again";
  EXPECT_EQ(after.st_mode & 0777, 0600u);

  // Another document in its place, with a time of its own.
  testing::write_file(source, *files::read_regular_file(kFixtures / "hello.pdf"));
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  auto changed = view(source);
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_EQ(page_texts(*changed), page_texts(*files::read_regular_file(kFixtures / "hello.pdf")));
  const std::vector<std::string> now = cache_entries(data.path());
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], made[0]);

  // Another source keeps a copy of its own beside it.
  testing::write_file(data / "sources/2.pdf", *files::read_regular_file(kFixtures / "scripted.pdf"));
  ASSERT_TRUE(view(data / "sources/2.pdf", "sources/2.pdf"));
  EXPECT_EQ(cache_entries(data.path()).size(), 2u);
  EXPECT_TRUE(view(source));
  EXPECT_EQ(cache_entries(data.path()).size(), 2u);
}

TEST_F(PdfViewTest, ABrokenPdfIsAnErrorAndLeavesNothing) {
  const std::string scripted = *files::read_regular_file(kFixtures / "scripted.pdf");
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not a PDF", "<html><script>alert(1)</script></html>"},
      {"empty", ""},
      {"cut short", scripted.substr(0, scripted.size() / 2)},
      {"no pages",
       "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
       "trailer << /Root 1 0 R >>\n%%EOF\n"},
  };
  for (const auto& c : cases) {
    const fs::path source = data / "pdfs/broken.pdf";
    testing::write_file(source, c.bytes);
    auto copy = view(source, "pdfs/broken.pdf");
    ASSERT_FALSE(copy) << c.what;
    EXPECT_TRUE(copy.error().text().starts_with("无法显示此 PDF: ")) << c.what << ": " << copy.error().text();
    EXPECT_EQ(cache_entries(data.path()), std::vector<std::string>{}) << c.what;
  }
}

}  // namespace
}  // namespace lorewell::services::pdf_view
