/*
 * Turns SQLite's C calls and result codes into owning objects and error values. A Connection
 * prepares a Statement, which is bound, stepped and read through a Row that merely borrows the
 * statement handle. Failures reported by SQLite mostly pass through Error::from_db, which reads
 * the connection's latest error state and so must run before another call on that connection; the
 * checks made here use Error::interface and keep code 0. Transaction sends plain SQL through its
 * Connection and relies on SQLite's autocommit state to tell whether there is still something to
 * roll back.
 */
#include "util/sqlite.hpp"

#include <fmt/format.h>
#include <limits>

#include "util/unicode.hpp"

namespace lorewell::sqlite {

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

}  // namespace

// Recognised by its text, which must stay identical to the one in no_rows(). Code 0 rules out
// errors that came from SQLite.
bool Error::is_no_rows() const { return code == 0 && message == "Query returned no rows"; }

Error Error::from_db(sqlite3* db, int rc) {
  Error e;
  // The low byte of an extended code is its primary code: 2067, a unique constraint failure, gives
  // 19.
  e.code = rc & 0xff;
  e.extended_code = rc;
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  // sqlite3_errmsg reflects the last call on the connection; fall back to the code's text when
  // it describes another outcome.
  if (db && sqlite3_extended_errcode(db) == rc && msg) {
    e.message = msg;
  } else {
    e.message = sqlite3_errstr(rc);
  }
  return e;
}

Error Error::no_rows() { return interface("Query returned no rows"); }

Error Error::interface(std::string message) {
  Error e;
  e.message = std::move(message);
  return e;
}

// ---- Row ----------------------------------------------------------------------------------------

int Row::column_count() const { return sqlite3_column_count(stmt_); }
int Row::column_type(int index) const { return sqlite3_column_type(stmt_, index); }

Error Row::type_error(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return Error::interface(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(column_type(index)),
                                      index, name ? name : ""));
}

Error Row::range_error(int index, std::int64_t value) const {
  return Error::interface(fmt::format("Integer {} out of range at index {}", value, index));
}

Result<std::int64_t> Row::get_i64(int index) const {
  if (index < 0 || index >= column_count())
    return std::unexpected(Error::interface(fmt::format("Invalid column index: {}", index)));
  // Checked before reading because SQLite would otherwise convert silently: the text "abc" would
  // read as 0. The index is checked first, as SQLite leaves an out-of-range column undefined.
  if (column_type(index) != SQLITE_INTEGER) return std::unexpected(type_error(index));
  return sqlite3_column_int64(stmt_, index);
}

Result<double> Row::get_f64(int index) const {
  if (index < 0 || index >= column_count())
    return std::unexpected(Error::interface(fmt::format("Invalid column index: {}", index)));
  int type = column_type(index);
  // Integers are accepted too, so a stored 3 reads as 3.0; text that looks like a number is not.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(index));
  return sqlite3_column_double(stmt_, index);
}

Result<std::string_view> Row::text_view(int index) const {
  if (index < 0 || index >= column_count())
    return std::unexpected(Error::interface(fmt::format("Invalid column index: {}", index)));
  if (column_type(index) != SQLITE_TEXT) return std::unexpected(type_error(index));
  // The text is fetched before its size, so that the byte count describes the UTF-8 form even if
  // SQLite had to convert it.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  std::string_view text(data ? data : "", static_cast<std::size_t>(size));
  if (auto bad = unicode::utf8_error(text)) {
    return std::unexpected(
        Error::interface(fmt::format("Conversion error from type Text at index: {}, {}", index, *bad)));
  }
  return text;
}

Result<std::string> Row::get_text(int index) const {
  auto text = text_view(index);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

Result<std::vector<unsigned char>> Row::get_blob(int index) const {
  if (index < 0 || index >= column_count())
    return std::unexpected(Error::interface(fmt::format("Invalid column index: {}", index)));
  int type = column_type(index);
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) return std::unexpected(type_error(index));
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  // SQLite gives a null pointer for a zero-length blob; with size 0 the range is empty and so is
  // the vector.
  return std::vector<unsigned char>(data, data + size);
}

template <>
Result<std::int64_t> Row::get<std::int64_t>(int index) const {
  return get_i64(index);
}

template <>
Result<std::int32_t> Row::get<std::int32_t>(int index) const {
  auto v = get_i64(index);
  if (!v) return std::unexpected(v.error());
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(range_error(index, *v));
  return static_cast<std::int32_t>(*v);
}

template <>
Result<bool> Row::get<bool>(int index) const {
  // Goes through the 32-bit reader, so 2 and -1 are true, but 4294967296 fails as out of range.
  auto v = get<std::int32_t>(index);
  if (!v) return std::unexpected(v.error());
  return *v != 0;
}

template <>
Result<double> Row::get<double>(int index) const {
  return get_f64(index);
}

template <>
Result<std::string> Row::get<std::string>(int index) const {
  return get_text(index);
}

template <>
Result<std::vector<unsigned char>> Row::get<std::vector<unsigned char>>(int index) const {
  return get_blob(index);
}

