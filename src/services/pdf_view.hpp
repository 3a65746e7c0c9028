// Viewing copies of PDFs. A browser's PDF viewer runs what a document carries (document scripts,
// open actions, page actions), so the page is shown a copy in which every page is drawn again
// (poppler onto a cairo PDF surface): what the pages show stays, text as text, and nothing else
// of the source does: no actions, scripts, form fields, links or outline. Copies are kept in
// <data dir>/cache/pdf-view, one per source and version of it (size and modification time), and
// are made one at a time. Thread-safe; making a copy takes a while, so never on the main loop.
#pragma once

#include <filesystem>
#include <string_view>

#include "error.hpp"
#include "util/files.hpp"

namespace lorewell::services::pdf_view {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::pdf";
inline constexpr std::string_view kCacheDir = "cache/pdf-view";

// Draws every page of the PDF open on `source` into a new PDF written to `out`. Both descriptors
// stay the caller's. The error is Custom "无法显示此 PDF: <the reader's text>".
Result<void> write_viewing_copy(int source, int out);

// The viewing copy of the PDF open on `source`, whose path within the data directory is `name`
// ("pdfs/1.pdf"), open for reading: the kept copy when one was made from this version of the
// source, else one made now (the older copies of that source go). `source` stays the caller's.
Result<files::UniqueFd> open_viewing_copy(const std::filesystem::path& data_dir, std::string_view name, int source);

// Removes the copies made of the source named `name`, once the source itself is gone.
void remove_viewing_copies(const std::filesystem::path& data_dir, std::string_view name);

}  // namespace lorewell::services::pdf_view
