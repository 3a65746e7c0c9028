// Commands of the AI assistant: the model and conversation store and the message list run in
// place; the chat turn and the writing assistant run on the worker pool, registered for
// cancellation for as long as they run; the two cancel commands raise their signals.
#include "database/ai.hpp"
#include "commands/dispatch.hpp"
#include "services/ai_cancel.hpp"
#include "services/ai_chat.hpp"
#include "services/ai_write.hpp"

namespace lorewell::commands {

namespace {

namespace ai = services::ai;

// The model as stored after a write, read back.
Reply respond_model(AppState& st, Result<std::int64_t> written) {
  // A failed write is answered with its own error, and nothing is read back.
  if (!written) return Reply::reject(written.error().text());
  return respond(database::get_ai_model(st.db, *written));
}

// The handlers below share one form: take the state, read the arguments, make one database call
// and turn its result into the reply.
Reply list_ai_models(Invocation& inv) {
  LW_STATE(st, inv);
  return respond(database::list_ai_models(st.db));
}

Reply create_ai_model(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(input, inv.arg<AiModelInput>("input"));
  // The insert yields the id of the new model, by which respond_model reads the row back.
  return respond_model(st, database::insert_ai_model(st.db, input));
}

Reply update_ai_model(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(input, inv.arg<AiModelInput>("input"));
  auto updated = database::update_ai_model(st.db, id, input);
  // The update's own value is not used, so on success the id of the call is passed on: updating
  // model 7 reads model 7 back. An error goes through unchanged.
  return respond_model(st, updated ? Result<std::int64_t>(id) : std::unexpected(updated.error()));
}

Reply delete_ai_model(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  return respond(database::delete_ai_model(st.db, id));
}

Reply set_default_ai_model(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  return respond(database::set_default_ai_model(st.db, id));
}

Reply list_ai_conversations(Invocation& inv) {
  LW_STATE(st, inv);
  return respond(database::list_ai_conversations(st.db));
}

Reply create_ai_conversation(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(title, inv.opt<std::string>("title"));
  LW_ARG(model_id, inv.opt<std::int64_t>("modelId"));
  // Without a modelId the default model is used. If that lookup fails, the call is rejected and no
  // conversation is stored.
  if (!model_id) {
    auto model = database::get_default_ai_model(st.db);
    if (!model) return Reply::reject(model.error().text());
    model_id = model->id;
  }
  // Only an absent title gets the default text; an empty one is passed on as given.
  return respond(database::insert_ai_conversation(st.db, title.value_or("新对话"), *model_id));
}

// Conversation ids and the writing assistant's key share one registry of running requests. The
// check on the id keeps a call that carries that key from stopping the writing assistant.
Reply delete_ai_conversation(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  // An answer still streaming ends first; its turn then finds the conversation gone and stores
  // nothing. A cancel that cannot be raised leaves that turn to the same rule.
  if (id != ai::kWriteAssistKey) (void)ai::cancel_request(st.ai_requests, id);
  // Runs whatever the cancel returned, so a conversation with no answer under way is deleted in
  // the same way.
  return respond(database::delete_ai_conversation(st.db, id));
}

Reply rename_ai_conversation(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(title, inv.arg<std::string>("title"));
  return respond(database::rename_ai_conversation(st.db, id, title));
}

Reply update_ai_conversation_model(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(id, inv.arg<std::int64_t>("id"));
  LW_ARG(model_id, inv.arg<std::int64_t>("modelId"));
  return respond(database::update_ai_conversation_model(st.db, id, model_id));
}

Reply list_ai_messages(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(conversation_id, inv.arg<std::int64_t>("conversationId"));
  return respond(database::query_ai_messages(st.db, conversation_id));
}

// One chat turn, registered under its conversation id so that cancel_ai_generation can find it.
// The body returns only when the turn has ended, which is why the table marks it as spawned.
Reply send_ai_message(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(conversation_id, inv.arg<std::int64_t>("conversationId"));
  LW_ARG(message, inv.arg<std::string>("message"));
  LW_ARG(use_rag, inv.opt<bool>("useRag"));
  // The lambda refers to the locals of this function, so it must have finished before
  // run_cancellable returns.
  return respond(ai::run_cancellable(st.ai_requests, conversation_id, [&](CancelReceiver& cancel) {
    // useRag is on unless the call says false.
    return ai::run_ai_chat(st, inv.app(), conversation_id, message, use_rag.value_or(true), cancel);
  }));
}

// Uses the same key as send_ai_message. It runs in place, so it does not have to wait for a worker
// while the turn it should stop occupies one.
Reply cancel_ai_generation(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(conversation_id, inv.arg<std::int64_t>("conversationId"));
  return respond(ai::cancel_request(st.ai_requests, conversation_id));
}

// Works like send_ai_message but registers under one fixed key, so its cancel command needs no
// argument.
Reply ai_write_assist(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(action, inv.arg<std::string>("action"));
  LW_ARG(selected_text, inv.arg<std::string>("selectedText"));
  LW_ARG(context, inv.opt<std::string>("context"));
  return respond(ai::run_cancellable(st.ai_requests, ai::kWriteAssistKey, [&](CancelReceiver& cancel) {
    // An absent context is handed on as an empty string.
    return ai::run_write_assist(st, inv.app(), action, selected_text, context.value_or(""), cancel);
  }));
}

Reply cancel_ai_write_assist(Invocation& inv) {
  LW_STATE(st, inv);
  return respond(ai::cancel_request(st.ai_requests, ai::kWriteAssistKey));
}

// Each name must be spelled exactly as in kCommandNames, or the command table leaves the entry out
// without a message. The two spawned entries go to the network workers; the others keep the
// default of CommandEntry.
constexpr CommandEntry kCommands[] = {
    {"list_ai_models", list_ai_models},
    {"create_ai_model", create_ai_model},
    {"update_ai_model", update_ai_model},
    {"delete_ai_model", delete_ai_model},
    {"set_default_ai_model", set_default_ai_model},
    {"list_ai_conversations", list_ai_conversations},
    {"create_ai_conversation", create_ai_conversation},
    {"delete_ai_conversation", delete_ai_conversation},
    {"rename_ai_conversation", rename_ai_conversation},
    {"update_ai_conversation_model", update_ai_conversation_model},
    {"list_ai_messages", list_ai_messages},
    {"send_ai_message", send_ai_message, Runs::Spawned},
    {"cancel_ai_generation", cancel_ai_generation},
    {"ai_write_assist", ai_write_assist, Runs::Spawned},
    {"cancel_ai_write_assist", cancel_ai_write_assist},
};

}  // namespace

// The span and the pointers the command table takes from it stay valid because the array has
// static storage.
std::span<const CommandEntry> ai_commands() { return kCommands; }

}  // namespace lorewell::commands
