// The program's native host: the window module beside the program, loaded on first use, so that
// serve mode never loads GTK and WebKitGTK. The module stays loaded for the life of the process,
// since the host's code lives in it.
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "shell/core/host.hpp"
#include "util/log.hpp"

namespace lorewell::shell {

namespace {

constexpr std::string_view kTarget = "lorewell_lib";
constexpr const char* kModuleName = "lorewell-window.so";

std::filesystem::path module_path() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(kModuleName) : program.parent_path() / kModuleName;
}

}  // namespace

std::unique_ptr<Host> make_native_host(const LaunchArgs&) {
  const std::filesystem::path path = module_path();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    log::error(kTarget, "无法加载窗口模块 {}: {}", path.string(), dlerror());
    return nullptr;
  }
  using Open = Host* (*)();
  auto open = reinterpret_cast<Open>(dlsym(module, "lorewell_open_native_host"));
  if (!open) {
    log::error(kTarget, "窗口模块 {} 不完整: {}", path.string(), dlerror());
    return nullptr;
  }
  return std::unique_ptr<Host>(open());
}

}  // namespace lorewell::shell
