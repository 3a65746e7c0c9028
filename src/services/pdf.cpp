#include "services/pdf.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "database/notes.hpp"
#include "database/statement_helpers.hpp"
#include "database/with_connection.hpp"
#include "services/source_files.hpp"
#include "util/files.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::pdf {

namespace fs = std::filesystem;

namespace {

// PDFs larger than this are refused before they are read.
constexpr std::uintmax_t kMaxPdfBytes = 512ull * 1024 * 1024;

bool is_zero_width(char32_t cp) { return cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 || cp == 0xFEFF; }

bool is_glyph(char32_t cp) { return (cp >= 0xE000 && cp <= 0xF8FF) || cp == 0xFFFD; }

// The text with every code point for which `drop` holds left out.
std::string without(std::string_view text, bool (*drop)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    if (!drop(unicode::next_code_point(text, pos))) out.append(text.substr(start, pos - start));
  }
  return out;
}

// The code point at `pos` without advancing.
char32_t peek(std::string_view text, std::size_t pos) { return unicode::next_code_point(text, pos); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// A line as the page draws it, left to right, in the order it is read and typed: right-to-left
// runs are turned around (the inverse of the Unicode bidirectional algorithm). The line reads
// right to left when most of its strong characters do. No direction marks are added.
std::string logical_order(const std::string& visual) {
  icu::UnicodeString line = icu::UnicodeString::fromUTF8(visual);
  int rtl = 0, ltr = 0;
  for (int32_t i = 0; i < line.length();) {
    UChar32 c = line.char32At(i);
    i += U16_LENGTH(c);
    UCharDirection d = u_charDirection(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) ++rtl;
    else if (d == U_LEFT_TO_RIGHT) ++ltr;
  }
  if (rtl == 0) return visual;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), ubidi_close);
  ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
  ubidi_setPara(bidi.get(), line.getBuffer(), line.length(), rtl > ltr ? 1 : 0, nullptr, &status);
  std::u16string out(static_cast<std::size_t>(line.length()), u'\0');
  int32_t n = ubidi_writeReordered(bidi.get(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                   0, &status);
  if (U_FAILURE(status)) return visual;
  std::string text;
  icu::UnicodeString(reinterpret_cast<const UChar*>(out.data()), n).toUTF8String(text);
  return text;
}

struct PageLine {
  std::string visual;  // as drawn, left to right
  double top, bottom;
};

// The page's words, in poppler's reading order, gathered into lines: a word on the same line as
// the one before follows it, after a blank where there is space between them; a word lower
// down, or back to the left, starts a new line. Every character of every word is kept: nothing
// is joined across a line end.
std::vector<PageLine> page_lines(const std::vector<poppler::text_box>& words) {
  std::vector<PageLine> lines;
  const poppler::text_box* before = nullptr;
  poppler::rectf prev;
  for (const auto& word : words) {
    poppler::rectf box = word.bbox();
    auto utf8 = word.text().to_utf8();
    std::string_view piece(utf8.data(), utf8.size());
    double overlap = std::min(prev.bottom(), box.bottom()) - std::max(prev.top(), box.top());
    if (before && overlap > 0.5 * std::min(prev.height(), box.height()) && box.left() >= prev.left()) {
      // Poppler marks the space between the words of one block; words of two blocks side by side
      // (the cells of a table row) get one where the page leaves room between them.
      if (before->has_space_after() || box.left() - prev.right() > 0.2 * box.height()) lines.back().visual += ' ';
      lines.back().visual += piece;
      lines.back().top = std::min(lines.back().top, box.top());
      lines.back().bottom = std::max(lines.back().bottom, box.bottom());
    } else {
      lines.push_back({std::string(piece), box.top(), box.bottom()});
    }
    before = &word;
    prev = box;
  }
  return lines;
}

// The lines as text in reading order, one per line; a line set clearly further below the one
// before than the page's lines usually are, or higher up (the next column), starts a paragraph.
std::string page_text(const std::vector<PageLine>& lines) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (double step = lines[i].top - lines[i - 1].top; step > 0) steps.push_back(step);
  double usual = 0;
  if (!steps.empty()) {
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    usual = steps[steps.size() / 2];
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      const PageLine& prev = lines[i - 1];
      const PageLine& line = lines[i];
      double step = line.top - prev.top;
      double gap = line.top - prev.bottom;
      double height = std::min(prev.bottom - prev.top, line.bottom - line.top);
      text += step <= 0 || (gap > 0.5 * height && step > 1.3 * usual) ? "\n\n" : "\n";
    }
    text += logical_order(lines[i].visual);
  }
  return text;
}

// Poppler reports damaged files on stderr by default; the import gives its own error instead.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

Json serialize_pdf_import_result(const PdfImportResult& row) {
  Json out = Json::object();
  out["sourcePath"] = row.source_path;
  out["noteId"] = row.note_id ? Json(*row.note_id) : Json(nullptr);
  out["title"] = row.title ? Json(*row.title) : Json(nullptr);
  out["error"] = row.error ? Json(*row.error) : Json(nullptr);
  return out;
}

std::string strip_glyph_chars(std::string_view text) { return without(text, is_glyph); }

std::string next_clean_line(std::string_view raw) {
  std::string line = without(raw, is_zero_width);
  std::string_view view = line;
  std::string_view rest = unicode::trim_start(view);
  std::string_view indent = view.substr(0, view.size() - rest.size());
  if (rest.empty() || !is_glyph(peek(rest, 0))) return fmt::format("{}{}", indent, strip_glyph_chars(rest));
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t before = pos;
    if (!is_glyph(unicode::next_code_point(rest, pos))) {
      pos = before;
      break;
    }
  }
  std::string text = strip_glyph_chars(rest.substr(pos));
  return fmt::format("{}• {}", indent, unicode::trim_start(text));
}

