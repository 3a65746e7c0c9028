// PDF import: each picked PDF becomes one note whose content is the document's text as HTML
// paragraphs, with a copy of the file kept as pdfs/<note id>.pdf. Also the text clean-up and the
// paragraph building, as pure functions. Files are handled one after another; the database lock
// is taken only inside the note statements. Thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "state.hpp"
#include "util/json.hpp"

namespace lorewell::services::pdf {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::pdf";

// One row per input path: a success row (note_id and title set) or an error row (error set).
struct PdfImportResult {
  std::string source_path;
  std::optional<std::int64_t> note_id;
  std::optional<std::string> title;
  std::optional<std::string> error;
};

Json serialize_pdf_import_result(const PdfImportResult& row);
inline void to_json(Json& j, const PdfImportResult& v) { j = serialize_pdf_import_result(v); }

// Imports the paths in order; a failed path never stops the ones after it.
std::vector<PdfImportResult> import_pdf_files(AppState& state, const std::filesystem::path& data_dir,
                                              const std::vector<std::string>& paths,
                                              std::optional<std::int64_t> folder_id);

// The plain text of the whole document: every character the pages hold, pages in order (a
// blank line between them), each page's lines in reading order with a blank line between
// paragraphs, right-to-left lines in the order they are read and without direction marks. A
// Custom error carries the reader's text.
Result<std::string> extract_pdf_text(std::string_view pdf_bytes);

// Line breaks unified, every line cleaned, runs of three or more line feeds cut to two, trimmed.
std::string clean_pdf_text(std::string_view text);
// One line (no line feed in it) cleaned: zero-width characters removed, a leading run of
// private-use glyphs after the indent turned into a "• " bullet, other glyphs dropped.
std::string next_clean_line(std::string_view line);
// The text without U+E000..U+F8FF and U+FFFD.
std::string strip_glyph_chars(std::string_view text);

// Paragraphs (split at blank lines, trimmed, empty ones skipped) as escaped "<p>...</p>" with
// "<br/>" for line breaks, joined by line feeds.
std::string pdf_text_to_html(std::string_view text);
// One piece between blank lines as one HTML element; none when it is empty after trimming.
std::optional<std::string> next_html_paragraph(std::string_view piece);

// The note title for a path: its file stem, or "未命名 PDF".
std::string pdf_title(const std::filesystem::path& path);

}  // namespace lorewell::services::pdf
