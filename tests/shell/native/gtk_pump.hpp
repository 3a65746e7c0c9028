// Runs the default main context until a condition holds or a time limit passes, for tests that
// drive the toolkit.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace lorewell::testing {

inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

}  // namespace lorewell::testing
