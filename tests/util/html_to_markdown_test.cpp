/*
 * Compares the converter's Markdown with exact expected text, from single elements to nested lists
 * and tables. The cases fall into three groups: markup as the editor writes it, text with no
 * markup that must come back unchanged, and templates with empty items. The expectations are whole
 * strings, so they also fix blank lines, escapes and the absence of trailing white space.
 */
#include <gtest/gtest.h>

#include "util/html_to_markdown.hpp"

namespace lorewell {
namespace {

struct Case {
  std::string_view html;
  std::string_view markdown;
};

// Text that Markdown would read as syntax is escaped where it would take effect: "#" and "1." at
// the start of a block, "|" inside a table cell, where it would split the cell. White space at the
// edge of bold text moves outside the markers, since "** spaced **" would not be read as bold; at
// the start of a paragraph it is dropped.
TEST(HtmlToMarkdown, EditorMarkup) {
  // Blocks are separated by one blank line, and empty paragraphs add none. A nested list is
  // indented by the width of its parent's marker, two columns for "- ".
  const Case cases[] = {
      {"<p>Hello <strong>bold</strong> and <em>it</em></p>", "Hello **bold** and *it*"},
      {"<h1>Title</h1><h3>Sub</h3><p>x</p>", "# Title\n\n### Sub\n\nx"},
      {"<p>a<br>b</p>", "a\\\nb"},
      {"<p><s>gone</s> <u>under</u> <code>x = 1</code></p>", "~~gone~~ <u>under</u> `x = 1`"},
      {"<p><strong> spaced </strong>x</p>", "**spaced** x"},
      {"<pre><code class=\"language-rust\">fn main() {\n    1 &lt; 2\n}\n</code></pre>",
       "```rust\nfn main() {\n    1 < 2\n}\n```"},
      {"<pre><code>plain</code></pre>", "```\nplain\n```"},
      {"<blockquote><p>quote</p><p>two</p></blockquote>", "> quote\n>\n> two"},
      {"<ul><li><p>one</p></li><li><p>two</p></li></ul>", "- one\n- two"},
      {"<ol><li><p>a</p></li><li><p>b</p></li></ol>", "1. a\n2. b"},
      {"<ol start=\"3\"><li><p>c</p></li></ol>", "3. c"},
      {"<ul><li><p>outer</p><ul><li><p>inner</p></li></ul></li></ul>", "- outer\n\n  - inner"},
      {"<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"true\"><label><input type=\"checkbox\" "
       "checked=\"checked\"><span></span></label><div><p>done</p></div></li><li data-type=\"taskItem\" "
       "data-checked=\"false\"><label><input type=\"checkbox\"><span></span></label><div><p>todo</p></div></li></ul>",
       "- [x] done\n- [ ] todo"},
      {"<p><a href=\"https://example.com\">link</a></p>", "[link](https://example.com)"},
      {"<p><a href=\"https://example.com/a b\">sp</a></p>", "[sp](<https://example.com/a b>)"},
      {"<p><img src=\"lw://asset/images/1/a.png\" alt=\"pic\" title=\"T\"></p>",
       "![pic](lw://asset/images/1/a.png \"T\")"},
      {"<hr>", "---"},
      {"<table><tbody><tr><th><p>h1</p></th><th><p>h2</p></th></tr><tr><td><p>a|b</p></td><td><p>c</p></td></tr>"
       "</tbody></table>",
       "| h1 | h2 |\n| --- | --- |\n| a\\|b | c |"},
      {"<p>*not emphasis* and [brackets]</p>", "\\*not emphasis\\* and \\[brackets\\]"},
      // Wiki links keep their syntax; only what could open HTML is escaped inside them.
      {"<p>See [[Other note]] and [[a|b_c]].</p>", "See [[Other note]] and [[a|b_c]]."},
      {"<p>[[x &lt;b&gt;]] [[y]] [one]</p>", "[[x \\<b\\>]] [[y]] \\[one\\]"},
      {"<p>[[open only</p>", "\\[\\[open only"},
      {"<p># not a heading</p><p>1. not a list</p>", "\\# not a heading\n\n1\\. not a list"},
      {"<p></p><p>kept</p><p></p>", "kept"},
      {"<p>a    b\n c</p>", "a b c"},
      {"<p>&amp; &lt;tag&gt;</p>", "& \\<tag\\>"},
      {"<div><p>in div</p></div><script>alert(1)</script>", "in div"},
      {"loose <b>text</b>", "loose **text**"},
  };
  // The HTML is printed on failure because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.html;
}

// A "<" alone does not make a text HTML: "a < b" and "<3" contain no tag. Such text skips
// conversion altogether, so "&amp;" is not decoded and the final line break stays, whereas one
// real tag, as in "loose <b>text</b>" above, turns conversion on.
TEST(HtmlToMarkdown, TextWithoutMarkupPassesThrough) {
  const std::string_view unchanged[] = {
      "", "plain text", "# already markdown\n\n- item\n", "a < b and c > d", "5 <3 love", "中文内容 &amp; 保持",
  };
  for (auto text : unchanged) EXPECT_EQ(html_to_markdown(text), text);
}

TEST(HtmlToMarkdown, SeedTemplateShapes) {
  // An empty list item still gets its marker, but without the space that would normally follow it:
  // "1." here and "- [ ]" below.
  EXPECT_EQ(html_to_markdown("<h2>会议信息</h2><p><strong>日期：</strong></p><ol><li><p></p></li></ol>"),
            "## 会议信息\n\n**日期：**\n\n1.");
  EXPECT_EQ(html_to_markdown("<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"false\"><label>"
                             "<input type=\"checkbox\"><span></span></label><div><p></p></div></li></ul>"),
            "- [ ]");
}

}  // namespace
}  // namespace lorewell
