#include "host/chromium.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "browser/cdp_connection.h"
#include "browser/chromium_command.h"
#include "core/base/child_process.h"
#include "core/base/home_folder.h"
#include "core/base/json.h"
#include "host/host_log.h"

namespace vesk::host {
namespace {

using Clock = std::chrono::steady_clock;

// How long a page's own answers (its scripts' enables and evaluations) are waited for. A page
// that answers nothing (a dialog holds it, or nothing loaded) is given up on soon.
constexpr double kPageAnswer = 5;

// Page targets as DevTools last described them, kept current by its target events.
struct PageCache {
  std::mutex mutex;
  std::map<std::string, PageInfo> pages;

  void put(const boost::json::object& info) {
    std::optional<std::string> type = base::stringAt(info, "type");
    std::optional<std::string> id = base::stringAt(info, "targetId");
    if (!type || !id || *type != "page") return;
    PageInfo page;
    page.title = base::stringOr(info, "title");
    page.url = base::stringOr(info, "url");
    std::lock_guard lock(mutex);
    pages[*id] = std::move(page);
  }

  // Takes a Target.getTargets reply as the whole truth.
  void replace(const boost::json::object& reply) {
    PageCache read;
    for (const auto& info : base::arrayOrEmpty(reply, "targetInfos")) {
      if (info.is_object()) read.put(info.get_object());
    }
    std::lock_guard lock(mutex);
    pages = std::move(read.pages);
  }

