/*
 * Reads, upserts and deletes single rows of app_config, each under one hold of the connection's
 * lock. The guard is declared before any statement, so a statement is destroyed before the lock is
 * released.
 */
#include "database/config.hpp"

namespace lorewell::database {

Result<std::optional<std::string>> get_config_value(DbMutex& mutex, std::string_view key) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  auto stmt = db((*conn)->prepare("SELECT value FROM app_config WHERE key = ?1"));
  if (!stmt) return std::unexpected(stmt.error());
  if (!stmt->bind(1, key)) return std::optional<std::string>{};
  // A missing row and a failed read both arrive here as an error from `single`, and both become an
  // empty optional; only a failed lock or prepare reaches the caller as an error.
  auto value = stmt->single([](const sqlite::Row& r) { return r.get<std::string>(0); });
  if (!value) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(*value));
}

Result<void> set_config_value(DbMutex& mutex, std::string_view key, std::string_view value) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return drop_value(db(
      (*conn)->execute("INSERT INTO app_config (key, value, updated_at) VALUES (?1, ?2, datetime('now', 'localtime')) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                       key, value)));
}

Result<bool> delete_config_value(DbMutex& mutex, std::string_view key) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  auto changed = db((*conn)->execute("DELETE FROM app_config WHERE key = ?1", key));
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

// Flattens two layers: an error and a stored absence both come out as nullopt.
std::optional<std::string> config_value_ok(const Result<std::optional<std::string>>& r) {
  return r ? *r : std::nullopt;
}

}  // namespace lorewell::database
