/*
 * Runs one streamed exchange with a model service and turns its outcome into an answer or an error
 * text for the user. stream_ai_reply checks the provider and model id, builds the request and
 * gives stream_post a consumer. Received bytes pass through ReplyReader::feed, which cuts them
 * into lines for the NDJSON or SSE reader; each text piece found is appended to the reply and then
 * forwarded to the sink. The ReadState a reader returns decides whether the transfer goes on, and
 * finish() settles how a body that the service closed itself is judged. The other functions build
 * addresses, check header and id bytes and word the failures.
 */
#include "services/ai_provider.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/http_status.hpp"
#include "util/json.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::ai {

namespace {

using PlainJson = nlohmann::json;

struct ProviderEntry {
  std::string_view provider;
  Protocol protocol;
};

// Names are matched exactly, case included; a provider that is not listed here is refused before a
// request is built.
constexpr ProviderEntry kProviders[] = {
    {"ollama", Protocol::Ollama},           {"openai", Protocol::OpenAiCompatible},
    {"claude", Protocol::OpenAiCompatible}, {"deepseek", Protocol::OpenAiCompatible},
    {"zhipu", Protocol::OpenAiCompatible},
};

// The vendors' web consoles named in the low-balance hint.
constexpr std::string_view kDeepSeekConsole = "https://platform.deepseek.com";
constexpr std::string_view kOpenAiBillingConsole = "https://platform.openai.com/account/billing";
constexpr std::string_view kZhipuConsole = "https://open.bigmodel.cn";

// Both ends are inclusive, so a single status has the same number twice.
struct StatusHint {
  long from;
  long to;
  std::string_view title;
  std::string hint;
};

// Built on the first call because the 402 hint is formatted at run time; a static local is
// initialised once even with several turns running. The ranges do not overlap, so the first match
// in http_error_hint is the sole match; an overlapping entry would make the order matter.
const std::vector<StatusHint>& status_hints() {
  static const std::vector<StatusHint> hints = {
      {401, 401, "API Key 无效或已过期",
       "请到设置页重新检查 API Key；注意不同厂商 Key 不通用（OpenAI/DeepSeek/智谱 各有各的）。"},
      {402, 402, "账户余额不足",
       fmt::format("请到对应厂商控制台充值：\n· DeepSeek: {}\n· OpenAI:   {}\n· 智谱 GLM: {}\n"
                   "想免费试用可切到「智谱 GLM」→ 模型选 glm-4-flash。",
                   kDeepSeekConsole, kOpenAiBillingConsole, kZhipuConsole)},
      {403, 403, "无访问权限", "该 API Key 没有此模型/接口的权限，检查后台是否开通对应能力。"},
      {404, 404, "模型或接口不存在",
       "检查「模型标识」是否填对（如 deepseek-chat / glm-4-flash / gpt-4o-mini），以及 API 地址是否正确。"},
      {429, 429, "请求被限流", "短时间内请求过多，稍等片刻再试；付费账户限流更宽松。"},
      {500, 599, "服务端暂时故障", "不是你的配置问题，稍后再试；如持续报错可到厂商状态页查看。"},
  };
  return hints;
}

// The client names the TLS layer in every handshake and certificate failure.
bool is_tls_failure(std::string_view text) {
  // Lower-cased once so that "SSL", "TLS" and "Certificate" all match the lower-case words
  // searched for below.
  std::string lower = unicode::to_lower(unicode::lossy(text));
  return lower.find("ssl") != std::string::npos || lower.find("tls") != std::string::npos ||
         lower.find("certificate") != std::string::npos;
}

struct Address {
  std::string_view path;  // up to the query string or fragment
  std::string_view rest;  // from the "?" or "#" on
};

Address split_address(std::string_view api_url) {
  std::string_view trimmed = unicode::trim(api_url);
  std::size_t at = trimmed.find_first_of("?#");
  if (at == std::string_view::npos) return {trimmed, {}};
  return {trimmed.substr(0, at), trimmed.substr(at)};
}

std::string_view trim_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

// Accepts "v1", "v4" or "v1.5"; refuses "v" alone, "v1beta" and "V1".
bool is_version_segment(std::string_view segment) {
  if (segment.size() < 2 || segment[0] != 'v') return false;
  return segment.substr(1).find_first_not_of("0123456789.") == std::string_view::npos;
}

// With exceptions turned off, malformed text yields a discarded value. That is not an object, so
// member() returns null for it and callers may look up keys without a check of their own.
PlainJson parse_or_discarded(std::string_view text) { return PlainJson::parse(text, nullptr, false); }

// The member `key` of an object, or null.
const PlainJson* member(const PlainJson& value, const char* key) {
  // The pointer reaches into `value` and is valid only while that lives. A member holding JSON
  // null gives a non-null pointer, which is why the readers also test is_null() on "error".
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A service's error value as text: a string as it is, {"message": ...} by its message (with a
// string code after it, which the chat's retry rule looks for), anything else as compact JSON.
std::string service_error_text(const PlainJson& error) {
  if (error.is_string()) return error.get<std::string>();
  if (const PlainJson* message = member(error, "message"); message && message->is_string()) {
    std::string text = message->get<std::string>();
    // With message "too long" and code "context_length_exceeded" the text is "too long
    // (context_length_exceeded)". A numeric code is left out.
    if (const PlainJson* code = member(error, "code"); code && code->is_string())
      text += fmt::format(" ({})", code->get_ref<const std::string&>());
    return text;
  }
  // The replace handler substitutes invalid UTF-8; the default one would throw.
  return error.dump(-1, ' ', false, PlainJson::error_handler_t::replace);
}

// The `code` of {"error":{"code":"..."}}, or empty.
std::string error_body_code(std::string_view body) {
  PlainJson parsed = parse_or_discarded(body);
  const PlainJson* error = member(parsed, "error");
  const PlainJson* code = error ? member(*error, "code") : nullptr;
  // Copied out, since `code` points into `parsed`, which ends with this call.
  return code && code->is_string() ? code->get<std::string>() : std::string();
}

// Feeds the body into a reader and collects the answer.
class ReaderConsumer : public StreamConsumer {
 public:
  explicit ReaderConsumer(ReplyReader& reader) : reader_(reader) {}
  bool on_bytes(std::string_view bytes) override {
    // Kept because stream_post reports only that the consumer stopped; stream_ai_reply reads this
    // state afterwards to tell a complete answer from a service error.
    state_ = reader_.feed(bytes);
    // Done and Failed both end the transfer.
    return state_.kind == ReadState::Kind::More;
  }
  const ReadState& state() const { return state_; }

 private:
  // Not owned; the reader must outlive the consumer.
  ReplyReader& reader_;
  ReadState state_;
};

ReadState failed(std::string text) { return {ReadState::Kind::Failed, std::move(text)}; }

// A body that ended before its end marker: the answer so far is kept and told as cut.
constexpr std::string_view kCutText = "回答在完成前中断：AI 服务没有发送结束标记就关闭了连接";

}  // namespace

std::optional<Protocol> provider_protocol(std::string_view provider) {
  for (const auto& entry : kProviders)
    if (entry.provider == provider) return entry.protocol;
  return std::nullopt;
}

std::string chat_request_body(std::string_view model_id, const std::vector<ChatMessage>& messages) {
  // Members in alphabetical order, as the services have always been sent them.
  Json list = Json::array();
  for (const auto& m : messages) {
    Json item = Json::object();
    item["content"] = m.content;
    item["role"] = m.role;
    list.push_back(std::move(item));
  }
  Json body = Json::object();
  body["messages"] = std::move(list);
  body["model"] = std::string(model_id);
  body["stream"] = true;
  return json::dump(body);
}

std::string ollama_chat_url(std::string_view api_url) {
  auto [path, rest] = split_address(api_url);
  return std::string(trim_trailing_slashes(path)) + "/api/chat" + std::string(rest);
}

std::string chat_completions_url(std::string_view api_url) {
  auto [path, rest] = split_address(api_url);
  std::string_view stem = trim_trailing_slashes(path);
  std::string url(stem);
  if (!stem.ends_with("/chat/completions")) {
    std::size_t slash = stem.rfind('/');
    std::string_view last = slash == std::string_view::npos ? stem : stem.substr(slash + 1);
    url += is_version_segment(last) ? "/chat/completions" : "/v1/chat/completions";
  }
  return url + std::string(rest);
}

std::string log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, because as negative chars the bytes of multi-byte characters would pass the "< 0x20"
  // test and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      // The backslash is doubled so that a literal backslash followed by "n" stays distinct from
      // an escaped line break.
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // An escape byte becomes "\x1b"; bytes from 0x80 up pass unchanged, which keeps UTF-8 text
        // readable.
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The limit counts characters, not bytes, so no character is split. A text of exactly kErrorChars
// is returned whole; a longer one ends up one character over the limit because of the "…".
std::string readable_error(std::string_view text) {
  std::string valid = unicode::lossy(text);
  if (unicode::char_count(valid) <= kErrorChars) return valid;
  return std::string(unicode::take_chars(valid, kErrorChars)) + "…";
}

std::string describe_send_error(const StreamError& error, std::string_view url) {
  std::string where(split_address(url).path);
  // Tested before connect_failure because a time-out during the handshake can carry both marks,
  // and the encryption advice is the more specific one. `where` leaves out the query string and
  // fragment.
  if (is_tls_failure(error.text))
    return fmt::format(
        "无法与 AI 服务建立加密连接 ({})。\n该地址可能不是 HTTPS 服务（此时应以 http:// 开头），或服务的证书不受信任。"
        "请检查设置里的 API 地址。",
        where);
  if (error.connect_failure)
    return fmt::format(
        "无法连接到 AI 服务 ({})。\n请检查 API 地址和端口是否正确、服务是否已启动；若设置了代理，确认代理可用。",
        where);
  return fmt::format("API 请求失败: {}", readable_error(error.text));
}

// An empty key passes this check, so stream_ai_reply tests for one first and then sends no
// Authorization header.
Result<std::string> bearer_auth_header(std::string_view key) {
  // A header value may hold visible bytes, blanks and tabs; a line break would start a new header.
  for (unsigned char c : key)
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return std::unexpected(AppError::invalid_input("API Key 含有回车、换行等控制字符，不能作为请求头发送"));
  return fmt::format("Authorization: Bearer {}", key);
}

// Returns the problem's text, or nullopt when there is none. Unlike in the key, a tab is refused
// here too.
std::optional<std::string> model_id_problem(std::string_view model_id) {
  // The id goes into the request body and the log line; a control character would end that line.
  for (unsigned char c : model_id)
    if (c < 0x20 || c == 0x7f) return std::string("模型标识不能包含回车、换行等控制字符");
  return std::nullopt;
}

std::string status_text(long status) {
  if (auto phrase = http::reason_phrase(status)) return fmt::format("{} {}", status, *phrase);
  return fmt::format("{} <unknown status code>", status);
}

// Unlike the general wording, this one shows the full request address and keeps the client's own
// error text. TLS failures share the general text.
std::string describe_ollama_send_error(const StreamError& error, std::string_view url) {
  if (is_tls_failure(error.text)) return describe_send_error(error, url);
  if (error.connect_failure)
    return fmt::format(
        "无法连接到 Ollama 服务 ({})。请确认：\n1. Ollama 已启动（命令行运行 `ollama serve`）\n2. "
        "设置里的 API 地址正确\n3. 若设置了系统代理，确保其不拦截本地请求\n原始错误: {}",
        url, readable_error(error.text));
  return fmt::format("Ollama 请求失败: {}", readable_error(error.text));
}

// The detail is the service's error.message when that is a string; otherwise, as with an HTML page
// or {"error":"text"}, it is the first 200 characters of the body. A 503 falls in the 500 to 599
// entry, while a 418 matches none and gets the plain text at the end.
std::string http_error_hint(long status, std::string_view body) {
  std::string detail;
  PlainJson parsed = parse_or_discarded(body);
  const PlainJson* message = nullptr;
  if (const PlainJson* error = member(parsed, "error")) message = member(*error, "message");
  if (message && message->is_string()) {
    detail = readable_error(message->get_ref<const std::string&>());
  } else {
    detail = std::string(unicode::take_chars(body, 200));
  }
  for (const auto& entry : status_hints())
    if (status >= entry.from && status <= entry.to)
      return fmt::format("{} ({})\n{}\n\n详情: {}", entry.title, status_text(status), entry.hint, detail);
  return fmt::format("AI 服务返回错误 ({})\n详情: {}", status_text(status), detail);
}

// "a<b>c</b>d" gives "acd". After a "<" that is never closed the rest is dropped, and a ">"
// outside a tag is dropped as well. Entities such as "&amp;" stay as they are.
std::string strip_html_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  // "<" and ">" are single bytes that never occur inside a multi-byte character.
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  return out;
}