  std::map<std::string, PageInfo> copy() {
    std::lock_guard lock(mutex);
    return pages;
  }
};

std::string describeExit(int status) {
  if (WIFEXITED(status)) return "status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Starts the program in a group of its own, so that a Ctrl-C at the terminal reaches only the
// host and one kill ends it with every helper process it started; its output is appended to
// `logFile`.
// This process's environment, with the folders Chromium writes outside its profile (its
// crash reports under XDG_CONFIG_HOME, caches under XDG_CACHE_HOME) moved into the profile:
// everything it writes stays in the host's folder.
std::vector<std::string> chromiumEnvironment(const std::string& profile) {
  base::Environment environment = base::currentEnvironment();
  environment["XDG_CONFIG_HOME"] = profile + "/xdg-config";
  environment["XDG_CACHE_HOME"] = profile + "/xdg-cache";
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

std::optional<pid_t> startLogging(const std::vector<std::string>& argv,
                                  std::vector<std::string> environment, const std::string& logFile,
                                  const std::vector<int>& passOn, std::string& failure) {
  int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) {
    failure = std::strerror(errno);
    return std::nullopt;
  }
  std::optional<pid_t> pid = base::ChildProcess::start(
      {.program = argv.front(), .arguments = argv, .environment = std::move(environment)},
      {.output = log, .errors = log, .detach = base::ChildProcess::Detach::group, .passOn = passOn},
      &failure);
  ::close(log);
  return pid;
}

// The processes of this user whose command line names `profile` as their user-data-dir.
std::vector<pid_t> profileUsers(const std::string& profile) {
  const std::string wanted = "--user-data-dir=" + profile;
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
    std::string folder = std::string("/proc/") + entry->d_name;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid()) continue;
    std::ifstream file(folder + "/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(file, argument, '\0')) {
      if (argument == wanted) {
        found.push_back(static_cast<pid_t>(pid));
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

// A host killed without warning may leave its Chromium running: it holds the profile (a new
// one would exit at once) and agents would go on driving it unseen. Only the holder of the
// folder's lock calls this, so no live host's browser is touched.
void endLeftoverChromium(const std::string& profile) {
  std::vector<pid_t> left = profileUsers(profile);
  if (left.empty()) return;
  for (pid_t pid : left) {
    HostLog::write("ending a Chromium left running on this folder (pid " + std::to_string(pid) +
                   ")");
    ::kill(pid, SIGTERM);
  }
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!profileUsers(profile).empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (pid_t pid : profileUsers(profile)) ::kill(pid, SIGKILL);
  deadline = Clock::now() + std::chrono::seconds(2);
  while (!profileUsers(profile).empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Chromium goes when the host does, however the host ends: setpriv (util-linux) gives it a
// parent-death signal before it becomes Chromium. The signal follows the thread that started
// it, which is the main thread or the supervisor; both outlive their Chromium.
std::vector<std::string> endingWithHost(std::vector<std::string> argv) {
  std::optional<std::string> setpriv = base::ChildProcess::findProgram("setpriv");
  if (!setpriv) return argv;
  std::vector<std::string> wrapped{*setpriv, "--pdeathsig", "TERM", "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

}  // namespace

// The page scripts' bindings by session id and name; read on the receive thread, so under a
// lock of their own rather than the run's, which is held across calls.
struct Bindings {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, std::function<void(const std::string&)>>> calls;
};

struct Chromium::Run {
  pid_t pid = 0;
  Clock::time_point started;
  std::shared_ptr<PageCache> cache = std::make_shared<PageCache>();
  std::mutex mutex;  // guards the connection
  std::shared_ptr<browser::CDPConnection> connection;
  // Guards the page scripts' sessions and ids, apart from the connection: a page that answers
  // slowly holds up only its scripts.
  std::mutex scriptsMutex;
  std::map<std::string, std::string> captionSessions;
  std::map<std::string, std::string> captionScripts;
  // Identifiers of the scripts kept by `keepScript`, by target id and slot.
  std::map<std::pair<std::string, std::string>, std::string> keptScripts;
  std::shared_ptr<Bindings> bindings = std::make_shared<Bindings>();
};

Chromium::Chromium(Options options)
    : options_(std::move(options)), profile_(options_.folder + "/chromium") {}

Chromium::~Chromium() { stop(); }

void Chromium::start() {
  std::shared_ptr<Run> run = launch();
  {
    std::lock_guard lock(mutex_);
    run_ = run;
    ready_ = true;
  }
  supervisor_ = std::thread([this] { supervise(); });
}

void Chromium::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  ending_ = true;
  changed_.notify_all();
  pid_t pid = pid_;
  if (supervisor_.joinable()) {
    if (pid > 0) ::kill(-pid, SIGTERM);
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [this] { return exited_; }) && pid > 0) {
      ::kill(-pid, SIGKILL);
      // One the system holds past a kill (a hung disk) goes to the shared reaper instead of
      // holding the host's exit.
      if (!changed_.wait_for(lock, std::chrono::seconds(5), [this] { return exited_; })) {
        abandoned_ = true;
      }
    }
    lock.unlock();
    supervisor_.join();
  }
  std::lock_guard lock(mutex_);
  run_.reset();
}

pid_t Chromium::pid() const { return pid_; }

std::shared_ptr<Chromium::Run> Chromium::launch() {
  ::mkdir(profile_.c_str(), 0700);
  // Left by a browser of an older host that listened on a port.
  ::unlink((profile_ + "/DevToolsActivePort").c_str());

  endLeftoverChromium(profile_);
  std::vector<std::string> argv = endingWithHost(browser::chromiumArguments(
      {.program = options_.program, .profile = profile_, .headed = options_.headed, .pipe = true}));

  // DevTools goes over a pipe pair, so Chromium listens on no port any local user could use.
  int toChromium[2];
  int fromChromium[2];
  if (::pipe2(toChromium, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("can't make a pipe: ") + std::strerror(errno));
  }
  if (::pipe2(fromChromium, O_CLOEXEC) != 0) {
    int saved = errno;
    ::close(toChromium[0]);
    ::close(toChromium[1]);
    throw std::runtime_error(std::string("can't make a pipe: ") + std::strerror(saved));
  }
  std::string logFile = options_.folder + "/chromium.log";
  std::string failure;
  std::optional<pid_t> pid = startLogging(argv, chromiumEnvironment(profile_), logFile,
                                          {toChromium[0], fromChromium[1]}, failure);
  ::close(toChromium[0]);
  ::close(fromChromium[1]);
  if (!pid) {
    ::close(toChromium[1]);
    ::close(fromChromium[0]);
    throw std::runtime_error("can't start " + options_.program + ": " + failure);
  }
  pid_ = *pid;

  auto run = std::make_shared<Run>();
  run->pid = *pid;
  run->started = Clock::now();
  try {
    std::lock_guard lock(run->mutex);
    connect(*run, browser::CDPConnection::openPipe(fromChromium[0], toChromium[1]));
  } catch (const std::exception& error) {
    std::optional<int> status = base::ChildProcess::exitsWithin(*pid, 0);
    if (!status) base::ChildProcess::endGroup(*pid, 2);
    if (status) {
      throw std::runtime_error("Chromium ended before it was ready (" + describeExit(*status) +
                               "); see " + logFile);
    }
    throw std::runtime_error(std::string("can't reach Chromium's DevTools: ") + error.what() +
                             "; see " + logFile);
  }
  HostLog::write("Chromium is up (pid " + std::to_string(*pid) + ")");
  if (connected_) connected_(run->connection);
  return run;
}

void Chromium::connect(Run& run, std::shared_ptr<browser::CDPConnection> cdp) {
  std::shared_ptr<PageCache> cache = run.cache;
  std::shared_ptr<Bindings> bindings = run.bindings;
  // Runs on the connection's receive thread: it touches only the cache and the tabs' lock,
  // never the connection itself.
  cdp->setEventHandler([this, cache, bindings](const std::string& method,
                                               const boost::json::object& params,
                                               const std::string& sessionId) {
    if (!sessionId.empty()) {
      if (method != "Runtime.bindingCalled") return;
      std::function<void(const std::string&)> called;
      {
        std::lock_guard lock(bindings->mutex);
        auto session = bindings->calls.find(sessionId);
        if (session == bindings->calls.end()) return;
        auto found = session->second.find(base::stringOr(params, "name"));
        if (found == session->second.end()) return;
        called = found->second;
      }
      if (called && !ending_) called(base::stringOr(params, "payload"));
      return;
    }
    if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
      const auto* info = base::objectAt(params, "targetInfo");
      if (!info) return;
      cache->put(*info);
      // A popup is told of first, so that the page's owner is known before its address. Only
      // at its creation: a later change may come from a page already being closed.
      std::string opener = base::stringOr(*info, "openerId");
      if (popup_ && !ending_ && method == "Target.targetCreated" && !opener.empty() &&
          base::stringOr(*info, "type") == "page") {
        popup_(base::stringOr(*info, "targetId"), opener,
               {base::stringOr(*info, "title"), base::stringOr(*info, "url")});
      }
      if (pageChanged_ && !ending_ && base::stringOr(*info, "type") == "page") {
        pageChanged_(base::stringOr(*info, "targetId"),
                     {base::stringOr(*info, "title"), base::stringOr(*info, "url")});
      }
    } else if (method == "Target.targetDestroyed") {
      std::string targetId = base::stringOr(params, "targetId");
      bool known;
      {
        std::lock_guard lock(cache->mutex);
        known = cache->pages.erase(targetId) > 0;
      }
      if (known && !ending_ && pageGone_) pageGone_(targetId);
    }
  });
  cdp->call("Browser.getVersion", {}, std::nullopt, options_.startSeconds);
  run.cache->replace(cdp->call("Target.getTargets", {}, std::nullopt, 10));
  cdp->call("Target.setDiscoverTargets", {{"discover", true}}, std::nullopt, 10);
  run.connection = cdp;
  run.captionSessions.clear();
  run.captionScripts.clear();
  run.keptScripts.clear();
}

void Chromium::supervise() {
  // Called with the lock held, once stopping has been asked for.
  auto finish = [this] {
    exited_ = true;
    changed_.notify_all();
  };
  while (true) {
    std::shared_ptr<Run> run;
    {
      std::lock_guard lock(mutex_);
      run = run_;
    }
    // Waited for in short steps, so that stop() can always end the wait.
    int status = 0;
    while (true) {
      if (auto ended = base::ChildProcess::exitsWithin(run->pid, 0.2)) {
        status = *ended;
        break;
      }
      if (abandoned_) {
        base::ChildProcess::giveUp(run->pid, 0);
        std::lock_guard lock(mutex_);
        return finish();
      }
    }
    auto lived = Clock::now() - run->started;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return finish();
      run_.reset();
      ready_ = false;
    }
    std::map<std::string, PageInfo> lastKnown = run->cache->copy();
    run.reset();
    HostLog::write("Chromium ended (" + describeExit(status) + "); starting it again");

    // A browser that keeps dying at once is not restarted in a tight loop.
    auto delay =
        lived < std::chrono::seconds(10) ? std::chrono::seconds(1) : std::chrono::seconds(0);
    std::shared_ptr<Run> fresh;
    while (!fresh) {
      {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, delay, [this] { return stopping_; })) return finish();
      }
      try {
        fresh = launch();
      } catch (const std::exception& error) {
        HostLog::write(std::string("Chromium did not start again: ") + error.what());
        delay = std::min<std::chrono::seconds>(delay * 2 + std::chrono::seconds(1),
                                               std::chrono::seconds(30));
      }
    }
    {
      std::lock_guard lock(mutex_);
      run_ = fresh;
    }
    if (restarted_) restarted_(lastKnown);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    HostLog::write("Chromium is back; agents reconnect on their next call");
  }
}

std::shared_ptr<Chromium::Run> Chromium::live() {
  std::lock_guard lock(mutex_);
  return run_;
}

std::shared_ptr<browser::CDPConnection> Chromium::connection(const std::shared_ptr<Run>& run) {
  if (!run) throw std::runtime_error("Vesk's browser is starting again; try again in a moment");
  std::lock_guard lock(run->mutex);
  // The pipe can't be opened again: a closed one means the browser is ending, and the
  // supervisor starts a new one.
  if (!run->connection || run->connection->isClosed()) {
    throw std::runtime_error("Vesk's browser is starting again; try again in a moment");
  }
  return run->connection;
}

std::string Chromium::open(const std::string& url) {
  std::shared_ptr<Run> run = live();
  auto cdp = connection(run);
  // Each agent tab is the one tab of its own window, so it stays visible and drawn (a
  // background tab in a shared window is hidden, and a capture of it may never be answered);
  // `background` keeps the new window from taking the focus. The window takes the launch size.
  boost::json::object reply =
      cdp->call("Target.createTarget", {{"url", url}, {"newWindow", true}, {"background", true}},
                std::nullopt, 30);
  std::string targetId = base::stringOr(reply, "targetId");
  if (targetId.empty()) throw std::runtime_error("Chromium gave no target id");
  std::lock_guard lock(run->cache->mutex);
  PageInfo& page = run->cache->pages[targetId];
  if (page.url.empty()) page.url = url;
  return targetId;
}

std::map<std::string, PageInfo> Chromium::pages() {
  std::shared_ptr<Run> run = live();
  if (!run) return {};
  // Chromium does not report every title change as an event, so titles are read fresh.
  boost::json::object targets = connection(run)->call("Target.getTargets", {}, std::nullopt, 10);
  run->cache->replace(targets);
  return run->cache->copy();
}

void Chromium::close(const std::string& targetId) {
  std::shared_ptr<Run> run = live();
  if (!run) return;
  {
    std::lock_guard lock(run->cache->mutex);
    if (!run->cache->pages.contains(targetId)) return;
  }
  connection(run)->call("Target.closeTarget", {{"targetId", targetId}}, std::nullopt, 10);
}

void Chromium::bringToFront(const std::string& targetId) {
  connection(live())->call("Target.activateTarget", {{"targetId", targetId}}, std::nullopt, 10);
}

std::string Chromium::captionScript(const std::string& text) {
  // The note is text in a closed shadow root, hidden from assistive technology so that an
  // agent's outline of the page stays as it was.
  static const char* draw = R"JS((text) => {
  const id = "vesk-agent-caption";
  const paint = () => {
    let host = document.getElementById(id);
    if (!text) { if (host) host.remove(); return; }
    if (!host) {
      host = document.createElement("vesk-caption");
      host.id = id;
      host.setAttribute("aria-hidden", "true");
      host.style.cssText = "all:initial;position:fixed;left:0;right:0;bottom:0;" +
          "z-index:2147483647;pointer-events:none;";
      const note = document.createElement("div");
      note.style.cssText = "padding:6px 12px;background:rgba(24,24,27,.88);color:#fafafa;" +
          "font:13px/1.4 system-ui,sans-serif;white-space:pre-wrap;";
      host.attachShadow({mode: "closed"}).appendChild(note);
      host.note = note;
      (document.body || document.documentElement).appendChild(host);
    }
    (host.note || host).textContent = text;
  };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", paint, {once: true});
  } else {
    paint();
  }
})JS";
  return std::string("(") + draw + ")(" + base::encodeJson(boost::json::string(text)) + ")";
}

