/*
 * Keeps JSON objects in memory, one per store file, and answers the page's calls on them. A load
 * call turns the page's path into a checked file path, finds or creates the shared Store for it,
 * reads the file and answers with a resource number. Later calls send that number back, and by_rid
 * leads from it to the Store. Changes stay in memory and set a dirty mark until a save writes the
 * whole object.
 */
#include "shell/plugins/store.hpp"

#include <climits>
#include <map>

#include <fmt/format.h>

#include "shell/plugins/plugin.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace lorewell::shell {

namespace fs = std::filesystem;

namespace {
constexpr std::uintmax_t kMaxStoreFile = 16ull * 1024 * 1024;
}

// The caller holds mutex_. data_ is replaced only once the text has been read, parsed and found to
// be an object, so an error on the way leaves the old values in place.
Result<void> Store::read_file() {
  std::error_code ec;
  // Looks at the link itself, not its target: a dangling link counts as existing and goes on to
  // the read instead of passing for an empty store.
  if (!fs::exists(fs::symlink_status(file_, ec))) {
    data_ = Json::object();
    return {};
  }
  auto text = files::read_regular_file(file_, kMaxStoreFile);
  if (!text) return std::unexpected(text.error());
  // The last of a repeated key wins, as in any JSON reader.
  auto parsed = json::parse(*text, INT_MAX);
  if (!parsed) return std::unexpected(AppError::json(fmt::format("{}: {}", file_.filename().string(), parsed.error())));
  if (!parsed->is_object())
    return std::unexpected(AppError::json(fmt::format("{}: not a JSON object", file_.filename().string())));
  data_ = std::move(*parsed);
  return {};
}

Result<void> Store::load() {
  std::lock_guard lock(mutex_);
  // Unsaved values win over the file, so a second load of a shared store does not lose them.
  if (dirty_) return {};
  return read_file();
}

Result<void> Store::reload() {
  std::lock_guard lock(mutex_);
  auto r = read_file();
  // After a failed read data_ still holds the unsaved values, so the mark must stay.
  if (r) dirty_ = false;
  return r;
}

Result<void> Store::save() {
  std::string text;
  {
    // The lock is held across the write: a set between the dump and the clearing of dirty_ would
    // otherwise count as saved without being in the file.
    std::lock_guard lock(mutex_);
    text = json::dump_pretty(data_);
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return std::unexpected(AppError::io(ec));
    auto r = files::write_file_atomic(file_, text, files::kPrivateFileMode);
    if (!r) return r;
    dirty_ = false;
  }
  return {};
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  // No value means the key is absent; a key stored with null comes back as a JSON null.
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
  dirty_ = true;
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  bool removed = data_.erase(key) > 0;
  // Removing an absent key changes nothing, so a later load may still read the file again.
  if (removed) dirty_ = true;
  return removed;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  data_ = Json::object();
  dirty_ = true;
}

Json Store::snapshot() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk it while others change the store.
  return data_;
}

