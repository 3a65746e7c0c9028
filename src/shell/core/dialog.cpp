/*
 * Answers dialog requests from a queue of JSON values, with fallback errors for providers whose
 * chooser no page draws. A request locks the mutex, records its options, takes the next answer,
 * unlocks and then calls done on the caller's thread before returning. Open and save draw on one
 * queue, so answers must be queued in the order the dialogs will appear.
 */
#include "shell/core/dialog.hpp"

namespace lorewell::shell {

namespace {
constexpr const char* kNoChooser = "no file chooser is open";
}

Result<void> DialogProvider::answer(std::uint64_t, std::uint64_t, std::optional<std::vector<std::string>>) {
  return std::unexpected(AppError::custom(kNoChooser));
}

Result<Json> DialogProvider::list(std::uint64_t, const FolderQuery&) {
  return std::unexpected(AppError::custom(kNoChooser));
}

ScriptedDialogs::ScriptedDialogs(Json answers) {
  if (answers.is_array())
    for (auto& a : answers) answers_.push_back(std::move(a));
}

void ScriptedDialogs::push(Json answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

// The caller holds mutex_, which is not recursive, so this must not lock it again. Null for an
// empty queue leaves the result empty.
Json ScriptedDialogs::next() {
  if (answers_.empty()) return nullptr;
  Json a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

void ScriptedDialogs::open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mutex_);
    open_calls_.push_back(options);
    Json a = next();
    if (a.is_string()) paths.push_back(a.get<std::string>());
    // Elements that are not strings are skipped: ["a", 3, "b"] gives two paths here, while save
    // would take only "a".
    if (a.is_array())
      for (const auto& p : a)
        if (p.is_string()) paths.push_back(p.get<std::string>());
  }
  // Called outside the lock, so done may itself open another dialog or push an answer without
  // deadlocking.
  done(std::move(paths));
}

void ScriptedDialogs::save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> path;
  {
    std::lock_guard lock(mutex_);
    save_calls_.push_back(options);
    Json a = next();
    if (a.is_string()) path = a.get<std::string>();
    if (a.is_array() && !a.empty() && a[0].is_string()) path = a[0].get<std::string>();
  }
  done(std::move(path));
}

std::vector<OpenDialogOptions> ScriptedDialogs::open_calls() const {
  std::lock_guard lock(mutex_);
  return open_calls_;
}

std::vector<SaveDialogOptions> ScriptedDialogs::save_calls() const {
  std::lock_guard lock(mutex_);
  return save_calls_;
}

}  // namespace lorewell::shell
