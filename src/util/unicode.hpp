// UTF-8 and Unicode helpers: strict validation with the standard library's error texts, lossy
// decoding, White_Space trimming and splitting, and full lowercasing (ICU). Pure functions; safe
// from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorewell::unicode {

// The first UTF-8 fault of `text` as "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I"; none for valid text.
std::optional<std::string> utf8_error(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Valid text unchanged; each maximal invalid sequence becomes U+FFFD.
std::string lossy(std::string_view bytes);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_alphanumeric(char32_t cp);

// White_Space at both ends removed.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Pieces between runs of White_Space; no empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Full Unicode lowercase mapping, independent of locale.
std::string to_lower(std::string_view text);

// Number of code points.
std::size_t char_count(std::string_view text);

// The first `n` code points.
std::string_view take_chars(std::string_view text, std::size_t n);

}  // namespace lorewell::unicode
