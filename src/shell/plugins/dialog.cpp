// The dialog plugin: open and save dialogs through the host's DialogProvider, and the answers and
// folder listings of the chooser that the page draws in serve mode.
#include "shell/core/dialog.hpp"
#include "shell/plugins/plugin.hpp"

namespace lorewell::shell {

namespace {

// A member of another type counts as absent: {"title": 5} gives nullopt, not an error, so a
// malformed option falls back to the default.
std::optional<std::string> text_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts; a missing member, null, 1 or "true" gives false.
bool bool_member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// Malformed parts are dropped one by one and the rest is kept: [{"name": "Text", "extensions":
// ["txt", 3]}, "x"] gives one filter, "Text" with "txt". An object without a usable name or
// extensions still becomes a filter, with those parts empty.
std::vector<DialogFilter> filters_of(const Json& o) {
  std::vector<DialogFilter> out;
  auto it = o.find("filters");
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    DialogFilter filter{text_member(f, "name").value_or(""), {}};
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
    out.push_back(std::move(filter));
  }
  return out;
}

// The channel "chooser" that the page passes where it can draw a chooser of its own.
std::optional<PageAsk> page_ask(const PluginCall& call) {
  auto channel = call.channel("chooser");
  // The session is dereferenced for its id below, so it is tested first. Without a channel or a
  // session the request carries no page chooser.
  if (!channel || !call.session) return std::nullopt;
  return PageAsk{std::move(channel), call.session, call.session->id()};
}

class DialogPlugin : public Plugin {
 public:
  explicit DialogPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "dialog"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  static void open(DialogPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(options, call, call.opt<Json>("options"));
    // Missing options, or options that are not an object, become an empty object, so the readers
    // below find nothing and the dialog opens with defaults.
    Json o = options && options->is_object() ? *options : Json::object();
    OpenDialogOptions opts;
    opts.title = text_member(o, "title");
    opts.multiple = bool_member(o, "multiple");
    opts.directory = bool_member(o, "directory");
    opts.filters = filters_of(o);
    opts.default_path = text_member(o, "defaultPath");
    opts.page = page_ask(call);
    // Without a dialog provider the page gets null, the same answer as for a cancelled dialog.
    if (!self.env_.dialogs) return call.respond.resolve(nullptr);
    // The callback holds its own copies of the responder and of the flag, because the call and
    // opts belong to this function and may be gone when the user chooses. The reply's shape
    // follows the request, not the number of paths: with multiple set, one chosen file still
    // arrives as a list of one.
    self.env_.dialogs->open(opts, [respond = call.respond, multiple = opts.multiple](std::vector<std::string> paths) {
      // An empty list means nothing was chosen; this test also keeps front() below from reading an
      // empty vector.
      if (paths.empty()) return respond.resolve(nullptr);
      if (!multiple) return respond.resolve(paths.front());
      respond.resolve(paths);
    });
  }

  static void save(DialogPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(options, call, call.opt<Json>("options"));
    Json o = options && options->is_object() ? *options : Json::object();
    SaveDialogOptions opts;
    opts.title = text_member(o, "title");
    opts.filters = filters_of(o);
    opts.default_path = text_member(o, "defaultPath");
    opts.page = page_ask(call);
    if (!self.env_.dialogs) return call.respond.resolve(nullptr);
    // Same pattern as open, but with at most one path: no value means cancelled and gives null.
    self.env_.dialogs->save(opts, [respond = call.respond](std::optional<std::string> path) {
      if (!path) return respond.resolve(nullptr);
      respond.resolve(*path);
    });
  }

  // The page's chooser: {request, paths} with the chosen paths, or null when cancelled.
  static void answer(DialogPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(request, call, call.arg<std::uint64_t>("request"));
    LW_PLUGIN_ARG(paths, call, call.opt<std::vector<std::string>>("paths"));
    if (!self.env_.dialogs || !call.session) return call.respond.reject("no file chooser is open");
    // The session id is taken from the call, not from its arguments, so a page answers under its
    // own session. The reply to this command only tells whether the answer was accepted; the paths
    // themselves go to the provider.
    auto done = self.env_.dialogs->answer(call.session->id(), request, std::move(paths));
    if (!done) return call.respond.reject(done.error());
    call.respond.resolve(nullptr);
  }

  // The page's chooser: {request, path, hidden, filter}; the folder's entries.
  static void list(DialogPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(request, call, call.arg<std::uint64_t>("request"));
    LW_PLUGIN_ARG(path, call, call.arg<std::string>("path"));
    LW_PLUGIN_ARG(hidden, call, call.opt<bool>("hidden"));
    LW_PLUGIN_ARG(filter, call, call.opt<int>("filter"));
    if (!self.env_.dialogs || !call.session) return call.respond.reject("no file chooser is open");
    // Hidden entries are left out unless asked for, and the filter number defaults to 0.
    FolderQuery query{request, path, hidden.value_or(false), filter.value_or(0)};
    // A folder on a slow disk must not hold the main loop.
    self.env_.app.spawn([dialogs = self.env_.dialogs, session = call.session->id(), query, respond = call.respond] {
      auto listing = dialogs->list(session, query);
      if (!listing) return respond.reject(listing.error());
      respond.resolve(*listing);
    });
  }

  static constexpr PluginCommand<DialogPlugin> kCommands[] = {
      {"open", open},
      {"save", save},
      {"answer", answer},
      {"list", list},
  };

  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin(PluginEnv& env) { return std::make_unique<DialogPlugin>(env); }

}  // namespace lorewell::shell
