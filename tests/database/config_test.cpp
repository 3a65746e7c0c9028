/*
 * Checks how settings are stored and read back: a key is inserted or updated in place, read as an
 * optional value inside a result, and deleted with a flag that tells whether a row went. The outer
 * result carries failures and the inner optional carries absence, so the tests unwrap one before
 * comparing the other.
 */
#include <gtest/gtest.h>

#include "database/config.hpp"
#include "support/app_fixture.hpp"

namespace lorewell::database {
namespace {

class ConfigValues : public testing::AppFixture {};

TEST_F(ConfigValues, UpsertKeepsCreatedAtAndDeleteReportsRemoval) {
  EXPECT_EQ(*get_config_value(state->db, "theme"), "light");
  EXPECT_EQ(*get_config_value(state->db, "missing"), std::nullopt);
  ASSERT_TRUE(set_config_value(state->db, "k", "v1"));
  // Both stamps are moved to the past, so the next write shows which one it renews without waiting
  // for the clock to advance.
  exec("UPDATE app_config SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00' WHERE key = 'k'");
  // An empty string is a stored value, distinct from a missing key.
  ASSERT_TRUE(set_config_value(state->db, "k", ""));
  EXPECT_EQ(*get_config_value(state->db, "k"), "");
  {
    auto conn = state->db.lock();
    auto times = (*conn)->query_row("SELECT created_at, updated_at FROM app_config WHERE key = 'k'",
                                    [](const sqlite::Row& r) -> sqlite::Result<std::pair<std::string, std::string>> {
                                      return std::pair{*r.get<std::string>(0), *r.get<std::string>(1)};
                                    });
    EXPECT_EQ(times->first, "2000-01-01 00:00:00");
    EXPECT_NE(times->second, "2000-01-01 00:00:00");
  }
  EXPECT_EQ(*delete_config_value(state->db, "k"), true);
  EXPECT_EQ(*delete_config_value(state->db, "k"), false);
  EXPECT_EQ(*get_config_value(state->db, "K"), std::nullopt);  // keys compare byte for byte
}

TEST_F(ConfigValues, AnUnreadableValueIsAbsentAndAPoisonedLockFails) {
  // The byte FF is not valid UTF-8, so the value cannot be read as text.
  exec("INSERT INTO app_config (key, value) VALUES ('blob', CAST(X'FF' AS TEXT))");
  EXPECT_EQ(*get_config_value(state->db, "blob"), std::nullopt);
  state->db.lock()->poison();
  EXPECT_EQ(get_config_value(state->db, "theme").error().text(), "poisoned lock: another task failed inside");
  EXPECT_EQ(config_value_ok(get_config_value(state->db, "theme")), std::nullopt);
  EXPECT_FALSE(set_config_value(state->db, "a", "b"));
}

}  // namespace
}  // namespace lorewell::database
