/*
 * Runs the HTML converter and the JSON parser on generated input and checks properties instead of
 * exact output. Well-formed documents come from a grammar that remembers the words it placed, so
 * their loss can be detected. Damaged input comes from mutating seed texts with fragments from a
 * dictionary, and there the demands are weaker: valid UTF-8 stays valid, and parsed JSON survives
 * being written and read again. Random choices go through the Fuzz object handed to each run.
 */
#include <gtest/gtest.h>

#include "support/fuzz.hpp"
#include "util/html_to_markdown.hpp"
#include "util/json.hpp"
#include "util/unicode.hpp"

namespace lorewell {
namespace {

using namespace std::chrono_literals;
using testing::Fuzz;

// Given separately to each of the three loops, so raising it lengthens the suite threefold.
constexpr auto kBudget = 2s;

// Editor-like HTML from a small grammar: blocks holding inline markup around numbered words, so
// that every word can be looked for in the result.
class HtmlGrammar {
 public:
  explicit HtmlGrammar(Fuzz& f) : f_(f) {}

  // Joins one to five top-level blocks. words() is complete only after this has returned.
  std::string document() {
    std::string out;
    for (std::size_t i = 0, n = 1 + f_.below(5); i < n; ++i) out += block(0);
    return out;
  }
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::string word() {
    // The closing "x" keeps one word from being found inside another: without it "w1" would match
    // in "w12" and hide its own loss.
    words_.push_back("w" + std::to_string(words_.size()) + "x");
    return words_.back();
  }
  // Every level of markup passes depth + 1 and a run deeper than 2 holds only words, which ends
  // the recursion. Callers start at 0 for paragraphs, 1 for headings and 2 for table cells, so a
  // cell gets at most one level of markup.
  std::string inline_run(int depth) {
    std::string out;
    for (std::size_t i = 0, n = 1 + f_.below(4); i < n; ++i) {
      if (depth > 2 || f_.chance(2)) {
        out += word();
        // Each word is followed by a space or a spaced "&amp;", so neighbouring words do not run
        // together.
        out += f_.chance(3) ? " &amp; " : " ";
        continue;
      }
      static const char* tags[] = {"strong", "em", "s", "u", "code", "b", "i"};
      std::string tag = tags[f_.below(std::size(tags))];
      if (f_.chance(6)) {
        out +=
            "<a href=\"https://example.com/" + std::to_string(f_.below(100)) + "\">" + inline_run(depth + 1) + "</a> ";
        continue;
      }
      // Code gets a bare word, because its content is written literally and nested markup would
      // not be formatted.
      out += "<" + tag + ">" + (tag == "code" ? word() : inline_run(depth + 1)) + "</" + tag + "> ";
    }
    // A word follows the break, so the run does not end in a line break.
    if (f_.chance(8)) out += "<br>" + word();
    return out;
  }
  std::string block(int depth) {
    // Below depth 2 nesting can go on; past it only the paragraph case is left, so quotes and
    // lists cannot recurse without end.
    switch (depth > 2 ? 0 : f_.below(8)) {
      case 0:
        return "<p>" + inline_run(0) + "</p>";
      case 1: {
        std::string level = std::to_string(1 + f_.below(6));
        return "<h" + level + ">" + inline_run(1) + "</h" + level + ">";
      }
      case 2:
        return "<blockquote>" + block(depth + 1) + block(depth + 1) + "</blockquote>";
      // Two of the eight values lead here, which makes lists twice as likely as any other kind of
      // block.
      case 3:
      case 4: {
        std::string tag = f_.chance(2) ? "ul" : "ol";
        std::string out = "<" + tag + ">";
        for (std::size_t i = 0, n = 1 + f_.below(3); i < n; ++i) {
          out += "<li>" + block(depth + 1);
          // A second block gives items that hold more than one paragraph or a nested list, whose
          // indentation must keep them in the item.
          if (f_.chance(3)) out += block(depth + 1);
          out += "</li>";
        }
        return out + "</" + tag + ">";
      }
      case 5:
        // Two lines, the second indented, so both words must come through preformatted text.
        return "<pre><code class=\"language-c\">" + word() + "\n  " + word() + "\n</code></pre>";
      case 6: {
        std::string out = "<table><tbody>";
        // Chosen once per table, so all its rows have the same number of cells; the first row is
        // made of header cells.
        std::size_t cols = 1 + f_.below(3);
        for (std::size_t r = 0, rows = 1 + f_.below(3); r < rows; ++r) {
          out += "<tr>";
          for (std::size_t c = 0; c < cols; ++c)
            out += (r == 0 ? "<th><p>" : "<td><p>") + inline_run(2) + (r == 0 ? "</p></th>" : "</p></td>");
          out += "</tr>";
        }
        return out + "</tbody></table>";
      }
      default:
        return "<hr><p>" + word() + "</p>";
    }
  }

