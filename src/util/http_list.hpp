// Reading HTTP header values that are comma-separated lists ("a, b,c").
#pragma once

#include <string_view>

namespace lorewell::http {

// Takes the next item off the front of `rest`, with the blanks around it trimmed; an empty item
// stands for two commas in a row. Call while `rest` is not empty.
inline std::string_view take_list_item(std::string_view& rest) {
  std::size_t comma = rest.find(',');
  std::string_view item = rest.substr(0, comma);
  rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
  while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
  return item;
}

}  // namespace lorewell::http
