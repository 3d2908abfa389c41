// The `code` tool: waits for the one-time code the tab's site sent the Owner and, when it
// came from that site and the agent names the field, types it there.

#include <optional>
#include <string>

#include "browser/probes.h"
#include "browser/tool_error.h"
#include "core/agent/key_press.h"
#include "core/base/json.h"
#include "mcp/codes.h"
#include "mcp/tools.h"

namespace vesk::mcp {
namespace {

using browser::ToolError;

std::string describe(const agent::CodeMessage& message) {
  std::string text = message.source + ", from " + message.sender;
  if (!message.subject.empty()) text += " (\"" + message.subject + "\")";
  return text;
}

std::string joined(const std::vector<std::string>& labels) {
  std::string text;
  for (const auto& label : labels) {
    if (!text.empty()) text += ", ";
    text += label;
  }
  return text;
}

std::optional<double> seconds(const ToolCall& call, std::string_view key) {
  auto value = base::integralAt(call.args, key);
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

ToolReply textReply(std::string text) {
  ToolReply reply;
  reply.text = std::move(text);
  return reply;
}

}  // namespace

ToolReply codeTool(const ToolCall& call, browser::Browser& browser) {
  const std::int64_t id = browser.tabId(call.tab);
  auto attached = browser.session(id);
  auto& cdp = *attached.cdp;

  std::optional<std::string> site;
  try {
    auto value = browser::evaluate("location.hostname", cdp, attached.session, 5);
    if (value && value->is_string()) site = std::string(value->get_string());
  } catch (const std::exception&) {
    // A page that can't be read: any code will do, reported as not from the site.
  }

  // Huge or negative counts are clamped; the search never waits more than an hour.
  Codes::Window window =
      Codes::window(seconds(call, "since_seconds"), seconds(call, "wait_seconds"));
  Codes::Search search = Codes::find(site, window.since, window.wait);

  if (!search.found) {
    std::string looked = search.labels.empty() ? "no mail or texts (gog and chat.db both failed)"
                                               : joined(search.labels);
    throw ToolError("No code arrived in " + looked +
                    ". Press the page's resend button and call `code` again, or `handoff` if "
                    "it goes to an inbox not listed here.");
  }
  const agent::FoundCode& found = *search.found;
  if (!found.fromSite) {
    return textReply("No code from " + (site ? *site : std::string("this site")) +
                     " yet. The newest code is " + found.code + ", in " + describe(found.message) +
                     "; enter it only if that's the sender this page uses.");
  }

  auto ref = base::stringAt(call.args, "ref");
  if (!ref || ref->empty()) {
    return textReply("Code " + found.code + ", in " + describe(found.message) + ".");
  }

  // Typed at the caret: unlike `fill`, whatever the field holds is not selected first.
  const std::int64_t node = browser::nodeFor(browser, *ref, attached);
  browser::nodeCall(cdp, attached.session, "DOM.focus", node);
  bool typed = true;
  try {
    cdp.call("Input.insertText", {{"text", found.code}}, attached.session, 30);
  } catch (const browser::CDPError& error) {
    // A field whose input handler opens a dialog: the code is in, the dialog waits.
    if (error.kind() != browser::CDPError::Kind::dialog && !cdp.dialog(attached.session)) throw;
    typed = false;
  }
  if (typed && base::boolAt(call.args, "submit").value_or(false)) {
    auto wait = browser::LoadWait::before(browser, browser::LoadWait::Kind::mayNavigate);
    if (sendKeys(cdp, attached.session, *agent::KeyPress::parse("Enter"), 10)) {
      browser::settle(browser, cdp, attached.session, 10, wait);
    }
  }
  return textReply("Entered code " + found.code + ", from " + describe(found.message) + ". " +
                   browser::where(browser, cdp, attached.session, id));
}

}  // namespace vesk::mcp
