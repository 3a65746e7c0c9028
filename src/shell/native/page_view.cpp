#include "shell/native/page_view.hpp"

#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "shell/core/owned_bytes.hpp"
#include "shell/core/shell.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::shell::native {

namespace {

constexpr std::string_view kTarget = "lorewell_lib::shell::native";
constexpr const char* kHandlerName = "lorewell";
constexpr const char* kReceive =
    "if (typeof window.__lorewell_receive === 'function') window.__lorewell_receive(text);";

// One custom-scheme request on its way through a worker thread.
struct SchemeJob {
  const Shell* shell;
  std::atomic<int>* in_flight;
  HttpRequest request;
  HttpResponse response;
  WebKitURISchemeRequest* webkit;  // a reference held until answered
};

void finish(SchemeJob* job) {
  GBytes* bytes = owned_bytes(std::move(job->response.body));
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(job->response.status), nullptr);
  if (!job->response.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, job->response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : job->response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(job->webkit, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// What the scheme handler needs of its view; outlives every request it starts.
struct PageView::SchemeContext {
  const Shell* shell;
  std::atomic<int> in_flight{0};
};

bool own_page(std::string_view uri) {
  std::string lower = unicode::to_lower(uri.substr(0, std::min<std::size_t>(uri.size(), 32)));
  return lower == "lw://localhost" || std::string_view(lower).starts_with("lw://localhost/");
}

Navigation classify_navigation(std::string_view uri, bool user_link) {
  std::string lower = unicode::to_lower(uri.substr(0, std::min<std::size_t>(uri.size(), 32)));
  auto starts = [&](std::string_view prefix) { return std::string_view(lower).starts_with(prefix); };
  // A frame starts as about:blank; documents made up by a script (data:, srcdoc) are not let in,
  // so no frame but the app's own runs script beside it.
  if (lower == "lw://localhost" || starts("lw://localhost/") || starts("blob:lw://localhost/") ||
      lower == "about:blank")
    return Navigation::Allow;
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
    if (starts(scheme)) return user_link ? Navigation::OpenOutside : Navigation::Refuse;
  return Navigation::Refuse;
}

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0)
      return true;
  return false;
}

std::optional<HttpRequest> request_for_uri(std::string_view uri, std::string method, std::optional<std::string> range) {
  std::string prefix = std::string(kOrigin);
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;  // another host ("lw://localhost.evil/")
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  HttpRequest request;
  request.method = method.empty() ? "GET" : std::move(method);
  request.path = path.empty() ? "/" : std::string(path);
  request.range = std::move(range);
  return request;
}

struct PageView::Callbacks {
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* owner = static_cast<PageView::SchemeContext*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::optional<std::string> range;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* r = soup_message_headers_get_one(headers, "Range")) range = r;
    }
    auto http = request_for_uri(uri ? uri : "", method ? method : "GET", std::move(range));
    if (!http) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such address: %s", uri ? uri : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* job = new SchemeJob{
        owner->shell, &owner->in_flight, std::move(*http), {}, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))};
    ++*job->in_flight;
    // Reading a file or inflating a page asset may take a while: off the main thread.
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
          finish(static_cast<SchemeJob*>(g_task_get_task_data(G_TASK(result))));
        },
        nullptr);
    g_task_set_task_data(task, job, [](gpointer p) {
      auto* job = static_cast<SchemeJob*>(p);
      g_object_unref(job->webkit);
      --*job->in_flight;
      delete job;
    });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
      auto* job = static_cast<SchemeJob*>(data);
      job->response = job->shell->serve(job->request);
      // The web view takes a whole body; a file that cannot be read to its end is not sent.
      if (!job->response.read_whole_body()) {
        job->response.status = 500;
        job->response.body.clear();
        job->response.content_type.clear();
      }
      g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, PageView* self) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!jsc_value_is_string(value)) {
      log::warn(kTarget, "页面消息不是文本，已忽略");
      return;
    }
    gchar* text = jsc_value_to_string(value);
    self->deliver(text);
    g_free(text);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   PageView* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Nothing is downloaded: what the view cannot show is dropped.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    bool user_link =
        new_window || webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    switch (classify_navigation(uri ? uri : "", user_link)) {
      case Navigation::Allow:
        // The app has one window: a new-window request for its own pages is not followed.
        if (new_window) webkit_policy_decision_ignore(decision);
        else webkit_policy_decision_use(decision);
        break;
      case Navigation::OpenOutside:
        webkit_policy_decision_ignore(decision);
        if (self->open_outside_) self->open_outside_(uri);
        break;
      case Navigation::Refuse:
        log::warn(kTarget, "已阻止页面导航: {}", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, PageView* self) {
    // The window shows the app's own pages only; a frame may show about:blank, the window not.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
      const char* uri = webkit_web_view_get_uri(view);
      if (!own_page(uri ? uri : "")) {
        log::warn(kTarget, "已阻止页面导航: {}", uri ? uri : "");
        webkit_web_view_stop_loading(view);
        return;
      }
    }
    // A new document replaces the page: its listeners and pending calls are gone.
    if (event == WEBKIT_LOAD_COMMITTED) self->end_session();
    // A failed load ends with FINISHED too.
    if (event == WEBKIT_LOAD_FINISHED) self->first_load_done();
  }

  static void on_crashed(WebKitWebView* view, WebKitWebProcessTerminationReason reason, PageView* self) {
    log::error(kTarget, "页面进程已终止 ({})，重新加载", static_cast<int>(reason));
    self->end_session();
    self->first_load_done();
    webkit_web_view_reload(view);
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, PageView*) {
    // Navigation entries would reload or leave the page; editing entries stay.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
          webkit_context_menu_remove(menu, item);
          break;
        default:
          break;
      }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
  }
};

