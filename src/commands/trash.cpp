// Commands of trash commands.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> trash_commands() { return {}; }

}  // namespace lorewell::commands
