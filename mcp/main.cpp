// vesk-mcp: the first argument picks the run mode; everything else is the modes' own.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "mcp/agent_name.h"
#include "mcp/code_command.h"
#include "mcp/session.h"
#include "mcp/setup_command.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // A client that has gone away is not a reason to die mid-write.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
  std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "setup") return vesk::mcp::Setup::run(rest);
  if (mode == "code") return vesk::mcp::CodeCommand::run(rest);

  vesk::browser::Browser browser(vesk::mcp::agentName(std::nullopt));
  vesk::mcp::runSession(browser);
  return 0;
}
