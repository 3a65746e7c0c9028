// Runs one test of this binary in a fresh process. Tests that need process-wide state of their own
// (a session bus, a display, the toolkit) live as DISABLED_ tests and are started this way, with
// the environment they need, so the rest of the suite is not touched.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace lorewell::testing {

struct ChildResult {
  bool exited = false;
  int code = -1;
  std::string output;  // stdout and stderr

  // A filter that matches nothing also exits 0, so a pass needs at least one test run and passed,
  // and none failed or skipped.
  bool passed() const {
    if (!exited || code != 0) return false;
    // The number after `marker` on the last line that has it, or -1.
    auto count_after = [&](const std::string& marker) {
      auto at = output.rfind(marker);
      return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + marker.size());
    };
    int ran = output.find(" ran.") == std::string::npos ? -1 : count_after("[==========] ");
    int passed = count_after("[  PASSED  ] ");
    return ran > 0 && ran == passed && output.find("[  FAILED  ]") == std::string::npos &&
           output.find("[  SKIPPED ]") == std::string::npos;
  }
};

inline ChildResult run_child_test(const std::string& test, const std::vector<std::pair<std::string, std::string>>& set,
                                  const std::vector<std::string>& unset = {}) {
  std::string filter = "--gtest_filter=" + test;
  const char* argv[] = {"/proc/self/exe", filter.c_str(), "--gtest_also_run_disabled_tests", nullptr};
  gchar** env = g_get_environ();
  for (const auto& [k, v] : set) env = g_environ_setenv(env, k.c_str(), v.c_str(), TRUE);
  for (const auto& k : unset) env = g_environ_unsetenv(env, k.c_str());
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ChildResult result;
  if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status,
                   &error)) {
    result.exited = WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -1;
    result.output = std::string(out ? out : "") + (err ? err : "");
  } else {
    result.output = error ? error->message : "spawn failed";
    g_clear_error(&error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(env);
  return result;
}

}  // namespace lorewell::testing
