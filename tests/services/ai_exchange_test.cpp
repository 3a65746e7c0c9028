// The model exchange over real HTTP against scripted model services on 127.0.0.1: what is sent,
// byte for byte; pieces handed on while the answer still streams; every failure as the user's
// message; the time-outs; and cancellation while connecting, waiting and streaming.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <future>

#include "services/ai_provider.hpp"
#include "support/fake_model_server.hpp"
#include "util/log.hpp"

namespace lorewell::services::ai {
namespace {

using namespace std::chrono_literals;
using testing::FakeModelServer;
using testing::FakeResponse;
namespace ollama = testing::ollama;
namespace openai = testing::openai;

// A model with fixed values apart from provider, address and key. The "m-1" set here is the model
// name that the expected request bodies contain.
AiModel model_of(std::string provider, std::string url, std::optional<std::string> key = std::nullopt) {
  AiModel m;
  m.id = 1;
  m.name = "test";
  m.provider = std::move(provider);
  m.api_url = std::move(url);
  m.api_key = std::move(key);
  m.model_id = "m-1";
  return m;
}

// Shorter limits for the life of a test.
class ScopedLimits {
 public:
  // The old limits are saved before the new ones are set, and the destructor puts them back even
  // when an ASSERT leaves the test early. The limits are shared by the whole process, so tests
  // that use this must not run side by side in it.
  explicit ScopedLimits(ExchangeLimits limits) : saved_(exchange_limits()) { set_exchange_limits(limits); }
  ~ScopedLimits() { set_exchange_limits(saved_); }

 private:
  ExchangeLimits saved_;
};

// One exchange with a recording sink; its receiver can be raised from the test.
class Exchange {
 public:
  // The handle is moved in, which leaves this object as the only sender. A test can therefore
  // close the signal simply by resetting the optional.
  Exchange() {
    auto [h, r] = new_cancel_handle();
    handle.emplace(std::move(h));
    receiver.emplace(std::move(r));
  }

  // Blocks until the exchange is over. The same receiver serves every run on this object, so a
  // raise in one run would still be seen in the next.
  Result<AiReply> run(const AiModel& model, std::vector<ChatMessage> messages = {{"user", "hi"}}) {
    ReplySink sink{[&](std::string_view p) {
                     // Tokens may arrive on the thread of start() while the test waits for them,
                     // hence the lock and the notify. The list of errors has no lock and may only
                     // be read once the run has ended.
                     std::lock_guard lock(mutex);
                     tokens.emplace_back(p);
                     token_cv.notify_all();
                   },
                   [&](std::string_view e) { errors.emplace_back(e); }};
    return stream_ai_reply(model, messages, *receiver, sink);
  }
  // Runs on a thread of its own.
  std::future<Result<AiReply>> start(const AiModel& model) {
    // The model is copied because callers pass temporaries, while this object is used by pointer
    // and must outlive the run. Tests declare the future after the Exchange, so it is destroyed
    // first, and the destructor of a future from std::async waits for its thread.
    return std::async(std::launch::async, [this, model] { return run(model); });
  }
  // Gives false if fewer than n pieces came in time. The predicate is checked before sleeping, so
  // pieces that arrived before the call count too.
  bool wait_for_tokens(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return token_cv.wait_for(lock, timeout, [&] { return tokens.size() >= n; });
  }

