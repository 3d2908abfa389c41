/*
 * Tests for CDPConnection and the message helpers declared beside it, run against a
 * ScriptedDevTools peer that answers each command through the callback each test gives, or against
 * a pipe pair the test writes and reads itself. They cover id numbering and reply matching, error
 * and time-out results, dialog bookkeeping, closing, `send` outcomes, loopback checks, lost
 * sessions, size and depth limits, call deadlines, result ownership, and the raw relay and raw
 * sending over a pipe. Most tests shorten the wait slice through `openFast` so that time-outs end
 * within milliseconds.
 */
#include "browser/cdp_connection.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "browser/call_deadline.h"
#include "browser/scripted_devtools.h"
#include "browser/tool_error.h"

namespace vesk::browser {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedDevTools;
namespace json = boost::json;

// The method name of a command the peer received; `at` throws if the command has no method.
std::string method(const json::object& command) {
  return std::string(command.at("method").as_string());
}

// Waits until `ready` holds, for at most 10 s: a peer that never gets there fails the test
// instead of hanging it.
bool waitUntil(const std::function<bool()>& ready) {
  // Polls every millisecond against a 10 s deadline, so a check that is already true returns at
  // once without sleeping.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every call on this connection re-checks its time-out every 5 ms instead of the default slice, so
// short time-outs in these tests end quickly.
std::shared_ptr<CDPConnection> openFast(const ScriptedDevTools& peer) {
  auto connection = CDPConnection::open(peer.url());
  connection->setWaitSlice(5ms);
  return connection;
}

using testing::errorOf;

// Ids start at 1 and go up by one per call: the second call is answered by echoing its own id, so
// the `2` seen in the result is the id the connection gave it.
TEST(CDPConnectionTest, NumbersCommandsFromOneAndMatchesRepliesById) {
  ScriptedDevTools peer([](ScriptedDevTools& p, const json::object& command) {
    if (method(command) == "Echo") {
      p.reply(command, {{"id", command.at("id")}, {"params", command.at("params")}});
    } else {
      // An empty reply: `call` returns an empty object for it.
      p.reply(command);
    }
  });
  auto connection = openFast(peer);
  EXPECT_EQ(connection->call("Browser.getVersion"), json::object());
  json::object echoed = connection->call("Echo", {{"x", 1}}, std::string("S1"));
  EXPECT_EQ(echoed.at("id"), 2);
  EXPECT_EQ(echoed.at("params"), (json::object{{"x", 1}}));

  auto received = peer.received();
  ASSERT_EQ(received.size(), 2u);
  // The exact wire form: id, method and params in that order, an empty `params` object even when
  // none are given, and no `sessionId` member when no session is passed.
  EXPECT_EQ(json::serialize(received[0]), R"({"id":1,"method":"Browser.getVersion","params":{}})");
  // Passing a session adds it as the command's `sessionId`.
  EXPECT_EQ(received[1].at("sessionId"), "S1");
  EXPECT_FALSE(peer.sawOrigin());
}

// Replies arrive out of order (2, then 1, then 3); each waiting call must get the reply with its
// own id, not simply the next one in.
TEST(CDPConnectionTest, ReplyForTheSecondCallWakesOnlyTheSecond) {
  // The peer answers command 2 first, then command 1 after command 3 arrives.
  std::atomic<bool> firstArrived{false};
  ScriptedDevTools peer([&](ScriptedDevTools& p, const json::object& command) {
    // Static, so the first command survives from one callback to the next; the peer keeps it until
    // command 3 comes in.
    static json::object first;
    std::int64_t id = command.at("id").as_int64();
    if (id == 1) {
      first = command;
      firstArrived = true;
    }
    if (id == 2) p.reply(command, {{"n", 2}});
    if (id == 3) {
      p.reply(first, {{"n", 1}});
      p.reply(command, {{"n", 3}});
    }
  });
  auto connection = openFast(peer);
  // Blocks until id 1 is answered, which happens only after "Three" is sent, so this thread waits
  // through the two other calls.
  std::thread slow([&] { EXPECT_EQ(connection->call("One").at("n"), 1); });
  // "One" must be command 1 however late its thread starts.
  EXPECT_TRUE(waitUntil([&] { return firstArrived.load(); }));
  EXPECT_EQ(connection->call("Two").at("n"), 2);
  EXPECT_EQ(connection->call("Three").at("n"), 3);
  slow.join();
}

// Malformed replies and error replies: missing or non-object results become empty objects, and
// garbage lines are skipped without breaking the connection.
TEST(CDPConnectionTest, RepliesAndFailuresBecomeTheAgentsMessages) {
  ScriptedDevTools peer([](ScriptedDevTools& p, const json::object& command) {
    std::string name = method(command);
    if (name == "NoResult") p.send({{"id", command.at("id")}});
    if (name == "ResultNotObject") p.send({{"id", command.at("id")}, {"result", 5}});
    if (name == "Refused") p.replyError(command, {{"code", -32000}, {"message", "Not allowed"}});
    if (name == "BareError") p.replyError(command, {{"code", -32000}});
    if (name == "NumberMessage") p.replyError(command, {{"message", 7}});
    // Non-JSON text, a JSON array and a reply whose id is the string "1" are all ignored; only the
    // real reply, with this command's numeric id, ends the call.
    if (name == "Garbage") {
      p.sendText("not json");
      p.sendText("[1,2]");
      p.send({{"id", "1"}, {"result", json::object{}}});
      p.reply(command, {{"ok", true}});
    }
  });
  auto connection = openFast(peer);
  EXPECT_EQ(connection->call("NoResult"), json::object());
  EXPECT_EQ(connection->call("ResultNotObject"), json::object());
  EXPECT_EQ(connection->call("Garbage").at("ok"), true);

  struct Case {
    const char* method;
    double timeout;
    const char* message;
    CDPError::Kind kind;
    std::int64_t code;
  };
  using Kind = CDPError::Kind;
  // Error texts are "method: message"; an error with no message or a non-string message reads
  // "error", and one with no code has code 0. Both time-outs print as "0 s", so a fraction of a
  // second shows as 0.
  for (const Case& c : {
           Case{"Refused", 1, "Refused: Not allowed", Kind::browser, -32000},
           Case{"BareError", 1, "BareError: error", Kind::browser, -32000},
           Case{"NumberMessage", 1, "NumberMessage: error", Kind::browser, 0},
           Case{"Silent", 0, "Silent got no answer in 0 s", Kind::timedOut, 0},
           Case{"Silent", 0.05, "Silent got no answer in 0 s", Kind::timedOut, 0},
       }) {
    SCOPED_TRACE(c.method);
    // The first call checks the text `errorOf` reports; the second catches the CDPError itself to
    // check its kind, code and method.
    EXPECT_EQ(errorOf([&] { connection->call(c.method, {}, std::nullopt, c.timeout); }), c.message);
    try {
      connection->call(c.method, {}, std::nullopt, c.timeout);
    } catch (const CDPError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.code(), c.code);
      EXPECT_EQ(error.method(), c.method);
    }
  }
}

// With a 50 ms slice, a zero time-out still costs one full slice before the call gives up; 45 ms
// leaves room for timer rounding.
TEST(CDPConnectionTest, TimeOutOfZeroStillWaitsOneSlice) {
  ScriptedDevTools peer([](ScriptedDevTools&, const json::object&) {});
  auto connection = CDPConnection::open(peer.url());
  connection->setWaitSlice(50ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([&] { connection->call("Silent", {}, std::nullopt, 0); }),
            "Silent got no answer in 0 s");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
}

// A reply that arrives after its call has timed out must not be taken as the answer to the next
// call, which has a new id.
TEST(CDPConnectionTest, LateReplyIsDroppedAndDoesNotDisturbTheNextCall) {
  // The late reply goes out only once the call has given up, however slow the machine, and
  // before the next call is made, so it comes in ahead of that call's reply.
  std::atomic<bool> gaveUp = false;
  std::atomic<bool> repliedLate = false;
  ScriptedDevTools peer([&](ScriptedDevTools& p, const json::object& command) {
    if (method(command) == "Slow") {
      // Blocks the peer's handling of "Slow" until the test thread has seen the call fail.
      waitUntil([&] { return gaveUp.load(); });
      p.reply(command, {{"late", true}});
      // Set only after the late reply is written, so the "Fast" call below goes out after it.
      repliedLate = true;
      return;
    }
    p.reply(command, {{"fast", true}});
  });
  auto connection = openFast(peer);
  EXPECT_EQ(errorOf([&] { connection->call("Slow", {}, std::nullopt, 0.02); }),
            "Slow got no answer in 0 s");
  gaveUp = true;
  ASSERT_TRUE(waitUntil([&] { return repliedLate.load(); }));
  EXPECT_EQ(connection->call("Fast"), (json::object{{"fast", true}}));
}

// Dialog events are kept per session: the first in S gives "confirm: Leave?", the empty one in T
// falls back to "alert: " with an empty message, and U never had one.
TEST(CDPConnectionTest, InputCallsStuckBehindADialogAreReleased) {
  ScriptedDevTools peer([](ScriptedDevTools& p, const json::object& command) {
    std::string name = method(command);
    if (name == "Page.enable") {
      p.event("Page.javascriptDialogOpening", {{"type", "confirm"}, {"message", "Leave?"}}, "S");
      p.event("Page.javascriptDialogOpening", json::object{}, "T");
      // A dialog with a non-string type on the root session, which no later check reads.
      p.event("Page.javascriptDialogOpening", {{"type", 3}, {"message", "x"}});
      p.reply(command);
    }
    if (name == "Page.close") {
      p.event("Page.javascriptDialogClosed", {{"result", true}}, "S");
      p.reply(command);
    }
  });
  auto connection = openFast(peer);
  connection->call("Page.enable", {}, std::string("S"));
  EXPECT_EQ(connection->dialog("S"), "confirm: Leave?");
  EXPECT_EQ(connection->dialog("T"), "alert: ");
  EXPECT_EQ(connection->dialog("U"), std::nullopt);

  auto start = std::chrono::steady_clock::now();
  // An `Input.` command on a session whose dialog is open fails with kind `dialog` well before its
  // time-out runs out.
  try {
    connection->call("Input.dispatchMouseEvent", {}, std::string("S"));
    ADD_FAILURE() << "no error";
  } catch (const CDPError& error) {
    EXPECT_EQ(error.kind(), CDPError::Kind::dialog);
    EXPECT_EQ(error.method(), "Input.dispatchMouseEvent");
    EXPECT_EQ(error.detail(), "confirm: Leave?");
    // Never the bare marker: the dialog note, as the tools give it.
    EXPECT_EQ(sentenceFor(error),
              "The page has a dialog open (confirm: Leave?). Answer it with `dialog`.");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the 30 s default

  // Only `Input.` commands on the dialog's own session are released early.
  for (auto [name, session] :
       {std::pair{"Input.dispatchKeyEvent", "U"}, std::pair{"Runtime.evaluate", "S"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { connection->call(name, {}, std::string(session), 0.05); }),
              std::string(name) + " got no answer in 0 s");
  }

  // The `javascriptDialogClosed` event the peer sends before replying clears S's dialog.
  connection->call("Page.close", {}, std::string("S"));
  EXPECT_EQ(connection->dialog("S"), std::nullopt);
}

// Three calls wait on a connection that then drops; every one of them, and the call that caused
// the drop, fails with the same reason, and any later call fails at once.
TEST(CDPConnectionTest, DroppedSocketFailsEveryWaitingCallAndEveryLaterOne) {
  std::atomic<int> seen{0};
  ScriptedDevTools peer([&](ScriptedDevTools& p, const json::object& command) {
    // Dropped before `seen` counts this command, so `seen` reaches 3 only from the three waiting
    // calls.
    if (method(command) == "Drop") p.drop();
    ++seen;
  });
  auto connection = openFast(peer);
  std::vector<std::string> errors(3);
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back(
        [&, i] { errors[i] = errorOf([&] { connection->call("Wait" + std::to_string(i)); }); });
  }
  // All three waiting commands reach the peer before the drop, so each is pending when the socket
  // goes.
  EXPECT_TRUE(waitUntil([&] { return seen >= 3; }));
  auto start = std::chrono::steady_clock::now();
  std::string dropError = errorOf([&] { connection->call("Drop"); });
  for (auto& caller : callers) caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the 30 s default

  EXPECT_TRUE(dropError.starts_with("Drop: Vesk's DevTools connection closed (")) << dropError;
  EXPECT_TRUE(dropError.ends_with(")"));
  for (int i = 0; i < 3; ++i) {
    // `substr(4)` drops "Drop" and keeps ": Vesk's DevTools connection closed (…)", so each
    // waiting call reads the same reason under its own method name.
    EXPECT_EQ(errors[i], "Wait" + std::to_string(i) + dropError.substr(4));
  }
  EXPECT_TRUE(connection->isClosed());
  // Once closed, the error no longer names a method: no command is sent.
  EXPECT_EQ(errorOf([&] { connection->call("Later"); }), "Vesk's DevTools connection is closed");
  try {
    connection->call("Later");
  } catch (const CDPError& error) {
    EXPECT_EQ(error.kind(), CDPError::Kind::closed);
  }
}

// What `send` was told, as text: the result or the error's message.
struct Told {
  // Guards `outcomes`: the callbacks run on the receive thread while the test thread reads the
  // count.
  std::mutex mutex;
  std::map<std::string, std::string> outcomes;

