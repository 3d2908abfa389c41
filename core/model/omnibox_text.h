#pragma once
// The text rules the history and the omnibox share: Unicode white space, lowercasing in the
// root locale, and lengths counted in code points (what the trigram index counts).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::model::OmniboxText {

/// `text` without leading and trailing white space and line ends (Unicode White_Space).
std::string_view trimmed(std::string_view text);

/// Whether any character of `text` is white space or a line end.
bool hasWhiteSpace(std::string_view text);

/// The non-empty pieces of `text` between runs of white space.
std::vector<std::string_view> words(std::string_view text);

/// `text` lowercased by Unicode's rules in the root locale; invalid UTF-8 becomes U+FFFD.
std::string lowercased(std::string_view text);

/// `lowercased` in place.
void lowercase(std::string& text);

/// The number of code points (an invalid byte counts as one).
std::size_t codePoints(std::string_view text);

/// Whether `text` begins with `prefix`, ignoring ASCII letter case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

}  // namespace vesk::model::OmniboxText
