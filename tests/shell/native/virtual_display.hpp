// A private X display (Xvfb) and session bus for tests of the native host, and the environment a
// child test needs to use them. The display ends with the object.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/native/child_test.hpp"
#include "shell/native/helper_process.hpp"
#include "shell/native/session_bus.hpp"

namespace lorewell::testing {

class VirtualDisplay {
 public:
  VirtualDisplay()
      : server_({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"}),
        display_(":" + server_.first_line()) {}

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
  HelperProcess server_;
  std::string display_;
  PrivateBus bus_;
};

// Runs the child tests matching `filter` on a display of their own.
inline ::testing::AssertionResult passes_on_virtual_display(const std::string& filter) {
  VirtualDisplay display;
  ChildResult child = run_child_test(filter, display.environment());
  if (child.passed()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << child.output;
}

}  // namespace lorewell::testing
