// The AI assistant: the cost of the model exchange over the raw stream (a scripted service on
// 127.0.0.1 sends 10,000 small pieces as fast as it can; the exchange parses every event and
// emits it as "ai:token", the plain reader only receives the bytes), and note retrieval for chat
// over the 100k-note library beside plain LIKE statements over the same notes.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <atomic>

#include <fmt/format.h>

#include "database/ai.hpp"
#include "services/ai_provider.hpp"
#include "services/ai_retrieval.hpp"
#include "services/ai_terms.hpp"
#include "support/bench_app.hpp"
#include "support/fake_model_server.hpp"

namespace lorewell::bench {
namespace {

constexpr int kPieces = 10'000;

// Counts the token events the exchange emits and keeps the last payload's size.
class CountingEvents : public EventSink {
 public:
  Delivery emit(std::string_view event, const Json& payload) override {
    if (event == "ai:token") {
      tokens.fetch_add(1, std::memory_order_relaxed);
      benchmark::DoNotOptimize(payload);
    }
    return {};
  }
  std::atomic<std::int64_t> tokens{0};
};

std::vector<std::string> small_pieces() {
  std::vector<std::string> pieces;
  for (int i = 0; i < kPieces; ++i) pieces.push_back(i % 3 == 0 ? "词" : "ab");
  return pieces;
}

testing::FakeModelServer& stream_server(bool ollama) {
  static testing::FakeModelServer sse_server, ndjson_server;
  static bool scripted = [] {
    sse_server.respond(testing::openai::stream(small_pieces()));
    ndjson_server.respond(testing::ollama::stream(small_pieces()));
    return true;
  }();
  (void)scripted;
  return ollama ? ndjson_server : sse_server;
}

void exchange(benchmark::State& state, bool ollama) {
  auto& server = stream_server(ollama);
  auto events = std::make_shared<CountingEvents>();
  AppHandle::Services services;
  services.events = events;
  AppHandle app(std::move(services));
  AiModel model;
  model.provider = ollama ? "ollama" : "openai";
  model.api_url = server.url();
  model.model_id = "bench";
  std::vector<services::ai::ChatMessage> messages{{"user", "go"}};
  services::ai::ReplySink sink{[&](std::string_view p) { app.emit("ai:token", Json(std::string(p))); }, {}};
  for (auto _ : state) {
    auto [handle, cancel] = new_cancel_handle();
    auto reply = services::ai::stream_ai_reply(model, messages, cancel, sink);
    if (!reply) state.SkipWithError(reply.error().text().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.counters["tokens_per_run"] =
      static_cast<double>(events->tokens.load()) / static_cast<double>(state.iterations());
}

std::size_t discard(char*, std::size_t size, std::size_t count, void* bytes) {
  *static_cast<std::size_t*>(bytes) += size * count;
  return size * count;
}

// The same request and response through libcurl alone, bytes received and dropped.
void plain_reader(benchmark::State& state, bool ollama) {
  auto& server = stream_server(ollama);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string url = server.url() + (ollama ? "/api/chat" : "/v1/chat/completions");
  std::string body = R"({"messages":[{"content":"go","role":"user"}],"model":"bench","stream":true})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("plain reader failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  state.counters["bytes_per_run"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BM_AiExchangeSse(benchmark::State& state) { exchange(state, false); }
void BM_AiPlainCurlSse(benchmark::State& state) { plain_reader(state, false); }
void BM_AiExchangeNdjson(benchmark::State& state) { exchange(state, true); }
void BM_AiPlainCurlNdjson(benchmark::State& state) { plain_reader(state, true); }

BENCHMARK(BM_AiPlainCurlSse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AiExchangeSse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AiPlainCurlNdjson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AiExchangeNdjson)->Unit(benchmark::kMillisecond)->UseRealTime();

// Retrieval as a chat turn runs it: on retrieval's own read connections, both queries included,
// the notes scanned in `parts` parts at once (0: as many as a chat turn uses).
void retrieval(benchmark::State& state, std::string_view question, std::size_t parts = 0) {
  BenchApp& app = library_app(library_100k());
  Latency latency;
  std::size_t found = 0;
  for (auto _ : state) {
    latency.time([&] {
      auto r = services::ai::retrieve_for_chat(app.state(), question, parts);
      if (!r) state.SkipWithError(r.error().text().c_str());
      else found = r->note_ids.size();
      benchmark::DoNotOptimize(r);
    });
  }
  state.counters["notes"] = static_cast<double>(found);
  state.counters["parts"] = static_cast<double>(parts == 0 ? database::retrieval_parts() : parts);
  latency.report(state);
}

// A question of about 1,000 characters, Chinese and English: every one of its keywords is searched.
std::string long_question() {
  std::string q;
  while (q.size() < 3000)
    q += "请根据我的笔记说明灯塔看守人的日常工作 lighthouse keeper routine, 以及缓存 cache 的所有权规则。";
  return q;
}

// A long question whose subject comes after its first 16 keywords.
constexpr std::string_view kLongSubject =
    "我记得好像有一期周刊提到过一个很新奇的保险产品，上下班遇到大雨就赔钱，是哪一期？";

// What retrieval cost before every keyword was searched: the one-pass scan of every note for the
// question's first 16 keywords, on the same read connections.
void BM_AiScanFirst16Keywords(benchmark::State& state) {
  BenchApp& app = library_app(library_100k());
  auto terms = services::ai::search_terms(kLongSubject).terms;
  if (terms.size() > 16) terms.resize(16);
  services::ai::TermMatcher matcher(terms);
  Latency latency;
  for (auto _ : state) {
    auto reader = app.state().retrieval_db.lock();
    auto conns = database::retrieval_connections(**reader, app.state().data_dir, database::retrieval_parts());
    latency.time([&] {
      auto rows = database::query_notes_by_hits(
          conns, [&](std::string_view t, std::string_view c) { return matcher.hits(t, c); }, 5);
      benchmark::DoNotOptimize(rows);
    });
  }
  latency.report(state);
}

void BM_AiRetrieveChinese(benchmark::State& state) { retrieval(state, "灯塔的故事是什么"); }
void BM_AiRetrieveLongSubject(benchmark::State& state) { retrieval(state, kLongSubject); }
void BM_AiRetrieveEnglish(benchmark::State& state) { retrieval(state, "lighthouse keeper"); }
void BM_AiRetrieveMixed(benchmark::State& state) { retrieval(state, "cache 的所有权是什么"); }
void BM_AiRetrieveMiss(benchmark::State& state) { retrieval(state, "qxzvqxzv"); }
void BM_AiRetrieveLong(benchmark::State& state) { retrieval(state, long_question()); }

// Questions of 1, 2, 6 and 16 keywords: words of the generated notes, common and rare, the
// planted ones, and some that no note holds (which cost a note its whole text); each in the parts
// a chat turn uses, and in one part (one thread's whole cost).
const struct {
  const char* name;
  const char* question;
} kKeywordQuestions[] = {
    {"en_1", "lighthouse"},
    {"zh_1", "灯塔"},
    {"en_2", "lighthouse keeper"},
    {"zh_2", "灯塔 故事"},
    {"mixed_2", "lighthouse 灯塔"},
    {"en_6", "lighthouse keeper river mountain coffee journal"},
    {"zh_6", "灯塔 故事 笔记 学习 旅行 计划"},
    {"mixed_6", "lighthouse 灯塔 river 笔记 coffee 故事"},
    {"en_16",
     "lighthouse keeper river mountain coffee journal winter garden recipe travel budget kernel thread cache schema "
     "invoice"},
    {"zh_16", "灯塔 故事 笔记 学习 旅行 计划 工作 生活 读书 思考 总结 会议 项目 周报 山水 电力"},
    {"mixed_16",
     "lighthouse 灯塔 keeper 故事 river 笔记 mountain 学习 coffee 旅行 journal 计划 winter 工作 garden 生活"},
};

const bool kKeywordBenchmarks = [] {
  for (std::size_t parts : {0, 1}) {
    for (const auto& q : kKeywordQuestions) {
      std::string name = fmt::format("BM_AiRetrieveKeywords/{}{}", q.name, parts == 1 ? "/one_part" : "");
      benchmark::RegisterBenchmark(
          name.c_str(), [question = q.question, parts](benchmark::State& state) { retrieval(state, question, parts); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(20);
    }
  }
  return true;
}();

#define RETRIEVAL Unit(benchmark::kMillisecond)->Iterations(20)

// Beside it, SQL alone over the same notes on the main connection: one LIKE pattern in one
// statement, the least a substring scan of every note costs there, and the ranked statement with
// a pair of LIKE terms per keyword, as many as the question has.
void like_scan(benchmark::State& state, const std::vector<std::string>& keywords) {
  BenchApp& app = library_app(library_100k());
  std::string score, conditions;
  for (std::size_t i = 1; i <= keywords.size(); ++i) {
    if (i > 1) {
      score += " + ";
      conditions += " OR ";
    }
    score += fmt::format("(CASE WHEN n.title LIKE ?{0} OR n.content LIKE ?{0} THEN 1 ELSE 0 END)", i);
    conditions += fmt::format("(n.title LIKE ?{0} OR n.content LIKE ?{0})", i);
  }
  std::string sql = fmt::format(
      "SELECT n.id, n.title, n.content, ({}) AS hits FROM notes n WHERE n.is_deleted = 0 AND ({}) "
      "ORDER BY hits DESC, n.updated_at DESC LIMIT ?{}",
      score, conditions, keywords.size() + 1);
  Latency latency;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto conn = app.state().db.lock();
    latency.time([&] {
      auto stmt = (*conn)->prepare(sql);
      for (std::size_t i = 0; i < keywords.size(); ++i)
        (void)stmt->bind(static_cast<int>(i + 1), "%" + keywords[i] + "%");
      (void)stmt->bind(static_cast<int>(keywords.size() + 1), std::int64_t{5});
      rows = 0;
      while (stmt->step().value_or(false)) ++rows;
    });
  }
  state.counters["notes"] = static_cast<double>(rows);
  latency.report(state);
}

void BM_AiLikeScanOnePattern(benchmark::State& state) { like_scan(state, {"灯塔"}); }
void BM_AiLikeScanOnePatternEnglish(benchmark::State& state) { like_scan(state, {"lighthouse"}); }
void BM_AiLikeScanChinese(benchmark::State& state) {
  like_scan(state, services::ai::extract_keywords("灯塔的故事是什么"));
}
void BM_AiLikeScanEnglish(benchmark::State& state) {
  like_scan(state, services::ai::extract_keywords("lighthouse keeper"));
}

BENCHMARK(BM_AiRetrieveChinese)->RETRIEVAL;
BENCHMARK(BM_AiRetrieveEnglish)->RETRIEVAL;
BENCHMARK(BM_AiRetrieveMixed)->RETRIEVAL;
BENCHMARK(BM_AiRetrieveMiss)->RETRIEVAL;
BENCHMARK(BM_AiRetrieveLong)->RETRIEVAL;
BENCHMARK(BM_AiRetrieveLongSubject)->RETRIEVAL;
BENCHMARK(BM_AiScanFirst16Keywords)->RETRIEVAL;
// Each call takes seconds at this size: a few samples.
BENCHMARK(BM_AiLikeScanOnePattern)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AiLikeScanOnePatternEnglish)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AiLikeScanChinese)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AiLikeScanEnglish)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lorewell::bench
