/*
 * Tests the read-only press and key judgments through tables of inputs and expected refusals, the
 * control search over a small accessibility tree fixture, and label detection in described DOM
 * nodes. It also drives `PressCheck` and `FocusCheck` with canned DevTools replies, checking each
 * call they name, their verdicts and their cleanup, and checks that `HeldInputs` lets releases out
 * only after matching presses. Helpers build `Control` and `Facts` values with just the fields a
 * case needs, leaving the rest at their defaults.
 */
#include "core/agent/read_only_press.h"

#include <gtest/gtest.h>

#include "core/agent/read_only.h"
#include "core/base/json_text.h"

namespace vesk::agent::AgentReadOnly {
namespace {

// Assumes the text parses; the tests only pass well-formed JSON.
boost::json::value json(std::string_view text) { return base::parseJson(text).value(); }

// Builds expected refusals with the same shared prefix that `click` and `typing` use.
std::string refused(std::string_view rest) { return std::string(prefix).append(rest); }

// Only role and name are set; the flags stay false and `backendNodeId` stays empty.
Control ctl(std::string role, std::string name) {
  Control control;
  control.role = std::move(role);
  control.name = std::move(name);
  return control;
}

Control button(std::string name) { return ctl("button", std::move(name)); }

Control linkNamed(std::string name) { return ctl("link", std::move(name)); }

// The raw href and resolved url are given separately so cases can pair, say, " # " with a full
// address, or "#top" with an about:srcdoc url.
Facts linkTo(std::string href, std::string url, std::string ping = "") {
  Facts facts;
  facts.tag = "A";
  facts.href = std::move(href);
  facts.url = std::move(url);
  facts.ping = std::move(ping);
  return facts;
}

// A submit button with a given method, for the form-submission and search-button rules.
Facts submitButton(std::string method) {
  Facts facts;
  facts.tag = "BUTTON";
  facts.submits = true;
  facts.method = std::move(method);
  return facts;
}

// Only the tag is set, so no facts-based refusal fires and the role and name rules decide.
Facts plainFacts(std::string tag) {
  Facts facts;
  facts.tag = std::move(tag);
  return facts;
}

TEST(ReadOnlyPressTest, JudgesPresses) {
  // The refusal given when there is no control at all.
  const std::string noControl = refused(
      "there's no link or button there, and a box with no role can still do anything. Click a "
      "link, tab or Show more button.");
  // Tail of the refusal a button gets when nothing marks it as only showing; cases append it to
  // their subject.
  const std::string notOnlyShowing =
      " isn't a link, tab, or a button that only shows more. The Owner can press it.";
  // Unnamed, so only the expandable flag can let it pass.
  Control expandable = button("");
  expandable.expandable = true;
  // "Account" neither acts nor reads, so the pop-up flag alone decides.
  Control popup = button("Account");
  popup.hasPopup = true;
  Control checkbox = ctl("checkbox", "Remember me");
  checkbox.toggles = true;
  // A delete data method on a link is refused before any link test runs.
  Facts deleteMarked = plainFacts("A");
  deleteMarked.dataMethod = "delete";
  deleteMarked.href = "/posts/1";
  deleteMarked.url = "https://example.com/posts/1";
  // Forwarding is checked before roles, so even a checkbox is refused for it rather than as a
  // choice.
  Facts label = plainFacts("LABEL");
  label.forwards = true;

  struct Case {
    const char* name;
    std::optional<Control> control;
    std::optional<Facts> facts;
    std::optional<std::string> expected;
  };
  // Notable outcomes: "Search" and "Go" on GET submits pass through `searches`, while "Save" is
  // refused as acting; " # " and " \t" hrefs count as no address; "Log out" is caught by its first
  // word and "Click here" by its address; the fragment link to "#top" passes; " Close dialog "
  // passes once trimmed; "Next" passes nowhere without facts.
  const Case cases[] = {
      {"nothing there", std::nullopt, plainFacts("DIV"), noControl},
      {"frame", ctl("Iframe", ""), std::nullopt,
       refused("it doesn't click into a frame inside the page.")},
      {"presentational frame", ctl("IframePresentational", ""), std::nullopt,
       refused("it doesn't click into a frame inside the page.")},
      {"data-method", linkNamed("Remove"), deleteMarked,
       refused("a link \"Remove\" sends a DELETE.")},
      {"post submit", button("Next"), submitButton("post"),
       refused("a button \"Next\" submits a form.")},
      {"get search submit", button("Search"), submitButton("get"), std::nullopt},
      {"get submit named go", button("Go"), submitButton("get"), std::nullopt},
      {"get submit that acts", button("Save"), submitButton("get"),
       refused("a button \"Save\" looks like it acts.")},
      {"label forwarding", ctl("checkbox", "Agree"), label,
       refused("a checkbox \"Agree\" is a label, and its click goes on to the control it "
               "names.")},
      // Links.
      {"plain link", linkNamed("Pricing"), linkTo("/pricing", "https://example.com/pricing"),
       std::nullopt},
      {"link with ping", linkNamed("Pricing"),
       linkTo("/pricing", "https://example.com/pricing", " https://t.example/p "),
       refused("a link \"Pricing\" posts to the site when it's followed (its ping). Open its "
               "address with navigate instead.")},
      {"link named log out", linkNamed("Log out"), linkTo("/home", "https://example.com/home"),
       refused("a link \"Log out\" looks like it acts, not opens a page.")},
      {"link to unsubscribe", linkNamed("Click here"),
       linkTo("/u/unsubscribe", "https://example.com/u/unsubscribe"),
       refused("a link \"Click here\" looks like it acts, not opens a page.")},
      {"link to #", linkNamed("Menu"), linkTo(" # ", "https://example.com/#"),
       refused("a link \"Menu\" has no address, so it may do anything.")},
      {"link of spaces", linkNamed(""), linkTo(" \t", "https://example.com/"),
       refused("a link with no name has no address, so it may do anything.")},
      {"link without facts", linkNamed("Pricing"), std::nullopt,
       refused("a link \"Pricing\" has no address, so it may do anything.")},
      {"javascript link", linkNamed("Open"), linkTo("JavaScript:go()", "javascript:go()"),
       refused("a link \"Open\" runs a script instead of opening a page.")},
      {"mailto link", linkNamed("Write"), linkTo("mailto:a@example.com", "mailto:a@example.com"),
       refused("a link \"Write\" isn't a web page.")},
      {"fragment link", linkNamed("Top"), linkTo("#top", "about:srcdoc#top"), std::nullopt},
      // Toggles and choices.
      {"checkbox", checkbox, plainFacts("INPUT"),
       refused("a checkbox \"Remember me\" turns something on or off.")},
      {"option", ctl("option", "Red"), plainFacts("OPTION"),
       refused("a option \"Red\" changes a choice or setting.")},
      {"tab", ctl("tab", "Settings"), std::nullopt, std::nullopt},
      {"textbox", ctl("textbox", "Email"), plainFacts("INPUT"), std::nullopt},
      // Other buttons.
      {"show more", button("Show more comments"), plainFacts("BUTTON"), std::nullopt},
      {"continue", button("Continue"), plainFacts("BUTTON"),
       refused("a button \"Continue\" looks like it acts.")},
      {"i'm going", button("I\u2019m going"), plainFacts("BUTTON"),
       refused("a button \"I\u2019m going\" looks like it acts.")},
      {"unnamed", button(""), plainFacts("BUTTON"),
       refused("a button with no name" + notOnlyShowing)},
      {"expandable", expandable, plainFacts("BUTTON"), std::nullopt},
      {"popup", popup, plainFacts("BUTTON"), std::nullopt},
      {"page number", button("12"), plainFacts("BUTTON"), std::nullopt},
      {"times sign", button("\u00d7"), plainFacts("BUTTON"), std::nullopt},
      {"close dialog", button(" Close dialog "), plainFacts("BUTTON"), std::nullopt},
      // Without facts, only what needs none passes: a posting "Next" mustn't slip through.
      {"next without facts", button("Next"), std::nullopt,
       refused("a button \"Next\"" + notOnlyShowing)},
      {"expandable without facts", expandable, std::nullopt,
       refused("a button with no name" + notOnlyShowing)},
      {"acting without facts", button("Delete"), std::nullopt,
       refused("a button \"Delete\" looks like it acts.")},
  };
  // The trace names the failing case, since every case shares one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(click(c.control, c.facts), c.expected);
  }
}

// Checks `typing` for focus facts given as JSON text, both when typing and when moving.
TEST(ReadOnlyPressTest, JudgesKeys) {
  const std::string searchOnly = "it types only in a search box, and this is a ";
  struct Case {
    const char* facts;
    bool moving;
    std::optional<std::string> expected;
  };
  // Notable outcomes: "research notes" is refused because "search" follows a letter; "lookup-city"
  // passes since a hyphen splits words; an editable DIV searchbox is refused; FRAME when typing
  // gets the generic refusal "frame field"; an email field in a posting form passes a moving key,
  // since the method is only checked when typing.
  const Case cases[] = {
      {nullptr, false, refused("Vesk couldn't tell what has the focus.")},
      {nullptr, true, refused("Vesk couldn't tell what has the focus.")},
      // Typing.
      {R"({"tag":"INPUT","type":"","label":" search mail  ","method":"get"})", false, std::nullopt},
      {R"({"tag":"INPUT","type":"text","label":"q","method":null})", false, std::nullopt},
      {R"({"tag":"INPUT","type":"search","label":""})", false, std::nullopt},
      {R"({"tag":"DIV","role":"searchbox"})", false, std::nullopt},
      {R"({"tag":"INPUT","role":"combobox","label":"lookup-city"})", false, std::nullopt},
      {R"({"tag":"INPUT","type":"text","label":"research notes"})", false,
       refused(searchOnly + "input text field.")},
      {R"({"tag":"INPUT","type":"email","label":"email"})", false,
       refused(searchOnly + "input email field.")},
      {R"({"tag":"TEXTAREA","type":"textarea","label":"comment"})", false,
       refused(searchOnly + "textarea textarea field.")},
      {R"({"tag":"DIV","role":"searchbox","editable":true,"label":"search"})", false,
       refused(searchOnly + "div field.")},
      {R"({"tag":"INPUT","type":"search","method":"post"})", false,
       refused("this field's form posts, so it types only in a search box.")},
      // A field in no form, or one whose method came back empty, has no method to refuse.
      {R"({"tag":"INPUT","type":"search","method":""})", false, std::nullopt},
      {R"({"tag":"BODY"})", false,
       refused("keys on the page itself can be shortcuts that act; it types only in a search "
               "box.")},
      {R"({"tag":"FRAME"})", false, refused(searchOnly + "frame field.")},
      // Moving keys.
      {R"({"tag":"BODY"})", true, std::nullopt},
      {R"({"tag":"FRAME"})", true, refused("Vesk can't see into a frame from another site.")},
      {R"({"tag":"SELECT","type":"select-one"})", true,
       refused("that key would change the choice in this select select-one.")},
      {R"({"tag":"SELECT"})", true, refused("that key would change the choice in this select.")},
      {R"({"tag":"INPUT","type":"range"})", true,
       refused("that key would change the choice in this input range.")},
      {R"({"tag":"DIV","role":"listbox"})", true,
       refused("that key would change the choice in this div.")},
      {R"({"tag":"INPUT","type":"text","role":"combobox","label":"country"})", true,
       refused("that key would change the choice in this input text.")},
      {R"({"tag":"INPUT","type":"text","role":"combobox","label":"search"})", true, std::nullopt},
      {R"({"tag":"INPUT","type":"email","method":"post"})", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.facts ? c.facts : "(none)") + (c.moving ? " moving" : ""));
    std::optional<boost::json::value> facts;
    // Left empty when the case has no facts, so a null pointer stands for a failed look.
    if (c.facts) facts = json(c.facts);
    EXPECT_EQ(typing(facts ? &facts->as_object() : nullptr, c.moving), c.expected);
  }
}

