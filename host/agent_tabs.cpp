/*
 * Keeps the table of tabs opened for agents and answers the `agent <verb>` commands on it. The
 * browser's events (pages gone, changed, downloading, popups, a browser restart) also update the
 * table. All tab state sits in tabs_ under mutex_, and every change calls saveLocked, which posts
 * a snapshot to the Store thread that writes agent-tabs.json and runs the daily expiry. Page
 * scripts (captions, passkey watchers) run on the PageJobs thread, and browser calls are made
 * outside the lock. start() must run before the table holds the file's tabs, and the destructor
 * stops the table before ending the page thread and then the store thread.
 */
#include "host/agent_tabs.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include "core/agent/agent_caption.h"
#include "core/agent/agent_front.h"
#include "core/agent/agent_name.h"
#include "core/agent/agent_passkey.h"
#include "core/agent/agent_reach.h"
#include "core/agent/agent_tabs_file.h"
#include "core/base/framing.h"
#include "core/base/graphemes.h"
#include "core/base/json.h"
#include "core/base/scheduler.h"
#include "core/model/json_file.h"
#include "core/model/omnibox.h"
#include "host/agent_tokens.h"

namespace vesk::host {
namespace {

using agent::AgentTabsFile;
using base::Framing::refusal;

// Within a minute an agent's use of a tab changes nothing worth a write.
constexpr double kTouchEvery = 60;
// Every minute the store thread checks for tabs to close as expired.
constexpr double kExpiryEvery = 60;
constexpr const char* kFileName = "agent-tabs.json";

boost::json::object ok() { return {{"ok", true}}; }

// Words echoed back in refusals are cut to 40 graphemes.
std::string shortWord(const std::string& word) { return base::graphemeCut(word, 40); }

boost::json::object noSuchTab(const std::string& word) {
  return refusal("No agent tab " + shortWord(word) + ". `tabs` lists yours.");
}

// The file keeps an absent field rather than an empty string, so saveLocked writes label and
// caption through this.
std::optional<std::string> orNone(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Seconds since the epoch as a double, the form `opened` takes in the file; timeOf turns it back.
double secondsOf(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::chrono::system_clock::time_point timeOf(double seconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds)));
}

// Empty when the address doesn't parse or has no authority, as with "about:blank", so trustedSite
// then gets no host to match.
std::string hostOf(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return {};
  return parsed->host();
}

}  // namespace

// The file is written, and expiry runs, on a thread of its own, so that neither a command
// nor the browser's events wait on the disk.
struct AgentTabs::Store {
  boost::asio::io_context context;
  // Keeps context.run() from returning while the queue is empty; finish resets it.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
  // Timers posted through this run on the store thread, so scheduleExpiry must be called there.
  base::AsioScheduler scheduler{context};
  // Created on the store thread by start(); it stays null when no folder is given.
  std::unique_ptr<model::JSONFile<AgentTabsFile>> file;
  // Zero means no expiry timer is pending.
  base::Scheduler::Token expiry = 0;
  std::thread thread;

  void post(std::function<void()> job) { boost::asio::post(context, std::move(job)); }

  // Runs what was posted so far and ends the thread; later posts never run.
  void finish() {
    if (!thread.joinable()) return;
    // Cancelling the timer keeps a pending expiry from holding run() open after the guard is gone.
    post([this] {
      if (expiry) scheduler.cancel(expiry);
      expiry = 0;
      if (file) file->cancel();
    });
    work.reset();
    thread.join();
  }
};

// The pages' scripts (captions, passkey watchers) are put in place on a thread of their own:
// a page that answers nothing then holds up neither a command nor the file.
struct AgentTabs::PageJobs {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
  // Started as the object is built, so context and work must stay declared before it.
  std::thread thread{[this] { context.run(); }};

  void post(std::function<void()> job) { boost::asio::post(context, std::move(job)); }

  // Ends the thread once the job under way is done; the others are dropped, since the
  // browser is going away with its pages.
  void finish() {
    if (!thread.joinable()) return;
    work.reset();
    context.stop();
    thread.join();
  }
};

// Uses the omnibox's classification; text that classifies to nothing, an empty one for example,
// opens about:blank.
std::string addressFor(const std::string& text) {
  auto destination = model::Omnibox::classify(text);
  return destination ? destination->url : "about:blank";
}

