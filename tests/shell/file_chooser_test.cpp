// Serve mode's page-drawn file chooser through the real shell and dialog plugin: the request
// reaches the calling page on its channel, folders list with the request's filter, and the page's
// answer resolves the dialog call with the paths a native dialog would give.
#include <gtest/gtest.h>

#include "shell/serve/file_chooser.hpp"
#include "shell_fixture.hpp"
#include "util/files.hpp"

namespace lorewell::shell {
namespace {

namespace fs = std::filesystem;

// Gives the shell a PageChooser that starts in a temporary home folder. A test opens a dialog with
// ask(), picks the request up with request_on(), lists and answers through further plugin calls,
// and then waits for the reply to the first call.
class Chooser : public testing::ShellTest {
 protected:
  void adjust(ShellOptions& o) override { o.dialogs = &chooser; }

  // Sends a dialog call with a chooser channel; returns the call's id without waiting.
  std::int64_t ask(std::string_view cmd, Json options, std::int64_t channel) {
    // The reply comes only after the chooser is answered, so waiting here would block; the caller
    // keeps the id for wait_reply.
    std::int64_t id = next_id++;
    send({{"kind", "invoke"},
          {"id", id},
          {"cmd", cmd},
          {"args", {{"options", std::move(options)}, {"chooser", {{"__channel__", channel}}}}}});
    return id;
  }
  // Waits for the channel's message and returns what it carries. A test with several requests
  // gives each a new channel number, so that an earlier one cannot be taken for the new one.
  Json request_on(std::int64_t channel) {
    return inbox
        ->wait_for([&](const Json& m) { return m.value("kind", "") == "channel" && m.value("id", -1) == channel; })
        .value("message", Json());
  }
  // Folders get a trailing slash. The listing's order is kept, so comparing the result also checks
  // the sorting.
  std::vector<std::string> names(const Json& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing["entries"]) out.push_back(e["name"].get<std::string>() + (e["dir"] ? "/" : ""));
    return out;
  }

  fs::path home() { return chooser_home.path(); }
  testing::TempDir chooser_home;
  PageChooser chooser{chooser_home.path()};
};

TEST_F(Chooser, OpensFilesThroughThePageAndStartsWhereTheLastChoiceWas) {
  fs::create_directories(home() / "sub");
  for (auto name : {"a.md", "B.MD", "c.txt", ".hidden.md", "notes.md.txt"})
    ASSERT_TRUE(files::write_file_atomic(home() / name, "x"));

  std::int64_t call =
      ask("plugin:dialog|open", {{"multiple", true}, {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}}, 7);
  Json req = request_on(7);
  EXPECT_EQ(req["mode"], "files");
  EXPECT_EQ(req["multiple"], true);
  EXPECT_EQ(req["folder"], home().string());
  // This is not the id of the call: list and answer take this one, wait_reply the other.
  std::uint64_t id = req["request"];

  Json listing = ok("plugin:dialog|list", {{"request", id}, {"path", home().string()}});
  EXPECT_EQ(listing["path"], fs::canonical(home()).string());
  // Folders come first and stay in spite of the filter. "B.MD" stands before "a.md" because 'B' is
  // 66 and 'a' is 97; "notes.md.txt" is left out since only the last extension counts.
  EXPECT_EQ(names(listing), (std::vector<std::string>{"sub/", "B.MD", "a.md"}));
  EXPECT_EQ(names(ok("plugin:dialog|list", {{"request", id}, {"path", home().string()}, {"hidden", true}})),
            (std::vector<std::string>{"sub/", ".hidden.md", "B.MD", "a.md"}));
  EXPECT_EQ(listing["entries"][1]["size"], 1);

  // Answers that no native dialog could give are refused, and the chooser stays open.
  for (Json bad : {Json::array({"a.md"}), Json::array({(home() / "missing.md").string()}),
                   Json::array({(home() / "sub").string()})})
    fails("plugin:dialog|answer", {{"request", id}, {"paths", bad}});
  fails("plugin:dialog|list", {{"request", id + 100}, {"path", home().string()}});
  fails("plugin:dialog|list", {{"request", id}, {"path", "relative"}});

  // The order is the reverse of the listing's, and the reply must keep it. With "multiple" set the
  // value is an array; the single choices further down come back as a plain string.
  Json chosen = Json::array({(home() / "a.md").string(), (home() / "B.MD").string()});
  ok("plugin:dialog|answer", {{"request", id}, {"paths", chosen}});
  Json reply = inbox->wait_reply(call);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["value"], chosen);

  // A folder chosen in "sub" makes the next request start there; a save offers the default name.
  call = ask("plugin:dialog|open", {{"directory", true}}, 8);
  req = request_on(8);
  EXPECT_EQ(req["mode"], "folder");
  // The files written above are missing here: choosing a folder lists only folders.
  EXPECT_EQ(names(ok("plugin:dialog|list", {{"request", req["request"]}, {"path", home().string()}})),
            (std::vector<std::string>{"sub/"}));
  ok("plugin:dialog|answer", {{"request", req["request"]}, {"paths", {(home() / "sub").string()}}});
  EXPECT_EQ(inbox->wait_reply(call)["value"], (home() / "sub").string());