// "Sending options" does not act because only the whole first word is compared; "Research" does
// not search for the same reason.
TEST(ReadOnlyPressTest, ReadsLabels) {
  EXPECT_TRUE(acts("Send"));
  EXPECT_TRUE(acts("Count me in"));
  EXPECT_TRUE(acts("Please log out"));
  EXPECT_TRUE(acts("Can\u2019t make it"));
  EXPECT_FALSE(acts("Sending options"));
  EXPECT_TRUE(reads("  Next page "));
  EXPECT_TRUE(reads("\u2026"));
  EXPECT_TRUE(reads("42"));
  EXPECT_FALSE(reads("4a"));
  EXPECT_FALSE(reads(""));
  EXPECT_TRUE(searches("Go!"));
  EXPECT_TRUE(searches("Filter results"));
  EXPECT_FALSE(searches("Research"));
}

// Accessibility nodes as Accessibility.getPartialAXTree gives them: a link around text, inside
// a generic box under the page.
constexpr const char* kTree = R"([
  {"nodeId":"1","ignored":false,"role":{"type":"internalRole","value":"RootWebArea"},
   "backendDOMNodeId":1},
  {"nodeId":"2","parentId":"1","ignored":false,"role":{"type":"role","value":"generic"},
   "backendDOMNodeId":2},
  {"nodeId":"3","parentId":"2","ignored":false,"role":{"type":"role","value":"link"},
   "name":{"type":"computedString","value":"  Pricing \n"},"backendDOMNodeId":3,
   "properties":[{"name":"focusable","value":{"type":"booleanOrUndefined","value":true}}]},
  {"nodeId":"4","parentId":"3","ignored":false,"role":{"type":"role","value":"StaticText"},
   "backendDOMNodeId":4},
  {"nodeId":"5","parentId":"2","ignored":true,"role":{"type":"role","value":"button"},
   "backendDOMNodeId":5},
  {"nodeId":"6","parentId":"2","ignored":false,"role":{"type":"role","value":"button"},
   "backendDOMNodeId":6,"name":{"type":"computedString","value":"Menu"},
   "properties":[{"name":"expanded","value":{"type":"booleanOrUndefined","value":false}},
                 {"name":"hasPopup","value":{"type":"token","value":"menu"}},
                 {"name":"pressed","value":{"type":"tristate","value":"false"}}]},
  {"nodeId":"7","parentId":"2","ignored":false,"role":{"type":"role","value":"button"},
   "backendDOMNodeId":7,
   "properties":[{"name":"hasPopup","value":{"type":"token","value":"false"}}]},
  {"nodeId":"8","parentId":"9","ignored":false,"role":{"type":"role","value":"generic"},
   "backendDOMNodeId":8}
])";

