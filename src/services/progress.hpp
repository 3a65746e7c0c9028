// The payload of the "import:progress", "export:progress" and "sync:progress" events: which file
// (or snapshot entry) of how many is being handled now.
#pragma once

#include <cstdint>
#include <string>

#include "util/json.hpp"

namespace lorewell::services {

struct FileProgress {
  // Position in the list, counting from 1.
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string file_name;
};

using ImportProgress = FileProgress;
using ExportProgress = FileProgress;

inline Json serialize_file_progress(const FileProgress& progress) {
  Json out = Json::object();
  out["current"] = progress.current;
  out["total"] = progress.total;
  out["file_name"] = progress.file_name;
  return out;
}
inline void to_json(Json& j, const FileProgress& v) { j = serialize_file_progress(v); }

}  // namespace lorewell::services
