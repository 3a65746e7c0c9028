// Commands of tasks, task statistics and snooze.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

std::span<const CommandEntry> task_commands() { return {}; }

}  // namespace lorewell::commands
