// vesk-host: stands in for the Vesk application on Linux. Serves the control socket for
// vesk-mcp and drives Debian's Chromium for the agent tabs, until SIGINT or SIGTERM.

#include <signal.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "core/agent/agent_log.h"
#include "core/base/child_process.h"
#include "core/base/framing.h"
#include "core/base/home_folder.h"
#include "core/model/omnibox.h"
#include "host/agent_tabs.h"
#include "host/browser_link.h"
#include "host/chromium.h"
#include "host/control_server.h"
#include "host/downloads_host.h"
#include "host/geo_emulation.h"
#include "host/history_recorder.h"
#include "host/host_log.h"
#include "host/host_options.h"
#include "host/host_queue.h"
#include "host/log_commands.h"
#include "host/mcp_commands.h"
#include "host/private_via.h"
#include "host/router.h"
#include "host/settings_commands.h"
#include "host/vesk_front.h"

namespace host = vesk::host;
namespace ChildProcess = vesk::base::ChildProcess;

namespace {

// A desktop notification when the desktop offers one; never holds up the agent's answer.
void notifyOwner(const std::string& summary, const std::string& body) {
  std::optional<std::string> program = ChildProcess::findProgram("notify-send");
  if (!program) return;
  ChildProcess::Command command{.program = *program,
                                .arguments = {*program, "--app-name=Vesk", "--", summary, body}};
  std::thread([command = std::move(command)] {
    ChildProcess::Outcome outcome = ChildProcess::run(command, 5);
    if (!outcome.started || outcome.signalled) host::HostLog::write("notify-send did not finish");
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  ::umask(0077);
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread leaves SIGINT and SIGTERM to the main thread's sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto parsed = host::parseHostOptions(std::vector<std::string>(argv + 1, argv + argc),
                                       vesk::base::currentEnvironment());
  if (auto* exit = std::get_if<host::HostExit>(&parsed)) {
    (exit->status == 0 ? std::cout : std::cerr) << exit->text;
    return exit->status;
  }
  const host::HostOptions& options = std::get<host::HostOptions>(parsed);

  host::Chromium chromium(
      {.program = options.chromium, .folder = options.folder, .headed = options.headed});
  host::AgentTabs tabs(chromium, {.log = host::HostLog::write, .notify = notifyOwner},
                       {.drawCaptions = options.headed, .bringToFront = options.headed});

  // The settings, the engine picks and the downloads live on one queue of their own, with a
  // DevTools connection of their own for the location and the downloads.
  host::HostQueue queue;
  const std::string home = vesk::base::homeFolder(vesk::base::currentEnvironment());
  host::SettingsCommands settings(queue, options.folder, home);
  host::BrowserLink link(queue, [&chromium] { return chromium.devtoolsUrl(); });
  host::GeoEmulation geo;
  auto downloads = queue.run(
      [&] { return std::make_unique<host::DownloadsHost>(options.folder, queue.scheduler()); });
  link.add(geo);
  link.add(*downloads);
  host::PrivateVia tunnel;
  std::optional<std::string> downloadsSetting;
  bool downloadsKnown = false;
  settings.onChange([&](const vesk::model::VeskSettings& now) {
    geo.set(link.devtools(), now.geo);
    if (!downloadsKnown || downloadsSetting != now.downloads) {
      downloadsKnown = true;
      downloadsSetting = now.downloads;
      downloads->setFolder(host::DownloadsHost::folderFor(now.downloads, home), link.devtools());
    }
    tunnel.setHost(now.privateVia);
    vesk::model::Omnibox::setSearchEngine(now.search);
  });
  settings.tunnelState([&tunnel](boost::json::object& answer) { tunnel.describe(answer); });
  settings.announce();

  chromium.onRestart([&tabs, &link](const auto& lastKnown) {
    tabs.reopenAll(lastKnown);
    link.connect();
  });
  // The history is written on the recorder's worker, never on the DevTools receive thread.
  host::HistoryRecorder history(
      options.folder,
      [&chromium](const std::string& targetId) -> std::optional<host::PageInfo> {
        try {
          auto pages = chromium.pages();
          if (auto page = pages.find(targetId); page != pages.end()) return page->second;
        } catch (const std::exception&) {
        }
        return std::nullopt;
      },
      {});
  chromium.onPageChanged([&history](const std::string& targetId, const host::PageInfo& page) {
    history.pageChanged(targetId, page);
  });
  chromium.onPageGone([&tabs, &history](const std::string& targetId) {
    tabs.pageGone(targetId);
    history.pageGone(targetId);
  });

  // Every agent call through the control socket is written down before its reply goes out.
  vesk::agent::AgentLog agentLog(options.folder + "/agent-log.jsonl", options.logLimit);
  host::CommandLog commandLog(agentLog, [&tabs](const std::string& word) {
    std::optional<host::LoggedTab> logged;
    if (auto tab = tabs.find(word))
      logged = host::LoggedTab{tab->agent, tab->url, tab->label, tab->opened};
    return logged;
  });
  auto runServer = [program = host::VeskFront::executableFolder() +
                              "/vesk-mcp"](const std::vector<std::string>& words) {
    return host::McpCommands::run(program, words);
  };
  host::Router router({
      {"agent",
       [&tabs, &settings](const std::vector<std::string>& words) {
         bool opens = words.size() >= 2 && (words[1] == "endpoint" || words[1] == "open");
         if (opens && !settings.agentsAllowed()) {
           return vesk::base::Framing::refusal(host::SettingsCommands::agentsOff);
         }
         return tabs.run(words);
       }},
      {"settings", [&settings](const auto& words) { return settings.settings(words); }},
      {"geo", [&settings](const auto& words) { return settings.geo(words); }},
      {"engine", [&settings](const auto& words) { return settings.engine(words); }},
      {"private-via", [&settings](const auto& words) { return settings.privateVia(words); }},
      {"download",
       [&](const auto& words) { return host::runDownloads(queue, link, *downloads, words); }},
      {"log",
       [&agentLog](const std::vector<std::string>& words) {
         return host::LogCommands::run(agentLog, words, std::chrono::system_clock::now());
       }},
      {"code", runServer},
      {"setup", runServer},
  });
  auto answer = [&router](const std::vector<std::string>& words) { return router.run(words); };

  std::unique_ptr<host::ControlServer> server;
  try {
    server = std::make_unique<host::ControlServer>(
        options.folder, [&](const std::vector<std::string>& words, const host::Peer& peer) {
          return vesk::base::Framing::replyLine(commandLog.run(words, peer, answer));
        });
  } catch (const host::StartError& error) {
    std::cerr << "vesk-host: " << error.what() << "\n";
    return 1;
  }
  host::HostLog::openFile(options.folder + "/host.log");

  try {
    chromium.start();
  } catch (const std::exception& error) {
    host::HostLog::write(std::string("can't start Chromium: ") + error.what());
    server->stop();
    return 1;
  }
  link.connect();
  server->start();
  std::cout << "ready " << server->socketPath() << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  host::HostLog::write(std::string("stopping on ") + strsignal(received));
  server->stop();
  tunnel.setHost(std::nullopt);
  chromium.stop();
  queue.run([&] {
    link.detach();
    downloads.reset();
  });
  agentLog.flush();
  return 0;
}
