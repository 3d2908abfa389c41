#include "host/agent_tabs.h"

#include <charconv>
#include <exception>
#include <utility>

#include "core/base/framing.h"
#include "core/base/graphemes.h"
#include "core/model/omnibox.h"

namespace vesk::host {
namespace {

using base::Framing::refusal;

// Labels and fallback names are cut where the Owner's sidebar cuts them.
constexpr std::size_t kLabelCharacters = 40;

boost::json::object ok() { return {{"ok", true}}; }

// Reads the command's shape and names what it takes, so the agent can fix its words.
boost::json::object malformed(const char* usage) {
  return refusal(std::string("Vesk couldn't read that command; it takes: ") + usage);
}

std::string shortWord(const std::string& word) { return base::graphemeCut(word, 40); }

boost::json::object noSuchTab(const std::string& word) {
  return refusal("No agent tab " + shortWord(word) + ". `tabs` lists yours.");
}

}  // namespace

std::string addressFor(const std::string& text) {
  auto destination = model::Omnibox::classify(text);
  return destination ? destination->url : "about:blank";
}

AgentTabs::AgentTabs(Pages& pages, Hooks hooks, Options options)
    : pages_(pages), hooks_(std::move(hooks)), options_(options) {}

boost::json::object AgentTabs::run(const Words& words) {
  struct Command {
    const char* verb;
    boost::json::object (AgentTabs::*handler)(const Words&);
  };
  static constexpr Command kCommands[] = {
      {"endpoint", &AgentTabs::endpoint}, {"tabs", &AgentTabs::tabs},
      {"open", &AgentTabs::open},         {"handoff", &AgentTabs::handoff},
      {"show", &AgentTabs::show},         {"caption", &AgentTabs::caption},
      {"label", &AgentTabs::label},       {"done", &AgentTabs::done},
      {"close", &AgentTabs::close},
  };
  if (words.empty()) return refusal("Vesk got an empty command");
  if (words[0] == "agent" && words.size() >= 2) {
    for (const Command& command : kCommands) {
      if (words[1] == command.verb) return (this->*command.handler)(words);
    }
  }
  std::string named = shortWord(words[0]);
  if (words.size() >= 2) {
    named += ' ';
    named += shortWord(words[1]);
  }
  return refusal("Vesk doesn't know the command `" + named + "`");
}

boost::json::object AgentTabs::endpoint(const Words& words) {
  if (!(words.size() == 2 || (words.size() == 4 && words[2] == "--agent"))) {
    return malformed("agent endpoint [--agent NAME]");
  }
  // Every agent gets the browser's own endpoint for now; a gateway in front of it would
  // hand each agent its own address here.
  try {
    return {{"ws", pages_.devtoolsUrl()}};
  } catch (const std::exception& error) {
    return refusal(error.what());
  }
}

boost::json::object AgentTabs::tabs(const Words& words) {
  if (words.size() != 2) return malformed("agent tabs");
  std::map<std::string, PageInfo> pages;
  try {
    pages = pages_.pages();
  } catch (const std::exception& error) {
    log(std::string("can't list the browser's pages: ") + error.what());
  }

  std::lock_guard lock(mutex_);
  boost::json::array listed;
  boost::json::array shown;
  for (auto& [id, tab] : tabs_) {
    std::string title;
    std::string targetId;
    if (auto page = pages.find(tab.targetId); page != pages.end() && !tab.targetId.empty()) {
      title = page->second.title;
      if (!page->second.url.empty()) tab.url = page->second.url;
      targetId = tab.targetId;
    }
    // Unlabelled tabs go by their title, or by their address until the page has one.
    std::string name = !tab.label.empty() ? tab.label
                       : !title.empty()   ? base::graphemeCut(title, kLabelCharacters)
                                          : base::graphemeCut(tab.url, kLabelCharacters);
    boost::json::object entry{{"id", id},       {"agent", tab.agent}, {"name", name},
                              {"title", title}, {"url", tab.url},     {"targetId", targetId}};
    if (tab.handedOff) entry["needs"] = tab.needs;
    if (!tab.caption.empty()) entry["caption"] = tab.caption;
    (tab.shown ? shown : listed).push_back(std::move(entry));
  }
  return {{"tabs", std::move(listed)}, {"shown", std::move(shown)}};
}

boost::json::object AgentTabs::open(const Words& words) {
  static const char* usage = "agent open --agent NAME [--label LABEL] URL-OR-WORDS";
  // The address is always the last word, and the label sits in a fixed place, so that text
  // beginning with "--" is never taken for an option.
  if (words.size() < 5 || words[2] != "--agent" || words[3].empty()) return malformed(usage);
  std::string label;
  if (words.size() == 7 && words[4] == "--label") {
    label = base::graphemeCut(words[5], kLabelCharacters);
  } else if (words.size() != 5) {
    return malformed(usage);
  }
  std::string address = addressFor(words.back());

  std::string targetId;
  try {
    targetId = pages_.open(address);
  } catch (const std::exception& error) {
    return refusal(std::string("Vesk couldn't open the tab: ") + error.what());
  }

  std::lock_guard lock(mutex_);
  AgentTab tab;
  tab.id = nextId_++;
  tab.agent = words[3];
  tab.label = label;
  tab.targetId = targetId;
  tab.url = address;
  tab.opened = std::chrono::system_clock::now();
  tabs_[tab.id] = tab;
  log("agent " + tab.agent + " opened tab " + std::to_string(tab.id) + " at " + address);
  return {{"id", tab.id}, {"targetId", targetId}};
}

std::optional<AgentTab> AgentTabs::changeTab(const std::string& word,
                                             const std::function<void(AgentTab&)>& change) {
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), id);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = tabs_.find(id);
  if (found == tabs_.end()) return std::nullopt;
  if (change) change(found->second);
  return found->second;
}

