#include "browser/browser.h"

#include <boost/url/parse.hpp>

#include "browser/control.h"
#include "browser/tool_error.h"
#include "core/base/json_args.h"

namespace vesk::browser {
namespace {

namespace json = boost::json;

const json::array& listMember(const json::object& reply, std::string_view key) {
  static const json::array kEmpty;
  auto it = reply.find(key);
  if (it == reply.end() || !it->value().is_array()) return kEmpty;
  return it->value().get_array();
}

/// The first entry of the list whose integral `id` is `id`.
const json::object* entryFor(const json::array& list, std::int64_t id) {
  for (const auto& item : list) {
    const json::object* entry = item.if_object();
    if (!entry) continue;
    auto idIt = entry->find("id");
    if (idIt == entry->end()) continue;
    if (base::integralValue(idIt->value()) == id) return entry;
  }
  return nullptr;
}

bool ownedBy(const json::object& entry, const std::string& agent) {
  auto it = entry.find("agent");
  return it != entry.end() && it->value().is_string() && it->value().get_string() == agent;
}

std::string tabText(std::int64_t id) { return "Tab " + std::to_string(id); }

std::string belongsToAnother(std::int64_t id) {
  return tabText(id) + " belongs to another agent. Open your own with `open`.";
}

std::string noAgentTab(std::int64_t id) {
  return "No agent tab " + std::to_string(id) + ". `tabs` lists yours.";
}

}  // namespace

Browser::Browser(std::string agentName)
    : Browser(std::move(agentName),
              [](const std::vector<std::string>& words) { return Control::run(words); }) {}

Browser::Browser(std::string agentName, ControlRunner control)
    : Browser(std::move(agentName), std::move(control), Timing{}) {}

Browser::Browser(std::string agentName, ControlRunner control, Timing timing)
    : agent(std::move(agentName)), control_(std::move(control)), timing_(timing) {}

json::object Browser::control(const std::vector<std::string>& words) const {
  Control::encode(words);  // refuses agent text that would split into extra words
  return control_(words);
}

std::shared_ptr<CDPConnection> Browser::cdp() {
  if (connection && !connection->isClosed()) return connection;
  connection.reset();
  for (auto& [id, state] : tabs) state->session.reset();

  json::object reply = control({"agent", "endpoint", "--agent", agent});
  auto ws = reply.find("ws");
  if (ws == reply.end() || !ws->value().is_string() ||
      !boost::urls::parse_uri(ws->value().get_string())) {
    throw ToolError("Vesk gave no DevTools URL");
  }
  std::string url(ws->value().get_string());
  // Page commands run as the Owner; only a browser on this computer may receive them.
  if (!CDPConnection::isLoopbackWebSocket(url)) {
    throw ToolError(
        "Vesk gave a DevTools URL that isn't a ws:// address on this computer, so it wasn't "
        "used. Ask the Owner.");
  }
  auto fresh = CDPConnection::open(url);
  fresh->setWaitSlice(timing_.waitSlice);
  // A new document reuses backend node ids, so refs from before a main-frame navigation could
  // name unrelated elements; remember which sessions navigated so their refs get dropped.
  fresh->setEventHandler([navigations = navigations_](const std::string& method,
                                                      const json::object& params,
                                                      const std::string& sessionId) {
    if (method != "Page.frameNavigated" || sessionId.empty()) return;
    auto frame = params.find("frame");
    if (frame == params.end() || !frame->value().is_object() ||
        frame->value().get_object().contains("parentId")) {
      return;
    }
    std::lock_guard guard(navigations->lock);
    navigations->sessions.insert(sessionId);
  });
  fresh->call("Browser.getVersion", {}, std::nullopt, 10);
  connection = fresh;
  return connection;
}

std::int64_t Browser::tabId(std::optional<std::int64_t> tab) const {
  if (tab) return *tab;
  if (current) return *current;
  throw ToolError("No tab yet. Open one with `open`, or pass `tab` (see `tabs`).");
}

Browser::Attached Browser::session(std::int64_t id) {
  auto live = cdp();
  std::shared_ptr<TabState> state;
  if (auto it = tabs.find(id); it != tabs.end()) {
    state = it->second;
    // Chromium drops a session when its page crashes or is swapped; attach afresh once.
    if (state->session && live->sessionLost(*state->session)) state->session.reset();
    if (state->session) {
      {
        std::lock_guard guard(navigations_->lock);
        if (navigations_->sessions.erase(*state->session)) state->refs.clear();
      }
      current = id;
      return {live, *state->session, state};
    }
  } else {
    std::string target = lookupTarget(id);
    state = std::make_shared<TabState>(id);
    state->targetId = target;
    tabs[id] = state;
  }

  json::object reply;
  auto attachTo = [&](const std::string& target) {
    return live->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}},
                      std::nullopt, 30);
  };
  try {
    reply = attachTo(state->targetId);
  } catch (const ToolError&) {
    state->targetId = lookupTarget(id);
    reply = attachTo(state->targetId);
  }
  auto sessionIt = reply.find("sessionId");
  if (sessionIt == reply.end() || !sessionIt->value().is_string()) {
    throw ToolError("Vesk didn't attach tab " + std::to_string(id));
  }
  std::string session(sessionIt->value().get_string());
  // Behind a dialog that was open before we attached, these enables get no answer and its
  // opening event never comes. Notice that once here, so later calls don't each wait it out:
  // a silent Page.enable is followed by a script probe, the remaining enables are sent without
  // waiting (Chromium runs them once the dialog goes) and the tab remembers the dialog.
  auto seconds = [](std::chrono::nanoseconds span) {
    return std::chrono::duration<double>(span).count();
  };
  bool blocked = false;
  for (std::string_view domain : {"Page.enable", "DOM.enable", "Accessibility.enable"}) {
    const bool first = domain == "Page.enable";
    const double wait = blocked ? 0 : seconds(first ? timing_.firstEnableWait : timing_.enableWait);
    try {
      live->call(std::string(domain), {}, session, wait);
    } catch (const ToolError& error) {
      if (!first) continue;
      blocked = heldByDialog(*live, session);
      // A page that runs scripts was only busy: its enable gets the usual time.
      if (!blocked && error.message().find("got no answer") != std::string::npos) {
        try {
          live->call(std::string(domain), {}, session, seconds(timing_.enableWait));
        } catch (const ToolError&) {
        }
      }
    }
  }
  state->blockedByDialog = blocked;
  state->session = session;
  state->refs.clear();
  {
    std::lock_guard guard(navigations_->lock);
    navigations_->sessions.erase(session);
  }
  current = id;
  return {live, session, state};
}