// ---- Stream readers ---------------------------------------------------------------------------

ReadState ReplyReader::feed(std::string_view bytes) {
  // Pieces may end inside a line or even a character, so the unfinished tail waits here: "ab\ncd"
  // followed by "e\n" yields the lines "ab" and "cde".
  buffer_.append(bytes);
  std::size_t start = 0;
  ReadState state;
  // Stops at the first line whose state is not More, leaving later lines unread. The step to nl +
  // 1 still runs for that line, so it counts as consumed.
  for (std::size_t nl; state.kind == ReadState::Kind::More && (nl = buffer_.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    std::string_view raw(buffer_.data() + start, nl - start);
    // A line break never falls inside a UTF-8 character, so whole lines decode on their own.
    if (unicode::is_valid_utf8(raw)) {
      state = line(raw);
    } else {
      state = line(unicode::lossy(raw));
    }
  }
  // Erased only after the loop, because `raw` is a view into buffer_ while line() runs.
  buffer_.erase(0, start);
  return state;
}

std::string ReplyReader::take_rest() {
  std::string rest = unicode::lossy(buffer_);
  buffer_.clear();
  return rest;
}

// Blank lines and lines that are not JSON are skipped, and reading goes on.
ReadState NdjsonReader::line(std::string_view text) {
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.empty()) return {};
  PlainJson value = parse_or_discarded(text);
  if (value.is_discarded()) return {};
  // A service error ends the answer as that error, not as an empty success.
  if (const PlainJson* error = member(value, "error"); error && !error->is_null())
    return failed(fmt::format("Ollama 返回错误: {}", readable_error(service_error_text(*error))));
  if (const PlainJson* message = member(value, "message")) {
    if (const PlainJson* content = member(*message, "content"); content && content->is_string()) {
      // Set for empty content too: finish() uses it to tell an answer that broke off from one that
      // never began.
      any_piece_ = true;
      piece(content->get_ref<const std::string&>());
    }
  }
  // Checked after the content, so text carried by the closing line is still handed on.
  if (const PlainJson* done = member(value, "done"); done && done->is_boolean() && done->get<bool>())
    return {ReadState::Kind::Done, {}};
  return {};
}

