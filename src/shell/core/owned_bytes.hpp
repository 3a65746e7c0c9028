// Text handed to GLib without a copy: the bytes object owns the string and frees it with itself.
#pragma once

#include <glib.h>

#include <string>

namespace lorewell::shell {

inline GBytes* owned_bytes(std::string&& text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

}  // namespace lorewell::shell