  std::optional<CancelHandle> handle;
  std::optional<CancelReceiver> receiver;
  std::mutex mutex;
  std::condition_variable token_cv;
  std::vector<std::string> tokens;
  std::vector<std::string> errors;
};

// These two turn a result into one string for comparison. The prefix marks the outcome that was
// not expected, so the check fails with the actual text in its message and an empty Result is
// never read.
std::string text_of(const Result<AiReply>& r) { return r ? r->text : "ERROR: " + r.error().text(); }
std::string error_of(const Result<AiReply>& r) { return r ? "OK: " + r->text : r.error().text(); }

TEST(AiExchange, OllamaRequestByteForByte) {
  FakeModelServer server;
  server.respond(ollama::stream({"你", "好"}));
  Exchange ex;
  // The two slashes at the end of the address must not reach the target, which is expected to be
  // exactly /api/chat. The key is given on purpose: for this provider it must not appear as a
  // header.
  auto reply = ex.run(model_of("ollama", server.url() + "//", "secret-key"), {{"system", "s"}, {"user", "问"}});
  EXPECT_EQ(text_of(reply), "你好");
  EXPECT_FALSE(reply->cancelled);
  // The empty last piece comes from the closing line of the stream, so a sink must be ready for
  // pieces without text.
  EXPECT_EQ(ex.tokens, (std::vector<std::string>{"你", "好", ""}));
  ASSERT_EQ(server.requests().size(), 1u);
  auto req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/chat");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_FALSE(req.header("Authorization"));
  EXPECT_FALSE(req.header("Expect"));
  // The keys stand in alphabetical order in each object, content before role and messages before
  // model. The body is compared as text, so other spacing or another order would fail.
  EXPECT_EQ(
      req.body,
      R"({"messages":[{"content":"s","role":"system"},{"content":"问","role":"user"}],"model":"m-1","stream":true})");
}

TEST(AiExchange, OpenAiAuthorizationHeader) {
  struct {
    std::optional<std::string> key;
    std::optional<std::string> header;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"sk-1", "Bearer sk-1"},
      {" ", "Bearer"},  // sent as is; the server trims the blank it received
  };
  for (const auto& c : cases) {
    FakeModelServer server;
    server.respond(openai::stream({"a", "b"}));
    Exchange ex;
    // The address already ends in /v1/, and the path must not repeat it. NoServiceListening covers
    // the other case, where an address without /v1 gets it added.
    auto reply = ex.run(model_of("deepseek", server.url() + "/v1/", c.key));
    EXPECT_EQ(text_of(reply), "ab");
    auto req = server.requests().at(0);
    EXPECT_EQ(req.target, "/v1/chat/completions");
    EXPECT_EQ(req.header("Authorization"), c.header) << c.key.value_or("(none)");
    if (c.key == " ") {
      // The parsed header has lost its trailing blanks, so the raw head is searched instead. One
      // blank belongs to the scheme and the other is the key itself.
      EXPECT_NE(req.head.find("Authorization: Bearer  \r\n"), std::string::npos);
    }
    EXPECT_EQ(req.body, R"({"messages":[{"content":"hi","role":"user"}],"model":"m-1","stream":true})");
  }
}

// One server stands behind all the attempts, so the check at the end covers every one of them: a
// refusal has to come before any request goes out.
TEST(AiExchange, LineBreaksInKeyOrModelAreRefusedBeforeSending) {
  FakeModelServer server;
  server.respond(openai::stream({"a"}));
  Exchange ex;
  EXPECT_EQ(error_of(ex.run(model_of("openai", server.url(), "sk\r\nX-Evil: 1"))),
            "API 请求失败: API Key 含有回车、换行等控制字符，不能作为请求头发送");
  AiModel model = model_of("ollama", server.url());
  // Line feed, carriage return, tab, delete and escape, at the end as well as in the middle. The
  // check is the same for both providers and gives the same message.
  for (const char* id : {"llama3\nX-Evil: 1", "llama3\r", "llama\t3", "llama\x7f", "llama\x1b[2J"}) {
    model.model_id = id;
    model.provider = "ollama";
    EXPECT_EQ(error_of(ex.run(model)), "模型标识不能包含回车、换行等控制字符") << id;
    model.provider = "openai";
    EXPECT_EQ(error_of(ex.run(model)), "模型标识不能包含回车、换行等控制字符") << id;
  }
  // Dots, colons, blanks and characters outside ASCII are allowed; only control characters are a
  // problem.
  EXPECT_EQ(model_id_problem("qwen2.5:7b-instruct 中文"), std::nullopt);
  EXPECT_TRUE(server.requests().empty());
}

// Provider names are compared with their case, so "Ollama" is not "ollama". The message names the
// provider and not a failed connection, which shows that the address was not tried.
TEST(AiExchange, UnsupportedProviderSendsNothing) {
  Exchange ex;
  EXPECT_EQ(error_of(ex.run(model_of("Ollama", "http://127.0.0.1:9"))), "不支持的模型提供商: Ollama");
}

TEST(AiExchange, PiecesSplitAcrossReadsArriveWhole) {
  const std::string line = ollama::line("汉字");  // a character split between two chunks on the wire
  // One byte into a character that takes three in UTF-8, so neither half of the line is valid text
  // by itself.
  std::size_t inside = line.find("汉") + 1;
  FakeModelServer server;
  // The pause makes the pieces arrive in separate reads. Without it they could come together, and
  // the joining would not be tested.
  server.respond(
      testing::raw_stream({line.substr(0, inside), line.substr(inside), ollama::done_line()}, "application/x-ndjson")
          .pause(30ms));
  Exchange ex;
  EXPECT_EQ(text_of(ex.run(model_of("ollama", server.url()))), "汉字");
  // The line was sent in two parts but gives one piece, so a line is held back until it is
  // complete.
  EXPECT_EQ(ex.tokens, (std::vector<std::string>{"汉字", ""}));

  // The event is cut at bytes 9 and 39 without regard to its content. A comment line with CRLF
  // follows and must add no text, and an event after the end marker still counts towards the
  // answer.
  const std::string event = openai::event("事件");
  FakeModelServer sse;
  sse.respond(testing::raw_stream({event.substr(0, 9), event.substr(9, 30), event.substr(39) + "\r\n: ping\r\n",
                                   openai::done_event(), openai::event("后")},
                                  "text/event-stream")
                  .pause(30ms));
  Exchange ex2;
  EXPECT_EQ(text_of(ex2.run(model_of("openai", sse.url()))), "事件后");
}

TEST(AiExchange, PiecesArriveWhileTheAnswerStreams) {
  FakeModelServer server;
  FakeResponse r = openai::stream({"first"});
  r.ending = FakeResponse::Ending::Hang;  // nothing more comes until the test cancels
  server.respond(r);
  Exchange ex;
  auto running = ex.start(model_of("openai", server.url()));
  // The service keeps the connection open after the first piece, so a reader that waited for the
  // whole body would never deliver it, and this wait would time out.
  ASSERT_TRUE(ex.wait_for_tokens(1));
  EXPECT_EQ(running.wait_for(100ms), std::future_status::timeout);
  ex.handle->signal();
  auto reply = running.get();
  // A cancelled answer is a success that carries the text received so far, and not an error.
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->cancelled);
  EXPECT_EQ(reply->text, "first");
}

