#pragma once
// Counting and cutting UTF-8 text by user-perceived characters (extended
// grapheme clusters, as ICU defines them). Every "cut at N characters" rule uses this.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vesk::base {

/// Number of user-perceived characters. Invalid UTF-8 bytes count one each.
std::size_t graphemeCount(std::string_view text);

/// The first `limit` user-perceived characters (all of the text when it is shorter).
std::string graphemePrefix(std::string_view text, std::size_t limit);

/// The text cut to `limit` characters; when it was longer, the last kept character is
/// replaced by `ellipsis` so that the result has exactly `limit` characters.
std::string graphemeCut(std::string_view text, std::size_t limit,
                        std::string_view ellipsis = "\xE2\x80\xA6");

/// Calls `visit` with each user-perceived character in order; stops when it returns false.
void forEachGrapheme(std::string_view text, const std::function<bool(std::string_view)>& visit);

}  // namespace vesk::base
