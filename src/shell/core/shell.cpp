/*
 * Connects page sessions to the commands, plugins, events and files behind them. A frame passes
 * through read_message(), which parses it and answers unreadable calls, and dispatch_message(),
 * which sends "plugin:" commands to a plugin on the calling thread and the program's own commands
 * to a one-thread executor. Replies return through the session's queue. HTTP requests take a
 * separate path to the asset protocol or the page server. The Impl holds the shared state; its
 * mutex guards the session table and the setting of the application state.
 */
#include "shell/core/shell.hpp"

#include <atomic>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "commands/dispatch.hpp"
#include "shell/core/asset_protocol.hpp"
#include "shell/core/event_bus.hpp"
#include "shell/core/main_loop.hpp"
#include "shell/core/page_server.hpp"
#include "shell/core/resources.hpp"
#include "shell/plugins/plugin.hpp"
#include "state.hpp"
#include "util/log.hpp"
#include "util/thread_pool.hpp"

namespace lorewell::shell {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell";
constexpr std::string_view kPluginPrefix = "plugin:";

// Notifications where the host has no notification service.
class LogNotifier : public Notifier {
 public:
  // The text goes to the log instead, and the caller gets a default Delivery.
  Delivery notify(std::string_view title, std::string_view body) override {
    log::info(kLogTarget, "通知: {} {}", title, body);
    return {};
  }
};

std::string not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

// Deeper argument trees are refused while the frame is parsed, before they are built. The page's
// records are a few levels deep; every later walk of a tree (reading, answering) stays shallow.
constexpr int kMaxFrameDepth = 256;

// Finds the top-level "id" of a frame that did not parse, reading no further than that.
class CallIdScanner : public nlohmann::json_sax<Json> {
 public:
  // Stays empty when there is no top-level id or it is no integer that fits 64 signed bits.
  std::optional<std::int64_t> id;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override {
    // An unsigned number above the signed maximum would turn negative in the cast, so it counts as
    // an unreadable id.
    return v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())
               ? value(static_cast<std::int64_t>(v))
               : value();
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    // A frame is an object: an array at the top has no id.
    if (depth_ == 0) return false;
    // Entering any container clears the id mark, so an object or array given as "id" is not
    // mistaken for a number inside it.
    return enter();
  }
  bool end_array() override { return leave(); }
  bool key(string_t& k) override {
    // Only a key directly in the outermost object counts: in {"args":{"id":3},"id":7} the 3 sits
    // at depth 2 and is passed over, and the scan yields 7.
    at_id_ = depth_ == 1 && k == "id";
    return true;
  }
  // Returning false ends the scan; an id found before the broken spot has already stopped it with
  // success.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value(std::optional<std::int64_t> v = std::nullopt) {
    if (at_id_ && depth_ == 1) {
      id = v;
      return false;  // found (or not an integer): nothing more to read
    }
    return true;
  }
  bool enter() {
    at_id_ = false;
    // An id after a part too deep to read is not looked for: the scan stays as short as the parse.
    return ++depth_ <= kMaxFrameDepth;
  }
  bool leave() {
    --depth_;
    at_id_ = false;
    // Closing the outermost object ends the scan, as no top-level key can follow.
    return depth_ > 0;
  }
  int depth_ = 0;
  bool at_id_ = false;
};

std::optional<std::int64_t> readable_call_id(std::string_view text) {
  CallIdScanner scanner;
  // The result is ignored because finding the id also stops the parser with false; only scanner.id
  // tells the outcomes apart.
  Json::sax_parse(text.begin(), text.end(), &scanner, nlohmann::detail::input_format_t::json, true);
  return scanner.id;
}

}  // namespace