  // Returns a callback that records the outcome under `name`: "error " plus the error's text, or
  // the result serialized.
  std::function<void(CDPConnection::Outcome)> as(const std::string& name) {
    return [this, name](CDPConnection::Outcome outcome) {
      std::lock_guard lock(mutex);
      if (auto* error = std::get_if<CDPError>(&outcome)) {
        outcomes[name] = std::string("error ") + error->what();
      } else {
        outcomes[name] = json::serialize(std::get<json::object>(outcome));
      }
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return outcomes.size();
  }
};

// `send` returns without waiting: the peer answers "Override" only after "Resume" has come in, and
// each callback still gets its own outcome.
TEST(CDPConnectionTest, SendGoesOutAtOnceInOrderAndTellsEachOutcome) {
  // The peer answers nothing until the second command is in: the first was not waited for.
  ScriptedDevTools peer([](ScriptedDevTools& p, const json::object& command) {
    static json::object first;
    if (method(command) == "Override") first = command;
    if (method(command) == "Resume") {
      p.reply(command, {{"ok", true}});
      // The error reply for the first command goes out after the second's reply, out of sending
      // order.
      p.replyError(first, {{"code", -32000}, {"message", "Not allowed"}});
    }
  });
  auto connection = openFast(peer);
  Told told;
  connection->send("Override", {{"x", 1}}, std::string("S1"), told.as("Override"));
  connection->send("Resume", {}, std::string("S1"), told.as("Resume"));
  ASSERT_TRUE(waitUntil([&] { return told.count() == 2; }));
  EXPECT_EQ(told.outcomes["Override"], "error Override: Not allowed");
  EXPECT_EQ(told.outcomes["Resume"], R"({"ok":true})");

  auto received = peer.received();
  ASSERT_EQ(received.size(), 2u);
  // The session is written as `sessionId` after the params.
  EXPECT_EQ(json::serialize(received[0]),
            R"({"id":1,"method":"Override","params":{"x":1},"sessionId":"S1"})");
  EXPECT_EQ(method(received[1]), "Resume");
  // A blocking call still gets the next id and its own answer.
  EXPECT_EQ(errorOf([&] { connection->call("Silent", {}, std::nullopt, 0); }),
            "Silent got no answer in 0 s");
  // `send` and `call` share one id counter: two sends took 1 and 2, so this call is 3.
  EXPECT_EQ(peer.received().back().at("id"), 3);
}

// Commands sent with `send` before a drop are told the connection closed; one sent after it is
// told at once.
TEST(CDPConnectionTest, SendOnADroppedConnectionIsToldItClosed) {
  ScriptedDevTools peer([](ScriptedDevTools& p, const json::object& command) {
    if (method(command) == "Drop") p.drop();
  });
  auto connection = openFast(peer);
  Told told;
  connection->send("Waiting", {}, std::nullopt, told.as("Waiting"));
  connection->send("Drop", {}, std::nullopt, told.as("Drop"));
  // Both outcomes come in: the pending "Waiting" and the "Drop" that closed the connection.
  ASSERT_TRUE(waitUntil([&] { return told.count() == 2; }));
  EXPECT_TRUE(
      told.outcomes["Waiting"].starts_with("error Waiting: Vesk's DevTools connection "
                                           "closed ("))
      << told.outcomes["Waiting"];
  connection->send("Later", {}, std::nullopt, told.as("Later"));
  // Read without waiting: on an already closed connection the outcome is given on the calling
  // thread before `send` returns.
  EXPECT_EQ(told.outcomes["Later"], "error Vesk's DevTools connection is closed");
}

// Both a refused connection and a non-loopback URL close the connection, and the first call
// reports why.
TEST(CDPConnectionTest, UnreachableOrUntrustedEndpointFailsTheFirstCall) {
  // A port nobody listens on: bind one, then let it go.
  int port = 0;
  {
    ScriptedDevTools peer([](ScriptedDevTools&, const json::object&) {});
    // The peer's destructor at the end of this block frees the port, so nothing is listening on it
    // for the next step.
    port = peer.port();
  }
  auto refused = CDPConnection::open("ws://127.0.0.1:" + std::to_string(port) + "/x");
  // The refusal may come back before the call is made; then the call finds the
  // connection already closed.
  EXPECT_THAT(errorOf([&] { refused->call("Browser.getVersion"); }),
              ::testing::AnyOf("Browser.getVersion: Vesk's DevTools connection closed "
                               "(Connection refused)",
                               "Vesk's DevTools connection is closed"));
  EXPECT_TRUE(refused->isClosed());

  // Never contacted: the host is not loopback, so the connection closes with a reason naming the
  // URL.
  auto remote = CDPConnection::open("ws://example.com:9222/devtools/browser/x");
  EXPECT_EQ(errorOf([&] { remote->call("Browser.getVersion"); }),
            "Browser.getVersion: Vesk's DevTools connection closed (not a ws:// URL on this "
            "computer: ws://example.com:9222/devtools/browser/x)");
  EXPECT_EQ(errorOf([&] { remote->call("Browser.getVersion"); }),
            "Vesk's DevTools connection is closed");
}

TEST(CDPConnectionTest, OnlyPlainWebSocketsToLoopbackAreTrusted) {
  struct Case {
    const char* url;
    bool trusted;
  };
  for (const Case& c : {
           Case{"ws://127.0.0.1:9222/devtools/browser/abc", true},
           Case{"ws://127.8.0.1:9222/x", true},
           Case{"ws://[::1]:9222/x", true},
           Case{"ws://localhost:9222/x", true},
           Case{"ws://LOCALHOST/x", true},
           Case{"wss://127.0.0.1:9222/x", false},
           Case{"http://127.0.0.1:9222/x", false},
           Case{"ws://10.0.0.2:9222/x", false},
           Case{"ws://localhost.example.com:9222/x", false},
           Case{"ws://[::ffff:10.0.0.1]:9222/x", false},
           Case{"not a url", false},
           Case{"", false},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(CDPConnection::isLoopbackWebSocket(c.url), c.trusted);
  }
}

// A `Target.detachedFromTarget` event marks the session named in its params as lost, and so does
// an error reply saying the session was not found; events name their session, which is empty for
// the root.
TEST(CDPConnectionTest, EventsReachTheHandlerAndLostSessionsAreRemembered) {
  ScriptedDevTools peer([](ScriptedDevTools& p, const json::object& command) {
    if (method(command) == "Detach") {
      // Sent on the root session; the lost session is the one in its params, "A".
      p.event("Target.detachedFromTarget", {{"sessionId", "A"}, {"targetId", "T"}});
      p.event("Page.loadEventFired", {{"timestamp", 1.5}}, "B");
      p.reply(command);
    }
    if (method(command) == "Gone") {
      // The message text marks B lost even though the error is still thrown to the caller.
      p.replyError(command, {{"code", -32001}, {"message", "Session with given id not found."}});
    }
  });
  auto connection = openFast(peer);
  std::mutex lock;
  std::vector<std::string> events;
  connection->setEventHandler(
      [&](const std::string& name, const json::object&, const std::string& session) {
        std::lock_guard guard(lock);
        events.push_back(name + "@" + session);
      });
  connection->call("Detach");
  EXPECT_TRUE(connection->sessionLost("A"));
  EXPECT_FALSE(connection->sessionLost("B"));
  EXPECT_EQ(errorOf([&] { connection->call("Gone", {}, std::string("B")); }),
            "Gone: Session with given id not found.");
  EXPECT_TRUE(connection->sessionLost("B"));
  std::lock_guard guard(lock);
  EXPECT_EQ(events,
            (std::vector<std::string>{"Target.detachedFromTarget@", "Page.loadEventFired@B"}));
}

// A 20 MiB screenshot-sized string comes through whole in one reply.
TEST(CDPConnectionTest, CarriesMessagesLargerThanBeastsDefaultLimit) {
  ScriptedDevTools peer([](ScriptedDevTools& p, const json::object& command) {
    p.reply(command, {{"data", std::string(20 * 1024 * 1024, 'x')}});
  });
  auto connection = openFast(peer);
  EXPECT_EQ(connection->call("Page.captureScreenshot").at("data").as_string().size(),
            20u * 1024 * 1024);
}

// An answer over 64 MiB fails only its own call with kind `tooLarge`: the connection stays open,
// the event right behind it is still delivered, and the next call works.
TEST(CDPConnectionTest, AnOverSizeAnswerFailsOnlyItsCall) {
  ScriptedDevTools peer([](ScriptedDevTools& p, const json::object& command) {
    if (command.at("method") == "Accessibility.getFullAXTree") {
      // Past the 64 MiB limit, in the outline's own shape, and an event right behind it.
      std::string nodes = "[";
      std::string node = R"({"nodeId":"1","role":{"type":"role","value":"button"}},)";
      while (nodes.size() < 65 * 1024 * 1024) nodes += node;
      nodes.back() = ']';
      p.sendText(R"({"id":)" + json::serialize(command.at("id")) + R"(,"result":{"nodes":)" +
                 nodes + "}}");
      p.event("Page.loadEventFired", {}, "S");
    } else {
      p.reply(command, {{"ok", true}});
    }
  });
  auto connection = openFast(peer);
  std::vector<std::string> events;
  std::mutex lock;
  connection->setEventHandler(
      [&](const std::string& method, const json::object&, const std::string&) {
        std::lock_guard guard(lock);
        events.push_back(method);
      });
  try {
    // A 60 s time-out leaves room for writing and reading more than 65 MiB.
    connection->call("Accessibility.getFullAXTree", {}, "S", 60);
    ADD_FAILURE() << "an over-size answer was taken";
  } catch (const CDPError& error) {
    EXPECT_EQ(error.kind(), CDPError::Kind::tooLarge);
    EXPECT_EQ(sentenceFor(error),
              "Accessibility.getFullAXTree: the answer is larger than 64 MiB, more than Vesk "
              "reads");
  }
  EXPECT_FALSE(connection->isClosed());
  EXPECT_EQ(connection->call("Runtime.evaluate", {}, "S", 10).at("ok"), true);
  std::lock_guard guard(lock);
  EXPECT_EQ(events, std::vector<std::string>{"Page.loadEventFired"});
}

// Nesting deeper than Boost.JSON's default is read, but beyond 301 levels the call fails at once
// instead of waiting out its time-out.
TEST(CDPConnectionTest, AnAnswerNestedTooDeepFailsItsCallAtOnce) {
  ScriptedDevTools peer([](ScriptedDevTools& p, const json::object& command) {
    // "Runtime.evaluate" is answered 400 levels deep, past the limit; every other command 40
    // levels deep.
    std::size_t depth = command.at("method") == "Runtime.evaluate" ? 400 : 40;
    p.sendText(R"({"id":)" + json::serialize(command.at("id")) + R"(,"result":{"value":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}}");
  });
  auto connection = openFast(peer);
  // 40 levels, past Boost.JSON's default of 32, are read.
  json::object result = connection->call("Runtime.callFunctionOn", {}, "S", 10);
  std::size_t depth = 0;
  // Counts non-empty arrays from the outside in: of the 40 nested arrays only the innermost is
  // empty, so the count is 39.
  for (const json::value* at = &result.at("value"); at->is_array() && !at->as_array().empty();
       at = &at->as_array().front()) {
    ++depth;
  }
  EXPECT_EQ(depth, 39u);
  auto started = std::chrono::steady_clock::now();
  try {
    connection->call("Runtime.evaluate", {}, "S", 30);
    ADD_FAILURE() << "an answer past the depth limit was taken";
  } catch (const CDPError& error) {
    EXPECT_EQ(sentenceFor(error),
              "Runtime.evaluate: the answer nests more than 301 levels deep, more than Vesk "
              "reads");
  }
  // Well under the 30 s time-out: the failure is reported as soon as the over-deep reply arrives.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(connection->isClosed());
}

// A CallDeadline scope of 0.3 s bounds every call made inside it, whatever time-out each call asks
// for.
TEST(CDPConnectionTest, ACallDeadlineCutsEveryStepShort) {
  ScriptedDevTools peer([](ScriptedDevTools&, const json::object&) {});  // never answers
  auto connection = openFast(peer);
  CallDeadline::Scope deadline(0.3);
  auto started = std::chrono::steady_clock::now();
  for (int step = 0; step < 3; ++step) {
    try {
      connection->call("Runtime.evaluate", {}, "S", 30);
      ADD_FAILURE() << "no answer was expected";
    } catch (const CDPError& error) {
      EXPECT_EQ(error.kind(), CDPError::Kind::timedOut);
    }
  }
  // The 0.3 s deadline has run out by the end of the three calls.
  EXPECT_TRUE(CallDeadline::expired());
  // Three steps of 30 s each, all ended by the one deadline (generous for a loaded machine).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// `takeResult` moves the result out of the message rather than copying it, and the result keeps
// working after the message is gone.
TEST(CDPConnectionTest, ResultIsMovedOutOfTheMessageAndOutlivesIt) {
  json::value message = parseDevToolsMessage(R"({"id":1,"result":{"nodes":[{"n":"a"}]}})");
  const json::value* nodes = &message.at("result").at("nodes");
  json::object result = takeResult(message);
  // Taken over, not copied: the same array, in the message's own arena.
  EXPECT_EQ(&result.at("nodes"), nodes);
  // Result and message share one storage, the arena the message was parsed into.
  EXPECT_TRUE(*result.storage() == *message.storage());
  // The message keeps a `result` member, now an empty object.
  EXPECT_TRUE(message.at("result").as_object().empty());
  message = json::value();
  // Adding to the result after the message is released shows the arena outlives the message.
  result["added"] = "after the message is gone";
  EXPECT_EQ(result.at("nodes").at(0).at("n"), "a");

  // Truncated text parses to null instead of throwing.
  EXPECT_TRUE(parseDevToolsMessage("{\"id\":").is_null());
  // `message` is null here; taking a result from it gives an empty object.
  EXPECT_EQ(takeResult(message), json::object());

  // Constructed from the reply, so it still lives in the connection's message arena.
  std::optional<json::object> kept;
  {
    ScriptedDevTools peer([](ScriptedDevTools& p, const json::object& command) {
      p.reply(command, {{"nodes", json::array{json::object{{"nodeId", "b"}}}}});
    });
    // The connection and the peer are both gone after this block, yet the kept result stays
    // readable below.
    kept.emplace(openFast(peer)->call("Accessibility.getFullAXTree"));
  }
  EXPECT_EQ(kept->at("nodes").at(0).at("nodeId"), "b");
}

// Chromium's end of a `--remote-debugging-pipe` pair.
struct PipePeer {
  // `toHost` carries bytes the test writes for the connection to read; `fromHost` carries what the
  // connection writes for the test to read.
  int toHost[2] = {-1, -1};
  int fromHost[2] = {-1, -1};
  std::shared_ptr<CDPConnection> connection;

  PipePeer() {
    if (::pipe2(toHost, O_CLOEXEC) != 0 || ::pipe2(fromHost, O_CLOEXEC) != 0) std::abort();
    // The connection takes the read end of `toHost` and the write end of `fromHost`; the test
    // never closes those two.
    connection = CDPConnection::openPipe(toHost[0], fromHost[1]);
  }
  // Closing the test's write end first gives the connection end of input, which closes it before
  // it is released; the read end of `fromHost` is closed last.
  ~PipePeer() {
    ::close(toHost[1]);
    connection.reset();
    ::close(fromHost[0]);
  }
  // Writes everything, looping over partial writes; gives up silently on an error or a zero-byte
  // write.
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t written = ::write(toHost[1], bytes.data(), bytes.size());
      if (written <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
};

// The whole text, with its pieces put back together in order.
std::string joined(const DevToolsText& text) {
  std::string out;
  for (const auto& piece : text.pieces) out += piece;
  return out;
}

// Over a pipe with a raw relay for session AGENT: relay-id replies and non-`Target.` events on
// AGENT come as unparsed text, while events on other sessions, `Target.` events and the root
// session's events go to the event handler and then, parsed, to the relay.
TEST(CDPConnectionTest, RelayedRepliesAndAgentSessionEventsComeAsTextTheRestParsed) {
  PipePeer peer;
  std::mutex lock;
  std::vector<std::string> seen;
  std::size_t largestPieces = 0;
  auto note = [&](std::string line) {
    std::lock_guard guard(lock);
    seen.push_back(std::move(line));
  };
  peer.connection->setEventHandler(
      [&](const std::string& name, const json::object&, const std::string& session) {
        note("event " + name + "@" + session);
      });
  peer.connection->setRelay([&](json::value message) { note("json " + json::serialize(message)); });
  peer.connection->setRawRelay(
      [&](DevToolsText text) {
        {
          std::lock_guard guard(lock);
          largestPieces = std::max(largestPieces, text.pieces.size());
        }
        EXPECT_EQ(text.size, joined(text).size());
        note("text " + joined(text).substr(0, 200));
      },
      [](std::string_view session) { return session == "AGENT"; });

  // 1073741825 is `kRelayIds` + 1, an id only `sendRaw` callers use.
  const std::string reply = R"({"id":1073741825,"result":{"v":"x"},"sessionId":"AGENT"})";
  const std::string agentEvent =
      R"({"method":"Page.loadEventFired","params":{},"sessionId":"AGENT"})";
  const std::string hostEvent =
      R"({"method":"Page.loadEventFired","params":{},"sessionId":"HOST"})";
  const std::string targetEvent =
      R"({"method":"Target.detachedFromTarget","params":{"sessionId":"X"},"sessionId":"AGENT"})";
  const std::string rootEvent = R"({"method":"Page.frameNavigated","params":{}})";
  // A relay-id reply on AGENT with `sessionId` written before `id`; the expectations show it comes
  // parsed, not as text.
  const std::string odd = R"({"sessionId":"AGENT","id":1073741826,"result":{}})";
  // About 3 MiB, enough for the pipe reads to deliver it in more than one piece.
  const std::string large = R"({"id":1073741827,"result":{"value":")" +
                            std::string(3 * 1024 * 1024, 'y') + R"("},"sessionId":"AGENT"})";
  // The reply's first bytes arrive on their own.
  peer.write(reply.substr(0, 5));
  // The pause lets the first five bytes be read on their own, so the reply's text must be joined
  // from pieces.
  std::this_thread::sleep_for(20ms);
  // Messages on the pipe end with a NUL each; all the rest goes in one write.
  peer.write(reply.substr(5) + '\0' + agentEvent + '\0' + hostEvent + '\0' + targetEvent + '\0' +
             rootEvent + '\0' + odd + '\0' + large + '\0');
  // Ten entries: two texts, three events, each followed by its parsed relay, the odd reply, and
  // the large text.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard guard(lock);
    return seen.size() == 10;
  }));
  std::lock_guard guard(lock);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "text " + reply,
                      "text " + agentEvent,
                      "event Page.loadEventFired@HOST",
                      "json " + hostEvent,
                      "event Target.detachedFromTarget@AGENT",
                      "json " + targetEvent,
                      "event Page.frameNavigated@",
                      "json " + rootEvent,
                      "json " + odd,
                      "text " + large.substr(0, 200),
                  }));
  EXPECT_GT(largestPieces, 1u);  // the large one in the pieces it was read in
  // The session named in the relayed `Target.detachedFromTarget` event's params is marked lost.
  EXPECT_TRUE(peer.connection->sessionLost("X"));
}

