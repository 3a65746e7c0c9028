// Commands of full-text search.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> search_commands() { return {}; }

}  // namespace lorewell::commands
