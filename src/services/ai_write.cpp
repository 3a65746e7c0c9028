/*
 * Turns an action name and a text selection into a chat prompt and relays the model's streamed
 * reply to the page as events. run_write_assist looks up the model first, so a failed lookup
 * returns before any event is sent. build_write_messages then makes the message list, and the sink
 * forwards each piece while stream_ai_reply is running.
 */
#include "services/ai_write.hpp"

#include <fmt/format.h>

#include "database/ai.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::ai {

namespace {

struct WritePrompt {
  std::string_view action;
  std::string_view prompt;
};

constexpr WritePrompt kWritePrompts[] = {
    {"continue",
     "你是一个写作助手。请根据上下文和已有内容，自然地续写下去。只输出续写内容，不要重复已有内容。使用中文。"},
    {"summarize", "你是一个写作助手。请对以下文本进行简洁的总结概括。使用中文。"},
    {"rewrite",
     "你是一个写作助手。请改写以下文本，使其表达更加流畅、专业。保持原意不变。只输出改写后的内容。使用中文。"},
    {"translate_en", "你是一个翻译助手。请将以下文本翻译为英文。只输出翻译结果。"},
    {"translate_zh", "你是一个翻译助手。请将以下文本翻译为中文。只输出翻译结果。"},
    {"expand", "你是一个写作助手。请对以下文本进行扩展，补充更多细节和论述。使用中文。"},
    {"shorten", "你是一个写作助手。请精简以下文本，保留核心信息，减少冗余。使用中文。"},
};
constexpr std::string_view kGeneralPrompt = "你是一个写作助手。请按照用户的要求处理文本。使用中文。";

}  // namespace

// The match is exact and case-sensitive, so "Continue" gets the general prompt, not the one for
// "continue".
std::string_view write_assist_prompt(std::string_view action) {
  for (const auto& entry : kWritePrompts)
    if (entry.action == action) return entry.prompt;
  return kGeneralPrompt;
}

std::vector<ChatMessage> build_write_messages(std::string_view action, std::string_view selected_text,
                                              std::string_view context) {
  std::vector<ChatMessage> messages{{"system", std::string(write_assist_prompt(action))}};
  // Context is sent as a user turn with a canned assistant reply, which keeps the last user
  // message down to the selection alone.
  if (!context.empty()) {
    std::string background = strip_html_tags(context);
    // Cut after the tags are stripped, so markup does not use up kWriteContextChars.
    messages.push_back({"user", fmt::format("以下是笔记的上下文内容（供参考）：\n{}",
                                            unicode::take_chars(background, kWriteContextChars))});
    messages.push_back({"assistant", "好的，我已了解上下文。请提供需要处理的文本。"});
  }
  messages.push_back({"user", strip_html_tags(selected_text)});
  return messages;
}

Result<void> run_write_assist(AppState& state, const AppHandle& app, std::string_view action,
                              std::string_view selected_text, std::string_view context, CancelReceiver& cancel) {
  auto model = database::get_default_ai_model(state.db);
  if (!model) return std::unexpected(model.error());
  // Both callbacks hold app by reference, so the sink must not be kept beyond this call.
  ReplySink sink{
      [&](std::string_view piece) { app.emit("ai-write:token", Json(std::string(piece))); },
      [&](std::string_view text) { app.emit("ai-write:error", Json(std::string(text))); },
  };
  auto reply = stream_ai_reply(*model, build_write_messages(action, selected_text, context), cancel, sink);
  if (!reply) return std::unexpected(reply.error());
  // Sent on success only; a failed reply goes back to the caller as the error.
  app.emit("ai-write:done", Json(""));
  return {};
}

}  // namespace lorewell::services::ai