// For Ollama the body follows the status as it is, cut at 200 characters: 150 x and 100 y keep
// only 50 of the y, and 250 Chinese characters become 200, which is 600 bytes. The other protocol
// shows the message found inside the JSON, or the body itself when it is plain text.
TEST(AiExchange, ErrorStatusesBecomeTheUsersMessage) {
  auto repeat = [](std::string_view text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  struct {
    const char* provider;
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {"ollama", 404, R"({"error":"model \"m-1\" not found"})",
       R"(Ollama 返回错误 404 Not Found: {"error":"model \"m-1\" not found"})"},
      {"ollama", 500, "", "Ollama 返回错误 500 Internal Server Error: "},
      // A long body is cut as the other protocol cuts it, at 200 characters.
      {"ollama", 500, std::string(150, 'x') + std::string(100, 'y') + "字",
       "Ollama 返回错误 500 Internal Server Error: " + std::string(150, 'x') + std::string(50, 'y')},
      {"ollama", 400, repeat("字", 250), "Ollama 返回错误 400 Bad Request: " + repeat("字", 200)},
      {"openai", 401, R"({"error":{"message":"Incorrect API key"}})",
       "API Key 无效或已过期 (401 Unauthorized)\n请到设置页重新检查 API Key；注意不同厂商 Key "
       "不通用（OpenAI/DeepSeek/智谱 各有各的）。\n\n详情: Incorrect API key"},
      {"zhipu", 400, "plain words", "AI 服务返回错误 (400 Bad Request)\n详情: plain words"},
  };
  for (const auto& c : cases) {
    FakeModelServer server;
    server.respond(testing::error_response(c.status, c.body));
    Exchange ex;
    EXPECT_EQ(error_of(ex.run(model_of(c.provider, server.url()))), c.message) << c.status;
    // The error sink stays silent here. These failures are reported through the result alone.
    EXPECT_TRUE(ex.errors.empty());
  }
}

