// The page probes against a real headless Chromium: the element messages depend on the
// exact errors Chromium gives for removed and hidden nodes.

#include <gtest/gtest.h>

#include "browser/browser.h"
#include "browser/probes.h"
#include "browser/scripted_devtools.h"
#include "browser/test_chromium.h"
#include "browser/tool_error.h"

namespace vesk::browser {
namespace {

using namespace std::chrono_literals;
using testing::FakeControl;
using testing::TestChromium;
namespace json = boost::json;

using testing::errorOf;

// One real Chromium serves the whole suite, and each test opens a fresh tab in it, so tests share
// the process but not the page.
class ChromiumProbesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without an available Chromium, `chromium_` stays null and SetUp skips every test instead of
    // failing it.
    if (TestChromium::available()) chromium_ = new TestChromium();
  }
  static void TearDownTestSuite() {
    delete chromium_;
    chromium_ = nullptr;
  }

  void SetUp() override {
    // Also skips when a Chromium was found but did not start.
    if (!chromium_ || !chromium_->started()) GTEST_SKIP() << "no Chromium here";
    // Opens a new tab through a browser-level connection, then scripts the control replies so the
    // Browser sees it as tab 1, owned by agent "me", at that target. The replies must be in place
    // before `session(1)` asks for them.
    auto browserLevel = CDPConnection::open(chromium_->url());
    auto created = browserLevel->call("Target.createTarget", {{"url", "about:blank"}});
    control.replies["endpoint"] = {{"ws", chromium_->url()}};
    control.replies["tabs"] = {
        {"tabs", json::array{{{"id", 1}, {"agent", "me"}, {"targetId", created.at("targetId")}}}}};
    attached = browser.session(1);
  }

  /// Replaces the page's body and returns the backend node ids of the elements with an id.
  std::map<std::string, std::int64_t> page(const std::string& html) {
    // The HTML goes in as a JSON string literal, so quotes and apostrophes inside it reach the
    // page intact.
    evaluate("document.body.innerHTML = " + json::serialize(json::value(html)), cdp(), session(),
             10);
    // Depth -1 returns the whole tree in one reply, so the walk below needs no further calls.
    auto document = cdp().call("DOM.getDocument", {{"depth", -1}}, session(), 10);
    std::map<std::string, std::int64_t> ids;
    // A std::function rather than a plain lambda, so the walk can call itself for each child.
    std::function<void(const json::object&)> walk = [&](const json::object& node) {
      if (auto attributes = node.find("attributes"); attributes != node.end()) {
        const auto& list = attributes->value().as_array();
        // Attributes come as a flat name, value, name, value list; stepping by two while i + 1 <
        // size ignores a trailing name with no value. For example, ["id","shown","style","x"]
        // records only "shown".
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
          if (list[i] == "id") {
            ids[std::string(list[i + 1].as_string())] = node.at("backendNodeId").as_int64();
          }
        }
      }
      if (auto children = node.find("children"); children != node.end()) {
        for (const auto& child : children->value().as_array()) walk(child.as_object());
      }
    };
    walk(document.at("root").as_object());
    return ids;
  }

  CDPConnection& cdp() { return *attached.cdp; }
  const std::string& session() { return attached.session; }

  static TestChromium* chromium_;
  FakeControl control;
  Browser browser{"me", control.runner()};
  Browser::Attached attached;
};

TestChromium* ChromiumProbesTest::chromium_ = nullptr;

TEST_F(ChromiumProbesTest, RemovedAndHiddenElementsAreToldApart) {
  auto ids = page(
      "<button id=shown>Shown</button>"
      "<button id=none style='display:none'>None</button>"
      "<button id=invisible style='visibility:hidden'>Invisible</button>"
      "<select id=menu><option id=first>1</option><option id=second>2</option></select>"
      "<button id=removed>Removed</button>");
  // A script reference keeps the removed node alive, so its backend id still resolves while the
  // element is out of the document. This is the case the test expects to be reported as
  // `kElementGone`.
  evaluate("window.kept = document.getElementById('removed'); window.kept.remove()", cdp(),
           session(), 10);

  auto point = center(ids.at("shown"), cdp(), session());
  EXPECT_GT(point.x, 0);
  EXPECT_GT(point.y, 0);
  EXPECT_EQ(errorOf([&] { nodeCall(cdp(), session(), "DOM.focus", ids.at("shown")); }),
            "(no error)");

  struct Case {
    const char* element;
    const char* focus;
    const char* center;
  };
  // For each element, the expected errors from focus and from center. The hidden-visibility button
  // is expected to fail focus but still give a center. The option inside the select is expected to
  // fail both as not drawn.
  for (const Case& c : {
           Case{"removed", kElementGone, kElementGone},
           Case{"none", kElementNotDrawn, kElementNotDrawn},
           Case{"invisible", kElementNotDrawn, "(no error)"},
           Case{"second", kElementNotDrawn, kElementNotDrawn},
       }) {
    SCOPED_TRACE(c.element);
    std::int64_t node = ids.at(c.element);
    EXPECT_EQ(errorOf([&] { nodeCall(cdp(), session(), "DOM.focus", node); }), c.focus);
    EXPECT_EQ(errorOf([&] { center(node, cdp(), session()); }), c.center);
  }
  // A backend id that no node on the page has is expected to be reported the same as a removed
  // element.
  EXPECT_EQ(errorOf([&] { objectIdFor(987654321, cdp(), session()); }), kElementGone);
}

TEST_F(ChromiumProbesTest, EvaluateAndWhereSpeakForThePage) {
  // undefined comes back as no value at all, while null comes back as a JSON null, so callers can
  // tell the two apart. A promise is expected to be awaited and its resolved value returned.
  EXPECT_EQ(evaluate("undefined", cdp(), session(), 10), std::nullopt);
  EXPECT_EQ(evaluate("null", cdp(), session(), 10), json::value(nullptr));
  EXPECT_EQ(evaluate("Promise.resolve([1, 'a'])", cdp(), session(), 10),
            json::value(json::array{1, "a"}));
  EXPECT_TRUE(errorOf([&] {
                evaluate("throw new TypeError('bad')", cdp(), session(), 10);
              }).starts_with("TypeError: bad"));
  // A thrown value that is not an Error has no message, so only "Uncaught" is expected.
  EXPECT_EQ(errorOf([&] { evaluate("throw 'plain'", cdp(), session(), 10); }), "Uncaught");

  evaluate("document.title = ''", cdp(), session(), 10);
  // An empty document title is expected to read "(no title)", followed by the page's URL.
  EXPECT_EQ(where(browser, cdp(), session(), 1), "Tab 1: (no title) \u00b7 about:blank");
  evaluate("document.title = 'Notes'", cdp(), session(), 10);
  EXPECT_EQ(where(browser, cdp(), session(), 1), "Tab 1: Notes \u00b7 about:blank");
}

}  // namespace
}  // namespace vesk::browser
