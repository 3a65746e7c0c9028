// Serve mode's host: the shell's page served to the user's browser by a ServeServer instead of
// shown in a window, and the single instance per data directory (a later launch is handed to this
// one and prints a fresh address). Lives on the main loop thread, except the guard's callback.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/dialog.hpp"
#include "shell/core/host.hpp"
#include "shell/core/single_instance.hpp"
#include "shell/core/window.hpp"
#include "shell/serve/serve_server.hpp"

namespace lorewell::shell {

class ServeHost : public Host {
 public:
  ServeHost();
  ~ServeHost() override;

  std::string name() const override { return "serve"; }
  // The same per-data-directory guard as the window's: a later launch hands its arguments over,
  // prints the fresh address this instance answers with, and ends.
  Claim claim_instance(const LaunchArgs& args) override;
  std::shared_ptr<Notifier> notifier() override;
  WindowController* window() override { return &window_; }
  // The page's own chooser; the scripted queue when $LOREWELL_DIALOG_ANSWERS is set (tests).
  DialogProvider* dialogs() override { return dialogs_.get(); }

  Result<void> open(Shell& shell) override;
  // Prints the address on standard output.
  void started(Shell& shell) override;
  void close(Shell& shell) override;

  ServeServer* server() { return server_.get(); }

 private:
  // On the guard's thread.
  LaunchAnswer on_launch(Launch launch);

  RecordingWindow window_;
  std::unique_ptr<DialogProvider> dialogs_;
  std::shared_ptr<Notifier> notifier_;
  std::unique_ptr<ServeServer> server_;
  std::unique_ptr<SingleInstance> guard_;

  std::mutex mutex_;  // what the guard's thread reads
  std::condition_variable listening_cv_;
  bool listening_ = false;  // the server has started
  bool closed_ = false;
  Shell* shell_ = nullptr;  // set once the setup routine has run
  std::vector<Launch> waiting_;
  // Shared with launches queued for the main loop, which must not outlive the host.
  std::shared_ptr<ServeHost*> self_ = std::make_shared<ServeHost*>(this);
};

}  // namespace lorewell::shell
