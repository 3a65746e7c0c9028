// Commands of synchronisation.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> sync_commands() { return {}; }

}  // namespace lorewell::commands
