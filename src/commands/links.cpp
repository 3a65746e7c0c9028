// Commands of note links and the graph.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> link_commands() { return {}; }

}  // namespace lorewell::commands
