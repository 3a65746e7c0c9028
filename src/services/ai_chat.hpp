// The chat turn: a question in one conversation is stored, answered by the conversation's model
// over the stored history (with up to five of the user's notes as context when retrieval is on),
// streamed to the page as "ai:token" events and stored as the answer; a turn that fails with a
// context-length error is retried with less history (20, 10, 4 rows, then the question alone).
// The connection's lock is never held across the exchange. Safe to run several turns at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "error.hpp"
#include "models/library.hpp"
#include "services/ai_provider.hpp"
#include "state.hpp"

namespace lorewell::services::ai {

inline constexpr std::size_t kHistoryLimits[] = {20, 10, 4, 0};
inline constexpr std::size_t kTitleChars = 24;

// The system prompt of a turn, with the retrieval context appended when there is one.
std::string chat_system_prompt(std::string_view context_text);

// The messages of one attempt with history limit `limit`; REQUIRES: the question is the last row.
std::vector<ChatMessage> build_chat_messages(std::string_view provider, std::string_view system_prompt,
                                             const std::vector<AiMessage>& history, std::size_t limit);

// White-space runs made one blank, trimmed, cut to 24 characters and "…"; empty for no title.
std::string derive_chat_title(std::string_view question);

Result<void> run_ai_chat(AppState& state, const AppHandle& app, std::int64_t conversation_id, std::string_view message,
                         bool use_rag, CancelReceiver& cancel);

}  // namespace lorewell::services::ai
