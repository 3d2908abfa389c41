/*
 * Finds one-time codes in message text, names the site a host belongs to, decides whether a
 * message comes from that site, and picks which recent message's code to use. extract searches
 * text for code keywords and code-shaped candidates and keeps the candidate nearest a keyword.
 * code applies extract to the subject first and then to the body. from compares the names that
 * siteNames gives against the sender's mail domain and the words of the message, and pick uses
 * code and from on messages sorted newest first. plainText and attributedBodyText turn HTML bodies
 * and archived binary bodies into the text that extract reads. Each regex is compiled once into a
 * function-local static and only read after that.
 */
#include "core/agent/one_time_code.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "core/base/graphemes.h"

namespace vesk::agent::OneTimeCode {
namespace {

// ICU match positions are UTF-16 indices, so a character outside the Basic Multilingual Plane
// counts as two units of distance.
constexpr std::int32_t kMaxDistance = 120;  // UTF-16 units between a code and its keyword
// How much of the start of a body, as passed to base::graphemePrefix, from searches for site
// names.
constexpr std::size_t kWordScanCharacters = 400;

// Returns an owning pointer. flags are ICU regex flags, and the patterns here turn on their
// options inline instead.
std::unique_ptr<icu::RegexPattern> compile(const char16_t* source, uint32_t flags = 0) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString(source), flags, where, status));
  // The sources are constants; one that does not compile is a bug in this file.
  if (U_FAILURE(status) || !pattern) std::abort();
  return pattern;
}

// Function-local statics: built once, safely under concurrent first use, then read-only
// (an ICU pattern may hand out matchers to several threads at once).
const icu::RegexPattern& keyword() {
  // Case-insensitive, with each alternative bounded by \b, so "code" inside "decode" does not
  // count, while "authenticat" may be followed by any word characters.
  static const auto pattern = compile(
      uR"((?i)\b(code|codes|passcode|pin|otp|one[- ]time|verification|verify|confirm|confirmation|security|sign[- ]?in|log[- ]?in|2fa|two[- ]factor|authenticat\w*)\b)");
  return *pattern;
}

const icu::RegexPattern& candidate() {
  // Case-sensitive. The lookbehinds reject a start just after a word character, a currency or
  // other listed sign, or a digit and a hyphen. The alternatives are two three-digit groups joined
  // by a space or hyphen, four to eight digits, two three- or four-character groups joined by a
  // hyphen, and a run of six to eight characters. The last two allow only upper-case letters and
  // digits and must hold at least one of each. The lookahead rejects an end followed by a word
  // character, %, /, =, -, a decimal part, or an optional space and then -/. and a digit. As \w
  // includes digits, a nine-digit run yields no match at all.
  static const auto pattern = compile(
      uR"((?<![\w$#€£/=.+])(?<!\d-)(\d{3}[ -]\d{3}|\d{4,8}|(?=[A-Z0-9-]*\d)(?=[A-Z0-9-]*[A-Z])[A-Z0-9]{3,4}-[A-Z0-9]{3,4}|(?=[A-Z0-9]*\d)(?=[A-Z0-9]*[A-Z])[A-Z0-9]{6,8})(?![\w%/=-]|[.,]\d| ?[-.]\d))");
  return *pattern;
}

// Maps the one site name that siteNames picks to further names its messages may arrive under. The
// listed names are appended as they stand and are not looked up again, so the lookup does not
// chain from one entry to the next.
const std::map<std::string, std::vector<std::string>>& alsoSends() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"claude", {"anthropic"}},
      {"anthropic", {"claude"}},
      {"x", {"twitter"}},
      {"twitter", {"x"}},
      {"instagram", {"meta", "facebook"}},
      {"facebook", {"meta"}},
      {"threads", {"meta", "instagram"}},
      {"whatsapp", {"meta"}},
      {"chatgpt", {"openai"}},
      {"openai", {"chatgpt"}},
      {"live", {"microsoft"}},
      {"microsoftonline", {"microsoft"}},
      {"office", {"microsoft"}},
      {"apple", {"icloud"}},
      {"icloud", {"apple"}},
      {"youtube", {"google"}},
  };
  return table;
}

