// The writing assistant: continues, summarises, rewrites, expands, shortens or translates a
// selection of the note editor with the default model, streaming the result to the page as
// "ai-write:token" events. Nothing is stored and nothing is retried.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "error.hpp"
#include "services/ai_provider.hpp"
#include "state.hpp"

namespace lorewell::services::ai {

inline constexpr std::size_t kWriteContextChars = 500;

// The system prompt of an action; any action outside the table gets the general one.
std::string_view write_assist_prompt(std::string_view action);

// The system prompt, the context pair when the context is not empty, then the selection.
std::vector<ChatMessage> build_write_messages(std::string_view action, std::string_view selected_text,
                                              std::string_view context);

Result<void> run_write_assist(AppState& state, const AppHandle& app, std::string_view action,
                              std::string_view selected_text, std::string_view context, CancelReceiver& cancel);

}  // namespace lorewell::services::ai
