// A record described once: a table of its fields, each naming the column the statements select,
// the JSON key the page reads and the member both fill. The select list and the JSON writers here,
// and the row reader in database/rows.hpp, all walk the same table, so that a column is added in
// one line and no reader depends on another file's column order. Tables are constexpr tuples
// built with `table<T>`, which refuses one that leaves out a member or lists one twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace lorewell::fields {

// How a column becomes its member: by the member type's strict reader (flags are 32-bit, counts
// unsigned), or, for a flag, from an integer of any width.
enum class Read { Strict, AnyWidthFlag };
// How an absent optional is written: as null, or not at all.
enum class Absent { Null, Omit };

template <class T, class M>
struct Field {
  std::string_view column;  // empty: no row holds it
  std::string_view key;     // empty: not written
  M T::*member;
  Read read = Read::Strict;
  Absent absent = Absent::Null;
};

// A member that is itself a record: its columns and keys take its place, in its own table's order.
template <class T, class M, class Table>
struct Nested {
  M T::*member;
  Table table;
};

// Column and key of the same name.
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, name, member};
}
template <class T, class M>
constexpr Field<T, M> field(std::string_view column, std::string_view key, M T::*member) {
  return {column, key, member};
}
// Written but never read from a row: a list filled by a second statement, a value no column holds.
template <class T, class M>
constexpr Field<T, M> json_only(std::string_view key, M T::*member, Absent absent = Absent::Null) {
  return {{}, key, member, Read::Strict, absent};
}
template <class T, class M>
constexpr Field<T, M> any_width_flag(Field<T, M> f) {
  f.read = Read::AnyWidthFlag;
  return f;
}
template <class T, class M, class Table>
constexpr Nested<T, M, Table> nested(M T::*member, Table table) {
  return {member, table};
}

// The member types a column can be read into; a member of another type (a list that a second
// statement fills) has no column.
template <class M>
inline constexpr bool kColumnType =
    std::is_same_v<M, std::uint64_t> || std::is_same_v<M, bool> || std::is_same_v<M, std::int64_t> ||
    std::is_same_v<M, std::int32_t> || std::is_same_v<M, std::string> ||
    std::is_same_v<M, std::optional<std::int64_t>> || std::is_same_v<M, std::optional<std::int32_t>> ||
    std::is_same_v<M, std::optional<std::string>>;

namespace detail {

struct AnyMember {
  template <class M>
  operator M() const;
};

template <class T, std::size_t... I>
constexpr bool brace_constructible(std::index_sequence<I...>) {
  return requires { T{((void)I, AnyMember{})...}; };
}

// The number of members of the aggregate T.
template <class T, std::size_t N = 0>
constexpr std::size_t member_count() {
  if constexpr (brace_constructible<T>(std::make_index_sequence<N + 1>{})) return member_count<T, N + 1>();
  else return N;
}

template <class A, class B>
constexpr bool same_member(const A& a, const B& b) {
  if constexpr (std::is_same_v<decltype(a.member), decltype(b.member)>) return a.member == b.member;
  else return false;
}

template <class T, class M>
constexpr bool column_without_reader(const Field<T, M>& f) {
  if constexpr (kColumnType<M>) return false;
  else return !f.column.empty();
}
template <class T, class M, class Table>
constexpr bool column_without_reader(const Nested<T, M, Table>&) {
  return false;
}

template <class F>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};

}  // namespace detail

// The table of record T. Every member appears exactly once (as many entries as members, none
// twice), and only members of a column type have a column.
template <class T, class... F>
consteval std::tuple<F...> table(F... entries) {
  static_assert(sizeof...(F) == detail::member_count<T>(), "a record's table lists each of its members");
  std::tuple<F...> t{entries...};
  bool repeated = false;
  std::apply(
      [&](const auto&... a) {
        auto count = [&](const auto& x) { return (0 + ... + (detail::same_member(x, a) ? 1 : 0)); };
        repeated = ((count(a) != 1) || ...);
      },
      t);
  if (repeated) throw "a record's table lists a member twice";
  bool unreadable = false;
  std::apply([&](const auto&... f) { unreadable = (detail::column_without_reader(f) || ...); }, t);
  if (unreadable) throw "a record's table gives a column to a member that no column can fill";
  return t;
}

