/*
 * Turns path macros set at build time into shared path objects; binary_dir() is empty when its
 * macro is not defined.
 */
#include "support/source_paths.hpp"

namespace lorewell::testing {

const std::filesystem::path& source_dir() {
  static const std::filesystem::path dir = LOREWELL_SOURCE_DIR;
  return dir;
}

const std::filesystem::path& binary_dir() {
#ifdef LOREWELL_BINARY_DIR
  static const std::filesystem::path dir = LOREWELL_BINARY_DIR;
#else
  static const std::filesystem::path dir;
#endif
  return dir;
}

}  // namespace lorewell::testing
