// The reading tools: snapshot, read, screenshot, evaluate and wait. They look at a tab and
// change nothing in it, except that `snapshot` replaces the tab's refs.

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "browser/call_deadline.h"
#include "browser/frame_snapshot.h"
#include "browser/probes.h"
#include "browser/tool_error.h"
#include "core/base/graphemes.h"
#include "core/base/json.h"
#include "mcp/tools.h"

namespace vesk::mcp {
namespace {

namespace json = boost::json;
using browser::ToolError;

using Clock = std::chrono::steady_clock;

// Read through `pageText`. A page without a body reads as empty text rather than throwing.
constexpr const char* kPageText = "document.body ? document.body.innerText : ''";
// Run with `this` bound to the element that `read` resolves from a ref.
constexpr const char* kElementText =
    "function() { return this.innerText || this.textContent || '' }";

// The limit from `max_chars`; a negative one counts as 0.
std::size_t limitArg(const json::object& args, std::int64_t fallback) {
  // With no `max_chars`, the tool's own default applies, for example 40000 for `snapshot`.
  std::int64_t limit = base::integralAt(args, "max_chars").value_or(fallback);
  return static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
}

// The text cut to `limit` characters with the cut note after it, or the text unchanged.
std::string cutWithNote(const std::string& text, std::size_t limit, const char* advice) {
  if (text.size() <= limit) return text;  // fewer bytes than the limit: fewer characters too
  // The limit counts grapheme clusters, so a character made of several code points is never split.
  std::string kept = base::graphemePrefix(text, limit);
  // A text can have more bytes than the limit but no more characters. For example, ten "é" are 20
  // bytes; with a limit of 15 the prefix is the whole text, so it comes back without a note.
  if (kept.size() == text.size()) return text;
  // The advice follows the sentence directly, so a non-empty advice starts with its own space;
  // `read` passes none.
  return kept + "\n\xE2\x80\xA6 cut at " + std::to_string(limit) + " characters." + advice;
}

// `std::to_chars` without a format gives the shortest text that reads back to the same double, for
// example "0.1". 32 bytes hold any double.
std::string shortestNumber(double value) {
  std::array<char, 32> buffer;
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

// What `evaluate` replies for a value.
std::string valueText(const json::value& value) {
  // JSON null, which is also what a script's null returns by value, reads as "undefined".
  if (value.is_null()) return "undefined";
  // Keys are sorted so the same object always prints the same text.
  if (value.is_object() || value.is_array()) return base::writeJson(value, {.sortKeys = true});
  if (const json::string* s = value.if_string()) return std::string(*s);
  if (value.is_bool()) return value.get_bool() ? "1" : "0";
  // Whole numbers that the JSON parser kept as integers print exactly; for example, `1+1` gives
  // "2".
  if (value.is_int64()) return std::to_string(value.get_int64());
  if (value.is_uint64()) return std::to_string(value.get_uint64());
  return shortestNumber(value.get_double());
}

std::string pageText(browser::CDPConnection& cdp, const std::string& session, double timeout) {
  std::optional<json::value> value = browser::evaluate(kPageText, cdp, session, timeout);
  // A missing or non-string value reads as empty text, the same as an empty page. Errors from
  // `evaluate` propagate to the caller.
  if (value && value->is_string()) return std::string(value->get_string());
  return {};
}

// Whether `part` occurs in `text`; the empty text occurs nowhere.
bool occurs(const std::string& text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

void sleepFor(double seconds) {
  // Written as a negation so that zero, negative values and NaN all skip the sleep.
  if (!(seconds > 0)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

ToolReply snapshotTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  // Every read below waits for the page, which a dialog holds until it is answered.
  browser::refuseBehindDialog(browser, *tab.cdp, *tab.state);
  bool interactive = base::boolAt(call.args, "interactive").value_or(false);
  // `snapshot` receives the limit as well, and `cutWithNote` then enforces it in characters.
  std::size_t limit = limitArg(call.args, 40000);
  std::string outline = browser::snapshot(*tab.cdp, tab.session, *tab.state, interactive, limit);
  outline =
      cutWithNote(outline, limit, " Use `interactive: true`, `read`, or a larger `max_chars`.");
  // Only an empty outline gets this hint; a cut outline keeps its note instead.
  if (outline.empty())
    outline = "(the page has no accessible content yet; try `wait` or `screenshot`)";
  // Each reply starts with `where`'s line for the tab, followed by the content.
  return said(browser::where(browser, *tab.cdp, tab.session, id) + "\n" + outline);
}

ToolReply readTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  browser::refuseBehindDialog(browser, *tab.cdp, *tab.state);
  std::size_t limit = limitArg(call.args, 20000);
  std::string text;
  if (auto ref = base::stringAt(call.args, "ref")) {
    // The ref is resolved to a node, then to a script object, so the text is that element's own.
    std::int64_t node = browser::nodeFor(browser, *ref, tab);
    std::string objectId = browser::objectIdFor(node, *tab.cdp, tab.session);
    json::object reply = tab.cdp->call(
        "Runtime.callFunctionOn",
        {{"objectId", objectId}, {"returnByValue", true}, {"functionDeclaration", kElementText}},
        tab.session, 30);
    // A script that throws reads as no text.
    if (const json::object* result = base::objectAt(reply, "result")) {
      // A result whose value is not a string leaves the text empty.
      if (auto value = base::stringAt(*result, "value")) text = *value;
    }
  } else {
    text = pageText(*tab.cdp, tab.session, 30);
  }
  text = cutWithNote(text, limit, "");
  return said(browser::where(browser, *tab.cdp, tab.session, id) + "\n" + text);
}

ToolReply screenshotTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  browser::CDPConnection& cdp = *tab.cdp;
  browser::refuseBehindDialog(browser, cdp, *tab.state);
  // Without a ref or `full_page`, these parameters alone capture the visible viewport.
  json::object params{{"format", "jpeg"}, {"quality", 75}};

  if (auto ref = base::stringAt(call.args, "ref")) {
    std::int64_t node = browser::nodeFor(browser, *ref, tab);
    browser::center(node, cdp, tab.session);  // scrolls it into view, or says why it can't
    json::object box = cdp.call("DOM.getBoxModel", {{"backendNodeId", node}}, tab.session, 30);
    const json::object* model = base::objectAt(box, "model");
    const json::array* border = model ? base::arrayAt(*model, "border") : nullptr;
    // The border is a quad of four x,y corner pairs. A wrong size, or any non-numeric entry below,
    // drops the clip and captures the viewport instead.
    if (border && border->size() == 8) {
      std::array<double, 8> corners{};
      bool numeric = true;
      for (std::size_t i = 0; i < 8; ++i) {
        auto n = base::numberValue((*border)[i]);
        numeric = numeric && n.has_value();
        corners[i] = n.value_or(0);
      }
      if (numeric) {
        // The bounding box of the quad. For corners (10,20), (110,20), (110,70) and (10,70), the
        // clip is x 10, y 20, width 100, height 50.
        auto [minX, maxX] = std::minmax({corners[0], corners[2], corners[4], corners[6]});
        auto [minY, maxY] = std::minmax({corners[1], corners[3], corners[5], corners[7]});
        double scrollX = 0, scrollY = 0;
        // The box is offset by the page's scroll position. If the scroll read fails or is
        // malformed, the offset stays 0 rather than failing the screenshot.
        try {
          auto scroll = browser::evaluate("[scrollX, scrollY]", cdp, tab.session, 30);
          if (scroll && scroll->is_array() && scroll->get_array().size() == 2) {
            auto x = base::numberValue(scroll->get_array()[0]);
            auto y = base::numberValue(scroll->get_array()[1]);
            if (x && y) scrollX = *x, scrollY = *y;
          }
        } catch (const std::exception&) {
        }
        params["clip"] = {{"x", minX + scrollX},
                          {"y", minY + scrollY},
                          {"width", maxX - minX},
                          {"height", maxY - minY},
                          {"scale", 1}};
        // Lets the clip reach parts of the page outside the current viewport.
        params["captureBeyondViewport"] = true;
      }
    }
  } else if (base::boolAt(call.args, "full_page").value_or(false)) {
    json::object metrics = cdp.call("Page.getLayoutMetrics", {}, tab.session, 30);
    if (const json::object* size = base::objectAt(metrics, "cssContentSize")) {
      std::optional<double> w = base::numberAt(*size, "width");
      std::optional<double> h = base::numberAt(*size, "height");
      if (w && h) {
        params["clip"] = {
            {"x", 0}, {"y", 0}, {"width", *w}, {"height", std::min(*h, 16000.0)}, {"scale", 1}};
        params["captureBeyondViewport"] = true;
      }
    }
  }

  json::object shot = cdp.call("Page.captureScreenshot", params, tab.session, 30);
  std::optional<std::string> data = base::stringAt(shot, "data");
  // A capture with no `data` field is an error, not an empty image.
  if (!data) throw ToolError("Chromium returned no image");
  ToolReply reply = said(browser::where(browser, cdp, tab.session, id));
  reply.image = ToolImage{std::move(*data), "image/jpeg"};
  return reply;
}

ToolReply evaluateTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  browser::refuseBehindDialog(browser, *tab.cdp, *tab.state);
  // A missing expression evaluates the empty string.
  std::string expression = base::stringAt(call.args, "expression").value_or("");
  // Runtime.evaluate is sent here rather than through the shared probe because values that
  // JSON cannot carry (NaN, Infinity, -0, BigInt) come back only as `unserializableValue`.
  json::object reply =
      tab.cdp->call("Runtime.evaluate",
                    {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                    tab.session, 30);
  // The most specific text available is used: the exception's description, then the details' text,
  // then a fixed message.
  if (const json::object* details = base::objectAt(reply, "exceptionDetails")) {
    const json::object* exception = base::objectAt(*details, "exception");
    if (auto description = exception ? base::stringAt(*exception, "description") : std::nullopt) {
      throw ToolError(*description);
    }
    if (auto text = base::stringAt(*details, "text")) throw ToolError(*text);
    throw ToolError("the script threw");
  }
  const json::object* result = base::objectAt(reply, "result");
  if (result == nullptr) return said("undefined");
  // A present `value` is used even when it is null, which reads as "undefined".
  if (auto value = result->find("value"); value != result->end()) {
    return said(valueText(value->value()));
  }
  // Values such as NaN or -0 arrive only here and are returned as Chromium spells them.
  if (auto special = base::stringAt(*result, "unserializableValue")) return said(*special);
  return said("undefined");
}

ToolReply waitTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  // The default is 10000 ms. The value is whole milliseconds; 1500 means 1.5 s.
  std::int64_t timeoutMs = base::integralAt(call.args, "timeout_ms").value_or(10000);
  double seconds = static_cast<double>(timeoutMs) / 1000;
  std::optional<std::string> text = base::stringAt(call.args, "text");
  std::optional<std::string> gone = base::stringAt(call.args, "gone");

  // The call's deadline leaves room for the asked wait and the answer after it.
  browser::CallDeadline::extend(std::min(std::max(seconds, 0.0), 120.0) + 30);
  if (!text && !gone) {
    // With nothing to look for, this is a plain pause of at most 60 s. No dialog check is made
    // because no script is sent.
    sleepFor(std::min(seconds, 60.0));
    return said(browser::where(browser, *tab.cdp, tab.session, id));
  }

  auto timedOut = [&] {
    // The requested time, not the cap, cut toward zero.
    return ToolError("Timed out after " + std::to_string(timeoutMs / 1000) + " s. " +
                     browser::where(browser, *tab.cdp, tab.session, id));
  };
  auto start = Clock::now();
  double allowed = std::min(seconds, 120.0);
  // A zero or negative timeout with `text` or `gone` fails at once, before any read.
  if (!(allowed > 0)) throw timedOut();
  auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(allowed));
  // Behind a dialog the page text reads as empty, which would pass a `gone` wait.
  browser::refuseBehindDialog(browser, *tab.cdp, *tab.state);
  for (;;) {
    std::string page;
    try {
      // Each read has a 5 s timeout. A read that fails counts as empty text and the loop goes on.
      page = pageText(*tab.cdp, tab.session, 5);
    } catch (const std::exception&) {
    }
    // Checked after every read, because a dialog that opens mid-read makes that read come back
    // empty. Without this check, a `gone` wait would then succeed.
    browser::refuseBehindDialog(browser, *tab.cdp, *tab.state);
    if (text && occurs(page, *text)) {
      return said("Found \"" + *text + "\". " + browser::where(browser, *tab.cdp, tab.session, id));
    }
    if (gone && !occurs(page, *gone)) {
      return said("\"" + *gone + "\" is gone. " +
                  browser::where(browser, *tab.cdp, tab.session, id));
    }
    sleepFor(0.3);
    // The deadline is checked only after a read and a 0.3 s pause. At least one read always
    // happens, and the wait can overrun by about one read plus the pause.
    if (Clock::now() >= deadline) throw timedOut();
  }
}

}  // namespace vesk::mcp
