/*
 * Tests of `Browser` against a `FakeChromium` DevTools peer and a `FakeControl` runner that
 * answers control words from its `replies` map and records them in `sent`. Each test counts the
 * traffic on both sides (`control.sent`, `chromium.methods()`) and compares the sentences the
 * agent would read, as `errorOf` returns them. Together they trace the attach path: connect on
 * first use, look the tab up, attach, send the domain enables, then read the frame tree. They also
 * cover the recovery paths, where a stale target is looked up again, a broken socket reconnects
 * and a dropped session is attached afresh. The last cases cover a dialog that was already open
 * before the attach.
 */
#include "browser/browser.h"

#include <gtest/gtest.h>

#include <atomic>

#include "browser/probes.h"
#include "browser/scripted_devtools.h"
#include "browser/tool_error.h"

namespace vesk::browser {
namespace {

using namespace std::chrono_literals;
using testing::FakeChromium;
using testing::FakeControl;
using testing::ScriptedDevTools;
namespace json = boost::json;

using testing::errorOf;

// One entry of the "tabs" list in the shape `lookupTarget` reads: an integral id, the owning agent
// and the target id.
json::object tabEntry(std::int64_t id, const std::string& agent, const std::string& target) {
  return {{"id", id}, {"agent", agent}, {"targetId", target}};
}

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() {
    control.replies["endpoint"] = {{"ws", chromium.peer().url()}};
    // By default tab 3 is this agent's, with target T3; tests that need other owners or targets
    // overwrite this reply.
    control.replies["tabs"] = {{"tabs", json::array{tabEntry(3, "me", "T3")}},
                               {"shown", json::array{}}};
  }

