// Sync and transfer records: what a snapshot carries and counted, its manifest, the result of a
// push or export, the Markdown export and import results and one sync history row. The sync
// records use camelCase keys; the others their field names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/fields.hpp"
#include "util/json.hpp"

namespace lorewell {

struct SyncScope {
  bool notes = false;
  bool images = false;
  bool pdfs = false;
  bool sources = false;
  bool settings = false;
};

struct SyncStats {
  std::uint64_t notes_count = 0;
  std::uint64_t folders_count = 0;
  std::uint64_t tags_count = 0;
  std::uint64_t images_count = 0;
  std::uint64_t pdfs_count = 0;
  std::uint64_t sources_count = 0;
  std::uint64_t assets_size = 0;
};

struct SyncManifest {
  std::uint32_t schema_version = 0;
  std::string device;
  std::string exported_at;
  std::string app_version;
  SyncScope scope;
  SyncStats stats;
};

struct SyncResult {
  SyncStats stats;
  std::string finished_at;
};

struct ExportResult {
  std::uint64_t exported = 0;
  std::vector<std::string> errors;
  std::string output_dir;
};

struct ImportResult {
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;
};

struct SyncHistoryItem {
  std::int64_t id = 0;
  std::string direction;
  std::string started_at;
  std::optional<std::string> finished_at;
  bool success = false;
  std::optional<std::string> error;
  std::string stats_json;
  // The path of the copy of the library taken before this import or pull replaced it.
  std::optional<std::string> safety_copy;
};
namespace fields {
inline constexpr auto kSyncHistoryItem = table<SyncHistoryItem>(
    field("id", &SyncHistoryItem::id), field("direction", &SyncHistoryItem::direction),
    field("started_at", "startedAt", &SyncHistoryItem::started_at),
    field("finished_at", "finishedAt", &SyncHistoryItem::finished_at), field("success", &SyncHistoryItem::success),
    field("error", &SyncHistoryItem::error), field("stats_json", "statsJson", &SyncHistoryItem::stats_json),
    // Only the rows of the run that took a copy carry it.
    json_only("safetyCopy", &SyncHistoryItem::safety_copy, Absent::Omit));
}  // namespace fields

Json serialize_sync_scope(const SyncScope& scope);
Json serialize_sync_stats(const SyncStats& stats);
Json serialize_sync_manifest_value(const SyncManifest& manifest);
// The compact JSON text of a result, as the page receives it.
std::string serialize_sync_result(SyncResult result);
Json serialize_export_result(const ExportResult& result);
Json serialize_import_result(const ImportResult& result);
Json serialize_sync_history_item(const SyncHistoryItem& item);

// Reads "manifest.json"; every failure is a Json error.
Result<SyncManifest> deserialize_sync_manifest(std::string_view bytes);

// The text of a result that is either text or an error; the error becomes the empty text.
template <class E>
std::string text_or_empty(const std::expected<std::string, E>& r) {
  return r ? *r : std::string();
}

namespace json {
template <>
struct Reader<SyncScope> {
  static Result<SyncScope> read(const Json& v);
};
template <>
struct Reader<SyncStats> {
  static Result<SyncStats> read(const Json& v);
};
template <>
struct Reader<SyncManifest> {
  static Result<SyncManifest> read(const Json& v);
};
}  // namespace json

inline void to_json(Json& j, const SyncStats& v) { j = serialize_sync_stats(v); }
inline void to_json(Json& j, const ExportResult& v) { j = serialize_export_result(v); }
inline void to_json(Json& j, const ImportResult& v) { j = serialize_import_result(v); }
inline void to_json(Json& j, const SyncHistoryItem& v) { j = serialize_sync_history_item(v); }

}  // namespace lorewell
