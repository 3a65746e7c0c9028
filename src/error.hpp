// AppError: the one error type of the back end. Seven kinds; four wrap another library's error
// (kept as text plus, for the database, SQLite's codes), three carry a text. Its text form is what
// the page receives when a command is rejected and what background tasks log.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "util/sqlite.hpp"

namespace lorewell {

class AppError {
 public:
  enum class Kind { Io, Database, Json, Zip, NotFound, InvalidInput, Custom };

  // An operating-system error, rendered as "<description> (os error N)".
  static AppError io(std::error_code ec);
  // An I/O failure without an OS code (a short read, a refused path).
  static AppError io(std::string message);
  static AppError database(sqlite::Error error);
  static AppError json(std::string message);
  static AppError zip(std::string message);
  static AppError not_found(std::string text);
  static AppError invalid_input(std::string text);
  static AppError custom(std::string text);
  static AppError poisoned();

  Kind kind() const { return kind_; }
  // The wrapped error's own text, or the carried text.
  const std::string& detail() const { return detail_; }
  // The SQLite error of a Database error (codes 0 otherwise).
  const sqlite::Error& sqlite_error() const { return sqlite_; }
  const std::error_code& io_code() const { return io_code_; }

  // The text form: "IO 错误: {}", "数据库错误: {}", ... or the text alone for Custom.
  std::string text() const;
  // The kind's name with the held value in parentheses.
  std::string debug() const;

  bool operator==(const AppError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

 private:
  AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  sqlite::Error sqlite_;
  std::error_code io_code_;
};

template <class T>
using Result = std::expected<T, AppError>;

std::string app_error_to_string(const AppError& error);
std::string_view poison_error_message();

// The Rust-style rendering of an OS error: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

// Lifts a SQLite result into an AppError result.
template <class T>
Result<T> db(sqlite::Result<T> r) {
  if (!r) return std::unexpected(AppError::database(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The outcome of a call whose value is not needed.
template <class T>
Result<void> drop_value(Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace lorewell

// Propagates the error of an expression returning std::expected; the value is discarded.
#define LW_TRY_VOID(expr)                                                                          \
  do {                                                                                             \
    if (auto lw_try_r_ = (expr); !lw_try_r_) return std::unexpected(std::move(lw_try_r_.error())); \
  } while (0)
