/*
 * Turns HTML into Markdown by parsing it with gumbo and walking the tree recursively; text with
 * nothing like a tag in it is returned unchanged. Block elements become separate parts joined by a
 * blank line, while neighbouring inline nodes are gathered into one paragraph. blocks and block
 * call each other for the structure, and inline_node renders what stands within a line, escaping
 * plain text as it goes. Writer has no fields: results travel upward as strings, and callers add
 * their prefixes or marks to finished text.
 */
#include "util/html_to_markdown.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace lorewell {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trim_ascii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// The returned pointer belongs to the gumbo tree. Null means that the attribute is absent; one
// written without a value gives an empty string, so callers that need content test for both.
const char* attr(const GumboElement& el, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&el.attributes, name);
  return a ? a->value : nullptr;
}

// Decides where blocks ends a paragraph. An element not listed here is treated as inline, and then
// everything below it is joined into the surrounding text, even a <div>. Table cells are not
// listed because collect_rows handles them itself.
bool is_block_tag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_LABEL:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TR:
      return true;
    default:
      return false;
  }
}

// Asked by both blocks and inline_node, since such an element can stand between blocks as well as
// within a line. Its whole subtree is left out.
bool is_dropped_tag(GumboTag tag) {
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_TITLE ||
         tag == GUMBO_TAG_INPUT;
}

// Escapes characters that would turn plain text into Markdown syntax. A wiki link "[[...]]" is
// the note's own link syntax and stays as written, but for "<" and ">", which would open HTML.
std::string escape_inline(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t link_end = 0;  // end of the wiki link being copied, 0 outside one
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // In "[[a_b]] c_d" the link ends at 7, so its underscore is copied as it is and the later one
    // becomes "\_". Without a closing "]]" the brackets are escaped like other text. The test
    // against link_end keeps a "[[" inside a link from starting another.
    if (i >= link_end && text.substr(i, 2) == "[[") {
      std::size_t close = text.find("]]", i + 2);
      if (close != std::string_view::npos) link_end = close + 2;
    }
    bool special =
        i < link_end ? (c == '<' || c == '>') : std::string_view("\\*_`[]<>~|").find(c) != std::string_view::npos;
    if (special) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Escapes what only matters at the start of a line: headings, list markers, rules.
std::string escape_line_start(std::string s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size()) return s;
  char c = s[i];
  // A "#" is escaped in any case, the other three only before a blank, before the same character
  // or at the end: "- x" and "---" change, "-5" does not. "*" and ">" are missing here because
  // escape_inline has already dealt with them.
  if (c == '#' || ((c == '-' || c == '+' || c == '=') && (i + 1 == s.size() || s[i + 1] == ' ' || s[i + 1] == c))) {
    s.insert(i, "\\");
    return s;
  }
  std::size_t j = i;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
  // "12. May" becomes "12\. May". The backslash goes before the point, since Markdown would show
  // one before a digit literally. No blank is required after the point, so "3.5" becomes "3\.5",
  // which displays the same.
  if (j > i && j < s.size() && (s[j] == '.' || s[j] == ')')) s.insert(j, "\\");
  return s;
}

