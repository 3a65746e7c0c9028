// Commands of daily notes.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> daily_commands() { return {}; }

}  // namespace lorewell::commands