struct Shell::Impl {
  // Members are initialized in the order they are declared, and several depend on earlier ones:
  // config and loop refer into options, and make_services() reads bus, pool and network, so those
  // must stay declared before app. A worker count of zero is raised to one.
  explicit Impl(Shell& shell, ShellOptions o)
      : options(std::move(o)),
        config(*options.config),
        loop(*options.loop),
        bus(std::make_shared<EventBus>(loop)),
        pool(std::make_shared<ThreadPool>(options.workers ? options.workers : 1)),
        app(make_services()),
        pages(*config.assets, config.csp, config.origin),
        assets(options.data_dir),
        env{shell, app,       config,         options.plugins, loop,
            *bus,  resources, options.window, options.dialogs, options.data_dir} {
    for (auto make :
         {make_event_plugin, make_store_plugin, make_dialog_plugin, make_opener_plugin, make_autostart_plugin,
          make_process_plugin, make_window_plugin, make_updater_plugin, make_resources_plugin}) {
      // Each plugin is filed under the name it reports, which is the text invoke_plugin() looks
      // for between "plugin:" and "|". With two of the same name the first would stay.
      auto p = make(env);
      std::string name(p->name());
      plugins.emplace(std::move(name), std::move(p));
    }
  }

  AppHandle::Services make_services() {
    AppHandle::Services s;
    s.events = bus;
    // A host without a notifier gets the logging one, so the service is set either way.
    s.notifier = options.notifier ? options.notifier : std::make_shared<LogNotifier>();
    s.runtime = pool;
    s.network = network;
    s.data_dir = options.data_dir;
    s.version = config.version;
    return s;
  }

  void invoke_own(const std::shared_ptr<Session>& session, std::int64_t id, std::string cmd, Json args) {
    // A weak reference, so a command waiting in the executor does not keep a closed session alive.
    std::weak_ptr<Session> weak = session;
    // The session id is the key by which the executor lets sessions take turns. The arguments are
    // moved into the task, which must be mutable to move them on again.
    executor.spawn(session->id(), [this, weak, id, cmd = std::move(cmd), args = std::move(args)]() mutable {
      auto respond = [weak, id](commands::Reply r) {
        // A reply that arrives after the session is gone is dropped here.
        if (auto s = weak.lock()) s->post(Session::reply_text(id, r.ok, std::move(r.body)));
      };
      try {
        commands::Call call{cmd, std::optional<Json>(std::move(args)), respond};
        bool taken =
            options.commands ? options.commands(app, std::move(call)) : commands::invoke_handler(app, std::move(call));
        // A handler that returns false has not taken the call, so the answer must come from here,
        // or the page would keep waiting.
        if (!taken) respond(commands::Reply::reject(not_found(cmd)));
      } catch (const std::exception& ex) {
        log::error(kLogTarget, "命令 {} 失败: {}", cmd, ex.what());
        // An exception would otherwise leave the call unanswered, so its text becomes the
        // rejection.
        respond(commands::Reply::reject(ex.what()));
      }
    });
  }

  void invoke_plugin(const std::shared_ptr<Session>& session, std::int64_t id, const std::string& cmd, Json args) {
    Responder respond(session, id);
    // Permission is checked for the full command and this window's label before any plugin is
    // looked up; the scopes it yields travel with the call.
    auto scopes = config::check_permission(cmd, session->window_label());
    if (!scopes) return respond.reject(scopes.error().text());
    std::string_view rest = std::string_view(cmd).substr(kPluginPrefix.size());
    std::size_t bar = rest.find('|');
    // For "plugin:store|load" the rest is "store|load", the bar is at 5, and "load" goes to the
    // plugin filed as "store". Without a bar the command is answered as not found.
    auto plugin = bar == std::string_view::npos ? plugins.end() : plugins.find(std::string(rest.substr(0, bar)));
    if (plugin == plugins.end()) return respond.reject(not_found(cmd));
    PluginCall call{cmd, std::string(rest.substr(bar + 1)), std::move(args), session, std::move(*scopes), respond,
                    &app};
    try {
      if (!plugin->second->handle(call)) respond.reject(not_found(cmd));
    } catch (const std::exception& ex) {
      log::error(kLogTarget, "{} 失败: {}", cmd, ex.what());
      respond.reject(ex.what());
    }
  }

