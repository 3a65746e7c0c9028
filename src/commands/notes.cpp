// Commands of note commands.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> note_commands() { return {}; }

}  // namespace lorewell::commands