// Runs `control` and `ancestors` over the fixture tree and a two-node parent loop.
TEST(ReadOnlyPressTest, FindsTheControl) {
  boost::json::array nodes = json(kTree).as_array();
  // Hitting the link's text climbs to the link, whose name comes back trimmed of spaces and the
  // line break.
  EXPECT_EQ(control(nodes, 4), (Control{"link", "Pricing", false, false, false, 3}));
  EXPECT_EQ(control(nodes, 3), (Control{"link", "Pricing", false, false, false, 3}));
  // All three flags are set by presence, although `expanded` is false and `pressed` is "false".
  EXPECT_EQ(control(nodes, 6), (Control{"button", "Menu", true, true, true, 6}));
  // A `hasPopup` token of "false" sets no pop-up flag.
  EXPECT_EQ(control(nodes, 7), (Control{"button", "", false, false, false, 7}));
  // An ignored control doesn't count; the walk goes on up to the page and finds nothing.
  EXPECT_EQ(control(nodes, 5), std::nullopt);
  // The generic box's parent is the page root, which ends the search with none.
  EXPECT_EQ(control(nodes, 2), std::nullopt);
  EXPECT_EQ(control(nodes, 8), std::nullopt);  // parent missing
  // An id with no node gives none.
  EXPECT_EQ(control(nodes, 99), std::nullopt);
  // Ancestors run nearest first and include the root.
  EXPECT_EQ(ancestors(nodes, 4), (std::vector<std::int64_t>{4, 3, 2, 1}));
  EXPECT_EQ(ancestors(nodes, 99), std::vector<std::int64_t>{});

  // A parent loop ends after the walk's bound.
  boost::json::array loop = json(R"([
    {"nodeId":"a","parentId":"b","role":{"value":"generic"},"backendDOMNodeId":1},
    {"nodeId":"b","parentId":"a","role":{"value":"generic"},"backendDOMNodeId":2}])")
                                .as_array();
  // The control walk gives up after 64 steps, and the ancestor walk records all 256 steps it is
  // allowed.
  EXPECT_EQ(control(loop, 1), std::nullopt);
  EXPECT_EQ(ancestors(loop, 1).size(), 256u);
}

