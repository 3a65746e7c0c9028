// Commands of import, conversion, source files and export.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> transfer_commands() { return {}; }

}  // namespace lorewell::commands
