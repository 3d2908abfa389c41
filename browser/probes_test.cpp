/*
 * Checks the page probes against a scripted DevTools peer that runs in the test process. The
 * fixture points the browser's control runner at the fake Chromium and lists a single tab, 3, then
 * attaches a session to it. Each test registers per-method handlers or canned answers on the peer,
 * calls a probe and compares the result with what is expected. Failures are compared as the
 * agent's sentence, which `errorOf` takes from the thrown error. Timings are given in milliseconds
 * so that waits which must run out finish quickly.
 */
#include "browser/probes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include "browser/browser.h"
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

class ProbesTest : public ::testing::Test {
 protected:
  // The endpoint reply sends the browser's connection to the fake peer. The tab's agent "me"
  // matches the name the browser was built with, so `session(3)` can attach to target T3.
  ProbesTest() {
    control.replies["endpoint"] = {{"ws", chromium.peer().url()}};
    control.replies["tabs"] = {
        {"tabs", json::array{{{"id", 3}, {"agent", "me"}, {"targetId", "T3"}}}}};
    attached = browser.session(3);
  }

  /// Answers Runtime.evaluate with this reply for each expression.
  void evaluates(std::map<std::string, json::object> replies) {
    // The replies are captured by value because the handler outlives the map passed in. An
    // expression with no entry gets no answer, which is how a test makes a probe time out.
    chromium.on("Runtime.evaluate", [replies](ScriptedDevTools& peer, const json::object& command) {
      std::string expression(command.at("params").at("expression").as_string());
      auto it = replies.find(expression);
      if (it == replies.end()) return;  // silent: the caller times out
      peer.reply(command, it->second);
    });
  }

  // Wraps a value in the shape of a Runtime.evaluate answer, `{"result": {"value": v}}`.
  json::object value(json::value v) { return {{"result", json::object{{"value", v}}}}; }

  CDPConnection& cdp() { return *attached.cdp; }
  const std::string& session() { return attached.session; }

  FakeChromium chromium;
  FakeControl control;
  // Declared after `chromium` and `control` because its initializer calls `control.runner()`, and
  // members are built in declaration order.
  Browser browser{"me", control.runner(), Browser::Timing{5ms, 5ms}};
  Browser::Attached attached;
};

// Shows that null comes back as a JSON null, while an undefined result or an empty answer comes
// back as absent. Script errors prefer the exception's description, then fall back to the details'
// text, then to a fixed sentence when both are missing.
TEST_F(ProbesTest, EvaluateReturnsTheValueOrTheScriptsError) {
  json::object thrownError{
      {"exceptionDetails",
       json::object{
           {"text", "Uncaught"},
           {"exception", json::object{{"description", "Error: boom\n    at <anonymous>:1:7"}}}}}};
  json::object thrownString{
      {"exceptionDetails",
       json::object{{"text", "Uncaught"}, {"exception", json::object{{"value", "oops"}}}}}};
  evaluates({{"1+1", value(2)},
             {"null", value(nullptr)},
             {"undefined", {{"result", json::object{{"type", "undefined"}}}}},
             {"noResult", {}},
             {"err", thrownError},
             {"str", thrownString},
             {"bare", {{"exceptionDetails", json::object{}}}}});
  // The answers to these four expressions give two values and two absences, in the order listed
  // above.
  EXPECT_EQ(evaluate("1+1", cdp(), session(), 10), json::value(2));
  EXPECT_EQ(evaluate("null", cdp(), session(), 10), json::value(nullptr));
  EXPECT_EQ(evaluate("undefined", cdp(), session(), 10), std::nullopt);
  EXPECT_EQ(evaluate("noResult", cdp(), session(), 10), std::nullopt);

  // Only the silent one is given a short time: an answer may take long on a busy machine.
  struct Case {
    const char* expression;
    double timeout;
    const char* message;
  };
  for (const Case& c : {
           // "str" has only a thrown value ("oops"), so the details' "Uncaught" text is what the
           // agent reads. The silent case is allowed 0.02 s, which the sentence rounds to "0 s".
           Case{"err", 10, "Error: boom\n    at <anonymous>:1:7"},
           Case{"str", 10, "Uncaught"},
           Case{"bare", 10, "the script threw"},
           Case{"silent", 0.02, "Runtime.evaluate got no answer in 0 s"},
       }) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(errorOf([&] { evaluate(c.expression, cdp(), session(), c.timeout); }), c.message);
  }
  // The last command received is the silent evaluate. Every evaluate must ask for the value by
  // value and must wait for promises.
  auto sent = chromium.peer().received().back().at("params");
  EXPECT_EQ(sent.at("returnByValue"), true);
  EXPECT_EQ(sent.at("awaitPromise"), true);
}

