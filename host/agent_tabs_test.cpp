/*
 * Tests for `AgentTabs`, run against a fake browser that keeps its pages in a map and records each
 * close, caption, bring-forward and kept script. `AgentTabsTest` keeps no file and drives commands
 * through `run`, checking each reply as encoded JSON and reading state back through `agent tabs`.
 * `KeptAgentTabsTest` gives the tabs a temporary folder and builds a new fake browser and a new
 * `AgentTabs` at each `restart`, so each test can check what agent-tabs.json holds and what comes
 * back from it. Page scripts are put in place on the tabs' own thread, so the tests call
 * `waitForPages` (and `waitForFile` for the file) before they look at captions or kept scripts.
 */
#include "host/agent_tabs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/base/json.h"
#include "core/base/json_text.h"
#include "core/model/omnibox.h"

namespace vesk::host {
namespace {

namespace fs = std::filesystem;

// A browser held in memory: target ids are "T" plus a running counter, and a page opened at an
// address gets "Title of " plus that address as its title, so a listing shows whether a title came
// from the browser.
struct FakePages : Pages {
  std::map<std::string, PageInfo> open_;
  std::vector<std::string> closed;
  std::vector<std::pair<std::string, std::string>> captions;
  std::vector<std::string> fronted;
  int next = 1;
  bool down = false;
  /// Whether this browser keeps page scripts; the scripts kept, by target id and slot.
  bool keepsScripts = false;
  // Keyed by target id and slot, so keeping a script again in the same slot of the same page
  // replaces the earlier one.
  std::map<std::pair<std::string, std::string>, PageScript> kept;
  /// When set, the pages answer once it is ready: until then, keeping a script waits.
  std::shared_future<void> answers;

  // Blocks on `answers` before anything else, which lets a test hold a page unanswered while
  // commands go on; it returns false, keeping nothing, unless `keepsScripts` is set.
  bool keepScript(const std::string& targetId, const std::string& slot,
                  const PageScript& script) override {
    if (answers.valid()) answers.wait();
    if (!keepsScripts) return false;
    kept[{targetId, slot}] = script;
    return true;
  }

  // Throws before the counter moves, so a refused open uses up no target id: after T3 and T4 a
  // refused open leaves the next page at T5.
  std::string open(const std::string& url) override {
    if (down) throw std::runtime_error("the browser is down");
    std::string id = "T" + std::to_string(next++);
    open_[id] = {"Title of " + url, url};
    return id;
  }
  std::map<std::string, PageInfo> pages() override { return open_; }
  // Records the close even for a target it never opened, and drops the page from the map so that a
  // later listing no longer finds it.
  void close(const std::string& targetId) override {
    closed.push_back(targetId);
    open_.erase(targetId);
  }
  void bringToFront(const std::string& targetId) override { fronted.push_back(targetId); }
  void drawCaption(const std::string& targetId, const std::string& text) override {
    captions.emplace_back(targetId, text);
  }
  // The tests compare this address with the `ws` field of `agent endpoint`'s reply.
  std::string devtoolsUrl() override { return "ws://127.0.0.1:9/devtools/browser/x"; }
};

// A fixture whose tabs keep no file, since no folder is given, and read time from a hand-moved
// clock.
class AgentTabsTest : public ::testing::Test {
 protected:
  FakePages pages;
  // Written from the tabs' threads too (a page's scripts are put in place on one).
  std::mutex logMutex;
  std::vector<std::string> logged;
  std::vector<std::string> lines() {
    std::lock_guard lock(logMutex);
    return logged;
  }
  std::vector<std::string> notified;
  base::ManualClock clock;
  // Declared after every member it refers to (the fake browser, the clock, the log and
  // notification lists), so it is built after them and destroyed before them.
  AgentTabs tabs{
      pages,
      {.log =
           [this](const std::string& line) {
             std::lock_guard lock(logMutex);
             logged.push_back(line);
           },
       .notify = [this](const std::string& summary,
                        const std::string& body) { notified.push_back(summary + "|" + body); }},
      {.clock = &clock, .home = "owner"}};

