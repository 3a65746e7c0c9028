// The computer's host name, as the operating system reports it, in lossy UTF-8.
#pragma once

#include <optional>
#include <string>

namespace lorewell::host {

// None when the system cannot give it (or gives an empty name).
std::optional<std::string> host_name();

}  // namespace lorewell::host
