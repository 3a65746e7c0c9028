// Commands of synchronisation: snapshot files, the WebDAV folder, the stored password, the
// history, the scheduler's wake-up and hold, and the stop of a running transfer. The five WebDAV
// commands and the snapshot file export and import run on the worker pool, so that other commands
// answer while they go on.
#include "services/sync.hpp"
#include "commands/dispatch.hpp"
#include "database/config.hpp"
#include "database/sync_history.hpp"
#include "services/crypto.hpp"
#include "services/sync_fetch.hpp"
#include "services/sync_journal.hpp"
#include "services/sync_scheduler.hpp"
#include "services/webdav.hpp"
#include "state.hpp"

namespace lorewell::commands {

namespace {

namespace fs = std::filesystem;
namespace sync = services::sync;
namespace webdav = services::webdav;
namespace crypto = services::crypto;

// These three keep the argument keys in one place, so that the file commands and the WebDAV
// commands read "scope", "mode" and "config" alike.
Result<SyncScope> read_sync_scope_arg(Invocation& inv) { return inv.arg<SyncScope>("scope"); }
Result<ImportMode> read_import_mode_arg(Invocation& inv) { return inv.arg<ImportMode>("mode"); }
Result<WebDavConfig> read_webdav_config_arg(Invocation& inv) { return inv.arg<WebDavConfig>("config"); }

// Does not use respond(), because a SyncResult has a serializer of its own that already gives the
// finished text.
Reply sync_result_to_invoke(const Result<SyncResult>& outcome) {
  if (!outcome) return Reply::reject(outcome.error().text());
  return Reply::resolve(serialize_sync_result(*outcome));
}

// Here the serializer gives a JSON value, not text, so it still has to be dumped.
Reply manifest_result_to_invoke(const Result<SyncManifest>& outcome) {
  if (!outcome) return Reply::reject(outcome.error().text());
  return Reply::resolve(json::dump(serialize_sync_manifest_value(*outcome)));
}

// The manifest for the question before a replace, with what this computer would lose: the notes
// changed since it last sent its library.
Reply manifest_with_unsent(AppState& st, const Result<SyncManifest>& outcome) {
  if (!outcome) return Reply::reject(outcome.error().text());
  auto unsent = sync::unsent_changes(st);
  // A failed count rejects the whole call. Leaving "unsent" out instead would let the page ask its
  // question without showing what would be lost.
  if (!unsent) return Reply::reject(unsent.error().text());
  Json j = serialize_sync_manifest_value(*outcome);
  // Added to the manifest's own object, so the page reads one reply with the manifest's fields and
  // "unsent" side by side.
  j["unsent"] = Json{{"count", unsent->count}, {"titles", unsent->titles}};
  return Reply::resolve(json::dump(j));
}

// A path the user picked must be a readable regular file.
Result<void> check_source_file(const fs::path& path) {
  std::error_code ec;
  // status follows symbolic links, so a link to a regular file passes, while a directory or a pipe
  // is refused. Only the type is examined and nothing is opened.
  auto status = fs::status(path, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  if (!fs::is_regular_file(status))
    return std::unexpected(AppError::io(fmt::format("不是普通文件: {}", path.string())));
  return {};
}

// The outcome of an import or pull, answered as the manifest; a replaced settings file is
// announced so that the settings store reads it again.
Reply answer_import(Invocation& inv, AppState& st, const Result<sync::ImportOutcome>& outcome) {
  if (!outcome) return Reply::reject(outcome.error().text());
  // Announced before the reply is built, and only for a successful outcome that did replace the
  // file.
  if (outcome->settings_replaced) inv.app().file_replaced(st.data_dir / sync::kSettingsFile);
  return manifest_result_to_invoke(outcome->manifest);
}

// A snapshot file's export or import, stopped when the program ends, telling the page each entry.
sync::RunWatch file_run_watch(const AppHandle& app) {
  // The callback keeps a reference to the handle, so the watch must not outlive it; here both live
  // through the command body. The result of emit is dropped on purpose, as a lost progress event
  // is no reason to fail the run.
  return {sync::run_stop_token(), [app](const services::FileProgress& p) { (void)app.emit("sync:progress", Json(p)); }};
}

Reply sync_export_to_file(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(scope, read_sync_scope_arg(inv));
  LW_ARG(target, inv.arg<std::string>("targetPath"));
  const std::string& version = inv.app().version();
  // Taken before the history row is started, so a call refused here leaves no row behind. The
  // guard is a local and is held until the body returns, after the history is closed.
  auto guard = sync::RunGuard::acquire(st);
  if (!guard) return Reply::reject(guard.error().text());
  auto row = sync::start_history(st, "export");
  if (!row) return Reply::reject(row.error().text());
  auto outcome = sync::export_to_file(st, scope, version, target, file_run_watch(inv.app()));
  // Called for success and failure alike. Once start_history has succeeded, no path may return
  // before this call, or the row would stay unfinished.
  sync::finish_export_history(st, row->id, outcome);
  return sync_result_to_invoke(outcome);
}

// Takes the guard, opens a history row, imports, closes the row and answers with the manifest. The
// pull below follows the same course after its download.
Reply sync_import_from_file(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(source, inv.arg<std::string>("sourcePath"));
  LW_ARG(mode, read_import_mode_arg(inv));
  auto guard = sync::RunGuard::acquire(st);
  if (!guard) return Reply::reject(guard.error().text());
  auto row = sync::start_history(st, "import");
  if (!row) return Reply::reject(row.error().text());
  // Checked only after the row exists, so that a bad source file appears in the history as a
  // failed import. Returning early here would lose that entry.
  auto readable = check_source_file(source);
  // Both branches must have one type, so the check's error is wrapped as an import outcome. Only
  // Overwrite passes true for the replace flag; any other mode passes false.
  Result<sync::ImportOutcome> outcome = readable
                                            ? sync::import_snapshot(st, source, mode == ImportMode::Overwrite, {}, *row,
                                                                    inv.app().version(), file_run_watch(inv.app()))
                                            : Result<sync::ImportOutcome>(std::unexpected(readable.error()));
  // Needs the whole row and not just its id, unlike the closing of an export.
  sync::finish_import_run(st, *row, outcome);
  return answer_import(inv, st, outcome);
}

// The manifest of a snapshot file, for the confirmation before its import.
Reply sync_read_file_manifest(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(source, inv.arg<std::string>("sourcePath"));
  // Reading a manifest takes no run guard and writes no history, so the page can ask for it before
  // the user has decided anything.
  if (auto readable = check_source_file(source); !readable) return Reply::reject(readable.error().text());
  return manifest_with_unsent(st, sync::read_manifest(source));
}

// Takes the password from the page and not from the store, so settings can be tried before they
// are saved. It needs no managed state and leaves no history.
Reply sync_webdav_test(Invocation& inv) {
  LW_ARG(url, inv.arg<std::string>("url"));
  LW_ARG(username, inv.arg<std::string>("username"));
  LW_ARG(password, inv.arg<std::string>("password"));
  webdav::WebDavClient client(url, username, password);
  // Set before the request is made, so that a stop can reach a connection that hangs.
  client.set_stop(sync::run_stop_token());
  return respond(client.test_connection());
}

Reply sync_webdav_push(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(scope, read_sync_scope_arg(inv));
  LW_ARG(config, read_webdav_config_arg(inv));
  const std::string& version = inv.app().version();
  // Resolved before the guard and the history row: without a usable password the push counts as
  // not started and leaves no entry.
  auto password = webdav::resolve_webdav_password(st.db, config);
  if (!password) return Reply::reject(password.error().text());
  auto guard = sync::RunGuard::acquire(st);
  if (!guard) return Reply::reject(guard.error().text());
  auto row = sync::start_history(st, "push");
  if (!row) return Reply::reject(row.error().text());
  auto pushed = sync::push_snapshot(st, scope, version, config.url, config.username, *password, sync::run_stop_token());
  // Only the statistics and the finishing time are kept from the push. As a SyncResult, the
  // outcome can use the same history closing and the same reply as a file export.
  Result<SyncResult> outcome = pushed ? Result<SyncResult>(SyncResult{pushed->stats, pushed->finished_at})
                                      : Result<SyncResult>(std::unexpected(pushed.error()));
  sync::finish_export_history(st, row->id, outcome);
  return sync_result_to_invoke(outcome);
}

// The password is a separate parameter because the resolved one must be used, not whatever the
// config holds. The default token is evaluated at each call, so a client gets the one current when
// it is made.
webdav::WebDavClient client_of(const WebDavConfig& config, const std::string& password,
                               std::stop_token stop = sync::run_stop_token()) {
  webdav::WebDavClient client(config.url, config.username, password);
  client.set_stop(std::move(stop));
  return client;
}

// As with the push, the password comes first, then the guard, then the history row. A missing
// filename is turned into the default snapshot name at the download.
Reply sync_webdav_pull(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(mode, read_import_mode_arg(inv));
  LW_ARG(config, read_webdav_config_arg(inv));
  LW_ARG(filename, inv.opt<std::string>("filename"));
  auto password = webdav::resolve_webdav_password(st.db, config);
  if (!password) return Reply::reject(password.error().text());
  auto guard = sync::RunGuard::acquire(st);
  if (!guard) return Reply::reject(guard.error().text());
  auto row = sync::start_history(st, "pull");
  if (!row) return Reply::reject(row.error().text());
  // One stop for the download and the import after it.
  const std::stop_token stop = sync::run_stop_token();
  auto file = sync::fetch_for_pull(st, client_of(config, *password, stop), webdav::snapshot_name_or_default(filename));
  // `file` has to stay in scope until the import is done, as the import reads from the path it
  // holds. A failed download becomes a failed import outcome, so the row is closed either way. The
  // watch has an empty callback, so the import's entries are not reported to the page as they are
  // for a snapshot file.
  Result<sync::ImportOutcome> outcome =
      file ? sync::import_snapshot(st, (*file)->file.path(), mode == ImportMode::Overwrite, {}, *row,
                                   inv.app().version(), sync::RunWatch{stop, {}})
           : Result<sync::ImportOutcome>(std::unexpected(file.error()));
  sync::finish_import_run(st, *row, outcome);
  // The row is closed by now, so the reply depends only on the outcome.
  return answer_import(inv, st, outcome);
}

// Answers with the same shape as sync_read_file_manifest, so the page can put one question for
// both sources. It takes no guard and writes no history itself.
Reply sync_webdav_preview(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(config, read_webdav_config_arg(inv));
  LW_ARG(filename, inv.opt<std::string>("filename"));
  auto password = webdav::resolve_webdav_password(st.db, config);
  if (!password) return Reply::reject(password.error().text());
  // The temporary client lives to the end of this full expression, which covers the whole preview
  // call.
  return manifest_with_unsent(
      st, sync::preview_snapshot(st, client_of(config, *password), webdav::snapshot_name_or_default(filename)));
}

// Only lists what the server holds, so neither the guard nor a history row is taken.
Reply sync_webdav_list_snapshots(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(config, read_webdav_config_arg(inv));
  auto password = webdav::resolve_webdav_password(st.db, config);
  if (!password) return Reply::reject(password.error().text());
  webdav::WebDavClient client(config.url, config.username, *password);
  client.set_stop(sync::run_stop_token());
  return respond(client.list_remote_snapshots());
}

// The password is filed under the user name alone. The URL is no part of the key, so two servers
// with the same user name share one entry.
Reply sync_save_webdav_password(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(username, inv.arg<std::string>("username"));
  LW_ARG(password, inv.arg<std::string>("password"));
  return respond(crypto::save_webdav_password(st.db, username, password));
}

Reply sync_has_webdav_password(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(username, inv.arg<std::string>("username"));
  auto stored = crypto::load_webdav_password(st.db, username);
  if (!stored) return Reply::reject(stored.error().text());
  // Only true or false goes to the page, never the password itself. A failure to load it was
  // rejected above and is not reported as false.
  return respond_json(Json(stored->has_value()));
}

Reply sync_delete_webdav_password(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(username, inv.arg<std::string>("username"));
  // Goes to the database directly, since the delete_config command refuses these keys.
  auto removed = database::delete_config_value(st.db, crypto::webdav_password_config_key(username));
  // Only a failed delete is rejected. Whether an entry was there is not looked at, so removing an
  // absent password succeeds, unlike delete_config.
  if (!removed) return Reply::reject(removed.error().text());
  return respond_json(Json(nullptr));
}

Reply sync_list_history(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(limit, inv.opt<std::int64_t>("limit"));
  auto rows = database::list_sync_history(st.db, limit.value_or(20));
  // Adds to the rows in place, so it must come before the reply is written; a failed read has no
  // rows and goes straight to respond. Without a limit, 20 rows are asked for.
  if (rows) sync::attach_safety_copies(st.data_dir, *rows);
  return respond(rows);
}

Reply sync_scheduler_reload(Invocation& inv) {
  LW_STATE(st, inv);
  // Only signals the scheduler; the reply carries no result of what it does next.
  st.sync_reload.notify();
  return respond_json(Json(nullptr));
}

// The page asks whether to replace the library (hold true, renewed while it asks) or has its
// answer (false): automatic pushes wait meanwhile.
Reply sync_hold_auto_push(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(hold, inv.arg<bool>("hold"));
  // The hold is a deadline and not a flag: if the page goes away without answering, it runs out by
  // itself after kQuestionHold. Each renewal counts afresh from now, so the page must renew before
  // that time is over.
  if (hold) st.replace_question.hold_until(DeadlineHold::Clock::now() + services::sync_scheduler::kQuestionHold);
  else st.replace_question.release();
  return respond_json(Json(nullptr));
}

// "停止": the push or pull under way gives up its transfer.
Reply sync_stop_run(Invocation&) {
  // Needs neither state nor guard: the run to be stopped holds the guard, so acquiring it here
  // would defeat the purpose.
  sync::stop_runs(false);
  return respond_json(Json(nullptr));
}

// Entries that transfer over the network or export and import snapshot files are Spawned; the rest
// take the default InPlace. The stop command must stay off the workers' path, so that it is
// answered while a transfer goes on.
constexpr CommandEntry kCommands[] = {
    {"sync_export_to_file", sync_export_to_file, Runs::Spawned},
    {"sync_import_from_file", sync_import_from_file, Runs::Spawned},
    {"sync_read_file_manifest", sync_read_file_manifest},
    {"sync_webdav_test", sync_webdav_test, Runs::Spawned},
    {"sync_webdav_push", sync_webdav_push, Runs::Spawned},
    {"sync_webdav_pull", sync_webdav_pull, Runs::Spawned},
    {"sync_webdav_preview", sync_webdav_preview, Runs::Spawned},
    {"sync_webdav_list_snapshots", sync_webdav_list_snapshots, Runs::Spawned},
    {"sync_save_webdav_password", sync_save_webdav_password},
    {"sync_has_webdav_password", sync_has_webdav_password},
    {"sync_delete_webdav_password", sync_delete_webdav_password},
    {"sync_list_history", sync_list_history},
    {"sync_scheduler_reload", sync_scheduler_reload},
    {"sync_stop_run", sync_stop_run},
    {"sync_hold_auto_push", sync_hold_auto_push},
};

}  // namespace

// A view of the static table, so the entries and the names in them stay valid for the caller.
std::span<const CommandEntry> sync_commands() { return kCommands; }

}  // namespace lorewell::commands
