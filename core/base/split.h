#pragma once
// Text cut into pieces at a separator: lines of command output and profiles, entries of
// colon-separated lists such as PATH.

#include <string_view>
#include <vector>

namespace vesk::base {

/// The lines of `text`, split at each "\n" (without it); a final break leaves an empty last
/// line, so joining them with "\n" gives the text back. Views into `text`.
std::vector<std::string_view> splitLines(std::string_view text);

/// The non-empty pieces of `text` between `separator`s ("a::b:" gives "a", "b"). Views into
/// `text`.
std::vector<std::string_view> splitFields(std::string_view text, char separator);

}  // namespace vesk::base