TEST(ReadOnlyPressTest, FindsLabels) {
  EXPECT_TRUE(holdsLabel(json(R"({"localName":"label"})")));
  EXPECT_TRUE(holdsLabel(json(R"({"nodeName":"LABEL"})")));
  EXPECT_TRUE(holdsLabel(json(R"({"localName":"div","children":[{"localName":"span",
      "shadowRoots":[{"nodeName":"#document-fragment","children":[{"localName":"label"}]}]}]})")));
  EXPECT_TRUE(holdsLabel(json(R"({"localName":"iframe","contentDocument":{"nodeName":"#document",
      "children":[{"localName":"label"}]}})")));
  // A name that merely starts with "label" does not count.
  EXPECT_FALSE(holdsLabel(json(R"({"localName":"div","children":[{"localName":"labelled"}]})")));
  // A root that is not an object holds nothing.
  EXPECT_FALSE(holdsLabel(json("[]")));
}

// Walks one full check: the hit is the link's text, so the control and the hit are resolved
// separately before the facts call.
TEST(ReadOnlyPressTest, PressCheckAsksThenJudges) {
  PressCheck check(120, 45);
  CheckNext next = check.start();
  ASSERT_FALSE(next.done());
  EXPECT_EQ(next.call->method, "DOM.getNodeForLocation");
  EXPECT_EQ(next.call->params, json(R"({"x":120,"y":45,"ignorePointerEventsNone":true})"));

  boost::json::object located = json(R"({"backendNodeId":4,"frameId":"F"})").as_object();
  next = check.next(&located);
  ASSERT_FALSE(next.done());
  EXPECT_EQ(next.call->method, "Accessibility.getPartialAXTree");
  EXPECT_EQ(next.call->params, json(R"({"backendNodeId":4,"fetchRelatives":true})"));

  boost::json::object tree{{"nodes", json(kTree)}};
  next = check.next(&tree);
  ASSERT_FALSE(next.done());
  EXPECT_EQ(next.call->method, "DOM.resolveNode");
  // The control (node 3) is resolved first.
  EXPECT_EQ(next.call->params.at("backendNodeId"), 3);

  boost::json::object linkObject =
      json(R"({"object":{"type":"object","objectId":"L"}})").as_object();
  next = check.next(&linkObject);
  ASSERT_FALSE(next.done());
  EXPECT_EQ(next.call->method, "DOM.resolveNode");
  // Then the hit (node 4), because it differs from the control.
  EXPECT_EQ(next.call->params.at("backendNodeId"), 4);

  boost::json::object textObject =
      json(R"({"object":{"type":"object","objectId":"T"}})").as_object();
  next = check.next(&textObject);
  ASSERT_FALSE(next.done());
  EXPECT_EQ(next.call->method, "Runtime.callFunctionOn");
  EXPECT_EQ(next.call->params.at("functionDeclaration").as_string(), domFacts);
  // The control's object is the receiver and the hit's object the argument.
  EXPECT_EQ(next.call->params.at("objectId"), "L");
  EXPECT_EQ(next.call->params.at("arguments"), json(R"([{"objectId":"T"}])"));
  EXPECT_EQ(next.call->params.at("returnByValue"), true);

  boost::json::object facts = json(R"({"result":{"type":"object","value":{"tag":"A",
      "submits":false,"forwards":false,"method":null,"dataMethod":"","href":"/pricing",
      "url":"https://example.com/pricing","ping":"https://t.example/"}}})")
                                  .as_object();
  // The ping in the returned facts makes the link refuse.
  next = check.next(&facts);
  ASSERT_TRUE(next.done());
  EXPECT_EQ(next.refusal, refused("a link \"Pricing\" posts to the site when it's followed (its "
                                  "ping). Open its address with navigate instead."));
  // Objects were resolved, so cleanup releases their group.
  ASSERT_TRUE(check.cleanup().has_value());
  EXPECT_EQ(check.cleanup()->method, "Runtime.releaseObjectGroup");
}

