#pragma once
// One-time codes in message text: which string is the code, whether a message comes from a
// given site, and which of the recent messages' codes to use. Where messages come from is
// the sources' business (mcp/codes.h); everything here is pure and safe on any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::agent {

/// One searched mail or text message.
struct CodeMessage {
  std::string source;   ///< "Gmail <account>", "Mereloft <account>" or "Messages"
  std::string sender;   ///< as the source gives it; may be empty
  std::string subject;  ///< empty for text messages
  std::string text;     ///< the body as plain text
  std::chrono::system_clock::time_point date;

  bool operator==(const CodeMessage&) const = default;
};

/// A code and the message that holds it.
struct FoundCode {
  std::string code;
  CodeMessage message;
  bool fromSite = false;  ///< always false when no site was given

  bool operator==(const FoundCode&) const = default;
};

namespace OneTimeCode {

/// The code of the newest message at or after `since` that comes from `host`; failing that,
/// the newest code from anywhere (with `fromSite` false); absent when no message holds one.
std::optional<FoundCode> pick(const std::vector<CodeMessage>& messages,
                              const std::optional<std::string>& host,
                              std::chrono::system_clock::time_point since);

/// The code in the subject when it has one, else the code in the text.
std::optional<std::string> code(const CodeMessage& message);

/// The code-like string nearest to a code keyword (within 120 UTF-16 units); absent when
/// the text has no keyword or no such string. Four-digit years 1900-2099 are never codes.
std::optional<std::string> extract(std::string_view text);

/// True when one of the site's names is a label of the sender's mail domain, or (for names
/// of four characters or more) a word of the sender, subject or start of the text.
bool from(const CodeMessage& message, std::string_view site);

/// The site's own name (the label before the public suffix) followed by the other names its
/// messages arrive under; a single-label host gives itself, an empty host nothing.
std::vector<std::string> siteNames(std::string_view host);

/// The visible text of an HTML mail body, one line per paragraph, cell or line break.
std::string plainText(std::string_view html);

/// The plain text of an archived Messages body; absent for data that is truncated, holds
/// no length-prefixed string after "NSString", or is not UTF-8. Never reads past the data.
std::optional<std::string> attributedBodyText(std::string_view data);

}  // namespace OneTimeCode
}  // namespace vesk::agent