// The result is "(function)(runs)", a call the page runs as it stands. paint removes any earlier
// caption by its id first, so a redraw replaces it and empty runs only remove it. It waits for
// DOMContentLoaded while the page is still loading.
std::string captionScript(const std::string& caption) {
  // The runs travel as JSON data and become text nodes, so no part of the caption is ever
  // read as mark-up by the page.
  static const char* draw = R"JS((runs) => {
  const id = "vesk-agent-caption";
  const paint = () => {
    const old = document.getElementById(id);
    if (old) old.remove();
    if (!runs.length) return;
    const host = document.createElement("vesk-caption");
    host.id = id;
    host.setAttribute("aria-hidden", "true");
    host.style.cssText = "all:initial;position:fixed;left:0;right:0;bottom:0;" +
        "z-index:2147483647;pointer-events:none;";
    const note = document.createElement("div");
    note.style.cssText = "padding:6px 12px;background:rgba(24,24,27,.88);color:#fafafa;" +
        "font:13px/1.4 system-ui,sans-serif;white-space:pre-wrap;pointer-events:none;";
    for (const [style, text] of runs) {
      const into = style === "plain" ? note :
          note.appendChild(document.createElement(style === "bold" ? "b" : "code"));
      text.split("\n").forEach((line, i) => {
        if (i > 0) into.appendChild(document.createElement("br"));
        if (line) into.appendChild(document.createTextNode(line));
      });
    }
    host.attachShadow({mode: "closed"}).appendChild(note);
    (document.body || document.documentElement).appendChild(host);
  };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", paint, {once: true});
  } else {
    paint();
  }
})JS";
  // Indexed by the run's style value, so its order follows that enum: plain, bold, code.
  static constexpr const char* kStyles[] = {"plain", "bold", "code"};
  boost::json::array runs;
  for (const agent::AgentCaption::Run& run : agent::AgentCaption::runs(caption)) {
    runs.push_back(boost::json::array{kStyles[static_cast<int>(run.style)], run.text});
  }
  return std::string("(") + draw + ")(" + base::writeJson(runs) + ")";
}

AgentTabs::AgentTabs(Pages& pages, Hooks hooks, Options options)
    : pages_(pages),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      store_(std::make_unique<Store>()),
      pageJobs_(std::make_unique<PageJobs>()) {
  if (options_.home.empty()) options_.home = agent::AgentName::homeName();
  // Started here rather than in Store, so the thread runs only once store_ is set and its lambda
  // can reach it.
  store_->thread = std::thread([this] { store_->context.run(); });
}

AgentTabs::~AgentTabs() {
  // Stopping first makes saveLocked post nothing more and lets queued page jobs return at once.
  // The store thread ends last, after running the writes already posted.
  stop();
  pageJobs_->finish();
  store_->finish();
}