// A failure reported inside the stream ends the answer with an error, but pieces already handed on
// are not taken back. As the service itself described the failure, the error sink is not called. A
// body without any content fails with a message of its own.
TEST(AiExchange, ErrorsInsideTheStreamEndTheAnswer) {
  struct {
    const char* provider;
    FakeResponse response;
    std::string message;
    std::vector<std::string> tokens;
  } cases[] = {
      {"ollama",
       testing::raw_stream({ollama::line("部分"), "{\"error\":\"out of memory\"}\n"}, "application/x-ndjson"),
       "Ollama 返回错误: out of memory",
       {"部分"}},
      {"ollama", testing::raw_stream({}, "application/x-ndjson"), "Ollama 没有返回任何内容，回答在完成前中断", {}},
      {"openai",
       testing::raw_stream({openai::event("a"), "data: {\"error\":{\"message\":\"overloaded\"}}\n\n"},
                           "text/event-stream"),
       "AI 服务返回错误: overloaded",
       {"a"}},
  };
  for (auto& c : cases) {
    FakeModelServer server;
    server.respond(c.response);
    Exchange ex;
    EXPECT_EQ(error_of(ex.run(model_of(c.provider, server.url()))), c.message);
    EXPECT_EQ(ex.tokens, c.tokens);
    EXPECT_TRUE(ex.errors.empty());
  }
}

// A broken connection is reported twice: the sink gets the bare cause, and the result has the same
// cause behind a prefix.
TEST(AiExchange, CutMidStreamIsAStreamError) {
  for (const char* provider : {"ollama", "openai"}) {
    FakeModelServer server;
    FakeResponse r = std::string(provider) == "ollama" ? ollama::stream({"a"}, false) : openai::stream({"a"});
    r.ending = FakeResponse::Ending::Cut;
    server.respond(r);
    Exchange ex;
    auto reply = ex.run(model_of(provider, server.url()));
    ASSERT_FALSE(reply) << provider;
    ASSERT_EQ(ex.errors.size(), 1u);
    EXPECT_EQ(reply.error().text(), "流读取错误: " + ex.errors[0]);
    EXPECT_FALSE(ex.errors[0].empty());
    // Only the first piece is checked. What was delivered before the break must still have reached
    // the sink.
    EXPECT_EQ(ex.tokens.at(0), "a");
  }
}

// A connection that closes normally can still mean an incomplete answer, so only the end marker
// decides. If text had arrived without the marker, the sink is told and the result is a stream
// error; if no text had arrived, only the result fails. Reading goes on after the marker, which is
// why the last case ends with "ab".
TEST(AiExchange, BodyEndingBeforeItsEndMarkerIsCut) {
  const std::string cut = "回答在完成前中断：AI 服务没有发送结束标记就关闭了连接";
  struct {
    const char* provider;
    FakeResponse response;
    std::string message;  // the failure, or "OK: " and the answer
    std::vector<std::string> errors;
  } cases[] = {
      {"openai",
       testing::raw_stream({openai::event("半"), openai::event("截")}, "text/event-stream"),
       "流读取错误: " + cut,
       {cut}},
      {"ollama", ollama::stream({"半", "截"}, false), "流读取错误: " + cut, {cut}},
      // With nothing at all it fails as Ollama's empty body does.
      {"openai",
       testing::raw_stream({": ping\n\n"}, "text/event-stream"),
       "AI 服务没有返回任何内容，回答在完成前中断",
       {}},
      // The marker is what counts, not the last event.
      {"openai",
       testing::raw_stream({openai::event("a"), openai::done_event(), openai::event("b")}, "text/event-stream"),
       "OK: ab",
       {}},
  };
  for (auto& c : cases) {
    FakeModelServer server;
    server.respond(c.response);
    Exchange ex;
    EXPECT_EQ(error_of(ex.run(model_of(c.provider, server.url()))), c.message) << c.provider;
    EXPECT_EQ(ex.errors, c.errors) << c.provider;
  }
}