// An empty title reads "(no title)". An answer that is not a two-item array leaves just "Tab 3",
// with no separator.
TEST_F(ProbesTest, WhereSaysTitleUrlAndAnyDialog) {
  const std::string expression = "[document.title, location.href]";
  evaluates({{expression, value(json::array{"Shop", "https://shop.test/"})}});
  EXPECT_EQ(where(browser, cdp(), session(), 3), "Tab 3: Shop \u00b7 https://shop.test/");

  evaluates({{expression, value(json::array{"", "about:blank"})}});
  EXPECT_EQ(where(browser, cdp(), session(), 3), "Tab 3: (no title) \u00b7 about:blank");

  evaluates({{expression, value(json::array{"only one"})}});
  EXPECT_EQ(where(browser, cdp(), session(), 3), "Tab 3");

  // The dialog event is sent before the reply, so the connection has recorded the dialog by the
  // time `call("Open")` returns.
  chromium.on("Open", [&](ScriptedDevTools& peer, const json::object& command) {
    peer.event("Page.javascriptDialogOpening", {{"type", "confirm"}, {"message", "Sure?"}},
               session());
    peer.reply(command);
  });
  cdp().call("Open");
  // While the dialog is open, `where` sends no evaluate at all. That is why the expected line has
  // no title or url.
  auto before = chromium.methods().size();
  EXPECT_EQ(where(browser, cdp(), session(), 3),
            "Tab 3\nThe page has a dialog open (confirm: Sure?). Answer it with `dialog`.");
  EXPECT_EQ(chromium.methods().size(), before) << "nothing is sent behind a dialog";
}

// With the ready kind, settle keeps polling readyState while it reads "loading". The answers run
// loading, loading, interactive, so settle stops after 3 polls.
TEST_F(ProbesTest, SettleStopsWhenThePageIsReadyOrADialogOpens) {
  int polls = 0;
  chromium.on("Runtime.evaluate", [&](ScriptedDevTools& peer, const json::object& command) {
    ++polls;
    peer.reply(command, value(polls < 3 ? "loading" : "interactive"));
  });
  settle(browser, cdp(), session(), 5, LoadWait{LoadWait::Kind::ready});
  EXPECT_EQ(polls, 3);

  chromium.on("Runtime.evaluate", [&](ScriptedDevTools& peer, const json::object& command) {
    peer.reply(command, value("loading"));
  });
  // A page that stays loading holds settle for the whole 0.05 s, and it then returns without
  // throwing.
  auto start = std::chrono::steady_clock::now();
  settle(browser, cdp(), session(), 0.05, LoadWait{LoadWait::Kind::ready});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  // Once an alert is recorded as open, settle returns without sending a single readyState probe.
  chromium.on("Open", [&](ScriptedDevTools& peer, const json::object& command) {
    peer.event("Page.javascriptDialogOpening", {{"type", "alert"}}, session());
    peer.reply(command);
  });
  cdp().call("Open");
  polls = 0;
  chromium.on("Runtime.evaluate", [&](ScriptedDevTools& peer, const json::object& command) {
    ++polls;
    peer.reply(command, value("loading"));
  });
  settle(browser, cdp(), session(), 5, LoadWait{LoadWait::Kind::ready});
  EXPECT_EQ(polls, 0);
}

// A page's main-frame events as Chromium sends them on the tab's session.
json::object mainFrame(const std::string& loaderId, const std::string& url) {
  // The frame id equals the tab's target id T3, so these events describe the main frame.
  return {{"frame", json::object{{"id", "T3"}, {"loaderId", loaderId}, {"url", url}}}};
}