std::optional<AgentTab> AgentTabs::find(const std::string& word) { return changeTab(word); }

std::map<std::string, std::string> AgentTabs::owners() {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> owners;
  for (const auto& [id, tab] : tabs_) {
    if (!tab.targetId.empty()) owners[tab.targetId] = tab.agent;
  }
  return owners;
}

boost::json::object AgentTabs::handoff(const Words& words) {
  // agent handoff ID [REASON] [--caption TEXT], the reason always in the fourth place.
  bool withCaption = words.size() == 6 && words[4] == "--caption";
  if (!(words.size() == 3 || words.size() == 4 || withCaption)) {
    return malformed("agent handoff ID [REASON] [--caption TEXT]");
  }
  std::optional<AgentTab> tab = changeTab(words[2], [&](AgentTab& changed) {
    changed.handedOff = true;
    changed.needs = words.size() >= 4 ? words[3] : "needs you";
    if (withCaption) changed.caption = words[5];
  });
  if (!tab) return noSuchTab(words[2]);
  std::string body = "Tab " + std::to_string(tab->id) + " (" + tab->agent + "): " + tab->needs;
  if (withCaption) drawCaption(tab->id, tab->targetId, words[5]);
  log("handoff: " + body);
  if (hooks_.notify) hooks_.notify("Vesk: an agent needs you", body);
  bringForward(tab->targetId);
  return ok();
}

boost::json::object AgentTabs::show(const Words& words) {
  bool withCaption = words.size() == 5 && words[3] == "--caption";
  if (!(words.size() == 3 || withCaption)) return malformed("agent show ID [--caption TEXT]");
  std::optional<AgentTab> tab = changeTab(words[2], [&](AgentTab& changed) {
    changed.shown = true;
    if (withCaption) changed.caption = words[4];
  });
  if (!tab) return noSuchTab(words[2]);
  log("agent " + tab->agent + " showed tab " + std::to_string(tab->id) + " to the Owner");
  if (withCaption) drawCaption(tab->id, tab->targetId, words[4]);
  bringForward(tab->targetId);
  return ok();
}

boost::json::object AgentTabs::caption(const Words& words) {
  if (words.size() != 3 && words.size() != 4) return malformed("agent caption ID [TEXT]");
  std::optional<AgentTab> tab = changeTab(words[2], [&](AgentTab& changed) {
    changed.caption = words.size() == 4 ? words[3] : std::string();
  });
  if (!tab) return noSuchTab(words[2]);
  drawCaption(tab->id, tab->targetId, tab->caption);
  return ok();
}