// The file is read here rather than at construction, so that a host that never starts (its
// socket taken by another) leaves the file alone.
void AgentTabs::start() {
  AgentTabsFile loaded;
  if (!options_.folder.empty()) {
    // The job captures locals by reference, which is valid only because this thread waits for it
    // below.
    std::promise<void> read;
    store_->post([&] {
      // Called when the file can't be read. It tries to copy the file aside and logs either way,
      // and the failure it returns is passed back to the file.
      auto keep = [this, copy = model::JSONFile<AgentTabsFile>::defaultKeep()](
                      const std::filesystem::path& from, const std::filesystem::path& to) {
        std::optional<std::string> failure = copy(from, to);
        if (failure) {
          log(std::string(kFileName) + " can't be read, nor kept aside (" + *failure +
              "), so it stays as it is and no agent tab is kept");
        } else {
          log(std::string(kFileName) + " can't be read; kept it as " + to.filename().string() +
              " and started without its tabs");
        }
        return failure;
      };
      store_->file = std::make_unique<model::JSONFile<AgentTabsFile>>(
          std::filesystem::path(options_.folder) / kFileName, AgentTabsFile{}, 0, 5,
          store_->scheduler, keep);
      loaded = store_->file->value;
      read.set_value();
    });
    read.get_future().wait();
  }
  // reopening decides which kept tabs come back; the rest count as dropped in the log line below.
  std::vector<AgentTabsFile::Tab> back = loaded.reopening(now());
  std::size_t dropped = loaded.tabs.size() - back.size();
  {
    std::lock_guard lock(mutex_);
    // Taking the larger of the two keeps a new tab from reusing an id the file still names.
    nextId_ = std::max(nextId_, loaded.firstFreeId());
    // Without a file nothing is ever written, since saveLocked returns early.
    keeping_ = store_->file != nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    for (const AgentTabsFile::Tab& kept : back) {
      AgentTab tab;
      tab.id = kept.id;
      tab.agent = kept.agent;
      tab.label = kept.label.value_or("");
      tab.url = kept.url;
      tab.title = kept.title;
      tab.needs = kept.needs.value_or("");
      // The file holds `needs` only for handed-off tabs, so its presence is the hand-off flag.
      tab.handedOff = kept.needs.has_value();
      tab.caption = kept.caption.value_or("");
      tab.touched = kept.touched;
      // A tab kept without an opening time counts as opened when last touched.
      tab.opened = timeOf(kept.opened.value_or(kept.touched));
      tabs_[tab.id] = tab;
    }
  }
  std::size_t opened = 0;
  for (const AgentTabsFile::Tab& kept : back) {
    std::string targetId;
    try {
      // Pages are opened outside the lock, so a command can close the tab meanwhile; the check
      // below catches that.
      targetId = pages_.open(kept.url);
    } catch (const std::exception& error) {
      log("can't open tab " + std::to_string(kept.id) + " again: " + error.what());
      continue;
    }
    std::unique_lock lock(mutex_);
    auto found = tabs_.find(kept.id);
    if (found == tabs_.end()) {  // closed while it was opening
      lock.unlock();
      pages_.close(targetId);
      continue;
    }
    found->second.targetId = targetId;
    std::string text = found->second.caption;
    lock.unlock();
    ++opened;
    pageReady(kept.id, targetId, text);
  }
  if (!back.empty() || dropped > 0) {
    log("opened " + std::to_string(opened) + " agent tabs again from " + kFileName + "; dropped " +
        std::to_string(dropped) + " (unused for a day or without an address)");
  }
  {
    std::lock_guard lock(mutex_);
    // Writes the table back at once, so dropped tabs leave the file and the id counter is kept.
    saveLocked();
  }
  // Posted, since the scheduler belongs to the store thread.
  store_->post([this] { scheduleExpiry(); });
}

// On the store's thread.
void AgentTabs::scheduleExpiry() {
  // A chain of one-shot timers: each run clears the token, closes expired tabs and sets the next
  // one.
  store_->expiry = store_->scheduler.after(kExpiryEvery, [this] {
    store_->expiry = 0;
    closeExpired();
    scheduleExpiry();
  });
}

// Only "agent <verb>" with a known verb reaches a handler, after readAgentWords has read the rest
// or refused it. Anything else is refused naming at most two words; {"agent", "nap"} gives "Vesk
// doesn't know the command `agent nap`".
boost::json::object AgentTabs::run(const Words& words) {
  struct Command {
    const char* verb;
    boost::json::object (AgentTabs::*handler)(const AgentWords&);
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
      if (words[1] != command.verb) continue;
      std::variant<AgentWords, boost::json::object> read = readAgentWords(words);
      if (auto* refused = std::get_if<boost::json::object>(&read)) return std::move(*refused);
      return (this->*command.handler)(std::get<AgentWords>(read));
    }
  }
  std::string named = shortWord(words[0]);
  if (words.size() >= 2) {
    named += ' ';
    named += shortWord(words[1]);
  }
  return refusal("Vesk doesn't know the command `" + named + "`");
}

boost::json::object AgentTabs::endpoint(const AgentWords&) {
  // Every agent gets the browser's own endpoint for now; a gateway in front of it would
  // hand each agent its own address here.
  try {
    return {{"ws", pages_.devtoolsUrl()}};
  } catch (const std::exception& error) {
    return refusal(error.what());
  }
}