TEST_F(ProbesTest, SettleWaitsForTheNewDocumentNotTheOneBeforeIt) {
  // The old document always reads as complete: only the events tell the new one apart.
  evaluates({{"document.readyState", value("complete")}});
  // Sends the events from another thread after a delay, while settle is waiting. This proves
  // settle waits for them rather than seeing them already queued.
  auto later = [this](std::chrono::milliseconds delay, std::vector<json::object> events) {
    return std::thread([this, delay, events] {
      std::this_thread::sleep_for(delay);
      for (const auto& event : events) chromium.peer().send(event);
    });
  };
  auto event = [this](const std::string& method, json::object params) {
    return json::object{
        {"method", method}, {"params", std::move(params)}, {"sessionId", session()}};
  };
  // A commit is a frameNavigated for the main frame followed by DOMContentLoaded for the same
  // loader id.
  auto committed = [&](const std::string& loaderId, const std::string& url) {
    return std::vector<json::object>{
        event("Page.frameNavigated", mainFrame(loaderId, url)),
        event("Page.lifecycleEvent",
              {{"frameId", "T3"}, {"loaderId", loaderId}, {"name", "DOMContentLoaded"}})};
  };

  struct Case {
    const char* name;
    LoadWait::Kind kind;
    std::vector<json::object> atOnce;  ///< sent as the action's answer
    std::vector<json::object> later;   ///< sent a moment after
    std::string url;                   ///< the document settle ends on
  };
  const std::vector<Case> cases{
      {"a click that starts a navigation",
       LoadWait::Kind::mayNavigate,
       {event("Page.frameRequestedNavigation",
              {{"frameId", "T3"}, {"reason", "anchorClick"}, {"disposition", "currentTab"}})},
       committed("L2", "https://shop.test/next"),
       "https://shop.test/next"},
      {"a new tab's first about:blank",
       LoadWait::Kind::newTab,
       {event("Page.frameNavigated", mainFrame("L0", "about:blank"))},
       committed("L3", "https://shop.test/"),
       "https://shop.test/"},
      {"a navigation the action asked for",
       LoadWait::Kind::navigates,
       {},
       committed("L4", "https://shop.test/4"),
       "https://shop.test/4"},
      {"a link to a new tab leaves this page",
       LoadWait::Kind::mayNavigate,
       {event("Page.frameRequestedNavigation",
              {{"frameId", "T3"}, {"reason", "anchorClick"}, {"disposition", "newTab"}})},
       {},
       "https://shop.test/4"},
      {"a subframe's navigation is not the page's",
       LoadWait::Kind::mayNavigate,
       {event("Page.frameStartedLoading", {{"frameId", "F9"}})},
       {},
       "https://shop.test/4"},
      {"a navigation that ends without a document (a download)",
       LoadWait::Kind::mayNavigate,
       {event("Page.frameStartedLoading", {{"frameId", "T3"}}),
        event("Page.frameStoppedLoading", {{"frameId", "T3"}})},
       {},
       "https://shop.test/4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mark is taken before "Act", so the events that Act's handler sends count as coming after
    // the action.
    auto wait = LoadWait::before(browser, c.kind);
    chromium.on("Act", [&](ScriptedDevTools& peer, const json::object& command) {
      for (const auto& e : c.atOnce) peer.send(e);
      peer.reply(command);
    });
    cdp().call("Act", {}, session());
    std::thread sender = later(50ms, c.later);
    settle(browser, cdp(), session(), 5, wait);
    // Checked before the join: for the cases that navigate, settle must not have returned until
    // the late commit arrived. Checked again after the join: for the others, nothing later changed
    // the url.
    EXPECT_EQ(browser.loads().frame(session()).url, c.url);
    sender.join();
    EXPECT_EQ(browser.loads().frame(session()).url, c.url);
  }

  // A navigation that never commits is waited for only as long as allowed.
  auto start = std::chrono::steady_clock::now();
  // A navigation that never commits gives up at the 0.05 s limit rather than hanging.
  settle(browser, cdp(), session(), 0.05, LoadWait::before(browser, LoadWait::Kind::navigates));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// With no navigation events after the mark, mayNavigate costs exactly one readyState probe.
TEST_F(ProbesTest, SettleAfterAnActionThatStartsNothingAsksThePageOnce) {
  int polls = 0;
  chromium.on("Runtime.evaluate", [&](ScriptedDevTools& peer, const json::object& command) {
    ++polls;
    peer.reply(command, value("complete"));
  });
  settle(browser, cdp(), session(), 10, LoadWait::before(browser, LoadWait::Kind::mayNavigate));
  EXPECT_EQ(polls, 1);
}

TEST_F(ProbesTest, SettleGivesUpAtOnceWhenTheConnectionHasClosed) {
  // The peer drops the connection instead of answering, so the call throws and the connection is
  // then closed.
  chromium.on("Drop", [](ScriptedDevTools& peer, const json::object&) { peer.drop(); });
  EXPECT_THROW(cdp().call("Drop", {}, std::nullopt, 5), CDPError);
  ASSERT_TRUE(cdp().isClosed());
  auto start = std::chrono::steady_clock::now();
  // Settle must see the closed connection and stop, instead of polling until the 15 s limit.
  settle(browser, cdp(), session(), 15, LoadWait{LoadWait::Kind::ready});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not the 15 s allowed
}

TEST_F(ProbesTest, ProgramsStartedLaterDoNotInheritTheDevToolsSocket) {
  // Every TCP socket of this process that is connected to the scripted peer's port.
  int sockets = 0;
  // Scans the process's open descriptors on Linux. Socket links read "socket:[…]".
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with("socket:")) continue;
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // A listening socket has no peer, and an accepted socket names the client's port. So only the
    // client end of the DevTools connection matches the peer's port.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != chromium.peer().port()) continue;
    ++sockets;
    // FD_CLOEXEC closes the descriptor on exec, so programs started later do not inherit it.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_EQ(sockets, 1);
}

// Only one leading "@" is removed, so "@@e5" is not found. The error quotes the reference exactly
// as it was given.
TEST_F(ProbesTest, NodeFindsAReferenceWithOrWithoutTheAt) {
  attached.state->refs["e5"] = {55, ""};
  EXPECT_EQ(nodeFor(browser, "e5", attached), 55);
  EXPECT_EQ(nodeFor(browser, "@e5", attached), 55);
  EXPECT_EQ(errorOf([&] { nodeFor(browser, "@e6", attached); }),
            "No ref @e6 in tab 3's last snapshot. Take a new `snapshot`.");
  EXPECT_EQ(errorOf([&] { nodeFor(browser, "@@e5", attached); }),
            "No ref @@e5 in tab 3's last snapshot. Take a new `snapshot`.");
}

TEST_F(ProbesTest, RefsDieWithTheDocumentTheyCameFrom) {
  // Each call replaces the "Go" handler with one that reports the given frame as navigated, before
  // it replies.
  auto navigate = [&](json::object frame) {
    chromium.on("Go", [&, frame](ScriptedDevTools& peer, const json::object& command) {
      peer.event("Page.frameNavigated", {{"frame", frame}, {"type", "Navigation"}}, session());
      peer.reply(command);
    });
    cdp().call("Go");
  };
  const std::string noRef = "No ref e5 in tab 3's last snapshot. Take a new `snapshot`.";
  attached.state->refs["e5"] = {55, ""};

  // A child frame navigating leaves the main document's refs alone.
  navigate({{"id", "F2"}, {"parentId", "F1"}, {"loaderId", "L9"}});
  EXPECT_EQ(nodeFor(browser, "e5", attached), 55);

  // Node ids of the old document may name other elements of the new one.
  navigate({{"id", "F1"}, {"loaderId", "L2"}});
  EXPECT_EQ(errorOf([&] { nodeFor(browser, "e5", attached); }), noRef);
  // A fresh `session(3)` sees the emptied map, which shows that the refs live in the browser's
  // shared tab state.
  EXPECT_TRUE(browser.session(3).state->refs.empty());

  // Refs of a snapshot taken afterwards work.
  attached.state->refs["e5"] = {77, ""};
  EXPECT_EQ(nodeFor(browser, "e5", attached), 77);
  EXPECT_EQ(browser.session(3).state->refs.size(), 1u);
}

TEST_F(ProbesTest, NodeErrorsBecomeTheTwoElementMessages) {
  struct Case {
    const char* chromiumSays;
    const char* agentReads;
  };
  // Four node-lookup messages mean the element is gone and one means it has no layout. Any other
  // message keeps the usual "method: message" sentence.
  for (const Case& c : {
           Case{"No node with given id found", kElementGone},
           Case{"Could not find node with given id", kElementGone},
           Case{"Node does not belong to the document", kElementGone},
           Case{"Node is detached from document", kElementGone},
           Case{"Node does not have a layout object", kElementNotDrawn},
           Case{"Something else", "DOM.focus: Something else"},
       }) {
    SCOPED_TRACE(c.chromiumSays);
    EXPECT_EQ(errorOf([&] {
                stale([&]() -> json::object {
                  throw CDPError(CDPError::Kind::browser, "DOM.focus", c.chromiumSays, -32000);
                });
              }),
              c.agentReads);
  }
}

TEST_F(ProbesTest, AmbiguousNodeErrorsAskThePageWhatBecameOfTheNode) {
  // Both errors are ambiguous, so the probe resolves node 7 (to O1) and asks the page about it
  // through Runtime.callFunctionOn.
  chromium.refuse("DOM.focus", "Element is not focusable");
  chromium.refuse("DOM.scrollIntoViewIfNeeded", "Could not compute box model.");
  chromium.answer("DOM.resolveNode", {{"object", json::object{{"objectId", "O1"}}}});
  struct Case {
    json::value condition;
    std::string focus;
    std::string scroll;
  };
  // The page's answer picks the message: "gone" and "hidden" map to the two element messages.
  // "drawn", or a null answer, leaves Chromium's own error as the sentence.
  for (const Case& c : {
           Case{"gone", kElementGone, kElementGone},
           Case{"hidden", kElementNotDrawn, kElementNotDrawn},
           Case{"drawn", "DOM.focus: Element is not focusable",
                "DOM.scrollIntoViewIfNeeded: Could not compute box model."},
           Case{nullptr, "DOM.focus: Element is not focusable",
                "DOM.scrollIntoViewIfNeeded: Could not compute box model."},
       }) {
    SCOPED_TRACE(json::serialize(c.condition));
    chromium.answer("Runtime.callFunctionOn", value(c.condition));
    EXPECT_EQ(errorOf([&] { nodeCall(cdp(), session(), "DOM.focus", 7); }), c.focus);
    // `center` takes the same path, because its scrollIntoViewIfNeeded fails with the ambiguous
    // box-model error.
    EXPECT_EQ(errorOf([&] { center(7, cdp(), session()); }), c.scroll);
  }
  // A node Chromium no longer knows at all is gone.
  chromium.refuse("DOM.resolveNode", "No node with given id found");
  EXPECT_EQ(errorOf([&] { nodeCall(cdp(), session(), "DOM.focus", 7); }), kElementGone);
  auto focus = chromium.peer().received();
  auto it = std::find_if(focus.begin(), focus.end(), [](const json::object& command) {
    return command.at("method") == "DOM.focus";
  });
  ASSERT_NE(it, focus.end());
  // With no extra params, DOM.focus carries only `backendNodeId`.
  EXPECT_EQ(it->at("params"), (json::object{{"backendNodeId", 7}}));
}

TEST_F(ProbesTest, ObjectIdComesFromTheResolvedNode) {
  chromium.answer("DOM.resolveNode", {{"object", json::object{{"objectId", "O9"}}}});
  EXPECT_EQ(objectIdFor(9, cdp(), session()), "O9");
  // An answer whose object has no objectId gives a gone message of its own, which is worded
  // differently from `kElementGone`.
  chromium.answer("DOM.resolveNode", {{"object", json::object{}}});
  EXPECT_EQ(errorOf([&] { objectIdFor(9, cdp(), session()); }),
            "That element is gone. Take a new `snapshot`.");
  chromium.refuse("DOM.resolveNode", "No node with given id found");
  // A refused resolve goes through the node-error rewrite instead.
  EXPECT_EQ(errorOf([&] { objectIdFor(9, cdp(), session()); }), kElementGone);
}

TEST_F(ProbesTest, CenterIsTheMiddleOfTheFirstBoxWithSize) {
  const std::string noSize =
      "That element has no size on the page (hidden or collapsed). Try `snapshot` again, or "
      "`evaluate`.";
  // `line` has every y at 10, so it has no height. `thin` is only 0.4 wide. Both count as having
  // no size.
  json::array line{0, 10, 100, 10, 100, 10, 0, 10};
  json::array box{10, 20, 30, 20, 30, 60, 10, 60};
  json::array thin{10, 20, 10.4, 20, 10.4, 60, 10, 60};
  struct Case {
    json::value quads;
    std::optional<Point> point;
  };
  for (const Case& c : {
           // Boxes without size and entries that are not 8 numbers are skipped. `box` spans x
           // 10–30 and y 20–60, so its middle is (20, 40).
           Case{json::array{line, box}, Point{20, 40}},
           Case{json::array{thin, json::array{1, 2, 3}, box}, Point{20, 40}},
           Case{json::array{}, std::nullopt},
           Case{json::array{line, thin}, std::nullopt},
           Case{"nonsense", std::nullopt},
       }) {
    SCOPED_TRACE(json::serialize(c.quads));
    chromium.answer("DOM.getContentQuads", {{"quads", c.quads}});
    if (c.point) {
      auto point = center(4, cdp(), session());
      EXPECT_DOUBLE_EQ(point.x, c.point->x);
      EXPECT_DOUBLE_EQ(point.y, c.point->y);
    } else {
      EXPECT_EQ(errorOf([&] { center(4, cdp(), session()); }), noSize);
    }
  }
  // A refused content-quads request also reads as no size.
  chromium.refuse("DOM.getContentQuads", "Could not compute content quads.");
  EXPECT_EQ(errorOf([&] { center(4, cdp(), session()); }), noSize);
  // Scrolling happens before the quads are read. Its detached-node error therefore decides the
  // message, even though the quads are still refused.
  chromium.refuse("DOM.scrollIntoViewIfNeeded", "Node is detached from document");
  EXPECT_EQ(errorOf([&] { center(4, cdp(), session()); }), kElementGone);
}

}  // namespace
}  // namespace vesk::browser