TEST(AiExchange, NoServiceListening) {
  std::string url;
  {
    // The server lives only for this block. It supplies an address that was just in use and on
    // which nothing listens afterwards.
    FakeModelServer gone;
    url = gone.url();
  }
  Exchange ex;
  // The address ends in a slash here, while the expected message shows the path with a single one.
  // The user sees the address that was really called.
  std::string ollama_message = error_of(ex.run(model_of("ollama", url + "/")));
  EXPECT_TRUE(ollama_message.starts_with("无法连接到 Ollama 服务 (" + url + "/api/chat)。请确认：\n1. Ollama 已启动"))
      << ollama_message;
  // The cause given by the system comes last, after the advice, so its wording is not compared.
  EXPECT_NE(ollama_message.find("\n原始错误: "), std::string::npos);
  std::string openai_message = error_of(ex.run(model_of("openai", url)));
  EXPECT_TRUE(openai_message.starts_with("无法连接到 AI 服务 (" + url + "/v1/chat/completions)。")) << openai_message;
  // Only HTTP is spoken: an address of another scheme reads nothing.
  EXPECT_TRUE(error_of(ex.run(model_of("ollama", "file:///etc"))).starts_with("Ollama 请求失败: "));
}

TEST(AiExchange, SilentServiceEndsAtTheIdleTimeout) {
  // The connect limit is far longer than the idle limit, so the 0.3 seconds in the messages can
  // only come from the idle limit.
  ScopedLimits limits({.connect = 5s, .idle = 300ms});
  FakeModelServer server;
  FakeResponse silent;
  silent.silent = true;
  server.respond(silent);
  Exchange ex;
  // It connected, then stopped answering: no advice on starting the service.
  EXPECT_EQ(error_of(ex.run(model_of("ollama", server.url()))), "Ollama 请求失败: 超过 0.3 秒没有收到 AI 服务的数据");
  EXPECT_EQ(error_of(ex.run(model_of("openai", server.url()))), "API 请求失败: 超过 0.3 秒没有收到 AI 服务的数据");

  // Silence between two pieces is a broken stream.
  FakeModelServer stalled;
  FakeResponse r = ollama::stream({"a"}, false);
  // The first piece arrives and then nothing more, so the same time-out now counts as a stream
  // error. The sink is told, and the piece already delivered stays.
  r.ending = FakeResponse::Ending::Hang;
  stalled.respond(r);
  Exchange ex2;
  EXPECT_EQ(error_of(ex2.run(model_of("ollama", stalled.url()))), "流读取错误: 超过 0.3 秒没有收到 AI 服务的数据");
  EXPECT_EQ(ex2.errors, std::vector<std::string>{"超过 0.3 秒没有收到 AI 服务的数据"});
  EXPECT_EQ(ex2.tokens, std::vector<std::string>{"a"});
}

TEST(AiExchange, SlowButSteadyStreamIsNotCutByTheIdleTimeout) {
  // Longer in all than the idle limit, never silent for that long.
  ScopedLimits limits({.connect = 5s, .idle = 800ms});
  FakeModelServer server;
  // Six pieces 200 ms apart take at least one second, more than the limit of 800 ms. The answer
  // only completes if every piece starts the idle time anew.
  server.respond(ollama::stream({"a", "b", "c", "d", "e", "f"}).pause(200ms));
  Exchange ex;
  EXPECT_EQ(text_of(ex.run(model_of("ollama", server.url()))), "abcdef");
}

TEST(AiExchange, HungConnectEndsAtTheConnectTimeout) {
  // An idle limit of 60 seconds rules out the other time-out: an end within 20 seconds must come
  // from the connect limit. The wide margin over 300 ms leaves room for a slow machine.
  ScopedLimits limits({.connect = 300ms, .idle = 60s});
  FakeModelServer server;
  server.stop_accepting();
  Exchange ex;
  auto start = std::chrono::steady_clock::now();
  std::string message = error_of(ex.run(model_of("ollama", server.url())));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(message.starts_with("无法连接到 Ollama 服务 (" + server.url() + "/api/chat)")) << message;
}

