// The fifteen AI commands through the command handler, against a real "app.db" and scripted model
// services on 127.0.0.1: the model and conversation store, a chat turn with its rows, events,
// retries and cancel, and the writing assistant.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "services/ai_provider.hpp"
#include "support/command_driver.hpp"
#include "support/fake_model_server.hpp"
#include "util/log.hpp"

namespace lorewell::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeModelServer;
using testing::FakeResponse;
namespace ollama = testing::ollama;
namespace openai = testing::openai;

// The system message a chat turn must send, compared byte for byte: alone when useRag is false,
// and followed by the excerpts when notes were found.
constexpr std::string_view kPrompt =
    "你是一个闻渊助手，帮助用户回答问题。请使用中文回答，回答要准确、简洁。\n\n原则：\n1. "
    "只根据已知信息作答，不要编造事实。\n2. "
    "不确定或信息不足时，请明确说明，不要强行给出结论。";

// Drives the commands through ok, fails and call, and looks behind them with exec, scalar and
// text, which work on the database directly. Model services are scripted servers that each test
// points the default model at.
class AiCommands : public testing::CommandDriver {
 protected:
  void SetUp() override {
    CommandDriver::SetUp();
    // The limits are set through free functions and would outlast the test, so the old ones are
    // kept here and put back in TearDown. The new ones must stay well above the 150 ms for which
    // CancelKeepsThePartialAnswer watches a silent stream, or that turn could end by itself.
    saved_limits = services::ai::exchange_limits();
    services::ai::set_exchange_limits({.connect = 5s, .idle = 5s});
  }
  void TearDown() override {
    CommandDriver::TearDown();
    services::ai::set_exchange_limits(saved_limits);
  }

  // The seed model (the default) answering from `server` as `provider`.
  void point_default_at(const FakeModelServer& server, std::string_view provider = "ollama") {
    // Row 1 is changed in place, so conversations already made on it follow to the new server;
    // start_hanging_turn needs this, as its callers create the conversation first. The values are
    // pasted into the SQL text and must hold no single quote.
    exec(fmt::format("UPDATE ai_models SET api_url = '{}', provider = '{}', model_id = 'm-1' WHERE id = 1",
                     server.url(), provider));
  }
  std::int64_t conversation(std::string_view args = "{}") {
    return ok("create_ai_conversation", args)["id"].get<std::int64_t>();
  }
  testing::CallResult send(std::int64_t conv, std::string_view message, std::string_view extra = "") {
    // The message goes through Json so that quotes and line breaks arrive escaped. `extra` is
    // pasted in raw behind it and must begin with a comma, as in `, "useRag": false`.
    return call("send_ai_message", fmt::format(R"({{"conversationId": {}, "message": {}{}}})", conv,
                                               Json(std::string(message)).dump(), extra));
  }
  // The event names and payloads in order, as "name=payload".
  std::vector<std::string> event_log() {
    std::vector<std::string> out;
    for (const auto& e : events->events()) out.push_back(e.name + "=" + e.payload.dump());
    return out;
  }
  bool wait_for_event(std::string_view name, std::size_t count = 1) {
    // Polls for about ten seconds (1000 times 10 ms). A timeout only returns false, so the caller
    // has to check the result.
    for (int i = 0; i < 1000; ++i) {
      if (events->payloads(name).size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  Json request_json(const FakeModelServer& server, std::size_t i) { return Json::parse(server.requests().at(i).body); }
  // A turn of `conv` under way: "前半" has streamed and the service then says nothing more.
  std::future<testing::CallResult> start_hanging_turn(FakeModelServer& server, std::int64_t conv) {
    // The false leaves out the closing line, so the client cannot take the answer as complete, and
    // the hang then keeps the connection open.
    FakeResponse r = ollama::stream({"前半"}, false);
    r.ending = FakeResponse::Ending::Hang;
    server.respond(r);
    point_default_at(server);
    // The turn runs on its own thread because send() blocks until the turn ends. The future's
    // destructor waits for it, so a test that leaves early still does not outrun its fixture.
    auto running = std::async(std::launch::async, [this, conv] { return send(conv, "一个问题"); });
    // Once the first token is out the turn is known to be streaming, which the cancel and delete
    // tests build on. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(wait_for_event("ai:token"));
    return running;
  }

  services::ai::ExchangeLimits saved_limits;
};

// ---- Store -----------------------------------------------------------------------------------

TEST_F(AiCommands, SeedModelAndEmptyLists) {
  // A new library has one keyless default model. Asking for the messages of a conversation that
  // does not exist gives an empty list and no error.
  auto models = ok("list_ai_models");
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["provider"], "ollama");
  EXPECT_EQ(models[0]["model_id"], "llama3");
  EXPECT_EQ(models[0]["is_default"], true);
  EXPECT_TRUE(models[0]["api_key"].is_null());
  EXPECT_EQ(ok("list_ai_conversations"), Json::array());
  EXPECT_EQ(ok("list_ai_messages", R"({"conversationId": 99})"), Json::array());
}

TEST_F(AiCommands, ModelsCreateUpdateAndDefault) {
  // Makes the seed clearly older than the model created next. That one is listed second at first
  // and moves to the front only by becoming the default, although it is the younger.
  exec("UPDATE ai_models SET created_at = '2025-01-01 00:00:00'");
  // An unknown field is ignored and any provider name is stored; a provider that is not supported
  // shows up only when a turn is sent.
  auto created = ok("create_ai_model", R"({"input": {"name": "DS", "provider": "anything", "api_url": "",
                                          "api_key": "sk-1", "model_id": "deepseek-chat", "extra": 1}})");
  std::int64_t id = created["id"];
  EXPECT_EQ(created["is_default"], false);
  EXPECT_EQ(created["provider"], "anything");
  EXPECT_EQ(created["api_key"], "sk-1");
  auto listed = ok("list_ai_models");
  EXPECT_EQ(listed[1]["id"], id);

