// Archives as other tools make them, for tests of what the import accepts and refuses: Python's
// zipfile (any name, any method it writes, any Unix mode) and Info-ZIP zip.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "services/process.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

namespace lorewell::testing {

struct PyEntry {
  std::string name;
  std::string data;
  std::string method = "deflated";    // stored, deflated, bzip2, lzma
  std::optional<unsigned> unix_mode;  // e.g. 0120777 for a symbolic link
  std::size_t repeat = 1;             // the data repeated this many times
};

// Writes each archive with Python's zipfile, entries in the order given, in one Python run.
inline void python_zips(const std::vector<std::pair<std::filesystem::path, std::vector<PyEntry>>>& archives) {
  TempDir work;
  Json spec = Json::array();
  for (const auto& [out, entries] : archives) {
    Json list = Json::array();
    for (const auto& e : entries) {
      Json j = Json::object();
      j["name"] = e.name;
      j["data"] = base64::encode(e.data);
      j["method"] = e.method;
      j["mode"] = e.unix_mode ? Json(*e.unix_mode) : Json(nullptr);
      j["repeat"] = e.repeat;
      list.push_back(j);
    }
    spec.push_back(Json::array({out.string(), list}));
  }
  std::ofstream(work / "spec.json") << spec.dump();
  std::ofstream(work / "make.py") << R"(import base64, json, sys, zipfile
methods = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}
with open(sys.argv[1]) as f:
    spec = json.load(f)
for out, entries in spec:
    with zipfile.ZipFile(out, "w") as z:
        for e in entries:
            info = zipfile.ZipInfo(e["name"], date_time=(2024, 5, 1, 12, 0, 0))
            info.compress_type = methods[e["method"]]
            if e["mode"] is not None:
                info.create_system = 3
                info.external_attr = e["mode"] << 16
            z.writestr(info, base64.b64decode(e["data"]) * e["repeat"])
)";
  auto r = services::process::run("python3", {(work / "make.py").string(), (work / "spec.json").string()});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->exit_code, 0) << r->err;
}

inline void python_zip(const std::filesystem::path& out, const std::vector<PyEntry>& entries) {
  python_zips({{out, entries}});
}

// Runs a command line in bash; fails the test unless it exits with 0. Returns its output.
inline std::string run_shell(const std::string& command) {
  auto r = services::process::run("bash", {"-c", command});
  EXPECT_TRUE(r) << r.error().text();
  if (!r) return {};
  EXPECT_EQ(r->exit_code, 0) << command << "\n" << r->out << r->err;
  return r->out + r->err;
}

// Replaces every occurrence of `from` by `to` (same length) in the file's bytes: names and size
// fields that no writer would produce.
inline void patch_bytes(const std::filesystem::path& file, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string data = read_file(file);
  std::size_t at = 0, count = 0;
  while ((at = data.find(from, at)) != std::string::npos) {
    data.replace(at, from.size(), to);
    at += to.size();
    ++count;
  }
  ASSERT_GT(count, 0u) << "nothing to patch";
  write_file(file, data);
}

}  // namespace lorewell::testing
