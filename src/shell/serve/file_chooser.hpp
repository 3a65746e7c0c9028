// Serve mode's file chooser. The page draws it: a dialog request goes to the calling page over the
// channel it passed with the call, the page lists folders through list() and answers with the
// chosen paths, which reach the caller exactly as a native dialog's would. Requests belong to the
// session they went to; another session can neither list for them nor answer them. The folder
// last chosen from is where the next request starts (the home folder before that). Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include "shell/core/dialog.hpp"

namespace lorewell::shell {

class PageChooser : public DialogProvider {
 public:
  explicit PageChooser(std::filesystem::path home);

  void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) override;
  void save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) override;
  Result<void> answer(std::uint64_t session, std::uint64_t request,
                      std::optional<std::vector<std::string>> paths) override;
  Result<Json> list(std::uint64_t session, const FolderQuery& query) override;

  // Requests still waiting for the page; tests.
  std::size_t pending() const;

 private:
  enum class Mode { Files, Folder, Save };
  struct Request {
    std::uint64_t session;
    std::weak_ptr<Session> owner;
    Mode mode;
    bool multiple;
    std::vector<DialogFilter> filters;
    std::function<void(std::vector<std::string>)> done;
  };

  void ask(Mode mode, bool multiple, const std::optional<std::string>& title, std::vector<DialogFilter> filters,
           const std::optional<std::string>& default_path, const std::optional<PageAsk>& page,
           std::function<void(std::vector<std::string>)> done);
  // Answers (as cancelled) the requests whose page session has gone. REQUIRES: mutex_ held.
  std::vector<std::function<void(std::vector<std::string>)>> take_orphans();

  const std::filesystem::path home_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Request> requests_;
  std::uint64_t next_ = 1;
  std::filesystem::path last_folder_;
};

// Serve mode's dialogs: the scripted queue when $LOREWELL_DIALOG_ANSWERS is set (the tests'
// answers), the page's chooser starting in the home folder otherwise.
std::unique_ptr<DialogProvider> make_serve_dialogs();

// The extension test of a chooser's filter: "md" matches "a.MD" and "b.md", not "c.md.txt".
bool matches_filter(std::string_view file_name, const DialogFilter& filter);

}  // namespace lorewell::shell
