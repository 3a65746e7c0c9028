// Commands of greet, system information, dashboard and configuration values.
#include "commands/dispatch.hpp"

namespace lorewell::commands {

namespace {

Reply greet(Invocation& inv) {
  LW_ARG(name, inv.arg<std::string>("name"));
  if (name.empty()) return Reply::reject("名称不能为空");
  return respond_json(Json("Hello, " + name + "! 这是来自后端的问候!"));
}

constexpr CommandEntry kCommands[] = {
    {"greet", greet},
};

}  // namespace

std::span<const CommandEntry> general_commands() { return kCommands; }

}  // namespace lorewell::commands
