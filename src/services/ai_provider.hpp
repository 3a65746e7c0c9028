// The model exchange: one streamed chat request to an Ollama server (newline-delimited JSON) or
// an OpenAI-compatible service (server-sent events), chosen by the model's provider. Every piece
// of the answer goes to the caller's sink as soon as its line or event is complete; the exchange
// stops early on the cancel signal and turns every failure into the message the user sees. Also
// the pieces the exchange is made of — the endpoint rule, the two stream readers, the error
// texts — and the markup removal that prepares note text for prompts. Pure functions apart from
// stream_ai_reply, which does the network I/O on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "models/library.hpp"
#include "services/ai_http.hpp"
#include "util/cancel_signal.hpp"

namespace lorewell::services::ai {

inline constexpr std::string_view kLogTarget = "lorewell_lib::services::ai";

struct ChatMessage {
  std::string role;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

// The caller's callbacks: one piece of the answer, the text of an error that broke the stream,
// and the `code` member of an error status's JSON body ({"error":{"code":...}}), which the user's
// text may leave out. Called on the exchange's thread, in arrival order, never at the same time.
struct ReplySink {
  std::function<void(std::string_view)> on_token;
  std::function<void(std::string_view)> on_error;
  std::function<void(std::string_view)> on_error_code;
};

struct AiReply {
  std::string text;
  bool cancelled = false;
};

enum class Protocol { Ollama, OpenAiCompatible };

// The protocol of a provider value (compared exactly), or none for an unsupported one.
std::optional<Protocol> provider_protocol(std::string_view provider);

// Sends the messages to the model's service and streams the answer into the sink. Fails with a
// Custom error whose text is the user's message.
Result<AiReply> stream_ai_reply(const AiModel& model, const std::vector<ChatMessage>& messages, CancelReceiver& cancel,
                                const ReplySink& sink);

// {"messages":[{"content":..,"role":..},..],"model":..,"stream":true}, compact.
std::string chat_request_body(std::string_view model_id, const std::vector<ChatMessage>& messages);
// The address as typed has its blanks around it dropped; the path rules apply to what comes
// before a "?" or "#", which is kept after the path as it is.
// Ollama: the path without trailing "/" followed by "/api/chat".
std::string ollama_chat_url(std::string_view api_url);
std::string chat_completions_url(std::string_view api_url);

// Outside text for a log line: control characters (line breaks above all) and the backslash
// written as escapes, so that a value can never start a line of its own.
std::string log_text(std::string_view text);
// An error text as the user reads it: at most kErrorChars characters, "…" where it was cut.
inline constexpr std::size_t kErrorChars = 300;
std::string readable_error(std::string_view text);
// The words for a request that got no response from an OpenAI-compatible service: a refused
// connection and a failed TLS handshake told as such, anything else with the client's text.
std::string describe_send_error(const StreamError& error, std::string_view url);
// "Authorization: Bearer {key}", or InvalidInput with the reason the key cannot be a header value.
Result<std::string> bearer_auth_header(std::string_view key);

// Why the model id cannot be sent (a control character), or none.
std::optional<std::string> model_id_problem(std::string_view model_id);
// "404 Not Found"; "<unknown status code>" in place of a phrase the registry does not have.
std::string status_text(long status);
// The message of an Ollama request that got no response.
std::string describe_ollama_send_error(const StreamError& error, std::string_view url);
// The message of an OpenAI-compatible response with an error status.
std::string http_error_hint(long status, std::string_view body);

// Everything from a "<" to the next ">" removed, both characters always dropped.
std::string strip_html_tags(std::string_view text);

// What a stream reader made of the bytes so far.
struct ReadState {
  // Cut: the body ended before the answer's end marker, after some of the answer.
  enum class Kind { More, Done, Failed, Cut };
  Kind kind = Kind::More;
  // Failed: the service's own error, as the user reads it; Cut: what the user is told.
  std::string error;
};

// Turns the bytes of an answer body into pieces. Bytes may arrive split anywhere, inside a line
// or a UTF-8 character; each piece is whole, valid text.
class ReplyReader {
 public:
  using PieceFn = std::function<void(std::string_view)>;
  explicit ReplyReader(PieceFn on_piece) : on_piece_(std::move(on_piece)) {}
  virtual ~ReplyReader() = default;
  ReadState feed(std::string_view bytes);
  // The body has ended.
  virtual ReadState finish() = 0;

 protected:
  // One complete line without its "\n", valid UTF-8.
  virtual ReadState line(std::string_view text) = 0;
  // The bytes after the last "\n", taken out of the buffer, decoded.
  std::string take_rest();
  void piece(std::string_view text) { on_piece_(text); }

 private:
  PieceFn on_piece_;
  std::string buffer_;
};

// Ollama: one JSON object per line; message.content is a piece, done true ends the answer. A
// body that ends without it is cut, or fails when it brought no piece at all.
class NdjsonReader : public ReplyReader {
 public:
  using ReplyReader::ReplyReader;
  ReadState finish() override;

 protected:
  ReadState line(std::string_view text) override;

 private:
  bool any_piece_ = false;
};

// OpenAI-compatible: "data: {json}" events; choices[0].delta.content is a piece. The answer ends
// when the body does; one without "data: [DONE]" before that is cut, or fails when it brought no
// piece at all.
class SseReader : public ReplyReader {
 public:
  using ReplyReader::ReplyReader;
  ReadState finish() override;

 protected:
  ReadState line(std::string_view text) override;

 private:
  bool ended_ = false;
  bool any_piece_ = false;
};

}  // namespace lorewell::services::ai