  FakeChromium chromium;
  FakeControl control;
  // Aggregate order makes these `settleStep` and `waitSlice`; the enable waits keep their defaults
  // of 10 s and 3 s.
  Browser browser{"me", control.runner(), Browser::Timing{5ms, 5ms}};
};

TEST_F(BrowserTest, TabIdIsTheGivenTabElseTheCurrentOne) {
  EXPECT_EQ(errorOf([&] { browser.tabId(std::nullopt); }),
            "No tab yet. Open one with `open`, or pass `tab` (see `tabs`).");
  EXPECT_EQ(browser.tabId(4), 4);
  browser.adopt(9, "T9");
  EXPECT_EQ(browser.tabId(std::nullopt), 9);
  EXPECT_EQ(browser.tabId(4), 4);
  // `tabId` only chooses among ids it already knows, so it never asks the browser anything.
  EXPECT_TRUE(control.sent.empty());
}

TEST_F(BrowserTest, ConnectsAndAttachesLazilyOnce) {
  // The first use does all the work: an endpoint request, a tab look-up, and then the seven
  // DevTools methods listed below, in that order.
  auto attached = browser.session(3);
  EXPECT_EQ(attached.session, "S-T3");
  EXPECT_EQ(attached.state->targetId, "T3");
  EXPECT_EQ(browser.current(), 3);
  EXPECT_EQ(control.sent, (std::vector<std::vector<std::string>>{
                              {"agent", "endpoint", "--agent", "me"}, {"agent", "tabs"}}));
  EXPECT_EQ(chromium.methods(),
            (std::vector<std::string>{"Browser.getVersion", "Target.attachToTarget", "Page.enable",
                                      "Page.setLifecycleEventsEnabled", "DOM.enable",
                                      "Accessibility.enable", "Page.getFrameTree"}));
  // Index 1 because index 0 is the `Browser.getVersion` check; the attach itself goes on the
  // browser-level connection, so it carries no `sessionId`.
  auto attach = chromium.peer().received()[1];
  EXPECT_EQ(attach.at("params"), (json::object{{"targetId", "T3"}, {"flatten", true}}));
  EXPECT_FALSE(attach.contains("sessionId"));

  // An attached tab is used with no traffic at all.
  browser.adopt(5, "T5");
  // Adopting 5 made it current; reusing the attached tab 3 makes 3 current again, while both
  // traffic counts stay at 2 and 7.
  auto again = browser.session(3);
  EXPECT_EQ(again.session, "S-T3");
  EXPECT_EQ(browser.current(), 3);
  EXPECT_EQ(control.sent.size(), 2u);
  EXPECT_EQ(chromium.methods().size(), 7u);
}

TEST_F(BrowserTest, EndpointProblemsAreExplained) {
  const std::string noUrl = "Vesk gave no DevTools URL";
  struct Case {
    json::object endpoint;
    std::string message;
  };
  // Each of these is refused before any DevTools traffic, and `connection_` stays null because it
  // is only assigned after the version check.
  for (const Case& c : {
           Case{{}, noUrl},
           Case{{{"ws", 5}}, noUrl},
           Case{{{"ws", "not a url"}}, noUrl},
           Case{{{"ws", "ws://192.168.1.4:9222/devtools/browser/x"}},
                "Vesk gave a DevTools URL that isn't a ws:// address on this computer, so it "
                "wasn't used. Ask the Owner."},
           Case{{{"ws", "wss://127.0.0.1:9222/x"}},
                "Vesk gave a DevTools URL that isn't a ws:// address on this computer, so it "
                "wasn't used. Ask the Owner."},
       }) {
    SCOPED_TRACE(json::serialize(c.endpoint));
    control.replies["endpoint"] = c.endpoint;
    EXPECT_EQ(errorOf([&] { browser.session(3); }), c.message);
    EXPECT_EQ(browser.connection(), nullptr);
  }
  EXPECT_TRUE(chromium.methods().empty());

  // A runner that throws the "not running" error; the sentence reaches the caller exactly as it
  // was thrown.
  Browser failing("me", [](const std::vector<std::string>&) -> json::object {
    throw ToolError("Vesk is not running. Ask the Owner to open Vesk; don't launch it yourself.");
  });
  EXPECT_EQ(errorOf([&] { failing.cdp(); }),
            "Vesk is not running. Ask the Owner to open Vesk; don't launch it yourself.");
}

// A refused version check leaves no connection behind, so the next `cdp()` asks for the endpoint
// again: two endpoint requests and two socket connections.
TEST_F(BrowserTest, FailedConnectionCheckKeepsNothingAndIsRetried) {
  chromium.refuse("Browser.getVersion", "not today");
  EXPECT_EQ(errorOf([&] { browser.cdp(); }), "Browser.getVersion: not today");
  EXPECT_EQ(browser.connection(), nullptr);
  chromium.answer("Browser.getVersion", {{"product", "Chrome/156"}});
  EXPECT_NE(browser.cdp(), nullptr);
  EXPECT_EQ(control.sent.size(), 2u);
  EXPECT_EQ(chromium.peer().connections(), 2);
}

TEST_F(BrowserTest, LookupExplainsWhyATabCannotBeUsed) {
  struct Case {
    json::object tabs;
    std::int64_t id;
    std::string message;
  };
  // The entry with a string id and the bare string are passed over, so the first match is the
  // other agent's entry and the later "me" entry is never reached.
  json::array mixed{json::object{{"id", "7"}, {"agent", "me"}, {"targetId", "T7"}},
                    json::string("junk"), tabEntry(7, "other", "T7"), tabEntry(7, "me", "T7b")};
  for (const Case& c : {
           // The owner is compared exactly, so "Me" is refused, and so is an entry with no agent.
           // An empty or missing `targetId` means the tab is still loading. A tab found only in
           // `shown` is in the Owner's window, and lists that aren't arrays count as empty.
           Case{{{"tabs", json::array{tabEntry(7, "other", "T7")}}},
                7,
                "Tab 7 belongs to another agent. Open your own with `open`."},
           Case{{{"tabs", json::array{tabEntry(7, "Me", "T7")}}},
                7,
                "Tab 7 belongs to another agent. Open your own with `open`."},
           Case{{{"tabs", json::array{json::object{{"id", 7}, {"targetId", "T7"}}}}},
                7,
                "Tab 7 belongs to another agent. Open your own with `open`."},
           Case{{{"tabs", mixed}}, 7, "Tab 7 belongs to another agent. Open your own with `open`."},
           Case{{{"tabs", json::array{tabEntry(7, "me", "")}}},
                7,
                "Tab 7 is still loading; try again"},
           Case{{{"tabs", json::array{json::object{{"id", 7}, {"agent", "me"}}}}},
                7,
                "Tab 7 is still loading; try again"},
           Case{{{"tabs", json::array{}}, {"shown", json::array{json::object{{"id", 7}}}}},
                7,
                "Tab 7 is in the Owner's window now, and this connection lost it. Ask him, or "
                "open a new tab."},
           Case{{{"tabs", "bad"}, {"shown", 3}}, 7, "No agent tab 7. `tabs` lists yours."},
           Case{{{"tabs", json::array{tabEntry(8, "me", "T8")}}},
                7,
                "No agent tab 7. `tabs` lists yours."},
       }) {
    SCOPED_TRACE(c.message);
    control.replies["tabs"] = c.tabs;
    EXPECT_EQ(errorOf([&] { browser.session(c.id); }), c.message);
    // A refused look-up leaves no record, because `tabs_` only gains the tab after `lookupTarget`
    // returns.
    EXPECT_EQ(browser.tab(c.id), nullptr);
  }
}

TEST_F(BrowserTest, AttachReplyWithoutSessionLeavesTheTabUnattached) {
  // A non-string `sessionId`: the record exists, created after the look-up, but has no session,
  // and `current_` is unset because it is only assigned at the end of a successful attach.
  chromium.answer("Target.attachToTarget", {{"sessionId", 12}});
  EXPECT_EQ(errorOf([&] { browser.session(3); }), "Vesk didn't attach tab 3");
  ASSERT_NE(browser.tab(3), nullptr);
  EXPECT_FALSE(browser.tab(3)->session.has_value());
  EXPECT_EQ(browser.current(), std::nullopt);
}

TEST_F(BrowserTest, FailedAttachLooksTheTargetUpOnceMore) {
  chromium.on("Target.attachToTarget", [](ScriptedDevTools& peer, const json::object& command) {
    std::string target(command.at("params").at("targetId").as_string());
    if (target == "T-old") {
      return peer.replyError(command, {{"message", "No target with given id found"}});
    }
    peer.reply(command, {{"sessionId", "S-" + target}});
  });
  // The adopted target is stale, so the first attach fails and `session` looks the tab up again,
  // retrying with T-new and keeping it.
  browser.adopt(3, "T-old");
  control.replies["tabs"] = {{"tabs", json::array{tabEntry(3, "me", "T-new")}}};
  EXPECT_EQ(browser.session(3).session, "S-T-new");
  EXPECT_EQ(browser.tab(3)->targetId, "T-new");

  // When the second look-up fails, its reason is what the agent reads.
  browser.adopt(4, "T-old");
  // Here the second look-up throws, and its ownership sentence replaces the attach error.
  control.replies["tabs"] = {{"tabs", json::array{tabEntry(4, "other", "T4")}}};
  EXPECT_EQ(errorOf([&] { browser.session(4); }),
            "Tab 4 belongs to another agent. Open your own with `open`.");
  // And when the second attach fails too, its error.
  control.replies["tabs"] = {{"tabs", json::array{tabEntry(4, "me", "T-old")}}};
  // When the retried attach fails as well, its `CDPError` reaches the caller prefixed with the
  // method name.
  EXPECT_EQ(errorOf([&] { browser.session(4); }),
            "Target.attachToTarget: No target with given id found");
}

TEST_F(BrowserTest, ReconnectsAfterTheSocketBreaksAndAttachesAgain) {
  // "Drop" makes the fake peer close the socket, so the connection `session` holds is closed when
  // it is next checked.
  chromium.on("Drop", [](ScriptedDevTools& peer, const json::object&) { peer.drop(); });
  auto first = browser.session(3);
  first.state->refs["e1"] = {42, ""};
  EXPECT_NE(errorOf([&] { first.cdp->call("Drop"); }), "(no error)");

  // `cdp()` sees the closed connection and reconnects, clearing every tab's session. The same
  // `TabState` is attached again, and its refs are cleared at the attach.
  auto second = browser.session(3);
  EXPECT_NE(second.cdp, first.cdp);
  EXPECT_EQ(second.state, first.state);
  EXPECT_TRUE(second.state->refs.empty());
  EXPECT_EQ(chromium.peer().connections(), 2);
  auto methods = chromium.methods();
  // Skips the first seven methods and the "Drop" that broke the socket; control traffic is
  // endpoint, tabs, endpoint.
  EXPECT_EQ(std::vector<std::string>(methods.begin() + 8, methods.end()),
            (std::vector<std::string>{"Browser.getVersion", "Target.attachToTarget", "Page.enable",
                                      "Page.setLifecycleEventsEnabled", "DOM.enable",
                                      "Accessibility.enable", "Page.getFrameTree"}));
  // Known tab, so no look-up this time.
  EXPECT_EQ(control.sent.size(), 3u);
}

TEST_F(BrowserTest, SessionChromiumDroppedIsAttachedAgain) {
  int attaches = 0;
  // Numbers each session so the test can see every re-attach: S1, S2, S3.
  chromium.on("Target.attachToTarget", [&](ScriptedDevTools& peer, const json::object& command) {
    peer.reply(command, {{"sessionId", "S" + std::to_string(++attaches)}});
  });
  chromium.on("Detach", [](ScriptedDevTools& peer, const json::object& command) {
    // The detach event for S1 makes the connection report that session lost, so the next
    // `session(3)` attaches S2; a second call reuses S2.
    peer.event("Target.detachedFromTarget", {{"sessionId", "S1"}, {"targetId", "T3"}});
    peer.reply(command);
  });
  chromium.refuse("Page.reload", "Session with given id not found.");

  auto first = browser.session(3);
  first.cdp->call("Detach");
  EXPECT_EQ(browser.session(3).session, "S2");
  EXPECT_EQ(browser.session(3).session, "S2");

  // A "Session with given id not found" reply on S2 also counts as lost, giving S3 on the same
  // connection with no new control traffic.
  EXPECT_EQ(errorOf([&] { first.cdp->call("Page.reload", {}, std::string("S2")); }),
            "Page.reload: Session with given id not found.");
  EXPECT_EQ(browser.session(3).session, "S3");
  EXPECT_EQ(browser.connection(), first.cdp);
  EXPECT_EQ(control.sent.size(), 2u);
}

TEST_F(BrowserTest, DialogOpenBeforeTheAttachIsNoticedOnce) {
  // Behind such a dialog Chromium answers neither the enables nor any script.
  std::atomic<bool> held = true;
  // Page.enable, DOM.enable and Accessibility.enable get no answer, and neither does the script
  // probe while `held` is true.
  auto silent = [](ScriptedDevTools&, const json::object&) {};
  chromium.on("Page.enable", silent);
  chromium.on("DOM.enable", silent);
  chromium.on("Accessibility.enable", silent);
  chromium.on("Runtime.evaluate", [&](ScriptedDevTools& peer, const json::object& command) {
    if (held) return;
    peer.reply(command, {{"result", json::object{{"value", json::array{"Shop", "https://s/"}}}}});
  });
  // Waits long enough that a busy machine still answers the probe once the page runs again,
  // and far enough apart that a full enable wait shows.
  Browser::Timing timing{5ms, 5ms};
  timing.enableWait = 20s;
  timing.firstEnableWait = 1s;
  timing.blockedProbe = 1s;
  // With these waits the first enable times out after 1 s and the probe after 1 s more. The
  // remaining enables are then sent with a wait of 0, so the attach ends far below the 20 s a full
  // enable wait would take.
  Browser slow{"me", control.runner(), timing};

  auto start = std::chrono::steady_clock::now();
  auto attached = slow.session(3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "no enable waited out in full";
  EXPECT_TRUE(attached.state->blockedByDialog);
  EXPECT_EQ(dialog(*attached.cdp, *attached.state), kEarlierDialog);
  const std::string note =
      "Tab 3\nThe page has a dialog open (opened before Vesk attached; "
      "its text is unknown). Answer it with `dialog`.";
  // `where` reports the earlier dialog instead of the page's title and URL.
  EXPECT_EQ(where(slow, *attached.cdp, attached.session, 3), note);
  EXPECT_EQ(errorOf([&] { refuseBehindDialog(slow, *attached.cdp, *attached.state); }),
            "Nothing was sent: the page has a dialog open (opened before Vesk attached; its text "
            "is unknown). Answer it with `dialog` first.");

  // Settling would only poll a page that answers nothing.
  start = std::chrono::steady_clock::now();
  settle(slow, *attached.cdp, attached.session, 10, LoadWait{LoadWait::Kind::ready});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  auto before = chromium.methods().size();
  // The dialog was noticed at the attach, so using the tab again sends nothing.
  slow.session(3);
  EXPECT_EQ(chromium.methods().size(), before) << "no enables again";

  // Once the dialog is answered, the page runs scripts again and the note goes.
  held = false;
  // With the page answering scripts again, `where` shows its title and URL and clears
  // `blockedByDialog`.
  EXPECT_EQ(where(slow, *attached.cdp, attached.session, 3), "Tab 3: Shop \u00b7 https://s/");
  EXPECT_FALSE(attached.state->blockedByDialog);
  EXPECT_EQ(dialog(*attached.cdp, *attached.state), std::nullopt);
  EXPECT_EQ(errorOf([&] { refuseBehindDialog(slow, *attached.cdp, *attached.state); }),
            "(no error)");

  // An earlier dialog answered elsewhere is noticed by the refusal's own check too.
  attached.state->blockedByDialog = true;
  EXPECT_EQ(openDialog(slow, *attached.cdp, *attached.state), std::nullopt);
  EXPECT_FALSE(attached.state->blockedByDialog);
}

TEST_F(BrowserTest, SlowEnablesOnAPageThatRunsScriptsAreNoDialog) {
  // The first Page.enable goes unanswered, as on a page busy loading; the page still runs
  // scripts, so the enable is sent again and given the usual time.
  std::atomic<int> enables = 0;
  // The first Page.enable is left unanswered until it times out after 50 ms; the resent one is
  // answered.
  chromium.on("Page.enable", [&](ScriptedDevTools& peer, const json::object& command) {
    if (++enables > 1) peer.reply(command);
  });
  // The probe is answered, so the page counts as busy rather than held by a dialog: Page.enable is
  // sent once more, and the sequence shows Runtime.evaluate between the two.
  chromium.answer("Runtime.evaluate", {{"result", json::object{{"value", 0}}}});
  Browser::Timing timing{5ms, 5ms};
  timing.firstEnableWait = 50ms;
  Browser slow{"me", control.runner(), timing};
  auto attached = slow.session(3);
  EXPECT_FALSE(attached.state->blockedByDialog);
  EXPECT_EQ(dialog(*attached.cdp, *attached.state), std::nullopt);
  EXPECT_EQ(
      chromium.methods(),
      (std::vector<std::string>{"Browser.getVersion", "Target.attachToTarget", "Page.enable",
                                "Runtime.evaluate", "Page.enable", "Page.setLifecycleEventsEnabled",
                                "DOM.enable", "Accessibility.enable", "Page.getFrameTree"}));
}

TEST_F(BrowserTest, AdoptAndForgetMoveTheCurrentTab) {
  browser.adopt(1, "T1");
  browser.adopt(2, "T2");
  EXPECT_EQ(browser.current(), 2);
  // Forgetting a tab that isn't current leaves `current_` alone.
  browser.forget(1);
  EXPECT_EQ(browser.current(), 2);
  EXPECT_EQ(browser.tab(1), nullptr);
  browser.forget(2);
  EXPECT_EQ(browser.current(), std::nullopt);
  EXPECT_EQ(browser.tab(2), nullptr);
}

TEST_F(BrowserTest, ConfirmsOwnTabsInTheBrowsersLists) {
  // Tab 1 has an empty target and still passes, since `confirmOwnTab` checks only the owner. Tab 3
  // passes from `shown`, tab 5 in `shown` has no agent and so counts as another's, and tab 6 is in
  // neither list.
  control.replies["tabs"] = {
      {"tabs", json::array{tabEntry(1, "me", ""), tabEntry(2, "other", "T2")}},
      {"shown", json::array{json::object{{"id", 3}, {"agent", "me"}},
                            json::object{{"id", 4}, {"agent", "other"}}, json::object{{"id", 5}}}}};
  struct Case {
    std::int64_t id;
    std::string message;
  };
  for (const Case& c : {
           Case{1, "(no error)"},
           Case{2, "Tab 2 belongs to another agent. Open your own with `open`."},
           Case{3, "(no error)"},
           Case{4, "Tab 4 belongs to another agent. Open your own with `open`."},
           Case{5, "Tab 5 belongs to another agent. Open your own with `open`."},
           Case{6, "No agent tab 6. `tabs` lists yours."},
       }) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(errorOf([&] { browser.confirmOwnTab(c.id); }), c.message);
  }
}

}  // namespace
}  // namespace vesk::browser
