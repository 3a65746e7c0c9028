// The dialog plugin: open and save dialogs through the host's DialogProvider.
#include "shell/core/dialog.hpp"
#include "shell/plugins/plugin.hpp"

namespace lorewell::shell {

namespace {

std::optional<std::string> text_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool bool_member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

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

class DialogPlugin : public Plugin {
 public:
  explicit DialogPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "dialog"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  static void open(DialogPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(options, call, call.opt<Json>("options"));
    Json o = options && options->is_object() ? *options : Json::object();
    OpenDialogOptions opts;
    opts.title = text_member(o, "title");
    opts.multiple = bool_member(o, "multiple");
    opts.directory = bool_member(o, "directory");
    opts.filters = filters_of(o);
    opts.default_path = text_member(o, "defaultPath");
    if (!self.env_.dialogs) return call.respond.resolve(nullptr);
    self.env_.dialogs->open(opts, [respond = call.respond, multiple = opts.multiple](std::vector<std::string> paths) {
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
    if (!self.env_.dialogs) return call.respond.resolve(nullptr);
    self.env_.dialogs->save(opts, [respond = call.respond](std::optional<std::string> path) {
      if (!path) return respond.resolve(nullptr);
      respond.resolve(*path);
    });
  }

  static constexpr PluginCommand<DialogPlugin> kCommands[] = {
      {"open", open},
      {"save", save},
  };

  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin(PluginEnv& env) { return std::make_unique<DialogPlugin>(env); }

}  // namespace lorewell::shell