TEST(ReadOnlyPressTest, PressCheckJudgesFailedLooksAsUnknown) {
  const std::string noControl = refused(
      "there's no link or button there, and a box with no role can still do anything. Click a "
      "link, tab or Show more button.");
  boost::json::object located = json(R"({"backendNodeId":6})").as_object();
  boost::json::object tree{{"nodes", json(kTree)}};
  boost::json::object menuObject = json(R"({"object":{"objectId":"M"}})").as_object();
  boost::json::object threw = json(R"({"result":{"type":"object"},
      "exceptionDetails":{"text":"Uncaught"}})")
                                  .as_object();

  {
    // A failed location gives no control, and with nothing resolved there is nothing to clean up.
    SCOPED_TRACE("location failed");
    PressCheck check(1, 1);
    check.start();
    CheckNext next = check.next(nullptr);
    ASSERT_TRUE(next.done());
    EXPECT_EQ(next.refusal, noControl);
    EXPECT_FALSE(check.cleanup().has_value());
  }
  {
    // A failed tree fetch leaves no control.
    SCOPED_TRACE("tree failed");
    PressCheck check(1, 1);
    check.start();
    check.next(&located);
    CheckNext next = check.next(nullptr);
    ASSERT_TRUE(next.done());
    EXPECT_EQ(next.refusal, noControl);
  }
  {
    // The menu button would pass with facts (it has a pop-up); a script that throws leaves
    // none, and it is refused. The hit is the control itself, so one object is resolved.
    SCOPED_TRACE("script threw");
    PressCheck check(1, 1);
    check.start();
    check.next(&located);
    check.next(&tree);
    CheckNext next = check.next(&menuObject);
    ASSERT_FALSE(next.done());
    EXPECT_EQ(next.call->method, "Runtime.callFunctionOn");
    EXPECT_EQ(next.call->params.at("arguments"), json(R"([{"objectId":"M"}])"));
    next = check.next(&threw);
    ASSERT_TRUE(next.done());
    // Without facts the toggle rule refuses first, since the menu button has `pressed`.
    EXPECT_EQ(next.refusal, refused("a button \"Menu\" turns something on or off."));
    EXPECT_TRUE(check.cleanup().has_value());
  }
  {
    // After the verdict, a further reply is judged again with no control and still refused.
    SCOPED_TRACE("fed after the verdict");
    PressCheck check(1, 1);
    check.start();
    check.next(nullptr);
    CheckNext next = check.next(&located);
    ASSERT_TRUE(next.done());
    EXPECT_TRUE(next.refusal.has_value());
  }
}

