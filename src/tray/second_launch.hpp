// What makes the application a single resident program: the launch-argument rule for a Markdown
// file and the running instance's answer to a second launch (the window comes back; a named
// Markdown file goes to the page as "open-md-file"). Runs on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app.hpp"
#include "tray/window.hpp"

namespace lorewell::tray {

// Among the arguments after the first (the program path), the first that does not begin with "-"
// and whose lower-case form ends with ".md" or ".markdown"; returned as given.
std::optional<std::string> find_markdown_arg(std::span<const std::string> args);

// The running instance's handling of a second launch with its arguments and working directory.
// A relative Markdown path is resolved against that directory, since the page opens it from this
// process, whose working directory may differ.
void on_second_instance(const AppHandle& app, MainWindow* window, std::span<const std::string> args,
                        const std::filesystem::path& cwd);

}  // namespace lorewell::tray
