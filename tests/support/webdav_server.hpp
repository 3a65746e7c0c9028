// A real WebDAV server for tests: lighttpd with mod_webdav, started through
// tests/support/webdav-server.sh on 127.0.0.1 (a port the kernel picks) over a private document
// root, with Basic authentication when credentials are given. Stopped and removed with the object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/source_paths.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace lorewell::testing {

class WebDavServer {
 public:
  explicit WebDavServer(std::optional<std::pair<std::string, std::string>> credentials = std::nullopt) {
    std::string script = (source_dir() / "tests/support/webdav-server.sh").string();
    std::vector<std::string> args = {"bash", script, root_.path().string()};
    if (credentials) {
      args.push_back(credentials->first);
      args.push_back(credentials->second);
    }
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "bash", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start webdav-server.sh");
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("http://")) {
      stop();
      throw std::runtime_error("webdav-server.sh printed no address: " + line);
    }
    base_url_ = line;
  }
  ~WebDavServer() { stop(); }
  WebDavServer(const WebDavServer&) = delete;
  WebDavServer& operator=(const WebDavServer&) = delete;

  // "http://127.0.0.1:PORT/".
  const std::string& base_url() const { return base_url_; }
  std::filesystem::path docroot() const { return root_.path() / "docroot"; }
  // The requests answered so far whose method and path are these (lines of the access log, which
  // the server may write a little after its answer).
  std::size_t answered(std::string_view method, std::string_view path) const {
    std::ifstream log(root_.path() / "access.log");
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);)
      if (line.starts_with(std::string(method) + " " + std::string(path) + " ")) ++count;
    return count;
  }
  // Makes a folder under the document root and returns its URL (no trailing slash).
  std::string folder(const std::string& name) const {
    std::filesystem::create_directories(docroot() / name);
    return base_url_ + name;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  TempDir root_;
  pid_t pid_ = -1;
  std::string base_url_;
};

}  // namespace lorewell::testing
