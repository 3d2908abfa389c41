#pragma once
// The `vesk` command's front: what it does with the words typed after its name (print help,
// refuse, run the app's vesk-mcp, or send the browser's words to the control socket). The
// sending and running are its main's; this decides.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk::host::VeskFront {

/// A text to print, followed by one line feed, and the status to exit with.
struct Print {
  std::string text;
  bool toErrors = false;
  int status = 0;
};

/// Run the app's vesk-mcp with these arguments in the terminal, in place of `vesk`.
struct RunServer {
  std::vector<std::string> arguments;
};

/// Send these words to the browser and print its reply.
struct Send {
  std::vector<std::string> words;
};

using Action = std::variant<Print, RunServer, Send>;

/// What to do with the words after `vesk`.
Action decide(const std::vector<std::string>& words);

/// vesk-mcp's arguments for the browser's words of a `code` or `setup` command: `code …`
/// unchanged; `setup remove …` as `setup off …`, `setup status …` unchanged and any other
/// `setup …` as `setup on …`. Absent for any other words.
std::optional<std::vector<std::string>> serverArguments(const std::vector<std::string>& words);

/// The folder of the running executable, its links resolved ("." when unknown), so that a
/// link to it in ~/.local/bin still finds the app's other programs.
std::string executableFolder();

/// The line printed for a refusal or a failure: {"error": message}, compact.
std::string errorLine(const std::string& message);

}  // namespace vesk::host::VeskFront
