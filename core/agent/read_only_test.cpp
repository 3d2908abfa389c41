#include "core/agent/read_only.h"

#include <gtest/gtest.h>

#include "core/base/json_text.h"

namespace vesk::agent::AgentReadOnly {
namespace {

using Kind = Step::Kind;

boost::json::value json(std::string_view text) { return base::parseJson(text).value(); }

std::string refused(std::string_view rest) { return std::string(prefix).append(rest); }

const std::string kDisagree = refused("the key's code and name disagree.");
const std::string kCommands = refused("a key can't carry editing commands.");
const std::string kActs = refused(
    "that address looks like it acts (signs out, unsubscribes, answers or pays) when opened.");
const std::string kStorage =
    refused("it can't read or change what sites keep in the browser, sign-ins included.");
Step scriptRefusal(std::string_view method) {
  return Step::refuse(refused(std::string(method) +
                              " runs a script past the side-effect check, or changes the page's "
                              "code."));
}
const std::string kNoPoint = refused("a press needs a point on the page.");

TEST(ReadOnlyTest, ScreensCommands) {
  struct Case {
    const char* method;
    const char* params;
    Step expected;
  };
  const Case cases[] = {
      // Refused outright, even those that only read.
      {"Network.getAllCookies", "{}",
       Step::refuse(refused("Network.getAllCookies changes the site or the browser."))},
      {"Browser.close", "{}",
       Step::refuse(refused("Browser.close changes the site or the browser."))},
      {"Input.dispatchTouchEvent", "{}",
       Step::refuse(refused("Input.dispatchTouchEvent changes the site or the browser."))},
      {"Fetch.enable", "{}", Step::refuse(refused("it can't intercept or rewrite requests."))},
      {"Fetch.disable", "{}", Step::allow()},
      {"ServiceWorker.enable", "{}", Step::allow()},
      {"ServiceWorker.disable", "{}", Step::allow()},
      {"ServiceWorker.unregister", "{}", Step::refuse(refused("it can't change service workers."))},
      {"Storage.getCookies", "{}", Step::refuse(kStorage)},
      {"IndexedDB.requestData", "{}", Step::refuse(kStorage)},
      {"DOMStorage.getDOMStorageItems", "{}", Step::refuse(kStorage)},
      {"CacheStorage.requestEntries", "{}", Step::refuse(kStorage)},
      {"Network.setExtraHTTPHeaders", R"({"headers":{"X-A":"1"}})",
       Step::refuse(refused("it can't add headers to the site's requests."))},
      {"Network.setExtraHTTPHeaders", R"({"headers":{}})", Step::allow()},
      {"Network.setExtraHTTPHeaders", "{}", Step::allow()},
      {"DOM.setAttributeValue", "{}", Step::refuse(refused("it can't edit the page."))},
      {"DOM.removeNode", "{}", Step::refuse(refused("it can't edit the page."))},
      {"DOM.undo", "{}", Step::refuse(refused("it can't edit the page."))},
      {"DOM.getDocument", "{}", Step::allow()},
      {"DOM.describeNode", "{}", Step::allow()},
      // Navigation.
      {"Page.navigate", R"({"url":"javascript:alert`1`"})",
       Step::refuse(refused("it opens only http and https pages, not javascript:."))},
      {"Page.navigate", R"({"url":"about:blank"})", Step::allow()},
      {"Page.navigate", R"({"url":"example.com"})",
       Step::refuse(refused("it opens only http and https pages, not example.com:."))},
      {"Page.navigate", R"({"url":"https://example.com/account/logout"})", Step::refuse(kActs)},
      {"Page.navigate", R"({"url":"https://example.com/list?opt_out=1"})", Step::refuse(kActs)},
      {"Page.navigate", R"({"url":"https://logout.example.com/news"})", Step::allow()},
      {"Page.navigate", "{}", Step::allow()},
      // Dialogs.
      {"Page.handleJavaScriptDialog", R"({"accept":true})",
       Step::refuse(refused("it can dismiss a dialog but not accept one."))},
      {"Page.handleJavaScriptDialog", R"({"accept":false})", Step::allow()},
      {"Page.handleJavaScriptDialog", R"({"accept":"true"})", Step::allow()},
      // Mouse.
      {"Input.dispatchMouseEvent", R"({"type":"mousePressed","x":120.7,"y":45.2,"button":"left"})",
       Step::checkPress(120, 45, "left")},
      {"Input.dispatchMouseEvent", R"({"type":"mousePressed","x":-3.9,"y":7})",
       Step::checkPress(-3, 7, "none")},
      {"Input.dispatchMouseEvent", R"({"type":"mousePressed","x":100000,"y":1})",
       Step::refuse(kNoPoint)},
      {"Input.dispatchMouseEvent", R"({"type":"mousePressed","x":"10","y":1})",
       Step::refuse(kNoPoint)},
      {"Input.dispatchMouseEvent", R"({"type":"mousePressed","x":10})", Step::refuse(kNoPoint)},
      {"Input.dispatchMouseEvent", R"({"type":"mouseReleased","x":1,"y":1,"button":"left"})",
       Step::release("left")},
      {"Input.dispatchMouseEvent", R"({"type":"mouseMoved","x":1,"y":1})", Step::allow()},
      {"Input.dispatchMouseEvent", R"({"type":"mouseWheel","x":1,"y":1,"deltaY":100})",
       Step::allow()},
      // Keys.
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"a","text":"a"})",
       Step::checkFocus(false)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Tab"})", Step::allow()},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Escape","code":"Escape"})",
       Step::allow()},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"ArrowDown"})", Step::checkFocus(true)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"ArrowDown","modifiers":4})",
       Step::checkFocus(false)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"ArrowDown","modifiers":8})",
       Step::checkFocus(true)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Tab","code":"KeyA"})",
       Step::refuse(kDisagree)},
      {"Input.dispatchKeyEvent",
       R"({"type":"keyDown","key":"Shift","code":"ShiftRight","windowsVirtualKeyCode":16})",
       Step::allow()},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Meta","nativeVirtualKeyCode":91})",
       Step::allow()},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Meta","nativeVirtualKeyCode":13})",
       Step::refuse(kDisagree)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Shift","code":"KeyA"})",
       Step::refuse(kDisagree)},
      {"Input.dispatchKeyEvent", R"({"type":"keyUp","key":"Shift","code":"ShiftLeft"})",
       Step::allow()},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Tab","commands":["selectAll"]})",
       Step::refuse(kCommands)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Control","commands":["paste"]})",
       Step::refuse(kCommands)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"a","commands":["selectAll"]})",
       Step::checkFocus(false)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Enter","text":"\r"})",
       Step::checkFocus(false)},
      {"Input.dispatchKeyEvent",
       R"({"type":"keyUp","key":"a","code":"KeyA","windowsVirtualKeyCode":65})",
       Step::keyUp("a\x01KeyA\x01"
                   "65")},
      // Integral numbers are integers, as Chromium reads them: a Tab sent as 65.0 disagrees,
      // and Control written 2.0 is not a plain arrow.
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Tab","windowsVirtualKeyCode":65.0})",
       Step::refuse(kDisagree)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Tab","windowsVirtualKeyCode":9.0})",
       Step::allow()},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Tab","nativeVirtualKeyCode":13.0})",
       Step::refuse(kDisagree)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"ArrowUp","modifiers":2.0})",
       Step::checkFocus(false)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Tab","modifiers":2.0})",
       Step::checkFocus(false)},
      {"Input.dispatchKeyEvent", R"({"type":"keyDown","key":"Shift","windowsVirtualKeyCode":17.0})",
       Step::refuse(kDisagree)},
      {"Input.dispatchKeyEvent", R"({"type":"keyUp","key":"a","windowsVirtualKeyCode":65.0})",
       Step::keyUp("a\x01\x01"
                   "65")},
      {"Input.insertText", R"({"text":"hello"})", Step::checkFocus(false)},
      {"Input.imeSetComposition", R"({"text":"h"})", Step::checkFocus(false)},
      // Scripts run under the side-effect check, whatever the agent asked for.
      {"Runtime.evaluate", R"({"expression":"1"})",
       Step::allowChanged(json(R"({"expression":"1","throwOnSideEffect":true})").as_object())},
      {"Runtime.callFunctionOn", R"({"functionDeclaration":"f","throwOnSideEffect":false})",
       Step::allowChanged(
           json(R"({"functionDeclaration":"f","throwOnSideEffect":true})").as_object())},
      {"Debugger.evaluateOnCallFrame", R"({"callFrameId":"1","expression":"x"})",
       Step::allowChanged(
           json(R"({"callFrameId":"1","expression":"x","throwOnSideEffect":true})").as_object())},
      // Other ways to run a script, or to change what the page runs.
      {"Runtime.compileScript", R"({"expression":"1","persistScript":true})",
       scriptRefusal("Runtime.compileScript")},
      {"Runtime.runScript", R"({"scriptId":"1"})", scriptRefusal("Runtime.runScript")},
      {"Runtime.addBinding", R"({"name":"b"})", scriptRefusal("Runtime.addBinding")},
      {"Page.addScriptToEvaluateOnLoad", R"({"scriptSource":"1"})",
       scriptRefusal("Page.addScriptToEvaluateOnLoad")},
      {"Page.addScriptToEvaluateOnNewDocument", R"({"source":"fetch('/x');"})",
       scriptRefusal("Page.addScriptToEvaluateOnNewDocument")},
      {"Page.addScriptToEvaluateOnNewDocument", R"({"source":" \n","worldName":"w"})",
       Step::allow()},
      {"Page.addScriptToEvaluateOnNewDocument",
       R"({"source":"//# sourceURL=pptr:internal","worldName":"w"})", Step::allow()},
      {"Page.addScriptToEvaluateOnNewDocument", R"({"source":"// a\n  // b\n"})", Step::allow()},
      // A comment ends at any line terminator; what follows runs.
      {"Page.addScriptToEvaluateOnNewDocument", R"({"source":"// a\u2028fetch('/x');"})",
       scriptRefusal("Page.addScriptToEvaluateOnNewDocument")},
      {"Page.addScriptToEvaluateOnNewDocument", R"({"source":"// a\rx();"})",
       scriptRefusal("Page.addScriptToEvaluateOnNewDocument")},
      {"Page.addScriptToEvaluateOnNewDocument", R"({"source":"/* a */"})",
       scriptRefusal("Page.addScriptToEvaluateOnNewDocument")},
      {"Debugger.setScriptSource", R"({"scriptId":"1","scriptSource":"x"})",
       scriptRefusal("Debugger.setScriptSource")},
      {"Debugger.setVariableValue", "{}", scriptRefusal("Debugger.setVariableValue")},
      {"Debugger.setReturnValue", "{}", scriptRefusal("Debugger.setReturnValue")},
      {"Debugger.restartFrame", "{}", scriptRefusal("Debugger.restartFrame")},
      {"Debugger.setBreakpointByUrl", R"({"lineNumber":1,"url":"a","condition":"fetch('/x');"})",
       scriptRefusal("Debugger.setBreakpointByUrl")},
      {"Debugger.setBreakpoint", R"({"location":{},"condition":"x();"})",
       scriptRefusal("Debugger.setBreakpoint")},
      {"Debugger.setBreakpointByUrl", R"({"lineNumber":1,"url":"a","condition":""})",
       Step::allow()},
      {"Page.reload", R"({"scriptToEvaluateOnLoad":"x();"})", scriptRefusal("Page.reload")},
      {"Page.reload", R"({"ignoreCache":true})", Step::allow()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    EXPECT_EQ(screen(c.method, json(c.params).as_object()), c.expected);
  }
}

TEST(ReadOnlyTest, JudgesAddresses) {
  struct Case {
    const char* url;
    std::optional<std::string> address;
    bool acting;
  };
  const Case cases[] = {
      {"", std::nullopt, false},
      {"  about:blank\n", std::nullopt, false},
      {"https://example.com/", std::nullopt, false},
      {" HTTP://Example.com/a", std::nullopt, false},
      {"javascript:void(0)", refused("it opens only http and https pages, not javascript:."),
       false},
      {"File:///etc/passwd", refused("it opens only http and https pages, not file:."), false},
      {"example.com", refused("it opens only http and https pages, not example.com:."), false},
      {"https://example.com/account/logout", std::nullopt, true},
      {"https://example.com/Account/LogOut?next=/", std::nullopt, true},
      {"https://example.com/list?opt_out=1", std::nullopt, true},
      {"https://example.com/#sign-out", std::nullopt, true},
      {"https://example.com/u/12/unsubscribe", std::nullopt, true},
      {"https://logout.example.com/news", std::nullopt, false},
      {"https://example.com/likes/liked", std::nullopt, false},
      {"https://example.com/payment", std::nullopt, false},
      {"https://example.com/a-pay-b", std::nullopt, true},
      {"/settings/delete", refused("it opens only http and https pages, not /settings/delete:."),
       true},
      {"https:\\\\example.com\\logout", std::nullopt, true},
      {"https://user:logout@example.com/", std::nullopt, false},
      // An escape can't hide a word; decoding can't hide one either.
      {"https://example.com/account/%6Cogout", std::nullopt, true},
      {"https://example.com/account/%4C%4F%47%4F%55%54", std::nullopt, true},
      {"https://example.com/sign%2Dout", std::nullopt, true},
      {"https://example.com/logout%41", std::nullopt, true},
      {"https://example.com/%zzlogin%4", std::nullopt, false},
      {"https://example.com/%2570ay", std::nullopt, false},
      // Other spellings of the same acts: another word, a name's parts, a digit after it.
      {"https://example.com/account/logoff", std::nullopt, true},
      {"https://example.com/signoff", std::nullopt, true},
      {"https://example.com/logout2", std::nullopt, true},
      {"https://example.com/unsub?list=all", std::nullopt, true},
      {"https://example.com/api/deleteAccount", std::nullopt, true},
      {"https://example.com/api/v2/cancelOrder/7", std::nullopt, true},
      {"https://example.com/?action=log_off", std::nullopt, true},
      // Verbs that act only beside what they act on.
      {"https://example.com/account/close", std::nullopt, true},
      {"https://example.com/closeAccount", std::nullopt, true},
      {"https://example.com/orders/place?item=1", std::nullopt, true},
      {"https://example.com/place-order", std::nullopt, true},
      {"https://example.com/api/v1/messages/1/trash", std::nullopt, true},
      {"https://example.com/blog/closing-thoughts", std::nullopt, false},
      {"https://example.com/markets/close", std::nullopt, false},
      {"https://example.com/account/closed-orders", std::nullopt, false},
      {"https://example.com/placement", std::nullopt, false},
      {"https://example.com/places/paris?order=name", std::nullopt, false},
      {"https://example.com/trash-talk-podcast", std::nullopt, false},
      {"https://example.com/mail/trash", std::nullopt, false},
      {"https://example.com/account/settings", std::nullopt, false},
      {"https://example.com/PlaceholderText", std::nullopt, false},
      {"https://example.com/html5/logoffs", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(address(c.url), c.address);
    EXPECT_EQ(actingAddress(c.url), c.acting);
    std::optional<std::string> expectedOpens = c.address;
    if (!expectedOpens && c.acting) expectedOpens = kActs;
    EXPECT_EQ(opens(c.url), expectedOpens);
  }
}

TEST(ReadOnlyTest, NamesKeysAndReadsNumbers) {
  EXPECT_EQ(keyName(json(R"({"key":"a","code":"KeyA","windowsVirtualKeyCode":65})").as_object()),
            "a\x01KeyA\x01"
            "65");
  EXPECT_EQ(keyName(json(R"({"key":1,"windowsVirtualKeyCode":65.5})").as_object()),
            std::string("\x01\x01"));
  EXPECT_EQ(number(json("2")), 2.0);
  EXPECT_EQ(number(json("-0.5")), -0.5);
  EXPECT_EQ(number(json("18446744073709551615")), 18446744073709551615.0);
  EXPECT_EQ(number(json("\"2\"")), std::nullopt);
  EXPECT_EQ(number(json("null")), std::nullopt);
}

TEST(ReadOnlyTest, AnswersAScriptTheSideEffectCheckStoppedWithASentence) {
  // As Chromium 156 answers `form.submit()` run with throwOnSideEffect.
  boost::json::value reply = json(R"({"id":7,"result":{"result":{"type":"object",
      "subtype":"error","className":"EvalError",
      "description":"EvalError: Possible side-effect in debug-evaluate","objectId":"1.29"},
      "exceptionDetails":{"exceptionId":14,"text":"Uncaught","lineNumber":-1,"columnNumber":-1,
      "scriptId":"1","exception":{"type":"object","subtype":"error","className":"EvalError",
      "description":"EvalError: Possible side-effect in debug-evaluate\n    at <anonymous>:1:1",
      "objectId":"1.30"}}}})");
  ASSERT_TRUE(explainSideEffect(reply));
  const std::string sentence(sideEffectRefusal);
  EXPECT_EQ(reply, json(R"({"id":7,"result":{"result":{"type":"object",
      "subtype":"error","className":"EvalError","description":")" +
                        sentence + R"(",
      "objectId":"1.29"},"exceptionDetails":{"exceptionId":14,"text":"Uncaught",
      "lineNumber":-1,"columnNumber":-1,"scriptId":"1","exception":{"type":"object",
      "subtype":"error","className":"EvalError","description":")" +
                        sentence + R"(",
      "objectId":"1.30"}}}})"));
  EXPECT_TRUE(sentence.starts_with(prefix));

  // The page's own errors, and other replies, pass as they are.
  for (const char* text : {
           R"({"id":1,"result":{"result":{"type":"object","subtype":"error"},"exceptionDetails":
               {"text":"Uncaught","exception":{"className":"EvalError",
               "description":"EvalError: bad eval\n    at x"}}}})",
           R"({"id":1,"result":{"result":{"type":"object"},"exceptionDetails":
               {"text":"Uncaught","exception":{"className":"Error",
               "description":"EvalError: Possible side-effect in debug-evaluate"}}}})",
           R"({"id":1,"result":{"result":{"type":"string","value":"EvalError"}}})",
           R"({"id":1,"error":{"code":-32000,"message":"x"}})",
           R"({"id":1,"result":{"exceptionDetails":[]}})",
           R"([1])",
       }) {
    SCOPED_TRACE(text);
    boost::json::value other = json(text);
    boost::json::value before = other;
    EXPECT_FALSE(explainSideEffect(other));
    EXPECT_EQ(other, before);
  }
}