boost::json::object AgentTabs::tabs(const AgentWords&) {
  std::map<std::string, PageInfo> pages;
  // Asked before the lock is taken, since it calls the browser. On failure the list stays empty,
  // every tab reports an empty targetId, and its stored title and address are kept.
  try {
    pages = pages_.pages();
  } catch (const std::exception& error) {
    log(std::string("can't list the browser's pages: ") + error.what());
  }
  std::vector<ConnectedAgent> connected;
  if (hooks_.connectedAgents) connected = hooks_.connectedAgents();

  double at = now();
  std::lock_guard lock(mutex_);
  boost::json::array listed;
  boost::json::array shown;
  for (auto& [id, tab] : tabs_) {
    std::string targetId;
    // A tab with no page of its own must not match a listed page under an empty id.
    if (auto page = pages.find(tab.targetId); page != pages.end() && !tab.targetId.empty()) {
      tab.title = page->second.title;
      if (!page->second.url.empty()) tab.url = page->second.url;
      targetId = tab.targetId;
    }
    boost::json::object entry{{"id", id},
                              {"agent", tab.agent},
                              {"name", AgentTabsFile::name(orNone(tab.label), tab.agent, tab.url)},
                              {"title", tab.title},
                              {"url", tab.url},
                              {"targetId", targetId},
                              {"age", AgentTabsFile::age(at - tab.touched)}};
    if (tab.handedOff) entry["needs"] = tab.needs;
    if (!tab.caption.empty()) entry["caption"] = tab.caption;
    (tab.shown ? shown : listed).push_back(std::move(entry));
  }
  boost::json::array agents;
  for (const ConnectedAgent& agent : connected) {
    agents.push_back({{"agent", agent.name},
                      {"name", agent::AgentName::display(agent.name, options_.home)},
                      {"connections", agent.connections},
                      {"age", AgentTabsFile::age(at - agent.since)}});
  }
  return {{"tabs", std::move(listed)}, {"shown", std::move(shown)}, {"agents", std::move(agents)}};
}

boost::json::object AgentTabs::open(const AgentWords& command) {
  std::string label;
  // A label that cleanLabel rejects is stored as no label.
  if (command.label) label = AgentTabsFile::cleanLabel(*command.label).value_or("");
  std::string address = addressFor(command.text.value_or(""));
  // Typed text may become another address; neither may be one of the browser's own pages.
  for (const std::string& named : {command.text.value_or(""), address}) {
    if (auto ownPage = agent::AgentReach::browserPage(named)) return refusal(*ownPage);
  }

  std::string targetId;
  try {
    // The page is opened before an id is taken, so a failed open leaves the table and counter as
    // they were.
    targetId = pages_.open(address);
  } catch (const std::exception& error) {
    return refusal(std::string("Vesk couldn't open the tab: ") + error.what());
  }

  AgentTab tab;
  {
    std::lock_guard lock(mutex_);
    tab.id = takeIdLocked();
    tab.agent = command.agent.value_or(std::string(AgentTokens::kUnnamed));
    tab.label = label;
    tab.targetId = targetId;
    tab.url = address;
    tab.touched = now();
    tab.opened = timeOf(tab.touched);
    tabs_[tab.id] = tab;
    saveLocked();
  }
  log("agent " + tab.agent + " opened tab " + std::to_string(tab.id) + " at " + address);
  pageReady(tab.id, targetId, {});
  // Lets the passkey watcher be in place before the reply, as awaitPageScripts explains.
  awaitPageScripts();
  return {{"id", tab.id}, {"targetId", targetId}};
}

std::optional<AgentTab> AgentTabs::changeTab(const std::string& word,
                                             const std::function<void(AgentTab&)>& change,
                                             bool touches) {
  // The word must be a whole decimal integer: "12x", "" and values past int64 all give nullopt
  // from the from_chars checks. A change always counts as a change and is saved, and the tab is
  // returned as it stands after the change.
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), id);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = tabs_.find(id);
  if (found == tabs_.end()) return std::nullopt;
  bool changed = touches && touchLocked(found->second, now());
  if (change) {
    change(found->second);
    changed = true;
  }
  if (changed) saveLocked();
  return found->second;
}

// Throttles writes: a tab touched at 100 s is not updated by a use at 130 s, but one at 160 s
// updates it and returns true, so the caller saves.
bool AgentTabs::touchLocked(AgentTab& tab, double at) {
  if (at - tab.touched < kTouchEvery) return false;
  tab.touched = at;
  return true;
}

