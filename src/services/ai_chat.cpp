#include "services/ai_chat.hpp"

#include <fmt/format.h>

#include "database/ai.hpp"
#include "database/with_connection.hpp"
#include "services/ai_retrieval.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::ai {

namespace {

constexpr std::string_view kSystemPrompt =
    "你是一个闻渊助手，帮助用户回答问题。请使用中文回答，回答要准确、简洁。\n\n原则：\n1. "
    "只根据已知信息作答，不要编造事实。\n2. 不确定或信息不足时，请明确说明，不要强行给出结论。";
constexpr std::string_view kContextRules =
    "\n\n接下来会提供检索到的笔记片段。请先判断这些笔记是否真的与用户问题相关：\n· "
    "若相关：基于笔记内容回答，必要时引用标题。\n· "
    "若不相关（例如笔记内容与用户问的主题明显无关）：请直接回答「未在笔记中找到相关内容」，不要从无关笔记里拼凑答案。"
    "\n\n";

// After the part of an answer whose stream broke: reopened, it must not read as complete.
constexpr std::string_view kCutMark = "\n\n（回答不完整）";

// Service error codes that mean the request was too long for the model.
constexpr std::string_view kRetryableCodes[] = {"convert_request_failed", "context_length_exceeded"};

bool is_retryable(std::string_view text, std::string_view code) {
  for (auto retryable : kRetryableCodes)
    if (text.find(retryable) != std::string_view::npos || code == retryable) return true;
  return false;
}

// True when the conversation is no longer there: deleted while the turn ran.
bool conversation_gone(AppState& state, std::int64_t conversation_id) {
  auto model = database::get_conversation_model_id(state.db, conversation_id);
  return !model && model.error().kind() == AppError::Kind::Database && model.error().sqlite_error().is_no_rows();
}

// Stores the answer and names a still untitled conversation after the question. False, and no
// error, when the conversation was deleted meanwhile: there is nowhere to keep the answer.
Result<bool> store_answer(AppState& state, std::int64_t conversation_id, std::string_view question,
                          const std::string& answer) {
  auto stored = database::insert_ai_message(state.db, conversation_id, "assistant", answer, std::nullopt);
  if (!stored) {
    if (conversation_gone(state, conversation_id)) return false;
    return std::unexpected(stored.error());
  }
  LW_TRY_VOID(database::touch_ai_conversation(state.db, conversation_id));
  if (std::string title = derive_chat_title(question); !title.empty())
    (void)database::title_untitled_conversation(state.db, conversation_id, title);
  return true;
}

// Stores the answer and says done.
Result<void> finish_turn(AppState& state, const AppHandle& app, std::int64_t conversation_id, std::string_view question,
                         const std::string& answer) {
  auto stored = store_answer(state, conversation_id, question, answer);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) app.emit("ai:done", Json(conversation_id));
  return {};
}

}  // namespace

std::string chat_system_prompt(std::string_view context_text) {
  std::string prompt(kSystemPrompt);
  if (!context_text.empty()) {
    prompt += kContextRules;
    prompt += context_text;
  }
  return prompt;
}

std::vector<ChatMessage> build_chat_messages(std::string_view provider, std::string_view system_prompt,
                                             const std::vector<AiMessage>& history, std::size_t limit) {
  std::vector<ChatMessage> list;
  if (provider != "claude") list.push_back({"system", std::string(system_prompt)});
  std::size_t keep = limit == 0 ? std::min<std::size_t>(1, history.size()) : std::min(limit, history.size());
  auto first = history.end() - static_cast<std::ptrdiff_t>(keep);
  auto user = std::find_if(first, history.end(), [](const AiMessage& m) { return m.role == "user"; });
  if (user != history.end()) first = user;
  std::string_view previous = "system";
  for (auto it = first; it != history.end(); ++it) {
    // Two rows of one role in a row: only the later is sent.
    if (it->role == previous && !list.empty()) list.pop_back();
    list.push_back({it->role, it->content});
    previous = it->role;
  }
  return list;
}

