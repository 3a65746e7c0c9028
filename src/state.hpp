// AppState: the one application state, created by the setup routine and shared by every command
// and background task for the life of the process. Every field is safe to use from any thread:
// the connection and the maps live behind poisonable mutexes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "util/cancel_signal.hpp"
#include "util/deadline_hold.hpp"
#include "util/poison_mutex.hpp"
#include "util/sqlite.hpp"
#include "util/wake_signal.hpp"

namespace lorewell {

struct AppState {
  AppState(sqlite::Connection conn, std::filesystem::path dir) : db(std::move(conn)), data_dir(std::move(dir)) {}

  PoisonMutex<sqlite::Connection> db;
  std::filesystem::path data_dir;
  // Chat retrieval's read-only connections of its own, one for each part of the notes it scans
  // at once, opened on first use, so that its scan of every note never holds `db`. `dev` and
  // `ino` name the file they were opened on: a replaced database (a snapshot import) is opened
  // anew.
  struct Reader {
    std::vector<sqlite::Connection> conns;
    std::uint64_t dev = 0, ino = 0;
  };
  PoisonMutex<Reader> retrieval_db;
  PoisonMutex<std::map<std::int64_t, CancelHandle>> ai_requests;
  WakeSignal sync_reload;
  // Held while the page asks whether a pull or an import is to replace the library: an automatic
  // push then would replace the folder's copy the question is about.
  DeadlineHold replace_question;
  PoisonMutex<std::optional<std::string>> pending_md_path;
  // Held for the whole of one export, import, push or pull, so that no two of them read and
  // write the library's files at once.
  std::mutex sync_run;
  // Commands that change the library hold it shared; a replace of the library holds it alone from
  // its safety copy to its swap, so that no change falls between the two.
  std::shared_mutex library_writes;
};

using DbGuard = PoisonMutex<sqlite::Connection>::Guard;

}  // namespace lorewell