  EXPECT_TRUE(ok("set_default_ai_model", fmt::format(R"({{"id": {}}})", id)).is_null());
  listed = ok("list_ai_models");
  EXPECT_EQ(listed[0]["id"], id);
  // Setting a new default must also clear the flag of the old one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_models WHERE is_default = 1"), 1);

  // The input has no api_key, and the stored key becomes NULL: an update replaces the fields and
  // does not keep what was left out. The default flag is not part of the input and stays.
  auto updated = ok("update_ai_model", fmt::format(R"({{"id": {}, "input": {{"name": "N", "provider": "openai",
                                                    "api_url": "u", "model_id": "m"}}}})",
                                                   id));
  EXPECT_TRUE(updated["api_key"].is_null());
  EXPECT_EQ(updated["is_default"], true);
  EXPECT_EQ(text(fmt::format("SELECT api_key FROM ai_models WHERE id = {}", id)), "NULL");
  // An empty key is stored as an empty string, distinct from the NULL above.
  ok("update_ai_model", fmt::format(R"({{"id": {}, "input": {{"name": "N", "provider": "openai", "api_url": "u",
                                     "api_key": "", "model_id": "m"}}}})",
                                    id));
  EXPECT_EQ(text(fmt::format("SELECT api_key FROM ai_models WHERE id = {}", id)), "");

  // An update of an unknown id must fail and must not insert a row.
  EXPECT_EQ(fails("update_ai_model", R"({"id": 999, "input": {"name": "x", "provider": "p", "api_url": "u",
                                       "model_id": "m"}})"),
            "数据库错误: Query returned no rows");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_models WHERE name = 'x'"), 0);
  // The missing model_id is caught while the arguments are read, so the error names the argument
  // and the command instead of the database.
  EXPECT_TRUE(fails("create_ai_model", R"({"input": {"name": "x", "provider": "p", "api_url": "u"}})")
                  .starts_with("invalid args `input` for command `create_ai_model`"));
}

TEST_F(AiCommands, DefaultToAnUnknownModelFailsAndKeepsTheDefault) {
  // The unknown id must be noticed without losing the old default: clearing the flag first and
  // then failing would leave no model for new conversations.
  EXPECT_EQ(fails("set_default_ai_model", R"({"id": 42})"), "模型 42 不存在");
  EXPECT_EQ(scalar("SELECT id FROM ai_models WHERE is_default = 1"), 1);
  EXPECT_EQ(ok("create_ai_conversation")["model_id"], 1);
}

TEST_F(AiCommands, DeletingTheDefaultLeavesNone) {
  // Deleting a model takes its conversations and their messages along. The second delete of the
  // same id finds nothing and still succeeds.
  auto conv = conversation();
  exec(fmt::format("INSERT INTO ai_messages (conversation_id, role, content) VALUES ({}, 'user', 'q')", conv));
  EXPECT_TRUE(ok("delete_ai_model", R"({"id": 1})").is_null());
  EXPECT_TRUE(ok("delete_ai_model", R"({"id": 1})").is_null());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_conversations"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_messages"), 0);
  // No other model is promoted, so whatever needs the default now fails, and it fails before any
  // event goes out.
  EXPECT_EQ(fails("create_ai_conversation"), "数据库错误: Query returned no rows");
  EXPECT_EQ(fails("ai_write_assist", R"({"action": "rewrite", "selectedText": "x"})"),
            "数据库错误: Query returned no rows");
  EXPECT_TRUE(events->events().empty());
}