// Puts finished Markdown inside a list item or a quote. With "- " and two blanks, the lines "a",
// "" and "b" become "- a", "" and "  b"; in a quote the empty line becomes ">", which keeps the
// quote in one piece.
std::string prefix_lines(const std::string& text, std::string_view first, std::string_view rest) {
  std::string out;
  std::size_t start = 0;
  bool is_first = true;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    std::string_view prefix = is_first ? first : rest;
    if (line.empty() && !is_first) {
      // Keep blank continuation lines free of trailing blanks.
      std::string p(prefix);
      while (!p.empty() && p.back() == ' ') p.pop_back();
      out += p;
    } else {
      out += prefix;
      out += line;
    }
    is_first = false;
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

class Writer {
 public:
  std::string blocks(const GumboVector& children) {
    std::vector<std::string> parts;
    std::vector<const GumboNode*> inline_run;
    // Turns the gathered inline nodes into one paragraph. It has to run before each block and once
    // after the loop, or text would come out in the wrong order or be lost. A run of nothing but
    // whitespace, such as the line break between two <p> elements, gives an empty paragraph and
    // adds no part.
    auto flush = [&] {
      if (inline_run.empty()) return;
      std::string text;
      for (const GumboNode* n : inline_run) text += inline_node(*n);
      inline_run.clear();
      std::string para = finish_paragraph(text);
      if (!para.empty()) parts.push_back(std::move(para));
    };
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* node = static_cast<const GumboNode*>(children.data[i]);
      // Skipped without a flush, so the text before and after a script stays in one paragraph.
      if (node->type == GUMBO_NODE_ELEMENT && is_dropped_tag(node->v.element.tag)) continue;
      if (node->type == GUMBO_NODE_ELEMENT && is_block_tag(node->v.element.tag)) {
        flush();
        std::string b = block(*node);
        if (!b.empty()) parts.push_back(std::move(b));
      } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
                 node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_ELEMENT) {
        // Comments and other node types match neither branch and do not split the run.
        inline_run.push_back(node);
      }
    }
    flush();
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out += "\n\n";
      out += parts[i];
    }
    return out;
  }

 private:
  // Applies escape_line_start here and not in inline_node, because line starts are known only once
  // the inline nodes are joined: <p>1. a<br>- b</p> gives the lines "1\. a\" and "\- b".
  std::string finish_paragraph(const std::string& inline_text) {
    // Collapse the spaces around hard breaks and trim the paragraph.
    std::string t = trim_ascii(inline_text);
    std::string out;
    std::size_t start = 0;
    bool first = true;
    while (true) {
      std::size_t nl = t.find('\n', start);
      std::string line = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!first) {
        // A continuation line after a hard break: drop the collapsed blank that followed <br>.
        std::size_t b = 0;
        while (b < line.size() && line[b] == ' ') ++b;
        line.erase(0, b);
      }
      out += escape_line_start(line);
      first = false;
      if (nl == std::string::npos) break;
      out += '\n';
      start = nl + 1;
    }
    return out;
  }

  std::string block(const GumboNode& node) {
    const GumboElement& el = node.v.element;
    switch (el.tag) {
      case GUMBO_TAG_P: {
        std::string text;
        for (unsigned i = 0; i < el.children.length; ++i)
          text += inline_node(*static_cast<GumboNode*>(el.children.data[i]));
        return finish_paragraph(text);
      }
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        // Relies on gumbo numbering the heading tags in sequence: H3 is 2 after H1, so the level
        // is 3.
        int level = 1 + (el.tag - GUMBO_TAG_H1);
        std::string text = trim_ascii(inline_children(el));
        // A "#" heading ends with its line, so a newline left in the text would push the rest out
        // of the heading.
        std::replace(text.begin(), text.end(), '\n', ' ');
        if (text.empty()) return "";
        return std::string(static_cast<std::size_t>(level), '#') + " " + text;
      }
      case GUMBO_TAG_PRE:
        return code_block(el);
      case GUMBO_TAG_BLOCKQUOTE: {
        std::string inner = blocks(el.children);
        if (inner.empty()) return ">";
        return prefix_lines(inner, "> ", "> ");
      }
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        return list(el);
      case GUMBO_TAG_HR:
        return "---";
      case GUMBO_TAG_TABLE:
        return table(el);
      // Reached for an item that stands outside a list; list renders its own items and adds the
      // markers.
      case GUMBO_TAG_LI:
        return list_item_body(el);
      // Containers such as <div> add nothing of their own: their children are rendered as blocks
      // in their place.
      default:
        return blocks(el.children);
    }
  }

  // Takes the text through raw_text, without escapes, because a backslash inside a fence would be
  // shown.
  std::string code_block(const GumboElement& pre) {
    std::string lang;
    std::string code;
    const GumboElement* code_el = nullptr;
    for (unsigned i = 0; i < pre.children.length; ++i) {
      auto* child = static_cast<GumboNode*>(pre.children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_CODE) code_el = &child->v.element;
    }
    if (code_el) {
      if (const char* cls = attr(*code_el, "class")) {
        std::string_view c(cls);
        // The language runs from the prefix to the next blank: the class "hljs language-cpp" gives
        // "cpp". Without either prefix the fence has no language.
        for (std::string_view prefix : {"language-", "lang-"}) {
          auto pos = c.find(prefix);
          if (pos != std::string_view::npos) {
            auto rest = c.substr(pos + prefix.size());
            lang = std::string(rest.substr(0, rest.find(' ')));
            break;
          }
        }
      }
      code = raw_text(*code_el);
    } else {
      code = raw_text(pre);
    }
    // The closing fence brings its own newline, so a final one in the code would show as an extra
    // empty line. Only one is removed; further empty lines belong to the code.
    if (!code.empty() && code.back() == '\n') code.pop_back();
    // A fence longer than any run of backticks inside.
    std::size_t longest = 0, run = 0;
    for (char c : code) {
      run = c == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    // Code with three backticks in a row gets a fence of four; code without any gets the minimum
    // of three.
    std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    return fence + lang + "\n" + code + "\n" + fence;
  }

  // Keeps whitespace and special characters exactly as parsed. Elements inside, such as
  // highlighting spans, lose their tags but not their text, and <br> becomes a newline.
  std::string raw_text(const GumboElement& el) {
    std::string out;
    for (unsigned i = 0; i < el.children.length; ++i) {
      auto* child = static_cast<GumboNode*>(el.children.data[i]);
      if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA)
        out += child->v.text.text;
      else if (child->type == GUMBO_NODE_ELEMENT) {
        if (child->v.element.tag == GUMBO_TAG_BR) out += '\n';
        else out += raw_text(child->v.element);
      }
    }
    return out;
  }

  std::string list(const GumboElement& el) {
    bool ordered = el.tag == GUMBO_TAG_OL;
    const char* type = attr(el, "data-type");
    bool tasks = type && std::strcmp(type, "taskList") == 0;
    long number = 1;
    if (ordered) {
      // start="5" numbers the items 5, 6 and so on; a value that is not a number gives 0.
      if (const char* start = attr(el, "start")) number = std::strtol(start, nullptr, 10);
    }
    std::vector<std::string> items;
    for (unsigned i = 0; i < el.children.length; ++i) {
      auto* child = static_cast<GumboNode*>(el.children.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      const GumboElement& li = child->v.element;
      if (li.tag == GUMBO_TAG_UL || li.tag == GUMBO_TAG_OL) {
        // A list nested directly in a list belongs to the previous item.
        std::string nested = list(li);
        // When no item comes before it, the nested list becomes an entry at this level without
        // extra indent.
        if (!items.empty()) items.back() += "\n" + prefix_lines(nested, "  ", "  ");
        else items.push_back(nested);
        continue;
      }
      if (li.tag != GUMBO_TAG_LI) continue;
      std::string marker;
      const char* item_type = attr(li, "data-type");
      // Either the list or the single item can declare a task. The numbered case is tested first
      // below, so items of an ordered list keep their numbers and get no box.
      bool task_item = tasks || (item_type && std::strcmp(item_type, "taskItem") == 0);
      if (ordered) {
        marker = std::to_string(number++) + ". ";
      } else if (task_item) {
        const char* checked = attr(li, "data-checked");
        marker = checked && std::strcmp(checked, "true") == 0 ? "- [x] " : "- [ ] ";
      } else {
        marker = "- ";
      }
      std::string body = list_item_body(li);
      // Later lines must line up with the item's text, or Markdown would end the item: "10. "
      // needs four blanks. A task item needs two, not six, because its box counts as text after
      // the "- " marker.
      std::string indent(ordered ? marker.size() : 2, ' ');
      // An empty item is its marker alone, without the trailing blank.
      items.push_back(body.empty() ? trim_ascii(marker) : prefix_lines(body, marker, indent));
    }
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Items are joined by a single newline, which keeps the list tight; a blank line would turn
      // their contents into paragraphs.
      if (i) out += "\n";
      out += items[i];
    }
    return out;
  }

  // Renders an item without its marker, which list adds. A label that holds no <input> directly is
  // kept as content.
  std::string list_item_body(const GumboElement& li) {
    // Task items hold a label with the checkbox, then the content; the label is not content.
    GumboVector content = li.children;
    std::vector<void*> kept;
    for (unsigned i = 0; i < li.children.length; ++i) {
      auto* child = static_cast<GumboNode*>(li.children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_LABEL) {
        bool has_box = false;
        const GumboElement& label = child->v.element;
        for (unsigned k = 0; k < label.children.length; ++k) {
          auto* n = static_cast<GumboNode*>(label.children.data[k]);
          if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_INPUT) has_box = true;
        }
        if (has_box) continue;
      }
      kept.push_back(child);
    }
    // content is a shallow copy of the child vector: it points into kept but shares the gumbo
    // nodes. The tree stays unchanged, and content must not be used after kept is gone.
    content.data = kept.data();
    content.length = static_cast<unsigned>(kept.size());
    return blocks(content);
  }

  std::string table(const GumboElement& el) {
    std::vector<std::vector<std::string>> rows;
    bool header_row = false;
    collect_rows(el, rows, header_row);
    if (rows.empty()) return "";
    std::size_t cols = 0;
    for (auto& r : rows) cols = std::max(cols, r.size());
    // Rows are filled up with empty cells to the widest one: with rows of two and three cells,
    // both end up with three.
    for (auto& r : rows) r.resize(cols);
    auto line = [&](const std::vector<std::string>& r) {
      std::string s = "|";
      for (auto& c : r) s += " " + c + " |";
      return s;
    };
    // A Markdown table must have a header line, so the first row takes that place even if it holds
    // no <th>.
    std::string out = line(rows[0]) + "\n|";
    for (std::size_t c = 0; c < cols; ++c) out += " --- |";
    for (std::size_t i = 1; i < rows.size(); ++i) out += "\n" + line(rows[i]);
    return out;
  }

  // Goes down through <thead>, <tbody> and other wrappers, so the rows arrive in document order.
  // It does not enter the cells: a table inside a cell is rendered through blocks and becomes part
  // of that cell's text.
  void collect_rows(const GumboElement& el, std::vector<std::vector<std::string>>& rows, bool& header) {
    for (unsigned i = 0; i < el.children.length; ++i) {
      auto* child = static_cast<GumboNode*>(el.children.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      const GumboElement& e = child->v.element;
      if (e.tag == GUMBO_TAG_TR) {
        std::vector<std::string> cells;
        for (unsigned k = 0; k < e.children.length; ++k) {
          auto* c = static_cast<GumboNode*>(e.children.data[k]);
          if (c->type != GUMBO_NODE_ELEMENT) continue;
          if (c->v.element.tag != GUMBO_TAG_TD && c->v.element.tag != GUMBO_TAG_TH) continue;
          if (c->v.element.tag == GUMBO_TAG_TH) header = true;
          // Plain text comes back with "|" already escaped by escape_inline, so it cannot split
          // the cell.
          std::string cell = blocks(c->v.element.children);
          // A cell is one line: paragraphs and breaks become <br>.
          std::string flat;
          for (std::size_t p = 0; p < cell.size(); ++p) {
            // A whole run of newlines becomes one break: two paragraphs "a" and "b" give "a<br>b".
            if (cell[p] == '\n') {
              while (p + 1 < cell.size() && cell[p + 1] == '\n') ++p;
              flat += "<br>";
            } else {
              flat += cell[p];
            }
          }
          cells.push_back(flat);
        }
        rows.push_back(std::move(cells));
      } else {
        collect_rows(e, rows, header);
      }
    }
  }

  std::string inline_children(const GumboElement& el) {
    std::string out;
    for (unsigned i = 0; i < el.children.length; ++i) out += inline_node(*static_cast<GumboNode*>(el.children.data[i]));
    return out;
  }

  // Wraps text in a mark, moving blanks at its edges outside so the mark stays valid.
  static std::string wrap(const std::string& text, std::string_view open, std::string_view close) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    // Blank or empty text is returned without marks; an empty <b> would otherwise give "****",
    // which Markdown reads as a rule when it is alone on a line.
    if (b == e) return text;
    // <b>bold </b>text becomes "**bold** text"; with the blank inside, the closing mark would not
    // be recognised.
    return text.substr(0, b) + std::string(open) + text.substr(b, e - b) + std::string(close) + text.substr(e);
  }

  std::string inline_node(const GumboNode& node) {
    switch (node.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE: {
        // Collapses each run of whitespace to one blank, as HTML display does. A blank at either
        // edge is kept, because it may separate this text from the next node; finish_paragraph
        // trims the ends of the whole paragraph later.
        std::string collapsed;
        bool space = false;
        for (const char* p = node.v.text.text; *p; ++p) {
          if (is_space(*p)) {
            space = true;
          } else {
            if (space) collapsed += ' ';
            space = false;
            collapsed += *p;
          }
        }
        if (space) collapsed += ' ';
        return escape_inline(collapsed);
      }
      case GUMBO_NODE_ELEMENT:
        break;
      default:
        return "";
    }
    const GumboElement& el = node.v.element;
    if (is_dropped_tag(el.tag)) return "";
    switch (el.tag) {
      case GUMBO_TAG_BR:
        // A backslash before a newline is Markdown's hard break. It is added after escaping, so it
        // is not doubled.
        return "\\\n";
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        return wrap(inline_children(el), "**", "**");
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
        return wrap(inline_children(el), "*", "*");
      case GUMBO_TAG_S:
      case GUMBO_TAG_STRIKE:
      case GUMBO_TAG_DEL:
        return wrap(inline_children(el), "~~", "~~");
      // Markdown has no mark of its own for this and the next three, so the HTML tags are kept.
      // Angle brackets in the text were escaped before, so they cannot be mistaken for these tags.
      case GUMBO_TAG_U:
        return wrap(inline_children(el), "<u>", "</u>");
      case GUMBO_TAG_MARK:
        return wrap(inline_children(el), "<mark>", "</mark>");
      case GUMBO_TAG_SUB:
        return wrap(inline_children(el), "<sub>", "</sub>");
      case GUMBO_TAG_SUP:
        return wrap(inline_children(el), "<sup>", "</sup>");
      case GUMBO_TAG_CODE: {
        // A backslash does not escape anything in a code span, so the text is taken raw and the
        // delimiter is lengthened instead: a`b is enclosed in two backticks.
        std::string code = raw_text(el);
        if (code.empty()) return "";
        std::size_t longest = 0, run = 0;
        for (char c : code) {
          run = c == '`' ? run + 1 : 0;
          longest = std::max(longest, run);
        }
        std::string ticks(longest + 1, '`');
        // A backtick at the edge would merge with the delimiter. Markdown removes one blank from
        // each side, so the padding is not shown.
        bool pad = code.front() == '`' || code.back() == '`';
        return ticks + (pad ? " " : "") + code + (pad ? " " : "") + ticks;
      }
      case GUMBO_TAG_A: {
        std::string text = inline_children(el);
        const char* href = attr(el, "href");
        if (!href || !*href) return text;
        std::string t = trim_ascii(text);
        // A link without text would be invisible, so its address is shown instead.
        return "[" + (t.empty() ? escape_inline(href) : t) + "](" + link_target(href) + title_part(el) + ")";
      }
      case GUMBO_TAG_IMG: {
        const char* src = attr(el, "src");
        // An image without a source gives nothing, not even its alt text.
        if (!src || !*src) return "";
        const char* alt = attr(el, "alt");
        return "![" + escape_inline(alt ? alt : "") + "](" + link_target(src) + title_part(el) + ")";
      }
      default:
        return inline_children(el);
    }
  }

  static std::string link_target(std::string_view url) {
    // Blanks and parentheses would end the destination early: use the angle form for them.
    bool needs_angle = url.find_first_of(" ()<>") != std::string_view::npos;
    if (!needs_angle) return std::string(url);
    std::string out = "<";
    for (char c : url) {
      // Within the angle form a bare bracket would end or break the destination.
      if (c == '<' || c == '>') out += '\\';
      out += c;
    }
    return out + ">";
  }

  static std::string title_part(const GumboElement& el) {
    const char* title = attr(el, "title");
    if (!title || !*title) return "";
    std::string out = " \"";
    // The title stands in double quotes, so a quote would end it early and a backslash could
    // escape the closing quote.
    for (const char* p = title; *p; ++p) {
      if (*p == '"' || *p == '\\') out += '\\';
      out += *p;
    }
    return out + "\"";
  }
};

}  // namespace

// Looks for "<" before a letter or "!", or "</" before a letter. "a < b" and "<3" do not count as
// HTML, but "x<y" does. Writing the bound as i + 1 also avoids wrapping below zero for empty text.
bool looks_like_html(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '<') continue;
    char c = text[i + 1];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '!') return true;
    if (c == '/' && i + 2 < text.size()) {
      char d = text[i + 2];
      if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) return true;
    }
  }
  return false;
}

std::string html_to_markdown(std::string_view html) {
  // Returned without escaping, so text that is already Markdown keeps its marks.
  if (!looks_like_html(html)) return std::string(html);
  // The deleter frees the tree with the same options it was built with. That happens after the
  // return value is made, and the result is a string of its own with no pointers into the tree.
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  if (!output || !output->root || output->root->type != GUMBO_NODE_ELEMENT) return std::string(html);
  Writer writer;
  // The root is the <html> element, which gumbo supplies even for a fragment; below it <head> is
  // dropped and <body> is rendered as a container.
  return writer.blocks(output->root->v.element.children);
}

}  // namespace lorewell
