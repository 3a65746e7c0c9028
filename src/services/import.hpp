// Markdown files into the library: the folder scan that lists Markdown files under a folder, the
// import that makes one note per file with progress events, and the title rule shared with
// opening a file from disk. The lock is taken for each batch of notes written. Thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "error.hpp"
#include "models/sync.hpp"
#include "services/progress.hpp"
#include "state.hpp"
#include "util/json.hpp"

namespace lorewell::services::import {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::import";

struct ScannedFile {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
};

Json serialize_scanned_file(const ScannedFile& file);
inline void to_json(Json& j, const ScannedFile& v) { j = serialize_scanned_file(v); }

// A depth-first walk in listing order that enters the given folder (also through a link) but
// follows no link inside it. A folder that cannot be read, or fails part-way, is passed over and
// the walk goes on with the rest.
class MarkdownWalk {
 public:
  explicit MarkdownWalk(const std::filesystem::path& root);

 private:
  friend std::optional<ScannedFile> next_markdown_file(MarkdownWalk& walk);
  void enter(const std::filesystem::path& dir);
  // The open folders, innermost last.
  std::vector<std::filesystem::directory_iterator> open_;
};

MarkdownWalk walk_markdown_folder(const std::filesystem::path& root);
// The next regular file named *.md or *.markdown (exact case), or none at the end of the walk.
std::optional<ScannedFile> next_markdown_file(MarkdownWalk& walk);
// InvalidInput "路径不是文件夹: {}" when `path` is not a directory.
Result<std::vector<ScannedFile>> scan_markdown_folder(const std::string& path);

// Imports each path as one new note in `folder_id`, sending "import:progress" before each file
// and "import:done" at the end. Per-file failures go to the result's errors.
ImportResult import_selected_files(const AppHandle& app, AppState& state, const std::vector<std::string>& paths,
                                   std::optional<std::int64_t> folder_id);

// A level-one heading found before any line that is not blank, "#..." or "---...".
std::optional<std::string> markdown_title(std::string_view text);
// The path's file stem, or "未命名" when there is none or it is not valid UTF-8.
std::string display_name(const std::filesystem::path& path);
// The whole file as UTF-8 text: regular files only, within the size limit. The error's detail is
// the reader's text.
Result<std::string> read_markdown_text(const std::filesystem::path& path);

}  // namespace lorewell::services::import
