// Conversion of old Word .doc files to .docx through an outside converter: LibreOffice's soffice,
// or Word / WPS Office COM automation driven by PowerShell (Windows only; elsewhere every probe
// reports it unavailable). The detected converter and COM ProgId are computed once per process.
// Conversions run one at a time, each with a time limit, in a folder private to the user.
// Thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/library.hpp"
#include "util/json.hpp"

namespace lorewell::services::converter {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::converter";

// The COM program identifiers, in the order they are tried.
inline constexpr std::array<std::string_view, 6> kProgIds = {
    "Word.Application", "KWps.Application",   "Wps.Application",
    "Kwps.Application", "KingsoftOffice.Wps", "WPS.Application",
};

struct ComProgIdAttempt {
  std::string progid;
  bool ok = false;
  std::optional<std::string> error;
};

struct ConverterDiagnostic {
  std::optional<std::string> libre_office_path;
  std::vector<ComProgIdAttempt> com_attempts;
  ConverterKind active = ConverterKind::None;
};

Json serialize_converter_diagnostic(const ConverterDiagnostic& diagnostic);
inline void to_json(Json& j, const ConverterDiagnostic& v) { j = serialize_converter_diagnostic(v); }

// The cached detection; the first call runs detect_doc_converter.
ConverterKind converter_kind();
ConverterKind detect_doc_converter();
// The program to start for LibreOffice ("soffice" when it answers from PATH, else the first
// known install path that exists), or the empty text. Not cached.
std::string find_soffice();
// The cached ProgId; the first call runs probe_com_prog_ids.
std::optional<std::string> com_prog_id();
std::optional<std::string> probe_com_prog_ids();
// Success, or the failure (its detail is the text a diagnosis shows).
Result<void> probe_com_prog_id(std::string_view prog_id);
// A fresh look at every converter, for diagnosis.
ConverterDiagnostic diagnose_doc_converter();

// <output folder>/<source stem>.docx; Custom "源文件名无效" for a path without a file name.
Result<std::filesystem::path> docx_output_path(const std::filesystem::path& source,
                                               const std::filesystem::path& output_dir);
// The text with every character PowerShell reads as a single quote doubled, so that it stands
// inside a single-quoted PowerShell string as one literal.
std::string quote_for_powershell(std::string_view text);
// The two PowerShell scripts with their values quoted in.
std::string com_probe_script(std::string_view prog_id);
std::string com_convert_script(std::string_view prog_id, std::string_view source, std::string_view output);

// The conversion folder: private to this user and process (mode 0700, a fresh name under the
// system's temporary directory), made on first use and again if it has gone, removed when the
// process exits.
Result<std::filesystem::path> conversion_dir();

struct ConvertSetup {
  // None: converter_kind(), asked once the source and the folder are in place.
  std::optional<ConverterKind> kind;
  // Empty: conversion_dir().
  std::filesystem::path output_dir;
  std::chrono::milliseconds timeout{std::chrono::minutes(2)};
  // The program for LibreOffice; empty means find_soffice at the time of the conversion.
  std::string soffice;
};

// Converts the .doc at `source` and returns the .docx bytes. The error's text is what the page
// receives.
Result<std::string> convert_doc_to_docx(const std::filesystem::path& source, const ConvertSetup& setup);

}  // namespace lorewell::services::converter
