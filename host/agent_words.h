#pragma once
// How the words of one `agent` command are read. vesk-mcp's shapes are read by place, so that
// free text beginning with "--" is never taken for an option; any other shape, as typed after
// `vesk`, is read as options and plain words, its free text being the plain words joined by
// single spaces. What each verb then does is the agent tabs' and the gateway's business.

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk::host {

struct AgentWords {
  /// The tab the command names, as given ("all" for `agent close all`); empty for the verbs
  /// that name none.
  std::string tab = {};
  /// `open`, `endpoint`: the value of `--agent`; absent without one.
  std::optional<std::string> agent = {};
  /// `open`: the value of `--label`; absent without one.
  std::optional<std::string> label = {};
  /// The free text: `open`'s address or search, `label`'s label, `handoff`'s reason,
  /// `caption`'s text, `done`'s outcome; absent when none was given.
  std::optional<std::string> text = {};
  /// `show`, `handoff`: everything after `--caption`; empty when it is the last word, absent
  /// without it.
  std::optional<std::string> caption = {};

  bool operator==(const AgentWords&) const = default;
};

/// The words of an `agent` command (the browser's words, "agent" and the verb first), or the
/// refusal for them: the first problem with their options, or "usage: " and the row's usage
/// when a word is missing, one is too many or an option is not the verb's. Never throws.
std::variant<AgentWords, boost::json::object> readAgentWords(const std::vector<std::string>& words);

/// `{"error": "usage: " + the usage of the row `words` carry out}`.
boost::json::object usageRefusal(const std::vector<std::string>& words);

}  // namespace vesk::host