// A label of the domain before a two-character last label that marks a second-level suffix, as in
// "example.co.uk".
constexpr std::string_view kSecondLevelLabels[] = {"co", "com", "org", "net", "ac", "gov"};

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString utf16(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string lowercased(std::string_view text) {
  return utf8(utf16(text).toLower(icu::Locale::getRoot()));
}

// The loop runs while start <= size so that the piece after the last separator is also visited.
// Empty pieces are dropped: "a..b" gives {"a", "b"} and "..." gives nothing.
std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

struct Range {
  std::int32_t start;
  std::int32_t end;
};

// Returns the non-overlapping matches in text order as UTF-16 ranges. If the matcher cannot be
// made, the result is empty, and a failure part way through stops the scan with the matches found
// so far.
std::vector<Range> matches(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  std::vector<Range> found;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) return found;
  while (matcher->find(status) && U_SUCCESS(status)) {
    found.push_back({matcher->start(status), matcher->end(status)});
  }
  return found;
}

// The code a candidate match stands for: digit groups joined by a space or hyphen lose the
// joiner; anything holding a letter is kept as matched.
icu::UnicodeString codeOf(const icu::UnicodeString& matched) {
  icu::UnicodeString digits;
  for (std::int32_t i = 0; i < matched.length();) {
    UChar32 c = matched.char32At(i);
    if (u_isdigit(c)) {
      digits.append(c);
    } else if (c != u' ' && c != u'-') {
      return matched;
    }
    i += U16_LENGTH(c);
  }
  return digits;
}

// Only a four-character run of ASCII digits can be a year. For example, "2099" gives 2099, which
// is in range, and "2100" does not.
bool readsAsYear(const icu::UnicodeString& code) {
  if (code.length() != 4) return false;
  int value = 0;
  for (std::int32_t i = 0; i < 4; ++i) {
    char16_t c = code.charAt(i);
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return value >= 1900 && value <= 2099;
}

// Gives the gap in units between two ranges, and zero when they overlap. Keyword [0,4) and match
// [10,16): 0 < 16, so the result is max(0, 10-4) = 6. Match [0,6) and keyword [10,14): 10 >= 6, so
// the result is 10-6 = 4.
std::int32_t distance(Range match, Range word) {
  if (word.start < match.end) return std::max(0, match.start - word.end);
  return word.start - match.end;
}

// Counts letters together with decimal digits, letter numbers such as Roman numerals, and other
// numbers such as superscripts.
bool isLetterOrNumber(UChar32 c) {
  if (u_isalpha(c)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Words are runs of characters whose first code point is a letter or a number, so that a
// letter with a combining accent stays one character of its word.
std::set<std::string> wordsOf(std::string_view text) {
  std::set<std::string> words;
  std::string word;
  base::forEachGrapheme(text, [&](std::string_view character) {
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), i,
            static_cast<std::int32_t>(character.size()), c);
    if (c >= 0 && isLetterOrNumber(c)) {
      word.append(character);
    } else if (!word.empty()) {
      words.insert(std::move(word));
      word.clear();
    }
    return true;
  });
  if (!word.empty()) words.insert(std::move(word));
  return words;
}

// If the matcher or the replacement fails, text is left exactly as it was.
void replaceAll(icu::UnicodeString& text, const icu::RegexPattern& pattern,
                const icu::UnicodeString& replacement) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) return;
  icu::UnicodeString replaced = matcher->replaceAll(replacement, status);
  if (U_SUCCESS(status)) text = replaced;
}

