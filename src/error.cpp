/*
 * Builds AppError values and renders them as text. The factories fix the kind and store the bare
 * message; the prefix is added only in text(), so detail() stays free of it. I/O and database
 * errors can also keep their original code object beside the message.
 */
#include "error.hpp"

#include <fmt/format.h>
#include <cstring>

namespace lorewell {

std::string os_error_text(const std::error_code& ec) {
  // Only these categories are rendered with an OS error number; other categories give just their
  // own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return fmt::format("{} (os error {})", std::strerror(ec.value()), ec.value());
  return ec.message();
}

AppError AppError::io(std::error_code ec) {
  AppError e(Kind::Io, os_error_text(ec));
  e.io_code_ = ec;
  return e;
}
AppError AppError::io(std::string message) { return AppError(Kind::Io, std::move(message)); }

AppError AppError::database(sqlite::Error error) {
  // The message is copied here before the next line moves the error away.
  AppError e(Kind::Database, error.message);
  e.sqlite_ = std::move(error);
  return e;
}

AppError AppError::json(std::string message) { return AppError(Kind::Json, std::move(message)); }
AppError AppError::zip(std::string message) { return AppError(Kind::Zip, std::move(message)); }
AppError AppError::not_found(std::string text) { return AppError(Kind::NotFound, std::move(text)); }
AppError AppError::invalid_input(std::string text) { return AppError(Kind::InvalidInput, std::move(text)); }
AppError AppError::custom(std::string text) { return AppError(Kind::Custom, std::move(text)); }
// Has the kind Custom, so its text carries no prefix and kind() does not set it apart.
AppError AppError::poisoned() { return custom(std::string(poison_error_message())); }

std::string AppError::text() const {
  switch (kind_) {
    case Kind::Io:
      return "IO 错误: " + detail_;
    case Kind::Database:
      return "数据库错误: " + detail_;
    case Kind::Json:
      return "JSON 解析错误: " + detail_;
    case Kind::Zip:
      return "ZIP 错误: " + detail_;
    case Kind::NotFound:
      return "未找到: " + detail_;
    case Kind::InvalidInput:
      return "参数无效: " + detail_;
    case Kind::Custom:
      return detail_;
  }
  return detail_;
}

std::string AppError::debug() const {
  // Indexed by the enum's value, so the names must follow the order of Kind.
  static constexpr const char* names[] = {"Io", "Database", "Json", "Zip", "NotFound", "InvalidInput", "Custom"};
  // The {:?} form quotes and escapes the detail, so a line break in it shows as \n.
  return fmt::format("{}({:?})", names[static_cast<int>(kind_)], detail_);
}

std::string app_error_to_string(const AppError& error) { return error.text(); }

std::string_view poison_error_message() { return "poisoned lock: another task failed inside"; }

}  // namespace lorewell
