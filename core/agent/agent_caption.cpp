/*
 * Takes a caption from a command's words, normalizes it and splits it into styled runs. split cuts
 * the words at the first "--caption". clean turns the escaped and raw line breaks into line feeds,
 * trims the lines and enforces the line and character limits. runs walks the text byte by byte
 * into plain, bold and code pieces.
 */
#include "core/agent/agent_caption.h"

#include "core/base/graphemes.h"
#include "core/base/split.h"

namespace vesk::agent::AgentCaption {
namespace {

// Matches are found left to right without overlap; from must not be empty, or find would keep
// matching at start and the loop would never end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != std::string::npos;
       start = at + from.size()) {
    out.append(text, start, at - start);
    out += to;
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t");
  // Text made only of spaces and tabs gives an empty view.
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

Split split(const std::vector<std::string>& arguments) {
  Split result;
  std::size_t at = 0;
  while (at < arguments.size() && arguments[at] != "--caption") ++at;
  // Without "--caption", at equals the size and rest holds every word.
  result.rest.assign(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(at));
  if (at == arguments.size()) return result;
  std::string caption;
  for (std::size_t i = at + 1; i < arguments.size(); ++i) {
    // {"7","--caption","Pick","a"} gives the caption "Pick a"; a trailing "--caption" leaves a
    // caption that is present but empty.
    if (i > at + 1) caption += ' ';
    caption += arguments[i];
  }
  result.caption = std::move(caption);
  return result;
}

std::optional<std::string> clean(std::string_view text) {
  std::string unified(text);
  replaceAll(unified, "\\n", "\n");
  replaceAll(unified, "\x1E", "\n");
  replaceAll(unified, "\r\n", "\n");

  std::vector<std::string_view> lines;
  // The views point into unified, which lives until the function returns.
  for (std::string_view line : base::splitLines(unified)) lines.push_back(trimSpacesAndTabs(line));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  // Text made only of blank lines, such as "\x1E\x1E", gives no caption.
  if (first == lines.size()) return std::nullopt;

  // Six non-blank lines set dropped, so last is first + 4 and the four kept lines get the ellipsis
  // below.
  bool dropped = lines.size() - first > static_cast<std::size_t>(maxLines);
  std::size_t last = dropped ? first + maxLines : lines.size();
  std::string joined;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  // The limit counts graphemes, not bytes. When this cut applies, the ellipsis is added once even
  // if lines were also dropped, and blanks left at the end of the cut are trimmed so the ellipsis
  // follows text.
  if (base::graphemeCount(joined) > static_cast<std::size_t>(maxCharacters)) {
    std::string cut = base::graphemePrefix(joined, maxCharacters);
    return std::string(trimSpacesAndTabs(cut)) + "\xE2\x80\xA6";
  }
  if (dropped) joined += "\xE2\x80\xA6";
  return joined;
}

std::vector<Run> runs(std::string_view text) {
  std::vector<Run> found;
  std::string pending;
  // span flushes the pending plain text first, so runs stay in text order and adjacent plain
  // characters form one run.
  auto span = [&](std::string_view inner, Style style) {
    if (!pending.empty()) found.push_back({std::move(pending), Style::plain});
    pending.clear();
    found.push_back({std::string(inner), style});
  };
  // The marks are ASCII, which never occurs inside a longer UTF-8 sequence, so walking by
  // bytes finds exactly the characters.
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '`') {
      std::size_t close = text.find('`', at + 1);
      // close > at + 1 rejects an empty pair, so "``" stays plain.
      if (close != std::string_view::npos && close > at + 1) {
        span(text.substr(at + 1, close - at - 1), Style::code);
        at = close + 1;
        continue;
      }
    }
    // Backquotes are tried first, so in "`**a**`" the stars are code text rather than bold marks.
    if (text.substr(at, 2) == "**") {
      std::size_t close = text.find("**", at + 2);
      if (close != std::string_view::npos && close > at + 2) {
        span(text.substr(at + 2, close - at - 2), Style::bold);
        at = close + 2;
        continue;
      }
    }
    // A mark without its partner falls through to here and is kept as plain text.
    pending += text[at++];
  }
  if (!pending.empty()) found.push_back({std::move(pending), Style::plain});
  return found;
}

}  // namespace vesk::agent::AgentCaption
