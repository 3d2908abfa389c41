#include "browser/browser.h"

#include <boost/url/parse.hpp>
#include <cstdio>

#include "browser/control.h"
#include "browser/probes.h"
#include "browser/tool_error.h"
#include "core/base/json.h"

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

// Runs the words on the control socket. When no Vesk answers, standard error says which
// folder was looked in: an agent app's server may have been started without the
// `VESK_PROFILE` of the host it was meant for. The agent's sentence stays as it is.
json::object runControl(const std::vector<std::string>& words) {
  base::Environment environment = base::currentEnvironment();
  std::string socket = Control::socketPath(environment);
  try {
    return Control::run(words, Control::Options{socket});
  } catch (const ToolError& error) {
    if (error.message().starts_with("Vesk is not running")) {
      bool set = environment.contains("VESK_PROFILE") && !environment.at("VESK_PROFILE").empty();
      std::fprintf(stderr, "vesk-mcp: no Vesk answers in %s (%s), at %s\n",
                   Control::folder(environment).c_str(),
                   set ? "VESK_PROFILE" : "the default folder; VESK_PROFILE is not set",
                   socket.c_str());
    }
    throw;
  }
}

}  // namespace

Browser::Browser(std::string agentName) : Browser(std::move(agentName), runControl) {}

Browser::Browser(std::string agentName, ControlRunner control)
    : Browser(std::move(agentName), std::move(control), Timing{}) {}

Browser::Browser(std::string agentName, ControlRunner control, Timing timing)
    : agent_(std::move(agentName)), control_(std::move(control)), timing_(timing) {}

std::shared_ptr<Browser::TabState> Browser::tab(std::int64_t id) const {
  auto it = tabs_.find(id);
  return it == tabs_.end() ? nullptr : it->second;
}

Browser::TabState* Browser::tabOn(const std::string& session) const {
  for (const auto& [id, state] : tabs_) {
    if (state->session == session) return state.get();
  }
  return nullptr;
}

json::object Browser::control(const std::vector<std::string>& words) const {
  Control::encode(words);  // refuses agent text that would split into extra words
  return control_(words);
}

std::shared_ptr<CDPConnection> Browser::cdp() {
  if (connection_ && !connection_->isClosed()) return connection_;
  connection_.reset();
  for (auto& [id, state] : tabs_) {
    if (state->session) loads_->forget(*state->session);
    state->session.reset();
  }

  json::object reply = control({"agent", "endpoint", "--agent", agent_});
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
  // The pages' events say when a navigation starts and its document commits and loads; a new
  // document also reuses backend node ids, so refs from before it are dropped.
  fresh->setEventHandler(
      [loads = loads_](const std::string& method, const json::object& params,
                       const std::string& sessionId) { loads->handle(method, params, sessionId); });
  fresh->call("Browser.getVersion", {}, std::nullopt, 10);
  connection_ = fresh;
  return connection_;
}

std::int64_t Browser::tabId(std::optional<std::int64_t> tab) const {
  if (tab) return *tab;
  if (current_) return *current_;
  throw ToolError("No tab yet. Open one with `open`, or pass `tab` (see `tabs`).");
}

