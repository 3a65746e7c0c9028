// Logging with a level and a target (the module path under lorewell_lib, such as
// "lorewell_lib::services::ai"). Records go to every installed sink: stdout and the rotating file
// in normal runs, a capture sink in tests. Records below Info are dropped unless the level is
// lowered. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace lorewell::log {

enum class Level { Debug, Info, Warn, Error };

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// A destination for records.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

void write(Level level, std::string_view target, std::string_view message);
bool enabled(Level level);
void set_level(Level level);

// Installs stdout and, when a directory is given, the file sink of that directory.
void init_default(const std::filesystem::path* log_dir);
// "<dir>/lorewell.log" kept to 40000 bytes with only the newest file kept, readable by the user
// alone; none when the file cannot be opened. Lines are "[date][time][target][LEVEL] message",
// the time in UTC.
std::shared_ptr<Sink> make_file_sink(const std::filesystem::path& log_dir);
void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);

// Collects records in memory; for tests.
class CaptureSink : public Sink {
 public:
  void write(const Record& record) override;
  std::vector<Record> records() const;
  // The messages of one target, in order.
  std::vector<std::string> messages(std::string_view target) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Installs a capture sink for the life of the object.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  CaptureSink& operator*() { return *sink_; }
  CaptureSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Error)) write(Level::Error, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<A>(args)...));
}

}  // namespace lorewell::log