// Raw messages that overfill the pipe still go out whole, in the order sent, while another
// thread's `send` commands go out between them but never inside one.
TEST(CDPConnectionTest, RawMessagesGoOutWholeAndInOrderPastWhatThePipeHolds) {
  PipePeer peer;
  // Chromium's side reads only once everything is sent, so the pipe fills up first.
  std::vector<std::string> sent;
  for (int i = 0; i < 40; ++i) {
    // Messages 5, 15, 25 and 35 carry 3 MiB each; the others carry 10 bytes, all with letters that
    // change per message.
    std::string filler(i % 10 == 5 ? 3 * 1024 * 1024 : 10, static_cast<char>('a' + i % 26));
    sent.push_back(R"({"id":)" + std::to_string(CDPConnection::kRelayIds + i) +
                   R"(,"method":"Runtime.evaluate","params":{"expression":")" + filler + R"("}})");
  }
  std::thread sender([&] {
    for (const auto& text : sent) peer.connection->sendRaw(text);
  });
  // The host's own commands from another thread go out whole between them.
  std::thread caller([&] {
    for (int i = 0; i < 5; ++i) {
      peer.connection->send("Browser.getVersion", {}, std::nullopt, [](CDPConnection::Outcome) {});
    }
  });
  // Nothing reads for 50 ms, so the pipe fills and later writes are left to the receive thread.
  std::this_thread::sleep_for(50ms);
  std::string received;
  std::size_t messages = 0;
  char buffer[64 * 1024];
  // Counts NULs until all 45 messages, 40 raw and 5 from `send`, have been read, or the pipe ends.
  while (messages < sent.size() + 5) {
    ssize_t count = ::read(peer.fromHost[0], buffer, sizeof buffer);
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
    messages += static_cast<std::size_t>(std::count(buffer, buffer + count, '\0'));
  }
  sender.join();
  caller.join();
  ASSERT_EQ(messages, sent.size() + 5);
  std::vector<std::string> raw;
  std::size_t start = 0;
  for (std::size_t end = received.find('\0'); end != std::string::npos;
       start = end + 1, end = received.find('\0', start)) {
    std::string message = received.substr(start, end - start);
    boost::system::error_code error;
    json::parse(message, error);
    // Every message must parse on its own: a message cut by another's bytes would fail here.
    ASSERT_FALSE(error) << message.substr(0, 100);
    // The five `send` commands are dropped; the raw ones must match what was sent, in order.
    if (message.find("Browser.getVersion") == std::string::npos) raw.push_back(message);
  }
  EXPECT_EQ(raw, sent);
}

// `DevToolsText` searches and slices across piece boundaries as if its text were one string.
TEST(CDPConnectionTest, TextFindsWhatSpansItsPieces) {
  DevToolsText text;
  // "exceptionDetails" is split across the second and third pieces.
  for (const char* piece : {"{\"re", "sult\":{\"exce", "ptionDetails\":", "{}}}"})
    text.append(piece);
  EXPECT_TRUE(text.contains("\"exceptionDetails\""));
  EXPECT_TRUE(text.contains("{}}}"));
  EXPECT_FALSE(text.contains("exceptionDetailz"));
  // Six bytes span the first two pieces: all four of the first and "su" of the second.
  EXPECT_EQ(text.head(6), "{\"resu");
  EXPECT_EQ(text.tail(20), "ceptionDetails\":{}}}");
  // Asking for more than the text holds gives all of it.
  EXPECT_EQ(text.head(100).size(), text.size);
  EXPECT_EQ(text.parse().at("result").at("exceptionDetails"), json::object());
}

}  // namespace
}  // namespace vesk::browser
