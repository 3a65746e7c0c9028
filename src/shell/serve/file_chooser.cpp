/*
 * Turns native-style open and save dialogs into requests that the page answers. A dialog call
 * stores its callback in requests_ and sends a message on the page's channel; the page may then
 * browse folders through list() until answer() checks the chosen paths and runs the callback. The
 * pending requests, the id counter and the last folder used are guarded by mutex_, while callbacks
 * and folder reading run outside it. An environment variable can replace all this with scripted
 * answers.
 */
#include "shell/serve/file_chooser.hpp"

#include <sys/stat.h>

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/core/session.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::shell {

namespace fs = std::filesystem;

namespace {

// The index is a Mode cast to int, so this order must follow the enumerators; check_answer()
// relies on the same numbers, 0 for files and 1 for a folder.
const char* mode_name(int mode) {
  static const char* names[] = {"files", "folder", "save"};
  return names[mode];
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a
  // signed char gives for bytes of 128 and above.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Where a request starts and the file name a save request offers. A folder in `default_path`
// starts there; a path with a file name starts in its folder (when that exists) and offers the name.
std::pair<fs::path, std::string> start_of(const std::optional<std::string>& default_path, const fs::path& fallback) {
  if (!default_path || default_path->empty()) return {fallback, ""};
  fs::path p(*default_path);
  if (p.is_absolute() && is_dir(p)) return {p, ""};
  std::string name = p.filename().string();
  fs::path parent = p.parent_path();
  if (p.is_absolute() && is_dir(parent)) return {parent, name};
  // A relative path, or one whose folder is missing, still offers its name: "notes.txt" starts in
  // the fallback folder with "notes.txt" filled in.
  return {fallback, name};
}

Json filters_json(const std::vector<DialogFilter>& filters) {
  Json out = Json::array();
  for (const auto& f : filters) out.push_back({{"name", f.name}, {"extensions", f.extensions}});
  return out;
}

// Checks the page's answer against the disk before any callback sees it. An empty list passes,
// since that is how a cancelled dialog arrives.
Result<void> check_answer(int mode, bool multiple, const std::vector<std::string>& paths) {
  if (mode != 1 && !multiple && paths.size() > 1)
    return std::unexpected(AppError::custom("only one path may be chosen"));
  for (const auto& text : paths) {
    fs::path p(text);
    if (!p.is_absolute()) return std::unexpected(AppError::custom("not an absolute path: " + text));
    // A save target need not exist, only its folder: "/tmp/new.txt" passes when /tmp is a folder,
    // but "/tmp/" has no file name and is refused.
    bool ok = mode == 0 ? is_file(p) : mode == 1 ? is_dir(p) : (!p.filename().empty() && is_dir(p.parent_path()));
    if (!ok) return std::unexpected(AppError::custom("cannot be chosen: " + text));
  }
  return {};
}

}  // namespace

bool matches_filter(std::string_view file_name, const DialogFilter& filter) {
  std::string name = lower_ascii(file_name);
  for (const auto& ext : filter.extensions) {
    if (ext == "*") return true;
    std::string suffix = "." + lower_ascii(ext);
    // The strict size comparison demands something before the dot: "Photo.PNG" matches the
    // extension "png", while a file named just ".png" does not.
    if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
  }
  return false;
}

PageChooser::PageChooser(fs::path home) : home_(std::move(home)) {}

void PageChooser::open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  ask(options.directory ? Mode::Folder : Mode::Files, options.multiple, options.title, options.filters,
      options.default_path, options.page, std::move(done));
}

// Reuses the list-shaped callback of ask(). Since multiple is false, check_answer() lets at most
// one path through, so the front one is the whole answer.
void PageChooser::save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  ask(Mode::Save, false, options.title, options.filters, options.default_path, options.page,
      [done = std::move(done)](std::vector<std::string> paths) {
        if (paths.empty()) return done(std::nullopt);
        done(std::move(paths.front()));
      });
}

void PageChooser::ask(Mode mode, bool multiple, const std::optional<std::string>& title,
                      std::vector<DialogFilter> filters, const std::optional<std::string>& default_path,
                      const std::optional<PageAsk>& page, std::function<void(std::vector<std::string>)> done) {
  // A page without a chooser of its own cannot be asked: the dialog counts as cancelled.
  if (!page || !page->channel) return done({});
  std::uint64_t id;
  Json message;
  std::vector<std::function<void(std::vector<std::string>)>> orphans;
  {
    std::lock_guard lock(mutex_);
    // Gathered under the lock but called after it is released, so that a callback opening another
    // dialog does not run into the held mutex.
    orphans = take_orphans();
    // The last folder may have been deleted since it was remembered, so it is checked again at
    // each request.
    fs::path fallback = !last_folder_.empty() && is_dir(last_folder_) ? last_folder_ : home_;
    auto [folder, name] = start_of(default_path, fallback);
    id = next_++;
    // Built before the request is stored, because storing it moves the filters away.
    message = {{"request", id},
               {"mode", mode_name(static_cast<int>(mode))},
               {"multiple", multiple},
               {"title", title ? Json(*title) : Json(nullptr)},
               {"filters", filters_json(filters)},
               {"folder", folder.string()},
               {"name", name},
               {"home", home_.string()}};
    // Stored before the message is sent, so even an immediate answer finds its request.
    requests_.emplace(id,
                      Request{page->session_id, page->session, mode, multiple, std::move(filters), std::move(done)});
  }
  // An empty list tells the abandoned callers that their dialog was cancelled.
  for (auto& f : orphans) f({});
  page->channel->send(message);
}