TEST(ReadOnlyTest, ScrubsOutgoingMessages) {
  struct Case {
    const char* message;
    std::optional<const char*> expected;
  };
  const Case cases[] = {
      {R"({"method":"Network.requestWillBeSent","params":{"request":{"url":"https://a/",
          "headers":{"Cookie":"s=1"},"postData":"pw=1","hasPostData":true,
          "postDataEntries":[{"bytes":"cHc9MQ=="}]},"cookies":[{"name":"s"}],
          "redirectHasExtraInfo":true}})",
       R"({"method":"Network.requestWillBeSent","params":{"request":{"url":"https://a/",
          "headers":{},"hasPostData":false},"redirectHasExtraInfo":false}})"},
      {R"({"method":"Network.responseReceived","params":{"response":{"status":200,
          "headersText":"Set-Cookie: s=1","requestHeaders":{"a":"b"},"headers":[1]},
          "hasExtraInfo":true}})",
       R"({"method":"Network.responseReceived","params":{"response":{"status":200,
          "requestHeaders":{},"headers":{}},"hasExtraInfo":false}})"},
      {R"({"id":3,"result":{"entries":[{"cookies":"x","associatedCookies":[],"n":1},
          {"blockedCookies":[],"exemptedCookies":[],"rawCookieLine":"a=b","n":2}]}})",
       R"({"id":3,"result":{"entries":[{"n":1},{"n":2}]}})"},
      {R"({"method":"Audits.issueAdded","params":{}})", std::nullopt},
      {R"({"method":"Network.requestWillBeSentExtraInfo","params":{}})", std::nullopt},
      {R"({"method":"Network.webSocketFrameSent","params":{}})", std::nullopt},
      {R"({"method":"Network.webSocketFrameReceived","params":{"response":{"payloadData":"x"}}})",
       R"({"method":"Network.webSocketFrameReceived","params":{"response":{"payloadData":"x"}}})"},
      {R"({"id":1,"result":{}})", R"({"id":1,"result":{}})"},
      {R"([{"cookies":1},"cookies",7])", R"([{},"cookies",7])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::optional<boost::json::value> out = scrub(json(c.message));
    ASSERT_EQ(out.has_value(), c.expected.has_value());
    if (out) {
      EXPECT_EQ(*out, json(*c.expected));
    }
  }
  // Members keep their order when others are removed.
  boost::json::value message = json(R"({"a":1,"cookies":2,"b":3,"postData":4,"c":5})");
  ASSERT_TRUE(scrubInPlace(message));
  EXPECT_EQ(base::encodeJson(message), R"({"a":1,"b":3,"c":5})");
}

}  // namespace
}  // namespace vesk::agent::AgentReadOnly