  // Encodes the reply so that a test can compare it with one JSON text, field order included.
  std::string run(const std::vector<std::string>& words) {
    return base::encodeJson(tabs.run(words));
  }
  boost::json::object listing() { return tabs.run({"agent", "tabs"}); }
};

// Each refusal is a reply object, never a thrown error, and its text names the command as the
// agent wrote it.
TEST_F(AgentTabsTest, RefusesUnknownAndMalformedCommandsWithTextForTheAgent) {
  struct Case {
    std::vector<std::string> words;
    const char* reply;
  };
  // Ids are read strictly: "x1", "-0" and " 1" name no tab, just as a missing tab does, rather
  // than being read as numbers. The last two rows show replies that are not refusals.
  const Case cases[] = {
      {{}, R"({"error":"Vesk got an empty command"})"},
      {{"agent"}, R"({"error":"Vesk doesn't know the command `agent`"})"},
      {{"agent", "frob", "1"}, R"({"error":"Vesk doesn't know the command `agent frob`"})"},
      {{"space", "new"}, R"({"error":"Vesk doesn't know the command `space new`"})"},
      // A word missing or one too many: the row's usage, as `vesk help agent` gives it.
      {{"agent", "tabs", "extra"}, R"({"error":"usage: vesk agent list"})"},
      {{"agent", "open", "--agent", "", "x"},
       R"({"error":"usage: vesk agent add [--agent <name>] [--label <task>] <url>"})"},
      {{"agent", "open", "--agent", "a", "--labl", "x", "y"},
       R"({"error":"usage: vesk agent add [--agent <name>] [--label <task>] <url>"})"},
      {{"agent", "open", "--label", "Docs"},
       R"({"error":"usage: vesk agent add [--agent <name>] [--label <task>] <url>"})"},
      {{"agent", "open", "x", "--label"}, R"({"error":"--label needs a value"})"},
      {{"agent", "close"}, R"({"error":"usage: vesk agent remove <id|all>"})"},
      {{"agent", "close", "1", "2"}, R"({"error":"usage: vesk agent remove <id|all>"})"},
      {{"agent", "label", "1"}, R"({"error":"usage: vesk agent label <id> <task>"})"},
      {{"agent", "handoff", "1"},
       R"({"error":"usage: vesk agent handoff <id> <why> [--caption <text>]"})"},
      {{"agent", "handoff", "1", "--caption", "Sign", "in"},
       R"({"error":"usage: vesk agent handoff <id> <why> [--caption <text>]"})"},
      {{"agent", "show", "1", "2", "--caption", "x"},
       R"({"error":"usage: vesk agent show <id> [--caption <text>]"})"},
      {{"agent", "done", "1", "all", "--good"}, R"({"error":"--good needs a value"})"},
      {{"agent", "done", "1", "all", "--really", "good"},
       R"({"error":"usage: vesk agent done <id> [outcome]"})"},
      {{"agent", "caption"}, R"({"error":"usage: vesk agent caption <id> [text]"})"},
      {{"agent", "endpoint", "--agent"}, R"({"error":"--agent needs a value"})"},
      {{"agent", "endpoint", "x"}, R"({"error":"usage: vesk agent endpoint [--agent <name>]"})"},
      {{"agent", "close", "1"}, R"({"error":"No agent tab 1. `tabs` lists yours."})"},
      {{"agent", "show", "1", "--caption"}, R"({"error":"No agent tab 1. `tabs` lists yours."})"},
      {{"agent", "done", "1", "all", "good"}, R"({"error":"No agent tab 1. `tabs` lists yours."})"},
      {{"agent", "label", "x1", "name"}, R"({"error":"No agent tab x1. `tabs` lists yours."})"},
      {{"agent", "done", "-0"}, R"({"error":"No agent tab -0. `tabs` lists yours."})"},
      {{"agent", "caption", " 1"}, R"({"error":"No agent tab  1. `tabs` lists yours."})"},
      {{"agent", "endpoint", "--agent", "a"},
       R"({"ws":"ws:\/\/127.0.0.1:9\/devtools\/browser\/x"})"},
      {{"agent", "tabs"}, R"({"tabs":[],"shown":[],"agents":[]})"},
  };
  // Traced by the expected reply, so a failure names the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(run(c.words), c.reply);
  }
}

// Ids start at 1 and go up by one; a bare host such as "example.com" opens with https.
TEST_F(AgentTabsTest, OpensTabsWithSmallIdsAndListsThemFromTheBrowser) {
  EXPECT_EQ(run({"agent", "open", "--agent", "ada@repo", "http://127.0.0.1:8/a"}),
            R"({"id":1,"targetId":"T1"})");
  EXPECT_EQ(run({"agent", "open", "--agent", "bob@repo", "--label", "Checkout", "example.com"}),
            R"({"id":2,"targetId":"T2"})");
  pages.open_["T1"].title = "Loaded A";
  pages.open_["T1"].url = "http://127.0.0.1:8/a#moved";

  // The title and address come from the browser's pages at listing time, not from when the tab was
  // opened; without a label the name is the agent, a separator, then the address's host.
  EXPECT_EQ(
      base::encodeJson(listing()),
      R"({"tabs":[{"id":1,"agent":"ada@repo","name":"ada@repo · 127.0.0.1","title":"Loaded A",)"
      R"("url":"http:\/\/127.0.0.1:8\/a#moved","targetId":"T1","age":"now"},)"
      R"({"id":2,"agent":"bob@repo","name":"Checkout","title":"Title of https:\/\/example.com",)"
      R"("url":"https:\/\/example.com","targetId":"T2","age":"now"}],"shown":[],"agents":[]})");
}

// Words are taken by place: once the words an option takes are read, what is left is the address,
// even when it looks like an option.
TEST_F(AgentTabsTest, FreeTextIsReadByPlaceNeverAsAnOption) {
  // With "--agent a" read, the lone "--label" has no value to take, so it is the address text and
  // is searched for.
  run({"agent", "open", "--agent", "a", "--label"});
  // "--label" takes "--agent" as its value, and "--caption x" is left as the address text.
  run({"agent", "open", "--agent", "a", "--label", "--agent", "--caption x"});
  // The label is "--help" and the address text is the second "--label".
  run({"agent", "open", "--agent", "a", "--label", "--help", "--label"});
  ASSERT_EQ(pages.open_.size(), 3u);
  EXPECT_EQ(pages.open_["T1"].url, model::Omnibox::searchURL("--label"));
  EXPECT_EQ(pages.open_["T2"].url, model::Omnibox::searchURL("--caption x"));
  EXPECT_EQ(pages.open_["T3"].url, model::Omnibox::searchURL("--label"));

  // The why, caption and label words are free text in the same way, so option-like words are
  // stored as they are.
  EXPECT_EQ(run({"agent", "handoff", "1", "--caption"}), R"({"ok":true})");
  EXPECT_EQ(run({"agent", "caption", "2", "--caption"}), R"({"ok":true})");
  EXPECT_EQ(run({"agent", "label", "3", "--agent"}), R"({"ok":true})");
  auto list = listing()["tabs"].as_array();
  EXPECT_EQ(list[0].as_object().at("needs"), "--caption");
  EXPECT_EQ(list[1].as_object().at("caption"), "--caption");
  EXPECT_EQ(list[2].as_object().at("name"), "--agent");
}

// Labels are cut by user-perceived characters rather than bytes; each `family` is several code
// points but counts as one.
TEST_F(AgentTabsTest, LabelsAreCutAtFortyUserPerceivedCharacters) {
  std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one character
  std::string long_label;
  for (int i = 0; i < 45; ++i) long_label += family;
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += family;
  run({"agent", "open", "--agent", "a", "--label", long_label, "about:blank"});
  run({"agent", "open", "--agent", "a", "--label", forty, "about:blank"});
  auto list = listing()["tabs"].as_array();
  std::string first(list[0].as_object().at("name").as_string());
  // A cut label keeps 39 characters and ends in the three-byte mark checked here, 40 characters in
  // all; a label of exactly 40 is kept whole.
  EXPECT_TRUE(first.ends_with("\xE2\x80\xA6"));
  EXPECT_EQ(first.size(), 39 * family.size() + 3);
  EXPECT_EQ(list[1].as_object().at("name").as_string(), forty);

  // `agent label` cuts the same way as `--label` on open.
  run({"agent", "label", "2", long_label});
  EXPECT_EQ(listing()["tabs"].as_array()[1].as_object().at("name").as_string(), first);
}

// Three tabs of one agent take ids 1 to 3 and targets T1 to T3.
TEST_F(AgentTabsTest, HandoffShowCaptionDoneAndClose) {
  run({"agent", "open", "--agent", "a", "http://127.0.0.1:8/1"});
  run({"agent", "open", "--agent", "a", "http://127.0.0.1:8/2"});
  run({"agent", "open", "--agent", "a", "http://127.0.0.1:8/3"});

  // Handing off sends one notification: the summary names the agent and the body is the caption.
  EXPECT_EQ(run({"agent", "handoff", "1", "sign in\nplease", "--caption", "Waiting"}),
            R"({"ok":true})");
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0], "Vesk: a needs you|Waiting");
  // An empty why is accepted; the tab is still handed off, with empty needs.
  EXPECT_EQ(run({"agent", "handoff", "3", ""}), R"({"ok":true})");
  // A shown tab moves from the "tabs" list to the "shown" list, keeping its caption there.
  EXPECT_EQ(run({"agent", "show", "2", "--caption", "Look"}), R"({"ok":true})");

  auto reply = listing();
  auto list = reply["tabs"].as_array();
  auto shown = reply["shown"].as_array();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(list[0].as_object().at("needs"), "sign in\nplease");
  EXPECT_EQ(list[0].as_object().at("caption"), "Waiting");
  EXPECT_EQ(list[1].as_object().at("needs"), "");
  EXPECT_EQ(shown[0].as_object().at("id"), 2);
  EXPECT_EQ(shown[0].as_object().at("caption"), "Look");

  // `caption` with no text clears the caption: the listing drops the field and an empty caption is
  // drawn, which removes it from the page.
  EXPECT_EQ(run({"agent", "caption", "1"}), R"({"ok":true})");
  EXPECT_FALSE(listing()["tabs"].as_array()[0].as_object().contains("caption"));
  tabs.waitForPages();
  using Drawn = std::vector<std::pair<std::string, std::string>>;
  // In command order: the handoff without a caption drew nothing for T3.
  EXPECT_EQ(pages.captions, (Drawn{{"T1", "Waiting"}, {"T2", "Look"}, {"T1", ""}}))
      << "drawn whether or not the Owner can see the page";

  // `done` closes the page and logs the outcome; `close` works on a shown tab too.
  EXPECT_EQ(run({"agent", "done", "1", "signed in"}), R"({"ok":true})");
  EXPECT_EQ(run({"agent", "close", "2"}), R"({"ok":true})");
  EXPECT_EQ(pages.closed, (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(run({"agent", "close", "2"}), R"({"error":"No agent tab 2. `tabs` lists yours."})");
  EXPECT_EQ(listing()["tabs"].as_array().size(), 1u);
  bool loggedOutcome = false;
  for (const std::string& line : lines()) loggedOutcome |= line == "done: tab 1 (a): signed in";
  EXPECT_TRUE(loggedOutcome);

  // Ids keep rising after closes: tabs 1 and 2 are gone, yet the next tab is 4.
  run({"agent", "open", "--agent", "a", "http://127.0.0.1:8/4"});
  EXPECT_EQ(listing()["tabs"].as_array().back().as_object().at("id"), 4) << "ids are not reused";
}

// Words after the fixed ones are joined with single spaces; this suits commands typed in a
// terminal without quotes.
TEST_F(AgentTabsTest, TakesFreeTextAsPlainWordsFromTheTerminal) {
  struct Case {
    std::vector<std::string> words;
    const char* reply;
  };
  // In order: each case runs on what the ones before left.
  const Case cases[] = {
      {{"agent", "open", "http://127.0.0.1:8/1"}, R"({"id":1,"targetId":"T1"})"},
      {{"agent", "open", "--label", "Read the docs", "--agent", "e2e", "cheap", "flights"},
       R"({"id":2,"targetId":"T2"})"},
      {{"agent", "label", "1", "New", "name", "here"}, R"({"ok":true})"},
      {{"agent", "caption", "1", "**Look**", "here\\nnow"}, R"({"ok":true})"},
      {{"agent", "handoff", "2", "needs", "a", "login", "--caption", "Sign", "in"},
       R"({"ok":true})"},
      {{"agent", "label", "9", "Nothing", "here"},
       R"({"error":"No agent tab 9. `tabs` lists yours."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(run(c.words), c.reply);
  }
  // The address words "cheap flights" are joined and then searched for.
  EXPECT_EQ(pages.open_["T2"].url, model::Omnibox::searchURL("cheap flights"));
  auto list = listing()["tabs"].as_array();
  ASSERT_EQ(list.size(), 2u);
  const boost::json::object& first = list[0].as_object();
  EXPECT_EQ(first.at("agent"), "unnamed");
  EXPECT_EQ(first.at("name"), "New name here");
  // A typed backslash followed by n in a caption becomes a real line break; the stars are kept as
  // they are.
  EXPECT_EQ(first.at("caption"), "**Look** here\nnow");
  const boost::json::object& second = list[1].as_object();
  EXPECT_EQ(second.at("agent"), "e2e");
  EXPECT_EQ(second.at("name"), "Read the docs");
  EXPECT_EQ(second.at("needs"), "needs a login");
  EXPECT_EQ(second.at("caption"), "Sign in");

  EXPECT_EQ(run({"agent", "show", "1", "--caption", "Pick", "a", "time"}), R"({"ok":true})");
  EXPECT_EQ(listing()["shown"].as_array()[0].as_object().at("caption"), "Pick a time");
  // `done`'s outcome words are joined too; the line is looked for exactly once, so the outcome is
  // not logged twice.
  EXPECT_EQ(run({"agent", "done", "1", "all", "good"}), R"({"ok":true})");
  std::vector<std::string> now = lines();
  EXPECT_EQ(std::count(now.begin(), now.end(), "done: tab 1 (unnamed): all good"), 1);
}

// `close all` on no tabs still answers ok with an empty list.
TEST_F(AgentTabsTest, ClosesEveryAgentTabAtOnce) {
  EXPECT_EQ(run({"agent", "close", "all"}), R"({"ok":true,"closed":[]})");
  run({"agent", "open", "--agent", "a", "http://127.0.0.1:8/1"});
  run({"agent", "open", "--agent", "b", "http://127.0.0.1:8/2"});
  run({"agent", "open", "--agent", "b", "http://127.0.0.1:8/3"});
  // Handed-off and shown tabs are closed by `close all` as well, in id order.
  run({"agent", "handoff", "2", "captcha"});
  run({"agent", "show", "3"});
  EXPECT_EQ(run({"agent", "close", "all"}), R"({"ok":true,"closed":[1,2,3]})");
  EXPECT_EQ(pages.closed, (std::vector<std::string>{"T1", "T2", "T3"}));
  EXPECT_EQ(base::encodeJson(listing()), R"({"tabs":[],"shown":[],"agents":[]})");
  EXPECT_EQ(run({"agent", "close", "all"}), R"({"ok":true,"closed":[]})");
}

// No hooks and no clock here: the tabs run on the system clock and log nowhere.
TEST(AgentTabsHeaded, DrawsCaptionsAndBringsHandedTabsForward) {
  FakePages pages;
  // With `bringToFront`, showing a tab brings its page forward; a caption alone never does.
  AgentTabs tabs(pages, {}, {.bringToFront = true, .home = "owner"});
  tabs.run({"agent", "open", "--agent", "a", "about:blank"});
  tabs.run({"agent", "caption", "1", "<b>bold</b>"});
  tabs.run({"agent", "show", "1", "--caption", "Look"});
  tabs.run({"agent", "caption", "1"});
  tabs.waitForPages();
  using Drawn = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(pages.captions, (Drawn{{"T1", "<b>bold</b>"}, {"T1", "Look"}, {"T1", ""}}));
  // Only `show` brought T1 forward, once; the captions are drawn as the given text, markup
  // included.
  EXPECT_EQ(pages.fronted, std::vector<std::string>{"T1"});
}

// The browser restarts: each tab gets a new page at its last known address and keeps its id, label
// and needs.
TEST_F(AgentTabsTest, ReopensEveryTabAtItsLastAddressAfterARestart) {
  run({"agent", "open", "--agent", "a", "--label", "Mine", "http://127.0.0.1:8/1"});
  run({"agent", "open", "--agent", "b", "http://127.0.0.1:8/2"});
  run({"agent", "handoff", "2", "captcha"});
  auto lastKnown = pages.open_;
  lastKnown["T1"].url = "http://127.0.0.1:8/1/after-login";
  pages.open_.clear();

  // The new pages are T3 and T4, in id order; tab 1 opens at the address the browser last knew,
  // not the one it was opened at.
  tabs.reopenAll(lastKnown);
  auto list = listing()["tabs"].as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].as_object().at("targetId"), "T3");
  EXPECT_EQ(list[0].as_object().at("url"), "http://127.0.0.1:8/1/after-login");
  EXPECT_EQ(list[0].as_object().at("name"), "Mine");
  EXPECT_EQ(list[1].as_object().at("targetId"), "T4");
  EXPECT_EQ(list[1].as_object().at("needs"), "captcha");

  // With the browser down each open throws; the tabs stay, with an empty target id, and keep their
  // last addresses.
  pages.down = true;
  pages.open_.clear();
  // An empty map gives no newer addresses, so the ones already kept are used.
  tabs.reopenAll(pages.open_);
  list = listing()["tabs"].as_array();
  EXPECT_EQ(list[0].as_object().at("targetId"), "") << "listed as loading until it is back";
  EXPECT_EQ(list[1].as_object().at("name"), "b \xC2\xB7 127.0.0.1") << "no label: agent and host";
  EXPECT_EQ(list[0].as_object().at("url"), "http://127.0.0.1:8/1/after-login");

  // A target no tab has changes nothing.
  tabs.pageGone("nothing");
  EXPECT_EQ(listing()["tabs"].as_array().size(), 2u);
  pages.down = false;
  // Back up, the tabs open as T5 and T6 (the refused opens took no ids); closing T5 from the
  // browser's side forgets tab 1.
  tabs.reopenAll({});
  tabs.pageGone("T5");
  EXPECT_EQ(listing()["tabs"].as_array().size(), 1u);
}

// Ada owns tab 1 and bob owns tabs 2 and 3, with tab 3 shown; the clock then moves ten minutes so
// that a popup's opened time can be told apart from tab 1's.
TEST_F(AgentTabsTest, PopupsOfAnAgentsTabsAreItsTabsAndShownTabsAreTheOwners) {
  run({"agent", "open", "--agent", "ada", "--label", "Shop", "http://127.0.0.1:8/1"});
  run({"agent", "open", "--agent", "bob", "http://127.0.0.1:8/2"});
  run({"agent", "open", "--agent", "bob", "http://127.0.0.1:8/3"});
  run({"agent", "show", "3"});
  clock.advance(600);

  // A popup of tab 1 becomes ada's tab 4 even with no title or address yet.
  EXPECT_TRUE(tabs.popupOpened("P1", "T1", {"", ""}));
  // Told twice: still one tab.
  EXPECT_FALSE(tabs.popupOpened("P1", "T1", {"Pay", "http://127.0.0.1:8/pay"}));
  // P2's opener is P1, itself an adopted popup, so it becomes ada's tab 5.
  EXPECT_TRUE(tabs.popupOpened("P2", "P1", {"", "http://127.0.0.1:8/card"})) << "a popup's popup";
  EXPECT_FALSE(tabs.popupOpened("P3", "T3", {"", "http://127.0.0.1:8/x"})) << "of a shown tab";
  EXPECT_FALSE(tabs.popupOpened("P4", "T9", {"", "http://127.0.0.1:8/y"})) << "of the Owner's page";
  EXPECT_FALSE(tabs.popupOpened("P5", "", {"", "http://127.0.0.1:8/z"})) << "of no page";
  // The address arrives later through `pageChanged`, and the waits let the file and page scripts
  // settle first.
  tabs.pageChanged("P1", {"Pay", "http://127.0.0.1:8/pay"});
  tabs.waitForFile();
  tabs.waitForPages();

  // Listing reads from the browser, so the popups are put into the fake's pages by hand.
  pages.open_["P1"] = {"Pay", "http://127.0.0.1:8/pay"};
  pages.open_["P2"] = {"", "http://127.0.0.1:8/card"};
  auto list = listing()["tabs"].as_array();
  ASSERT_EQ(list.size(), 4u);
  const auto& popup = list[2].as_object();
  EXPECT_EQ(popup.at("id"), 4) << "the next id";
  EXPECT_EQ(popup.at("agent"), "ada");
  EXPECT_EQ(popup.at("name"), "ada \xC2\xB7 127.0.0.1") << "no label of its own";
  EXPECT_EQ(popup.at("url"), "http://127.0.0.1:8/pay");
  EXPECT_EQ(popup.at("targetId"), "P1");
  EXPECT_EQ(popup.at("age"), "now") << "touched when it opened";
  EXPECT_EQ(list[3].as_object().at("id"), 5);
  EXPECT_EQ(list[3].as_object().at("agent"), "ada");
  // Both popups opened at the same clock time, 600 seconds after tab 1.
  EXPECT_EQ(tabs.find("4")->opened, tabs.find("5")->opened);
  EXPECT_GT(tabs.find("4")->opened, tabs.find("1")->opened);

  using Owners = std::map<std::string, std::string>;
  EXPECT_EQ(tabs.owners(), (Owners{{"T1", "ada"}, {"T2", "bob"}, {"P1", "ada"}, {"P2", "ada"}}))
      << "the shown tab is left out";
  bool logged4 = false;
  for (const std::string& line : lines()) {
    logged4 |= line == "agent ada's tab 1 opened tab 4";
  }
  EXPECT_TRUE(logged4);

  // Closing P1 forgets only tab 4; its own popup, tab 5, stays.
  tabs.pageGone("P1");
  EXPECT_EQ(listing()["tabs"].as_array().size(), 3u);
  // Ids go on from 6; the target is T4 because the fake opened only three pages and the popups
  // were never opened through it.
  EXPECT_EQ(run({"agent", "open", "--agent", "bob", "about:blank"}), R"({"id":6,"targetId":"T4"})");
}

// The browser's error text is passed on in the refusal, and a refused open uses up no id: the next
// open is still tab 1.
TEST_F(AgentTabsTest, OpenRefusesWhenTheBrowserCannot) {
  pages.down = true;
  EXPECT_EQ(run({"agent", "open", "--agent", "a", "example.com"}),
            R"({"error":"Vesk couldn't open the tab: the browser is down"})");
  pages.down = false;
  EXPECT_EQ(run({"agent", "open", "--agent", "a", "example.com"}), R"({"id":1,"targetId":"T1"})");
}

// Typed text is read as the address bar reads it: whole addresses are kept, bare hosts get a
// scheme, and anything else, or an address with a space in it, becomes a search.
TEST_F(AgentTabsTest, OpenTakesAnAddressOrSearchesForWords) {
  struct Case {
    const char* text;
    const char* address;
  };
  const Case cases[] = {
      {"https://example.com/a", "https://example.com/a"},
      {"https://example.com/a b",
       "https://www.google.com/search?q=https%3A%2F%2Fexample.com%2Fa%20b"},
      {"see https://example.com",
       "https://www.google.com/search?q=see%20https%3A%2F%2Fexample.com"},
      {"http://127.0.0.1:8080/x?y=1", "http://127.0.0.1:8080/x?y=1"},
      {"  https://example.com  ", "https://example.com"},
      {"file:///tmp/x.html", "file:///tmp/x.html"},
      {"about:blank", "about:blank"},
      {"data:text/html,<p>hi", "data:text/html,<p>hi"},
      {"example.com", "https://example.com"},
      {"news.example.co.uk/path?q=1", "https://news.example.co.uk/path?q=1"},
      {"localhost:3000", "http://localhost:3000"},
      {"127.0.0.1:8000/page", "http://127.0.0.1:8000/page"},
      {"[::1]:8080/", "https://www.google.com/search?q=%5B%3A%3A1%5D%3A8080%2F"},
      {"", "about:blank"},
      {" \t", "about:blank"},
      {"weather in Oslo", "https://www.google.com/search?q=weather%20in%20Oslo"},
      {"c++", "https://www.google.com/search?q=c%2B%2B"},
      {"readme.md5", "https://www.google.com/search?q=readme.md5"},
      {"1.2.3.400", "http://1.2.3.400"},
      {"javascript:alert(1)", "https://www.google.com/search?q=javascript%3Aalert(1)"},
      {"café&co", "https://www.google.com/search?q=caf%C3%A9%26co"},
      {"example.com:http", "https://www.google.com/search?q=example.com%3Ahttp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string reply = run({"agent", "open", "--agent", "a", c.text});
    ASSERT_EQ(reply.find("error"), std::string::npos) << reply;
    // The page just opened is the last target the fake handed out, one below its counter.
    EXPECT_EQ(pages.open_.at("T" + std::to_string(pages.next - 1)).url, c.address);
  }
}

// A host's folder, a clock and the tabs on them, started again at will as a new host would be.
class KeptAgentTabsTest : public ::testing::Test {
 protected:
  // `mkdtemp` fills in the X's of the pattern in place and makes a new empty folder.
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "agent-tabs-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
  }
  // The tabs go first, so their threads stop before the folder is removed; they also hold hooks
  // that write to the log and its lock, which are declared after them and so destroyed before
  // them.
  void TearDown() override {
    tabs.reset();
    fs::remove_all(folder);
  }

  // `stop` first, so that the old pages going away don't rewrite the file, then a new browser and
  // new tabs read only what the file holds.
  AgentTabs& restart() {
    if (tabs) tabs->stop();
    tabs.reset();
    pages = std::make_unique<FakePages>();
    pages->keepsScripts = keepsScripts;
    // Each restart starts target ids 100 further on: the first run's pages are T1 and up, the
    // second's T101 and up, so a test can tell which run opened a page.
    pages->next = nextTarget;
    nextTarget += 100;
    logged.clear();
    tabs = std::make_unique<AgentTabs>(
        *pages,
        AgentTabs::Hooks{.log =
                             [this](const std::string& line) {
                               std::lock_guard lock(logMutex);
                               logged.push_back(line);
                             },
                         .notify =
                             [this](const std::string& summary, const std::string& body) {
                               notified.push_back(summary + "|" + body);
                             }},
        AgentTabs::Options{.folder = folder.string(), .clock = &clock, .home = "owner"});
    // `start` opens the kept tabs again, so the returned tabs already list them.
    tabs->start();
    return *tabs;
  }

  std::string run(const std::vector<std::string>& words) {
    return base::encodeJson(tabs->run(words));
  }
  boost::json::array listed() { return tabs->run({"agent", "tabs"})["tabs"].as_array(); }

  // Waits for the tabs' writes first, so the text read is what every change so far left.
  std::string fileText() {
    tabs->waitForFile();
    std::ifstream in(folder / "agent-tabs.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void writeFile(const std::string& text) { std::ofstream(folder / "agent-tabs.json") << text; }
  bool logHas(const std::string& part) {
    for (const std::string& line : lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  fs::path folder;
  // A fixed time in seconds since 1970; the "touched" and "opened" stamps in the files the tests
  // write and expect are given in relation to it.
  base::ManualClock clock{1'797'132'120};  // 2026-12-13T03:22:00Z
  bool keepsScripts = false;
  int nextTarget = 1;
  std::unique_ptr<FakePages> pages;
  std::unique_ptr<AgentTabs> tabs;
  // Written from the tabs' threads too (a page's scripts are put in place on one).
  std::mutex logMutex;
  std::vector<std::string> logged;
  std::vector<std::string> lines() {
    std::lock_guard lock(logMutex);
    return logged;
  }
  std::vector<std::string> notified;
};

// Four tabs, then a handoff, a close and a show, and the file keeps only what a new host should
// get back.
TEST_F(KeptAgentTabsTest, TabsComeBackAfterARestartWithTheirIdsAndNotes) {
  restart();
  // The label is cleaned when it is set: runs of spaces and the line break fold to single spaces
  // and the ends are trimmed.
  run({"agent", "open", "--agent", "ada", "--label", "  Pay   the\nbill ", "http://a.test/1"});
  run({"agent", "open", "--agent", "ada", "http://www.b.test/2"});
  run({"agent", "open", "--agent", "bob", "http://c.test/3"});
  run({"agent", "open", "--agent", "bob", "http://d.test/4"});
  clock.advance(30);
  // The handoff comes 30 seconds after opening, yet tab 2's "touched" stays at the opening time,
  // since touches are recorded at most once a minute.
  run({"agent", "handoff", "2", "captcha", "--caption", "Solve **it**\\nthen `go`"});
  run({"agent", "close", "3"});
  // Tab 3 was closed and tab 4 shown, so the file holds tabs 1 and 2 while "nextId" stays at 5.
  run({"agent", "show", "4"});  // the Owner's now: not kept

  EXPECT_EQ(fileText(),
            R"({"nextId":5,"tabs":[{"id":1,"agent":"ada","url":"http:\/\/a.test\/1","title":"",)"
            R"("touched":"2026-12-13T03:22:00Z","label":"Pay the bill",)"
            R"("opened":"2026-12-13T03:22:00Z"},{"id":2,"agent":"ada",)"
            R"("url":"http:\/\/www.b.test\/2","title":"","touched":"2026-12-13T03:22:00Z",)"
            R"("opened":"2026-12-13T03:22:00Z","needs":"captcha",)"
            R"("caption":"Solve **it**\nthen `go`"}]})");

  // An hour on, both tabs are well within a day, so both open again; age is measured from
  // "touched", an hour and 30 seconds back, shown as "1h".
  clock.advance(3600);
  restart();
  auto list = listed();
  ASSERT_EQ(list.size(), 2u);
  const auto& first = list[0].as_object();
  const auto& second = list[1].as_object();
  EXPECT_EQ(first.at("id"), 1);
  EXPECT_EQ(first.at("name"), "Pay the bill");
  // T101 and T102 are the new browser's first pages, in the file's order.
  EXPECT_EQ(first.at("targetId"), "T101");
  EXPECT_EQ(first.at("age"), "1h");
  EXPECT_FALSE(first.contains("needs"));
  EXPECT_EQ(second.at("id"), 2);
  EXPECT_EQ(second.at("name"), "ada \xC2\xB7 b.test");
  EXPECT_EQ(second.at("url"), "http://www.b.test/2");
  EXPECT_EQ(second.at("needs"), "captcha");
  EXPECT_EQ(second.at("caption"), "Solve **it**\nthen `go`");
  EXPECT_EQ(second.at("targetId"), "T102");
  tabs->waitForPages();
  using Drawn = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(pages->captions, (Drawn{{"T102", "Solve **it**\nthen `go`"}})) << "drawn again";
  EXPECT_TRUE(logHas("opened 2 agent tabs again from agent-tabs.json; dropped 0"));

  // The kept "nextId" of 5 carries on, so ids are not reused after a restart.
  EXPECT_EQ(run({"agent", "open", "--agent", "ada", "about:blank"}),
            R"({"id":5,"targetId":"T103"})");
}

// A kept "nextId" one below the largest integer: two new tabs take the last two ids, then ids wrap
// to 1 and skip it, since tab 1 is still kept.
TEST_F(KeptAgentTabsTest, IdsWrapAfterTheLargestIntegerAndNeverTakeOneInUse) {
  // Each of these once overflowed the counter: the ids went negative and a new tab took the
  // place of an old one.
  writeFile(R"({"nextId":9223372036854775806,"tabs":[{"id":1,"agent":"a","url":"http://a.test/",)"
            R"("title":"","touched":"2026-12-13T03:22:00Z"}]})");
  restart();
  auto idOf = [this](const std::string& url) {
    return tabs->run({"agent", "open", "--agent", "a", url}).at("id").as_int64();
  };
  // The kept "nextId" is taken as the first id to try.
  EXPECT_EQ(idOf("http://b.test/"), INT64_MAX - 1);
  EXPECT_EQ(idOf("http://c.test/"), INT64_MAX);
  // After the largest integer, 1 is tried next; tab 1 still has it, so the new tab gets 2.
  EXPECT_EQ(idOf("http://d.test/"), 2) << "1 is in use";
  EXPECT_EQ(idOf("http://e.test/"), 3);
  auto list = listed();
  ASSERT_EQ(list.size(), 5u);
  std::set<std::string> urls;
  for (const auto& tab : list) urls.insert(std::string(tab.at("url").as_string()));
  EXPECT_EQ(urls.size(), 5u) << "no tab took another's place";
  // After handing out 3 the counter stands at 4, and that is what the file records.
  EXPECT_NE(fileText().find(R"("nextId":4,)"), std::string::npos);

  // A file whose largest id is the largest integer goes on from 1 up, around its tabs.
  writeFile(R"({"nextId":5,"tabs":[{"id":9223372036854775807,"agent":"a","url":"http://a.test/",)"
            R"("title":"","touched":"2026-12-13T03:22:00Z"},{"id":1,"agent":"a",)"
            R"("url":"http://b.test/","title":"","touched":"2026-12-13T03:22:00Z"}]})");
  restart();
  // The file's "nextId" of 5 is passed over: with the largest integer already in use the counter
  // wraps to 1, which is taken, so the new tab gets 2.
  EXPECT_EQ(idOf("http://c.test/"), 2);
}

// A tab opened straight at a file's address keeps "about:blank" so that opening it again doesn't
// download the file again.
TEST_F(KeptAgentTabsTest, ATabOpenedAtADownloadIsNotDownloadedAgainAtStart) {
  // Such a tab was once opened at the download's address at every start, which downloaded
  // the file again each time.
  restart();
  const std::string file = "http://a.test/report.zip";
  auto opened = tabs->run({"agent", "open", "--agent", "ada", file});
  std::string target(opened.at("targetId").as_string());
  run({"agent", "open", "--agent", "ada", "http://b.test/page"});
  // The download's address is the tab's own address, so the tab's kept address becomes
  // "about:blank".
  tabs->downloadBegan(target, file);
  // Chromium goes on naming the download's address as the page's.
  tabs->pageChanged(target, {"", file});
  // A download from a page the other tab shows leaves that page its address.
  tabs->downloadBegan("T2", "http://b.test/other.zip");
  // A download in a page with no tab is ignored.
  tabs->downloadBegan("T-unknown", file);
  std::string text = fileText();
  // Tab 1 is kept at "about:blank" even after `pageChanged` named the file's address; tab 2 keeps
  // its page's address, since its download's address differs.
  EXPECT_NE(text.find(R"("id":1,"agent":"ada","url":"about:blank")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("id":2,"agent":"ada","url":"http:\/\/b.test\/page")"), std::string::npos)
      << text;

  // After the restart, one page is blank and the other is at tab 2's page; the fake's map is
  // unordered by address, hence the sort.
  restart();
  std::vector<std::string> reopened;
  for (const auto& [id, page] : pages->open_) reopened.push_back(page.url);
  std::sort(reopened.begin(), reopened.end());
  EXPECT_EQ(reopened, (std::vector<std::string>{"about:blank", "http://b.test/page"}));
  // The page the agent goes to next is its address again.
  std::string again;
  for (const auto& [id, page] : pages->open_) {
    if (page.url == "about:blank") again = id;
  }
  // Once the blank tab goes to a new address, that address is kept again.
  tabs->pageChanged(again, {"Next", "http://c.test/"});
  EXPECT_NE(fileText().find(R"("id":1,"agent":"ada","url":"http:\/\/c.test\/")"),
            std::string::npos);
}

// Tabs not touched within a day are dropped when the file is read, and later ones are closed once
// a day passes, unless they wait on the Owner.
TEST_F(KeptAgentTabsTest, OldTabsAreDroppedAtStartAndClosedOnceExpired) {
  // Tab 1 was touched 25 hours before the clock and tab 2 has no address, so neither opens again;
  // tabs 7 and 8 were touched 22 minutes before, and tab 7's fraction of a second still reads.
  writeFile(
      R"({"nextId":3,"tabs":[)"
      R"({"id":1,"agent":"a","url":"http://a.test/","title":"","touched":"2026-12-12T02:22:00Z"},)"
      R"({"id":2,"agent":"a","url":"","title":"","touched":"2026-12-13T03:00:00Z"},)"
      R"({"id":7,"agent":"a","url":"http://b.test/","title":"B","touched":"2026-12-13T03:00:00.5Z",)"
      R"("needs":"captcha"},)"
      R"({"id":8,"agent":"a","url":"http://c.test/","title":"C","touched":"2026-12-13T03:00:00Z"}]})");
  // Kept tabs 7 and 8 open as T1 and T2, in the file's order.
  restart();
  auto list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].as_object().at("id"), 7);
  EXPECT_EQ(list[1].as_object().at("id"), 8);
  EXPECT_TRUE(logHas("opened 2 agent tabs again from agent-tabs.json; dropped 2"));
  // The file's "nextId" of 3 is below the kept ids, and the new tab gets 9, one past the largest.
  EXPECT_EQ(run({"agent", "open", "--agent", "a", "about:blank"}), R"({"id":9,"targetId":"T3"})");

  // 85020 seconds on, tabs 7 and 8 have been idle 86340 seconds, still under a day's 86400.
  clock.advance(86400 - 23 * 60);
  tabs->closeExpired();
  EXPECT_EQ(listed().size(), 3u) << "a day hasn't passed for any";
  EXPECT_TRUE(pages->closed.empty());
  // 61 seconds more makes 86401 for tab 8, so its page T2 closes; tab 7 waits on the Owner, and
  // the new tab 9 is only 85081 seconds idle.
  clock.advance(61);
  tabs->closeExpired();
  list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].as_object().at("id"), 7) << "a tab waiting on the Owner stays";
  EXPECT_EQ(pages->closed, std::vector<std::string>{"T2"});
  EXPECT_TRUE(logHas("closed tab 8 (a): no agent used it for a day"));
}

// The file lacks a tab's "touched", so it doesn't read as a whole.
TEST_F(KeptAgentTabsTest, ADamagedFileIsKeptAsideAndWrittenAnew) {
  const std::string damaged =
      R"({"nextId":3,"tabs":[{"id":1,"agent":"a","url":"http://a.test/","title":""}]})";
  writeFile(damaged);
  restart();
  EXPECT_TRUE(listed().empty());
  // Nothing is opened, and the file is written anew with the counter back at 1 and no tabs.
  EXPECT_EQ(fileText(), R"({"nextId":1,"tabs":[]})");
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("agent-tabs.json.unreadable-")) {
      aside.push_back(entry.path());
    }
  }
  // The unreadable file is renamed aside, once, with its text unchanged, and the log names the new
  // file.
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside[0]);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, damaged);
  EXPECT_TRUE(logHas("agent-tabs.json can't be read; kept it as " + aside[0].filename().string()));
}

// Touches within the same minute cost no write; the first one after a minute has passed is
// written.
TEST_F(KeptAgentTabsTest, UseCountsAsTouchedAtMostOnceAMinute) {
  restart();
  run({"agent", "open", "--agent", "a", "http://a.test/"});
  std::string opened = fileText();
  // 59 seconds on, a thousand touches by id and one by target still leave "touched" where it was.
  clock.advance(59);
  for (int i = 0; i < 1000; ++i) tabs->touch(1);
  tabs->touchTarget("T1");
  // The label is set and then cleaned to nothing, which removes it, so the file ends as it began.
  run({"agent", "label", "1", "x"});
  run({"agent", "label", "1", " "});  // a label that cleans to nothing removes it
  EXPECT_EQ(fileText(), opened) << "nothing to write within the minute";
  // At 60 seconds a touch counts: "touched" moves one minute on, and the listing's age goes back
  // to "now".
  clock.advance(1);
  for (int i = 0; i < 1000; ++i) tabs->touchTarget("T1");
  EXPECT_NE(fileText().find(R"("touched":"2026-12-13T03:23:00Z")"), std::string::npos);
  EXPECT_EQ(listed()[0].as_object().at("age"), "now");
}

// A passkey request from a page hands its tab to the Owner, naming the site taken from the tab's
// own address.
TEST_F(KeptAgentTabsTest, APasskeyRequestHandsTheTabToTheOwner) {
  keepsScripts = true;
  restart();
  run({"agent", "open", "--agent", "claude-code@proj", "https://login.bank.test/"});
  run({"agent", "open", "--agent", "a", "https://evil.test/"});
  tabs->waitForPages();
  // Every opened tab gets a watcher in the "passkey" slot that calls the page binding named here.
  const PageScript& watcher = pages->kept.at({"T1", "passkey"});
  EXPECT_EQ(watcher.binding, "__veskAgentPasskey");
  EXPECT_TRUE(
      watcher.source.starts_with("(() => {\n  const notify = globalThis.__veskAgentPasskey;"));

  // Calling the watcher stands in for the page: the payload names a kind and a site.
  watcher.called(R"({"kind":"get","site":"bank.test"})");
  // T2's page claims another site, yet its caption names the host of its own address.
  pages->kept.at({"T2", "passkey"}).called(R"({"kind":"create","site":"bank.test"})");
  watcher.called(R"({"kind":"get","site":"bank.test"})");  // already waiting: ignored
  tabs->waitForFile();
  tabs->waitForPages();

  auto list = listed();
  EXPECT_EQ(list[0].as_object().at("needs"), "passkey");
  EXPECT_EQ(list[0].as_object().at("caption"),
            "**bank.test** asked for a **passkey**. Use it here, or press **Cancel** to skip it.");
  EXPECT_EQ(list[1].as_object().at("caption"),
            "**evil.test** asked for a **passkey**. Use it here, or press **Cancel** to skip it.")
      << "a page can't name another site";
  ASSERT_EQ(notified.size(), 2u);
  // The notification uses the agent's shown name, built from its name, and the caption's text with
  // the bold marks taken out.
  EXPECT_EQ(notified[0],
            "Vesk: Claude Code \xC2\xB7 proj needs you|bank.test asked for a passkey. Use it "
            "here, or press Cancel to skip it.");
  // The caption script carries the bold marks as a run of its own.
  EXPECT_NE(pages->kept.at({"T1", "caption"}).source.find(R"(["bold","bank.test"])"),
            std::string::npos);
}

// A page that doesn't answer (an address Chromium won't load, an alert) holds up neither the
// reply to `open` nor the next command; its scripts follow when it answers.
TEST_F(KeptAgentTabsTest, APageThatAnswersNothingHoldsUpNoCommand) {
  // `answers` holds every `keepScript` call until the promise is set, so the page looks as if it
  // doesn't answer.
  keepsScripts = true;
  restart();
  std::promise<void> answer;
  pages->answers = answer.get_future().share();
  // Both opens and the caption reply while the first page's scripts are still waiting on it.
  boost::json::object first = tabs->run({"agent", "open", "--agent", "ada", "http://1.2.3.400/"});
  ASSERT_TRUE(first.contains("targetId")) << base::encodeJson(first);
  std::string page(first.at("targetId").as_string());
  EXPECT_EQ(run({"agent", "caption", "1", "Look"}), R"({"ok":true})");
  boost::json::object second = tabs->run({"agent", "open", "--agent", "ada", "about:blank"});
  ASSERT_TRUE(second.contains("targetId")) << base::encodeJson(second);
  // Nothing is kept yet: both pages' scripts are queued behind the unanswered one.
  EXPECT_TRUE(pages->kept.empty());
  // Once the page answers, the queued scripts are put in place: both slots for the first page and
  // the watcher for the second.
  answer.set_value();
  tabs->waitForPages();
  EXPECT_TRUE(pages->kept.contains({page, "passkey"}));
  EXPECT_TRUE(pages->kept.contains({page, "caption"}));
  EXPECT_TRUE(pages->kept.contains({std::string(second.at("targetId").as_string()), "passkey"}));
}

// A popup, 90 seconds after its opener, is kept in the file with its own opened time and watched
// like any other tab.
TEST_F(KeptAgentTabsTest, AnAdoptedPopupIsKeptAndWatchedLikeAnyTab) {
  keepsScripts = true;
  restart();
  run({"agent", "open", "--agent", "ada", "http://a.test/"});
  clock.advance(90);
  tabs->popupOpened("P1", "T1", {"", ""});
  tabs->pageChanged("P1", {"Sign in", "http://b.test/login"});
  tabs->waitForPages();
  EXPECT_TRUE(pages->kept.contains({"P1", "passkey"})) << "watched for passkeys";
  // The popup takes id 2 with its opened and touched times 90 seconds after tab 1's, and the
  // address and title `pageChanged` gave it.
  EXPECT_EQ(fileText(),
            R"({"nextId":3,"tabs":[{"id":1,"agent":"ada","url":"http:\/\/a.test\/","title":"",)"
            R"("touched":"2026-12-13T03:22:00Z","opened":"2026-12-13T03:22:00Z"},)"
            R"({"id":2,"agent":"ada","url":"http:\/\/b.test\/login","title":"Sign in",)"
            R"("touched":"2026-12-13T03:23:30Z","opened":"2026-12-13T03:23:30Z"}]})");

  // After the restart the popup opens again as tab 2, at its last address.
  restart();
  auto list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].as_object().at("id"), 2);
  EXPECT_EQ(list[1].as_object().at("agent"), "ada");
  EXPECT_EQ(pages->open_.at(std::string(list[1].as_object().at("targetId").as_string())).url,
            "http://b.test/login");
}

// The caption's text becomes data passed into the script as a list of runs, never markup; text
// between backticks becomes a code run.
TEST(AgentCaptionScript, CarriesTheRunsAsDataOnly) {
  std::string script = captionScript("Use **Allow**\n<img src=x onerror=alert(1)>`</script>`");
  // Markup stays inside a plain run as text, and "</script>" is written with its slash escaped, so
  // it can't end a script element.
  EXPECT_NE(script.find(R"(})([["plain","Use "],["bold","Allow"],)"
                        R"(["plain","\n<img src=x onerror=alert(1)>"],["code","<\/script>"]]))"),
            std::string::npos)
      << script;
  // No HTML is parsed: the script builds text nodes only.
  EXPECT_EQ(script.find("innerHTML"), std::string::npos);
  EXPECT_NE(captionScript("").find(")([])"), std::string::npos) << "no runs: removed";
}

}  // namespace
}  // namespace vesk::host
