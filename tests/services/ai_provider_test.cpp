// The pure parts of the model exchange: endpoints, the request body, header values, the user's
// error messages, markup removal and the two stream readers fed in awkward pieces.
#include <gtest/gtest.h>

#include "services/ai_provider.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::ai {
namespace {

// Compares the pure functions with exact expected strings, mostly from tables whose rows name
// themselves when they fail, so a changed blank or line break in an output breaks a test. The two
// stream readers share one route: read_in_pieces cuts a body at given offsets, feeds the parts in
// order, and calls finish() if no part ended the reading. What came back is gathered in a
// ReadOutcome, and the tests compare its pieces, its final state and, for failures, its error
// text. Each test builds its own input, so no state passes between them and their order does not
// matter.
std::string_view unicode_prefix(std::string_view text, std::size_t chars) { return unicode::take_chars(text, chars); }

// Trailing slashes go first, then the end of the path decides. A finished /chat/completions is
// kept, a last segment of lowercase "v" with digits and dots gets /chat/completions, and the rest
// get /v1/chat/completions. So "v1.5" counts as a version, while "v", "V1" and "v1beta" do not:
// ".../v1beta" becomes ".../v1beta/v1/chat/completions".
TEST(AiEndpoints, ChatCompletionsUrl) {
  struct {
    const char* api_url;
    const char* endpoint;
  } cases[] = {
      {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/chat/completions//", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/api/paas/v4/", "https://api.example.com/api/paas/v4/chat/completions"},
      {"https://api.example.com/v1.5", "https://api.example.com/v1.5/chat/completions"},
      {"https://api.example.com", "https://api.example.com/v1/chat/completions"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080/v1/chat/completions"},
      {"https://api.example.com/api", "https://api.example.com/api/v1/chat/completions"},
      {"https://api.example.com/openai", "https://api.example.com/openai/v1/chat/completions"},
      {"https://api.example.com/v", "https://api.example.com/v/v1/chat/completions"},
      {"https://api.example.com/V1", "https://api.example.com/V1/v1/chat/completions"},
      {"https://api.example.com/v1beta", "https://api.example.com/v1beta/v1/chat/completions"},
      {"v2", "v2/chat/completions"},
      {"", "/v1/chat/completions"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_completions_url(c.api_url), c.endpoint) << c.api_url;
}

// No version segment is looked for or added here, unlike in the chat completions rule: /api/chat
// is put straight after the host and port.
TEST(AiEndpoints, OllamaUrlDropsEveryTrailingSlash) {
  EXPECT_EQ(ollama_chat_url("http://localhost:11434"), "http://localhost:11434/api/chat");
  EXPECT_EQ(ollama_chat_url("http://localhost:11434///"), "http://localhost:11434/api/chat");
}

// Blanks typed around an address are dropped; the path rules see the path only, and a query
// string or fragment stays after the path as typed.
TEST(AiEndpoints, AddressesAreTrimmedAndKeepTheirQuery) {
  // The row with "?key=a/b/v1" shows why the query is split off before the path rules run. The
  // path "/v1/" loses its slash and gets /chat/completions, then the query is put back. Testing
  // the end of the whole address would see the "v1" of the query and extend that instead.
  struct {
    const char* api_url;
    const char* chat;
    const char* ollama;
  } cases[] = {
      {" https://api.example.com/v1 \n", "https://api.example.com/v1/chat/completions",
       "https://api.example.com/v1/api/chat"},
      {"\thttp://127.0.0.1:11434/ ", "http://127.0.0.1:11434/v1/chat/completions", "http://127.0.0.1:11434/api/chat"},
      {"https://gw.example.com/openai?api-version=2024-02-01",
       "https://gw.example.com/openai/v1/chat/completions?api-version=2024-02-01",
       "https://gw.example.com/openai/api/chat?api-version=2024-02-01"},
      {"https://gw.example.com/v1/?key=a/b/v1", "https://gw.example.com/v1/chat/completions?key=a/b/v1",
       "https://gw.example.com/v1/api/chat?key=a/b/v1"},
      {"https://gw.example.com/v1/chat/completions?x=1#top", "https://gw.example.com/v1/chat/completions?x=1#top",
       "https://gw.example.com/v1/chat/completions/api/chat?x=1#top"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat_completions_url(c.api_url), c.chat) << c.api_url;
    // The Ollama rule does not recognise a finished chat endpoint: /api/chat is appended even
    // after /v1/chat/completions, as the last row expects.
    EXPECT_EQ(ollama_chat_url(c.api_url), c.ollama) << c.api_url;
  }
}

TEST(AiEndpoints, ProvidersAreComparedExactly) {
  EXPECT_EQ(provider_protocol("ollama"), Protocol::Ollama);
  for (const char* p : {"openai", "claude", "deepseek", "zhipu"})
    EXPECT_EQ(provider_protocol(p), Protocol::OpenAiCompatible);
  // An unknown name gives an empty result and is not taken for an OpenAI-compatible service, so
  // callers have to handle the missing value. Case counts: "ollama" is known, "Ollama" is not.
  for (const char* p : {"Ollama", "OPENAI", "", "gemini"}) EXPECT_FALSE(provider_protocol(p)) << p;
}

TEST(AiRequestBody, CompactWithMembersInAlphabeticalOrder) {
  // The hex escape ends at the slash, which is no hex digit, so the second text holds the byte
  // 0x01 followed by "/".
  std::vector<ChatMessage> messages{{"system", "你好\n\"引号\""}, {"user", "a\tb\x01/"}};
  EXPECT_EQ(chat_request_body("llama3", messages),
            R"({"messages":[{"content":"你好\n\"引号\"","role":"system"},{"content":"a\tb\u0001/","role":"user"}],)"
            R"("model":"llama3","stream":true})");
  // An empty history still produces the messages member, as an empty array.
  EXPECT_EQ(chat_request_body("m", {}), R"({"messages":[],"model":"m","stream":true})");
}

TEST(AiRequestBody, BearerHeaderRefusesValuesThatWouldBreakTheHeader) {
  EXPECT_EQ(bearer_auth_header("sk-abc"), "Authorization: Bearer sk-abc");
  // The key is not trimmed: the three blanks after "Bearer" are the separator and the two typed
  // before the key. A tab is accepted although it is a control character.
  EXPECT_EQ(bearer_auth_header("  sk abc\t"), "Authorization: Bearer   sk abc\t");
  // A CR or LF would end the header line and turn the rest of the key into another header. The NUL
  // case needs its explicit length of 3, because building the string from the pointer alone would
  // stop at the NUL and test just "a".
  const std::vector<std::string> broken = {"sk\r\nX-Injected: 1", "sk\nx", "sk\rx", std::string("a\0b", 3), "a\x7f"};
  for (const auto& key : broken) EXPECT_FALSE(bearer_auth_header(key)) << key;
}

TEST(AiErrorTexts, StatusWithItsReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // A status without a known reason phrase keeps its number and gets a fixed placeholder, both
  // inside the 5xx range and beyond it.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(600), "600 <unknown status code>");
}

TEST(AiErrorTexts, HttpErrorHintByStatus) {
  // One body serves all rows, so the differences between the expected texts come from the status
  // alone.
  const std::string body = R"({"error":{"message":"bad key","type":"x"}})";
  // Five client statuses have advice of their own. 500 and 599 share the server fault text, which
  // therefore covers codes without a reason phrase too, while 400 and 600 fall to the general
  // text. The general text has a single line break before the detail, the others a blank line.
  struct {
    long status;
    std::string expected;
  } cases[] = {
      {401,
       "API Key 无效或已过期 (401 Unauthorized)\n请到设置页重新检查 API Key；注意不同厂商 Key "
       "不通用（OpenAI/DeepSeek/智谱 各有各的）。\n\n详情: bad key"},
      {402,
       "账户余额不足 (402 Payment Required)\n请到对应厂商控制台充值：\n· DeepSeek: https://platform.deepseek.com\n"
       "· OpenAI:   https://platform.openai.com/account/billing\n· 智谱 GLM: https://open.bigmodel.cn\n"
       "想免费试用可切到「智谱 GLM」→ 模型选 glm-4-flash。\n\n详情: bad key"},
      {403,
       "无访问权限 (403 Forbidden)\n该 API Key 没有此模型/接口的权限，检查后台是否开通对应能力。\n\n详情: bad key"},
      {404,
       "模型或接口不存在 (404 Not Found)\n检查「模型标识」是否填对（如 deepseek-chat / glm-4-flash / "
       "gpt-4o-mini），以及 API 地址是否正确。\n\n详情: bad key"},
      {429,
       "请求被限流 (429 Too Many Requests)\n短时间内请求过多，稍等片刻再试；付费账户限流更宽松。\n\n详情: bad key"},
      {500,
       "服务端暂时故障 (500 Internal Server "
       "Error)\n不是你的配置问题，稍后再试；如持续报错可到厂商状态页查看。\n\n详情: "
       "bad key"},
      {599,
       "服务端暂时故障 (599 <unknown status "
       "code>)\n不是你的配置问题，稍后再试；如持续报错可到厂商状态页查看。\n\n详情: "
       "bad key"},
      {400, "AI 服务返回错误 (400 Bad Request)\n详情: bad key"},
      {600, "AI 服务返回错误 (600 <unknown status code>)\n详情: bad key"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_error_hint(c.status, body), c.expected) << c.status;
}

TEST(AiErrorTexts, HttpErrorDetailIsTheMessageOrTheBodyStart) {
  // 300 characters is past the 200 limit on purpose: a message found in the error object is shown
  // whole, and the limit applies when the body itself is shown.
  std::string long_message(300, 'm');
  EXPECT_EQ(http_error_hint(400, R"({"error":{"message":")" + long_message + "\"}}"),
            "AI 服务返回错误 (400 Bad Request)\n详情: " + long_message);
  // A plain-text error member, or no JSON at all: the first 200 characters, counted as characters.
  std::string chinese;
  // Each character takes three bytes, so the expected cut keeps 600 of 750 bytes. A limit counted
  // in bytes would keep 66 characters and two bytes of the next one.
  for (int i = 0; i < 250; ++i) chinese += "错";
  std::string first200;
  for (int i = 0; i < 200; ++i) first200 += "错";
  EXPECT_EQ(http_error_hint(400, chinese), "AI 服务返回错误 (400 Bad Request)\n详情: " + first200);
  // When error is a plain string, the raw JSON is shown, not the string inside it. The text is
  // ASCII, so substr counts characters as well: 10 for the opening {"error":" and then 190 of the
  // x's.
  std::string text_error = R"({"error":")" + std::string(250, 'x') + "\"}";
  EXPECT_EQ(http_error_hint(400, text_error), "AI 服务返回错误 (400 Bad Request)\n详情: " + text_error.substr(0, 200));
  EXPECT_EQ(http_error_hint(400, ""), "AI 服务返回错误 (400 Bad Request)\n详情: ");
}