std::optional<AgentTab> AgentTabs::find(const std::string& word) {
  // A plain lookup: no touch, no change, no save.
  return changeTab(word, {}, /*touches=*/false);
}

void AgentTabs::touch(std::int64_t id) {
  double at = now();
  std::lock_guard lock(mutex_);
  auto found = tabs_.find(id);
  if (found != tabs_.end() && touchLocked(found->second, at)) saveLocked();
}

// Only the first tab showing that page is touched.
void AgentTabs::touchTarget(const std::string& targetId) {
  if (targetId.empty()) return;
  double at = now();
  std::lock_guard lock(mutex_);
  for (auto& [id, tab] : tabs_) {
    if (tab.targetId != targetId) continue;
    if (touchLocked(tab, at)) saveLocked();
    return;
  }
}

// Maps each page an agent still holds to its agent; shown tabs and tabs without a page are left
// out.
std::map<std::string, std::string> AgentTabs::owners() {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> owners;
  for (const auto& [id, tab] : tabs_) {
    if (!tab.targetId.empty() && !tab.shown) owners[tab.targetId] = tab.agent;
  }
  return owners;
}

boost::json::object AgentTabs::handoff(const AgentWords& command) {
  std::optional<AgentTab> tab = changeTab(command.tab);
  if (!tab) return noSuchTab(command.tab);
  std::optional<std::string> caption;
  // A caption given but cleaned to nothing becomes "", which clears the tab's caption; no caption
  // at all leaves it alone.
  if (command.caption) caption = agent::AgentCaption::clean(*command.caption).value_or("");
  handOver(tab->id, command.text.value_or("needs you"), caption);
  return ok();
}

// Marks the tab as waiting on the Owner, shows him the caption when one is given (an empty
// one clears it), tells him, and brings the tab forward at once: the host sees none of his
// input, so there is no pause to wait for.
void AgentTabs::handOver(std::int64_t id, const std::string& needs,
                         const std::optional<std::string>& caption) {
  AgentTab tab;
  {
    std::lock_guard lock(mutex_);
    auto found = tabs_.find(id);
    if (found == tabs_.end()) return;
    found->second.handedOff = true;
    found->second.needs = needs;
    if (caption) found->second.caption = *caption;
    saveLocked();
    // A copy is taken under the lock so the browser and notice calls below run without it.
    tab = found->second;
  }
  // Drawn even when empty, so an earlier caption is removed.
  if (caption) drawCaption(tab.id, tab.targetId, tab.caption);
  log("handoff: Tab " + std::to_string(tab.id) + " (" + tab.agent + "): " + needs);
  if (hooks_.notify) {
    hooks_.notify("Vesk: " + agent::AgentName::display(tab.agent, options_.home) + " needs you",
                  agent::AgentFront::notice(orNone(tab.caption)));
  }
  bringForward(tab.targetId);
}

boost::json::object AgentTabs::show(const AgentWords& command) {
  std::optional<AgentTab> tab = changeTab(command.tab, [&](AgentTab& changed) {
    // A shown tab is the Owner's: it is no longer written to the file, listed as an owner,
    // expired, or a source of adopted popups.
    changed.shown = true;
    if (command.caption) {
      changed.caption = agent::AgentCaption::clean(*command.caption).value_or("");
    }
  });
  if (!tab) return noSuchTab(command.tab);
  log("agent " + tab->agent + " showed tab " + std::to_string(tab->id) + " to the Owner");
  if (command.caption) {
    drawCaption(tab->id, tab->targetId, tab->caption);
    awaitPageScripts();
  }
  bringForward(tab->targetId);
  return ok();
}

