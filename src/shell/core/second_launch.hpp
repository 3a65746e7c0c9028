// The running instance's answer to a second launch: the window comes back, and a Markdown file
// named on the second command line goes to the page as "open-md-file". Runs on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "tray/window.hpp"

namespace lorewell::shell {

// The running instance's handling of a second launch with its arguments and working directory.
// A relative Markdown path is resolved against that directory, since the page opens it from this
// process, whose working directory may differ.
void on_second_instance(const AppHandle& app, tray::MainWindow* window, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd);

}  // namespace lorewell::shell