TEST(AiErrorTexts, OllamaSendErrors) {
  // The third member selects the text: true gives the checklist with the address, false the short
  // form below, which leaves the address out.
  StreamError refused{StreamError::Stage::Send, "Couldn't connect", true};
  EXPECT_EQ(describe_ollama_send_error(refused, "http://h:1/api/chat"),
            "无法连接到 Ollama 服务 (http://h:1/api/chat)。请确认：\n1. Ollama 已启动（命令行运行 `ollama serve`）\n2. "
            "设置里的 API 地址正确\n3. 若设置了系统代理，确保其不拦截本地请求\n原始错误: Couldn't connect");
  StreamError other{StreamError::Stage::Send, "Failed sending data to the peer", false};
  EXPECT_EQ(describe_ollama_send_error(other, "u"), "Ollama 请求失败: Failed sending data to the peer");
}

TEST(AiErrorTexts, SendErrorsInAPersonsWords) {
  // Shared by both describers. The address appears without its query, although the calls in the
  // loop pass one.
  const std::string tls =
      "无法与 AI 服务建立加密连接 (https://h:8080/v1/chat/completions)。\n该地址可能不是 HTTPS 服务（此时应以 http:// "
      "开头），或服务的证书不受信任。请检查设置里的 API 地址。";
  // Both TLS rows carry false in the third member, so their text must be chosen from the error's
  // wording. Keep a TLS row first, because cases[0] is used again after the loop.
  struct {
    StreamError error;
    std::string text;
  } cases[] = {
      // A TLS address to a plain port, and a certificate nobody vouches for: no OpenSSL text.
      {{StreamError::Stage::Send, "OpenSSL/3.0.11: error:0A00010B:SSL routines::wrong version number", false}, tls},
      {{StreamError::Stage::Send, "SSL certificate problem: self-signed certificate", false}, tls},
      {{StreamError::Stage::Send, "Couldn't connect to server", true},
       "无法连接到 AI 服务 (https://h:8080/v1/chat/completions)。\n请检查 API 地址和端口是否正确、服务是否已启动；"
       "若设置了代理，确认代理可用。"},
      {{StreamError::Stage::Send, std::string(1000, 'x'), false},
       "API 请求失败: " + std::string(kErrorChars, 'x') + "…"},
  };
  // The query string, which may carry a key, is not shown.
  for (const auto& c : cases)
    EXPECT_EQ(describe_send_error(c.error, "https://h:8080/v1/chat/completions?key=secret"), c.text) << c.error.text;
  // The TLS text takes precedence over the Ollama wording, so the user reads the same advice for
  // either protocol.
  EXPECT_EQ(describe_ollama_send_error(cases[0].error, "https://h:8080/v1/chat/completions"), tls);
}