boost::json::object AgentTabs::caption(const AgentWords& command) {
  std::optional<AgentTab> tab = changeTab(command.tab, [&](AgentTab& changed) {
    // No text clears the caption.
    changed.caption = agent::AgentCaption::clean(command.text.value_or("")).value_or("");
  });
  if (!tab) return noSuchTab(command.tab);
  drawCaption(tab->id, tab->targetId, tab->caption);
  awaitPageScripts();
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

void AgentTabs::drawCaption(std::int64_t id, const std::string& targetId, const std::string& text) {
  if (targetId.empty()) return;
  // The stop check runs when the job runs, not when it is posted.
  pageJobs_->post([this, id, targetId, text] {
    if (!stopped()) drawCaptionNow(id, targetId, text);
  });
}

// Drawing talks to the browser, so it happens outside the lock: the browser's events take
// the same lock.
void AgentTabs::drawCaptionNow(std::int64_t id, const std::string& targetId,
                               const std::string& text) {
  try {
    // keepScript returning false means the browser keeps no page scripts, and the caption falls
    // back to plain text.
    if (!pages_.keepScript(targetId, "caption", {captionScript(text), {}, {}})) {
      pages_.drawCaption(targetId, text);
    }
  } catch (const std::exception& error) {
    log("can't draw the caption of tab " + std::to_string(id) + ": " + error.what());
  }
}

void AgentTabs::watchPasskeys(std::int64_t id, const std::string& targetId) {
  if (targetId.empty()) return;
  PageScript watcher{std::string(agent::AgentPasskey::script),
                     std::string(agent::AgentPasskey::binding),
                     [this, id](const std::string& payload) {
                       // Told on the browser's receive thread: the hand-over calls the browser.
                       store_->post([this, id, payload] { passkeyAsked(id, payload); });
                     }};
  try {
    // The message about missing page scripts is logged once for all tabs, through
    // scriptsMissingLogged_.
    if (pages_.keepScript(targetId, "passkey", watcher)) return;
    std::lock_guard lock(mutex_);
    if (scriptsMissingLogged_) return;
    scriptsMissingLogged_ = true;
  } catch (const std::exception& error) {
    log("can't watch tab " + std::to_string(id) + " for passkeys: " + error.what());
    return;
  }
  log("the browser keeps no page scripts: captions are drawn as plain text and passkey "
      "requests go unnoticed");
}

// Runs on the store thread. The tab's stored address is replaced by the page's current one when
// the browser can list it; if listing fails, the stored one is used.
void AgentTabs::passkeyAsked(std::int64_t id, const std::string& payload) {
  std::string url;
  std::string targetId;
  {
    std::lock_guard lock(mutex_);
    auto found = tabs_.find(id);
    // One request at a time: the Owner is already on it.
    if (found == tabs_.end() || (found->second.handedOff && found->second.needs == "passkey")) {
      return;
    }
    url = found->second.url;
    targetId = found->second.targetId;
  }
  try {
    auto pages = pages_.pages();
    if (auto page = pages.find(targetId); page != pages.end() && !page->second.url.empty()) {
      url = page->second.url;
    }
  } catch (const std::exception&) {
  }
  // The page names the site itself; the Owner is told one only when the page is on it.
  std::optional<std::string> site = agent::AgentPasskey::trustedSite(payload, hostOf(url));
  handOver(id, "passkey", agent::AgentPasskey::caption(site));
}

void AgentTabs::pageReady(std::int64_t id, const std::string& targetId,
                          const std::string& caption) {
  if (targetId.empty()) return;
  // On the page thread the watcher is put in place before the caption is drawn; a stopped table
  // does neither.
  pageJobs_->post([this, id, targetId, caption] {
    if (stopped()) return;
    watchPasskeys(id, targetId);
    if (!caption.empty()) drawCaptionNow(id, targetId, caption);
  });
}

bool AgentTabs::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

boost::json::object AgentTabs::label(const AgentWords& command) {
  std::optional<AgentTab> tab = changeTab(command.tab, [&](AgentTab& changed) {
    changed.label = AgentTabsFile::cleanLabel(command.text.value_or("")).value_or("");
  });
  if (!tab) return noSuchTab(command.tab);
  return ok();
}

boost::json::object AgentTabs::done(const AgentWords& command) {
  std::optional<AgentTab> tab = find(command.tab);
  if (!tab) return noSuchTab(command.tab);
  // An empty outcome is logged as "(no outcome given)".
  std::string outcome =
      command.text && !command.text->empty() ? *command.text : "(no outcome given)";
  log("done: tab " + std::to_string(tab->id) + " (" + tab->agent + "): " + outcome);
  forgetAndClose(tab->id);
  return ok();
}

boost::json::object AgentTabs::close(const AgentWords& command) {
  // "all" is read before any id, so it never reaches the number parsing in find.
  if (command.tab == "all") return closeAll();
  std::optional<AgentTab> tab = find(command.tab);
  if (!tab) return noSuchTab(command.tab);
  forgetAndClose(tab->id);
  return ok();
}

boost::json::object AgentTabs::closeAll() {
  std::vector<std::int64_t> ids;
  {
    std::lock_guard lock(mutex_);
    // Ids are copied under the lock and closed outside it. A tab already gone returns early in
    // forgetAndClose but is still listed as closed.
    for (const auto& [id, tab] : tabs_) ids.push_back(id);
  }
  boost::json::array closed;
  for (std::int64_t id : ids) {
    forgetAndClose(id);
    closed.push_back(id);
  }
  if (!ids.empty()) log("closed every agent tab (" + std::to_string(ids.size()) + ")");
  return {{"ok", true}, {"closed", std::move(closed)}};
}

void AgentTabs::forgetAndClose(std::int64_t id) {
  std::string targetId;
  {
    std::lock_guard lock(mutex_);
    auto found = tabs_.find(id);
    // The tab leaves the table and the file before its page is closed, so the pageGone event for
    // that page finds nothing.
    if (found == tabs_.end()) return;
    targetId = found->second.targetId;
    tabs_.erase(found);
    saveLocked();
  }
  if (targetId.empty()) return;
  try {
    pages_.close(targetId);
  } catch (const std::exception& error) {
    log("can't close the page of tab " + std::to_string(id) + ": " + error.what());
  }
}

void AgentTabs::closeExpired() {
  // Runs on the store thread. Shown tabs never expire, and a handed-off tab passes its needs to
  // AgentTabsFile::expired.
  double at = now();
  std::vector<std::pair<std::int64_t, std::string>> expired;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, tab] : tabs_) {
      std::optional<std::string> needs;
      if (tab.handedOff) needs = tab.needs;
      if (!tab.shown && AgentTabsFile::expired(tab.touched, needs, at)) {
        expired.emplace_back(id, tab.agent);
      }
    }
  }
  for (const auto& [id, agent] : expired) {
    log("closed tab " + std::to_string(id) + " (" + agent + "): no agent used it for a day");
    forgetAndClose(id);
  }
}

