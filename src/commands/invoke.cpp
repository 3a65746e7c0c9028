/*
 * Gives command bodies the managed state and the raw JSON value under a key, which `arg` and `opt`
 * then convert, and words the rejections when either cannot be had.
 */
#include "commands/invoke.hpp"

#include "state.hpp"

namespace lorewell::commands {

Result<AppState*> Invocation::state() const {
  if (!app_.state())
    return std::unexpected(AppError::custom(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        command_)));
  return app_.state().get();
}

Result<const Json*> Invocation::lookup(std::string_view key) const {
  if (!args_)
    return std::unexpected(invalid(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  // Arguments that are no object hold no keys: `arg` then reports a missing key and `opt` gives
  // none.
  if (!args_->is_object()) return static_cast<const Json*>(nullptr);
  auto it = args_->find(std::string(key));
  if (it == args_->end()) return static_cast<const Json*>(nullptr);
  // Points into the call's own arguments, so it is valid only while they live.
  return &*it;
}

}  // namespace lorewell::commands
