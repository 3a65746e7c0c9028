// Commands of tags.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> tag_commands() { return {}; }

}  // namespace lorewell::commands