TEST(AiErrorTexts, ReadableLengthAndLogEscapes) {
  // 400 characters must stay above kErrorChars, or nothing would be cut and the expected ellipsis
  // would be missing.
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "错";
  EXPECT_EQ(readable_error(long_text), std::string(unicode_prefix(long_text, kErrorChars)) + "…");
  EXPECT_EQ(readable_error("short"), "short");
  // An invalid byte becomes U+FFFD, written here as its three UTF-8 bytes, and the text after it
  // survives.
  EXPECT_EQ(readable_error("\xFF ok"), "\xEF\xBF\xBD ok");
  // Backslashes are doubled so that an escape written by log_text can be told from the same
  // characters in the input. The row with a NUL passes its length, 9, for the same reason as any
  // text with a NUL inside: a plain literal would end there.
  struct {
    std::string in, out;
  } lines[] = {
      {"m-1", "m-1"},
      {"m\r\n2025-01-01 INFO forged", "m\\r\\n2025-01-01 INFO forged"},
      {std::string("a\0b\x1b[31m\x7f", 9), "a\\x00b\\x1b[31m\\x7f"},
      {"back\\slash\ttab", "back\\\\slash\\ttab"},
      {"中文 unchanged", "中文 unchanged"},
  };
  for (const auto& l : lines) {
    EXPECT_EQ(log_text(l.in), l.out) << l.in;
    // Checked apart from the table's expected text, since this is the property the log depends on:
    // one value cannot spread over several lines.
    EXPECT_EQ(log_text(l.in).find_first_of("\r\n"), std::string::npos);
  }
}