// Checks the single evaluation and the judgment of its reply.
TEST(ReadOnlyPressTest, FocusCheckEvaluatesThenJudges) {
  FocusCheck check(/*moving=*/false);
  CheckNext next = check.start();
  ASSERT_FALSE(next.done());
  EXPECT_EQ(next.call->method, "Runtime.evaluate");
  EXPECT_EQ(next.call->params.at("expression").as_string(), focusFacts);
  EXPECT_EQ(next.call->params.at("returnByValue"), true);

  boost::json::object search =
      json(R"({"result":{"type":"object","value":{"tag":"INPUT","type":"search","role":"",
          "editable":false,"label":"","method":"get"}}})")
          .as_object();
  EXPECT_EQ(check.next(&search).refusal, std::nullopt);
  // Feeding a reply again gives another verdict, never a call.
  EXPECT_TRUE(check.next(&search).done());
  EXPECT_EQ(check.next(nullptr).refusal, refused("Vesk couldn't tell what has the focus."));
  boost::json::object threw =
      json(R"({"result":{"type":"object","value":{"tag":"INPUT","type":"search"}},
          "exceptionDetails":{"text":"Uncaught"}})")
          .as_object();
  // The thrown exception outweighs the value it also carries.
  EXPECT_EQ(check.next(&threw).refusal, refused("Vesk couldn't tell what has the focus."));
}

