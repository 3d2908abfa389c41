// vesk-host: stands in for the Vesk application on Linux. Serves the control socket for
// vesk-mcp and drives Debian's Chromium for the agent tabs, until SIGINT or SIGTERM.

#include <signal.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "core/agent/agent_log.h"
#include "core/agent/read_only.h"
#include "core/base/atomic_file.h"
#include "core/base/child_process.h"
#include "core/base/core_log.h"
#include "core/base/framing.h"
#include "core/base/home_folder.h"
#include "core/model/omnibox.h"
#include "host/agent_tabs.h"
#include "host/agent_tokens.h"
#include "host/agent_words.h"
#include "host/browser_link.h"
#include "host/chromium.h"
#include "host/control_server.h"
#include "host/downloads_host.h"
#include "host/gateway.h"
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

  // The core library's lines (a file that didn't load, one that isn't a file) are the host's.
  vesk::base::CoreLog::route(
      [](std::string_view line) { host::HostLog::write(std::string(line)); });
  // A folder that is there already gets its log at once, so that what reading its files
  // finds is in it too.
  struct stat folderInfo {};
  if (::stat(options.folder.c_str(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode)) {
    host::HostLog::openFile(options.folder + "/host.log");
    // Temporary files of writes that a killed host never finished.
    for (const std::string& name : vesk::base::AtomicFile::clearStaleTemps(
             options.folder, ".vesk-", std::chrono::seconds(5))) {
      host::HostLog::write("removed " + name + ", left by an unfinished write");
    }
  }

  host::Chromium chromium(
      {.program = options.chromium, .folder = options.folder, .headed = options.headed});
  // The agents connected to the DevTools endpoint, for `agent tabs`; set once the gateway is.
  std::function<std::vector<host::ConnectedAgent>()> connectedAgents = [] {
    return std::vector<host::ConnectedAgent>{};
  };
  host::AgentTabs tabs(chromium,
                       {.log = host::HostLog::write,
                        .notify = notifyOwner,
                        .connectedAgents = [&connectedAgents] { return connectedAgents(); }},
                       {.bringToFront = options.headed, .folder = options.folder});
  chromium.onRestart([&tabs](const auto& lastKnown) { tabs.reopenAll(lastKnown); });

  // Agents named by --read-only-agent ("*": all) may only read.
  auto readOnly = [names = options.readOnlyAgents](const std::string& agent) {
    for (const std::string& name : names) {
      if (name == "*" || name == agent) return true;
    }
    return false;
  };

  // Every agent call (control socket and DevTools) is written down before its reply goes out.
  vesk::agent::AgentLog agentLog(options.folder + "/agent-log.jsonl", options.logLimit);

  // The agents' DevTools endpoint: Chromium itself listens nowhere.
  host::AgentTokens tokens(options.folder + "/agent-tokens.json", host::HostLog::write);
  host::Gateway gateway(
      tokens, {.owners = [&tabs] { return tabs.owners(); },
               .openTab =
                   [&tabs](const std::string& agent, const std::string& url) {
                     // The unnamed client's tabs are opened without a name, as no agent
                     // may take its name.
                     std::vector<std::string> words{"agent", "open", url};
                     if (agent != host::AgentTokens::kUnnamed) {
                       words = {"agent", "open", "--agent", agent, url};
                     }
                     boost::json::object reply = tabs.run(words);
                     if (auto* error = reply.if_contains("error"); error && error->is_string()) {
                       throw std::runtime_error(std::string(error->get_string()));
                     }
                     auto* targetId = reply.if_contains("targetId");
                     if (!targetId || !targetId->is_string()) {
                       throw std::runtime_error("Vesk couldn't open the tab");
                     }
                     return std::string(targetId->get_string());
                   },
               // On the gateway's thread: an append and a touch, both without waiting.
               .finished =
                   [&agentLog, &tabs](const host::GatewayCall& call) {
                     agentLog.append(host::GatewayLog::entryFor(call));
                     tabs.touchTarget(call.tab);
                   },
               .connected =
                   [&agentLog](const std::string& agent, vesk::agent::LogTime at) {
                     agentLog.append(host::GatewayLog::connection(agent, at));
                   },
               .readOnly = readOnly,
               .log = host::HostLog::write});
  connectedAgents = [&gateway] {
    std::vector<host::ConnectedAgent> agents;
    for (const auto& agent : gateway.connectedAgents()) {
      agents.push_back({agent.agent, agent.connections,
                        std::chrono::duration<double>(agent.since.time_since_epoch()).count()});
    }
    return agents;
  };

  // The settings, the engine picks and the downloads live on one queue of their own, with a
  // DevTools connection of their own for the location and the downloads.
  host::HostQueue queue;
  const std::string home = vesk::base::homeFolder(vesk::base::currentEnvironment());
  host::SettingsCommands settings(queue, options.folder, home);
  host::BrowserLink link(queue);
  host::GeoEmulation geo;
  auto downloads = queue.run(
      [&] { return std::make_unique<host::DownloadsHost>(options.folder, queue.scheduler()); });
  link.add(geo);
  link.add(*downloads);
  downloads->onBegan([&tabs](const std::string& frameId, const std::string& url) {
    tabs.downloadBegan(frameId, url);
  });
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

  // Each Chromium connection, the first and those after a restart: the agents' endpoint and
  // the settings' own browser session go onto it.
  chromium.onConnected([&gateway, &link](const std::shared_ptr<vesk::browser::CDPConnection>& cdp) {
    try {
      gateway.attach(cdp);
    } catch (const std::exception& error) {
      host::HostLog::write(std::string("the agent endpoint can't reach Chromium: ") + error.what());
    }
    link.connect(cdp);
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
  chromium.onPageChanged(
      [&history, &tabs](const std::string& targetId, const host::PageInfo& page) {
        tabs.pageChanged(targetId, page);
        history.pageChanged(targetId, page);
      });
  // A popup of an agent tab is a tab of the same agent.
  chromium.onPopup(
      [&tabs](const std::string& targetId, const std::string& openerId,
              const host::PageInfo& page) { tabs.popupOpened(targetId, openerId, page); });
  chromium.onPageGone([&tabs, &history](const std::string& targetId) {
    tabs.pageGone(targetId);
    history.pageGone(targetId);
  });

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
       [&tabs, &gateway, &chromium, &readOnly, &settings](const std::vector<std::string>& words) {
         std::variant<host::AgentWords, boost::json::object> read = host::readAgentWords(words);
         if (auto* refused = std::get_if<boost::json::object>(&read)) return std::move(*refused);
         const host::AgentWords& command = std::get<host::AgentWords>(read);
         const std::string& verb = words[1];
         if ((verb == "endpoint" || verb == "open") && !settings.agentsAllowed()) {
           return vesk::base::Framing::refusal(host::SettingsCommands::agentsOff);
         }
         // A read-only agent opens only addresses that don't act when opened; a tab opened
         // without a name is the unnamed client's.
         if (verb == "open" &&
             readOnly(command.agent.value_or(std::string(host::AgentTokens::kUnnamed)))) {
           if (auto refusal = vesk::agent::AgentReadOnly::opens(host::addressFor(*command.text))) {
             return vesk::base::Framing::refusal(*refusal);
           }
         }
         // The agents' connections are the gateway's; their tabs stay unless stopping.
         if (verb == "disconnect" || verb == "stop") {
           gateway.dropAll();
           if (verb == "disconnect") return boost::json::object{{"ok", true}};
           return tabs.run({"agent", "close", "all"});
         }
         if (verb != "endpoint") return tabs.run(words);
         try {
           chromium.waitReady();
         } catch (const std::exception& error) {
           return boost::json::object{{"error", error.what()}};
         }
         return gateway.endpoint(command.agent);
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
    host::HostLog::write(error.what());
    return 1;
  }
  host::HostLog::openFile(options.folder + "/host.log");
  try {
    gateway.start(options.devtoolsPort);
  } catch (const std::exception& error) {
    host::HostLog::write(error.what());
    server->stop();
    return 1;
  }

  try {
    chromium.start();
  } catch (const std::exception& error) {
    host::HostLog::write(std::string("can't start Chromium: ") + error.what());
    server->stop();
    return 1;
  }
  tabs.start();
  server->start();
  std::cout << "ready " << server->socketPath() << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  host::HostLog::write(std::string("stopping on ") + strsignal(received));
  server->stop();
  gateway.stop();
  tabs.stop();
  tunnel.setHost(std::nullopt);
  chromium.stop();
  queue.run([&] {
    link.detach();
    downloads.reset();
  });
  agentLog.flush();
  return 0;
}
