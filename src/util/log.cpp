/*
 * Delivers log records to a process-wide list of sinks. A record passes the level check first,
 * then goes to each sink registered at that moment, whether it prints, writes to a file or keeps
 * records in memory. The list is guarded by one mutex and the level is atomic, so threads may log
 * while sinks come and go.
 */
#include "util/log.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

namespace lorewell::log {

namespace {

std::mutex g_mutex;
std::vector<std::shared_ptr<Sink>> g_sinks;
// Atomic so that enabled() can test it without taking the mutex. The comparison relies on Level
// values rising with severity.
std::atomic<int> g_level{static_cast<int>(Level::Info)};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Writes through an spdlog sink with the line form "[date][time][target][LEVEL] message".
class SpdlogSink : public Sink {
 public:
  explicit SpdlogSink(spdlog::sink_ptr sink) : logger_("lorewell", std::move(sink)) {
    // The pattern supplies only the UTC date and time; target and level are put into the message
    // by write().
    logger_.set_pattern("[%Y-%m-%d][%H:%M:%S]%v", spdlog::pattern_time_type::utc);
    // Filtering has already happened in enabled(), so this logger lets every level through, and
    // the next line flushes after each record.
    logger_.set_level(spdlog::level::trace);
    logger_.flush_on(spdlog::level::trace);
  }
  void write(const Record& r) override {
    static constexpr const char* names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    // The level indexes `names`, so that array must follow the numeric order of Level, starting at
    // zero.
    logger_.log(to_spdlog(r.level), "[{}][{}] {}", r.target, names[static_cast<int>(r.level)], r.message);
  }

 private:
  spdlog::logger logger_;
};

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  Record record{level, std::string(target), std::string(message)};
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(g_mutex);
    // Copying the pointers lets the sinks run without the lock, so a slow sink doesn't block
    // registration and a sink may itself log. A sink removed meanwhile stays alive and may still
    // get this record.
    sinks = g_sinks;
  }
  for (auto& s : sinks) s->write(record);
}

bool enabled(Level level) { return static_cast<int>(level) >= g_level.load(std::memory_order_relaxed); }
void set_level(Level level) { g_level.store(static_cast<int>(level)); }

std::shared_ptr<Sink> make_file_sink(const std::filesystem::path& log_dir) {
  std::error_code ec;
  // The error code is not examined; if the log file then can't be opened, the sink's constructor
  // throws and the catch below handles it.
  std::filesystem::create_directories(log_dir, ec);
  spdlog::file_event_handlers handlers;
  // Every file the sink opens, the first and each one after a rotation, is the user's alone.
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) { ::fchmod(::fileno(file), 0600); };
  try {
    // One file of 40000 bytes; on rotation only the newest is kept.
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_dir / "lorewell.log").string(), 40000, 0,
                                                                       false, handlers);
    return std::make_shared<SpdlogSink>(file);
  } catch (const spdlog::spdlog_ex& ex) {
    // Reaches only sinks already registered, and takes g_mutex, so this function must not be
    // called with that lock held. The null result tells the caller to go on without a file.
    write(Level::Warn, "lorewell_lib", std::string("日志文件不可用: ") + ex.what());
    return nullptr;
  }
}

void init_default(const std::filesystem::path* log_dir) {
  // Standard output is added first so that a warning from make_file_sink has somewhere to appear.
  add_sink(std::make_shared<SpdlogSink>(std::make_shared<spdlog::sinks::stdout_sink_mt>()));
  if (log_dir) {
    if (auto file = make_file_sink(*log_dir)) add_sink(std::move(file));
  }
}

void add_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_mutex);
  g_sinks.push_back(std::move(sink));
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
  std::lock_guard lock(g_mutex);
  // Matches by pointer identity: a sink added twice loses both entries, and an unknown one changes
  // nothing.
  g_sinks.erase(std::remove(g_sinks.begin(), g_sinks.end(), sink), g_sinks.end());
}

void CaptureSink::write(const Record& record) {
  // The sink has its own lock because records arrive outside g_mutex, possibly from several
  // threads at once.
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureSink::messages(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_)
    if (r.target == target) out.push_back(r.message);
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// Captures records from all threads while the object lives, but only those that pass the current
// level.
ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()) { add_sink(sink_); }
ScopedCapture::~ScopedCapture() { remove_sink(sink_); }

}  // namespace lorewell::log
