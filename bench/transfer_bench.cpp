// Import and export throughput: Markdown import of 10,000 small files, PDF import of a 200-page
// document, Markdown export of the generated 100,000-note library and of 2,000 notes of one title.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "database/schema.hpp"
#include "services/export.hpp"
#include "services/import.hpp"
#include "services/pdf.hpp"
#include "state.hpp"
#include "support/bench_app.hpp"
#include "support/generated_library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lorewell;

// A private folder removed with its content at the end.
struct ScratchDir {
  // mkdtemp replaces the six X characters in place, so the template must be a writable string and
  // not a literal. The path is set only after success. If the constructor throws, the destructor
  // does not run, so nothing is removed.
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "lorewell-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing. An exception that left this
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Creates the folder if needed and opens the application database in it. Failures are thrown, so a
// benchmark stops before it measures anything on a broken state.
std::unique_ptr<AppState> fresh_state(const fs::path& dir) {
  fs::create_directories(dir);
  auto conn = database::open_app_database(dir);
  if (!conn) throw std::runtime_error(conn.error().text());
  return std::make_unique<AppState>(std::move(*conn), dir);
}

void BM_ImportMarkdownFiles(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  ScratchDir scratch;
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    // Files are spread over 100 folders by the last two digits of the number: note 1234 goes to
    // md/034/note-1234.md. With 10,000 files, each folder holds 100.
    fs::path p = scratch.path / "md" / fmt::format("{:03}", i % 100) / fmt::format("note-{}.md", i);
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is written out
    // before the import reads the file.
    std::ofstream(p) << fmt::format("# Note {}\n\nA short paragraph of text for note {}, with a [[link]] and #tag.\n",
                                    i, i);
    paths.push_back(p.string());
  }
  // A default handle has no services: events sent through it reach nobody and count as delivered.
  AppHandle app;
  int round = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    // Each round gets its own data folder, so no import meets the notes of an earlier one. The
    // setup is kept out of the measured time.
    auto state = fresh_state(scratch.path / fmt::format("data-{}", round++));
    bench.ResumeTiming();
    auto result = services::import::import_selected_files(app, *state, paths, std::nullopt);
    if (result.imported != static_cast<std::uint64_t>(count)) bench.SkipWithError("not every file was imported");
  }
  // The count is that of one round; the library multiplies it by the rounds and divides by the
  // time. Rounds of 2 seconds with 10,000 files give 5,000 per second.
  bench.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportMarkdownFiles)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain PDF 1.4 with the standard Helvetica font: `pages` pages of `lines` lines each.
std::string make_pdf(int pages, int lines) {
  // Object n of the PDF is objects[n - 1]. The font is object 1, then each page adds its content
  // stream and its page object, and the page tree and the catalog come last.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Every page names its parent, so the number of the page tree is needed before that object
  // exists. 200 pages take objects 2 to 401, which makes the tree 402.
  const int pages_id = 2 + 2 * pages;
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    // The text starts at height 760 and each T* moves down 12 units. With 60 lines the last one
    // stands at 760 - 59 * 12 = 52, still on the page.
    std::string ops = "BT\n/F1 10 Tf\n12 TL\n50 760 Td\n";
    for (int l = 0; l < lines; ++l)
      ops += fmt::format("(Page {} line {}: the quick brown fox jumps over the lazy dog.) Tj T*\n", p + 1, l + 1);
    ops += "ET";
    // The length covers the operators alone, without the line break before endstream.
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", ops.size(), ops));
    // Right after the push, the size is the number of the object just added: 2 for the first
    // content stream, then 3 for its page.
    int content = static_cast<int>(objects.size());
    objects.push_back(
        fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F1 1 0 R >> >> /Contents {} 0 R >>",
                    pages_id, content));
    kids += fmt::format("{} 0 R ", objects.size());
  }
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  objects.push_back(fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages_id));

  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, because the cross-reference table needs the byte
    // position where it begins.
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  std::size_t xref = out.size();
  // The extra entry is object 0, the head of the free list, so 403 objects give a table of 404.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // The format wants entries of exactly 20 bytes; the blank before the line break is part of that.
  for (auto off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root {} 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, objects.size(),
                     xref);
  return out;
}

void BM_ImportPdf(benchmark::State& bench) {
  const int pages = static_cast<int>(bench.range(0));
  ScratchDir scratch;
  fs::path pdf = scratch.path / "book.pdf";
  // Binary mode keeps line breaks as they are; a translation would shift the offsets stored in the
  // file.
  std::ofstream(pdf, std::ios::binary) << make_pdf(pages, 60);
  // One state serves all rounds, so later rounds import the same file into a database that has
  // already taken it.
  auto state = fresh_state(scratch.path / "data");
  for (auto _ : bench) {
    auto rows = services::pdf::import_pdf_files(*state, state->data_dir, {pdf.string()}, std::nullopt);
    if (rows.size() != 1 || rows[0].error) bench.SkipWithError("the import failed");
  }
  bench.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportPdf)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parameter has the same name as the namespace lorewell::bench. Before `::` only namespaces
// and types are looked up, so `bench::` still means the namespace.
void BM_ExportLibrary(benchmark::State& bench) {
  bench::ScratchLibrary library(bench::library_100k());
  lorewell::bench::BenchApp app(library.path());
  std::uint64_t notes = 0;
  int round = 0;
  for (auto _ : bench) {
    fs::path out = library.path() / fmt::format("export-{}", round++);
    auto result = services::export_md::export_notes(app.handle(), app.state(), out.string(), std::nullopt);
    // An export can succeed as a whole and still list errors, so both are checked.
    if (!result || !result->errors.empty()) bench.SkipWithError("the export failed");
    else notes = result->exported;
  }
  bench.counters["notes_per_second"] =
      benchmark::Counter(static_cast<double>(notes), benchmark::Counter::kIsIterationInvariantRate);
}
// Fixed at one round, so the library does not repeat this long export to fill its minimum time.
BENCHMARK(BM_ExportLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Notes that all share one title, so that every file name needs a number.
void BM_ExportSameTitle(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  ScratchDir scratch;
  auto state = fresh_state(scratch.path / "data");
  {
    // The connection is held only inside this block and given back before the export uses the same
    // state. One transaction spares a commit for each insert. Insert results are dropped here, but
    // a missing note shows up in the count check below.
    auto conn = state->db.lock();
    (void)(*conn)->execute_batch("BEGIN");
    for (int i = 0; i < count; ++i)
      (void)(*conn)->execute("INSERT INTO notes (title, content) VALUES ('Plan', ?1)", fmt::format("note {}", i));
    (void)(*conn)->execute_batch("COMMIT");
  }
  AppHandle app;
  int round = 0;
  for (auto _ : bench) {
    fs::path out = scratch.path / fmt::format("export-{}", round++);
    auto result = services::export_md::export_notes(app, *state, out.string(), std::nullopt);
    if (!result || result->exported != static_cast<std::uint64_t>(count)) bench.SkipWithError("the export failed");
  }
}
BENCHMARK(BM_ExportSameTitle)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