TEST(AiText, StripHtmlTags) {
  // Text from "<" to the next ">" is dropped, and an unclosed "<" drops everything after it. A ">"
  // outside a tag is dropped too, so "a > b" keeps two blanks. Entities stay encoded, and
  // whitespace is neither trimmed nor merged.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text & more", "plain text & more"},
      {"<p>Hello</p>", "Hello"},
      {"a > b", "a  b"},
      {"<b>粗</b>体 &amp; <i>x", "粗体 &amp; x"},
      {"keep <unclosed rest", "keep "},
      {"  <br/>\n  ", "  \n  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html_tags(c.in), c.out) << c.in;
}

// ---- Readers ------------------------------------------------------------------------------------

struct ReadOutcome {
  std::vector<std::string> pieces;
  // More is just the starting value: both ways out of read_in_pieces overwrite it with the
  // reader's last state.
  ReadState::Kind end = ReadState::Kind::More;
  std::string error;
  // Bytes that were fed before the reader stopped asking for more.
  std::size_t fed_until = 0;
};

// Feeds `body` cut at the given byte offsets, as a response would arrive.
template <class Reader>
ReadOutcome read_in_pieces(std::string_view body, std::vector<std::size_t> cuts) {
  ReadOutcome out;
  // The callback receives a view, so the bytes are copied into a string here and remain valid
  // after the reader has moved on.
  Reader reader([&](std::string_view p) { out.pieces.emplace_back(p); });
  // The end of the body is the last cut, so an empty list means one feed of everything. The cuts
  // must ascend and stay within the body, because cut - from is unsigned and would wrap.
  cuts.push_back(body.size());
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    ReadState s = reader.feed(body.substr(from, cut - from));
    // Set before the state is examined, so the count includes the part in which the reader ended.
    out.fed_until = cut;
    from = cut;
    // A reader that has ended gets no more parts and no finish() call.
    if (s.kind != ReadState::Kind::More) {
      out.end = s.kind;
      out.error = s.error;
      return out;
    }
  }
  // Reached when every feed asked for more. Here the reader learns that the body is over and must
  // settle what an incomplete answer means: Cut when it had given content, Failed when it had
  // given none.
  ReadState s = reader.finish();
  out.end = s.kind;
  out.error = s.error;
  return out;
}

