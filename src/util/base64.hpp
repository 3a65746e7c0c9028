// Standard base64 with padding.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lorewell::base64 {

std::string encode(std::string_view bytes);
std::string encode(const std::vector<unsigned char>& bytes);
// Strict: the standard alphabet, padding required; the error (InvalidInput) names the first fault
// ("Invalid symbol 33, offset 4.", "Invalid input length.", "Invalid last symbol 66, offset 3.").
Result<std::string> decode(std::string_view text);

}  // namespace lorewell::base64
