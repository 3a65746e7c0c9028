// Commands of the AI assistant.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> ai_commands() { return {}; }

}  // namespace lorewell::commands