// Gives every tab a new page after the browser comes back. The last known address wins over the
// stored one, and every targetId is cleared first, so a tab whose reopen fails stays listed
// without a page.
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
    saveLocked();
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
    pageReady(id, targetId, text);
  }
  if (!addresses.empty()) log("opened " + std::to_string(addresses.size()) + " agent tabs again");
}

// The page is already gone, so the tab is only forgotten, not closed.
void AgentTabs::pageGone(const std::string& targetId) {
  if (targetId.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto it = tabs_.begin(); it != tabs_.end(); ++it) {
    if (it->second.targetId == targetId) {
      log("the page of tab " + std::to_string(it->first) + " was closed in the browser");
      tabs_.erase(it);
      saveLocked();
      return;
    }
  }
}

void AgentTabs::pageChanged(const std::string& targetId, const PageInfo& page) {
  if (targetId.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto& [id, tab] : tabs_) {
    if (tab.targetId != targetId) continue;
    // Chromium goes on naming the download's address as the page's; the page is blank.
    std::string url = page.url == tab.downloaded ? tab.url : page.url;
    bool moved = !url.empty() && url != tab.url;
    // Nothing is saved when neither the address nor the title changed.
    if (!moved && page.title == tab.title) return;
    if (!url.empty()) tab.url = url;
    tab.title = page.title;
    saveLocked();
    return;
  }
}

void AgentTabs::downloadBegan(const std::string& frameId, const std::string& url) {
  if (frameId.empty() || url.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto& [id, tab] : tabs_) {
    if (tab.targetId != frameId) continue;
    // A page the tab showed before stays its address; only a tab that shows nothing else moves.
    if (tab.url != url) return;
    tab.downloaded = url;
    tab.url = "about:blank";
    saveLocked();
    return;
  }
}

