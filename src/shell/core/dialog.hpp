// Open and save dialogs as the dialog plugin asks for them. The native host shows
// GtkFileChooserNative; serve mode has the page draw its own chooser (serve/file_chooser.hpp),
// or answers from ScriptedDialogs, a queue that tests fill. Calls arrive on the main loop thread;
// `done` is called exactly once, possibly after the call has returned.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "util/json.hpp"

namespace lorewell::shell {

class Channel;
class Session;

// Where the page that asked can draw a chooser of its own: the channel it passed with the call.
struct PageAsk {
  std::shared_ptr<Channel> channel;
  std::weak_ptr<Session> session;
  std::uint64_t session_id = 0;
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "md", "pdf"
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;
  std::optional<PageAsk> page;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;
  std::optional<PageAsk> page;
};

// What the page's chooser asks of the folder it shows.
struct FolderQuery {
  std::uint64_t request = 0;
  std::string path;     // absolute
  bool hidden = false;  // list names that begin with "."
  int filter = 0;       // index into the request's filters
};

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // The chosen paths; empty when the user cancelled.
  virtual void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) = 0;
  // The chosen path; none when the user cancelled.
  virtual void save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) = 0;

  // Only a provider whose chooser the page draws answers these two, and only for the session
  // that the request went to: the page's answer (none: cancelled) and a folder's listing.
  virtual Result<void> answer(std::uint64_t session, std::uint64_t request,
                              std::optional<std::vector<std::string>> paths);
  virtual Result<Json> list(std::uint64_t session, const FolderQuery& query);
};

// Answers dialogs from a queue of scripted answers, in order, shared by open and save: a JSON
// string is one path, an array several, null a cancel. An empty queue answers as a cancel. The
// options of each call are kept for tests. Thread-safe.
class ScriptedDialogs : public DialogProvider {
 public:
  // `answers`: a JSON array of answers (the serve host reads it from $LOREWELL_DIALOG_ANSWERS).
  explicit ScriptedDialogs(Json answers = Json::array());

  void push(Json answer);
  void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) override;
  void save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) override;

  std::vector<OpenDialogOptions> open_calls() const;
  std::vector<SaveDialogOptions> save_calls() const;

 private:
  Json next();

  mutable std::mutex mutex_;
  std::deque<Json> answers_;
  std::vector<OpenDialogOptions> open_calls_;
  std::vector<SaveDialogOptions> save_calls_;
};

}  // namespace lorewell::shell