namespace {

// The page holds one of these per load; several may share a store.
struct StoreRef : Resource {
  explicit StoreRef(std::shared_ptr<Store> s) : store(std::move(s)) {}
  std::shared_ptr<Store> store;
};

class StorePlugin : public Plugin {
 public:
  explicit StorePlugin(PluginEnv& env) : env_(env) {
    // A store file the back end replaced (an imported settings.json) is read again, so the next
    // save does not write the old values back.
    env_.app.services().file_replaced = [this](const fs::path& file) {
      // The path is normalised because stores_ is keyed that way, and nothing is created: a file
      // the page has not loaded has no values to refresh.
      if (auto store = store_for(file.lexically_normal(), false)) (void)store->reload();
    };
  }
  // The hook captures this, so it must be gone before the plugin is.
  ~StorePlugin() override { env_.app.services().file_replaced = nullptr; }
  std::string_view name() const override { return "store"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  // The store file for a page path: relative to the data directory and inside it.
  Result<fs::path> file_for(const std::string& path) const {
    // Normalising first folds the dots away: "a/../settings.json" becomes "settings.json" in the
    // data directory, while "../x" ends up outside it and is refused. An absolute path replaces
    // the base in the join, so it has to pass the same test.
    fs::path full = (env_.data_dir / path).lexically_normal();
    if (path.empty() || !full.has_filename() || !paths::is_within(env_.data_dir, full) ||
        full == env_.data_dir.lexically_normal())
      return std::unexpected(AppError::custom(fmt::format("store path {} is not inside the data directory", path)));
    return full;
  }

  // One file has one Store, so a change made through one resource number is seen through the
  // others. Entries stay in the map for the plugin's lifetime, even after the page has closed its
  // numbers.
  std::shared_ptr<Store> store_for(const fs::path& file, bool create) {
    std::lock_guard lock(mutex_);
    auto it = stores_.find(file);
    if (it != stores_.end()) return it->second;
    if (!create) return nullptr;
    auto s = std::make_shared<Store>(file);
    stores_.emplace(file, s);
    return s;
  }

  // A null result means that the call has already been rejected; the caller just returns and must
  // not answer again.
  std::shared_ptr<Store> by_rid(PluginCall& call) {
    auto rid = call.arg<std::int64_t>("rid");
    if (!rid) {
      call.respond.reject(rid.error());
      return nullptr;
    }
    auto ref = env_.resources.get<StoreRef>(*rid);
    if (!ref) call.respond.reject(fmt::format("store resource {} does not exist", *rid));
    return ref ? ref->store : nullptr;
  }

  static void load(StorePlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(path, call, call.arg<std::string>("path"));
    LW_PLUGIN_ARG(file, call, self.file_for(path));
    auto store = self.store_for(file, true);
    if (auto r = store->load(); !r) return call.respond.reject(r.error().text());
    call.respond.resolve(self.env_.resources.add(std::make_shared<StoreRef>(store)));
  }

  // Answers null for a store that was not loaded before, and does not read the file.
  static void get_store(StorePlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(path, call, call.arg<std::string>("path"));
    LW_PLUGIN_ARG(file, call, self.file_for(path));
    auto store = self.store_for(file, false);
    if (!store) return call.respond.resolve(nullptr);
    call.respond.resolve(self.env_.resources.add(std::make_shared<StoreRef>(store)));
  }

  static void get(StorePlugin& self, PluginCall& call) {
    auto store = self.by_rid(call);
    if (!store) return;
    LW_PLUGIN_ARG(key, call, call.arg<std::string>("key"));
    auto value = store->get(key);
    // The flag tells a stored null, [null, true], from a missing key, [null, false].
    call.respond.resolve(Json::array({value.value_or(nullptr), value.has_value()}));
  }

  static void set(StorePlugin& self, PluginCall& call) {
    auto store = self.by_rid(call);
    if (!store) return;
    LW_PLUGIN_ARG(key, call, call.arg<std::string>("key"));
    LW_PLUGIN_ARG(value, call, call.opt<Json>("value"));
    // A call without a value stores null under the key; it does not remove it.
    store->set(key, value.value_or(nullptr));
    call.respond.resolve(nullptr);
  }

  static void has(StorePlugin& self, PluginCall& call) {
    auto store = self.by_rid(call);
    if (!store) return;
    LW_PLUGIN_ARG(key, call, call.arg<std::string>("key"));
    call.respond.resolve(store->get(key).has_value());
  }

  static void remove(StorePlugin& self, PluginCall& call) {
    auto store = self.by_rid(call);
    if (!store) return;
    LW_PLUGIN_ARG(key, call, call.arg<std::string>("key"));
    call.respond.resolve(store->remove(key));
  }

  static void clear(StorePlugin& self, PluginCall& call) {
    if (auto store = self.by_rid(call)) {
      store->clear();
      call.respond.resolve(nullptr);
    }
  }

  // keys, values, entries and length read one snapshot.
  template <int Part>
  static void listing(StorePlugin& self, PluginCall& call) {
    auto store = self.by_rid(call);
    if (!store) return;
    Json data = store->snapshot();
    // For {"a": 1, "b": 2}, part 0 gives ["a", "b"], part 1 gives [1, 2], part 2 gives [["a", 1],
    // ["b", 2]] and part 3 gives 2.
    if constexpr (Part == 3) return call.respond.resolve(data.size());
    Json out = Json::array();
    for (auto& [k, v] : data.items()) {
      if constexpr (Part == 0) out.push_back(k);
      if constexpr (Part == 1) out.push_back(v);
      if constexpr (Part == 2) out.push_back(Json::array({k, v}));
    }
    call.respond.resolve(out);
  }

  static void reload(StorePlugin& self, PluginCall& call) {
    auto store = self.by_rid(call);
    if (!store) return;
    auto r = store->reload();
    if (!r) return call.respond.reject(r.error().text());
    call.respond.resolve(nullptr);
  }

  static void save(StorePlugin& self, PluginCall& call) {
    auto store = self.by_rid(call);
    if (!store) return;
    auto r = store->save();
    if (!r) return call.respond.reject(r.error().text());
    call.respond.resolve(nullptr);
  }

  // The command "delete" maps to remove because delete is a reserved word in C++.
  static constexpr PluginCommand<StorePlugin> kCommands[] = {
      {"load", load},         {"get_store", get_store}, {"get", get},           {"set", set},
      {"has", has},           {"delete", remove},       {"clear", clear},       {"keys", listing<0>},
      {"values", listing<1>}, {"entries", listing<2>},  {"length", listing<3>}, {"reload", reload},
      {"save", save},
  };

  PluginEnv& env_;
  std::mutex mutex_;
  std::map<fs::path, std::shared_ptr<Store>> stores_;
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin(PluginEnv& env) { return std::make_unique<StorePlugin>(env); }

}  // namespace lorewell::shell
