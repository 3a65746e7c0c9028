/*
 * Turns a Word document into .docx bytes by running an outside program and reading back the file
 * it leaves. convert_doc_to_docx is the way in: it settles the output folder, takes the conversion
 * lock, picks a converter and hands over to the LibreOffice or the COM routine. Both of these
 * clear the old result, run a process with a time limit and judge it by its exit state and by the
 * output file. The chosen converter and ProgId stay fixed for the life of the process, while
 * diagnose_doc_converter probes everything again.
 */
#include "services/converter.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "services/process.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::converter {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
constexpr bool kComAvailable = true;
constexpr const char* kSofficeCandidates[] = {
    R"(C:\Program Files\LibreOffice\program\soffice.exe)",
    R"(C:\Program Files (x86)\LibreOffice\program\soffice.exe)",
};
#else
constexpr bool kComAvailable = false;
constexpr const char* kSofficeCandidates[] = {
    "/usr/lib/libreoffice/program/soffice",
    "/opt/libreoffice/program/soffice",
};
#endif

// Applies to each probe process separately, not to a whole detection.
constexpr auto kProbeTimeout = 30s;
// Largest .doc or .docx handled.
constexpr std::uintmax_t kMaxDocumentBytes = 256ull * 1024 * 1024;

constexpr std::string_view kNoConverterText =
    "未检测到 .doc 转换器，请安装 Microsoft Office 或 WPS Office（含 OLE 自动化组件）";

std::string path_text(const fs::path& p) { return unicode::lossy(p.native()); }

