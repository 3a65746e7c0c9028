// The native host: one GTK window with the web view, the notification-area icon, desktop
// notifications, native file dialogs and the single-instance guard. Start-up drives it through
// the Host seam; everything but the guard's listener runs on the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "shell/core/host.hpp"
#include "shell/core/single_instance.hpp"
#include "shell/native/autostart.hpp"
#include "shell/native/file_dialogs.hpp"
#include "shell/native/native_tray.hpp"
#include "shell/native/native_window.hpp"
#include "shell/native/notifier.hpp"
#include "shell/native/page_view.hpp"

namespace lorewell::shell::native {

// REQUIRES: close() before the shell goes, when open() was called.
class NativeHost : public Host {
 public:
  NativeHost();
  ~NativeHost() override;

  std::string name() const override { return "native"; }
  Claim claim_instance(const LaunchArgs& args) override;
  std::shared_ptr<Notifier> notifier() override { return notifier_; }
  WindowController* window() override { return &window_; }
  DialogProvider* dialogs() override { return &dialogs_; }
  TrayHook* tray() override { return &tray_; }

  Result<void> open(Shell& shell) override;
  void started(Shell& shell) override;
  void close(Shell& shell) override;

  NativeWindow& native_window() { return window_; }
  PageView* page() { return page_.get(); }

 private:
  void on_launch(Launch launch);
  void stop_reveal_timer();

  std::shared_ptr<DesktopNotifier> notifier_ = std::make_shared<DesktopNotifier>();
  NativeWindow window_;
  TrayWindow tray_window_{window_};
  FileDialogs dialogs_{window_};
  XdgAutostart autostart_;
  NativeTray tray_{window_, &autostart_};
  std::unique_ptr<PageView> page_;
  std::unique_ptr<SingleInstance> guard_;
  Shell* shell_ = nullptr;
  unsigned reveal_timer_ = 0;    // shows the window should the page not load in time
  bool running_ = false;         // the setup routine has run
  std::vector<Launch> waiting_;  // second launches that came before it had
  // Shared with launches queued for the main loop, which must not outlive the host.
  std::shared_ptr<NativeHost*> self_ = std::make_shared<NativeHost*>(this);
};

// Opens an address outside the app with the system's default handler.
void open_with_system(const std::string& uri);

}  // namespace lorewell::shell::native