void Chromium::drawCaption(const std::string& targetId, const std::string& text) {
  std::shared_ptr<Run> run = live();
  auto cdp = connection(run);
  std::string script = captionScript(text);
  std::lock_guard lock(run->scriptsMutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string& session = run->captionSessions[targetId];
    try {
      if (session.empty()) {
        boost::json::object attached = cdp->call(
            "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, std::nullopt, 10);
        session = base::stringOr(attached, "sessionId");
        run->captionScripts.erase(targetId);
        cdp->call("Page.enable", {}, session, kPageAnswer);
      }
      // The note comes back after a navigation, until it is cleared.
      if (auto old = run->captionScripts.find(targetId); old != run->captionScripts.end()) {
        cdp->call("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", old->second}},
                  session, kPageAnswer);
        run->captionScripts.erase(old);
      }
      if (!text.empty()) {
        boost::json::object added = cdp->call("Page.addScriptToEvaluateOnNewDocument",
                                              {{"source", script}}, session, kPageAnswer);
        run->captionScripts[targetId] = base::stringOr(added, "identifier");
      }
      cdp->call("Runtime.evaluate", {{"expression", script}}, session, kPageAnswer);
      return;
    } catch (const browser::CDPError& error) {
      session.clear();
      // A page that doesn't answer (held by a dialog, or with nothing loaded) is given up on.
      if (attempt == 1 || error.kind() == browser::CDPError::Kind::timedOut) throw;
      // Else the page moved on to another session: attach again.
    }
  }
}

