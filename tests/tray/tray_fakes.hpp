// Fakes of what the tray logic drives: a window, the menu's check marks, launch at login and the
// event sink, all writing into one journal so that tests can check the order of effects.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tray/tray.hpp"

namespace lorewell::tray::testing {

using Journal = std::vector<std::string>;

// An action that succeeds adds its entry to the journal and then changes the public state; one
// that is refused does neither. The three queries add no entry, so an expected journal lists
// effects alone.
class FakeWindow : public MainWindow {
 public:
  explicit FakeWindow(Journal& journal) : journal_(&journal) {}

  bool visible = true, minimized = false, focused = true, on_top = false;
  // Names of operations that fail ("is_visible", "set_always_on_top", ...).
  std::set<std::string> failing;

  WindowResult<bool> is_visible() override { return query("is_visible", visible); }
  WindowResult<bool> is_minimized() override { return query("is_minimized", minimized); }
  WindowResult<bool> is_focused() override { return query("is_focused", focused); }
  WindowResult<> hide() override {
    return act("hide", [&] {
      visible = false;
      focused = false;
    });
  }
  WindowResult<> unminimize() override {
    return act("unminimize", [&] { minimized = false; });
  }
  WindowResult<> show() override {
    return act("show", [&] { visible = true; });
  }
  WindowResult<> set_focus() override {
    return act("set_focus", [&] { focused = true; });
  }
  WindowResult<> set_always_on_top(bool on) override {
    // The entry carries the argument but the failure key is the bare name, so putting
    // "set_always_on_top" in failing refuses both on and off.
    return act(
        on ? "set_always_on_top(true)" : "set_always_on_top(false)", [&] { on_top = on; }, "set_always_on_top");
  }

 private:
  WindowResult<bool> query(const std::string& name, bool value) {
    if (failing.count(name)) return std::unexpected(AppError::custom(name + " failed"));
    return value;
  }
  template <class F>
  WindowResult<> act(const std::string& entry, F apply, const std::string& name = "") {
    // With no separate name the entry is its own key: hide() is looked up as "hide", while
    // "set_always_on_top(true)" is looked up under the third argument.
    const std::string& key = name.empty() ? entry : name;
    if (failing.count(key)) return std::unexpected(AppError::custom(key + " failed"));
    journal_->push_back(entry);
    apply();
    return {};
  }
  // A pointer, since a reference member would take away the assignment that tests use to reset the
  // window between cases.
  Journal* journal_;
};

class FakeMarks : public CheckMarks {
 public:
  // The transparent std::less<> lets find() take a string_view without building a string.
  std::map<std::string, bool, std::less<>> marks;
  bool fail_reads = false;
  WindowResult<bool> checked(std::string_view id) override {
    if (fail_reads) return std::unexpected(AppError::custom("unreadable"));
    auto it = marks.find(id);
    // An id that was never set reads as unchecked, and the lookup adds no entry.
    return it != marks.end() && it->second;
  }
  // Changes are kept out of the journal and do not heed fail_reads; tests look at marks directly.
  WindowResult<> set_checked(std::string_view id, bool on) override {
    marks[std::string(id)] = on;
    return {};
  }
};

class FakeAutostart : public Autostart {
 public:
  explicit FakeAutostart(Journal& journal) : journal_(journal) {}
  bool enabled = false;
  // Refuses the query as well as both changes, each with its own message.
  bool fail = false;
  WindowResult<bool> is_enabled() override {
    if (fail) return std::unexpected(AppError::custom("no autostart"));
    return enabled;
  }
  WindowResult<> enable() override { return set(true); }
  WindowResult<> disable() override { return set(false); }

 private:
  WindowResult<> set(bool on) {
    // Checked first, so a refused change leaves enabled and the journal as they were.
    if (fail) return std::unexpected(AppError::custom("read-only autostart folder"));
    journal_.push_back(on ? "autostart.enable" : "autostart.disable");
    enabled = on;
    return {};
  }
  Journal& journal_;
};

class JournalEvents : public EventSink {
 public:
  explicit JournalEvents(Journal& journal) : journal_(journal) {}
  Delivery emit(std::string_view event, const Json& payload) override {
    // The payload is written as JSON text, so an event with a null payload becomes "emit
    // tray:new-note null".
    journal_.push_back("emit " + std::string(event) + " " + payload.dump());
    return {};
  }

 private:
  Journal& journal_;
};

}  // namespace lorewell::tray::testing
