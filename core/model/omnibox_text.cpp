/*
 * White-space trimming, word splitting, lowercasing and code-point counting over UTF-8 text,
 * stepped by ICU's UTF-8 macros. An invalid byte counts as one non-space character, because
 * U8_NEXT and U8_PREV return a negative code point for it, which isSpace rejects. The macros take
 * int32_t offsets, so text longer than INT32_MAX comes back unchanged or as a plain fallback
 * result.
 */
#include "core/model/omnibox_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vesk::model::OmniboxText {
namespace {

// The code point at `offset` and where the next one starts; an invalid byte reads as one
// non-space character.
UChar32 next(std::string_view text, std::size_t& offset) {
  UChar32 c = 0;
  int32_t i = static_cast<int32_t>(offset);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  offset = static_cast<std::size_t>(i);
  return c;
}

// Steps back from `end` to the start of the previous code point and updates `end` to it. The
// return is negative for an invalid sequence.
UChar32 previous(std::string_view text, std::size_t& end) {
  UChar32 c = 0;
  int32_t i = static_cast<int32_t>(end);
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  end = static_cast<std::size_t>(i);
  return c;
}

bool isSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// ASCII only, without the C library's locale lookup per character.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::string_view trimmed(std::string_view text) {
  // Too long for the int32_t offsets, so the text is returned untrimmed.
  if (text.size() > INT32_MAX) return text;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t at = start;
    if (!isSpace(next(text, at))) break;
    start = at;
  }
  std::size_t end = text.size();
  // Stops at `start`, so all-space text gives an empty view and is never scanned twice.
  while (end > start) {
    std::size_t at = end;
    if (!isSpace(previous(text, at))) break;
    end = at;
  }
  return text.substr(start, end - start);
}

bool hasWhiteSpace(std::string_view text) {
  if (text.size() > INT32_MAX) return false;
  for (std::size_t at = 0; at < text.size();) {
    if (isSpace(next(text, at))) return true;
  }
  return false;
}

// A space ends the current word, and the next word starts after it. Runs of spaces give empty
// spans, and `before > wordStart` skips them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.size() > INT32_MAX) return out;
  std::size_t wordStart = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t before = at;
    if (isSpace(next(text, at))) {
      if (before > wordStart) out.push_back(text.substr(wordStart, before - wordStart));
      wordStart = at;
    }
  }
  if (text.size() > wordStart) out.push_back(text.substr(wordStart));
  return out;
}

std::string lowercased(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Pure ASCII skips ICU; lowering only A-Z gives the same result as the root locale does.
  if (ascii) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
  }
  if (text.size() > INT32_MAX) return std::string(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Lowers ASCII in place until the first byte of 0x80 or above, then redoes the whole string
// through lowercased. This is still correct because lowering an already lowered ASCII prefix
// changes nothing.
void lowercase(std::string& text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      text = lowercased(text);
      return;
    }
    c = asciiLower(c);
  }
}

std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  if (text.size() > INT32_MAX) return text.size();
  // Each call to next advances at least one byte, so the loop ends, and every invalid byte adds
  // one to the count.
  for (std::size_t at = 0; at < text.size(); ++count) next(text, at);
  return count;
}

// Compares byte by byte, so non-ASCII bytes must match exactly.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
  }
  return true;
}

}  // namespace vesk::model::OmniboxText
