// One configuration value of app_config by key. Each call takes the connection's lock for its one
// statement; callers must not hold it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/notes.hpp"

namespace lorewell::database {

// The stored value; none when there is no row, and also when reading it fails (dropped).
Result<std::optional<std::string>> get_config_value(DbMutex& db, std::string_view key);
// Inserts or replaces the value; updated_at becomes local now, created_at stays.
Result<void> set_config_value(DbMutex& db, std::string_view key, std::string_view value);
// True when a row was removed.
Result<bool> delete_config_value(DbMutex& db, std::string_view key);

// The value, with a failed read treated as absent.
std::optional<std::string> config_value_ok(const Result<std::optional<std::string>>& r);

}  // namespace lorewell::database
