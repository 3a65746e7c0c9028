// Where the source tree and this build live. Defined in one file, so that every other test file
// compiles the same in any checkout and the compiler cache can share it.
#pragma once

#include <filesystem>

namespace lorewell::testing {

const std::filesystem::path& source_dir();
const std::filesystem::path& binary_dir();

}  // namespace lorewell::testing