namespace {
template <class T>
Result<std::optional<T>> optional_of(const Row& row, int index) {
  // Only a NULL in a valid column becomes an empty optional. A bad index falls through to get<T>,
  // which reports it, and a wrong storage class still fails.
  if (index >= 0 && index < row.column_count() && row.column_type(index) == SQLITE_NULL) return std::optional<T>{};
  auto v = row.get<T>(index);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}
}  // namespace

template <>
Result<std::optional<std::int64_t>> Row::get<std::optional<std::int64_t>>(int index) const {
  return optional_of<std::int64_t>(*this, index);
}
template <>
Result<std::optional<std::int32_t>> Row::get<std::optional<std::int32_t>>(int index) const {
  return optional_of<std::int32_t>(*this, index);
}
template <>
Result<std::optional<std::string>> Row::get<std::optional<std::string>>(int index) const {
  return optional_of<std::string>(*this, index);
}

Result<std::uint64_t> row_get_count(const Row& row, int index) {
  auto v = row.get<std::int64_t>(index);
  if (!v) return std::unexpected(v.error());
  if (*v < 0) return std::unexpected(Error::interface(fmt::format("Integer {} out of range at index {}", *v, index)));
  return static_cast<std::uint64_t>(*v);
}

// ---- Statement ----------------------------------------------------------------------------------

Statement& Statement::operator=(Statement&& other) noexcept {
  // The move constructor also comes through here, with both members still null, so nothing is
  // finalised then. Clearing the source ensures that only one object finalises the handle.
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

namespace {
Result<void> check_bind(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return std::unexpected(Error::from_db(db, rc));
  return {};
}
}  // namespace

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(db_, sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::uint64_t value) {
  // SQLite integers are signed 64-bit; without this test 9223372036854775808 would be stored as a
  // negative number.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(Error::interface(fmt::format("integer {} is out of range for a parameter", value)));
  return bind(index, static_cast<std::int64_t>(value));
}

Result<void> Statement::bind(int index, double value) {
  return check_bind(db_, sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before step(). A view whose data pointer is null binds NULL, not an empty string.
  return check_bind(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, const void* data, std::size_t size) {
  return check_bind(db_, sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
}

Result<void> Statement::bind(int index, Null) { return check_bind(db_, sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(Error::from_db(db_, rc));
}

void Statement::reset() {
  // The result is ignored because it repeats the failure of the last step. Resetting alone keeps
  // the bound values; clearing them makes any parameter not bound again NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Result<int> Statement::execute() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  // SQLite counts the latest INSERT, UPDATE or DELETE on the connection, so after any other kind
  // of statement this is the count of an earlier one.
  return sqlite3_changes(db_);
}

// ---- Connection ---------------------------------------------------------------------------------

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (db_) {
    // The v2 call accepts statements that are still open and postpones the real close until the
    // last is finalised, so the handle can be dropped here at once.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<void> Connection::close_now() {
  if (!db_) return {};
  // Unlike the v2 call, this one refuses with a busy error while statements remain, so db_ is kept
  // and the connection stays usable.
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return std::unexpected(Error::from_db(db_, rc));
  db_ = nullptr;
  return {};
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // message is copied first, since closing frees it.
    Error e = Error::from_db(db, rc);
    if (db) sqlite3_close_v2(db);
    return std::unexpected(e);
  }
  // From here on calls return extended codes, which is what from_db compares with the connection's
  // own extended code.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Connection(db);
}

Result<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string.
  std::string text(sql);
  char* err = nullptr;
  // Stops at the first failing statement; outside a transaction, those that ran before it keep
  // their effect.
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e;
    e.code = rc & 0xff;
    e.extended_code = sqlite3_extended_errcode(db_);
    e.message = err ? err : sqlite3_errstr(rc);
    // The message was allocated by SQLite and is freed only after being copied; freeing null does
    // nothing.
    sqlite3_free(err);
    return std::unexpected(e);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminator. Only the first statement in the text is
  // compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(Error::from_db(db_, rc));
  // Blank or comment-only SQL succeeds in SQLite but yields no statement.
  if (!stmt) return std::unexpected(Error::interface("empty statement"));
  return Statement(db_, stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

// ---- Transaction --------------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn, Kind kind) {
  // Immediate takes the write lock now, so contention shows here; Deferred waits for the first
  // access. SQLite does not nest BEGIN, so this fails inside an open transaction.
  auto r = conn.execute_batch(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return std::unexpected(r.error());
  return Transaction(&conn);
}

Transaction::~Transaction() {
  // SQLite may already have rolled back by itself after a serious error, and ROLLBACK would then
  // fail, hence the test. The Connection must outlive this object and stay at its address.
  if (conn_ && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
  auto r = conn_->execute_batch("COMMIT");
  if (!r) {
    // A failed COMMIT, for example on a busy database, can leave the transaction open. It is
    // rolled back here, and r still carries the commit's own error.
    if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
    conn_ = nullptr;
    return r;
  }
  // Tells the destructor that nothing is left to do. commit() and connection() dereference conn_,
  // so neither may be called after this.
  conn_ = nullptr;
  return {};
}

}  // namespace lorewell::sqlite