TEST_F(AiCommands, Conversations) {
  auto plain = ok("create_ai_conversation");
  EXPECT_EQ(plain["title"], "新对话");
  EXPECT_EQ(plain["model_id"], 1);
  // A null model means the default one, as if it were left out, whereas an empty title is a title
  // and is not replaced by the standard one.
  EXPECT_EQ(ok("create_ai_conversation", R"({"title": "", "modelId": null})")["title"], "");
  EXPECT_EQ(fails("create_ai_conversation", R"({"modelId": 77})"), "数据库错误: FOREIGN KEY constraint failed");

  // Both conversations get the same old time, so the renamed one can come first only because the
  // rename renews updated_at. The title keeps its outer spaces.
  exec("UPDATE ai_conversations SET updated_at = '2025-01-01 00:00:00'");
  std::int64_t first = plain["id"];
  EXPECT_TRUE(ok("rename_ai_conversation", fmt::format(R"({{"id": {}, "title": " 改名 "}})", first)).is_null());
  auto listed = ok("list_ai_conversations");
  EXPECT_EQ(listed[0]["id"], first);
  EXPECT_EQ(listed[0]["title"], " 改名 ");
  // Renaming an unknown conversation passes silently, while changing its model, just below, is an
  // error.
  EXPECT_TRUE(ok("rename_ai_conversation", R"({"id": 42, "title": "x"})").is_null());

  EXPECT_EQ(fails("update_ai_conversation_model", R"({"id": 42, "modelId": 1})"), "对话 42 不存在");
  EXPECT_EQ(fails("update_ai_conversation_model", fmt::format(R"({{"id": {}, "modelId": 9}})", first)),
            "数据库错误: FOREIGN KEY constraint failed");
  EXPECT_TRUE(ok("update_ai_conversation_model", fmt::format(R"({{"id": {}, "modelId": 1}})", first)).is_null());

  EXPECT_TRUE(ok("delete_ai_conversation", fmt::format(R"({{"id": {}}})", first)).is_null());
  EXPECT_TRUE(ok("delete_ai_conversation", R"({"id": 4242})").is_null());
  // Two conversations were made and one deleted; the create that broke the foreign key left no
  // row.
  EXPECT_EQ(ok("list_ai_conversations").size(), 1u);
}

TEST_F(AiCommands, MessagesCarryReferencesAsText) {
  auto conv = conversation();
  // The ids run against the times on purpose. Rows 5 and 3 share a second and row 1 is a second
  // later, so the expected order 3, 5, 1 needs sorting by time first and by id within the same
  // time.
  exec(fmt::format(
      "INSERT INTO ai_messages (id, conversation_id, role, content, references_json, created_at) VALUES "
      "(5, {0}, 'assistant', 'a', NULL, '2025-01-01 00:00:00'), (3, {0}, 'user', 'q', '[3,7]', '2025-01-01 00:00:00'),"
      "(1, {0}, 'user', 'later', NULL, '2025-01-01 00:00:01')",
      conv));
  auto listed = ok("list_ai_messages", fmt::format(R"({{"conversationId": {}}})", conv));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], 3);
  // The references come back as the stored text, a string and not a JSON array.
  EXPECT_EQ(listed[0]["references"], "[3,7]");
  EXPECT_EQ(listed[1]["id"], 5);
  EXPECT_TRUE(listed[1]["references"].is_null());
  EXPECT_EQ(listed[2]["content"], "later");
}

// ---- Chat ------------------------------------------------------------------------------------

TEST_F(AiCommands, ChatTurnStoresAndStreams) {
  FakeModelServer server;
  server.respond(ollama::stream({"你好", "，", "世界"}));
  point_default_at(server);
  // Only the first note shares words with the question. Note 13 must show up neither in the stored
  // references nor in the prompt.
  exec("INSERT INTO notes (id, title, content) VALUES (12, 'Rust 所有权', '<p>借用规则</p>'), (13, '天气', '晴')");
  auto conv = conversation();
  // The double space and the line break must survive in the stored message and in the request,
  // while the title made from the question folds each run of white space into one space.
  auto reply = send(conv, "讲讲  所有权\n规则");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_TRUE(reply.value.is_null());

  // After the last piece comes an empty token, and only then the done event with the id of the
  // conversation.
  EXPECT_EQ(event_log(), (std::vector<std::string>{R"(ai:token="你好")", R"(ai:token="，")", R"(ai:token="世界")",
                                                   R"(ai:token="")", "ai:done=" + std::to_string(conv)}));
  auto messages = ok("list_ai_messages", fmt::format(R"({{"conversationId": {}}})", conv));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["role"], "user");
  EXPECT_EQ(messages[0]["content"], "讲讲  所有权\n规则");
  EXPECT_EQ(messages[0]["references"], "[12]");
  EXPECT_EQ(messages[1]["role"], "assistant");
  EXPECT_EQ(messages[1]["content"], "你好，世界");
  EXPECT_TRUE(messages[1]["references"].is_null());
  EXPECT_EQ(text(fmt::format("SELECT title FROM ai_conversations WHERE id = {}", conv)), "讲讲 所有权 规则");

  auto body = request_json(server, 0);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  // The note appears without its HTML tags, below the instructions on how to judge whether it is
  // relevant.
  EXPECT_EQ(body["messages"][0]["content"],
            std::string(kPrompt) +
                "\n\n接下来会提供检索到的笔记片段。请先判断这些笔记是否真的与用户问题相关：\n· "
                "若相关：基于笔记内容回答，必要时引用标题。\n· "
                "若不相关（例如笔记内容与用户问的主题明显无关）：请直接回答「未在笔记中找到相关内容」，"
                "不要从无关笔记里拼凑答案。\n\n以下是通过关键词检索到的笔记内容（可能相关，也可能无关）：\n\n"
                "---\n标题: Rust 所有权\n内容: 借用规则\n\n");
  EXPECT_EQ(body["messages"][1], Json::parse(R"({"content":"讲讲  所有权\n规则","role":"user"})"));
  EXPECT_EQ(body["model"], "m-1");
  // A finished turn must take its entry out of the table of running requests.
  EXPECT_TRUE((*state->ai_requests.lock())->empty());
}

