// JSON reading and writing shared by every module. Values are nlohmann::ordered_json, so keys keep
// their order. The parser keeps a record's repeated keys visible (as marked keys) so that record
// readers can refuse them; the readers of typed values produce the messages that the page knows
// ("invalid type: null, expected a string", "missing field `title`", ...). Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace lorewell {

using Json = nlohmann::ordered_json;

namespace json {

// What a failed read says; carried to the page inside the argument error text.
using Error = std::string;
template <class T>
using Result = std::expected<T, Error>;

// Parses JSON text. Inside objects at depth >= `mark_from_depth` (the outermost value is depth 1)
// a key that repeats is kept under a marked name (see `duplicate_of`), after the first; above that
// depth the last value of a repeated key wins. Arrays and objects nested deeper than `max_depth`
// fail the parse as soon as the parser meets them, before anything deeper is built.
Result<Json> parse(std::string_view text, int mark_from_depth = 1, int max_depth = std::numeric_limits<int>::max());

// The key a marked duplicate stands for, or none for an ordinary key.
std::optional<std::string_view> duplicate_of(std::string_view key);

// Compact text; invalid UTF-8 in strings is replaced, never thrown on.
std::string dump(const Json& value);
std::string dump_pretty(const Json& value);

// Pieces of compact text written straight into `out`, byte for byte as dump() writes the same
// values: for large replies, which would otherwise be built as a whole tree first.
void append_string(std::string& out, std::string_view text);
void append_integer(std::string& out, std::int64_t value);
void append_integer(std::string& out, std::uint64_t value);
inline void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// The found value as the messages name it: "null", "integer `5`", "string \"5\"", "map", ...
std::string describe(const Json& value);
Error invalid_type(const Json& found, std::string_view expected);

// ---- Typed readers -------------------------------------------------------------------------

template <class T>
struct Reader;

template <class T>
Result<T> read(const Json& value) {
  return Reader<T>::read(value);
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <>
struct Reader<std::string> {
  static Result<std::string> read(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get_ref<const std::string&>();
  }
};

template <>
struct Reader<bool> {
  static Result<bool> read(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

// Integers: only JSON integers in range; 5.0 and "5" are refused.
Result<std::int64_t> read_integer(const Json& v, std::int64_t min, std::int64_t max, std::string_view name);
Result<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view name);

template <>
struct Reader<std::int64_t> {
  static Result<std::int64_t> read(const Json& v) {
    return read_integer(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
  }
};
template <>
struct Reader<std::int32_t> {
  static Result<std::int32_t> read(const Json& v) {
    auto r = read_integer(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
    if (!r) return std::unexpected(r.error());
    return static_cast<std::int32_t>(*r);
  }
};
template <>
struct Reader<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& v) {
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
  }
};
template <>
struct Reader<std::uint32_t> {
  static Result<std::uint32_t> read(const Json& v) {
    auto r = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!r) return std::unexpected(r.error());
    return static_cast<std::uint32_t>(*r);
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Reader<T>::read(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = Reader<T>::read(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// ---- Records -------------------------------------------------------------------------------

// One field of a record: its JSON key and the member it fills. A field is required unless its
// member is a std::optional.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}

// Reads a record from an object (keys matched exactly; unknown keys skipped; a repeated key
// refused; the first missing required field named) or from an array of its fields in order.
template <class R, class... M>
Result<R> read_record(const Json& v, std::string_view name, const Field<R, M>&... fields) {
  constexpr std::size_t count = sizeof...(M);
  R record{};
  if (v.is_object()) {
    bool seen[count] = {};
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string_view key = it.key();
      if (auto dup = duplicate_of(key)) {
        bool known = ((*dup == fields.key) || ...);
        if (known) return std::unexpected("duplicate field `" + std::string(*dup) + "`");
        continue;
      }
      std::size_t index = 0;
      Error error;
      bool failed = false;
      (void)((fields.key == key ? (
                                      seen[index] = true,
                                      [&] {
                                        auto r = Reader<M>::read(it.value());
                                        if (!r) {
                                          error = r.error();
                                          failed = true;
                                        } else {
                                          record.*(fields.member) = std::move(*r);
                                        }
                                      }(),
                                      true)
                                : (++index, false)) ||
             ...);
      if (failed) return std::unexpected(error);
    }
    std::size_t index = 0;
    Error missing;
    (void)(((!seen[index] && !is_optional<M>::value)
                ? (missing = "missing field `" + std::string(fields.key) + "`", true)
                : (++index, false)) ||
           ...);
    if (!missing.empty()) return std::unexpected(missing);
    return record;
  }
  if (v.is_array()) {
    std::size_t index = 0;
    Error error;
    (void)(([&] {
             if (index >= v.size()) {
               error = "invalid length " + std::to_string(index) + ", expected struct " + std::string(name) + " with " +
                       std::to_string(count) + " element" + (count == 1 ? "" : "s");
               return true;
             }
             auto r = Reader<M>::read(v[index]);
             if (!r) {
               error = r.error();
               return true;
             }
             record.*(fields.member) = std::move(*r);
             ++index;
             return false;
           }()) ||
           ...);
    if (!error.empty()) return std::unexpected(error);
    if (v.size() > count)
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return record;
  }
  return std::unexpected(invalid_type(v, "struct " + std::string(name)));
}

// Reads a unit-variant enumeration from a string, or from an object with one key whose value is
// null. `variants` lists the accepted names in order.
Result<std::size_t> read_variant(const Json& v, const std::vector<std::string_view>& variants);

}  // namespace json
}  // namespace lorewell