  // Lets the network commands end quickly when the process is going away.
  void cancel_ai_requests() {
    auto state = app.state();
    // Before manage() has been called there is no state and so nothing to cancel.
    if (!state) return;
    auto requests = state->ai_requests.lock();
    if (!requests) return;
    // This only signals the requests; the destructor waits for their workers afterwards.
    for (auto& [conversation, handle] : **requests) handle.signal();
  }

  ShellOptions options;
  const config::AppConfig& config;
  MainLoop& loop;
  std::shared_ptr<EventBus> bus;
  std::shared_ptr<ThreadPool> pool;
  // The network commands' workers, apart from the chooser's listings and other local work.
  std::shared_ptr<NetworkRunner> network = std::make_shared<NetworkRunner>();
  AppHandle app;
  ResourceTable resources;
  PageServer pages;
  AssetProtocol assets;
  PluginEnv env;
  std::map<std::string, std::unique_ptr<Plugin>> plugins;
  // The command executor: one thread, so each session's own commands run in arrival order; the
  // sessions take turns.
  ThreadPool executor{1};

  std::mutex mutex_;  // sessions and the managed state
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
  std::uint64_t next_session = 1;
  std::atomic<Ending> ending{Ending::Exit};
};

Shell::Shell(ShellOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

Shell::~Shell() {
  // The order matters. The executor is drained first, because its commands may still hand work to
  // the other runners. The open AI requests are signalled next, so that the wait for the network
  // runner is short. Sessions are closed last, so the work finished during these waits can still
  // queue its replies.
  impl_->executor.wait_idle();
  impl_->cancel_ai_requests();
  impl_->network->wait_idle();
  impl_->pool->wait_idle();
  std::lock_guard lock(impl_->mutex_);
  for (auto& [id, s] : impl_->sessions) s->close();
}

const AppHandle& Shell::app() const { return impl_->app; }
const config::AppConfig& Shell::config() const { return impl_->config; }
MainLoop& Shell::loop() const { return impl_->loop; }
const std::filesystem::path& Shell::data_dir() const { return impl_->options.data_dir; }
WindowController* Shell::window() const { return impl_->options.window; }

bool Shell::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(impl_->mutex_);
  auto& services = impl_->app.services();
  // The state can be set once; a later call changes nothing and returns false.
  if (services.state) return false;
  services.state = std::move(state);
  return true;
}

std::shared_ptr<Session> Shell::open_session(std::string window_label, Session::SendFn send) {
  std::lock_guard lock(impl_->mutex_);
  // Ids start at 1 and are not reused, so a late use of an old id cannot reach a newer session.
  auto s = std::make_shared<Session>(impl_->next_session++, std::move(window_label), impl_->loop, std::move(send));
  impl_->sessions.emplace(s->id(), s);
  return s;
}

void Shell::close_session(const std::shared_ptr<Session>& session) {
  if (!session) return;
  // Closing comes first, so an event emitted before the bus drops the listeners is discarded by
  // the session. The table's reference goes last; a caller's own pointer stays valid.
  session->close();
  impl_->bus->drop_session(*session);
  std::lock_guard lock(impl_->mutex_);
  impl_->sessions.erase(session->id());
}

void Shell::handle_message(const std::shared_ptr<Session>& session, std::string_view text) {
  if (!session || session->closed()) return;
  // Reading and dispatching are separate steps, so a frame can also be parsed in one place and
  // dispatched in another.
  if (auto message = read_message(session, text)) dispatch_message(session, std::move(*message));
}

std::optional<Json> Shell::read_message(const std::shared_ptr<Session>& session, std::string_view text) const {
  if (!session || session->closed()) return std::nullopt;
  // Records inside the arguments (depth 3) keep repeated keys visible to their readers.
  auto parsed = json::parse(text, 3, kMaxFrameDepth);
  if (!parsed) {
    // A call that cannot be read still gets its answer, so the page does not wait forever.
    if (auto id = readable_call_id(text)) {
      log::warn(kLogTarget, "无法解析的页面调用 {}: {}", *id, parsed.error());
      // The error is dumped as a JSON string because reply_text() inserts the value as it stands,
      // without quoting it.
      session->post(Session::reply_text(*id, false, json::dump(Json("invalid invoke message: " + parsed.error()))));
    } else {
      log::warn(kLogTarget, "丢弃无法解析的页面消息");
    }
    return std::nullopt;
  }
  // Valid JSON that is no object, such as a number or an array, has no id to answer to and is only
  // logged.
  if (!parsed->is_object()) {
    log::warn(kLogTarget, "丢弃无法解析的页面消息");
    return std::nullopt;
  }
  return std::move(*parsed);
}