// Adopts a popup as a new tab of the same agent when its opener is an agent's tab that isn't shown
// and the popup isn't known yet. Returns true only then, and nothing is adopted once stopped.
bool AgentTabs::popupOpened(const std::string& targetId, const std::string& openerId,
                            const PageInfo& page) {
  if (targetId.empty() || openerId.empty() || targetId == openerId) return false;
  AgentTab tab;
  std::int64_t openerTab = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    const AgentTab* opener = nullptr;
    for (const auto& [id, known] : tabs_) {
      if (known.targetId == targetId) return false;  // adopted already
      if (known.targetId == openerId) opener = &known;
    }
    if (!opener || opener->shown) return false;
    openerTab = opener->id;
    tab.id = takeIdLocked();
    tab.agent = opener->agent;
    tab.targetId = targetId;
    tab.url = page.url;
    tab.title = page.title;
    tab.touched = now();
    tab.opened = timeOf(tab.touched);
    tabs_[tab.id] = tab;
    saveLocked();
  }
  log("agent " + tab.agent + "'s tab " + std::to_string(openerTab) + " opened tab " +
      std::to_string(tab.id) + (tab.url.empty() ? std::string() : " at " + tab.url));
  // Told on the browser's receive thread, which can't wait on the browser's answers.
  pageReady(tab.id, targetId, {});
  return true;
}

std::int64_t AgentTabs::takeIdLocked() {
  // Counting up wraps to 1 after the largest integer instead of overflowing; an id still in
  // use is skipped, so a new tab never takes an old one's place.
  auto after = [](std::int64_t id) { return id == INT64_MAX ? 1 : id + 1; };
  // With nextId_ at 0 the search starts at 1. With ids 1 and 2 in use and nextId_ at 1, it takes 3
  // and leaves nextId_ at 4.
  std::int64_t id = std::max<std::int64_t>(nextId_, 1);
  while (tabs_.count(id)) id = after(id);
  nextId_ = after(id);
  return id;
}

void AgentTabs::saveLocked() {
  // Called with mutex_ held. The snapshot is built under the lock and written on the store thread;
  // posts run in order, so the latest snapshot is what stays on disk. file is set whenever
  // keeping_ is true.
  if (stopped_ || !keeping_) return;
  AgentTabsFile snapshot{.nextId = nextId_};
  snapshot.tabs.reserve(tabs_.size());
  for (const auto& [id, tab] : tabs_) {
    if (tab.shown) continue;  // the Owner's now
    snapshot.tabs.push_back({.id = id,
                             .agent = tab.agent,
                             .url = tab.url,
                             .title = tab.title,
                             .touched = tab.touched,
                             .label = orNone(tab.label),
                             .opened = secondsOf(tab.opened),
                             .needs = tab.handedOff ? std::optional(tab.needs) : std::nullopt,
                             .caption = orNone(tab.caption)});
  }
  store_->post([this, snapshot = std::move(snapshot)]() mutable {
    store_->file->value = std::move(snapshot);
    store_->file->flush();
  });
}

// A command's reply waits a moment for the page's scripts, so that the page's own first
// requests (a passkey asked for on load) meet its watcher and the caption is drawn when the
// agent reads the page; a page that answers nothing is left to its job past that moment.
void AgentTabs::awaitPageScripts() {
  // Shared, because the wait may time out and return before the job runs; the job then still owns
  // the promise.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> waited = done->get_future();
  pageJobs_->post([done] { done->set_value(); });
  waited.wait_for(kPageScriptsWait);
}

// Returns once every page job posted before it has run; the promise can live on the stack since
// the wait has no limit.
void AgentTabs::waitForPages() {
  std::promise<void> done;
  std::future<void> waited = done.get_future();
  pageJobs_->post([&done] { done.set_value(); });
  waited.wait();
}

// Returns once every write and job posted to the store thread before it has run.
void AgentTabs::waitForFile() {
  std::promise<void> done;
  std::future<void> waited = done.get_future();
  store_->post([&done] { done.set_value(); });
  waited.wait();
}

// After this, saveLocked writes nothing, page jobs return at once and popups are not adopted.
void AgentTabs::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

double AgentTabs::now() const {
  // Seconds from the clock given in the options, or from the system clock.
  return (options_.clock ? *options_.clock : base::systemClock()).now();
}

void AgentTabs::log(const std::string& line) const {
  if (hooks_.log) hooks_.log(line);
}

}  // namespace vesk::host