  Fuzz& f_;
  std::vector<std::string> words_;
};

// Well-formed editor HTML loses no word of its text.
TEST(HtmlToMarkdownFuzz, KeepsEveryWordOfEditorMarkup) {
  testing::fuzz_for(kBudget, 0x48544d4c, [](Fuzz& f) {
    HtmlGrammar g(f);
    std::string html = g.document();
    std::string md = html_to_markdown(html);
    SCOPED_TRACE(html);
    EXPECT_TRUE(unicode::is_valid_utf8(md)) << md;
    // Only presence is checked, not order or formatting. The search is for the plain word, so
    // markers around it do no harm, but an escape inside it would count as a loss.
    for (const auto& w : g.words()) EXPECT_NE(md.find(w), std::string::npos) << w << " lost from:\n" << md;
  });
}

// Broken, truncated and spliced markup, and stray bytes, are written out without a fault, and
// UTF-8 in gives UTF-8 out.
TEST(HtmlToMarkdownFuzz, MangledMarkupIsWrittenOut) {
  // Well-formed samples to be damaged. The last one adds character references with no usable
  // character: zero, a surrogate, which UTF-8 cannot encode, and an unknown name.
  const std::vector<std::string> seeds = {
      "<p>Hello <strong>bold</strong> and <em>it</em></p>",
      "<pre><code class=\"language-rust\">fn main() {\n    1 &lt; 2\n}\n</code></pre>",
      "<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"true\"><label><input type=\"checkbox\" "
      "checked=\"checked\"><span></span></label><div><p>done</p></div></li></ul>",
      "<table><tbody><tr><th><p>h1</p></th><th><p>h2</p></th></tr><tr><td><p>a|b</p></td></tr></tbody></table>",
      "<ol start=\"3\"><li><p>c</p><ul><li><p>inner</p></li></ul></li></ol>",
      "<p><a href=\"https://example.com/a b\">sp</a><img src=\"lw://asset/images/1/a.png\" alt=\"pic\" "
      "title=\"T\"></p>",
      "<blockquote><p>quote</p><blockquote><h2>deep</h2></blockquote></blockquote><hr>",
      "<p>中文 *not emphasis* &#x1F600; &#0; &#xD800; &bogus; [[维基]]</p>",
  };
  // Pieces that break structure when spliced in: tags without their partner, half-open comments
  // and attributes, list starts that are negative or too large for 32 bits, a heading level that
  // does not exist, and bytes that are cut or invalid UTF-8.
  const std::vector<std::string> dictionary = {"<p>",
                                               "</p>",
                                               "<li>",
                                               "<ul>",
                                               "</ol>",
                                               "<table>",
                                               "<td>",
                                               "<tr>",
                                               "<pre>",
                                               "<code>",
                                               "</code>",
                                               "<br>",
                                               "&lt;",
                                               "&#",
                                               "<!--",
                                               "-->",
                                               "<a href=\"",
                                               "<img src=",
                                               "start=\"-5\"",
                                               "start=\"99999999999\"",
                                               "\xe4\xb8",
                                               "\xff",
                                               "`",
                                               "*",
                                               "|",
                                               "\n",
                                               "<h7>",
                                               "<h1>"};
  testing::fuzz_for(kBudget, 0x4d414e47, [&](Fuzz& f) {
    std::string html = f.mutate(f.pick(seeds), seeds, dictionary);
    std::string md = html_to_markdown(html);
    // Mutation can leave invalid bytes in the input. For such input the test only asks that the
    // conversion returns.
    if (unicode::is_valid_utf8(html)) {
      EXPECT_TRUE(unicode::is_valid_utf8(md)) << ::testing::PrintToString(html);
    }
  });
}

// The argument and message parser either refuses a text or returns a value that writes out as
// JSON which reads back to the same value.
TEST(JsonParseFuzz, ValuesWriteOutAndReadBack) {
  // Includes repeated keys at two levels, a negative zero, a surrogate pair, an empty key and the
  // largest signed 64-bit integer. The bare number is 2^64, one more than an unsigned 64-bit
  // integer can hold.
  const std::vector<std::string> seeds = {
      R"({"kind":"invoke","id":1,"cmd":"create_note","args":{"input":{"title":"t","content":"c","folder_id":null}}})",
      R"({"kind":"invoke","id":9223372036854775807,"cmd":"list_notes","args":{"query":{"page":2,"page_size":10}}})",
      R"({"a":{"b":{"c":1,"c":2},"b":3},"a":[1,2.5e300,-0,"\u00e9\ud83d\ude00"]})",
      R"([true,false,null,"x\n\"\\",{"":{}},[[]]])",
      R"({"kind":"hello"})",
      R"("string")",
      "18446744073709551616",
  };
  const std::vector<std::string> dictionary = {"{",      "}",        "[",       "]",        ",", ":",
                                               "\"",     "\\u",      "\\ud800", "1e999",    "-", "null",
                                               "\"a\":", "\"a\":1,", "\xff",    "\xc3\xa9", "\t"};
  testing::fuzz_for(kBudget, 0x4a534f4e, [&](Fuzz& f) {
    std::string text = f.mutate(f.pick(seeds), seeds, dictionary);
    // Limits from 0 to 4 fall on both sides of the seeds, which nest up to three levels, so
    // refusals for depth are reached as well as successes.
    int depth = static_cast<int>(f.below(5));
    auto parsed = json::parse(text, depth);
    if (!parsed) {
      // A refusal must say why; the text is then done with, as there is no value to write.
      EXPECT_FALSE(parsed.error().empty());
      return;
    }
    std::string out = json::dump(*parsed);
    // Read under the same limit, so writing must not add nesting that the original text did not
    // have.
    auto again = json::parse(out, depth);
    ASSERT_TRUE(again) << ::testing::PrintToString(text) << " wrote " << out << ": " << again.error();
    // The two written forms are compared, not the original text, which may differ in spacing,
    // escapes or repeated keys.
    EXPECT_EQ(json::dump(*again), out) << ::testing::PrintToString(text);
  });
}

}  // namespace
}  // namespace lorewell
