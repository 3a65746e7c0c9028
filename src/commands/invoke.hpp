// The command boundary: one call in (name and JSON arguments), one reply out (a JSON result or a
// rejection text as a JSON string). Errors reach the page here, as AppError's text form. Argument
// readers produce the shell's rejection texts; the responders write results with the record
// writers. Command bodies are plain functions over an Invocation; they may run on the command
// executor or on a worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "app.hpp"
#include "error.hpp"
#include "util/json.hpp"

namespace lorewell::commands {

// The answer to one call: `body` is JSON text, the result on success or the error as a JSON string.
struct Reply {
  bool ok = true;
  std::string body;

  static Reply resolve(std::string json_text) { return {true, std::move(json_text)}; }
  static Reply reject(std::string_view text) { return {false, json::dump(Json(std::string(text)))}; }
  static Reply reject(const AppError& error) { return reject(error.text()); }
};

// One call as the shell hands it over. `args` is none for a raw byte body.
struct Call {
  std::string command;
  std::optional<Json> args;
  std::function<void(Reply)> resolve;
};

// A call being run: reads its arguments by key with the rejection texts of the shell.
class Invocation {
 public:
  Invocation(const AppHandle& app, std::string_view command, const std::optional<Json>& args)
      : app_(app), command_(command), args_(args) {}

  const AppHandle& app() const { return app_; }
  std::string_view command() const { return command_; }

  // The managed state, or Custom "state not managed for field `state` on command `{}`. ...".
  Result<AppState*> state() const;

  // A required keyed argument; a missing or unreadable one is Custom with the shell's text.
  template <class T>
  Result<T> arg(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
    auto r = json::read<T>(**value);
    if (!r) return std::unexpected(invalid(key, r.error()));
    return std::move(*r);
  }

  // An optional keyed argument: absent or null is none.
  template <class T>
  Result<std::optional<T>> opt(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    if (!*value || (*value)->is_null()) return std::optional<T>{};
    auto r = json::read<T>(**value);
    if (!r) return std::unexpected(invalid(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  // Custom: the page matches these texts as they are, without a kind's prefix.
  AppError invalid(std::string_view key, std::string_view cause) const {
    return AppError::custom(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause));
  }

 private:
  // The value under the key (null pointer when absent), or the bytes-payload rejection.
  Result<const Json*> lookup(std::string_view key) const;

  const AppHandle& app_;
  std::string_view command_;
  const std::optional<Json>& args_;
};

// ---- Responders ---------------------------------------------------------------------------

// Any value with a JSON form: null for void, the record writers for records.
template <class T>
Reply respond(const Result<T>& result) {
  if (!result) return Reply::reject(result.error().text());
  if constexpr (std::is_void_v<T>) {
    return Reply::resolve("null");
  } else {
    return Reply::resolve(json::dump(Json(*result)));
  }
}

inline Reply respond_json(const Json& value) { return Reply::resolve(json::dump(value)); }

// A result whose text `write` produces straight from the records, without a value tree: for
// replies of many megabytes.
template <class T, class W>
Reply respond_text(const Result<T>& result, W&& write) {
  if (!result) return Reply::reject(result.error().text());
  return Reply::resolve(write(*result));
}

// ---- Command table --------------------------------------------------------------------------

enum class Runs { InPlace, Spawned };

struct CommandEntry {
  std::string_view name;
  Reply (*body)(Invocation&);
  Runs runs = Runs::InPlace;
};

}  // namespace lorewell::commands

// Reads an argument into `var` or returns the rejection from the enclosing command body.
#define LW_ARG(var, expr)                                                                \
  auto var##_result_ = (expr);                                                           \
  if (!var##_result_) return ::lorewell::commands::Reply::reject(var##_result_.error()); \
  auto& var = *var##_result_

// Takes the managed state into `var` (an AppState&) or returns the rejection.
#define LW_STATE(var, inv)                                                         \
  auto var##_ptr_ = (inv).state();                                                 \
  if (!var##_ptr_) return ::lorewell::commands::Reply::reject(var##_ptr_.error()); \
  ::lorewell::AppState& var = **var##_ptr_
