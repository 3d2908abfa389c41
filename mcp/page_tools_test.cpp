#include <gtest/gtest.h>

#include <atomic>

#include "mcp/tool_test_fixture.h"

namespace vesk::mcp {
namespace {

using namespace std::chrono_literals;
using browser::testing::ScriptedDevTools;
namespace json = boost::json;

// The page tools on a tab whose page a dialog holds: Chromium then answers no script, tree,
// capture or enable, so every tool must answer at once instead of waiting out its time-out.
class PageToolsBehindADialogTest : public ToolTest {
 protected:
  PageToolsBehindADialogTest()
      : ToolTest(Browser::Timing{.settleStep = 1ms,
                                 .waitSlice = 5ms,
                                 .enableWait = 200ms,
                                 .firstEnableWait = 100ms,
                                 // long enough for a busy machine's peer to answer
                                 .blockedProbe = 1s}) {
    auto silentWhileHeld = [this](ScriptedDevTools& peer, const json::object& command) {
      // One answer for every script, which `settle` also takes as a loaded page.
      if (!held) peer.reply(command, {{"result", json::object{{"value", "complete"}}}});
    };
    for (const char* method :
         {"Page.enable", "DOM.enable", "Accessibility.enable", "Runtime.evaluate",
          "Runtime.callFunctionOn", "Accessibility.getFullAXTree", "Page.getFrameTree",
          "Page.captureScreenshot", "DOM.resolveNode", "DOM.scrollIntoViewIfNeeded"}) {
      chromium.on(method, silentWhileHeld);
    }
  }

  /// Page commands (those on the tab's session) sent since `from`.
  std::vector<std::string> pageCommands(std::size_t from) {
    std::vector<std::string> methods;
    auto received = chromium.peer().received();
    for (std::size_t i = from; i < received.size(); ++i) {
      if (received[i].contains("sessionId")) {
        methods.emplace_back(received[i].at("method").as_string());
      }
    }
    return methods;
  }

  std::atomic<bool> held = true;
  std::atomic<int> reads = 0;
};

const std::vector<std::pair<std::string, json::object>> kPageTools = {
    {"snapshot", {}},
    {"snapshot", {{"interactive", true}}},
    {"read", {}},
    {"read", {{"ref", "e1"}}},
    {"screenshot", {}},
    {"screenshot", {{"full_page", true}}},
    {"evaluate", {{"expression", "1+1"}}},
    {"wait", {{"text", "Done"}, {"timeout_ms", 20000}}},
    {"wait", {{"gone", "Loading"}, {"timeout_ms", 20000}}},
    {"click", {{"ref", "e1"}}},
    {"fill", {{"ref", "e1"}, {"text", "x"}}},
    {"select", {{"ref", "e1"}, {"values", json::array{"a"}}}},
    {"press", {{"key", "Enter"}}},
    {"scroll", {}},
};

TEST_F(PageToolsBehindADialogTest, DialogFromBeforeTheAttachIsToldAtOnce) {
  const std::string refusal =
      "error: Nothing was sent: the page has a dialog open (opened before Vesk attached; its "
      "text is unknown). Answer it with `dialog` first.";
  // The first call attaches and finds the page held; every later one only checks it again.
  EXPECT_EQ(run("snapshot", {{"tab", 7}}), refusal);
  for (const auto& [tool, args] : kPageTools) {
    SCOPED_TRACE(tool + " " + json::serialize(args));
    auto from = chromium.peer().received().size();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(tool, args), refusal);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);  // one probe, not a time-out
    EXPECT_EQ(pageCommands(from), std::vector<std::string>{"Runtime.evaluate"})
        << "only the probe is sent";
  }
  // Without a script, `wait` only reports where the tab is.
  EXPECT_EQ(run("wait", {{"timeout_ms", 0}}),
            "Tab 7\nThe page has a dialog open (opened before Vesk attached; its text is "
            "unknown). Answer it with `dialog`.");

  // Chromium can't answer such a dialog: the agent hears what else to do.
  chromium.refuse("Page.handleJavaScriptDialog", "No dialog is showing");
  EXPECT_EQ(run("dialog", {{"accept", true}}),
            "error: " + std::string(browser::kEarlierDialogStays));

  // Once it is gone (answered by the Owner, or the page reloaded), the tools work again.
  held = false;
  EXPECT_EQ(run("evaluate", {{"expression", "1+1"}}), "complete");
  EXPECT_EQ(run("dialog", {{"accept", true}}),
            "error: Page.handleJavaScriptDialog: No dialog is showing");
}

TEST_F(PageToolsBehindADialogTest, DialogThatOpenedWhileAttachedIsToldWithoutAProbe) {
  held = false;
  EXPECT_EQ(run("evaluate", {{"tab", 7}, {"expression", "1"}}), "complete");
  held = true;
  chromium.on("Open", [](ScriptedDevTools& peer, const json::object& command) {
    peer.event("Page.javascriptDialogOpening", {{"type", "confirm"}, {"message", "Leave?"}}, "S-T");
    peer.reply(command);
  });
  browser.connection()->call("Open");
  const std::string refusal =
      "error: Nothing was sent: the page has a dialog open (confirm: Leave?). Answer it with "
      "`dialog` first.";
  for (const auto& [tool, args] : kPageTools) {
    SCOPED_TRACE(tool + " " + json::serialize(args));
    auto from = chromium.peer().received().size();
    EXPECT_EQ(run(tool, args), refusal);
    EXPECT_EQ(pageCommands(from), std::vector<std::string>{});
  }

  chromium.on("Page.handleJavaScriptDialog",
              [this](ScriptedDevTools& peer, const json::object& command) {
                held = false;
                peer.event("Page.javascriptDialogClosed", {{"result", true}}, "S-T");
                peer.reply(command);
              });
  EXPECT_EQ(run("dialog", {{"accept", true}}), "Answered. Tab 7");
  EXPECT_EQ(run("evaluate", {{"expression", "1"}}), "complete");
}

TEST_F(PageToolsBehindADialogTest, DialogOpeningDuringAWaitEndsIt) {
  held = false;
  chromium.on("Runtime.evaluate", [this](ScriptedDevTools& peer, const json::object& command) {
    if (held) return;
    // The page shows a dialog during the second read, which then finds no text (Chromium
    // would not answer at all; the empty text is what that time-out reads as).
    if (++reads == 2) {
      held = true;
      peer.event("Page.javascriptDialogOpening", {{"type", "alert"}, {"message", "Hi"}}, "S-T");
      peer.reply(command, {{"result", json::object{{"value", ""}}}});
      return;
    }
    peer.reply(command, {{"result", json::object{{"value", "Loading"}}}});
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("wait", {{"tab", 7}, {"gone", "Loading"}, {"timeout_ms", 20000}}),
            "error: Nothing was sent: the page has a dialog open (alert: Hi). Answer it with "
            "`dialog` first.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace vesk::mcp
