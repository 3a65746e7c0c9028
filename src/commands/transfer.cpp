// Commands of import, conversion, source files and export.
#include "commands/dispatch.hpp"
#include "services/converter.hpp"
#include "services/export.hpp"
#include "services/import.hpp"
#include "services/open_markdown.hpp"
#include "services/pdf.hpp"
#include "services/source_files.hpp"
#include "util/base64.hpp"

namespace lorewell::commands {

namespace {

namespace converter = services::converter;
namespace export_md = services::export_md;
namespace import = services::import;
namespace pdf = services::pdf;
namespace source_files = services::source_files;

Reply import_pdfs(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(paths, inv.arg<std::vector<std::string>>("paths"));
  LW_ARG(folder_id, inv.opt<std::int64_t>("folderId"));
  // The outcome goes into the reply as a value. There is no reject branch here, unlike in the
  // commands that return through respond.
  return respond_json(Json(pdf::import_pdf_files(st, st.data_dir, paths, folder_id)));
}

Reply get_source_file_absolute_path(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(note_id, inv.arg<std::int64_t>("noteId"));
  auto path = source_files::source_file_absolute_path(st, st.data_dir, note_id);
  // Three outcomes are kept apart: a failed lookup rejects, a note without a path answers null,
  // and otherwise the path is sent as text.
  if (!path) return Reply::reject(path.error().text());
  return respond_json(*path ? Json(**path) : Json(nullptr));
}

// Needs neither state nor arguments, hence the unnamed parameter.
Reply get_converter_status(Invocation&) { return respond_json(Json(converter::converter_kind())); }

Reply diagnose_doc_converter(Invocation&) { return respond_json(Json(converter::diagnose_doc_converter())); }

Reply convert_doc_to_docx_base64(Invocation& inv) {
  LW_ARG(path, inv.arg<std::string>("path"));
  auto docx = converter::convert_doc_to_docx(path, {});
  if (!docx) return Reply::reject(docx.error().text());
  // The document is binary and JSON carries text, so it travels as base64, which turns 3 bytes
  // into 4 characters and makes the reply about a third larger than the file.
  return respond_json(Json(base64::encode(*docx)));
}

Reply attach_source_file(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(note_id, inv.arg<std::int64_t>("noteId"));
  LW_ARG(source_path, inv.arg<std::string>("sourcePath"));
  LW_ARG(file_type, inv.arg<std::string>("fileType"));
  // source_path and file_type are both strings, so their order in this call is not checked by the
  // compiler.
  return respond(source_files::attach_source_file(st, st.data_dir, note_id, source_path, file_type));
}

Reply read_file_as_base64(Invocation& inv) {
  // Works on the path alone and takes no state, as does scan_markdown_folder.
  LW_ARG(path, inv.arg<std::string>("path"));
  return respond(source_files::read_file_as_base64(path));
}

Reply scan_markdown_folder(Invocation& inv) {
  LW_ARG(path, inv.arg<std::string>("path"));
  return respond(import::scan_markdown_folder(path));
}

Reply import_selected_files(Invocation& inv) {
  LW_STATE(st, inv);
  // The key is "filePaths" here but "paths" in import_pdfs; callers must send the one that belongs
  // to the command.
  LW_ARG(paths, inv.arg<std::vector<std::string>>("filePaths"));
  LW_ARG(folder_id, inv.opt<std::int64_t>("folderId"));
  return respond_json(Json(import::import_selected_files(inv.app(), st, paths, folder_id)));
}

Reply open_markdown_file(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(file_path, inv.arg<std::string>("filePath"));
  return respond(import::open_markdown_file(st, file_path));
}

Reply take_pending_open_md_path(Invocation& inv) {
  LW_STATE(st, inv);
  // The guard has to live until the exchange below is done, so that two callers cannot both take
  // the same path. Failure to get the lock is reported as a rejection.
  auto pending = st.pending_md_path.lock();
  if (!pending) return Reply::reject(pending.error().text());
  // Reads the path and empties the slot in one step under the lock, so a path is handed out once:
  // the first call gets it and the next gets null, unless a new one has been stored in between.
  // The double dereference goes through the result and then the guard.
  std::optional<std::string> path = std::exchange(**pending, std::nullopt);
  return respond_json(path ? Json(*path) : Json(nullptr));
}

// A relative path would land under whatever the process's working directory happens to be.
std::optional<Reply> relative_export_path(const std::string& path) {
  // nullopt means the export may go on, and a Reply is the refusal to send back. On Linux
  // "/home/me/out" passes and "notes/out" is refused.
  if (std::filesystem::path(path).is_absolute()) return std::nullopt;
  return Reply::reject(fmt::format("导出路径必须是绝对路径: {}", path));
}

Reply export_notes(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(output_dir, inv.arg<std::string>("outputDir"));
  LW_ARG(folder_id, inv.opt<std::int64_t>("folderId"));
  // Must come before export_notes, so that a refused path leaves nothing written.
  if (auto refused = relative_export_path(output_dir)) return *refused;
  return respond(export_md::export_notes(inv.app(), st, output_dir, folder_id));
}

Reply export_single_note(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(file_path, inv.arg<std::string>("filePath"));
  // The same test as for export_notes, applied here to the target file instead of a directory.
  if (auto refused = relative_export_path(file_path)) return *refused;
  return respond(export_md::export_single_note(st, id, file_path));
}

// One function may stand under several names, so removing a row removes a name and not necessarily
// the behaviour behind it.
constexpr CommandEntry kCommands[] = {
    {"scan_markdown_folder", scan_markdown_folder},
    {"import_selected_files", import_selected_files},
    {"open_markdown_file", open_markdown_file},
    {"take_pending_open_md_path", take_pending_open_md_path},
    {"export_notes", export_notes},
    {"export_single_note", export_single_note},
    {"import_pdfs", import_pdfs},
    // The page uses only the second name; both answer the same.
    {"get_pdf_absolute_path", get_source_file_absolute_path},
    {"get_converter_status", get_converter_status},
    {"diagnose_doc_converter", diagnose_doc_converter},
    {"convert_doc_to_docx_base64", convert_doc_to_docx_base64},
    {"attach_source_file", attach_source_file},
    {"get_source_file_absolute_path", get_source_file_absolute_path},
    {"read_file_as_base64", read_file_as_base64},
};

}  // namespace

// Valid for the whole run, since the array behind the span has static storage.
std::span<const CommandEntry> transfer_commands() { return kCommands; }

}  // namespace lorewell::commands
