#include "services/ai_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include <fmt/format.h>

namespace lorewell::services::ai {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex limits_mutex;
ExchangeLimits current_limits;

// An error body is only shown to the user; a runaway one is not kept whole.
constexpr std::size_t kErrorBodyLimit = 1 << 20;

bool is_success(long status) { return status >= 200 && status <= 299; }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
      return true;
    default:
      return false;
  }
}

std::string too_large_text(std::size_t bytes) {
  return fmt::format("AI 服务的回答超过 {} MB，已停止接收", bytes >> 20);
}

std::string idle_text(std::chrono::milliseconds idle) {
  return fmt::format("超过 {:g} 秒没有收到 AI 服务的数据", static_cast<double>(idle.count()) / 1000.0);
}

// True once the connection to the service stood: a silence after that is a service that stopped
// answering, not one that could not be reached.
bool connected(CURL* easy) {
  curl_off_t micros = 0;
  return curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &micros) == CURLE_OK && micros > 0;
}

// The state the callbacks share with the loop.
struct Transfer {
  explicit Transfer(StreamConsumer& c) : consumer(c) {}
  StreamConsumer& consumer;
  CURL* easy = nullptr;
  Clock::time_point last_activity = Clock::now();
  bool headers_done = false;
  long status = 0;
  bool stopped = false;
  std::size_t max_answer = 0;
  std::size_t answered = 0;  // success body bytes so far
  bool too_large = false;
  std::string error_body;

  void take_status() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    // 1xx responses are followed by the real one.
    if (code >= 200) {
      headers_done = true;
      status = code;
    }
  }
  // A cancel counts while connecting, waiting and streaming an answer, not while an error body
  // is read: an error status ends the exchange as that error.
  bool cancellable() const { return !headers_done || is_success(status); }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * count;
  t.last_activity = Clock::now();
  std::string_view line(data, len);
  if (!t.headers_done && (line == "\r\n" || line == "\n")) t.take_status();
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * count;
  t.last_activity = Clock::now();
  if (!t.headers_done) t.take_status();
  if (!is_success(t.status)) {
    t.error_body.append(data, std::min(len, kErrorBodyLimit - std::min(kErrorBodyLimit, t.error_body.size())));
    return len;
  }
  std::size_t room = t.max_answer - std::min(t.max_answer, t.answered);
  std::size_t taken = std::min(len, room);
  t.answered += taken;
  if (taken > 0 && !t.consumer.on_bytes(std::string_view(data, taken))) {
    t.stopped = true;
    return 0;  // ends the transfer; the loop sees `stopped`
  }
  if (taken < len) {
    t.too_large = true;
    return 0;  // ends the transfer; the loop sees `too_large`
  }
  return len;
}

// Owns the handles; the cancel waker is removed before the multi handle it wakes goes away.
struct Handles {
  explicit Handles(CancelReceiver& c) : cancel(c) {}
  ~Handles() {
    cancel.clear_waker();
    if (multi && easy && added) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headers) curl_slist_free_all(headers);
  }
  CancelReceiver& cancel;
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  bool added = false;
};

StreamError send_error(std::string text, bool connect_failure) {
  StreamError e;
  e.stage = StreamError::Stage::Send;
  e.text = std::move(text);
  e.connect_failure = connect_failure;
  return e;
}

StreamError status_error(long status, std::string body) {
  StreamError e;
  e.stage = StreamError::Stage::Status;
  e.status = status;
  e.body = std::move(body);
  return e;
}

StreamError body_error(std::string text) {
  StreamError e;
  e.stage = StreamError::Stage::Body;
  e.text = std::move(text);
  return e;
}

// The failure of a transfer that ended with `text` at the stage it had reached.
StreamError failure(const Transfer& t, std::string text, bool connect_failure) {
  if (!t.headers_done) return send_error(std::move(text), connect_failure);
  if (!is_success(t.status)) return status_error(t.status, "");
  return body_error(std::move(text));
}

}  // namespace

ExchangeLimits exchange_limits() {
  std::lock_guard lock(limits_mutex);
  return current_limits;
}

void set_exchange_limits(ExchangeLimits limits) {
  std::lock_guard lock(limits_mutex);
  current_limits = limits;
}

std::expected<StreamEnd, StreamError> stream_post(const StreamRequest& request, StreamConsumer& consumer,
                                                  CancelReceiver& cancel, const ExchangeLimits& limits) {
  init_curl_once();
  Handles h(cancel);
  if (!h.easy || !h.multi) return std::unexpected(send_error("无法创建 HTTP 客户端", false));

  Transfer t(consumer);
  t.easy = h.easy;
  t.max_answer = limits.max_answer_bytes;
  char errbuf[CURL_ERROR_SIZE] = {};
  for (const auto& line : request.headers) h.headers = curl_slist_append(h.headers, line.c_str());
  // No "Expect: 100-continue" round trip before the body.
  h.headers = curl_slist_append(h.headers, "Expect:");

  curl_easy_setopt(h.easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h.easy, CURLOPT_POST, 1L);
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(h.easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h.easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h.easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // Model services speak HTTP; an address such as file:// must not read local files.
  curl_easy_setopt(h.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!request.use_proxy) curl_easy_setopt(h.easy, CURLOPT_PROXY, "");

  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK)
    return std::unexpected(send_error("无法创建 HTTP 客户端", false));
  h.added = true;
  cancel.set_waker([multi = h.multi] { curl_multi_wakeup(multi); });
  bool watching = true;

  CURLcode result = CURLE_OK;
  for (;;) {
    if (watching && t.cancellable() && cancel.changed()) {
      if (cancel.raised()) return StreamEnd::Cancelled;
      // Closed without a cancel: nobody can reach this request any more; stop watching.
      watching = false;
      cancel.clear_waker();
    }
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(h.multi, &running); mc != CURLM_OK)
      return std::unexpected(failure(t, curl_multi_strerror(mc), false));
    if (t.stopped) return StreamEnd::Stopped;
    if (t.too_large) return std::unexpected(body_error(too_large_text(limits.max_answer_bytes)));
    int queued = 0;
    if (CURLMsg* msg = curl_multi_info_read(h.multi, &queued); msg && msg->msg == CURLMSG_DONE) {
      result = msg->data.result;
      break;
    }
    auto now = Clock::now();
    auto deadline = t.last_activity + limits.idle;
    if (now >= deadline) return std::unexpected(failure(t, idle_text(limits.idle), !connected(h.easy)));
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, INT_MAX)), nullptr);
  }

  if (t.stopped) return StreamEnd::Stopped;
  if (t.too_large) return std::unexpected(body_error(too_large_text(limits.max_answer_bytes)));
  if (result == CURLE_OK) {
    if (!t.headers_done) t.take_status();
    if (!is_success(t.status)) return std::unexpected(status_error(t.status, std::move(t.error_body)));
    return StreamEnd::Finished;
  }
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
  return std::unexpected(failure(t, std::move(text), is_connect_failure(result)));
}

}  // namespace lorewell::services::ai
