// Commands of note images.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> image_commands() { return {}; }

}  // namespace lorewell::commands
