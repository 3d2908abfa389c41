/*
 * Tests the tab tools through the ToolTest fixture. Each test scripts the control socket's replies
 * or refusals and the fake Chromium's DevTools answers, runs a tool by name, and checks the text
 * the agent gets and the control commands that were sent. State carries across runs within one
 * test: adopted tabs, `browser.current()` and `control.sent` persist until a test clears or
 * changes them. `commands()` drops the ownership look-ups so that a test can compare only the
 * commands that act.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "mcp/tool_test_fixture.h"

namespace vesk::mcp {
namespace {

using namespace std::chrono_literals;
using browser::testing::ScriptedDevTools;
namespace json = boost::json;

class TabToolsTest : public ToolTest {
 protected:
  // Re-lists the tabs so that tab 9 belongs to another agent. The base constructor listed only tab
  // 7, with no other agent's tab.
  TabToolsTest() { ownTabs({7}); }

  /// The browser lists these tabs as this agent's, and tab 9 as another agent's.
  void ownTabs(const std::vector<std::int64_t>& ids) { listTabs(ids, {9}); }

  /// The control commands sent other than the ownership look-ups.
  std::vector<Words> commands() const {
    std::vector<Words> result;
    for (const auto& words : control.sent) {
      // Drops only exact {"agent", "tabs"} words. A tab tool sends these once before acting, as
      // TabCommandsSendTheirWordsAndReply shows.
      if (words != Words{"agent", "tabs"}) result.push_back(words);
    }
    return result;
  }
};

TEST_F(TabToolsTest, OpenNeedsAUrlAndSendsItLast) {
  // A null value means `url` is left out; "" and 5 are present but not a usable address. All three
  // give the same error, and none sends a control command (checked below).
  for (json::value url : {json::value(), json::value(""), json::value(5)}) {
    SCOPED_TRACE(json::serialize(url));
    json::object args{{"label", "x"}};
    if (!url.is_null()) args["url"] = url;
    EXPECT_EQ(run("open", args), "error: `url` is required");
  }
  EXPECT_TRUE(control.sent.empty());

  // This reply has an integral `id` and a string `targetId`. OpenFailures shows that `open` needs
  // both.
  control.replies["open"] = {{"id", 7}, {"targetId", "T7"}};
  // The tab has its page already: nothing to wait for.
  chromium.answer(
      "Page.getFrameTree",
      {{"frameTree", json::object{{"frame", json::object{{"id", "T7"},
                                                         {"loaderId", "L1"},
                                                         {"url", "https://shop.test/"}}}}}});
  chromium.on("Runtime.evaluate", [](ScriptedDevTools& peer, const json::object& command) {
    auto expression = command.at("params").at("expression").as_string();
    json::value value = expression == "document.readyState"
                            ? json::value("complete")
                            : json::value(json::array{"Shop", "https://shop.test/"});
    peer.reply(command, {{"result", json::object{{"value", value}}}});
  });
  // An empty label adds no `--label` words, and the address is always the last word. The endpoint
  // look-up follows only this first open; the second open sends none.
  EXPECT_EQ(run("open", {{"url", "https://shop.test/"}, {"label", ""}}),
            "Opened Tab 7: Shop \u00b7 https://shop.test/. Read it with `snapshot`.");
  // `open` ignores `tab` and passes non-address text through as the final word. The reply repeats
  // the first one because the scripted control reply still names tab 7.
  EXPECT_EQ(run("open", {{"url", "cheap flights"}, {"label", "Flights"}, {"tab", 3}}),
            "Opened Tab 7: Shop \u00b7 https://shop.test/. Read it with `snapshot`.");
  EXPECT_EQ(commands(),
            (std::vector<Words>{
                {"agent", "open", "--agent", "me", "https://shop.test/"},
                {"agent", "endpoint", "--agent", "me"},
                {"agent", "open", "--agent", "me", "--label", "Flights", "cheap flights"},
            }));
  EXPECT_EQ(browser.current(), 7);
  EXPECT_EQ(browser.tab(7)->targetId, "T7");
}

TEST_F(TabToolsTest, OpenFailures) {
  struct Case {
    json::object reply;
    std::string text;
  };
  // In each reply either `id` is not an integer (the string "7" or missing) or `targetId` is not a
  // string (missing or the number 7). All four give the same sentence.
  for (const Case& c : {
           Case{{{"targetId", "T7"}}, "error: Vesk didn't open the tab"},
           Case{{{"id", "7"}, {"targetId", "T7"}}, "error: Vesk didn't open the tab"},
           Case{{{"id", 7}}, "error: Vesk didn't open the tab"},
           Case{{{"id", 7}, {"targetId", 7}}, "error: Vesk didn't open the tab"},
       }) {
    SCOPED_TRACE(c.text);
    control.replies["open"] = c.reply;
    EXPECT_EQ(run("open", {{"url", "x"}}), c.text);
  }
  // None of the malformed replies left a tab recorded as current.
  EXPECT_EQ(browser.current(), std::nullopt);

  // A failed attach keeps the tab recorded and current.
  control.replies["open"] = {{"id", 7}, {"targetId", "T7"}};
  // An empty answer to `Target.attachToTarget` counts as a failed attach.
  chromium.answer("Target.attachToTarget", {});
  EXPECT_EQ(run("open", {{"url", "x"}}), "error: Vesk didn't attach tab 7");
  // Unlike the malformed replies above, a failed attach still leaves tab 7 current.
  EXPECT_EQ(browser.current(), 7);

  // The refusal text reaches the agent unchanged, with only the "error: " prefix added.
  control.refusals["open"] =
      "Vesk is not running. Ask the Owner to open Vesk; don't launch it yourself.";
  EXPECT_EQ(run("open", {{"url", "x"}}),
            "error: Vesk is not running. Ask the Owner to open Vesk; don't launch it yourself.");
}

TEST_F(TabToolsTest, TabsListsOnlyThisAgentsTabs) {
  // Tabs are kept or dropped by owner and shape. Tab 1 is this agent's and listed; tab 2 is
  // another agent's and dropped. The entry with no id shows as "?" with its `needs` as "waiting on
  // the Owner"; "junk" is not an object and is dropped. Shown tab 4 is listed with "in the Owner's
  // window" in its title's place; tab 5 has no agent and is dropped.
  control.replies["tabs"] = {
      {"tabs", json::array{json::object{{"id", 1},
                                        {"agent", "me"},
                                        {"name", "Shop"},
                                        {"title", "Cart"},
                                        {"url", "https://shop.test/cart"}},
                           json::object{{"id", 2}, {"agent", "other"}, {"name", "Theirs"}},
                           json::object{{"agent", "me"}, {"name", "Mail"}, {"needs", "sign in"}},
                           json::string("junk")}},
      {"shown",
       json::array{json::object{
                       {"id", 4}, {"agent", "me"}, {"name", "Bank"}, {"url", "https://bank.test/"}},
                   json::object{{"id", 5}, {"name", "Nobody's"}}}}};
  // `tab` does not filter the listing. Missing title and address become empty fields between the
  // separators.
  EXPECT_EQ(run("tabs", {{"tab", 1}}),
            "1: Shop \u00b7 Cart \u00b7 https://shop.test/cart\n"
            "?: Mail \u00b7  \u00b7  \u00b7 waiting on the Owner: sign in\n"
            "4: Bank \u00b7 in the Owner's window \u00b7 https://bank.test/");

  // A missing list, wrongly typed fields, and a list holding only another agent's tab all give the
  // same invitation to open one.
  for (json::object reply :
       {json::object{}, json::object{{"tabs", "x"}, {"shown", 1}},
        json::object{{"tabs", json::array{json::object{{"id", 2}, {"agent", "other"}}}}}}) {
    SCOPED_TRACE(json::serialize(reply));
    control.replies["tabs"] = reply;
    EXPECT_EQ(run("tabs"), "No agent tabs. Open one with `open`.");
  }
  // Listing tabs touches no DevTools method and makes no tab current.
  EXPECT_TRUE(chromium.methods().empty());
  EXPECT_EQ(browser.current(), std::nullopt);
}

TEST_F(TabToolsTest, TabCommandsSendTheirWordsAndReply) {
  struct Case {
    const char* tool;
    json::object args;
    Words words;
    const char* reply;
  };
  const char* handedOff =
      "Handed tab 7 to the Owner: it's at the top of his sidebar with a Needs you badge, and "
      "macOS showed a notification. Tell him in your reply too. Your connection keeps working "
      "on the tab; use `wait` or `snapshot` to see when he's done.";
  // `why` defaults to "needs you" when it is missing or not a string, but an empty string is sent
  // as an empty word. A caption adds `--caption` words only when it is non-empty. A missing or
  // empty caption text sends no text word. Text starting with "--agent" stays one word. A missing
  // label is sent as an empty word.
  for (const Case& c : {
           Case{"handoff", {}, {"agent", "handoff", "7", "needs you"}, handedOff},
           Case{
               "handoff", {{"why", ""}, {"caption", ""}}, {"agent", "handoff", "7", ""}, handedOff},
           Case{"handoff",
                {{"why", 5}, {"caption", "Sign in, please"}},
                {"agent", "handoff", "7", "needs you", "--caption", "Sign in, please"},
                handedOff},
           Case{"show", {}, {"agent", "show", "7"}, "Tab 7 is in the Owner's window."},
           Case{"show",
                {{"caption", "Look"}},
                {"agent", "show", "7", "--caption", "Look"},
                "Tab 7 is in the Owner's window."},
           Case{"caption", {}, {"agent", "caption", "7"}, "Cleared the caption."},
           Case{"caption", {{"text", ""}}, {"agent", "caption", "7"}, "Cleared the caption."},
           Case{"caption",
                {{"text", "--agent x"}},
                {"agent", "caption", "7", "--agent x"},
                "Captioned tab 7."},
           Case{"label", {}, {"agent", "label", "7", ""}, "Renamed tab 7."},
           Case{"label", {{"label", "Bills"}}, {"agent", "label", "7", "Bills"}, "Renamed tab 7."},
           Case{"done", {}, {"agent", "done", "7"}, "Logged and closed tab 7."},
           Case{"done",
                {{"outcome", "Paid"}},
                {"agent", "done", "7", "Paid"},
                "Logged and closed tab 7."},
           Case{"close", {}, {"agent", "close", "7"}, "Closed tab 7."},
       }) {
    SCOPED_TRACE(json::serialize(c.args));
    // Re-adopts tab 7 before every case, because `done` and `close` forget the tab. Clearing the
    // sent commands makes each case expect exactly one look-up followed by its own command.
    browser.adopt(7, "T7");
    control.sent.clear();
    EXPECT_EQ(run(c.tool, c.args), c.reply);
    EXPECT_EQ(control.sent, (std::vector<Words>{{"agent", "tabs"}, c.words}));
  }
  // None of these tools speaks DevTools.
  EXPECT_TRUE(chromium.methods().empty());
}

TEST_F(TabToolsTest, TabCommandsActOnlyOnThisAgentsTabs) {
  struct Case {
    json::object args;
    const char* error;
  };
  for (const char* tool : {"handoff", "show", "caption", "label", "done", "close"}) {
    for (const Case& c : {
             // Tab 9 is listed as another agent's. The string "12" reads as a tab number but no
             // tab 12 is listed.
             Case{{{"tab", 9}},
                  "error: Tab 9 belongs to another agent. Open your own with `open`."},
             Case{{{"tab", "12"}}, "error: No agent tab 12. `tabs` lists yours."},
         }) {
      SCOPED_TRACE(std::string(tool) + " " + json::serialize(c.args));
      control.sent.clear();
      EXPECT_EQ(run(tool, c.args), c.error);
      // Only the ownership look-up goes out; the tool's own command is never sent.
      EXPECT_EQ(control.sent, (std::vector<Words>{{"agent", "tabs"}}));
    }
  }
}

TEST_F(TabToolsTest, NoTabYetFailsBeforeAnythingIsSent) {
  for (const char* tool : {"handoff", "show", "caption", "label", "done", "close"}) {
    SCOPED_TRACE(tool);
    // Neither "seven" nor 7.5 reads as a tab, and no tab is current yet, so each tool fails before
    // sending even the look-up.
    EXPECT_EQ(run(tool, {{"tab", "seven"}}),
              "error: No tab yet. Open one with `open`, or pass `tab` (see `tabs`).");
    EXPECT_EQ(run(tool, {{"tab", 7.5}}),
              "error: No tab yet. Open one with `open`, or pass `tab` (see `tabs`).");
  }
  EXPECT_TRUE(control.sent.empty());
}

TEST_F(TabToolsTest, ClosingForgetsTheTabOnlyWhenTheBrowserAgrees) {
  // Both tabs are this agent's, and tab 7, adopted last, is the current one. Both `close` below
  // with no `tab` and the check after closing tab 3 rely on this.
  ownTabs({3, 7});
  browser.adopt(3, "T3");
  browser.adopt(7, "T7");

  control.refusals["close"] = "Vesk couldn't close tab 7";
  EXPECT_EQ(run("close"), "error: Vesk couldn't close tab 7");
  // A refused close keeps the tab recorded.
  EXPECT_NE(browser.tab(7), nullptr);
  control.refusals.clear();

  // Closing another tab leaves the current one; closing the current one leaves none.
  EXPECT_EQ(run("close", {{"tab", "+3"}}), "Closed tab 3.");
  EXPECT_EQ(browser.current(), 7);
  EXPECT_EQ(run("done"), "Logged and closed tab 7.");
  EXPECT_EQ(browser.current(), std::nullopt);
  // With no current tab left, a tool given no `tab` fails.
  EXPECT_EQ(run("label", {{"label", "x"}}),
            "error: No tab yet. Open one with `open`, or pass `tab` (see `tabs`).");
}

TEST_F(TabToolsTest, TextThatWouldAddAWordIsRefused) {
  browser.adopt(7, "T7");
  // U+001F surrounds "--agent" and "other". The text is refused with no acting command sent; only
  // the look-ups may appear.
  EXPECT_EQ(run("label", {{"label", "x\x1f--agent\x1fother"}}),
            "error: Vesk can't take the control character U+001F in a command's text; leave it "
            "out.");
  EXPECT_EQ(commands(), std::vector<Words>{});
}

TEST_F(TabToolsTest, BrowserPagesAreRefusedBeforeAnythingIsSent) {
  const std::string refusal =
      "error: Vesk keeps agent pages off the browser's own pages (chrome:, chrome-untrusted:, "
      "devtools: and chrome-extension: addresses); open a web address";
  browser.adopt(7, "T7");
  std::atomic<int> navigations = 0;
  chromium.on("Page.navigate",
              [&](browser::testing::ScriptedDevTools& peer, const json::object& command) {
                ++navigations;
                peer.reply(command, {{"frameId", "F"}});
              });
  // The cases cover uppercase with a leading space, a view-source wrapper, and the devtools: and
  // chrome-extension: schemes. Every one is refused by both `open` and `navigate`.
  for (const char* url : {"chrome://quit", " CHROME://settings", "view-source:chrome://history",
                          "devtools://devtools/x", "chrome-extension://abc/x.html"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(run("open", {{"url", url}}), refusal);
    EXPECT_EQ(run("navigate", {{"tab", 7}, {"url", url}}), refusal);
  }
  // `navigate` attaches to its tab, and goes no further.
  for (const Words& words : commands()) {
    EXPECT_NE(words.at(1), "open");
  }
  // The scripted `Page.navigate` handler was never reached.
  EXPECT_EQ(navigations, 0);
}

TEST_F(TabToolsTest, TheUnnamedClientsNameIsRefusedForEveryTool) {
  // "unnamed" is not a valid agent name, so every tool is refused before any command or look-up is
  // sent.
  browser.setAgent("unnamed");
  for (const char* tool : {"open", "tabs", "close", "snapshot"}) {
    SCOPED_TRACE(tool);
    EXPECT_TRUE(run(tool, {{"url", "https://example.com/"}, {"tab", 7}})
                    .starts_with("error: Vesk agent names are 1 to 60 letters, digits and the "
                                 "characters - _ . @"));
  }
  EXPECT_EQ(commands(), std::vector<Words>{});
}

}  // namespace
}  // namespace vesk::mcp