std::string clean_pdf_text(std::string_view input) {
  std::string text = unicode::lossy(input);
  replace_all(text, "\r\n", "\n");
  replace_all(text, "\r", "\n");

  std::string joined;
  joined.reserve(text.size());
  std::string_view rest = text;
  for (;;) {
    std::size_t nl = rest.find('\n');
    joined += next_clean_line(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    joined += '\n';
    rest.remove_prefix(nl + 1);
  }

  std::string squeezed;
  squeezed.reserve(joined.size());
  int feeds = 0;
  for (char c : joined) {
    if (c == '\n') {
      if (++feeds <= 2) squeezed += c;
    } else {
      squeezed += c;
      feeds = 0;
    }
  }
  return std::string(unicode::trim(squeezed));
}

std::optional<std::string> next_html_paragraph(std::string_view piece) {
  std::string text(unicode::trim(piece));
  if (text.empty()) return std::nullopt;
  replace_all(text, "&", "&amp;");
  replace_all(text, "<", "&lt;");
  replace_all(text, ">", "&gt;");
  replace_all(text, "\"", "&quot;");
  replace_all(text, "'", "&#39;");
  replace_all(text, "\n", "<br/>");
  return fmt::format("<p>{}</p>", text);
}

std::string pdf_text_to_html(std::string_view text) {
  std::string html;
  std::string_view rest = text;
  for (;;) {
    std::size_t cut = rest.find("\n\n");
    if (auto p = next_html_paragraph(rest.substr(0, cut))) {
      if (!html.empty()) html += '\n';
      html += *p;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  return html;
}

Result<std::string> extract_pdf_text(std::string_view bytes) {
  quiet_poppler();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(AppError::custom("PDF 文件过大"));
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return std::unexpected(AppError::custom("无法解析 PDF 文档"));
  if (doc->is_locked()) return std::unexpected(AppError::custom("PDF 文档已加密，无法读取文本"));
  std::string text;
  for (int i = 0, n = doc->pages(); i < n; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    std::string one = page_text(page_lines(page->text_list()));
    if (one.empty()) continue;
    if (!text.empty()) text += "\n\n";
    text += one;
  }
  return unicode::lossy(text);
}

std::string pdf_title(const fs::path& path) {
  if (path.filename().empty()) return "未命名 PDF";
  std::string stem = unicode::lossy(path.stem().native());
  return stem.empty() ? "未命名 PDF" : stem;
}

namespace {

Result<PdfImportResult> import_one(AppState& state, const fs::path& data_dir, const std::string& source,
                                   std::optional<std::int64_t> folder_id) {
  fs::path path(source);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::unexpected(AppError::not_found(fmt::format("PDF 文件不存在: {}", source)));
  auto bytes = files::read_regular_file(path, kMaxPdfBytes);
  if (!bytes) return std::unexpected(AppError::custom(fmt::format("PDF 文本抽取失败: {}", bytes.error().detail())));
  auto text = extract_pdf_text(*bytes);
  if (!text) return std::unexpected(AppError::custom(fmt::format("PDF 文本抽取失败: {}", text.error().detail())));

  std::string cleaned = clean_pdf_text(*text);
  std::string content = cleaned.empty() ? std::string() : pdf_text_to_html(cleaned);
  auto dir = source_files::ensure_pdfs_dir(data_dir);
  if (!dir) return std::unexpected(dir.error());
  // Each file is all or nothing. The copy (the very bytes that were read, so it matches the
  // text) is written before the lock is taken; the note, its source path and the copy's final
  // name then take effect together, or none of them does.
  auto copy = files::StagedFile::write(*dir, "import.pdf", *bytes, files::kPrivateFileMode);
  if (!copy) return std::unexpected(copy.error());
  std::optional<fs::path> placed;
  auto note = database::with_connection(state.db, [&](sqlite::Connection& conn) {
    return database::in_transaction(conn, [&]() -> Result<Note> {
      auto inserted = database::insert_note_row(conn, {pdf_title(path), std::move(content), folder_id});
      if (!inserted) return inserted;
      std::string relative = fmt::format("{}/{}.pdf", source_files::kPdfsDir, inserted->id);
      LW_TRY_VOID(database::set_note_source_file(conn, inserted->id, relative, "pdf"));
      LW_TRY_VOID(copy->place_as(data_dir / relative));
      placed = data_dir / relative;
      return inserted;
    });
  });
  if (!note) {
    // The commit itself failed after the copy got its name.
    if (placed) fs::remove(*placed, ec);
    return std::unexpected(note.error());
  }
  return PdfImportResult{source, note->id, note->title, std::nullopt};
}

}  // namespace

std::vector<PdfImportResult> import_pdf_files(AppState& state, const fs::path& data_dir,
                                              const std::vector<std::string>& paths,
                                              std::optional<std::int64_t> folder_id) {
  std::vector<PdfImportResult> rows;
  rows.reserve(paths.size());
  for (const auto& source : paths) {
    auto row = import_one(state, data_dir, source, folder_id);
    rows.push_back(row ? std::move(*row)
                       : PdfImportResult{source, std::nullopt, std::nullopt, app_error_to_string(row.error())});
  }
  return rows;
}

}  // namespace lorewell::services::pdf