// The caller must hold mutex_. Removes the requests whose session is gone or closed and returns
// their callbacks, which the caller must still run.
std::vector<std::function<void(std::vector<std::string>)>> PageChooser::take_orphans() {
  std::vector<std::function<void(std::vector<std::string>)>> out;
  for (auto it = requests_.begin(); it != requests_.end();) {
    auto owner = it->second.owner.lock();
    if (owner && !owner->closed()) {
      ++it;
      continue;
    }
    out.push_back(std::move(it->second.done));
    it = requests_.erase(it);
  }
  return out;
}

Result<void> PageChooser::answer(std::uint64_t session, std::uint64_t request,
                                 std::optional<std::vector<std::string>> paths) {
  std::function<void(std::vector<std::string>)> done;
  std::vector<std::string> chosen = paths.value_or(std::vector<std::string>{});
  {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(request);
    // A request of another session gets the same error as an unknown one, so one page can neither
    // answer nor probe another's dialog.
    if (it == requests_.end() || it->second.session != session)
      return std::unexpected(AppError::custom("no such file chooser"));
    int mode = static_cast<int>(it->second.mode);
    // A refused answer leaves the request in place, so the page can try again with other paths.
    if (auto ok = check_answer(mode, it->second.multiple, chosen); !ok) return ok;
    if (!chosen.empty()) {
      fs::path first(chosen.front());
      // Choosing the file "/data/a.txt" remembers "/data"; choosing the folder "/data" remembers
      // it as it is.
      last_folder_ = it->second.mode == Mode::Folder ? first : first.parent_path();
    }
    done = std::move(it->second.done);
    // Erased before the callback runs, so a second answer finds no request and the callback cannot
    // run twice.
    requests_.erase(it);
  }
  done(std::move(chosen));
  return {};
}

Result<Json> PageChooser::list(std::uint64_t session, const FolderQuery& query) {
  Mode mode;
  // Copied out under the lock, because the request may be answered and erased while the folder is
  // being read.
  std::optional<DialogFilter> filter;
  {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(query.request);
    if (it == requests_.end() || it->second.session != session)
      return std::unexpected(AppError::custom("no such file chooser"));
    mode = it->second.mode;
    const auto& filters = it->second.filters;
    // An index out of range, such as -1, means no filter.
    if (query.filter >= 0 && static_cast<std::size_t>(query.filter) < filters.size()) filter = filters[query.filter];
  }
  fs::path dir(query.path);
  std::error_code ec;
  // Resolves links and "..", so the path and parent sent back are the real ones. A relative path
  // skips this and is refused below.
  if (dir.is_absolute()) dir = fs::canonical(dir, ec);
  if (!dir.is_absolute() || ec || !is_dir(dir))
    return std::unexpected(AppError::custom("无法打开文件夹: " + query.path));
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::unexpected(AppError::custom("无法打开文件夹: " + query.path + ": " + ec.message()));

  struct Entry {
    std::string name;
    bool folder;
    std::uint64_t size;
    std::int64_t modified;
  };
  std::vector<Entry> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!query.hidden && name.starts_with('.')) continue;
    // Names the page cannot show as text are left out: they could not be chosen back either.
    if (!unicode::is_valid_utf8(name)) continue;
    struct stat st {};
    // stat() follows links, so a link to a folder is listed as a folder.
    if (::stat(it->path().c_str(), &st) != 0) continue;  // a broken link
    bool folder = S_ISDIR(st.st_mode);
    if (!folder && (mode == Mode::Folder || !S_ISREG(st.st_mode))) continue;
    // Folders stay visible whatever the filter, so the page can walk into them; a save request
    // lists every regular file.
    if (!folder && mode == Mode::Files && filter && !matches_filter(name, *filter)) continue;
    // Folders report size 0. The time goes from whole seconds to milliseconds: 5 becomes 5000.
    found.push_back({std::move(name), folder, folder ? 0 : static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000});
  }
  // Sorted as plain records: comparing JSON values copied both names at every step, seconds for a
  // folder of 200,000 files.
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    // Folders come first; names then compare by bytes, so "Z" sorts before "a".
    if (a.folder != b.folder) return a.folder;
    return a.name < b.name;
  });
  Json entries = Json::array();
  entries.get_ref<Json::array_t&>().reserve(found.size());
  for (auto& e : found)
    entries.push_back({{"name", std::move(e.name)}, {"dir", e.folder}, {"size", e.size}, {"modified", e.modified}});
  // The root is its own parent, so it gets null, which tells the page there is nothing above it.
  Json parent = dir.has_parent_path() && dir.parent_path() != dir ? Json(dir.parent_path().string()) : Json(nullptr);
  return Json{{"path", dir.string()}, {"parent", parent}, {"entries", std::move(entries)}};
}

std::unique_ptr<DialogProvider> make_serve_dialogs() {
  const char* text = std::getenv("LOREWELL_DIALOG_ANSWERS");
  if (!text) return std::make_unique<PageChooser>(g_get_home_dir());
  Json answers = Json::array();
  // Once the variable is set, the scripted provider is used even if its text is empty or not an
  // array; it then starts with no answers.
  if (*text) {
    auto parsed = json::parse(text, INT_MAX);
    if (parsed && parsed->is_array()) answers = std::move(*parsed);
    else log::warn("lorewell_lib::shell::serve", "LOREWELL_DIALOG_ANSWERS 不是 JSON 数组，已忽略");
  }
  return std::make_unique<ScriptedDialogs>(std::move(answers));
}

// Requests of closed sessions still count here until the next ask() clears them out.
std::size_t PageChooser::pending() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

}  // namespace lorewell::shell
