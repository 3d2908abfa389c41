#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mcp/codes.h"
#include "mcp/tool_test_fixture.h"

namespace vesk::mcp {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using browser::testing::ScriptedDevTools;

// A fake Chromium showing a page of accounts.example.com, and a temporary HOME whose
// Messages database and `gog` stub hold the codes.
class CodeToolTest : public ToolTest {
 protected:
  CodeToolTest() {
    // The handler reads `host` and `hostReadable` on each call, so a test can change them between
    // tool calls.
    chromium.on("Runtime.evaluate", [this](ScriptedDevTools& peer, const json::object& command) {
      auto expression = command.at("params").at("expression").as_string();
      if (expression == "location.hostname" && !hostReadable) {
        // An error reply stands for a page whose hostname can't be read.
        return peer.replyError(command, {{"code", -32000}, {"message", "Execution context"}});
      }
      json::value value =
          expression == "location.hostname" ? json::value(host)
          : expression == "document.readyState"
              ? json::value("complete")
              : json::value(json::array{"Signed in", "https://accounts.example.com/in"});
      peer.reply(command, {{"result", json::object{{"value", value}}}});
    });
  }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-code-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    for (const char* name : {"HOME", "PATH"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? value : "");
    }
    setenv("HOME", home_.c_str(), 1);
    // PATH holds only HOME/bin, where the `gog` stub lives; `sqlite3` is still found, because
    // `Codes::run` also searches the usual install places.
    setenv("PATH", (home_ / "bin").c_str(), 1);
    fs::create_directories(home_ / "Library/Messages");
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    ASSERT_TRUE(
        Codes::run({"sqlite3", (home_ / "Library/Messages/chat.db").string(),
                    "create table handle(ROWID integer primary key, id text);"
                    "create table message(ROWID integer primary key, date integer, text text,"
                    " attributedBody blob, handle_id integer, is_from_me integer);"
                    "insert into handle values (1, 'noreply@example.com');"
                    "insert into message values (1, " +
                        std::to_string((now - 978307200 - 30) * 1'000'000'000) +
                        ", 'Your Example code is 246810', null, 1, 0);"},
                   10s));
    fs::create_directories(home_ / "bin");
    // The stub answers only when the first word is `auth` or `gmail`: `auth` lists one account and
    // `gmail` returns one message.
    std::ofstream(home_ / "bin/gog")
        << "#!/bin/sh\ncase \"$1\" in\nauth) printf 'me@gmail.com\\t-\\tgmail\\n' ;;\n"
           "gmail) echo '{\"messages\": [{\"date\": \"2099-01-01 00:00\", \"from\": "
           "\"Shop <a@shop.test>\", \"subject\": \"Your code\", \"body\": \"Code 135790\"}]}' "
           ";;\nesac\n";
    chmod((home_ / "bin/gog").c_str(), 0755);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::error_code error;
    fs::remove_all(home_, error);
  }

  std::string code(json::object args) { return run("code", std::move(args)); }

  /// Attaches tab 7 and gives its last outline the ref e1 for node 42.
  void outline() {
    browser.session(7);
    // Ref e1 maps to backend node 42, which the focus check below expects.
    browser.tab(7)->refs["e1"] = Browser::NodeRef{42, ""};
  }

  std::vector<json::object> sent(const std::string& method) {
    std::vector<json::object> found;
    for (const auto& command : chromium.peer().received()) {
      if (command.at("method").as_string() == method) found.push_back(command);
    }
    return found;
  }

