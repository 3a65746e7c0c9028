/*
 * Gets the name from gethostname through a zeroed buffer whose last byte stays zero, so a
 * truncated name still ends.
 */
#include "util/host.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "util/unicode.hpp"

namespace lorewell::host {

std::optional<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf, ::strnlen(buf, sizeof buf));
  if (name.empty()) return std::nullopt;
  return unicode::lossy(name);
}

}  // namespace lorewell::host