void AgentTabs::bringForward(const std::string& targetId) {
  if (!options_.bringToFront || targetId.empty()) return;
  try {
    pages_.bringToFront(targetId);
  } catch (const std::exception& error) {
    log(std::string("can't bring the tab forward: ") + error.what());
  }
}

// Drawing talks to the browser, so it happens outside the lock: the browser's events take
// the same lock.
void AgentTabs::drawCaption(std::int64_t id, const std::string& targetId, const std::string& text) {
  if (!options_.drawCaptions || targetId.empty()) return;
  try {
    pages_.drawCaption(targetId, text);
  } catch (const std::exception& error) {
    log("can't draw the caption of tab " + std::to_string(id) + ": " + error.what());
  }
}

boost::json::object AgentTabs::label(const Words& words) {
  if (words.size() != 3 && words.size() != 4) return malformed("agent label ID LABEL");
  std::optional<AgentTab> tab = changeTab(words[2], [&](AgentTab& changed) {
    changed.label = words.size() == 4 ? base::graphemeCut(words[3], kLabelCharacters) : "";
  });
  if (!tab) return noSuchTab(words[2]);
  return ok();
}

boost::json::object AgentTabs::done(const Words& words) {
  if (words.size() != 3 && words.size() != 4) return malformed("agent done ID [OUTCOME]");
  std::optional<AgentTab> tab = changeTab(words[2]);
  if (!tab) return noSuchTab(words[2]);
  std::string outcome = words.size() == 4 && !words[3].empty() ? words[3] : "(no outcome given)";
  log("done: tab " + std::to_string(tab->id) + " (" + tab->agent + "): " + outcome);
  forgetAndClose(tab->id);
  return ok();
}

boost::json::object AgentTabs::close(const Words& words) {
  if (words.size() != 3) return malformed("agent close ID");
  std::optional<AgentTab> tab = changeTab(words[2]);
  if (!tab) return noSuchTab(words[2]);
  forgetAndClose(tab->id);
  return ok();
}

void AgentTabs::forgetAndClose(std::int64_t id) {
  std::string targetId;
  {
    std::lock_guard lock(mutex_);
    auto found = tabs_.find(id);
    if (found == tabs_.end()) return;
    targetId = found->second.targetId;
    tabs_.erase(found);
  }
  if (targetId.empty()) return;
  try {
    pages_.close(targetId);
  } catch (const std::exception& error) {
    log("can't close the page of tab " + std::to_string(id) + ": " + error.what());
  }
}

void AgentTabs::reopenAll(const std::map<std::string, PageInfo>& lastKnown) {
  std::vector<std::pair<std::int64_t, std::string>> addresses;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, tab] : tabs_) {
      if (auto page = lastKnown.find(tab.targetId); page != lastKnown.end()) {
        if (!page->second.url.empty()) tab.url = page->second.url;
      }
      tab.targetId.clear();
      addresses.emplace_back(id, tab.url);
    }
  }
  for (const auto& [id, address] : addresses) {
    std::string targetId;
    try {
      targetId = pages_.open(address);
    } catch (const std::exception& error) {
      log("can't open tab " + std::to_string(id) + " again: " + error.what());
      continue;
    }
    std::unique_lock lock(mutex_);
    auto found = tabs_.find(id);
    if (found == tabs_.end()) {  // closed while the browser was coming back
      lock.unlock();
      pages_.close(targetId);
      continue;
    }
    found->second.targetId = targetId;
    std::string text = found->second.caption;
    lock.unlock();
    if (!text.empty()) drawCaption(id, targetId, text);
  }
  if (!addresses.empty()) log("opened " + std::to_string(addresses.size()) + " agent tabs again");
}

void AgentTabs::pageGone(const std::string& targetId) {
  std::lock_guard lock(mutex_);
  for (auto it = tabs_.begin(); it != tabs_.end(); ++it) {
    if (!targetId.empty() && it->second.targetId == targetId) {
      log("the page of tab " + std::to_string(it->first) + " was closed in the browser");
      tabs_.erase(it);
      return;
    }
  }
}

void AgentTabs::log(const std::string& line) const {
  if (hooks_.log) hooks_.log(line);
}

}  // namespace vesk::host
