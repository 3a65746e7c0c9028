// A thin RAII wrapper over the SQLite C interface: connections, prepared statements with bound
// parameters, strict column readers and a transaction guard. Errors are values (`sqlite::Error`),
// carrying either SQLite's own code and message or one of the interface's own errors ("Query
// returned no rows", a column conversion failure). Not thread-safe: a connection is opened without
// SQLite's mutex and its owner serialises all use (see AppState::db).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorewell::sqlite {

struct Error {
  // SQLite's primary and extended result codes; 0 for the interface's own errors.
  int code = 0;
  int extended_code = 0;
  std::string message;

  bool is_no_rows() const;
  static Error from_db(sqlite3* db, int rc);
  static Error no_rows();
  static Error interface(std::string message);
};

template <class T>
using Result = std::expected<T, Error>;

// Flags of every connection the application opens.
inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int kBusyTimeoutMs = 5000;

class Statement;

// A column value as the readers see it; the storage class decides which reads succeed.
class Row {
 public:
  Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  // Strict readers: NULL, a different storage class, invalid UTF-8 or an integer that does not fit
  // the requested type fail with the interface's conversion error.
  template <class T>
  Result<T> get(int index) const;

  int column_count() const;
  int column_type(int index) const;

  // A text column read as strictly as get<std::string>, without a copy: the view lasts until the
  // statement steps or resets. For scans of many rows.
  Result<std::string_view> text_view(int index) const;

 private:
  Result<std::int64_t> get_i64(int index) const;
  Result<std::string> get_text(int index) const;
  Result<std::vector<unsigned char>> get_blob(int index) const;
  Result<double> get_f64(int index) const;
  Error type_error(int index) const;
  Error range_error(int index, std::int64_t value) const;

  sqlite3_stmt* stmt_;
};

// A count column (COUNT(*), a note_count subquery): unsigned; a negative value fails the row.
Result<std::uint64_t> row_get_count(const Row& row, int index);

struct Null {};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept { *this = std::move(other); }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in the ?N placeholders.
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, std::uint64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind_blob(int index, const void* data, std::size_t size);
  Result<void> bind(int index, Null);
  Result<void> bind(int index, std::nullopt_t) { return bind(index, Null{}); }
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, Null{});
    return bind(index, *value);
  }

  template <class... P>
  Result<void> bind_all(const P&... params) {
    int index = 0;
    Result<void> result;
    ((result = result ? bind(++index, params) : result), ...);
    return result;
  }

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }
  void reset();
  sqlite3_stmt* raw() const { return stmt_; }

  // Runs the statement to completion; returns the number of changed rows.
  Result<int> execute();

  // Collects every row with `read` (Row -> Result<T>); the first failing row fails the list.
  template <class F>
  auto collect(F&& read) -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Row&>::value_type;
    std::vector<T> out;
    for (;;) {
      auto more = step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return out;
      auto item = read(row());
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
  }

  // The first row read with `read`, or the no-rows error.
  template <class F>
  auto single(F&& read) -> std::invoke_result_t<F, const Row&> {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(Error::no_rows());
    return read(row());
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens with the application's flags, extended result codes on and a 5000 ms busy timeout.
  static Result<Connection> open(const std::filesystem::path& path, int flags = kOpenFlags);

  bool is_open() const { return db_ != nullptr; }
  void close();
  // Closes now, or fails and stays open while a statement of it is not finalised.
  Result<void> close_now();
  sqlite3* raw() const { return db_; }

  // Runs one or more statements without parameters.
  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds and runs one statement; returns the number of changed rows.
  template <class... P>
  Result<int> execute(std::string_view sql, const P&... params) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params...); !bound) return std::unexpected(bound.error());
    return stmt->execute();
  }

  // Prepares, binds and reads the first row with `read`; no row is the no-rows error.
  template <class F, class... P>
  auto query_row(std::string_view sql, F&& read, const P&... params) -> std::invoke_result_t<F, const Row&> {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params...); !bound) return std::unexpected(bound.error());
    return stmt->single(read);
  }

  template <class F, class... P>
  auto query_list(std::string_view sql, F&& read, const P&... params) {
    using R = decltype(std::declval<Statement&>().collect(read));
    auto stmt = prepare(sql);
    if (!stmt) return R(std::unexpected(stmt.error()));
    if (auto bound = stmt->bind_all(params...); !bound) return R(std::unexpected(bound.error()));
    return stmt->collect(read);
  }

  std::int64_t last_insert_rowid() const;
  int changes() const;
  bool in_transaction() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A transaction on a connection: rolled back on destruction unless committed.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  static Result<Transaction> begin(Connection& conn, Kind kind = Kind::Deferred);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();
  Connection& connection() { return *conn_; }

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// Reads one value of a row, by type; the specialisations live in sqlite.cpp.
template <>
Result<std::int64_t> Row::get<std::int64_t>(int index) const;
template <>
Result<std::int32_t> Row::get<std::int32_t>(int index) const;
template <>
Result<bool> Row::get<bool>(int index) const;
template <>
Result<double> Row::get<double>(int index) const;
template <>
Result<std::string> Row::get<std::string>(int index) const;
template <>
Result<std::vector<unsigned char>> Row::get<std::vector<unsigned char>>(int index) const;
template <>
Result<std::optional<std::int64_t>> Row::get<std::optional<std::int64_t>>(int index) const;
template <>
Result<std::optional<std::int32_t>> Row::get<std::optional<std::int32_t>>(int index) const;
template <>
Result<std::optional<std::string>> Row::get<std::optional<std::string>>(int index) const;

}  // namespace lorewell::sqlite