std::string derive_chat_title(std::string_view question) {
  std::string text = unicode::lossy(question);
  std::string joined;
  for (auto word : unicode::split_whitespace(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (unicode::char_count(joined) <= kTitleChars) return joined;
  return std::string(unicode::take_chars(joined, kTitleChars)) + "…";
}

Result<void> run_ai_chat(AppState& state, const AppHandle& app, std::int64_t conversation_id, std::string_view message,
                         bool use_rag, CancelReceiver& cancel) {
  auto model_id = database::get_conversation_model_id(state.db, conversation_id);
  if (!model_id) return std::unexpected(model_id.error());
  auto model = database::get_ai_model(state.db, *model_id);
  if (!model) return std::unexpected(model.error());
  // Before the request line is logged; an unsupported provider still answers as such below.
  if (provider_protocol(model->provider))
    if (auto problem = model_id_problem(model->model_id)) return std::unexpected(AppError::custom(std::move(*problem)));

  RetrievedNotes retrieved;
  if (use_rag) {
    auto found = retrieve_for_chat(state, message);
    if (!found) return std::unexpected(found.error());
    retrieved = std::move(*found);
  }

  auto question =
      database::insert_ai_message(state.db, conversation_id, "user", message, references_text(retrieved.note_ids));
  if (!question) {
    // Deleted while its notes were retrieved: the turn ends quietly.
    if (conversation_gone(state, conversation_id)) return {};
    return std::unexpected(question.error());
  }
  LW_TRY_VOID(database::touch_ai_conversation(state.db, conversation_id));
  auto history = database::query_ai_messages(state.db, conversation_id);
  if (!history) return std::unexpected(history.error());

  std::string prompt = chat_system_prompt(retrieved.context_text);
  // What this attempt streamed, whether its stream broke, and the service's error code.
  std::string streamed;
  bool broke = false;
  std::string error_code;
  ReplySink sink{
      [&](std::string_view piece) {
        streamed.append(piece);
        app.emit("ai:token", Json(std::string(piece)));
      },
      [&](std::string_view text) {
        broke = true;
        app.emit("ai:error", Json(std::string(text)));
      },
      [&](std::string_view code) { error_code = code; },
  };
  std::string last_error;
  for (std::size_t limit : kHistoryLimits) {
    auto messages = build_chat_messages(model->provider, prompt, *history, limit);
    log::info(kLogTarget, "AI Request: model={}, messages={}, max_history={}", log_text(model->model_id),
              messages.size(), limit);
    streamed.clear();
    broke = false;
    error_code.clear();
    auto reply = stream_ai_reply(*model, messages, cancel, sink);
    if (reply) {
      if (reply->cancelled) app.emit("ai:done", Json("cancelled"));
      return finish_turn(state, app, conversation_id, message, reply->text);
    }
    // An unsupported provider keeps the question: nothing was sent.
    if (!provider_protocol(model->provider)) return std::unexpected(reply.error());
    std::string text = reply.error().text();
    // A stream cut short keeps what it brought, answering the question; the turn still fails
    // with the break, which "ai:error" has already told.
    if (broke && !streamed.empty()) {
      auto stored = store_answer(state, conversation_id, message, streamed + std::string(kCutMark));
      if (!stored) return std::unexpected(stored.error());
      return std::unexpected(AppError::custom(std::move(text)));
    }
    if (!is_retryable(text, error_code)) {
      (void)database::delete_ai_message(state.db, question->id);
      return std::unexpected(AppError::custom(std::move(text)));
    }
    log::warn(kLogTarget, "API 请求失败(max_history={}), 尝试减少历史: {}", limit, log_text(readable_error(text)));
    last_error = std::move(text);
  }
  (void)database::delete_ai_message(state.db, question->id);
  return std::unexpected(AppError::custom(std::move(last_error)));
}

}  // namespace lorewell::services::ai
