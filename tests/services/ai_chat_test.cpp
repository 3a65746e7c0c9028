// The pure rules of a chat turn and of the writing assistant: which messages an attempt sends,
// the title, the prompts.
#include <gtest/gtest.h>

#include "services/ai_chat.hpp"
#include "services/ai_write.hpp"

namespace lorewell::services::ai {
namespace {

// Builds a history from letters, 'u' for a user row and anything else for an assistant row. "uau"
// gives the contents u1, a2 and u3, so an expected string tells exactly which rows were kept.
std::vector<AiMessage> rows(std::string_view roles) {
  std::vector<AiMessage> out;
  int n = 0;
  for (char r : roles) {
    AiMessage m;
    m.id = ++n;
    m.role = r == 'u' ? "user" : "assistant";
    m.content = std::string(1, r) + std::to_string(n);
    out.push_back(m);
  }
  return out;
}

// The list as "role:content" words, the system message as "S".
std::string shown(const std::vector<ChatMessage>& list) {
  std::string out;
  for (const auto& m : list) {
    if (!out.empty()) out += ' ';
    // The prompt text is hidden here, because the table only asks whether a system message is
    // present and where it stands.
    out += m.role == "system" ? "S" : m.content;
  }
  return out;
}

// The window is cut first and the role rules apply to what remains. With 31 rows and a limit of
// 20, rows 12 to 31 are left; row 12 is an answer and is dropped, so the list starts at u13. The
// question counts towards the limit, yet it is sent even when the limit is 0. Of neighbouring rows
// with the same role, the later one stays.
TEST(AiChatMessages, WindowAndRoleRules) {
  std::string thirty;
  for (int i = 0; i < 15; ++i) thirty += "ua";
  struct {
    const char* name;
    std::string roles;  // history, oldest first; the question is the last row
    std::size_t limit;
    const char* provider;
    std::string expected;
  } cases[] = {
      {"first question", "u", 20, "ollama", "S u1"},
      {"claude gets no system message", "uau", 20, "claude", "u1 a2 u3"},
      {"window of the last 20 starts at a user row", thirty + "u", 20, "openai",
       "S u13 a14 u15 a16 u17 a18 u19 a20 u21 a22 u23 a24 u25 a26 u27 a28 u29 a30 u31"},
      {"oldest row of the window an answer is dropped", "uauau", 4, "openai", "S u3 a4 u5"},
      {"two questions in a row: the later one", "uauu", 20, "openai", "S u1 a2 u4"},
      {"two answers in a row: the later one", "uaau", 20, "openai", "S u1 a3 u4"},
      {"limit 0 is the question alone", "uau", 0, "openai", "S u3"},
      {"limit 10", "uauauauauau", 10, "ollama", "S u3 a4 u5 a6 u7 a8 u9 a10 u11"},
      {"no user row in the window keeps it whole", "aa", 20, "ollama", "S a2"},
      {"claude, leading repeats", "uuau", 20, "claude", "u2 a3 u4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(build_chat_messages(c.provider, "prompt", rows(c.roles), c.limit)), c.expected) << c.name;
}

TEST(AiChatMessages, SystemPrompt) {
  const std::string base =
      "你是一个闻渊助手，帮助用户回答问题。请使用中文回答，回答要准确、简洁。\n\n原则：\n1. "
      "只根据已知信息作答，不要编造事实。\n2. "
      "不确定或信息不足时，请明确说明，不要强行给出结论。";
  // An empty context leaves the base prompt alone. Any found notes are added after the
  // instructions on how to judge them, so the prompt never announces notes that do not follow.
  EXPECT_EQ(chat_system_prompt(""), base);
  EXPECT_EQ(chat_system_prompt("CTX"),
            base +
                "\n\n接下来会提供检索到的笔记片段。请先判断这些笔记是否真的与用户问题相关：\n· "
                "若相关：基于笔记内容回答，必要时引用标题。\n· "
                "若不相关（例如笔记内容与用户问的主题明显无关）：请直接回答「未在笔记中找到相关内容」，"
                "不要从无关笔记里拼凑答案。\n\nCTX");
  auto list = build_chat_messages("ollama", "P", rows("u"), 20);
  EXPECT_EQ(list[0], (ChatMessage{"system", "P"}));
  EXPECT_EQ(list[1], (ChatMessage{"user", "u1"}));
}

TEST(AiChatTitle, DeriveChatTitle) {
  // Titles are cut by characters and not by bytes: 24 Chinese characters, 72 bytes in UTF-8, stay
  // whole, while 26 become the first 24 and an ellipsis. Runs of white space, including the
  // ideographic space U+3000, shrink to one blank, and blanks at the ends vanish.
  struct {
    std::string question;
    std::string title;
  } cases[] = {
      {"如何在 Rust 里处理错误", "如何在 Rust 里处理错误"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四", "一二三四五六七八九十一二三四五六七八九十一二三四"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六", "一二三四五六七八九十一二三四五六七八九十一二三四…"},
      {"  first\n\n  second\t third  ", "first second third"},
      {"a\u3000b", "a b"},
      {" \n\t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_chat_title(c.question), c.title) << c.question;
}

TEST(AiWriteMessages, PromptsAndContext) {
  // Actions are compared exactly; anything else gets the general prompt.
  const std::string_view general = "你是一个写作助手。请按照用户的要求处理文本。使用中文。";
  for (const char* other : {"", "Continue", "translate"}) EXPECT_EQ(write_assist_prompt(other), general) << other;
  EXPECT_NE(write_assist_prompt("continue"), general);

  // Longer than the 500 characters allowed for context, to show that this limit does not apply to
  // the selection.
  std::string selection(700, 's');
  auto plain = build_write_messages("shorten", "<b>" + selection + "</b>", "");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1], (ChatMessage{"user", selection}));  // tags removed, never cut
  // An empty selection still produces its user message, so the list has the same shape as for any
  // other text.
  EXPECT_EQ(build_write_messages("x", "", "")[1], (ChatMessage{"user", ""}));

  std::string context;
  // Tags are removed before the cut. Each round adds eight characters but only one of text; a cut
  // made first would leave far fewer than the 500 characters expected below.
  for (int i = 0; i < 600; ++i) context += "<i>文</i>";
  auto with_context = build_write_messages("continue", "sel", context);
  ASSERT_EQ(with_context.size(), 4u);
  std::string five_hundred;
  for (int i = 0; i < 500; ++i) five_hundred += "文";
  EXPECT_EQ(with_context[1], (ChatMessage{"user", "以下是笔记的上下文内容（供参考）：\n" + five_hundred}));
  EXPECT_EQ(with_context[2], (ChatMessage{"assistant", "好的，我已了解上下文。请提供需要处理的文本。"}));
  EXPECT_EQ(with_context[3], (ChatMessage{"user", "sel"}));
  // Only an empty context leaves out the two context messages. A single blank still counts as
  // context and gives four messages.
  EXPECT_EQ(build_write_messages("continue", "sel", " ").size(), 4u);
}

}  // namespace
}  // namespace lorewell::services::ai
