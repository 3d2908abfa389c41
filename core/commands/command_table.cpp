/*
 * Keeps the table of `vesk` commands and answers questions about it. Each VeskCommand row holds a
 * group, an optional verb, an argument pattern, a summary and the words the command runs as; each
 * Group holds a name and a summary. Both tables are function-local statics, built on first use and
 * returned by reference, so rows and pointers into them stay valid. index and help turn the tables
 * into text, resolve rewrites a typed "group verb" into a row's run words, and row finds the row
 * whose run words begin a given list.
 */
#include "core/commands/command_table.h"

#include <algorithm>

#include "core/agent/agent_caption.h"
#include "core/model/geo_point.h"
#include "core/model/space_color.h"
#include "core/model/vesk_settings.h"

namespace vesk::commands {
namespace {

// Joins the names with ", " between them and nothing at the ends: {"a", "b"} gives "a, b", and no
// names give "". Any range of strings works, hence the template.
template <typename Names>
std::string joined(const Names& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Four summaries name lists that their owners keep; they are composed so that they never
// drift from them.
std::string spaceAddSummary() {
  return "a new space at the end; the profile is the front window's and the color the first "
         "unused unless given. Colors: " +
         joined(model::SpaceColor::palette);
}

// The line limit is read from AgentCaption::maxLines when the table is built, so the help text
// states that constant's value.
std::string captionSummary() {
  return "set or replace the tab's note for the Owner, or clear it with no text: **bold**, "
         "`code`, \\n for a line break, up to " +
         std::to_string(agent::AgentCaption::maxLines) + " lines";
}

// open-at-login is appended after the listed keys.
std::string settingsSetSummary() {
  return "change one: " + joined(model::VeskSettings::keys) + ", open-at-login";
}

std::string geoSetSummary() {
  std::vector<std::string> names;
  // Only the names are kept; the points are not shown.
  for (const auto& [name, point] : model::GeoPoint::places()) names.push_back(name);
  // Sorted so the places come out in alphabetical order whatever order places() yields them in.
  std::sort(names.begin(), names.end());
  return "report that place; places: " + joined(names);
}

// True when words begins with all of prefix. An empty prefix matches any words, and the size check
// stops std::equal from reading past the end of words.
bool startsWith(const std::vector<std::string>& words, const std::vector<std::string>& prefix) {
  return prefix.size() <= words.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

}  // namespace

// Rebuilds the line a user types: group "window", verb "focus" and arguments "<window id>" give
// "vesk window focus <window id>". A row with no verb, such as code, gives "vesk code" followed by
// its arguments, and empty arguments add nothing.
std::string VeskCommand::usage() const {
  std::string text = "vesk " + group;
  if (verb) text += " " + *verb;
  if (!arguments.empty()) text += " " + arguments;
  return text;
}

// Reports whether the pattern has a placeholder outside square brackets. depth counts open
// brackets and does not drop below 0 on a stray "]". For "[--window <id>] <n|name>", the first "<"
// is at depth 1 and skipped, "]" brings depth back to 0, and "<n|name>" returns true. "[--window
// <id>]" alone returns false, as does an empty pattern.
bool VeskCommand::requiresArgument() const {
  int depth = 0;
  for (char c : arguments) {
    if (c == '[') ++depth;
    if (c == ']' && depth > 0) --depth;
    if (c == '<' && depth == 0) return true;
  }
  return false;
}

namespace CommandTable {

// index prints the groups in this order.
const std::vector<Group>& groups() {
  static const std::vector<Group> kGroups = {
      {"window", "Vesk's windows: list, focus, open one, close one"},
      {"space", "spaces: list, show, add, rename or recolor, reorder, delete and restore"},
      {"tab",
       "the Owner's tabs: list, open, select, close, reopen, move in or between windows, clear "
       "Today"},
      {"pin", "Pinned tabs: pin, unpin, move into or out of a folder, back to the pinned URL"},
      {"folder", "folders in Pinned: add, rename, delete"},
      {"favorite", "a space's Favorites: add a tab, remove one"},
      {"archive", "Today tabs that aged out: list, archive now, reopen"},
      {"agent",
       "agent tabs, kept off screen: endpoint, open, label, show, handoff, done, disconnect"},
      {"capture", "sites using the camera, mic, or a screen share"},
      {"extension", "extension buttons: list, run one, pin or unpin"},
      {"side-panel", "the front window's side panel"},
      {"settings", "every setting, as the Settings window shows them"},
      {"engine", "sites with their own engine, WebKit or Chromium: list, set, remove"},
      {"download", "downloads: list, cancel, retry, remove from the list, restore"},
      {"geo", "the location Chromium tabs report"},
      {"private-via", "the SSH host private windows browse through"},
      {"log", "what agents did through Vesk"},
      {"code", "the one-time code a site just emailed or texted the Owner"},
      {"setup",
       "Use with your agent: tools and skill for Claude Code and Codex, `vesk` in new terminals"},
      {"remote-login", "sign a CLI in on another Mac, with its page in Vesk here"},
  };
  return kGroups;
}

// Rows are grouped and ordered as help prints them. Several rows can share run words: "geo show"
// and "geo set" both run {"geo"}. resolve still tells such rows apart by verb, while row returns
// the earlier one.
const std::vector<VeskCommand>& commands() {
  // Rows with no verb (code, remote-login) are typed as the group alone. resolve skips them, so
  // their words pass through unchanged.
  static const std::vector<VeskCommand> kCommands = {
      {"window", "list", "", "every window: id, space, profile, frame, active tab", {"windows"}},
      {"window", "focus", "<window id>", "bring a window to the front", {"focus"}},
      {"window",
       "add",
       "[--profile <name> | --private] [url]",
       "open a new window",
       {"new-window"}},
      {"window",
       "remove",
       "<window id>",
       "close a window, as Cmd+Shift+W does: its Today tabs close with it, its pinned tabs and "
       "favorites stay in their spaces",
       {"window", "remove"}},
      {"space",
       "list",
       "",
       "the spaces in order, with each one's profile, color and counts",
       {"spaces"}},
      {"space",
       "show",
       "[--window <id>] <n|name>",
       "show that space in the window (the front one), as Ctrl+n does",
       {"space"}},
      {"space",
       "add",
       "<name> [--color <color>] [--profile <profile>]",
       spaceAddSummary(),
       {"spaces", "add"}},
      {"space",
       "edit",
       "<n|name|id> [--name <name>] [--color <color>]",
       "rename or recolor a space; its profile never changes",
       {"spaces", "edit"}},
      {"space",
       "move",
       "<n|name|id> --index <n>",
       "move a space to that place, from 1 as space list numbers them",
       {"spaces", "move"}},
      {"space",
       "remove",
       "<n|name|id>",
       "delete a space: its Today tabs go to the archive, its pinned tabs and favorites to the "
       "nearest space with its profile",
       {"spaces", "remove"}},
      {"space",
       "restore",
       "[--window <id>] <id>",
       "bring back a space deleted since Vesk opened, with its pinned tabs and favorites; its "
       "Today tabs reopen in the window, which shows it",
       {"spaces", "restore"}},
      {"tab",
       "add",
       "[--window <id>] [--engine chromium|webkit] <url or search>",
       "a new tab in that window, or the front one; --engine keeps it in that engine whatever the "
       "site",
       {"open"}},
      {"tab",
       "select",
       "[--window <id>] <n|next|prev>",
       "show the nth sidebar item, as Cmd+n does, or the next tab",
       {"select"}},
      {"tab",
       "list",
       "[--window <id>]",
       "the shown space's Favorites, Pinned rows with their folder and index, Today tabs, and "
       "Recently Closed, each with its id",
       {"tab", "list"}},
      {"tab",
       "remove",
       "[--window <id>] <id...>",
       "close tabs, as their close buttons do: a Today tab's number, or a pinned tab's or "
       "favorite's id (p3, f2), which stays in the sidebar",
       {"tab", "remove"}},
      {"tab",
       "reopen",
       "[--window <id>] [<closed id>...]",
       "reopen the last closed tab where it was, as Cmd+Shift+T does, or those Recently Closed ids "
       "in that order",
       {"tab", "reopen"}},
      {"tab",
       "move",
       "<tab id> [--window <id> | --new-window] [--index n]",
       "move a Today tab of the shown space to that index from 0, into another window (at the end "
       "unless --index), or out to a window of its own, as a drag does",
       {"tab", "move"}},
      {"tab",
       "clear",
       "[--window <id>]",
       "close the shown space's Today tabs, as Cmd+Shift+K does",
       {"tab", "clear"}},
      {"pin",
       "add",
       "<tab id> [--folder <id>] [--index n]",
       "pin a Today tab of the space its window shows: at the end of Pinned, or in that folder, at "
       "that index from 0",
       {"pin", "add"}},
      {"pin",
       "remove",
       "[--window <id>] <pinned id> [--index n]",
       "unpin a tab into Today at that index (the top by default); its open page comes with it",
       {"pin", "remove"}},
      {"pin",
       "move",
       "<pinned id> [--folder <id> | --out] [--index n]",
       "move a pinned tab, or a folder with what's in it, into a folder, out to the top, or within "
       "its folder, as a drag does",
       {"pin", "move"}},
      {"pin",
       "reset",
       "[--window <id>] <pinned id>",
       "load a pinned tab's pinned URL again, as Back to Pinned URL does",
       {"pin", "reset"}},
      {"folder",
       "add",
       "<name> [--space <n|name|id>] [--folder <id>] [--index n] [<pinned id>...]",
       "a folder in Pinned (the shown space's unless given), in that folder at that index, holding "
       "those pinned tabs or folders in order",
       {"folder", "add"}},
      {"folder", "edit", "<folder id> --name <name>", "rename a folder", {"folder", "edit"}},
      {"folder",
       "remove",
       "<folder id>",
       "delete a folder; what's in it moves up to where it was",
       {"folder", "remove"}},
      {"favorite",
       "add",
       "<tab id> [--index n]",
       "make a Today tab of the shown space a favorite, at the end of the space's Favorites or "
       "that index from 0",
       {"favorite", "add"}},
      {"favorite",
       "remove",
       "[--window <id>] <favorite id> [--index n]",
       "take a favorite out of Favorites; its tab, open or not, lands in Today at that index (the "
       "top by default)",
       {"favorite", "remove"}},
      {"archive",
       "list",
       "[--window <id>] [--space <n|name|id>] [--limit n]",
       "a space's archived tabs, newest first, with their ids (the shown space's, 50 by default)",
       {"archive", "list"}},
      {"archive",
       "add",
       "<tab id...>",
       "move Today tabs to the archive now, as 12 hours unviewed does",
       {"archive", "add"}},
      {"archive",
       "reopen",
       "[--window <id>] <archived id...>",
       "reopen archived tabs at the top of Today in their own space, as History > Archived Tabs "
       "does",
       {"archive", "reopen"}},
      {"agent",
       "endpoint",
       "[--agent <name>]",
       "the DevTools URLs agents connect to (Playwright, agent-browser, chrome-devtools-mcp); with "
       "a name, a named agent sees only its own tabs",
       {"agent", "endpoint"}},
      {"agent",
       "list",
       "",
       "agent tabs (off screen) and connected agents, with ages",
       {"agent", "tabs"}},
      {"agent",
       "add",
       "[--agent <name>] [--label <task>] <url>",
       "a new agent tab named for the task; answers with its DevTools target id",
       {"agent", "open"}},
      {"agent", "label", "<id> <task>", "rename an agent tab", {"agent", "label"}},
      {"agent",
       "show",
       "<id> [--caption <text>]",
       "move an agent tab into the front window, to watch or take over; --caption (last) puts a "
       "note for the Owner along the bottom of its page",
       {"agent", "show"}},
      {"agent",
       "handoff",
       "<id> <why> [--caption <text>]",
       "mark the tab as needing the Owner: his sidebar shows it and a notification opens it",
       {"agent", "handoff"}},
      {"agent", "caption", "<id> [text]", captionSummary(), {"agent", "caption"}},
      {"agent",
       "done",
       "<id> [outcome]",
       "log what came of the task and close its tab",
       {"agent", "done"}},
      {"agent", "remove", "<id|all>", "close agent tabs", {"agent", "close"}},
      {"agent", "stop", "", "disconnect every agent and close every agent tab", {"agent", "stop"}},
      {"agent",
       "disconnect",
       "",
       "disconnect every agent, keeping their tabs, as Disconnect All Agents does",
       {"agent", "disconnect"}},
      {"capture",
       "list",
       "",
       "sites using the camera, mic, or a screen share now; deploys wait while any is",
       {"capturing"}},
      {"extension", "list", "", "the sidebar's extension buttons, in order", {"extensions"}},
      {"extension",
       "run",
       "<id>",
       "run an extension's action on the front window's page",
       {"extension"}},
      {"extension",
       "pin",
       "<id> [--index n]",
       "pin an extension's button to the address bar, after the pinned ones or at that index among "
       "them from 0",
       {"extension", "pin"}},
      {"extension",
       "unpin",
       "<id>",
       "unpin it; its button moves back among the others by name",
       {"extension", "unpin"}},
      {"side-panel", "show", "", "the front window's open side panel", {"side-panel"}},
      {"side-panel", "close", "", "close it", {"side-panel", "close"}},
      {"settings",
       "list",
       "",
       "every setting (the Settings window, Cmd+, shows the same)",
       {"settings"}},
      {"settings", "set", "<key> <value>", settingsSetSummary(), {"set"}},
      {"engine",
       "list",
       "",
       "sites the Owner picked an engine for, and the streaming sites that open in WebKit unless "
       "picked",
       {"engine", "list"}},
      {"engine",
       "set",
       "<site> webkit|chromium",
       "open a site (a host, without www.) and its subdomains in that engine, as View > Use WebKit "
       "for This Site does; its open tabs move over",
       {"engine", "set"}},
      {"engine",
       "remove",
       "<site>",
       "forget a site's pick, as Settings > Sites with their own engine > Remove does",
       {"engine", "remove"}},
      {"download",
       "list",
       "",
       "every download, newest first, with its id, file, state and progress",
       {"download", "list"}},
      {"download", "cancel", "<id>", "stop a running download", {"download", "cancel"}},
      {"download",
       "retry",
       "[--window <id>] <id>",
       "download a stopped or finished one again from its link, as Download Again does; answers "
       "with the new download",
       {"download", "retry"}},
      {"download",
       "remove",
       "<id...> | --all",
       "take finished downloads out of the list, or every finished one; their files stay",
       {"download", "remove"}},
      {"download",
       "restore",
       "<id...>",
       "put downloads removed since Vesk opened back in the list",
       {"download", "restore"}},
      {"geo", "show", "", "the location every Chromium tab reports", {"geo"}},
      {"geo", "set", "<place|lat,lng>", geoSetSummary(), {"geo"}},
      {"geo", "off", "", "report the Mac's real location again", {"geo", "off"}},
      {"private-via",
       "show",
       "",
       "the SSH host private windows browse through, if any",
       {"private-via"}},
      {"private-via",
       "set",
       "<ssh host>",
       "browse private windows through an SSH tunnel to that host, so sites see its IP",
       {"private-via"}},
      {"private-via", "off", "", "browse private windows directly again", {"private-via", "off"}},
      {"log",
       "show",
       "[<n>m|<n>h|<n>d]",
       "what agents did in that time (default 24h): busiest and slowest calls, commonest errors, "
       "handoffs, sites",
       {"log"}},
      {"log", "tail", "[n]", "the last n agent log entries (default 20)", {"log", "tail"}},
      {"log", "path", "", "where the agent log is", {"log", "path"}},
      {"code",
       std::nullopt,
       "[--site <host or url>] [--since <seconds>] [--wait <seconds>]",
       "the one-time code a site just emailed or texted the Owner; runs in the terminal, which has "
       "the access Messages needs",
       {"code"}},
      {"setup",
       "on",
       "[--client claude|codex] [--ask]",
       "turn on Use with your agent: register Vesk's MCP server with each agent app, link the "
       "skill into ~/.agents/skills and ~/.claude/skills, link vesk into ~/.local/bin, and add it "
       "to a new terminal's PATH; --client registers one app only, --ask keeps each app's prompt "
       "before a Vesk tool runs",
       {"setup"}},
      {"setup",
       "off",
       "[--client claude|codex]",
       "turn it off: unregister from each agent app and remove only the links into Vesk.app, and "
       "the PATH lines once ~/.local/bin is empty; leaves Allow agents and the agent token as they "
       "are",
       {"setup", "remove"}},
      {"setup",
       "status",
       "",
       "whether it's on, each app's connection, the skill links, and the PATH line to add by hand "
       "if a new terminal won't find vesk",
       {"setup", "status"}},
      {"remote-login",
       std::nullopt,
       "<ssh host> -- <cmd>",
       "run a CLI's login on that host, with its sign-in page in Vesk here",
       {"remote-login"}},
  };
  return kCommands;
}

// Pads each group name to the length of the longest one, then adds three spaces, so the summaries
// line up. "remote-login" is 12 characters, so "log" gets 9 spaces of padding and then three more.
// width is never smaller than any name's size, so the subtraction cannot wrap.
std::string index() {
  std::size_t width = 0;
  for (const Group& group : groups()) width = std::max(width, group.name.size());
  std::string text =
      "vesk <group> <verb> [arguments]; vesk help <group> lists a group's commands. Every "
      "command prints JSON.";
  for (const Group& group : groups()) {
    text +=
        "\n  " + group.name + std::string(width - group.name.size(), ' ') + "   " + group.summary;
  }
  return text;
}

// Lists a group's rows as two lines each: the usage, then the summary indented six spaces. The
// result stays nullopt when no row has that group, so a caller can tell an unknown group from one
// with text.
std::optional<std::string> help(std::string_view group) {
  std::optional<std::string> text;
  for (const VeskCommand& command : commands()) {
    if (command.group != group) continue;
    // The first row starts the text and each later row adds a newline before its own lines, so the
    // text has no trailing newline.
    if (text) {
      *text += "\n";
    } else {
      text.emplace();
    }
    *text += command.usage() + "\n      " + command.summary;
  }
  return text;
}

// Lists shorter than group plus verb are returned unchanged. Otherwise the first row whose group
// and verb equal the first two words supplies its run words, followed by the remaining words:
// {"tab", "add", "--window", "2", "x"} becomes {"open", "--window", "2", "x"}. Words that match no
// row, including words already in run form, come back as given.
std::vector<std::string> resolve(const std::vector<std::string>& words) {
  if (words.size() < 2) return words;
  for (const VeskCommand& command : commands()) {
    // Rows without a verb are skipped before the verb is dereferenced.
    if (!command.verb || command.group != words[0] || *command.verb != words[1]) continue;
    std::vector<std::string> resolved = command.runs;
    // Only the first two words are replaced; the options and arguments that follow keep their
    // order.
    resolved.insert(resolved.end(), words.begin() + 2, words.end());
    return resolved;
  }
  return words;
}

// Picks the row whose run words form the longest prefix of words, so the more specific command
// wins. {"spaces", "add", "x"} matches both space list, run as {"spaces"}, and space add, run as
// {"spaces", "add"}, and gets space add. On equal lengths the strict comparison keeps the earlier
// row, so {"geo", "x"} gets geo show rather than geo set. Returns nullptr when no row matches;
// otherwise it returns a pointer into the static table.
const VeskCommand* row(const std::vector<std::string>& words) {
  const VeskCommand* best = nullptr;
  for (const VeskCommand& command : commands()) {
    if (!startsWith(words, command.runs)) continue;
    if (!best || command.runs.size() > best->runs.size()) best = &command;
  }
  return best;
}

}  // namespace CommandTable
}  // namespace vesk::commands
