#pragma once
// An agent's note for the Owner along the bottom of its tab's page: taking it out of a
// command's words, cleaning it to its limits, and reading its mark-up (bold and code) into
// styled runs. Drawing the runs is the browser's business.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::agent::AgentCaption {

/// The most lines a caption keeps.
inline constexpr int maxLines = 4;
/// The most characters a caption keeps before its "…".
inline constexpr int maxCharacters = 400;

enum class Style { plain, bold, code };

struct Run {
  std::string text;
  Style style = Style::plain;

  bool operator==(const Run&) const = default;
};

struct Split {
  std::vector<std::string> rest;
  /// Absent without "--caption"; empty when "--caption" is the last word.
  std::optional<std::string> caption;

  bool operator==(const Split&) const = default;
};

/// Everything after the first "--caption", joined by single spaces, is the caption; the words
/// before it are the rest.
Split split(const std::vector<std::string>& arguments);

/// The caption as shown and stored: "\n" (backslash, n), U+001E and CR LF read as line feeds,
/// lines trimmed, empty lines at both ends dropped, at most `maxLines` lines and
/// `maxCharacters` characters, ending in "…" exactly when something was cut. None when empty.
std::optional<std::string> clean(std::string_view text);

/// The styled runs: "**" around a span makes it bold, backquotes around a span make it code;
/// spans don't nest and a mark without its partner is plain text. No runs for empty text.
std::vector<Run> runs(std::string_view text);

}  // namespace vesk::agent::AgentCaption
