/*
 * Looks for a display in two environment variables, an empty one counting as unset.
 */
#include "shell/core/host.hpp"

#include <cstdlib>

namespace lorewell::shell {

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

}  // namespace lorewell::shell
