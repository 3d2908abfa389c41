/*
 * Builds the fixed list of tool entries the server offers, each an object with a name, a
 * description and a JSON Schema for its input. `build` assembles them with the small helpers
 * `typed`, `described` and `tool`, and passes most input schemas through `schema`, which adds the
 * shared optional `tab` argument and the list of required names. `list` builds the array once, on
 * first use, and returns the same array afterwards; `tab` and `ref` likewise keep one shared
 * property description each, which the entries copy in.
 */
#include "mcp/catalogue.h"

#include <algorithm>

namespace vesk::mcp::Tools {
namespace {

using boost::json::array;
using boost::json::object;

// A property with only a JSON type, for arguments whose name says enough, such as `double` or
// `submit`.
object typed(const char* type) { return object{{"type", type}}; }

// A property with a type and the description the agent reads; both strings are used as given.
object described(const char* type, const char* description) {
  return object{{"type", type}, {"description", description}};
}

// One tool entry; the input schema is moved in, so the schema built for each call ends up inside
// its entry.
object tool(const char* name, const char* description, object inputSchema) {
  return object{
      {"name", name}, {"description", description}, {"inputSchema", std::move(inputSchema)}};
}

// The order of the push_back calls is the order in which the tools are listed.
array build() {
  array tools;
  tools.push_back(tool(
      "open",
      "Open a page in a new agent tab: signed in as the Owner, drawn off his screen. Name it for "
      "the task with `label` (\"Hims refill\"), which he sees if you hand it over. Returns the tab "
      "id.",
      schema(
          object{{"url", described("string", "A URL, or words to search for.")},
                 {"label",
                  described("string", "The task, in a few words; Vesk cuts it at 40 characters.")}},
          {"url"})));
  // Built by hand rather than through `schema`: its input has no properties, so it gets neither
  // the `tab` argument nor a `required` key.
  tools.push_back(tool(
      "tabs", "Your agent tabs: id, name, title, URL, and whether one is waiting on the Owner.",
      object{{"type", "object"}, {"properties", object{}}}));
  // An empty required list still yields "required": [], and `schema` adds `tab`, so every argument
  // here is optional.
  tools.push_back(
      tool("snapshot",
           "Read the page as an outline of its accessibility tree: headings, text, and each "
           "control with "
           "a ref (e3) for click, fill and select. Refs last until the next snapshot. "
           "`interactive` lists "
           "only controls and headings, which is much shorter.",
           schema(object{{"interactive", described("boolean", "Only controls and headings.")},
                         {"max_chars",
                          described("integer",
                                    "Cut the outline at this many characters (default 40000).")}},
                  {})));
  tools.push_back(
      tool("click",
           "Click an element by ref, with a real mouse event, then wait for any page load "
           "it starts.",
           schema(object{{"ref", ref()}, {"double", typed("boolean")}}, {"ref"})));
  tools.push_back(tool(
      "fill",
      "Replace a text field's contents with `text`, as typing would. `submit` presses Enter after.",
      schema(object{{"ref", ref()}, {"text", typed("string")}, {"submit", typed("boolean")}},
             {"ref", "text"})));
  tools.push_back(tool(
      "select",
      "Pick options in a <select> by value or visible label. For custom dropdowns, click them open "
      "and click the option.",
      schema(
          object{{"ref", ref()}, {"values", object{{"type", "array"}, {"items", typed("string")}}}},
          {"ref", "values"})));
  tools.push_back(
      tool("press",
           "Press a key in the focused element: Enter, Tab, Escape, Backspace, ArrowDown, "
           "a letter, or a combination such as Meta+a or Shift+Tab.",
           schema(object{{"key", typed("string")}}, {"key"})));
  tools.push_back(tool(
      "navigate",
      "Go to a URL in the tab, or `back`, `forward` or `reload`, and wait for it to load.",
      schema(object{{"url", described("string", "A URL, or back, forward or reload.")}}, {"url"})));
  // The enum holds `direction` to four words; when `ref` is also given, `scrollTool` checks `ref`
  // first and scrolls to the element instead.
  tools.push_back(tool(
      "scroll", "Scroll the page a screen `up` or `down`, or scroll an element into view by ref.",
      schema(object{{"direction",
                     object{{"type", "string"}, {"enum", array{"up", "down", "top", "bottom"}}}},
                    {"ref", ref()}},
             {})));
  tools.push_back(tool(
      "read",
      "The page's visible text (or one element's, by ref), for reading articles and emails. "
      "Cheaper "
      "than a snapshot when you don't need to act.",
      schema(object{{"ref", ref()}, {"max_chars", described("integer", "Default 20000.")}}, {})));
  tools.push_back(tool("screenshot",
                       "A JPEG of the tab. Use it for canvases, maps, images and captchas the "
                       "outline can't describe.",
                       schema(object{{"full_page", typed("boolean")}, {"ref", ref()}}, {})));
  tools.push_back(tool(
      "evaluate", "Run JavaScript in the page and return its JSON value. Promises are awaited.",
      schema(object{{"expression", typed("string")}}, {"expression"})));
  tools.push_back(tool(
      "wait",
      "Wait until `text` appears on the page (or `gone` disappears), up to `timeout_ms` (default "
      "10000). With neither, wait `timeout_ms`.",
      schema(object{{"text", typed("string")},
                    {"gone", typed("string")},
                    {"timeout_ms", typed("integer")}},
             {})));
  tools.push_back(
      tool("dialog",
           "Answer an alert, confirm or prompt the page opened: accept or dismiss, with text for a "
           "prompt.",
           schema(object{{"accept", typed("boolean")}, {"text", typed("string")}}, {"accept"})));
  tools.push_back(tool(
      "code",
      "Get the one-time code a page just sent to the Owner's email or phone, after you press its "
      "Send code button. Reads his Gmail and his texts for a code received in the last "
      "`since_seconds` (default 300), waiting up to `wait_seconds` (default 45) for one from the "
      "tab's site. With `ref`, types it into that field (`submit` presses Enter). Use this instead "
      "of `handoff` for emailed or texted codes.",
      schema(object{{"ref", ref()},
                    {"submit", typed("boolean")},
                    {"since_seconds", typed("integer")},
                    {"wait_seconds", typed("integer")}},
             {})));
  tools.push_back(tool(
      "handoff",
      "Ask the Owner to take over a tab, for a sign-in, an authenticator-app code, captcha or 'was "
      "this you'. It goes to the top of his sidebar with a Needs you badge, adds to the count on "
      "Vesk's Dock icon, and posts a notification. `caption` is a line or two on the page saying "
      "what to do (**bold** and `code` work). Your connection keeps working on the tab.",
      schema(object{{"why", typed("string")}, {"caption", typed("string")}}, {"why"})));
  tools.push_back(tool("show",
                       "Move a tab into the Owner's window now, when he asked to see it. `caption` "
                       "puts a note along the bottom of the page.",
                       schema(object{{"caption", typed("string")}}, {})));
  tools.push_back(tool("caption",
                       "Set or clear (no text) the note along the bottom of a tab you handed over.",
                       schema(object{{"text", typed("string")}}, {})));
  tools.push_back(tool("label",
                       "Rename a tab for its task, in a few words (Vesk cuts it at 40 characters).",
                       schema(object{{"label", typed("string")}}, {"label"})));
  tools.push_back(
      tool("done",
           "Finish the task: log what came of it (\"sent refill request\", \"blocked at "
           "captcha\") and close the tab.",
           schema(object{{"outcome", typed("string")}}, {})));
  // With no properties of its own, its schema ends up holding only the `tab` argument and an empty
  // required list.
  tools.push_back(tool("close", "Close a tab without logging an outcome.", schema(object{}, {})));
  return tools;
}

}  // namespace

// A function-local static, built on the first call and returned by reference; `schema` copies it
// into each tool that sets no `tab` of its own.
const object& tab() {
  static const object value = described(
      "integer", "Agent tab id from `open` or `tabs`. Defaults to the tab you used last.");
  return value;
}

// The shared `ref` property, copied into each tool that acts on one element from the last
// snapshot.
const object& ref() {
  static const object value = described("string", "A ref from the last `snapshot`, such as e12.");
  return value;
}

// Adds `tab` unless the caller already set a `tab` property or named `tab` as required, then wraps
// the result as an object schema. For example, properties {key} with required {"key"} give
// properties {key, tab} and required ["key"].
object schema(object properties, const std::vector<std::string>& required) {
  bool tabRequired = std::find(required.begin(), required.end(), "tab") != required.end();
  if (!properties.contains("tab") && !tabRequired) properties["tab"] = tab();
  array names;
  for (const auto& name : required) names.emplace_back(name);
  return object{
      {"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)}};
}

// C++ initialises this static once even when several threads call at the same time, so `build`
// runs a single time and later calls return that same array.
const array& list() {
  static const array tools = build();
  return tools;
}

}  // namespace vesk::mcp::Tools