#ifdef LOREWELL_BENCH_HOOKS
namespace {
// Benchmark builds only: LOREWELL_BENCH_PAGE_SCRIPT names a script that runs in the page from the
// start of its document; what it posts to "lorewell_bench" is logged with the monotonic clock's
// time of arrival, which the benchmark compares with its own launch time.
void add_bench_script(WebKitUserContentManager* content) {
  const char* path = std::getenv("LOREWELL_BENCH_PAGE_SCRIPT");
  if (!path || !*path) return;
  auto source = files::read_regular_file(path);
  if (!source) {
    log::error(kTarget, "[bench] 无法读取页面脚本 {}", path);
    return;
  }
  WebKitUserScript* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::lorewell_bench",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     double ms = static_cast<double>(g_get_monotonic_time()) / 1000.0;
                     G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                     gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     G_GNUC_END_IGNORE_DEPRECATIONS
                     log::info(kTarget, "[bench] {} monotonic={:.1f}", text ? text : "", ms);
                     g_free(text);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "lorewell_bench");
}
}  // namespace
#endif

namespace {
// Where the web process starts releasing caches (at half) and collecting hard (at three quarters).
constexpr unsigned kWebProcessMemoryLimitMb = 160;
// How often the web process measures itself against that limit. Each measure reads its whole
// memory map on the page's main thread: with a long note open, some 9,000 mappings and about
// 100 ms in which the page stands still. WebKit's 30 s made typing stall twice a minute.
constexpr double kWebProcessMemoryPollSeconds = 300;
}  // namespace

PageView::PageView(Shell& shell, std::string window_label, std::function<void(const std::string&)> open_outside)
    : shell_(shell), label_(std::move(window_label)), open_outside_(std::move(open_outside)) {
  // Nothing of the page is kept on disk by the view: its settings go through the shell's store.
  // One page that never navigates away: no page cache, the smallest cache model, and the web
  // process gives memory back well before it grows large.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  // The strict threshold first: a conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebProcessMemoryPollSeconds);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                             "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  scheme_ = std::make_unique<SchemeContext>();
  scheme_->shell = &shell_;
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), Callbacks::on_scheme_request,
                                         scheme_.get(), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::lorewell", G_CALLBACK(Callbacks::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
#ifdef LOREWELL_BENCH_HOOKS
  add_bench_script(content);
#endif

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_ref_sink(view_);
  g_object_unref(content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Without a GPU the compositor's GL is Mesa's software one: the web process would spend about
  // 100 MB and the start a few hundred ms on it, to draw no faster than without it.
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log::info(kTarget, "[window] 没有 GPU 渲染节点 (/dev/dri/renderD*)，页面不经合成直接绘制");
  }
  // The page's copy buttons write to the clipboard, as they may in a desktop web view.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Callbacks::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Callbacks::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Callbacks::on_crashed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Callbacks::on_context_menu), this);
}

PageView::~PageView() {
  end_session();
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    g_signal_handlers_disconnect_by_data(content, this);
    g_object_unref(view_);
  }
  // Requests still being read refer to the shell; let them come back first.
  for (int i = 0; i < 500 && scheme_->in_flight > 0; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  if (context_) g_object_unref(context_);
}

void PageView::load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

void PageView::end_session() {
  if (session_) shell_.close_session(session_);
  session_.reset();
}

std::shared_ptr<Session> PageView::session() {
  if (!session_) session_ = shell_.open_session(label_, [this](const std::string& text) { send(text); });
  return session_;
}

void PageView::first_load_done() {
  if (auto handler = std::exchange(first_load_, nullptr)) handler();
}

void PageView::deliver(std::string_view text) { shell_.handle_message(session(), text); }

void PageView::send(const std::string& text) {
  if (!view_) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "text", "s", text.c_str());
  webkit_web_view_call_async_javascript_function(view_, kReceive, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace lorewell::shell::native