bool Chromium::keepScript(const std::string& targetId, const std::string& slot,
                          const PageScript& script) {
  std::shared_ptr<Run> run = live();
  auto cdp = connection(run);
  std::lock_guard lock(run->scriptsMutex);
  for (int attempt = 0;; ++attempt) {
    std::string& session = run->captionSessions[targetId];
    try {
      if (session.empty()) {
        boost::json::object attached = cdp->call(
            "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, std::nullopt, 10);
        session = base::stringOr(attached, "sessionId");
        run->captionScripts.erase(targetId);
        std::erase_if(run->keptScripts,
                      [&](const auto& kept) { return kept.first.first == targetId; });
        cdp->call("Page.enable", {}, session, kPageAnswer);
      }
      if (auto old = run->keptScripts.find({targetId, slot}); old != run->keptScripts.end()) {
        cdp->call("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", old->second}},
                  session, kPageAnswer);
        run->keptScripts.erase(old);
      }
      if (!script.binding.empty()) {
        {
          std::lock_guard calls(run->bindings->mutex);
          run->bindings->calls[session][script.binding] = script.called;
        }
        cdp->call("Runtime.enable", {}, session, kPageAnswer);
        cdp->call("Runtime.addBinding", {{"name", script.binding}}, session, kPageAnswer);
      }
      boost::json::object added = cdp->call("Page.addScriptToEvaluateOnNewDocument",
                                            {{"source", script.source}}, session, kPageAnswer);
      run->keptScripts[{targetId, slot}] = base::stringOr(added, "identifier");
      cdp->call("Runtime.evaluate", {{"expression", script.source}}, session, kPageAnswer);
      return true;
    } catch (const browser::CDPError& error) {
      session.clear();
      // A page that doesn't answer (held by a dialog, or with nothing loaded) is given up on.
      if (attempt == 1 || error.kind() == browser::CDPError::Kind::timedOut) throw;
      // Else the page moved on to another session: attach again.
    }
  }
}

void Chromium::waitReady() {
  // Shorter than the control client's 30-second patience, so the agent hears why.
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(20),
                    [this] { return stopping_ || (run_ && ready_); });
  if (stopping_ || !run_ || !ready_) {
    throw std::runtime_error("Vesk's browser is not up yet; try again in a moment");
  }
}

std::shared_ptr<browser::CDPConnection> Chromium::connection() { return connection(live()); }

std::string Chromium::devtoolsUrl() {
  waitReady();
  return devtoolsUrl_ ? devtoolsUrl_() : std::string();
}

}  // namespace vesk::host