Browser::Attached Browser::session(std::int64_t id) {
  auto live = cdp();
  std::shared_ptr<TabState> state;
  if (auto it = tabs_.find(id); it != tabs_.end()) {
    state = it->second;
    // Chromium drops a session when its page crashes or is swapped; attach afresh once.
    if (state->session && live->sessionLost(*state->session)) {
      loads_->forget(*state->session);
      state->session.reset();
    }
    if (state->session) {
      if (loads_->takeNavigated(*state->session)) {
        state->refs.clear();
        state->rest.reset();
      }
      current_ = id;
      return {live, *state->session, state};
    }
  } else {
    std::string target = lookupTarget(id);
    state = std::make_shared<TabState>(id);
    state->targetId = target;
    tabs_[id] = state;
  }

  json::object reply;
  auto attachTo = [&](const std::string& target) {
    return live->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}},
                      std::nullopt, 30);
  };
  try {
    reply = attachTo(state->targetId);
  } catch (const CDPError&) {
    state->targetId = lookupTarget(id);
    reply = attachTo(state->targetId);
  }
  auto sessionIt = reply.find("sessionId");
  if (sessionIt == reply.end() || !sessionIt->value().is_string()) {
    throw ToolError("Vesk didn't attach tab " + std::to_string(id));
  }
  std::string session(sessionIt->value().get_string());
  // A page's main frame has its target's id; its events are followed from the first enable.
  loads_->attach(session, state->targetId);
  // Behind a dialog that was open before we attached, these enables get no answer and its
  // opening event never comes. Notice that once here, so later calls don't each wait it out:
  // a silent Page.enable is followed by a script probe, the remaining enables are sent without
  // waiting (Chromium runs them once the dialog goes) and the tab remembers the dialog.
  auto seconds = [](std::chrono::nanoseconds span) {
    return std::chrono::duration<double>(span).count();
  };
  bool blocked = false;
  for (std::string_view domain :
       {"Page.enable", "Page.setLifecycleEventsEnabled", "DOM.enable", "Accessibility.enable"}) {
    const bool first = domain == "Page.enable";
    const double wait = blocked ? 0 : seconds(first ? timing_.firstEnableWait : timing_.enableWait);
    json::object params;
    if (domain == "Page.setLifecycleEventsEnabled") params["enabled"] = true;
    try {
      live->call(std::string(domain), params, session, wait);
    } catch (const CDPError& error) {
      if (!first) continue;
      blocked = heldByDialog(*this, *live, session);
      // A page that runs scripts was only busy: its enable gets the usual time.
      if (!blocked && error.kind() == CDPError::Kind::timedOut) {
        try {
          live->call(std::string(domain), {}, session, seconds(timing_.enableWait));
        } catch (const CDPError&) {
        }
      }
    }
  }
  if (!blocked) seedMainFrame(*live, session);
  state->blockedByDialog = blocked;
  state->session = session;
  state->refs.clear();
  state->rest.reset();
  loads_->takeNavigated(session);
  current_ = id;
  return {live, session, state};
}

void Browser::adopt(std::int64_t id, std::string targetId) {
  auto state = std::make_shared<TabState>(id);
  state->targetId = std::move(targetId);
  tabs_[id] = state;
  current_ = id;
}

void Browser::forget(std::int64_t id) {
  if (auto it = tabs_.find(id); it != tabs_.end()) {
    if (it->second->session) loads_->forget(*it->second->session);
    tabs_.erase(it);
  }
  if (current_ == id) current_.reset();
}

void Browser::seedMainFrame(CDPConnection& cdp, const std::string& session) {
  // Events tell only of what happens from now on; the tree says which document is there.
  try {
    json::object reply = cdp.call("Page.getFrameTree", {}, session,
                                  std::chrono::duration<double>(timing_.enableWait).count());
    const json::object* tree = base::objectAt(reply, "frameTree");
    const json::object* frame = tree ? base::objectAt(*tree, "frame") : nullptr;
    if (!frame) return;
    auto text = [&](std::string_view key) { return base::stringOr(*frame, key); };
    loads_->seed(session, text("id"), text("loaderId"), text("url"));
  } catch (const CDPError&) {
  }
}

std::string Browser::lookupTarget(std::int64_t id) const {
  json::object reply = control({"agent", "tabs"});
  if (const json::object* entry = entryFor(listMember(reply, "tabs"), id)) {
    if (!ownedBy(*entry, agent_)) throw ToolError(belongsToAnother(id));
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
      if (!ownedBy(*entry, agent_)) throw ToolError(belongsToAnother(id));
      return;
    }
  }
  throw ToolError(noAgentTab(id));
}

}  // namespace vesk::browser
