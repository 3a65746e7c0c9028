// Commands of folder commands.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> folder_commands() { return {}; }

}  // namespace lorewell::commands
