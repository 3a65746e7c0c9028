// Commands of note images: store a picture from base64 data or a file, remove a note's pictures,
// give the images folder, and find and remove pictures that no note refers to.
#include "database/images.hpp"
#include "commands/dispatch.hpp"
#include "database/with_connection.hpp"
#include "services/image.hpp"
#include "state.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/unicode.hpp"

namespace lorewell::commands {

namespace {

namespace fs = std::filesystem;
namespace image = services::image;
using database::with_connection;

// The application-data directory as the shell resolves it.
Result<fs::path> data_dir(const Invocation& inv) {
  // An empty path is refused because anything joined to it would become relative to the working
  // directory.
  if (inv.app().data_dir().empty()) return std::unexpected(AppError::custom("unknown path"));
  return inv.app().data_dir();
}

// Pictures live in a folder per note: one for a note that does not exist would never be removed.
Result<void> note_exists(AppState& state, std::int64_t note_id) {
  // The query selects a constant, as only the presence of a row matters: a step that yields a row
  // gives true, and none gives false. Errors of preparing, binding and stepping pass out through
  // the same result.
  auto found = with_connection(state.db, [&](sqlite::Connection& conn) -> Result<bool> {
    auto stmt = db(conn.prepare("SELECT 1 FROM notes WHERE id = ?1"));
    if (!stmt) return std::unexpected(stmt.error());
    // SQLite numbers its parameters from 1, matching ?1 in the text.
    if (auto bound = db(stmt->bind(1, note_id)); !bound) return std::unexpected(bound.error());
    return db(stmt->step());
  });
  if (!found) return std::unexpected(found.error());
  // A failed query was answered above, so false here means that the note is absent.
  if (!*found) return std::unexpected(AppError::not_found(fmt::format("笔记 {} 不存在", note_id)));
  return {};
}

// The data is decoded before the note is looked up, so broken base64 is refused without a query,
// and nothing is written until both checks pass.
Reply save_note_image(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(note_id, inv.arg<std::int64_t>("noteId"));
  LW_ARG(file_name, inv.arg<std::string>("fileName"));
  LW_ARG(data, inv.arg<std::string>("base64Data"));
  LW_ARG(dir, data_dir(inv));
  auto bytes = base64::decode(data);
  if (!bytes) return Reply::reject(fmt::format("base64 解码失败: {}", bytes.error().detail()));
  if (auto exists = note_exists(st, note_id); !exists) return respond(exists);
  return respond(image::save_note_image_file(dir, note_id, file_name, *bytes));
}

// Copies a file from disk into the note's folder by reading it whole, then storing it through the
// same service call as save_note_image.
Reply save_note_image_from_path(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(note_id, inv.arg<std::int64_t>("noteId"));
  LW_ARG(source, inv.arg<std::string>("sourcePath"));
  LW_ARG(dir, data_dir(inv));
  fs::path path(source);
  std::error_code ec;
  // This overload reports trouble through `ec` instead of throwing, and returns false then, so a
  // path that cannot be examined is answered as not found too.
  if (!fs::exists(path, ec))
    return respond(Result<void>(std::unexpected(AppError::not_found(fmt::format("文件不存在: {}", source)))));
  std::string name = path.filename().native();
  // A path ending in a slash has an empty filename, and "." or ".." name directories; a name that
  // is not UTF-8 cannot be used as text. Only the stored name falls back to image.png, while the
  // bytes still come from `path`.
  if (name.empty() || name == "." || name == ".." || !unicode::is_valid_utf8(name)) name = "image.png";
  // Asked before the file is read, so a large picture is not loaded for a note that does not
  // exist.
  if (auto exists = note_exists(st, note_id); !exists) return respond(exists);
  auto bytes = files::read_regular_file(path);
  if (!bytes) return respond(bytes);
  return respond(image::save_note_image_file(dir, note_id, name, *bytes));
}

// Does not ask whether the note exists, so the pictures can still be removed once its row is gone.
Reply delete_note_images(Invocation& inv) {
  LW_ARG(note_id, inv.arg<std::int64_t>("noteId"));
  LW_ARG(dir, data_dir(inv));
  return respond(image::delete_note_images_dir(dir, note_id));
}

Reply get_images_dir(Invocation& inv) {
  LW_ARG(dir, data_dir(inv));
  auto root = image::ensure_images_dir(dir);
  if (!root) return respond(root);
  // A file path may hold bytes that are not UTF-8, so it is converted before it goes into JSON.
  return respond_json(Json(unicode::lossy(root->native())));
}

// Every note's text, read under the connection's lock.
image::NoteTexts note_texts(AppState& st) {
  // The returned function holds a reference to the state and must not outlive it. It takes the
  // connection anew on each call, and `visit` runs while it is held, so a slow visitor keeps other
  // users of the database waiting.
  return [&st](const std::function<bool(std::string_view)>& visit) {
    return with_connection(st.db, [&](sqlite::Connection& conn) { return database::visit_note_texts(conn, visit); });
  };
}

Reply scan_orphan_images(Invocation& inv) {
  LW_STATE(st, inv);
  return respond(image::scan_orphan_images(st.data_dir, note_texts(st)));
}

// The page sends the paths to remove, and the service also gets a reader of the note texts, so it
// can consult the notes as they are now and not as they were at the scan.
Reply clean_orphan_images(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(paths, inv.arg<std::vector<std::string>>("paths"));
  return respond(image::clean_orphan_images(st.data_dir, paths, note_texts(st)));
}

// Every image command has the default InPlace, including those that read files.
constexpr CommandEntry kCommands[] = {
    {"save_note_image", save_note_image},       {"save_note_image_from_path", save_note_image_from_path},
    {"delete_note_images", delete_note_images}, {"get_images_dir", get_images_dir},
    {"scan_orphan_images", scan_orphan_images}, {"clean_orphan_images", clean_orphan_images},
};

}  // namespace

// The table is static, so the span stays valid for as long as the program runs.
std::span<const CommandEntry> image_commands() { return kCommands; }

}  // namespace lorewell::commands
