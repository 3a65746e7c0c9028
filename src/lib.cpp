#include "lib.hpp"

#include <cstdio>
#include <filesystem>

#include "database/schema.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace lorewell {

// Until the desktop shell exists the core starts headless: it creates or migrates the database
// in the data directory and says where it is.
int run(int, char**) {
  namespace fs = std::filesystem;
  fs::path dir = paths::data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "无法创建数据目录 %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  fs::path logs = dir / "logs";
  log::init_default(&logs);
  auto conn = database::open_app_database(dir);
  if (!conn) {
    log::error("lorewell_lib", "{}", conn.error().text());
    return 1;
  }
  log::info("lorewell_lib", "数据库已就绪: {}", (dir / database::kDatabaseFile).string());
  return 0;
}

}  // namespace lorewell
