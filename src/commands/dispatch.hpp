// The command handler: matches a call's name against the command names of `kCommandNames` in their
// fixed order, runs in-place commands on the calling thread and moves the network commands and the
// snapshot file export and import to the runtime. A name it does not know, or whose body is not built, is declined (the
// shell answers "Command {} not found"). Thread-safe: it keeps no state of its own.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "commands/invoke.hpp"

namespace lorewell::commands {

// The refusal of a change while a pull or import replaces the library.
inline constexpr std::string_view kLibraryBeingReplaced = "正在替换资料库，本次更改未保存，请稍后再试";

// The names in table order.
extern const std::array<std::string_view, 112> kCommandNames;

// The commands of each area (one file each under commands/), in any order; every name must be one
// of kCommandNames.
std::span<const CommandEntry> general_commands();
std::span<const CommandEntry> note_commands();
std::span<const CommandEntry> folder_commands();
std::span<const CommandEntry> search_commands();
std::span<const CommandEntry> trash_commands();
std::span<const CommandEntry> daily_commands();
std::span<const CommandEntry> template_commands();
std::span<const CommandEntry> tag_commands();
std::span<const CommandEntry> link_commands();
std::span<const CommandEntry> image_commands();
std::span<const CommandEntry> task_commands();
std::span<const CommandEntry> transfer_commands();
std::span<const CommandEntry> ai_commands();
std::span<const CommandEntry> sync_commands();
std::span<const CommandEntry> draft_commands();

// The built commands in table order (names without a body are absent).
std::span<const CommandEntry* const> command_table();

// True when the call was taken: it has been answered, or a spawned task will answer it.
bool invoke_handler(const AppHandle& app, Call call);

// Runs a call on the calling thread and returns its reply, spawned commands included; for tests
// and tools. Declined names give "Command {} not found".
Reply invoke_blocking(const AppHandle& app, std::string_view command, std::optional<Json> args);

}  // namespace lorewell::commands