// U8_NEXT yields a negative code point for any ill-formed sequence, so the first bad byte makes
// the whole text fail.
bool isValidUtf8(std::string_view bytes) {
  std::int32_t i = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Longer texts than 2 GiB cannot come out of a 32-bit length; refuse them outright.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  const auto length = static_cast<std::int32_t>(bytes.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

// Keywords are found first because nothing can qualify without one. Each candidate's distance is
// the smallest gap to any keyword. Example: in "111111 code 222222" both candidates are 1 unit
// away, so the earlier one is kept.
std::optional<std::string> extract(std::string_view text) {
  // ICU's fromUTF8 replaces ill-formed bytes with U+FFFD, so a stray byte does not stop the rest
  // of the text from being searched.
  icu::UnicodeString unicode = utf16(text);
  std::vector<Range> keywords = matches(keyword(), unicode);
  if (keywords.empty()) return std::nullopt;

  std::optional<icu::UnicodeString> best;
  std::int32_t bestDistance = 0;
  for (Range match : matches(candidate(), unicode)) {
    icu::UnicodeString code = codeOf(unicode.tempSubStringBetween(match.start, match.end));
    // A year is skipped before distances are measured, so it can never win even when it sits next
    // to a keyword.
    if (readsAsYear(code)) continue;
    std::int32_t nearest = INT32_MAX;
    for (Range word : keywords) nearest = std::min(nearest, distance(match, word));
    if (nearest > kMaxDistance) continue;
    // Matches come in text order, so only a strictly nearer one replaces the earlier.
    if (!best || nearest < bestDistance) {
      best = code;
      bestDistance = nearest;
    }
  }
  if (!best) return std::nullopt;
  return utf8(*best);
}

std::optional<std::string> code(const CodeMessage& message) {
  // A subject code wins even when the body holds a code nearer to its keyword.
  if (auto inSubject = extract(message.subject)) return inSubject;
  return extract(message.text);
}

std::vector<std::string> siteNames(std::string_view host) {
  std::vector<std::string> labels = splitDroppingEmpty(lowercased(host), '.');
  if (!labels.empty() && labels.front() == "www") labels.erase(labels.begin());
  if (labels.size() < 2) return labels;

  const std::size_t count = labels.size();
  std::string name = labels[count - 2];
  bool secondLevel = std::find(std::begin(kSecondLevelLabels), std::end(kSecondLevelLabels),
                               name) != std::end(kSecondLevelLabels);
  if (count > 2 && secondLevel && base::graphemeCount(labels[count - 1]) == 2) {
    name = labels[count - 3];
  }
  std::vector<std::string> names{name};
  auto also = alsoSends().find(name);
  if (also != alsoSends().end())
    names.insert(names.end(), also->second.begin(), also->second.end());
  return names;
}

bool from(const CodeMessage& message, std::string_view site) {
  std::vector<std::string> names = siteNames(site);
  if (names.empty()) return false;

  std::string sender = lowercased(message.sender);
  std::vector<std::string> pieces = splitDroppingEmpty(sender, '@');
  std::string domain = pieces.empty() ? std::string() : pieces.back();
  std::size_t first = domain.find_first_not_of("> ");
  std::size_t last = domain.find_last_not_of("> ");
  domain = first == std::string::npos ? std::string() : domain.substr(first, last - first + 1);
  std::vector<std::string> labelList = splitDroppingEmpty(domain, '.');
  std::set<std::string> labels(labelList.begin(), labelList.end());

  std::set<std::string> words =
      wordsOf(lowercased(message.sender + " " + message.subject + " " +
                         base::graphemePrefix(message.text, kWordScanCharacters)));

  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return labels.count(name) > 0 || (base::graphemeCount(name) >= 4 && words.count(name) > 0);
  });
}

// since is inclusive. stable_sort puts the newest first and keeps the caller's order among equal
// dates. Messages without a code are skipped. The first message with a code from the site is
// returned at once; otherwise the newest code is kept, marked as not from the site. The pointers
// refer into messages and are used only during this call.
std::optional<FoundCode> pick(const std::vector<CodeMessage>& messages,
                              const std::optional<std::string>& host,
                              std::chrono::system_clock::time_point since) {
  std::vector<const CodeMessage*> recent;
  for (const CodeMessage& message : messages) {
    if (message.date >= since) recent.push_back(&message);
  }
  std::stable_sort(recent.begin(), recent.end(),
                   [](const CodeMessage* a, const CodeMessage* b) { return a->date > b->date; });

  std::optional<FoundCode> newest;
  for (const CodeMessage* message : recent) {
    auto found = code(*message);
    if (!found) continue;
    bool fromSite = host.has_value() && from(*message, *host);
    if (fromSite) return FoundCode{*found, *message, true};
    if (!newest) newest = FoundCode{*found, *message, false};
  }
  return newest;
}

