// The launch-at-login plugin: an XDG autostart entry that starts the program with
// "--start-minimized".
#include <cstdlib>

#include "shell/plugins/plugin.hpp"
#include "util/files.hpp"

namespace lorewell::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLaunchArgument = "--start-minimized";

fs::path autostart_dir(const plugins::PluginOptions& options) {
  if (!options.autostart_dir.empty()) return options.autostart_dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".config" / "autostart";
}

fs::path executable(const plugins::PluginOptions& options) {
  if (!options.executable.empty()) return options.executable;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("lorewell") : exe;
}

// One argument of an Exec line: quoted, with the characters the desktop-entry format reserves
// escaped, and then the string escapes of the file format itself.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

// The entry's text for the program at `exe`.
std::string autostart_entry(const fs::path& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Lorewell\n"
         "Exec=" +
         exec_argument(exe.string()) + " " + std::string(kLaunchArgument) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

namespace {

class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "autostart"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  fs::path entry() const { return autostart_dir(env_.options) / "lorewell.desktop"; }

  static void enable(AutostartPlugin& self, PluginCall& call) {
    std::error_code ec;
    fs::create_directories(self.entry().parent_path(), ec);
    if (ec) return call.respond.reject(AppError::io(ec).text());
    auto r = files::write_file_atomic(self.entry(), autostart_entry(executable(self.env_.options)));
    if (!r) return call.respond.reject(r.error().text());
    call.respond.resolve(nullptr);
  }

  static void disable(AutostartPlugin& self, PluginCall& call) {
    std::error_code ec;
    fs::remove(self.entry(), ec);
    if (ec) return call.respond.reject(AppError::io(ec).text());
    call.respond.resolve(nullptr);
  }

  static void is_enabled(AutostartPlugin& self, PluginCall& call) {
    std::error_code ec;
    call.respond.resolve(fs::is_regular_file(self.entry(), ec));
  }

  static constexpr PluginCommand<AutostartPlugin> kCommands[] = {
      {"enable", enable},
      {"disable", disable},
      {"is_enabled", is_enabled},
  };

  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_autostart_plugin(PluginEnv& env) { return std::make_unique<AutostartPlugin>(env); }

}  // namespace lorewell::shell
