// The permission grants of the shell's own commands for the main window: one table keyed by the
// command name as the page invokes it ("plugin:window|minimize"), each with its grant entries,
// plus the numbered scopes and the service-wide scope of the opener. The program's own commands
// are outside it. Constant data; safe from any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lorewell::config {

struct GrantEntry {
  bool local = true;                // only the page of the embedded assets
  std::string_view window_pattern;  // glob over window labels
  std::optional<int> scope;         // numbered scope, when the grant carries one
};

struct ScopeEntry {
  std::string_view key;      // "url" or "path"
  std::string_view pattern;  // glob: "*" stops at "/", "**" crosses it
};

// What a granted call receives: the allow and deny entries of its matching grants' scopes and of
// its service's service-wide scope.
struct ScopeSet {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;

  // True when `value` (under `key`) matches an allow entry and no deny entry.
  bool permits(std::string_view key, std::string_view value) const;
};

// The check made for each call of a shell command: the name must be granted and one of its entries
// must match the calling window's label and context. Refusal: Custom "Command {} not allowed by ACL".
Result<ScopeSet> check_permission(std::string_view command, std::string_view window_label, bool local = true);

// Every granted command name, in table order.
std::span<const std::string_view> granted_commands();
// The grant entries of one command (empty when not granted).
std::vector<GrantEntry> grants_of(std::string_view command);

// Glob match: "*" matches any run of characters other than "/", "**" any run at all, "?" one
// character other than "/".
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace lorewell::config