// Checks that releases and key-ups pass only as often as matching presses and key-downs went out.
TEST(ReadOnlyPressTest, ReleasesFollowOnlyPressesThatWentOut) {
  HeldInputs held;
  auto event = [](const char* text) { return json(text).as_object(); };
  // Nothing was pressed yet, so the release is refused.
  EXPECT_FALSE(held.release("left"));
  held.sent("Input.dispatchMouseEvent", event(R"({"type":"mousePressed","button":"left"})"));
  // A mouse move is not counted as a press.
  held.sent("Input.dispatchMouseEvent", event(R"({"type":"mouseMoved","button":"left"})"));
  EXPECT_FALSE(held.release("right"));
  EXPECT_TRUE(held.release("left"));
  // The one press was used by the release before.
  EXPECT_FALSE(held.release("left"));

  boost::json::object down = event(R"({"type":"keyDown","key":"a","code":"KeyA",
      "windowsVirtualKeyCode":65,"text":"a"})");
  boost::json::object up = event(R"({"type":"keyUp","key":"a","code":"KeyA",
      "windowsVirtualKeyCode":65.0})");
  // The key-up goes through `screen` to get its key name; it carries its code as 65.0 where the
  // key-down carries 65, and the test expects both to be held under the same name.
  Step upStep = screen("Input.dispatchKeyEvent", up);
  ASSERT_EQ(upStep.kind, Step::Kind::kKeyUp);
  EXPECT_FALSE(held.keyUp(upStep.key));
  held.sent("Input.dispatchKeyEvent", down);
  // Two key-downs allow two key-ups; the char event adds none.
  held.sent("Input.dispatchKeyEvent", down);
  held.sent("Input.dispatchKeyEvent", event(R"({"type":"char","key":"a","text":"a"})"));
  EXPECT_TRUE(held.keyUp(upStep.key));
  EXPECT_TRUE(held.keyUp(upStep.key));
  // A third key-up finds no held key-down and is refused.
  EXPECT_FALSE(held.keyUp(upStep.key));
}

}  // namespace
}  // namespace vesk::agent::AgentReadOnly