void Shell::dispatch_message(const std::shared_ptr<Session>& session, Json message) {
  if (!session || session->closed()) return;
  Json& m = message;
  auto kind = m.find("kind");
  if (kind == m.end() || !kind->is_string()) return;
  if (*kind == "hello") {
    // A reload keeps the session but loses the page's handlers: the listeners are dropped, and the
    // new life silences channels made by the earlier page.
    impl_->bus->drop_session(*session);
    session->new_life();
    return;
  }
  if (*kind != "invoke") return;
  auto id = m.find("id");
  // Without an integer id no reply could be matched to the call, so it is dropped; from here on
  // every failure can be answered.
  if (id == m.end() || !id->is_number_integer()) {
    log::warn(kLogTarget, "丢弃没有编号的调用");
    return;
  }
  std::int64_t call_id = id->get<std::int64_t>();
  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string()) {
    session->post(Session::reply_text(call_id, false, json::dump(Json("invalid invoke message: missing cmd"))));
    return;
  }
  std::string name = cmd->get<std::string>();
  // The argument tree is moved on, never copied.
  auto args = m.find("args");
  // Missing arguments become an empty object, so handlers receive an object rather than null.
  Json a = args == m.end() ? Json::object() : std::move(*args);
  if (name.starts_with(kPluginPrefix)) impl_->invoke_plugin(session, call_id, name, std::move(a));
  else impl_->invoke_own(session, call_id, std::move(name), std::move(a));
}

HttpResponse Shell::serve(const HttpRequest& request) const {
  // Other methods get 405, with the Allow header that HTTP requires for that status.
  if (request.method != "GET" && request.method != "HEAD") {
    HttpResponse r;
    r.status = 405;
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  std::string_view path = request.path;
  // The prefix is cut off before the asset protocol sees the path. Only this branch uses the
  // range; pages are answered whole.
  if (path.starts_with(kAssetPrefix)) return impl_->assets.serve(path.substr(kAssetPrefix.size()), request.range);
  return impl_->pages.serve(path, PageOrigin{request.origin, request.socket});
}

const PageServer& Shell::pages() const { return impl_->pages; }
const AssetProtocol& Shell::assets() const { return impl_->assets; }

void Shell::emit(std::string_view event, const Json& payload) { impl_->bus->emit(event, payload); }

bool Shell::has_page_listener(std::string_view event) const { return impl_->bus->has_page_listener(event); }

Shell::ListenerId Shell::listen(std::string event, std::function<void(const Json&)> handler) {
  return impl_->bus->listen_backend(std::move(event), std::move(handler));
}

void Shell::unlisten(ListenerId id) { impl_->bus->unlisten_backend(id); }

void Shell::exit(int code) {
  // The ending is stored before the loop is told to quit, so code that reads ending() after run()
  // returns sees the right one.
  impl_->ending = Ending::Exit;
  impl_->loop.quit(code);
}

void Shell::restart() {
  // The exit code is 0 here too; only ending() tells a restart from a plain exit.
  impl_->ending = Ending::Restart;
  impl_->loop.quit(0);
}

bool Shell::request_quit(bool from_signal) {
  constexpr std::string_view kQuitRequested = "app:quit-requested";
  // With no page listening nobody could answer the request, so the program exits at once and
  // returns false. True means that the page was asked and the loop goes on.
  if (!has_page_listener(kQuitRequested)) {
    exit(0);
    return false;
  }
  emit(kQuitRequested, Json{{"signal", from_signal}});
  return true;
}

Ending Shell::ending() const { return impl_->ending.load(); }

}  // namespace lorewell::shell
