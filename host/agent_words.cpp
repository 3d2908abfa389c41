/*
 * Turns the words of one `agent` command into an AgentWords or a JSON refusal. readAgentWords
 * finds the verb in a fixed table and hands the whole word list, "agent" and the verb included, to
 * that verb's reader. Each reader first tries its exact shapes by position, where a word like
 * `--label` is plain text, and only otherwise parses the words after the verb with CommandArgs,
 * refusing unknown options and wrong counts with the row's usage. After any reader succeeds, an
 * `--agent` value is checked against the agent-name rule in one place, so no reader does it
 * itself.
 */
#include "host/agent_words.h"

#include <set>

#include "core/agent/agent_caption.h"
#include "core/agent/agent_name.h"
#include "core/base/framing.h"
#include "core/base/graphemes.h"
#include "core/commands/command_args.h"
#include "core/commands/command_table.h"

namespace vesk::host {
namespace {

using Words = std::vector<std::string>;
using Reading = std::variant<AgentWords, boost::json::object>;
using commands::CommandArgs;

// Joins with single spaces and no space before the first word; an empty range gives "".
std::string joined(Words::const_iterator first, Words::const_iterator last) {
  std::string text;
  for (auto word = first; word != last; ++word) {
    if (word != first) text += ' ';
    text += *word;
  }
  return text;
}

// The free text of the plain words from `first` on; absent when there are none.
std::optional<std::string> textFrom(const Words& rest, std::size_t first) {
  // With rest {"1"} and first 1 nothing is left, so the text is absent rather than "".
  if (rest.size() <= first) return std::nullopt;
  return joined(rest.begin() + static_cast<std::ptrdiff_t>(first), rest.end());
}

// `arguments` as options and plain words, or the refusal when they hold a problem or an option
// outside `allowed`.
std::variant<CommandArgs, boost::json::object> optionsOf(const Words& words, const Words& arguments,
                                                         const std::set<std::string>& allowed) {
  CommandArgs args(arguments);
  // The parser's own problem comes first, e.g. an option as the last word gives "--agent needs a
  // value" rather than a usage line.
  if (args.problem) return base::Framing::refusal(*args.problem);
  // Any option outside `allowed` refuses the whole command with usage; with `allowed` empty, any
  // option at all does.
  for (const auto& [name, value] : args.flags) {
    if (!allowed.contains(name)) return usageRefusal(words);
  }
  return args;
}

std::optional<std::string> flag(const CommandArgs& args, const std::string& name) {
  auto found = args.flags.find(name);
  if (found == args.flags.end()) return std::nullopt;
  return found->second;
}

// Called with 2 to drop "agent" and the verb, leaving only the verb's own words.
Words after(const Words& words, std::size_t first) {
  if (words.size() <= first) return {};
  return Words(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
}

Reading nothingMore(const Words& words) {
  // Exactly "agent" and the verb; e.g. `agent stop now` is refused.
  if (words.size() != 2) return usageRefusal(words);
  return AgentWords{};
}

Reading endpoint(const Words& words) {
  if (words.size() == 2) return AgentWords{};
  // The positional shape `agent endpoint --agent a`; every other shape goes through option parsing
  // below.
  if (words.size() == 4 && words[2] == "--agent") return AgentWords{.agent = words[3]};
  auto options = optionsOf(words, after(words, 2), {"agent"});
  auto* args = std::get_if<CommandArgs>(&options);
  if (!args) return std::get<boost::json::object>(options);
  // endpoint takes no plain words.
  if (!args->rest.empty()) return usageRefusal(words);
  return AgentWords{.agent = flag(*args, "agent")};
}

Reading open(const Words& words) {
  AgentWords read;
  // By place, the fifth word is text whatever it looks like, so `agent open --agent a --label`
  // opens "--label".
  if (words.size() == 5 && words[2] == "--agent") {
    read = {.agent = words[3], .text = words[4]};
  } else if (words.size() == 7 && words[2] == "--agent" && words[4] == "--label") {
    read = {.agent = words[3], .label = words[5], .text = words[6]};
  } else {
    auto options = optionsOf(words, after(words, 2), {"agent", "label"});
    auto* args = std::get_if<CommandArgs>(&options);
    if (!args) return std::get<boost::json::object>(options);
    read = {.agent = flag(*args, "agent"),
            .label = flag(*args, "label"),
            .text = textFrom(args->rest, 0)};
  }
  // Text is required, and an empty agent is refused with usage here, before readAgentWords would
  // apply the name rule's message.
  if (!read.text || (read.agent && read.agent->empty())) return usageRefusal(words);
  return read;
}

// `label`, `caption` and `done`: the tab, then free text (which `label` can't do without).
// vesk-mcp sends the tab and one word of text, or for `caption` and `done` the tab alone.
Reading tabThenText(const Words& words, bool textRequired) {
  // By place: four words are tab and one word of text, e.g. `agent done 2 --x` gives text "--x";
  // caption and done also accept the tab alone.
  if (words.size() == 4 || (!textRequired && words.size() == 3)) {
    AgentWords read{.tab = words[2]};
    if (words.size() == 4) read.text = words[3];
    return read;
  }
  auto options = optionsOf(words, after(words, 2), {});
  auto* args = std::get_if<CommandArgs>(&options);
  if (!args) return std::get<boost::json::object>(options);
  // label needs the tab and at least one word of text; the others need only the tab.
  if (args->rest.empty() || (textRequired && args->rest.size() < 2)) return usageRefusal(words);
  // The text is the plain words after the tab joined by spaces, absent when only the tab was
  // given.
  return AgentWords{.tab = args->rest[0], .text = textFrom(args->rest, 1)};
}

Reading label(const Words& words) { return tabThenText(words, /*textRequired=*/true); }

Reading textOrNone(const Words& words) { return tabThenText(words, /*textRequired=*/false); }

Reading show(const Words& words) {
  // By place, three words are the tab alone, and five with `--caption` fourth take the fifth as
  // the caption whatever it is.
  if (words.size() == 3) return AgentWords{.tab = words[2]};
  if (words.size() == 5 && words[3] == "--caption") {
    return AgentWords{.tab = words[2], .caption = words[4]};
  }
  // The caption is split off before option parsing, so words after `--caption` that begin with
  // "--" belong to the caption and never reach CommandArgs.
  agent::AgentCaption::Split split = agent::AgentCaption::split(after(words, 2));
  auto options = optionsOf(words, split.rest, {});
  auto* args = std::get_if<CommandArgs>(&options);
  if (!args) return std::get<boost::json::object>(options);
  // Exactly one plain word, the tab, must remain; `agent show 1 now --caption x` is refused.
  if (args->rest.size() != 1) return usageRefusal(words);
  return AgentWords{.tab = args->rest[0], .caption = split.caption};
}

Reading handoff(const Words& words) {
  // By place the fourth word is the reason even when it is `--caption`.
  if (words.size() == 4) return AgentWords{.tab = words[2], .text = words[3]};
  if (words.size() == 6 && words[4] == "--caption") {
    return AgentWords{.tab = words[2], .text = words[3], .caption = words[5]};
  }
  agent::AgentCaption::Split split = agent::AgentCaption::split(after(words, 2));
  auto options = optionsOf(words, split.rest, {});
  auto* args = std::get_if<CommandArgs>(&options);
  if (!args) return std::get<boost::json::object>(options);
  // handoff needs the tab and at least one word of reason.
  if (args->rest.size() < 2) return usageRefusal(words);
  return AgentWords{
      .tab = args->rest[0], .text = textFrom(args->rest, 1), .caption = split.caption};
}

Reading close(const Words& words) {
  // Exactly one word after the verb: a tab id or "all".
  if (words.size() != 3) return usageRefusal(words);
  return AgentWords{.tab = words[2]};
}

}  // namespace

std::variant<AgentWords, boost::json::object> readAgentWords(const Words& words) {
  struct Verb {
    const char* name;
    Reading (*read)(const Words&);
  };
  // Looked up by a linear scan of names; each reader gets the full word list so usageRefusal can
  // find the row from it.
  static constexpr Verb kVerbs[] = {
      {"endpoint", endpoint},
      {"tabs", nothingMore},
      {"open", open},
      {"label", label},
      {"show", show},
      {"handoff", handoff},
      {"caption", textOrNone},
      {"done", textOrNone},
      {"close", close},
      {"stop", nothingMore},
      {"disconnect", nothingMore},
  };
  // Only `agent` followed by some word is looked up; anything else falls through to the
  // unknown-command refusal.
  if (words.size() >= 2 && words[0] == "agent") {
    for (const Verb& verb : kVerbs) {
      if (words[1] != verb.name) continue;
      Reading read = verb.read(words);
      // The unnamed client's name included: taking it would show every agent's tabs.
      const auto* command = std::get_if<AgentWords>(&read);
      // Only a given `--agent` is checked; this also refuses the unnamed client's own name.
      if (command && command->agent && !agent::AgentName::valid(*command->agent)) {
        return base::Framing::refusal(std::string(agent::AgentName::kNameRule));
      }
      return read;
    }
  }
  if (words.empty()) return base::Framing::refusal("Vesk got an empty command");
  // The message names at most the first two words, each cut to 40 graphemes, so a long or odd word
  // can't stretch it.
  std::string named = base::graphemeCut(words[0], 40);
  if (words.size() >= 2) named += " " + base::graphemeCut(words[1], 40);
  return base::Framing::refusal("Vesk doesn't know the command `" + named + "`");
}

// Finds the row the words belong to; when none matches, the refusal points to `vesk help` instead.
boost::json::object usageRefusal(const Words& words) {
  const commands::VeskCommand* row = commands::CommandTable::row(words);
  return base::Framing::refusal("usage: " + (row ? row->usage() : std::string("vesk help")));
}

}  // namespace vesk::host