// The end is left out because read_in_pieces adds it: a body of 3 bytes gives the cuts 1 and 2,
// hence three feeds of one byte.
std::vector<std::size_t> every_byte(std::string_view body) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < body.size(); ++i) cuts.push_back(i);
  return cuts;
}

using Pieces = std::vector<std::string>;
using Kind = ReadState::Kind;

TEST(AiNdjsonReader, LinesInAwkwardPieces) {
  // Each Chinese character is three bytes, so feeding single bytes splits them all. The reader has
  // to hold bytes back until the line is complete, since decoding each part alone would damage the
  // text.
  const std::string two = "{\"message\":{\"content\":\"你好\"}}\n{\"message\":{\"content\":\"世界\"},\"done\":true}\n";
  struct Case {
    const char* name;
    std::string body;
    // The cut at 10 falls right after the closing quote of "message", before its colon, so neither
    // part is valid JSON.
    std::vector<std::size_t> cuts;
    Pieces pieces;
    // Done needs a line with "done":true. Bodies that gave content but lack it end as Cut, even
    // when their last line is complete.
    Kind end;
  } cases[] = {
      {"whole", two, {}, {"你好", "世界"}, Kind::Done},
      {"one byte at a time, characters split", two, every_byte(two), {"你好", "世界"}, Kind::Done},
      {"line split in the middle", two, {10}, {"你好", "世界"}, Kind::Done},
      {"crlf", "{\"message\":{\"content\":\"a\"}}\r\n{\"done\":true}\r\n", {}, {"a"}, Kind::Done},
      {"empty piece is a piece", "{\"message\":{\"content\":\"\"}}\n{\"done\":true}\n", {}, {""}, Kind::Done},
      {"non-JSON and empty lines skipped",
       "garbage\n\n{\"message\":{\"content\":\"a\"}}\n{\"done\":true}\n",
       {},
       {"a"},
       Kind::Done},
      {"content that is not text skipped",
       "{\"message\":{\"content\":5}}\n{\"message\":{\"content\":\"b\"}}\n",
       {},
       {"b"},
       Kind::Cut},
      {"last line without its line break",
       "{\"message\":{\"content\":\"a\"}}\n{\"message\":{\"content\":\"b\"}}",
       {},
       {"a", "b"},
       Kind::Cut},
      {"done false does not end", "{\"message\":{\"content\":\"a\"},\"done\":false}\n", {}, {"a"}, Kind::Cut},
      {"invalid UTF-8 replaced", "{\"message\":{\"content\":\"a\xff\"}}\n", {}, {"a\xEF\xBF\xBD"}, Kind::Cut},
  };
  for (const auto& c : cases) {
    auto out = read_in_pieces<NdjsonReader>(c.body, c.cuts);
    EXPECT_EQ(out.pieces, c.pieces) << c.name;
    EXPECT_EQ(out.end, c.end) << c.name;
  }
}

TEST(AiNdjsonReader, DoneMidChunkStopsReading) {
  // Both lines arrive in one feed. The content on the done line is delivered before the reader
  // ends, and the line after it is ignored although it is already in memory.
  std::string body = "{\"message\":{\"content\":\"a\"},\"done\":true}\n{\"message\":{\"content\":\"late\"}}\n";
  auto out = read_in_pieces<NdjsonReader>(body, {});
  EXPECT_EQ(out.pieces, Pieces{"a"});
  EXPECT_EQ(out.end, Kind::Done);
}