TEST_F(AiCommands, ChatWithoutNotesOrWithoutSystemMessage) {
  FakeModelServer server;
  server.respond(openai::stream({"ok"}));
  point_default_at(server, "openai");
  // The title would match both questions, so the missing references of the first turn come from
  // useRag being false and not from a search without hits.
  exec("INSERT INTO notes (id, title, content) VALUES (12, 'cache', 'x')");
  auto conv = conversation();
  ASSERT_TRUE(send(conv, "cache?", R"(, "useRag": false)").ok);
  auto body = request_json(server, 0);
  EXPECT_EQ(body["messages"][0]["content"], kPrompt);
  EXPECT_EQ(text("SELECT references_json FROM ai_messages WHERE role = 'user'"), "NULL");

  // The conversation keeps its model, now under another provider. For this one no system message
  // stands in the message list, even though a note is found, and a null useRag counts as true.
  exec("UPDATE ai_models SET provider = 'claude'");
  ASSERT_TRUE(send(conv, "cache!", R"(, "useRag": null)").ok);
  body = request_json(server, 1);
  // The first turn is sent along as history, question and answer, ahead of the new question.
  EXPECT_EQ(body["messages"], Json::parse(R"([{"content":"cache?","role":"user"},{"content":"ok","role":"assistant"},
                                              {"content":"cache!","role":"user"}])"));
  EXPECT_EQ(text("SELECT references_json FROM ai_messages WHERE content = 'cache!'"), "[12]");
}

TEST_F(AiCommands, RetryLadderWithLessHistory) {
  FakeModelServer server;
  // This single scripted response answers all four tries.
  server.respond(testing::error_response(400, R"({"error":"context_length_exceeded: too long"})"));
  point_default_at(server, "openai");
  auto conv = conversation(R"({"title": "我的标题"})");
  // Fifteen pairs and the question make 31 rows. The last 20 of them begin with an answer, which
  // is dropped, so 19 rows and the system message make 20. In the same way the windows of 10 and 4
  // give 9 + 1 and 3 + 1, and with no history 1 + 1 remains.
  for (int i = 0; i < 15; ++i)
    exec(
        fmt::format("INSERT INTO ai_messages (conversation_id, role, content, created_at) VALUES ({0}, 'user', 'q{1}', "
                    "'2025-01-01 00:00:00'), ({0}, 'assistant', 'a{1}', '2025-01-01 00:00:00')",
                    conv, i));
  log::ScopedCapture capture;
  auto reply = send(conv, "问题", R"(, "useRag": false)");
  ASSERT_FALSE(reply.ok);
  std::string last = "AI 服务返回错误 (400 Bad Request)\n详情: {\"error\":\"context_length_exceeded: too long\"}";
  EXPECT_EQ(reply.error(), last);
  // In the log its line break is written out: one line stays one line.
  std::string logged = "AI 服务返回错误 (400 Bad Request)\\n详情: {\"error\":\"context_length_exceeded: too long\"}";
  ASSERT_EQ(server.requests().size(), 4u);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < 4; ++i) sizes.push_back(request_json(server, i)["messages"].size());
  // 20 rows from the first user row of the window (20), 10 (9 from a user row), 4 (3), the question.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 10, 4, 2}));
  // The last try holds just the system message and the question, so the question must survive
  // every cut of the history.
  EXPECT_EQ(request_json(server, 3)["messages"][1]["content"], "问题");
  // Each try logs its request and its failure, the last one included, although no shorter history
  // follows it.
  EXPECT_EQ(
      capture->messages(services::ai::kLogTarget),
      (std::vector<std::string>{
          "AI Request: model=m-1, messages=20, max_history=20", "API 请求失败(max_history=20), 尝试减少历史: " + logged,
          "AI Request: model=m-1, messages=10, max_history=10", "API 请求失败(max_history=10), 尝试减少历史: " + logged,
          "AI Request: model=m-1, messages=4, max_history=4", "API 请求失败(max_history=4), 尝试减少历史: " + logged,
          "AI Request: model=m-1, messages=2, max_history=0", "API 请求失败(max_history=0), 尝试减少历史: " + logged}));
  // The ladder has failed as a whole, so its question is taken back. The error reaches the caller
  // as the result of the command alone, without an event.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_messages WHERE content = '问题'"), 0);
  EXPECT_TRUE(events->events().empty());
}

