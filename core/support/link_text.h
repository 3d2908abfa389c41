#pragma once
// The two text forms of a link the browser shows or copies: the status line split into lead,
// host and rest, and the Markdown form of "Copy URL as Markdown". Pure; never throws.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::support {

/// A link's text split for display.
struct LinkStatus {
  /// "http://" for a plain-HTTP link, else empty.
  std::string lead;
  /// The host without user information and without a leading "www." (any case).
  std::string host;
  /// Everything after the host; empty when that is only "/".
  std::string rest;

  /// Absent when the text is empty after trimming Unicode white space. A text that does not
  /// start with "http://" or "https://" (ASCII case-insensitive) is all rest.
  static std::optional<LinkStatus> parse(std::string_view url);

  bool operator==(const LinkStatus&) const = default;
};

/// "[title](url)" with "\", "[" and "]" escaped in the title and the URL's parentheses
/// percent-encoded; "<url>" when the title is blank.
std::string markdownLink(std::string_view title, std::string_view url);

/// `text` without Unicode White_Space at either end. Invalid UTF-8 is kept as it is.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace vesk::support
