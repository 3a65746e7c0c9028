// A private X display (Xvfb) and session bus for tests of the native host, and the environment a
// child test needs to use them. The display ends with the object.
#pragma once

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/native/session_bus.hpp"

namespace lorewell::testing {

class VirtualDisplay {
 public:
  VirtualDisplay() {
    const char* argv[] = {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset",
                          nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                  nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      std::string msg = error->message;
      g_error_free(error);
      throw std::runtime_error("Xvfb: " + msg);
    }
    std::string number;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') number += c;
    ::close(out);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
  }
  ~VirtualDisplay() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& display() const { return display_; }

  // The environment of a child test on this display, with its own session bus. The toolkit's
  // leaks at exit are not the program's, so the child does not check for leaks.
  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"DISPLAY", display_},
            {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
            {"LIBGL_ALWAYS_SOFTWARE", "1"},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }

 private:
  GPid pid_ = 0;
  std::string display_;
  PrivateBus bus_;
};

}  // namespace lorewell::testing
