// A real application state over a fresh "app.db" in a private data directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "database/schema.hpp"
#include "state.hpp"
#include "support/temp_dir.hpp"

namespace lorewell::testing {

inline std::unique_ptr<AppState> make_state(const std::filesystem::path& dir) {
  auto conn = database::open_app_database(dir);
  if (!conn) throw std::runtime_error(conn.error().text());
  return std::make_unique<AppState>(std::move(*conn), dir);
}

// Runs statements on the state's connection; fails the test on error.
inline void exec_sql(AppState& state, const std::string& sql) {
  auto conn = state.db.lock();
  ASSERT_TRUE(conn);
  auto r = (*conn)->execute_batch(sql);
  ASSERT_TRUE(r) << r.error().message;
}

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override { state = make_state(dir.path()); }
  void exec(const std::string& sql) { exec_sql(*state, sql); }

  TempDir dir;
  std::unique_ptr<AppState> state;
};

}  // namespace lorewell::testing
