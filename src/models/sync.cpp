/*
 * Turns the sync and transfer records into JSON and reads a manifest back. The writers nest: a
 * manifest embeds its scope and stats, and a sync result reuses the stats writer. Reading goes
 * from bytes to a Json value and then through the Reader specializations at the end, which list
 * the same camelCase keys as the writers. The two lists are kept by hand, so a key renamed on one
 * side must be renamed on the other, or a manifest written here no longer matches its reader.
 */
#include "models/sync.hpp"

namespace lorewell {

Json serialize_sync_scope(const SyncScope& s) {
  Json j = Json::object();
  j["notes"] = s.notes;
  j["images"] = s.images;
  j["pdfs"] = s.pdfs;
  j["sources"] = s.sources;
  j["settings"] = s.settings;
  return j;
}

Json serialize_sync_stats(const SyncStats& s) {
  Json j = Json::object();
  j["notesCount"] = s.notes_count;
  j["foldersCount"] = s.folders_count;
  j["tagsCount"] = s.tags_count;
  j["imagesCount"] = s.images_count;
  j["pdfsCount"] = s.pdfs_count;
  j["sourcesCount"] = s.sources_count;
  j["assetsSize"] = s.assets_size;
  return j;
}

Json serialize_sync_manifest_value(const SyncManifest& m) {
  Json j = Json::object();
  j["schemaVersion"] = m.schema_version;
  j["device"] = m.device;
  j["exportedAt"] = m.exported_at;
  j["appVersion"] = m.app_version;
  j["scope"] = serialize_sync_scope(m.scope);
  j["stats"] = serialize_sync_stats(m.stats);
  return j;
}

std::string serialize_sync_result(SyncResult result) {
  Json j = Json::object();
  j["stats"] = serialize_sync_stats(result.stats);
  // The result is taken by value so that its text can be moved out here instead of copied.
  j["finishedAt"] = std::move(result.finished_at);
  return json::dump(j);
}

Json serialize_export_result(const ExportResult& r) {
  Json j = Json::object();
  j["exported"] = r.exported;
  j["errors"] = r.errors;
  j["output_dir"] = r.output_dir;
  return j;
}

Json serialize_import_result(const ImportResult& r) {
  Json j = Json::object();
  j["imported"] = r.imported;
  j["skipped"] = r.skipped;
  j["errors"] = r.errors;
  return j;
}

// Driven by the table, unlike the writers above: an item without a safety copy has no "safetyCopy"
// key at all, while other absent optionals are written as null.
Json serialize_sync_history_item(const SyncHistoryItem& h) { return fields::to_json(h, fields::kSyncHistoryItem); }

Result<SyncManifest> deserialize_sync_manifest(std::string_view bytes) {
  auto value = json::parse(bytes, 1);
  if (!value) return std::unexpected(AppError::json(value.error()));
  // Selects Reader<SyncManifest> by type. Malformed JSON has already returned above, so a failure
  // here means the text parsed but did not fit the record.
  auto manifest = json::read<SyncManifest>(*value);
  if (!manifest) return std::unexpected(AppError::json(manifest.error()));
  return *manifest;
}

namespace json {

Result<SyncScope> Reader<SyncScope>::read(const Json& v) {
  using T = SyncScope;
  return read_record<T>(v, "SyncScope", field("notes", &T::notes), field("images", &T::images), field("pdfs", &T::pdfs),
                        field("sources", &T::sources), field("settings", &T::settings));
}

Result<SyncStats> Reader<SyncStats>::read(const Json& v) {
  using T = SyncStats;
  return read_record<T>(v, "SyncStats", field("notesCount", &T::notes_count), field("foldersCount", &T::folders_count),
                        field("tagsCount", &T::tags_count), field("imagesCount", &T::images_count),
                        field("pdfsCount", &T::pdfs_count), field("sourcesCount", &T::sources_count),
                        field("assetsSize", &T::assets_size));
}

Result<SyncManifest> Reader<SyncManifest>::read(const Json& v) {
  using T = SyncManifest;
  // The last two fields are records themselves, and their types have the two readers above.
  return read_record<T>(v, "SyncManifest", field("schemaVersion", &T::schema_version), field("device", &T::device),
                        field("exportedAt", &T::exported_at), field("appVersion", &T::app_version),
                        field("scope", &T::scope), field("stats", &T::stats));
}

}  // namespace json
}  // namespace lorewell