// The last line may lack its line break, so the rest is read as a line first; a "done" or an error
// in it decides the result. An empty rest changes nothing.
ReadState NdjsonReader::finish() {
  std::string rest = take_rest();
  if (ReadState state = line(rest); state.kind != ReadState::Kind::More) return state;
  if (!any_piece_) return failed("Ollama 没有返回任何内容，回答在完成前中断");
  return {ReadState::Kind::Cut, std::string(kCutText)};
}

ReadState SseReader::line(std::string_view raw) {
  std::string_view text = unicode::trim(raw);
  // Only noted: More is still returned, so the transfer runs until the service closes the body,
  // and finish() then reports Done.
  if (text == "data: [DONE]") ended_ = true;
  // Other event-stream lines, such as "event:" fields and ":" comments, are skipped.
  if (text.empty() || text == "data: [DONE]" || !text.starts_with("data: ")) return {};
  // 6 is the length of "data: ".
  PlainJson value = parse_or_discarded(text.substr(6));
  if (value.is_discarded()) return {};
  if (const PlainJson* error = member(value, "error"); error && !error->is_null())
    return failed(fmt::format("AI 服务返回错误: {}", readable_error(service_error_text(*error))));
  const PlainJson* choices = member(value, "choices");
  // An empty list must be caught here, since indexing element 0 below would be undefined. A delta
  // without string content, for example one with only a role, adds no piece.
  if (!choices || !choices->is_array() || choices->empty()) return {};
  const PlainJson* delta = member((*choices)[0], "delta");
  const PlainJson* content = delta ? member(*delta, "content") : nullptr;
  if (content && content->is_string()) {
    any_piece_ = true;
    piece(content->get_ref<const std::string&>());
  }
  return {};
}

