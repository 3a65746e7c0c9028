/*
 * Parses JSON text into an ordered tree, writes trees back as text, and checks single values with
 * error messages a reader can show. During a parse the library's SAX events drive Builder, which
 * keeps one frame per open container and hands each finished value to the frame below it. Repeated
 * keys get a marked name there, and duplicate_of later recovers the plain key from it. The readers
 * return either the value or a message composed by describe and invalid_type, so bad input never
 * throws from them.
 */
#include "util/json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <map>

#include "util/unicode.hpp"

namespace lorewell::json {

namespace {

// Marked duplicate keys begin with this prefix; a NUL never starts a key of ours.
constexpr std::string_view kDupPrefix{"\0dup\0", 5};

// Builds the value tree while watching for repeated keys.
class Builder : public nlohmann::json_sax<Json> {
 public:
  Builder(int mark_from_depth, int max_depth) : mark_from_depth_(mark_from_depth), max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    // The check runs before the new frame is pushed: with max_depth 2, a third nested opening
    // finds two frames and stops the parse.
    if (too_deep()) return false;
    push(Json::object());
    return true;
  }
  // Counts are kept per frame, so the same name in a nested object is not a repeat. The parser
  // calls this before the member's value arrives, and put() then stores that value under f.key.
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    auto& count = f.key_counts[k];
    ++count;
    if (count == 1) {
      // The object's own frame is already on the stack, so its size is this object's depth, 1 for
      // the outermost.
      f.key = k;
    } else if (static_cast<int>(stack_.size()) >= mark_from_depth_) {
      // A second "a" is stored as the prefix followed by "2:a", a third as "3:a". The count keeps
      // the marked names distinct, so no repeat overwrites another.
      f.key = std::string(kDupPrefix) + std::to_string(count) + ":" + k;
    } else {
      // Last value wins: drop the earlier one so the new value lands in its place at the end.
      f.value.erase(k);
      f.key = k;
    }
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    push(Json::array());
    return true;
  }
  bool end_array() override { return pop(); }

  // Returning false ends the parse; the text kept here is what parse() reports.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  // Moves the tree out, so call it once, after a parse that succeeded.
  Json result() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // A container still being filled. The key and the counts matter only for objects; arrays leave
  // them empty.
  struct Frame {
    Json value;
    std::string key;
    std::map<std::string, int> key_counts;
  };

  bool too_deep() {
    if (static_cast<std::int64_t>(stack_.size()) < max_depth_) return false;
    error_ = fmt::format("nesting deeper than {} levels", max_depth_);
    return true;
  }
  void push(Json v) { stack_.push_back(Frame{std::move(v), {}, {}}); }
  bool pop() {
    // The finished value must leave the stack before put() runs, because put() adds to whatever
    // frame is on top, which has to be the parent.
    Json v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }
  // Places a finished value: as the root when no container is open, at the end of an open array,
  // or under the pending key of an open object.
  bool put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (Frame& f = stack_.back(); f.value.is_array()) {
      f.value.push_back(std::move(v));
    } else {
      f.value[f.key] = std::move(v);
    }
    return true;
  }

  int mark_from_depth_;
  int max_depth_;
  std::vector<Frame> stack_;
  Json root_;
  std::string error_;
};

std::string rust_debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

// Writes the shortest fixed notation that reads back as the same double, never an exponent. A
// whole number gets ".0", so 5 shows as "5.0" and can't be mistaken for an integer.
std::string float_text(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
  // Fixed notation can run past 300 characters for very large or very small doubles, hence the
  // size.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

Result<Json> parse(std::string_view text, int mark_from_depth, int max_depth) {
  Builder builder(mark_from_depth, max_depth);
  // The last argument makes the parse strict: anything but whitespace after the value is an error.
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.result();
}

std::optional<std::string_view> duplicate_of(std::string_view key) {
  if (!key.starts_with(kDupPrefix)) return std::nullopt;
  // The count before the colon is all digits, so the first colon ends it, and a key that itself
  // holds colons, such as "x:y", comes back whole.
  auto colon = key.find(':', kDupPrefix.size());
  if (colon == std::string_view::npos) return std::nullopt;
  return key.substr(colon + 1);
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

void append_string(std::string& out, std::string_view text) {
  // Invalid UTF-8 is rare: the library's own writer replaces it, so that the text is the same.
  if (!unicode::is_valid_utf8(text)) {
    out += dump(Json(std::string(text)));
    return;
  }
  out.push_back('"');
  // Start of the run not yet copied. For a"b the quote at index 1 flushes "a", moves this to 2 and
  // writes the escape; the "b" is appended after the loop.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

namespace {

template <class T>
void append_number(std::string& out, T value) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion can't run out
  // of room.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

}  // namespace

void append_integer(std::string& out, std::int64_t value) { append_number(out, value); }
void append_integer(std::string& out, std::uint64_t value) { append_number(out, value); }

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string:
      return "string " + rust_debug_string(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      return "null";
  }
  return "null";
}

Error invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// Needs min at or below zero and max at or above it: the unsigned branch compares only with max,
// and converts max to unsigned to do so.
Result<std::int64_t> read_integer(const Json& v, std::int64_t min, std::int64_t max, std::string_view name) {
  // The library also answers true to is_number_integer for unsigned values, so this test comes
  // first. Otherwise 9223372036854775808 would be read as a signed number before its range was
  // checked.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, name));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < min || i > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
    return i;
  }
  return std::unexpected(invalid_type(v, name));
}

Result<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, name));
    return u;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
    // A non-negative value held as signed is wrapped again as unsigned, so the check against max
    // and its message exist once. The second call takes the first branch.
    return read_unsigned(Json(static_cast<std::uint64_t>(i)), max, name);
  }
  return std::unexpected(invalid_type(v, name));
}

// Returns the position of the name in `variants`, so the order of that list is part of the
// caller's contract.
Result<std::size_t> read_variant(const Json& v, const std::vector<std::string_view>& variants) {
  auto expected_list = [&] {
    std::string s;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      // Three names read "`a`, `b` or `c`", two read "`a` or `b`".
      if (i) s += i + 1 == variants.size() ? " or " : ", ";
      s += "`" + std::string(variants[i]) + "`";
    }
    return s;
  };
  auto find = [&](std::string_view name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (variants[i] == name) return i;
    return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, expected_list()));
  };
  if (v.is_string()) return find(v.get_ref<const std::string&>());
  if (v.is_object()) {
    // An empty object fails here too, as does one whose key was repeated and marked, since the
    // marked key counts as a second entry.
    if (v.size() != 1) return std::unexpected("invalid value: map, expected map with a single key");
    auto it = v.begin();
    // The name is checked before its value, so an unknown name is reported even when the value is
    // also wrong.
    auto index = find(it.key());
    if (!index) return index;
    if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit variant"));
    return index;
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

}  // namespace lorewell::json
