/*
 * Both splitters walk the text with find and return views into it. splitLines keeps empty lines
 * and always returns at least one piece, while splitFields drops empty pieces and can return none.
 */
#include "core/base/split.h"

namespace vesk::base {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // After the last break, the remainder is the last line even when empty: "one\n" gives "one"
      // and "".
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string_view> splitFields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (std::string_view line = text; true;) {
    std::size_t end = line.find(separator);
    if (end == std::string_view::npos) {
      if (!line.empty()) fields.push_back(line);
      return fields;
    }
    if (end > 0) fields.push_back(line.substr(0, end));
    // The piece and its separator are cut off together; a separator at position 0 adds nothing.
    line.remove_prefix(end + 1);
  }
}

}  // namespace vesk::base