  fs::path home_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::string host = "accounts.example.com";
  bool hostReadable = true;
};

TEST_F(CodeToolTest, TypesTheSitesCodeIntoTheFieldAndSubmits) {
  outline();
  // "@e1" is accepted the same as "e1"; a zero wait means the search doesn't wait for new mail.
  EXPECT_EQ(code({{"tab", 7}, {"ref", "@e1"}, {"submit", true}, {"wait_seconds", 0}}),
            "Entered code 246810, from Messages, from noreply@example.com. Tab 7: Signed in "
            "\u00b7 https://accounts.example.com/in");
  ASSERT_EQ(sent("DOM.focus").size(), 1u);
  EXPECT_EQ(sent("DOM.focus")[0].at("params").at("backendNodeId"), 42);
  ASSERT_EQ(sent("Input.insertText").size(), 1u);
  EXPECT_EQ(sent("Input.insertText")[0].at("params").at("text"), "246810");
  auto keys = sent("Input.dispatchKeyEvent");
  // Submitting presses Enter as two key events, the first a keyDown.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].at("params").at("key"), "Enter");
  EXPECT_EQ(keys[0].at("params").at("type"), "keyDown");

  // Without `submit` nothing is pressed; the field's content is never selected first.
  EXPECT_EQ(code({{"ref", "e1"}, {"wait_seconds", 0}}).substr(0, 20), "Entered code 246810,");
  EXPECT_EQ(sent("Input.dispatchKeyEvent").size(), 2u);
  EXPECT_EQ(sent("Input.insertText").size(), 2u);
  EXPECT_TRUE(sent("DOM.resolveNode").empty());
}

TEST_F(CodeToolTest, ReportsWithoutTypingWhenTheCodeIsNotTheSitesOrNoFieldIsNamed) {
  outline();
  // An empty ref reports the code without typing it, even when `submit` is true.
  EXPECT_EQ(code({{"ref", ""}, {"submit", true}, {"wait_seconds", 0}}),
            "Code 246810, in Messages, from noreply@example.com.");

  host = "other.org";
  // With host other.org, neither code counts as the site's, and the reply names the newest one,
  // the Gmail message.
  EXPECT_EQ(code({{"ref", "e1"}, {"wait_seconds", 0}}),
            "No code from other.org yet. The newest code is 135790, in Gmail me@gmail.com, from "
            "Shop <a@shop.test> (\"Your code\"); enter it only if that's the sender this page "
            "uses.");
  hostReadable = false;
  EXPECT_EQ(code({{"ref", "e1"}, {"wait_seconds", 0}}).substr(0, 36),
            "No code from this site yet. The newe");
  // None of the three calls above focuses or types anything.
  EXPECT_TRUE(sent("DOM.focus").empty());
  EXPECT_TRUE(sent("Input.insertText").empty());
}

TEST_F(CodeToolTest, FailsWhenNothingArrivesAndRefusesAnUnknownRef) {
  outline();
  // The search runs first and finds the code; only the node lookup then fails on the unknown ref.
  EXPECT_EQ(code({{"ref", "e9"}, {"wait_seconds", 0}}),
            "error: No ref e9 in tab 7's last snapshot. Take a new `snapshot`.");
  // Fractional or huge numbers fall back or clamp: the window still holds the code.
  EXPECT_EQ(code({{"since_seconds", 0.5}, {"wait_seconds", 1e300}}),
            "Code 246810, in Messages, from noreply@example.com.");

  fs::remove(home_ / "bin/gog");
  // With `gog` gone only Messages is searched, and the 1 s window excludes the 30 s old text, so
  // "Messages" is the only label listed.
  EXPECT_EQ(code({{"since_seconds", 1}, {"wait_seconds", -5}}),
            "error: No code arrived in Messages. Press the page's resend button and call `code` "
            "again, or `handoff` if it goes to an inbox not listed here.");
  fs::remove(home_ / "Library/Messages/chat.db");
  // With both sources failing, no labels remain, which selects the fallback wording of the error.
  EXPECT_EQ(code({{"wait_seconds", 0}}),
            "error: No code arrived in no mail or texts (gog and chat.db both failed). Press the "
            "page's resend button and call `code` again, or `handoff` if it goes to an inbox not "
            "listed here.");
}

}  // namespace
}  // namespace vesk::mcp