TEST(AiNdjsonReader, ServiceErrorsAndEmptyStreamsFail) {
  // The error member may be a string or an object with a message. It ends the stream at once, yet
  // pieces delivered earlier stay with the caller, as the first row shows. The last two rows fail
  // for another reason: the body ended without content or a done line.
  struct {
    const char* name;
    std::string body;
    Pieces pieces;
    std::string error;
  } cases[] = {
      {"error line",
       "{\"message\":{\"content\":\"a\"}}\n{\"error\":\"model 'x' not found\"}\n{\"done\":true}\n",
       {"a"},
       "Ollama 返回错误: model 'x' not found"},
      {"error object", "{\"error\":{\"message\":\"oom\"}}\n", {}, "Ollama 返回错误: oom"},
      {"error without a line break", "{\"error\":\"boom\"}", {}, "Ollama 返回错误: boom"},
      {"empty body", "", {}, "Ollama 没有返回任何内容，回答在完成前中断"},
      {"nothing usable", "not json\n{\"other\":1}\n", {}, "Ollama 没有返回任何内容，回答在完成前中断"},
  };
  for (const auto& c : cases) {
    auto out = read_in_pieces<NdjsonReader>(c.body, {});
    EXPECT_EQ(out.pieces, c.pieces) << c.name;
    EXPECT_EQ(out.end, Kind::Failed) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
  }
  // A null error member is no error; done without any content is a complete, empty answer.
  EXPECT_EQ(read_in_pieces<NdjsonReader>("{\"error\":null,\"message\":{\"content\":\"a\"}}\n{\"done\":true}\n", {}).end,
            Kind::Done);
  EXPECT_EQ(read_in_pieces<NdjsonReader>("{\"done\":true}\n", {}).end, Kind::Done);
}

TEST(AiSseReader, EventsInAwkwardPieces) {
  const std::string events =
      "data: {\"choices\":[{\"delta\":{\"content\":\"你好\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"，世界\"}}]}\n\ndata: [DONE]\n\n";
  // The rows fix where this reader differs from the NDJSON one. A last line without its line break
  // is dropped rather than read, and [DONE] does not stop the reading: a later piece is still
  // delivered and the end is still Done.
  struct Case {
    const char* name;
    std::string body;
    // The cut at 30 falls after the "c" of "content" in the first event.
    std::vector<std::size_t> cuts;
    Pieces pieces;
    Kind end = Kind::Done;  // without [DONE], a body is cut, or failed when it gave nothing
  } cases[] = {
      {"whole", events, {}, {"你好", "，世界"}},
      {"one byte at a time", events, every_byte(events), {"你好", "，世界"}},
      {"event split mid-JSON", events, {30}, {"你好", "，世界"}},
      {"crlf and blanks around",
       "  data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]} \r\n\r\n",
       {},
       {"a"},
       Kind::Cut},
      {"comments, event names and ids skipped",
       ": keep-alive\nevent: message\nid: 3\ndata: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n",
       {},
       {"a"},
       Kind::Cut},
      {"data after [DONE] still read",
       "data: [DONE]\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n\n",
       {},
       {"late"}},
      {"data: without the blank", "data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n", {}, {}, Kind::Failed},
      {"empty piece is a piece", "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n", {}, {""}, Kind::Cut},
      {"missing members give nothing",
       "data: {\"choices\":[]}\ndata: {\"choices\":[{\"delta\":{}}]}\ndata: "
       "{\"choices\":[{\"delta\":{\"role\":\"a\"}}]}\n"
       "data: {\"choices\":[{\"finish_reason\":\"stop\"}]}\ndata: not json\n",
       {},
       {},
       Kind::Failed},
      {"unfinished last event dropped",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}",
       {},
       {"a"},
       Kind::Cut},
  };
  // Events are taken line by line: a single line break suffices, as the empty piece row shows, and
  // blanks around the line are trimmed. The prefix must be "data: " with its blank, so "data:{" is
  // skipped and that body fails for want of content.
  for (const auto& c : cases) {
    auto out = read_in_pieces<SseReader>(c.body, c.cuts);
    EXPECT_EQ(out.pieces, c.pieces) << c.name;
    EXPECT_EQ(out.end, c.end) << c.name;
  }
}

TEST(AiSseReader, ErrorObjectInTheStreamFails) {
  auto out = read_in_pieces<SseReader>(
      "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
      "data: {\"error\":{\"message\":\"too long\",\"code\":\"context_length_exceeded\"}}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n\n",
      {});
  // Content before the error is kept, while the event after it in the same feed is never
  // delivered.
  EXPECT_EQ(out.pieces, Pieces{"a"});
  EXPECT_EQ(out.end, Kind::Failed);
  // The code follows the message in parentheses, so both reach the user.
  EXPECT_EQ(out.error, "AI 服务返回错误: too long (context_length_exceeded)");
}

}  // namespace
}  // namespace lorewell::services::ai