// The order of steps matters. Hidden blocks go before tags so their contents vanish too, and
// break-like tags become newlines before all other tags become spaces. Entities are decoded after
// tags so that "&lt;d&gt;" stays text, spaces are folded after entities so a decoded non-breaking
// space folds with them, and blank lines are folded last. A script without a closing tag does not
// match hidden, so only its opening tag is removed and its contents stay.
std::string plainText(std::string_view html) {
  static const auto hidden = compile(uR"((?is)<(style|script|head|title)\b.*?</\1\s*>)");
  static const auto comment = compile(uR"((?s)<!--.*?-->)");
  static const auto lineBreak = compile(uR"((?i)<br\s*/?>|</(p|div|td|tr|h[1-6]|li)>)");
  static const auto tag = compile(uR"(<[^>]+>)");
  static const auto spaces = compile(uR"([ \t\r\u00a0\u200b\u200c\u034f]+)");
  static const auto lineEnd = compile(uR"(\s*\n\s*)");
  static const std::pair<const char16_t*, const char16_t*> entities[] = {
      {u"&nbsp;", u" "}, {u"&#160;", u" "},  {u"&amp;", u"&"}, {u"&lt;", u"<"},
      {u"&gt;", u">"},   {u"&quot;", u"\""}, {u"&#39;", u"'"}, {u"&#x27;", u"'"},
      {u"&zwnj;", u""},  {u"&#8204;", u""},  {u"&#847;", u""},
  };

  icu::UnicodeString text = utf16(html);
  replaceAll(text, *hidden, u" ");
  replaceAll(text, *comment, u" ");
  replaceAll(text, *lineBreak, u"\n");
  replaceAll(text, *tag, u" ");
  for (const auto& [entity, replacement] : entities) {
    text.findAndReplace(icu::UnicodeString(entity), icu::UnicodeString(replacement));
  }
  replaceAll(text, *spaces, u" ");
  replaceAll(text, *lineEnd, u"\n");

  std::int32_t start = 0;
  std::int32_t end = text.length();
  // Whitespace is trimmed by code point. moveIndex32 steps back over a whole surrogate pair, so a
  // trailing character outside the BMP is never split.
  while (start < end && u_isUWhiteSpace(text.char32At(start))) {
    start += U16_LENGTH(text.char32At(start));
  }
  while (end > start) {
    std::int32_t before = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(before))) break;
    end = before;
  }
  return utf8(text.tempSubStringBetween(start, end));
}

// Reads the first "NSString" and a '+' within the next 12 bytes. The byte after '+' sets the
// length: 0x81 means two little-endian bytes follow, 0x82 means four, and any other value is the
// length itself. Example: "+\x81\x2c\x01" gives 0x2c | 0x01 << 8 = 300, with the text starting
// four bytes after the '+'. Each form checks that its last length byte is inside the data before
// reading it.
std::optional<std::string> attributedBodyText(std::string_view data) {
  constexpr std::string_view kClassName = "NSString";
  std::size_t name = data.find(kClassName);
  if (name == std::string_view::npos) return std::nullopt;

  std::size_t after = name + kClassName.size();
  // find matched, so after is at most size and the window is at most the bytes that remain.
  std::size_t window = std::min<std::size_t>(12, data.size() - after);
  std::size_t plus = data.substr(after, window).find('+');
  if (plus == std::string_view::npos) return std::nullopt;
  std::size_t p = after + plus;

  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(data[at]); };
  if (p + 1 >= data.size()) return std::nullopt;
  std::uint64_t length = 0;
  std::size_t start = 0;
  switch (byte(p + 1)) {
    case 0x81:
      if (p + 3 >= data.size()) return std::nullopt;
      length = byte(p + 2) | (std::uint64_t{byte(p + 3)} << 8);
      start = p + 4;
      break;
    case 0x82:
      if (p + 5 >= data.size()) return std::nullopt;
      for (int i = 3; i >= 0; --i) length = (length << 8) | byte(p + 2 + i);
      start = p + 6;
      break;
    default:
      length = byte(p + 1);
      start = p + 2;
  }
  // Compared as a remaining count so that a hostile length cannot wrap the sum around.
  if (length == 0 || start > data.size() || length > data.size() - start) return std::nullopt;
  std::string_view text = data.substr(start, static_cast<std::size_t>(length));
  if (!isValidUtf8(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace vesk::agent::OneTimeCode
