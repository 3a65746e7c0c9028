// Commands of note templates.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> template_commands() { return {}; }

}  // namespace lorewell::commands
