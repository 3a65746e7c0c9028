// Every test process keeps per-user configuration (the password store's key label) in a private
// folder, never in the real ~/.config; the folder is removed at exit.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct PrivateConfigHome {
  std::string dir;
  PrivateConfigHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lorewell-test-config-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) {
      dir = tmpl;
      ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
  }
  ~PrivateConfigHome() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

const PrivateConfigHome private_config_home;

}  // namespace
