/*
 * Decides whether a text is an acceptable daily date by narrowing it in stages. The outer shape is
 * tested first, then the text is cut at its dashes, each piece is read as a number, and the month
 * and day are held to their ranges. The first stage that fails picks the message.
 */
#include "services/daily.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include "util/unicode.hpp"

namespace lorewell::services::daily {

namespace {

// A decimal integer: ASCII digits, optionally after one "+", within int32.
std::optional<std::int32_t> parse_int(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  // Refused here because from_chars itself reads a minus, so "+-5" would otherwise give -5.
  if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars stops quietly at the first non-digit: "1a" yields 1 with no error, and only the end
  // test refuses it.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// The character at index `n` (counting characters), or none.
std::optional<char32_t> char_at(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; pos < text.size(); ++i) {
    char32_t c = unicode::next_code_point(text, pos);
    if (i == n) return c;
  }
  return std::nullopt;
}

// The pieces are views into `text` and must not outlive it. Empty pieces are kept, so n dashes
// always give n + 1 pieces.
std::vector<std::string_view> split_dashes(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t dash = text.find('-', start);
    pieces.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return pieces;
    start = dash + 1;
  }
}

}  // namespace

Result<void> validate_daily_date(std::string_view date) {
  auto format_error = [] { return std::unexpected(AppError::invalid_input("日期格式必须为 YYYY-MM-DD")); };
  if (date.size() != 10 || char_at(date, 4) != U'-' || char_at(date, 7) != U'-') return format_error();
  auto pieces = split_dashes(date);
  // Dashes at 4 and 7 do not exclude further ones: "2024-01--1" passes the test above but splits
  // into four pieces.
  if (pieces.size() != 3) return format_error();
  auto year = parse_int(pieces[0]);
  if (!year) return std::unexpected(AppError::invalid_input("年份无效"));
  auto month = parse_int(pieces[1]);
  if (!month) return std::unexpected(AppError::invalid_input("月份无效"));
  auto day = parse_int(pieces[2]);
  if (!day) return std::unexpected(AppError::invalid_input("日期无效"));
  if (!range_contains_i32(1, 12, *month) || !range_contains_i32(1, 31, *day))
    return std::unexpected(AppError::invalid_input("日期不合法"));
  return {};
}

}  // namespace lorewell::services::daily
