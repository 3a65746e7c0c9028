#include <gtest/gtest.h>

#include <filesystem>

#include "shell/native/page_view.hpp"
#include "support/temp_dir.hpp"

namespace lorewell::shell::native {
namespace {

TEST(PageNavigation, StaysInsideTheAppAndSendsUserLinksOutside) {
  struct {
    const char* uri;
    bool user_link;
    Navigation expected;
  } cases[] = {
      {"lw://localhost/index.html", false, Navigation::Allow},
      {"lw://localhost/index.html#/notes/3", true, Navigation::Allow},
      {"LW://LOCALHOST/", false, Navigation::Allow},
      {"lw://localhost", false, Navigation::Allow},
      {"about:blank", false, Navigation::Allow},
      {"blob:lw://localhost/6f1c", false, Navigation::Allow},
      {"https://example.com/help", true, Navigation::OpenOutside},
      {"http://example.com/", true, Navigation::OpenOutside},
      {"mailto:someone@example.com", true, Navigation::OpenOutside},
      {"tel:+861234", true, Navigation::OpenOutside},
      // A script that moves the page away is not a user's link.
      {"https://example.com/", false, Navigation::Refuse},
      // Another host of the app's scheme, local files (a dropped file), other schemes.
      {"lw://localhost.evil/", false, Navigation::Refuse},
      {"lw://other/", true, Navigation::Refuse},
      {"file:///etc/passwd", true, Navigation::Refuse},
      {"javascript:alert(1)", true, Navigation::Refuse},
      {"ftp://example.com/", true, Navigation::Refuse},
      {"", false, Navigation::Refuse},
      // Documents a script makes up.
      {"data:text/html,<script>alert(1)</script>", false, Navigation::Refuse},
      {"DATA:text/html;base64,PHNjcmlwdD4=", true, Navigation::Refuse},
      {"about:srcdoc", false, Navigation::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri, c.user_link), c.expected) << c.uri;
  // The window itself shows the app's pages and nothing else, about:blank neither.
  for (const char* uri : {"lw://localhost/", "lw://localhost", "LW://localhost/index.html#/notes/3"})
    EXPECT_TRUE(own_page(uri)) << uri;
  for (const char* uri : {"about:blank", "lw://localhost.evil/", "blob:lw://localhost/6f1c", "data:text/html,x", ""})
    EXPECT_FALSE(own_page(uri)) << uri;
}

TEST(PageNavigation, SchemeRequestsBecomeShellRequests) {
  auto r = request_for_uri("lw://localhost/asset/%2Ftmp%2Fa%20b.png?x=1#top", "GET", "bytes=0-9");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/asset/%2Ftmp%2Fa%20b.png");  // still encoded, without query and fragment
  EXPECT_EQ(r->range, "bytes=0-9");
  EXPECT_EQ(r->method, "GET");
  auto root = request_for_uri("lw://localhost", "", std::nullopt);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, "/");
  EXPECT_EQ(root->method, "GET");
  for (const char* other :
       {"lw://localhost.evil/index.html", "lw://localhost:8080/", "lw://other/", "http://localhost/"})
    EXPECT_FALSE(request_for_uri(other, "GET", std::nullopt)) << other;
}

// Only a render node (not a card or control node) counts as a GPU the page can draw with.
TEST(PageRendering, ARenderNodeMeansAGpu) {
  struct {
    std::vector<const char*> nodes;
    bool gpu;
  } cases[] = {
      {{}, false},
      {{"card0"}, false},
      {{"card0", "renderD128"}, true},
      {{"by-path"}, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const char* node : c.nodes) std::filesystem::create_directories(dir.path() / node);
    EXPECT_EQ(has_render_node(dir.path()), c.gpu) << c.nodes.size();
  }
  EXPECT_FALSE(has_render_node("/nonexistent/dri"));
}

}  // namespace
}  // namespace lorewell::shell::native
