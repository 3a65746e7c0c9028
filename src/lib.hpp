// The application's entry: start-up order and wiring (run), and the setup routine that prepares
// the data directory, the database, the state and the background tasks (setup_app).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace lorewell {

namespace shell {
class Shell;
class Host;
struct LaunchArgs;
}  // namespace shell

// Runs the application for the life of the process; returns the exit code.
int run(int argc, char** argv);

// The background tasks the setup routine started; stopped before the state goes away.
struct BackgroundTasks {
  std::vector<std::function<void()>> stoppers;
  void stop_all();
};

// The setup routine: runs once on the main loop thread after the main window exists. An error
// ends start-up; its text names the cause.
Result<void> setup_app(shell::Shell& shell, shell::Host& host, const shell::LaunchArgs& args, BackgroundTasks& tasks);

// The Markdown file among the launch arguments: the first after the program path that does not
// begin with "-" and whose lower-case form ends with ".md" or ".markdown".
std::optional<std::string> markdown_argument(const std::vector<std::string>& argv);

// The launch arguments of this process.
shell::LaunchArgs launch_args(int argc, char** argv);

}  // namespace lorewell
