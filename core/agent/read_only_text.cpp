/*
 * Lower-cases, trims and splits UTF-8 text with ICU. Each scanning helper walks the text through
 * forEachCodePoint, which passes each code point together with its byte span, so trimmed results
 * are slices of the input and split results are copies of its exact bytes. Ill-formed bytes arrive
 * as negative code points. They count as neither white space, word characters nor label
 * separators, so labelWords keeps them inside a word.
 */
#include "core/agent/read_only_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <optional>

namespace vesk::agent::AgentReadOnly {
namespace {

// The sign check matters because ill-formed bytes reach here as negative values.
bool isWhite(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool isWordCharacter(UChar32 c) {
  if (c < 0) return false;
  // Letters, marks and numbers by general category, so combining accents and non-Latin digits
  // belong to a run.
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool splitsLabel(UChar32 c) {
  if (c < 0) return false;
  // Both apostrophe forms keep a word such as "don't" whole.
  if (c == '\'' || c == 0x2019) return false;
  return u_isUWhiteSpace(c) || (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0;
}

// Calls `visit(start, end, codePoint)` for each code point; invalid bytes give a negative one.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one code point or past one ill-formed sequence, so the loop always
    // advances.
    U8_NEXT(bytes, i, length, c);
    visit(static_cast<size_t>(start), static_cast<size_t>(i), c);
  }
}

}  // namespace

std::string lowered(std::string_view text) {
  std::string out;
  // The root locale avoids language-specific mappings, so the result is the same whatever the
  // user's locale.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string_view trimmed(std::string_view text) {
  size_t first = text.size();
  size_t last = 0;
  forEachCodePoint(text, [&](size_t start, size_t end, UChar32 c) {
    if (isWhite(c)) return;
    // first keeps text.size() as a marker until the first non-white code point; last follows the
    // end of the latest one. For "  ab\n" that gives first 2, last 4 and "ab".
    if (first == text.size()) first = start;
    last = end;
  });
  // Text that is empty or all white space yields an empty view.
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

std::string_view trimmedSpaces(std::string_view text) {
  // Only ASCII space and tab count here: "\t x \n" gives "x \n".
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> alphanumericRuns(std::string_view text) {
  std::vector<std::string> runs;
  bool inRun = false;
  forEachCodePoint(text, [&](size_t start, size_t end, UChar32 c) {
    if (!isWordCharacter(c)) {
      inRun = false;
      return;
    }
    // A run starts at the beginning or after any code point that isn't a word character.
    if (!inRun) runs.emplace_back();
    inRun = true;
    runs.back().append(text.substr(start, end - start));
  });
  return runs;
}

std::vector<std::string> runParts(std::string_view run) {
  enum class Sort { kLower, kUpper, kDigit, kOther };
  auto sortOf = [](UChar32 c) {
    if (c < 0) return Sort::kOther;
    if (u_isdigit(c)) return Sort::kDigit;
    if (u_islower(c)) return Sort::kLower;
    if (u_isupper(c) || u_istitle(c)) return Sort::kUpper;
    return Sort::kOther;
  };
  std::vector<std::string> parts;
  std::size_t partStart = 0;
  std::optional<Sort> before;
  forEachCodePoint(run, [&](size_t start, size_t, UChar32 c) {
    Sort sort = sortOf(c);
    bool marks = c >= 0 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
    // Marks don't update the previous sort, so a combining accent never starts a new part.
    if (marks) return;
    // The parts split at lower followed by upper, and wherever digit and non-digit meet. Upper
    // followed by lower doesn't split. "logout2Now" gives "logout", "2", "now", and "ABCdef" stays
    // whole.
    bool splits = before && ((*before == Sort::kLower && sort == Sort::kUpper) ||
                             ((*before == Sort::kDigit) != (sort == Sort::kDigit)));
    if (splits && start > partStart) {
      parts.push_back(lowered(run.substr(partStart, start - partStart)));
      partStart = start;
    }
    before = sort;
  });
  // The last part runs to the end of the run.
  if (partStart < run.size()) parts.push_back(lowered(run.substr(partStart)));
  return parts;
}

std::vector<std::string> labelWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  forEachCodePoint(text, [&](size_t start, size_t end, UChar32 c) {
    if (splitsLabel(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      return;
    }
    // U+2019 is stored as an ASCII apostrophe, so both spellings give the same word.
    if (c == 0x2019) {
      word.push_back('\'');
      return;
    }
    word.append(text.substr(start, end - start));
  });
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace vesk::agent::AgentReadOnly