// The usual shape of the error: the code only in the body of an error status, not in the text.
TEST_F(AiCommands, RetryLadderReadsTheCodeOfAnErrorStatus) {
  FakeModelServer server;
  server.respond(testing::error_response(
      400,
      R"({"error":{"message":"This model's maximum context length is 8192 tokens","code":"context_length_exceeded"}})"));
  point_default_at(server, "openai");
  auto conv = conversation();
  // The reply shows only the message of the error, which does not contain the code; the four
  // requests below prove that the code was read from the body.
  auto reply = send(conv, "问题", R"(, "useRag": false)");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(),
            "AI 服务返回错误 (400 Bad Request)\n详情: This model's maximum context length is 8192 tokens");
  // There are no earlier rows to drop here, yet the ladder still makes its four tries.
  EXPECT_EQ(server.requests().size(), 4u);

  // Another code is no reason to retry.
  FakeModelServer other;
  other.respond(testing::error_response(400, R"({"error":{"message":"bad","code":"invalid_request_error"}})"));
  point_default_at(other, "openai");
  ASSERT_FALSE(send(conv, "问题", R"(, "useRag": false)").ok);
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST_F(AiCommands, RetryThenSuccess) {
  FakeModelServer server;
  // Here the error comes as an event inside the stream instead of an error status, and it must
  // start the ladder just the same.
  server.respond(testing::raw_stream(
      {"data: {\"error\":{\"message\":\"prompt too long\",\"code\":\"context_length_exceeded\"}}\n\n"},
      "text/event-stream"));
  server.respond(openai::stream({"短"}));
  point_default_at(server, "openai");
  auto conv = conversation();
  log::ScopedCapture capture;
  ASSERT_TRUE(send(conv, "q").ok);
  auto lines = capture->messages(services::ai::kLogTarget);
  // One request, its failure, and the second request; the success adds no line of its own.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "API 请求失败(max_history=20), 尝试减少历史: AI 服务返回错误: prompt too long (context_length_exceeded)");
  EXPECT_EQ(text("SELECT content FROM ai_messages WHERE role = 'assistant'"), "短");
  // The failed first try must leave no trace in the events: the turn is done once.
  EXPECT_EQ(events->payloads("ai:done"), std::vector<Json>{Json(conv)});
}

TEST_F(AiCommands, FailedTurnRemovesItsQuestion) {
  // Three ways to fail before any text has come. The last field tells whether "ai:error" is
  // expected: only a break while reading the stream sends it, the other two are told by the result
  // of the command alone.
  struct {
    const char* name;
    FakeResponse response;
    std::string error_prefix;
    bool ai_error;
  } cases[] = {
      {"error status", testing::error_response(500, "down"), "Ollama 返回错误 500 Internal Server Error: down", false},
      {"cut before any piece",
       [] {
         // No piece comes before the cut, so there is no part to keep and the question goes;
         // CutStreamKeepsItsPartAndSaysSo covers the case with text.
         FakeResponse r = testing::raw_stream({}, "application/x-ndjson");
         r.ending = FakeResponse::Ending::Cut;
         return r;
       }(),
       "流读取错误: ", true},
      {"error line", testing::raw_stream({"{\"error\":\"boom\"}\n"}, "application/x-ndjson"), "Ollama 返回错误: boom",
       false},
  };
  for (auto& c : cases) {
    FakeModelServer server;
    server.respond(c.response);
    point_default_at(server);
    // The cases share one fixture, so old events are cleared and each case gets a conversation of
    // its own.
    events->clear();
    auto conv = conversation();
    auto reply = send(conv, "q");
    ASSERT_FALSE(reply.ok) << c.name;
    // Only the start is compared, because the rest of a read error is the text of the layer below.
    EXPECT_TRUE(reply.error().starts_with(c.error_prefix)) << c.name << ": " << reply.error();
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM ai_messages WHERE conversation_id = {}", conv)), 0) << c.name;
    // The title is not taken from the question when the turn fails without an answer.
    EXPECT_EQ(text(fmt::format("SELECT title FROM ai_conversations WHERE id = {}", conv)), "新对话");
    EXPECT_TRUE(events->payloads("ai:done").empty()) << c.name;
    auto errors = events->payloads("ai:error");
    EXPECT_EQ(errors.size(), c.ai_error ? 1u : 0u) << c.name;
  }
}

// A stream that stops short, with or without a clean end of the body, keeps the part that came as
// the answer; the turn still fails with the break, told first by "ai:error".
TEST_F(AiCommands, CutStreamKeepsItsPartAndSaysSo) {
  struct {
    const char* name;
    const char* provider;
    FakeResponse response;
  } cases[] = {
      {"closed without [DONE]", "openai",
       testing::raw_stream({openai::event("半"), openai::event("截")}, "text/event-stream")},
      {"closed without done", "ollama", ollama::stream({"半", "截"}, false)},
      {"connection cut", "ollama",
       [] {
         // The false drops the closing line and the cut then breaks the connection, so this case
         // differs from the one above it only in how the body ends.
         auto r = ollama::stream({"半", "截"}, false);
         r.ending = FakeResponse::Ending::Cut;
         return r;
       }()},
  };
  for (auto& c : cases) {
    FakeModelServer server;
    server.respond(c.response);
    point_default_at(server, c.provider);
    events->clear();
    auto conv = conversation();
    auto reply = send(conv, "问题");
    ASSERT_FALSE(reply.ok) << c.name;
    auto errors = events->payloads("ai:error");
    ASSERT_EQ(errors.size(), 1u) << c.name;
    // The event carries the bare cause, and the error of the command is the same cause behind a
    // prefix.
    EXPECT_EQ(reply.error(), "流读取错误: " + errors[0].get<std::string>()) << c.name;
    // Both rows stay, the answer with the mark that it is incomplete, and the conversation gets
    // its title as after a finished turn.
    EXPECT_EQ(text(fmt::format("SELECT group_concat(role || ':' || content, ' ') FROM ai_messages WHERE "
                               "conversation_id = {}",
                               conv)),
              "user:问题 assistant:半截\n\n（回答不完整）")
        << c.name;
    EXPECT_EQ(text(fmt::format("SELECT title FROM ai_conversations WHERE id = {}", conv)), "问题") << c.name;
    EXPECT_TRUE(events->payloads("ai:done").empty()) << c.name;
  }
}

// A service that never stops answering: the answer ends at the bound as a broken stream, what
// came before it is kept, and neither memory nor the database grows past it.
TEST_F(AiCommands, AnEndlessAnswerStopsAtItsBound) {
  FakeModelServer server;
  // Each piece brings 16384 bytes of answer, so the bound of 8 MiB is reached after 512 of them.
  FakeResponse endless = ollama::stream({std::string(16384, 'x')}, false);
  endless.endless = true;
  server.respond(endless);
  point_default_at(server);
  auto resident_mib = [] {
    std::ifstream in("/proc/self/statm");
    // The second number in statm is the resident size in pages, turned into MiB with the page
    // size.
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
  };
  const long before = resident_mib();
  auto conv = conversation();
  auto reply = send(conv, "问题");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "流读取错误: AI 服务的回答超过 8 MB，已停止接收");
  std::string stored =
      text(fmt::format("SELECT content FROM ai_messages WHERE conversation_id = {} AND role = 'assistant'", conv));
  // What came, marked as cut off.
  const std::string mark = "\n\n（回答不完整）";
  // On failure only the last 64 bytes are printed, as the whole answer runs to megabytes.
  ASSERT_TRUE(stored.ends_with(mark)) << stored.substr(stored.size() - std::min<std::size_t>(stored.size(), 64));
  // The mark is not part of what was received and must go before the size is held against the
  // bound.
  stored.resize(stored.size() - mark.size());
  // The lower limit shows that the part received was kept and not cut back to a little of it.
  EXPECT_GT(stored.size(), 4u << 20);
  EXPECT_LE(stored.size(), 8u << 20);
  // Nothing but the text itself may be stored, no remains of the lines that carried it.
  EXPECT_EQ(stored.find_first_not_of('x'), std::string::npos);
  EXPECT_LT(resident_mib() - before, 256) << "MiB more than before";
}

TEST_F(AiCommands, DeletingAConversationWhileItAnswersEndsTheAnswerFirst) {
  FakeModelServer server;
  auto conv = conversation();
  // A second conversation shows that the delete touches only its own.
  auto other = conversation();
  auto running = start_hanging_turn(server, conv);
  EXPECT_TRUE(ok("delete_ai_conversation", fmt::format(R"({{"id": {}}})", conv)).is_null());
  // The delete has to end the hanging turn; the limit on the wait keeps a failure from blocking
  // the test here.
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto reply = running.get();
  // A turn ended this way counts as cancelled and not as failed, so the command succeeds.
  EXPECT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(events->payloads("ai:done").front(), Json("cancelled"));
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM ai_conversations WHERE id = {}", conv)), 0);
  // Had the turn gone on after the delete, it could have stored its partial answer for a
  // conversation that is no longer there.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_messages"), 0);
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM ai_conversations WHERE id = {}", other)), 1);
  EXPECT_TRUE((*state->ai_requests.lock())->empty());
}

TEST_F(AiCommands, CancelKeepsThePartialAnswer) {
  FakeModelServer server;
  auto conv = conversation();
  auto running = start_hanging_turn(server, conv);
  // A timeout is the wanted result here: it shows that the turn is still running before anything
  // is cancelled.
  EXPECT_EQ(running.wait_for(50ms), std::future_status::timeout);
  // Cancelling an id with no running turn succeeds and does nothing. Neither this nor the cancel
  // of the writing assistant may end the turn of `conv`, which the next wait confirms.
  EXPECT_TRUE(ok("cancel_ai_generation", fmt::format(R"({{"conversationId": {}}})", conv + 1)).is_null());
  EXPECT_TRUE(ok("cancel_ai_write_assist").is_null());
  EXPECT_EQ(running.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(ok("cancel_ai_generation", fmt::format(R"({{"conversationId": {}}})", conv)).is_null());
  auto reply = running.get();
  ASSERT_TRUE(reply.ok) << reply.error();
  // A cancelled chat turn sends two done events, first the word "cancelled" and then the id that
  // an ordinary turn sends.
  EXPECT_EQ(event_log(), (std::vector<std::string>{R"(ai:token="前半")", R"(ai:done="cancelled")",
                                                   "ai:done=" + std::to_string(conv)}));
  // The partial answer is stored as it came, without the mark that a broken stream gets.
  EXPECT_EQ(text("SELECT content FROM ai_messages WHERE role = 'assistant'"), "前半");
  EXPECT_EQ(text(fmt::format("SELECT title FROM ai_conversations WHERE id = {}", conv)), "一个问题");
  EXPECT_TRUE((*state->ai_requests.lock())->empty());
}

TEST_F(AiCommands, CancelBeforeAnyPieceStoresAnEmptyAnswer) {
  FakeModelServer server;
  FakeResponse silent;
  silent.silent = true;
  server.respond(silent);
  point_default_at(server);
  auto conv = conversation(R"({"title": "自定义"})");
  // The lambda refers to locals of the test; the future is declared after them, so its destructor
  // waits for the turn before they go.
  auto running = std::async(std::launch::async, [&] { return send(conv, "q"); });
  // With no token to wait for, the request seen by the server is the sign that the turn is under
  // way. A cancel sent earlier could find no turn and do nothing.
  ASSERT_TRUE(server.wait_for_requests(1));
  ok("cancel_ai_generation", fmt::format(R"({{"conversationId": {}}})", conv));
  ASSERT_TRUE(running.get().ok);
  // A cancel is no failure, so the question stays and gets an empty answer. A title the user chose
  // is left alone.
  EXPECT_EQ(text("SELECT content FROM ai_messages WHERE role = 'assistant'"), "");
  EXPECT_EQ(text(fmt::format("SELECT title FROM ai_conversations WHERE id = {}", conv)), "自定义");
}

TEST_F(AiCommands, TurnsThatStopBeforeTheExchange) {
  // An unknown conversation is refused before the question is stored.
  EXPECT_EQ(send(999, "q").error(), "数据库错误: Query returned no rows");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_messages"), 0);

  // Provider names are compared with case: "ollama" is supported, "Ollama" is not.
  exec("UPDATE ai_models SET provider = 'Ollama'");
  auto conv = conversation();
  EXPECT_EQ(send(conv, "q").error(), "不支持的模型提供商: Ollama");
  // Unlike a question whose exchange failed, this one stays in the table.
  EXPECT_EQ(text("SELECT role || ':' || content FROM ai_messages"), "user:q");
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(fails("send_ai_message", R"({"conversationId": 1})").starts_with("invalid args `message`"));
}

TEST_F(AiCommands, OutsideTextIsEscapedInTheLogWhateverTheProvider) {
  // A provider outside the supported ones (from the command or a synced library) is refused
  // after the request line is logged: that line must still be one line.
  exec("UPDATE ai_models SET provider = 'Ollama', model_id = 'm-1' || char(13) || char(10) || 'forged line'");
  auto conv = conversation();
  log::ScopedCapture capture;
  EXPECT_EQ(send(conv, "q", R"(, "useRag": false)").error(), "不支持的模型提供商: Ollama");
  auto lines = capture->messages(services::ai::kLogTarget);
  // Must stop the test when nothing was captured, as the next line reads the first entry.
  ASSERT_FALSE(lines.empty());
  // The carriage return and the line feed now stand as four visible characters, and the comma
  // after the model id shows that the field ends on the same line.
  EXPECT_NE(lines[0].find("model=m-1\\r\\nforged line,"), std::string::npos) << lines[0];
  for (const auto& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
}

TEST_F(AiCommands, KeyIsNeverLogged) {
  FakeModelServer server;
  server.respond(openai::stream({"x"}));
  point_default_at(server, "openai");
  exec("UPDATE ai_models SET api_key = 'sk-top-secret-1'");
  auto conv = conversation();
  log::ScopedCapture capture;
  ASSERT_TRUE(send(conv, "q").ok);
  // The key really was sent, so its absence from the log below says something.
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-top-secret-1");
  // Without any record the loop would pass without checking anything. The records are taken from
  // every target, not just the one of the AI service.
  EXPECT_FALSE(capture->records().empty());
  for (const auto& record : capture->records()) EXPECT_EQ(record.message.find("sk-top-secret-1"), std::string::npos);
}

TEST_F(AiCommands, ControlCharactersInTheModelIdAreRefusedBeforeTheLog) {
  FakeModelServer server;
  server.respond(openai::stream({"x"}));
  point_default_at(server, "openai");
  // The same model id as in the test above, but with a supported provider. There the id was logged
  // in escaped form; here the turn is refused before anything is logged, sent or stored.
  exec("UPDATE ai_models SET model_id = 'm-1' || char(13) || char(10) || 'forged line'");
  // Gives the question a note to find, so that the turn would have references if it got as far as
  // storing its row.
  exec("INSERT INTO notes (title, content) VALUES ('问题', '')");
  auto conv = conversation();
  log::ScopedCapture capture;
  EXPECT_EQ(send(conv, "问题").error(), "模型标识不能包含回车、换行等控制字符");
  EXPECT_TRUE(capture->records().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_messages"), 0);
}

// ---- Writing assistant -----------------------------------------------------------------------

TEST_F(AiCommands, WriteAssistStreamsAndStoresNothing) {
  FakeModelServer server;
  server.respond(ollama::stream({"Better", " text"}));
  point_default_at(server);
  auto reply =
      call("ai_write_assist", R"({"action": "rewrite", "selectedText": "<b>old</b> text", "context": "<p>ctx</p>"})");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_TRUE(reply.value.is_null());
  // The events have names of their own, and the done event carries an empty string because there
  // is no conversation to name.
  EXPECT_EQ(event_log(), (std::vector<std::string>{R"(ai-write:token="Better")", R"(ai-write:token=" text")",
                                                   R"(ai-write:token="")", R"(ai-write:done="")"}));
  // The body is compared as text, which fixes the order of the keys too. The tags are gone from
  // both the context and the selection, and the context travels as a question and answer of its
  // own before the text to rewrite.
  EXPECT_EQ(
      server.requests()[0].body,
      R"({"messages":[{"content":"你是一个写作助手。请改写以下文本，使其表达更加流畅、专业。保持原意不变。只输出改写后的内容。使用中文。","role":"system"},)"
      R"({"content":"以下是笔记的上下文内容（供参考）：\nctx","role":"user"},)"
      R"({"content":"好的，我已了解上下文。请提供需要处理的文本。","role":"assistant"},)"
      R"({"content":"old text","role":"user"}],"model":"m-1","stream":true})");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_messages"), 0);

  // An unknown action and an empty selection are accepted. Without a context the extra pair falls
  // away, leaving the system message and the text.
  ASSERT_TRUE(call("ai_write_assist", R"({"action": "x", "selectedText": "", "context": null})").ok);
  EXPECT_EQ(request_json(server, 1)["messages"].size(), 2u);
}

TEST_F(AiCommands, WriteAssistCancelAndStreamError) {
  FakeModelServer server;
  FakeResponse r = openai::stream({"部分"});
  r.ending = FakeResponse::Ending::Hang;
  server.respond(r);
  point_default_at(server, "claude");
  auto running = std::async(std::launch::async,
                            [&] { return call("ai_write_assist", R"({"action": "expand", "selectedText": "t"})"); });
  // The token shows that the stream is open, so the cancel meets a running request.
  ASSERT_TRUE(wait_for_event("ai-write:token"));
  EXPECT_TRUE(ok("cancel_ai_write_assist").is_null());
  ASSERT_TRUE(running.get().ok);
  // A cancel ends with the same empty done event as a finished run, where a chat turn would say
  // "cancelled", and no empty token comes before it.
  EXPECT_EQ(event_log(), (std::vector<std::string>{R"(ai-write:token="部分")", R"(ai-write:done="")"}));
  // The writing assistant keeps its system message in the list for this provider, where a chat
  // turn leaves it out.
  EXPECT_EQ(request_json(server, 0)["messages"][0]["role"], "system");

  FakeModelServer broken;
  FakeResponse cut = openai::stream({"a"});
  cut.ending = FakeResponse::Ending::Cut;
  cut.pieces.pop_back();  // no [DONE]: the body breaks off after the first event
  broken.respond(cut);
  point_default_at(broken, "openai");
  // Drops the done event of the cancelled run, which would otherwise fail the last check.
  events->clear();
  auto failed = call("ai_write_assist", R"({"action": "expand", "selectedText": "t"})");
  ASSERT_FALSE(failed.ok);
  auto errors = events->payloads("ai-write:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(failed.error(), "流读取错误: " + errors[0].get<std::string>());
  EXPECT_TRUE(events->payloads("ai-write:done").empty());
}

}  // namespace
}  // namespace lorewell::commands