ReadState SseReader::finish() {
  take_rest();  // an event without its closing line break is dropped
  // Comes before the any_piece_ test, so a stream that ended properly without text is an empty
  // answer, not an error.
  if (ended_) return {ReadState::Kind::Done, {}};
  if (!any_piece_) return failed("AI 服务没有返回任何内容，回答在完成前中断");
  return {ReadState::Kind::Cut, std::string(kCutText)};
}

// ---- The exchange -----------------------------------------------------------------------------

Result<AiReply> stream_ai_reply(const AiModel& model, const std::vector<ChatMessage>& messages, CancelReceiver& cancel,
                                const ReplySink& sink) {
  auto protocol = provider_protocol(model.provider);
  if (!protocol) return std::unexpected(AppError::custom(fmt::format("不支持的模型提供商: {}", model.provider)));
  if (auto problem = model_id_problem(model.model_id)) return std::unexpected(AppError::custom(std::move(*problem)));

  StreamRequest request;
  request.body = chat_request_body(model.model_id, messages);
  request.headers.push_back("Content-Type: application/json");
  bool ollama = *protocol == Protocol::Ollama;
  if (ollama) {
    request.url = ollama_chat_url(model.api_url);
    // Ollama requests bypass configured and environment proxies; requests to the other providers
    // keep libcurl's proxy handling.
    request.use_proxy = false;
  } else {
    request.url = chat_completions_url(model.api_url);
    if (model.api_key && !model.api_key->empty()) {
      auto header = bearer_auth_header(*model.api_key);
      if (!header) return std::unexpected(AppError::custom(fmt::format("API 请求失败: {}", header.error().detail())));
      request.headers.push_back(std::move(*header));
    }
  }

  AiReply reply;
  // Captures `reply` and `sink` by reference. It runs on this thread inside stream_post and
  // reader.finish(), so both are still alive.
  auto on_piece = [&](std::string_view piece) {
    reply.text.append(piece);
    if (sink.on_token) sink.on_token(piece);
  };
  NdjsonReader ndjson(on_piece);
  SseReader sse(on_piece);
  ReplyReader& reader = ollama ? static_cast<ReplyReader&>(ndjson) : static_cast<ReplyReader&>(sse);
  ReaderConsumer consumer(reader);

  // Blocks until the exchange ends; on_token is called during this time, before it is known
  // whether the turn succeeds.
  auto end = stream_post(request, consumer, cancel, exchange_limits());
  if (!end) {
    const StreamError& e = end.error();
    switch (e.stage) {
      case StreamError::Stage::Send:
        return std::unexpected(AppError::custom(ollama ? describe_ollama_send_error(e, request.url)
                                                       : describe_send_error(e, request.url)));
      case StreamError::Stage::Status: {
        std::string body = unicode::lossy(e.body);
        // Passed on separately because http_error_hint shows the service's message but not its
        // code.
        if (std::string code = error_body_code(body); !code.empty() && sink.on_error_code) sink.on_error_code(code);
        return std::unexpected(AppError::custom(
            ollama ? fmt::format("Ollama 返回错误 {}: {}", status_text(e.status), unicode::take_chars(body, 200))
                   : http_error_hint(e.status, body)));
      }
      case StreamError::Stage::Body: {
        std::string text = readable_error(e.text);
        // on_error is called only for a stream that broke off, here and for Cut below; send
        // failures, error statuses and errors reported by the service are just returned.
        if (sink.on_error) sink.on_error(text);
        return std::unexpected(AppError::custom(fmt::format("流读取错误: {}", text)));
      }
    }
  }
  switch (*end) {
    case StreamEnd::Cancelled:
      // A cancel is a success result: the text received so far is returned with the flag set.
      reply.cancelled = true;
      return reply;
    // A service's own error in the stream is answered like an error status, not as a broken stream.
    case StreamEnd::Stopped:
      // Failed here is an error line sent inside a 2xx body. Otherwise the reader returned Done,
      // which during the transfer only the NDJSON reader does.
      if (consumer.state().kind == ReadState::Kind::Failed)
        return std::unexpected(AppError::custom(consumer.state().error));
      return reply;
    case StreamEnd::Finished: {
      // The body closed without the reader stopping it, so the end marker may be missing or still
      // in the buffer; finish() decides between a whole, a cut and a failed answer.
      ReadState state = reader.finish();
      if (state.kind == ReadState::Kind::Failed) return std::unexpected(AppError::custom(std::move(state.error)));
      // Told as a broken stream, with the pieces already handed on.
      if (state.kind == ReadState::Kind::Cut) {
        if (sink.on_error) sink.on_error(state.error);
        return std::unexpected(AppError::custom(fmt::format("流读取错误: {}", state.error)));
      }
      return reply;
    }
  }
  return reply;
}

}  // namespace lorewell::services::ai
