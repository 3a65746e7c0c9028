// Opening a Markdown file from disk as a note: one live note per file, found again by the file's
// canonical path; a later opening copies a changed file's text into that note. The file is only
// read, never copied or written. Thread-safe; the lock is held per statement.
#pragma once

#include <cstdint>
#include <string>

#include "error.hpp"
#include "state.hpp"
#include "util/json.hpp"

namespace lorewell::services::import {

struct OpenMarkdownResult {
  std::int64_t note_id = 0;
  // True only when an existing note's content was replaced by the file's text in this call.
  bool was_synced = false;
};

Json serialize_open_markdown_result(const OpenMarkdownResult& result);
inline void to_json(Json& j, const OpenMarkdownResult& v) { j = serialize_open_markdown_result(v); }

// The canonical absolute path of the file as text, or `file_path` unchanged when it has none.
std::string canonical_path_text(const std::string& file_path);

Result<OpenMarkdownResult> open_markdown_file(AppState& state, const std::string& file_path);

}  // namespace lorewell::services::import
