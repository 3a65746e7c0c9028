#include "shell/core/http.hpp"

#include <strings.h>

namespace lorewell::shell {

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return &v;
  return nullptr;
}

}  // namespace lorewell::shell