void Browser::adopt(std::int64_t id, std::string targetId) {
  auto state = std::make_shared<TabState>(id);
  state->targetId = std::move(targetId);
  tabs[id] = state;
  current = id;
}

void Browser::forget(std::int64_t id) {
  tabs.erase(id);
  if (current == id) current.reset();
}

std::string Browser::lookupTarget(std::int64_t id) const {
  json::object reply = control({"agent", "tabs"});
  if (const json::object* entry = entryFor(listMember(reply, "tabs"), id)) {
    if (!ownedBy(*entry, agent)) throw ToolError(belongsToAnother(id));
    auto target = entry->find("targetId");
    if (target != entry->end() && target->value().is_string() &&
        !target->value().get_string().empty()) {
      return std::string(target->value().get_string());
    }
    throw ToolError(tabText(id) + " is still loading; try again");
  }
  if (entryFor(listMember(reply, "shown"), id)) {
    throw ToolError(tabText(id) +
                    " is in the Owner's window now, and this connection lost it. Ask him, or "
                    "open a new tab.");
  }
  throw ToolError(noAgentTab(id));
}

void Browser::confirmOwnTab(std::int64_t id) const {
  json::object reply = control({"agent", "tabs"});
  for (const char* list : {"tabs", "shown"}) {
    if (const json::object* entry = entryFor(listMember(reply, list), id)) {
      if (!ownedBy(*entry, agent)) throw ToolError(belongsToAnother(id));
      return;
    }
  }
  throw ToolError(noAgentTab(id));
}

}  // namespace vesk::browser
