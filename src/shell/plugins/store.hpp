// The key-value store behind "plugin:store|…": one JSON object per file under the data directory
// ("settings.json"), kept in memory, written whole and atomically on save. Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "error.hpp"
#include "shell/core/resources.hpp"
#include "util/json.hpp"

namespace lorewell::shell {

class Store : public Resource {
 public:
  explicit Store(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }

  // Reads the file again unless there are changes not yet saved. A missing file is an empty store.
  Result<void> load();
  // Reads the file again, dropping unsaved changes.
  Result<void> reload();
  // Writes the whole object (temporary file, then rename).
  Result<void> save();

  std::optional<Json> get(const std::string& key) const;
  void set(const std::string& key, Json value);
  bool remove(const std::string& key);
  void clear();
  Json snapshot() const;

 private:
  Result<void> read_file();

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json data_ = Json::object();
  bool dirty_ = false;
};

}  // namespace lorewell::shell
