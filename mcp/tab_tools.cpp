// The tools that manage agent tabs as a whole. Apart from `open`, which also attaches to the
// new page, they only send a control command and word the browser's answer for the agent.

#include <boost/json/serialize.hpp>

#include "browser/probes.h"
#include "browser/tool_error.h"
#include "core/agent/agent_reach.h"
#include "core/base/json.h"
#include "mcp/tools.h"

namespace vesk::mcp {
namespace {

namespace json = boost::json;
using base::stringAt;
using browser::Browser;
using browser::ToolError;

// Only the text is set; every other reply field keeps its default.
ToolReply textReply(std::string text) {
  ToolReply reply;
  reply.text = std::move(text);
  return reply;
}

/// A string argument only when it is a JSON string that is not empty.
std::optional<std::string> nonEmpty(const ToolCall& call, std::string_view key) {
  auto text = stringAt(call.args, key);
  // An empty string is dropped as though absent. An empty caption, for example, makes captionTool
  // clear the caption.
  if (text && text->empty()) return std::nullopt;
  return text;
}

/// A value as the agent reads it: a string unchanged, a number in decimal.
std::string plainText(const json::object& entry, std::string_view key,
                      const std::string& missing = "") {
  // A missing key gives the fallback, such as "?" for an id. Numbers that integralValue accepts
  // print as decimal integers, and any other value is written as JSON text.
  auto it = entry.find(key);
  if (it == entry.end()) return missing;
  const json::value& value = it->value();
  if (value.is_string()) return std::string(value.get_string());
  if (auto integral = base::integralValue(value)) return std::to_string(*integral);
  return json::serialize(value);
}

/// The objects of one of the browser's lists that belong to this agent.
std::vector<const json::object*> ownEntries(const json::object& reply, std::string_view key,
                                            const std::string& agent) {
  std::vector<const json::object*> entries;
  // Items that are not objects, or whose "agent" is not exactly this agent's name, are left out.
  for (const auto& item : base::arrayOrEmpty(reply, key)) {
    const json::object* entry = item.if_object();
    if (entry && base::stringAt(*entry, "agent") == agent) entries.push_back(entry);
  }
  return entries;
}

/// Sends one command about a tab of this agent's. The browser's control commands carry no
/// agent name, so the tab's owner is confirmed first.
std::int64_t runOnOwnTab(const ToolCall& call, Browser& browser,
                         const std::function<std::vector<std::string>(const std::string&)>& words) {
  // The ownership check comes before the command is built and sent, so the words are only produced
  // for a confirmed tab.
  std::int64_t id = browser.tabId(call.tab);
  browser.confirmOwnTab(id);
  browser.control(words(std::to_string(id)));
  return id;
}

}  // namespace

// It opens a tab under this agent's name, adopts it in the browser, waits for the page to settle,
// and replies with where it landed.
ToolReply openTool(const ToolCall& call, Browser& browser) {
  auto url = nonEmpty(call, "url");
  if (!url) throw ToolError("`url` is required");
  if (auto refusal = agent::AgentReach::browserPage(*url)) throw ToolError(*refusal);
  std::vector<std::string> words{"agent", "open", "--agent", browser.agent()};
  if (auto label = nonEmpty(call, "label")) {
    words.push_back("--label");
    words.push_back(*label);
  }
  // The url goes after every option, so a label is never read as the url.
  words.push_back(*url);

  json::object reply = browser.control(words);
  std::optional<std::int64_t> id = base::integralAt(reply, "id");
  std::optional<std::string> targetId = base::stringAt(reply, "targetId");
  // Adopting needs both values, so a reply that lacks either one counts as a failed open.
  if (!id || !targetId) throw ToolError("Vesk didn't open the tab");
  browser.adopt(*id, std::move(*targetId));
  // The new tab starts on about:blank, already complete; that is not the page asked for.
  auto wait = browser::LoadWait::before(browser, url->starts_with("about:")
                                                     ? browser::LoadWait::Kind::ready
                                                     : browser::LoadWait::Kind::newTab);
  // The wait is set up before the session is attached and settled on.
  auto attached = browser.session(*id);
  browser::settle(browser, *attached.cdp, attached.session, 15, wait);
  return textReply("Opened " + browser::where(browser, *attached.cdp, attached.session, *id) +
                   ". Read it with `snapshot`.");
}

// Two of the browser's lists are merged. "tabs" gives lines such as "3: name · title · url", with
// a note when the tab is waiting on the Owner, and "shown" gives the tabs in the Owner's window.
ToolReply tabsTool(const ToolCall&, Browser& browser) {
  json::object reply = browser.control({"agent", "tabs"});
  std::string text;
  auto addLine = [&](const std::string& line) {
    // A newline goes only between lines, so the reply has none at its end.
    if (!text.empty()) text += '\n';
    text += line;
  };
  for (const json::object* tab : ownEntries(reply, "tabs", browser.agent())) {
    std::string line = plainText(*tab, "id", "?") + ": " + plainText(*tab, "name") + " \u00b7 " +
                       plainText(*tab, "title") + " \u00b7 " + plainText(*tab, "url");
    if (auto needs = base::stringAt(*tab, "needs")) {
      line += " \u00b7 waiting on the Owner: " + *needs;
    }
    addLine(line);
  }
  for (const json::object* tab : ownEntries(reply, "shown", browser.agent())) {
    addLine(plainText(*tab, "id", "?") + ": " + plainText(*tab, "name") +
            " \u00b7 in the Owner's window \u00b7 " + plainText(*tab, "url"));
  }
  // The text is empty only when neither list held an entry of this agent's.
  if (text.empty()) return textReply("No agent tabs. Open one with `open`.");
  return textReply(text);
}

// A missing "why" is sent as "needs you". An empty one is sent as it is, because it is read with
// stringAt and not with nonEmpty.
ToolReply handoffTool(const ToolCall& call, Browser& browser) {
  std::int64_t id = runOnOwnTab(call, browser, [&](const std::string& tab) {
    std::vector<std::string> words{"agent", "handoff", tab,
                                   stringAt(call.args, "why").value_or("needs you")};
    if (auto caption = nonEmpty(call, "caption")) {
      words.push_back("--caption");
      words.push_back(*caption);
    }
    return words;
  });
  return textReply(
      "Handed tab " + std::to_string(id) +
      " to the Owner: it's at the top of his sidebar with a Needs you badge, and macOS "
      "showed a notification. Tell him in your reply too. Your connection keeps working on "
      "the tab; use `wait` or `snapshot` to see when he's done.");
}

ToolReply showTool(const ToolCall& call, Browser& browser) {
  std::int64_t id = runOnOwnTab(call, browser, [&](const std::string& tab) {
    std::vector<std::string> words{"agent", "show", tab};
    if (auto caption = nonEmpty(call, "caption")) {
      words.push_back("--caption");
      words.push_back(*caption);
    }
    return words;
  });
  return textReply("Tab " + std::to_string(id) + " is in the Owner's window.");
}

// The text is read once, outside the lambda, so both the command and the reply see the same value.
// Without text, no text argument is sent.
ToolReply captionTool(const ToolCall& call, Browser& browser) {
  auto text = nonEmpty(call, "text");
  std::int64_t id = runOnOwnTab(call, browser, [&](const std::string& tab) {
    std::vector<std::string> words{"agent", "caption", tab};
    if (text) words.push_back(*text);
    return words;
  });
  if (!text) return textReply("Cleared the caption.");
  return textReply("Captioned tab " + std::to_string(id) + ".");
}

ToolReply labelTool(const ToolCall& call, Browser& browser) {
  std::int64_t id = runOnOwnTab(call, browser, [&](const std::string& tab) {
    // A missing label is sent as an empty string.
    return std::vector<std::string>{"agent", "label", tab,
                                    stringAt(call.args, "label").value_or("")};
  });
  return textReply("Renamed tab " + std::to_string(id) + ".");
}

ToolReply doneTool(const ToolCall& call, Browser& browser) {
  std::int64_t id = runOnOwnTab(call, browser, [&](const std::string& tab) {
    std::vector<std::string> words{"agent", "done", tab};
    if (auto outcome = nonEmpty(call, "outcome")) words.push_back(*outcome);
    return words;
  });
  // The browser forgets the tab only after the control command has returned.
  browser.forget(id);
  return textReply("Logged and closed tab " + std::to_string(id) + ".");
}

ToolReply closeTool(const ToolCall& call, Browser& browser) {
  std::int64_t id = runOnOwnTab(call, browser, [](const std::string& tab) {
    return std::vector<std::string>{"agent", "close", tab};
  });
  // As with done, the tab is forgotten only after the close command has returned.
  browser.forget(id);
  return textReply("Closed tab " + std::to_string(id) + ".");
}

}  // namespace vesk::mcp
