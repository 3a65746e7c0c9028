/*
 * Carries a command's single answer back to the page's session and finds the channels named in its
 * arguments. Every resolve, reject and reply ends in send, which works on a state shared by all
 * copies of a responder.
 */
#include "shell/plugins/plugin.hpp"

#include <atomic>

namespace lorewell::shell {

struct Responder::State {
  std::weak_ptr<Session> session;
  std::int64_t id;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::weak_ptr<Session> session, std::int64_t id) : state_(std::make_shared<State>()) {
  state_->session = std::move(session);
  state_->id = id;
}

void Responder::send(bool ok, const std::string& value_json) const {
  // The atomic exchange lets only the first answer through, even when copies answer from different
  // threads.
  if (state_->answered.exchange(true)) return;
  // The weak pointer does not keep a closed session alive; its answer is dropped.
  if (auto s = state_->session.lock()) s->post(Session::reply_text(state_->id, ok, value_json));
}

void Responder::resolve(const Json& value) const { send(true, json::dump(value)); }
void Responder::reject(std::string_view text) const { send(false, json::dump(Json(std::string(text)))); }

void Responder::reject(const AppError& error) const { reject(error.text()); }

void Responder::reply(const Result<Json>& result) const {
  if (result) resolve(*result);
  else reject(result.error());
}

// Expects {"__channel__": 7} under the key; anything else gives null.
std::shared_ptr<Channel> PluginCall::channel(std::string_view key) const {
  if (!args || !args->is_object()) return nullptr;
  auto it = args->find(std::string(key));
  if (it == args->end() || !it->is_object()) return nullptr;
  auto ref = it->find("__channel__");
  if (ref == it->end() || !ref->is_number_integer()) return nullptr;
  return std::make_shared<Channel>(session, ref->get<std::int64_t>());
}

}  // namespace lorewell::shell
