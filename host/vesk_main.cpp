// vesk: the command shipped in the app. Help and refusals are its own; `code` and `setup` run
// the app's vesk-mcp in the terminal; everything else goes to the running browser.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "browser/control.h"
#include "browser/tool_error.h"
#include "core/base/json.h"
#include "host/vesk_front.h"

namespace VeskFront = vesk::host::VeskFront;

namespace {

void print(const std::string& text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// The app's vesk-mcp: beside vesk in a build folder, in ../MacOS inside the app.
std::string serverPath() {
  std::string folder = VeskFront::executableFolder();
  std::string beside = folder + "/vesk-mcp";
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  return folder + "/../MacOS/vesk-mcp";
}

int runServer(const std::vector<std::string>& arguments) {
  std::string program = serverPath();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> owned = arguments;
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  print(VeskFront::errorLine("Vesk's vesk-mcp could not start: " + program), stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  VeskFront::Action action = VeskFront::decide(std::vector<std::string>(argv + 1, argv + argc));

  if (auto* shown = std::get_if<VeskFront::Print>(&action)) {
    print(shown->text, shown->toErrors ? stderr : stdout);
    return shown->status;
  }
  if (auto* server = std::get_if<VeskFront::RunServer>(&action)) {
    return runServer(server->arguments);
  }
  try {
    boost::json::object reply =
        vesk::browser::Control::run(std::get<VeskFront::Send>(action).words);
    // Numbers as the host writes them (35.6762, not 3.56762E1); "/" left as typed.
    print(vesk::base::writeJson(reply, {.escapeSlash = false}), stdout);
    return 0;
  } catch (const vesk::browser::ToolError& error) {
    print(VeskFront::errorLine(error.message()), stdout);
    return 1;
  }
}