std::string timeout_text(std::chrono::milliseconds timeout) {
  // Whole seconds, rounded down: the default two minutes reads as 120, and 1500 ms would read as
  // 1.
  return fmt::format("转换超过 {} 秒未结束，已终止", std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

// One conversion at a time: they share the folder and LibreOffice's profile.
std::mutex& conversion_mutex() {
  static std::mutex m;
  return m;
}

// Removes what an earlier run left under `path`, so that it is never taken for the new result.
Result<void> clear(const fs::path& path) {
  std::error_code ec;
  // Removing a file that does not exist leaves ec unset, so a first run counts as success.
  fs::remove(path, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return {};
}

std::string file_url(const fs::path& dir) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(dir.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return "file://" + dir.string();
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

Result<fs::path> convert_with_libreoffice(const fs::path& source, const ConvertSetup& setup) {
  std::string program = setup.soffice.empty() ? find_soffice() : setup.soffice;
  if (program.empty()) return std::unexpected(AppError::custom("LibreOffice 不可用"));
  auto output = docx_output_path(source, setup.output_dir);
  if (!output) return std::unexpected(output.error());

  // The converter reads a private copy: the user's path is checked once here (a regular file
  // within the size limit) and never handed to the outside program.
  fs::path input_dir = setup.output_dir / "input";
  std::error_code ec;
  fs::create_directories(input_dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  // The copy keeps the source's file name because soffice names its result after the input's stem:
  // report.doc gives report.docx, the very path docx_output_path worked out above.
  fs::path input = input_dir / source.filename();
  auto bytes = files::read_regular_file(source, kMaxDocumentBytes);
  if (!bytes) return std::unexpected(bytes.error());
  // Comes after the read, so an unreadable source ends the call with the earlier output untouched.
  if (auto c = clear(*output); !c) return std::unexpected(c.error());
  if (auto w = files::write_file_atomic(input, *bytes); !w) return std::unexpected(w.error());

  std::vector<std::string> args = {
      // A profile of our own: a LibreOffice the user has open would otherwise take the job
      // over, and two conversions would fight over one profile.
      "-env:UserInstallation=" + file_url(setup.output_dir / "profile"),
      "--headless",
      "--convert-to",
      "docx",
      "--outdir",
      setup.output_dir.string(),
      input.string(),
  };
  auto run = process::run(program, args, {.timeout = setup.timeout});
  std::error_code ignored;
  // The private copy goes before the result is judged, so every failure below leaves none behind.
  // A failed removal does not change the outcome of the conversion.
  fs::remove(input, ignored);
  if (!run) return std::unexpected(AppError::custom(fmt::format("LibreOffice 启动失败: {}", run.error().detail())));
  // Tested ahead of the exit code so that a run stopped by the time limit gets its own message.
  if (run->timed_out)
    return std::unexpected(AppError::custom(fmt::format("LibreOffice 转换失败: {}", timeout_text(setup.timeout))));
  // exit_code is optional, and an empty optional compares unequal to 0, so a process that ended
  // without a code is a failure too.
  if (run->exit_code != 0)
    return std::unexpected(AppError::custom(fmt::format("LibreOffice 转换失败: {}", unicode::lossy(run->err))));
  // LibreOffice ends well on a file it cannot load; what it printed is then the only reason given.
  if (!fs::exists(*output, ec)) {
    // Standard error is preferred; standard output is used only when the former is blank after
    // trimming.
    std::string said(unicode::trim(unicode::lossy(run->err)));
    if (said.empty()) said = unicode::trim(unicode::lossy(run->out));
    return std::unexpected(
        AppError::custom(said.empty() ? std::string("LibreOffice 转换失败: 转换器没有生成输出文件")
                                      : fmt::format("LibreOffice 转换失败: 转换器没有生成输出文件（{}）", said)));
  }
  return *output;
}

Result<fs::path> convert_with_com(const fs::path& source, const ConvertSetup& setup) {
  auto prog_id = com_prog_id();
  if (!prog_id) return std::unexpected(AppError::custom("Windows COM 不可用：未检测到任何 Word.Application 等 ProgId"));
  auto output = docx_output_path(source, setup.output_dir);
  if (!output) return std::unexpected(output.error());
  if (auto c = clear(*output); !c) return std::unexpected(c.error());
  std::string script = com_convert_script(*prog_id, path_text(source), path_text(*output));
  auto run = process::run("powershell", {"-NoProfile", "-Command", script}, {.timeout = setup.timeout});
  if (!run) return std::unexpected(AppError::custom(fmt::format("PowerShell 启动失败: {}", run.error().detail())));
  if (run->timed_out)
    return std::unexpected(
        AppError::custom(fmt::format("Windows COM 转换失败（ProgId={}）: {}", *prog_id, timeout_text(setup.timeout))));
  if (run->exit_code != 0)
    return std::unexpected(
        AppError::custom(fmt::format("Windows COM 转换失败（ProgId={}）: {}", *prog_id, unicode::lossy(run->err))));
  // An exit code of 0 is not taken as proof of a result; the file itself must be there.
  std::error_code ec;
  if (!fs::exists(*output, ec)) return std::unexpected(AppError::custom("转换完成但找不到输出文件"));
  return *output;
}

}  // namespace

// Absent values are written as explicit nulls, so the keys are present in the output whatever the
// probes found.
Json serialize_converter_diagnostic(const ConverterDiagnostic& d) {
  Json attempts = Json::array();
  for (const auto& a : d.com_attempts) {
    Json item = Json::object();
    item["progid"] = a.progid;
    item["ok"] = a.ok;
    item["error"] = a.error ? Json(*a.error) : Json(nullptr);
    attempts.push_back(std::move(item));
  }
  Json out = Json::object();
  out["libreOfficePath"] = d.libre_office_path ? Json(*d.libre_office_path) : Json(nullptr);
  out["comAttempts"] = std::move(attempts);
  out["active"] = Json(d.active);
  return out;
}

// The program on PATH must answer "--version" with exit code 0, while the fixed paths are only
// tested for existence. A hanging soffice can hold the caller for kProbeTimeout, after which the
// fixed paths are still tried.
std::string find_soffice() {
  auto run = process::run("soffice", {"--version"}, {.timeout = kProbeTimeout});
  if (run && run->exit_code == 0) return "soffice";
  for (const char* candidate : kSofficeCandidates) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return {};
}

// Success rests on the exit code alone. For a failure the script's own error text comes first,
// then the timeout, then the exit code, with -1 standing in when the process ended without one.
// Where COM is not available no process is started.
Result<void> probe_com_prog_id(std::string_view prog_id) {
  if (!kComAvailable) return std::unexpected(AppError::custom("Windows COM 自动化仅在 Windows 上可用"));
  auto run =
      process::run("powershell", {"-NoProfile", "-Command", com_probe_script(prog_id)}, {.timeout = kProbeTimeout});
  if (!run) return std::unexpected(run.error());
  if (run->exit_code == 0) return {};
  std::string err(unicode::trim(unicode::lossy(run->err)));
  if (!err.empty()) return std::unexpected(AppError::custom(std::move(err)));
  if (run->timed_out) return std::unexpected(AppError::custom(timeout_text(kProbeTimeout)));
  return std::unexpected(AppError::custom(fmt::format("退出码 {}", run->exit_code.value_or(-1))));
}

// Stops at the first ProgId that works, so the order of kProgIds decides which program is used
// when several are installed. When all six hang, the time limits add up to about 6 * 30 s = 3
// minutes.
std::optional<std::string> probe_com_prog_ids() {
  for (auto prog_id : kProgIds)
    if (probe_com_prog_id(prog_id)) return std::string(prog_id);
  return std::nullopt;
}

std::optional<std::string> com_prog_id() {
  // A static local is initialised once, and other threads arriving meanwhile wait for it. An empty
  // result is kept as well, so a failed search is not repeated.
  static const std::optional<std::string> cached = probe_com_prog_ids();
  return cached;
}

// COM is probed only when no soffice is found, which spares the slow PowerShell starts on machines
// that have LibreOffice.
ConverterKind detect_doc_converter() {
  if (!find_soffice().empty()) {
    log::info(kLogTarget, "检测到 LibreOffice，将用于 .doc 转换");
    return ConverterKind::LibreOffice;
  }
  if (auto prog_id = com_prog_id()) {
    log::info(kLogTarget, "检测到 Windows COM ProgId: {}", *prog_id);
    return ConverterKind::WindowsCom;
  }
  log::warn(kLogTarget, "未检测到 .doc 转换器，.doc 文件将仅作为附件保存");
  return ConverterKind::None;
}

ConverterKind converter_kind() {
  static const ConverterKind cached = detect_doc_converter();
  return cached;
}

// Unlike probe_com_prog_ids, this tries each ProgId even after one has worked, so the report
// covers them all. The active converter is the cached choice and can therefore differ from what
// the fresh probes show.
ConverterDiagnostic diagnose_doc_converter() {
  ConverterDiagnostic d;
  if (std::string found = find_soffice(); !found.empty()) d.libre_office_path = std::move(found);
  for (auto prog_id : kProgIds) {
    auto probe = probe_com_prog_id(prog_id);
    d.com_attempts.push_back({std::string(prog_id), probe.has_value(),
                              probe ? std::nullopt : std::optional<std::string>(probe.error().detail())});
  }
  d.active = converter_kind();
  return d;
}

// Only the last extension is dropped: "a.b.doc" gives "a.b.docx". The suffix is appended instead
// of using replace_extension, which would turn the stem "a.b" into "a.docx". A path ending in a
// slash has no file name and is refused.
Result<fs::path> docx_output_path(const fs::path& source, const fs::path& output_dir) {
  if (source.filename().empty()) return std::unexpected(AppError::custom("源文件名无效"));
  fs::path name = source.stem();
  name += ".docx";
  return output_dir / name;
}

// "it's" becomes "it''s", which PowerShell reads back as one quote inside a single-quoted string.
// The result carries no outer quotes; the script templates supply them. A sequence cut short at
// the end of the text is copied byte by byte.
std::string quote_for_powershell(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+2018 to U+201B are E2 80 98..9B in UTF-8; PowerShell reads each as a single quote.
    bool typographic = i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
                       static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
                       static_cast<unsigned char>(text[i + 2]) <= 0x9B;
    if (typographic) {
      out.append(text.substr(i, 3)).append(text.substr(i, 3));
      // Together with the loop's own ++i this steps over all three bytes of the character.
      i += 2;
    } else {
      out += text[i];
      if (text[i] == '\'') out += '\'';
    }
  }
  return out;
}

// The catch block sends the exception's message to standard error and exits with 1, the two things
// probe_com_prog_id reads. Doubled braces are fmt's escape for literal ones.
std::string com_probe_script(std::string_view prog_id) {
  return fmt::format(
      "$ErrorActionPreference='Stop'; try {{ $w = New-Object -ComObject '{}'; $w.Visible = $false; "
      "$w.DisplayAlerts = 0; $w.Quit() }} catch {{ [Console]::Error.WriteLine($_.Exception.Message); exit 1 }}",
      quote_for_powershell(prog_id));
}

// With 'Stop', a failing step ends the script with an error, which convert_with_com sees as a
// non-zero exit code. The finally block quits the program even when Open or SaveAs throws, so no
// hidden instance stays behind. The source is opened read-only (the $true argument of Open). Every
// value must pass through quote_for_powershell, since it lands inside single quotes.
std::string com_convert_script(std::string_view prog_id, std::string_view source, std::string_view output) {
  return fmt::format(
      "$ErrorActionPreference='Stop'; $word = New-Object -ComObject '{}'; $word.Visible = $false; "
      "$word.DisplayAlerts = 0; try {{ $doc = $word.Documents.Open('{}', $false, $true); "
      "$doc.SaveAs([ref] '{}', [ref] 16); $doc.Close($false) }} finally {{ $word.Quit() }}",
      quote_for_powershell(prog_id), quote_for_powershell(source), quote_for_powershell(output));
}

// The remembered folder is checked again on each call because a cleaner of temporary files may
// have removed it. lstat does not follow links, so a symbolic link now standing at that name fails
// the directory test and a new folder is made.
Result<fs::path> conversion_dir() {
  static std::mutex m;
  static fs::path dir;
  std::lock_guard lock(m);
  struct stat st {};
  if (!dir.empty() && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return dir;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(AppError::io(ec));
  std::string tmpl = (base / "lw_doc_convert-XXXXXX").string();
  // mkdtemp makes a fresh name with mode 0700: nobody else can read the documents or plant a
  // file where the result is expected.
  if (!::mkdtemp(tmpl.data())) return std::unexpected(AppError::io(std::error_code(errno, std::system_category())));
  // mkdtemp has replaced the X characters in place, so tmpl now holds the real name.
  dir = tmpl;
  // The name is this process's own, so nothing else will use the folder after it ends.
  static std::once_flag cleanup;
  // Registered once even if the folder is made again; the handler reads dir at exit and so removes
  // the latest one. As it is registered after dir was constructed, it runs before dir is
  // destroyed.
  std::call_once(cleanup, [] {
    std::atexit([] {
      std::error_code ignored;
      if (!dir.empty()) fs::remove_all(dir, ignored);
    });
  });
  return dir;
}

Result<std::string> convert_doc_to_docx(const fs::path& source, const ConvertSetup& given) {
  std::error_code ec;
  if (!fs::exists(source, ec))
    return std::unexpected(AppError::not_found(fmt::format("源文件不存在: {}", path_text(source))));
  ConvertSetup setup = given;
  if (setup.output_dir.empty()) {
    auto dir = conversion_dir();
    if (!dir) return std::unexpected(dir.error());
    setup.output_dir = *dir;
  }
  fs::create_directories(setup.output_dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));

  // Held until the result has been read and removed, not just while the converter runs: a/x.doc
  // and b/x.doc both map to x.docx in the same folder, and the second would otherwise overwrite
  // the first.
  std::lock_guard lock(conversion_mutex());
  Result<fs::path> output;
  switch (setup.kind.value_or(converter_kind())) {
    case ConverterKind::None:
      return std::unexpected(AppError::custom(std::string(kNoConverterText)));
    case ConverterKind::WindowsCom:
      output = convert_with_com(source, setup);
      break;
    case ConverterKind::LibreOffice:
      output = convert_with_libreoffice(source, setup);
      break;
  }
  if (!output) return std::unexpected(output.error());
  auto bytes = files::read_regular_file(*output, kMaxDocumentBytes);
  // The page shows the reader's text alone here.
  if (!bytes) return std::unexpected(AppError::custom(bytes.error().detail()));
  // The bytes are already in memory, so a failed removal is ignored; the next conversion to this
  // name clears it first.
  fs::remove(*output, ec);
  return std::move(*bytes);
}

}  // namespace lorewell::services::converter
