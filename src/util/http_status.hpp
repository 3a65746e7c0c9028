// The reason phrases of HTTP status codes, for messages that name a server's answer.
#pragma once

#include <optional>
#include <string_view>

namespace lorewell::http {

// The registered reason phrase of `status` ("Not Found" for 404); nullopt for an unknown code.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace lorewell::http