// ---- Columns ---------------------------------------------------------------------------------

// A column a statement computes instead of taking it from the table: selected as "expression AS column".
struct Computed {
  std::string_view column;
  std::string_view expression;
};

namespace detail {
template <class T, class M>
void append_columns(std::vector<std::string_view>& out, const Field<T, M>& f) {
  if (!f.column.empty()) out.push_back(f.column);
}
template <class T, class M, class Table>
void append_columns(std::vector<std::string_view>& out, const Nested<T, M, Table>& n) {
  std::apply([&](const auto&... f) { (append_columns(out, f), ...); }, n.table);
}
}  // namespace detail

// The table's columns in order, as a statement's result must hold them.
template <class Table>
std::vector<std::string_view> columns(const Table& table) {
  std::vector<std::string_view> out;
  std::apply([&](const auto&... f) { (detail::append_columns(out, f), ...); }, table);
  return out;
}

// The select list "p.a, p.b, expr AS c" of the table's columns: each taken from the table (with
// `prefix`, e.g. "n."), or computed as listed.
template <class Table>
std::string select_list(const Table& table, std::string_view prefix = {},
                        std::initializer_list<Computed> computed = {}) {
  std::string out;
  for (std::string_view column : columns(table)) {
    if (!out.empty()) out += ", ";
    const Computed* found = nullptr;
    for (const Computed& c : computed)
      if (c.column == column) found = &c;
    if (found) {
      out.append(found->expression).append(" AS ").append(column);
    } else {
      out.append(prefix).append(column);
    }
  }
  return out;
}

// ---- JSON ------------------------------------------------------------------------------------

namespace detail {
template <class T, class M>
void write_field(Json& j, const T& record, const Field<T, M>& f) {
  if (f.key.empty()) return;
  const M& value = record.*f.member;
  if constexpr (is_optional<M>::value) {
    if (!value && f.absent == Absent::Omit) return;
    j[std::string(f.key)] = value ? Json(*value) : Json(nullptr);
  } else {
    j[std::string(f.key)] = Json(value);
  }
}
template <class T, class M, class Table>
void write_field(Json& j, const T& record, const Nested<T, M, Table>& n) {
  const M& inner = record.*n.member;
  std::apply([&](const auto&... f) { (write_field(j, inner, f), ...); }, n.table);
}
}  // namespace detail

// The record as a JSON object: the keys in table order, an absent optional as null (or left out).
template <class T, class Table>
Json to_json(const T& record, const Table& table) {
  Json j = Json::object();
  std::apply([&](const auto&... f) { (detail::write_field(j, record, f), ...); }, table);
  return j;
}

namespace detail {
inline void append_value(std::string& out, std::int64_t v) { json::append_integer(out, v); }
inline void append_value(std::string& out, std::int32_t v) { json::append_integer(out, std::int64_t{v}); }
inline void append_value(std::string& out, std::uint64_t v) { json::append_integer(out, v); }
inline void append_value(std::string& out, bool v) { json::append_bool(out, v); }
inline void append_value(std::string& out, const std::string& v) { json::append_string(out, v); }
template <class V>
void append_value(std::string& out, const std::optional<V>& v) {
  if (v) append_value(out, *v);
  else out += "null";
}

template <class T, class M>
void append_field(std::string& out, bool& first, const T& record, const Field<T, M>& f) {
  if (f.key.empty()) return;
  const M& value = record.*f.member;
  if constexpr (is_optional<M>::value)
    if (!value && f.absent == Absent::Omit) return;
  out.push_back(first ? '{' : ',');
  first = false;
  out.push_back('"');
  out.append(f.key);
  out.append("\":");
  append_value(out, value);
}
}  // namespace detail

// The same object's compact text appended to `out`, byte for byte as json::dump(to_json(...))
// writes it: for large replies, which would otherwise be built as a whole tree first. Keys are
// plain ASCII; members are numbers, flags, text or optionals of those.
template <class T, class Table>
void append_json(std::string& out, const T& record, const Table& table) {
  bool first = true;
  std::apply([&](const auto&... f) { (detail::append_field(out, first, record, f), ...); }, table);
  if (first) out.push_back('{');
  out.push_back('}');
}

}  // namespace lorewell::fields
