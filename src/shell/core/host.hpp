// The seam between start-up and a host. run() picks the native host when a display is there and
// the native host is built in (LOREWELL_NATIVE_HOST), else the serve host. Start-up calls, in
// order: claim_instance (before anything else), the services accessors (to build the Shell),
// open (creates the main window and loads the page, on the loop thread, before the setup
// routine), started (after the setup routine), then runs the main loop, then close.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app.hpp"

namespace lorewell::shell {

class Shell;
class WindowController;
class DialogProvider;
class TrayHook;

struct LaunchArgs {
  std::vector<std::string> argv;  // argv[0] included
  std::filesystem::path cwd;
  bool serve = false;            // "--serve"
  bool start_minimized = false;  // "--start-minimized"
};

class Host {
 public:
  virtual ~Host() = default;
  virtual std::string name() const = 0;

  // The single-instance guard. HandedOver: a running instance took this launch's arguments, and the
  // process ends with 0 at once; Refused: another instance holds the data folder and could not take
  // them, and the process ends with 1.
  enum class Claim { Run, HandedOver, Refused };
  virtual Claim claim_instance(const LaunchArgs&) { return Claim::Run; }

  virtual std::shared_ptr<Notifier> notifier() = 0;
  virtual WindowController* window() = 0;
  virtual DialogProvider* dialogs() = 0;
  // The notification-area icon, or null when the host has none.
  virtual TrayHook* tray() { return nullptr; }

  // Creates the main window of the configuration and starts loading the page.
  virtual Result<void> open(Shell& shell) = 0;
  // The setup routine has succeeded; the loop runs next.
  virtual void started(Shell&) {}
  // The loop has ended; release windows, sockets and servers.
  virtual void close(Shell&) {}
};

// True when $DISPLAY or $WAYLAND_DISPLAY is set.
bool display_available();

// The native host; defined by it when it is built in (LOREWELL_NATIVE_HOST). Null when it cannot
// start (no display connection).
std::unique_ptr<Host> make_native_host(const LaunchArgs& args);

}  // namespace lorewell::shell