TEST(AiExchange, CancelEndsAHungRequestAtOnce) {
  // Both limits are far beyond the 10 seconds allowed below, so only the cancel can end the
  // request in time.
  ScopedLimits limits({.connect = 60s, .idle = 60s});
  struct {
    const char* name;
    bool hang_connect;
  } cases[] = {{"connecting", true}, {"waiting for the status", false}};
  for (const auto& c : cases) {
    FakeModelServer server;
    FakeResponse silent;
    silent.silent = true;
    server.respond(silent);
    if (c.hang_connect) server.stop_accepting();
    Exchange ex;
    auto running = ex.start(model_of("openai", server.url()));
    // In the waiting case the request must have arrived first, or the cancel could hit the
    // connecting phase again. In the connecting case no request will ever arrive, so there is
    // nothing to wait for.
    if (!c.hang_connect) {
      ASSERT_TRUE(server.wait_for_requests(1));
    }
    EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout) << c.name;
    ex.handle->signal();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << c.name;
    auto reply = running.get();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_TRUE(reply->cancelled);
    EXPECT_EQ(reply->text, "");
  }
}

TEST(AiExchange, CancelRaisedBeforeTheStartEndsAtTheFirstWait) {
  FakeModelServer server;
  server.respond(ollama::stream({"a"}));
  Exchange ex;
  // Raised before the exchange begins, so no waker is set yet. The receiver has to remember it,
  // and the run must end as cancelled without handing on the piece that the server has ready.
  ex.handle->signal();
  ex.handle->signal();
  auto reply = ex.run(model_of("ollama", server.url()));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->cancelled);
  EXPECT_TRUE(ex.tokens.empty());
}

TEST(AiExchange, ErrorStatusWinsOverACancel) {
  FakeModelServer server;
  FakeResponse r = testing::error_response(500, "busy");
  // The order is request, about 100 ms, cancel, and then the body at 300 ms. The cancel thus falls
  // between the status and the text of the error, and the user still gets the full message of the
  // service.
  r.pieces[0].delay = 300ms;  // the body comes after the cancel
  server.respond(r);
  Exchange ex;
  auto running = ex.start(model_of("ollama", server.url()));
  ASSERT_TRUE(server.wait_for_requests(1));
  std::this_thread::sleep_for(100ms);
  ex.handle->signal();
  EXPECT_EQ(error_of(running.get()), "Ollama 返回错误 500 Internal Server Error: busy");
}

// User and system time of the calling thread only, in seconds. The exchange must therefore be run
// directly and not through start(), whose thread would not be counted.
double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(AiExchange, ClosedSignalIsNotWatchedInABusyLoop) {
  FakeModelServer server;
  server.respond(ollama::stream({"a", "b", "c"}).pause(200ms));
  Exchange ex;
  // On a closed signal changed() is true every time, so a loop that kept waiting on it would spin
  // for as long as the answer streams.
  ex.handle.reset();  // the last sender: the signal closes without a cancel
  double cpu_before = thread_cpu_seconds();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(ex.run(model_of("ollama", server.url()))), "abc");
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  // Three pauses of 200 ms give the 0.6 seconds and show that there was time spent waiting. Of
  // that time the thread may use less than half as processor time; a spinning loop would use
  // nearly all of it.
  EXPECT_GE(wall.count(), 0.6);
  EXPECT_LT(thread_cpu_seconds() - cpu_before, wall.count() / 2);
}

TEST(AiExchange, KeysNeverReachTheLog) {
  // Set up before the exchange so that records from its whole course are captured. The service
  // answers 401, which takes a request carrying the key through the error path.
  log::ScopedCapture capture;
  FakeModelServer server;
  server.respond(testing::error_response(401, R"({"error":{"message":"no"}})"));
  Exchange ex;
  (void)ex.run(model_of("openai", server.url(), "sk-very-secret"));
  for (const auto& record : capture->records()) EXPECT_EQ(record.message.find("sk-very-secret"), std::string::npos);
}

}  // namespace
}  // namespace lorewell::services::ai
