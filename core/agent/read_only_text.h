#pragma once
// Text helpers of the read-only rules: Unicode lower case, trimming and the word splits that
// addresses and labels are judged by.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::agent::AgentReadOnly {

/// Lower-cased by Unicode's rules; invalid UTF-8 becomes U+FFFD.
std::string lowered(std::string_view text);

/// Without white space and line breaks at either end.
std::string_view trimmed(std::string_view text);

/// Without spaces and tabs at either end.
std::string_view trimmedSpaces(std::string_view text);

/// The runs of letters, marks and digits.
std::vector<std::string> alphanumericRuns(std::string_view text);

/// A run's parts, lower-cased: split where a lower-case letter meets an upper-case one
/// ("deleteAccount") and where letters meet digits ("logout2"); marks stay with their letter.
std::vector<std::string> runParts(std::string_view run);

/// A label's words: split at white space and at punctuation other than the apostrophe and
/// U+2019, which becomes an apostrophe.
std::vector<std::string> labelWords(std::string_view text);

}  // namespace vesk::agent::AgentReadOnly