  call = ask("plugin:dialog|save", {{"defaultPath", "lw.zip"}}, 9);
  req = request_on(9);
  EXPECT_EQ(req["mode"], "save");
  // The last answer was "sub" itself, so the chooser starts inside it and not in its parent.
  EXPECT_EQ(req["folder"], (home() / "sub").string());
  EXPECT_EQ(req["name"], "lw.zip");
  ok("plugin:dialog|answer", {{"request", req["request"]}, {"paths", nullptr}});
  EXPECT_EQ(inbox->wait_reply(call)["value"], nullptr);
  EXPECT_EQ(chooser.pending(), 0u);
}

TEST_F(Chooser, OnlyTheSessionAskedCanListOrAnswer) {
  std::int64_t call = ask("plugin:dialog|save", Json::object(), 3);
  std::uint64_t id = request_on(3)["request"];

  auto other_inbox = std::make_shared<testing::PageInbox>();
  std::shared_ptr<Session> other;
  loop.run_sync(
      [&] { other = shell->open_session("main", [other_inbox](const std::string& t) { other_inbox->receive(t); }); });
  // The second session tries one list and one answer for a request that is not its own; which
  // command is sent depends on whether the arguments hold "path".
  for (Json args : {Json{{"request", id}, {"path", home().string()}}, Json{{"request", id}, {"paths", nullptr}}}) {
    std::string cmd = args.contains("path") ? "plugin:dialog|list" : "plugin:dialog|answer";
    std::string text = json::dump(Json{{"kind", "invoke"}, {"id", 1}, {"cmd", cmd}, {"args", args}});
    loop.run_sync([&] { shell->handle_message(other, text); });
    Json reply = other_inbox->wait_reply(1);
    EXPECT_EQ(reply["ok"], false) << cmd;
    // The next round gets a new inbox and session, because both rounds use call id 1 and the reply
    // already received could match again.
    other_inbox = std::make_shared<testing::PageInbox>();
    loop.run_sync([&] { shell->close_session(other); });
    loop.run_sync(
        [&] { other = shell->open_session("main", [i = other_inbox](const std::string& t) { i->receive(t); }); });
  }
  loop.run_sync([&] { shell->close_session(other); });

  // The refused answer with null paths must not have cancelled the request, so its owner can still
  // resolve it, here with a file that does not exist yet.
  std::string saved = (home() / "新.zip").string();
  ok("plugin:dialog|answer", {{"request", id}, {"paths", {saved}}});
  EXPECT_EQ(inbox->wait_reply(call)["value"], saved);
}

// A save answer names a file in a folder that exists; anything else is refused and the chooser
// stays open for a better one.
TEST_F(Chooser, ASaveAnswerNamesAFileInAFolderThatExists) {
  fs::create_directories(home() / "sub");
  std::int64_t call = ask("plugin:dialog|save", {{"defaultPath", "lw.zip"}}, 4);
  std::uint64_t id = request_on(4)["request"];
  // Two folders with a trailing slash and so no file name, a relative path, and a file whose
  // folder is missing.
  for (const std::string& bad : {(home() / "sub").string() + "/", home().string() + "/", std::string("lw.zip"),
                                 (home() / "missing" / "lw.zip").string()})
    fails("plugin:dialog|answer", {{"request", id}, {"paths", Json::array({bad})}});
  std::string saved = (home() / "sub" / "lw.zip").string();
  ok("plugin:dialog|answer", {{"request", id}, {"paths", Json::array({saved})}});
  EXPECT_EQ(inbox->wait_reply(call)["value"], saved);
}

TEST_F(Chooser, APageWithoutAChooserChannelGetsACancel) {
  // Without "chooser" in the arguments there is no channel to send a request on, so the call gets
  // null and nothing stays pending.
  EXPECT_EQ(ok("plugin:dialog|open", {{"options", Json::object()}}), nullptr);
  EXPECT_EQ(chooser.pending(), 0u);
}

TEST(ChooserFilter, MatchesTheExtensionInEitherCase) {
  DialogFilter md{"Markdown", {"md", "markdown"}};
  // "md" has no dot and ".md" has nothing before it, so neither counts as having the extension;
  // "c.md.txt" ends in another one.
  struct {
    const char* name;
    bool match;
  } cases[] = {{"a.md", true},      {"A.MARKDOWN", true}, {"b.Md", true},
               {"c.md.txt", false}, {"md", false},        {".md", false}};
  for (const auto& c : cases) EXPECT_EQ(matches_filter(c.name, md), c.match) << c.name;
  EXPECT_TRUE(matches_filter("anything", DialogFilter{"All", {"*"}}));
}

}  // namespace
}  // namespace lorewell::shell
