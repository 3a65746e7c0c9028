// The web view that shows the page, and its two links to the shell. The page's own origin is the
// custom scheme "lw://localhost/": every request on it is answered by the shell (the page server,
// and the asset protocol under "/asset/"), read off the main thread; no network port is opened.
// Messages travel over the script-message handler "lorewell" in and `window.__lorewell_receive`
// out, one page session per loaded page. Navigation stays inside the app; a link elsewhere goes
// to the system's default handler. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/http.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace lorewell::shell {
class Shell;
class Session;
}  // namespace lorewell::shell

namespace lorewell::shell::native {

inline constexpr std::string_view kScheme = "lw";
inline constexpr std::string_view kOrigin = "lw://localhost";

// What becomes of a navigation the page starts.
enum class Navigation { Allow, OpenOutside, Refuse };

// `uri` is where the navigation goes; `user_link` is true for a link the user followed (a click,
// or a request for a new window).
Navigation classify_navigation(std::string_view uri, bool user_link);

// True for an address of the app's own origin: the only thing the window itself shows.
bool own_page(std::string_view uri);

// The shell's request form of a custom-scheme address; none for another host.
std::optional<HttpRequest> request_for_uri(std::string_view uri, std::string method, std::optional<std::string> range);

// True where `dri` holds a GPU render node this process may open (renderD*).
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

class PageView {
 public:
  // `open_outside` opens an address with the system's handler (the opener's launcher).
  PageView(Shell& shell, std::string window_label, std::function<void(const std::string&)> open_outside);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  WebKitWebView* view() const { return view_; }
  // Loads an address of the page's origin ("lw://localhost/index.html").
  void load(const std::string& uri);
  // Ends the page session; the page's later messages start a new one.
  void end_session();
  // Called once, when the first document has loaded, failed to load, or lost its process.
  void on_first_load(std::function<void()> handler) { first_load_ = std::move(handler); }

 private:
  struct Callbacks;
  struct SchemeContext;
  void deliver(std::string_view text);
  void send(const std::string& text);
  void first_load_done();
  std::shared_ptr<Session> session();

  Shell& shell_;
  std::string label_;
  std::function<void(const std::string&)> open_outside_;
  std::function<void()> first_load_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<Session> session_;
  std::unique_ptr<SchemeContext> scheme_;
};

}  // namespace lorewell::shell::native
