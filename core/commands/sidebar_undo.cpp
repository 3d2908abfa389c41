/*
 * Builds the `vesk` command lines that undo sidebar changes, and splits such a line back into its
 * words. Each public builder starts a `Line` with a fixed group and verb. It then adds numbers
 * bare, ids and names through `quote`, and option names as written. `placed` adds the position
 * options shared by the pin and folder builders. `quote` wraps any word that is not plain in
 * apostrophes, and `words` undoes that quoting, so the tests can split a built line back into the
 * words that went into it.
 */
#include "core/commands/sidebar_undo.h"

#include <string_view>

namespace vesk::commands::SidebarUndo {
namespace {

// The characters a word may hold and still be written bare. Anything else makes `quote` wrap the
// word: a space, an apostrophe, `$`, `;`, `?`, `=`, `*`, a tab or any non-ASCII byte.
constexpr std::string_view safe =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:@%+,-";

// A command line in the making: every word that is not a number goes through `quote`, so an
// id from a hand-edited file cannot carry shell syntax.
class Line {
 public:
  // Group and verb are not quoted. This holds only because every builder passes fixed plain words
  // here.
  explicit Line(std::string_view group, std::string_view verb) {
    text_ = "vesk ";
    text_ += group;
    text_ += ' ';
    text_ += verb;
  }
  // Every string that comes from the caller goes through here, so it reaches the line quoted when
  // it needs it. The leading space separates it from the previous word.
  Line& word(std::string_view word) {
    text_ += ' ';
    text_ += quote(word);
    return *this;
  }
  // Needs no quoting, since `std::to_string` of an integer gives only digits and possibly a
  // leading minus sign.
  Line& number(std::int64_t value) {
    text_ += ' ';
    text_ += std::to_string(value);
    return *this;
  }
  /// An option's name, written as it is.
  Line& flag(std::string_view name) {
    text_ += ' ';
    text_ += name;
    return *this;
  }
  Line& numbers(const std::vector<std::int64_t>& values) {
    for (std::int64_t value : values) number(value);
    return *this;
  }
  Line& words(const std::vector<std::string>& values) {
    for (const std::string& value : values) word(value);
    return *this;
  }
  // An option name followed by its value: a string value goes through `quote`, a number is written
  // bare.
  Line& option(std::string_view name, std::string_view value) { return flag(name).word(value); }
  Line& option(std::string_view name, std::int64_t value) { return flag(name).number(value); }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

// Adds the place of a pinned item. In a folder it writes `--folder <id>`; at top level it writes
// `--out` only when the caller asks; `--index` always comes last. For example `{"p7", 0}` gives `
// --folder p7 --index 0`, and `{nullopt, 2}` with `outWhenTopLevel` gives ` --out --index 2`.
Line& placed(Line& line, const model::PinnedPosition& position, bool outWhenTopLevel) {
  if (position.folder) {
    line.option("--folder", *position.folder);
  } else if (outWhenTopLevel) {
    line.flag("--out");
  }
  return line.option("--index", static_cast<std::int64_t>(position.index));
}

}  // namespace

// A word stays bare only when it is non-empty, does not start with '-', and every character is in
// `safe`. The empty word becomes `''`, so it still splits back as a word. A leading dash is
// quoted: `-x` gives `'-x'`.
std::string quote(std::string_view word) {
  bool plain = !word.empty() && word.front() != '-' &&
               word.find_first_not_of(safe) == std::string_view::npos;
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // An apostrophe cannot appear inside apostrophes, so this closes the quote, writes an
      // escaped apostrophe and reopens. `Owner's` becomes `'Owner'\''s'`.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// One pass with two states. Inside apostrophes every character but the closing one is literal.
// Outside them, a space ends a word, an apostrophe opens a quote, and a backslash takes the next
// character literally. Quotes may open mid-word: `ab'cd ef'gh` is one word, `abcd efgh`.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> result;
  std::string current;
  // A quoted empty word is still a word, so track that one began, not only its length.
  bool started = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        current += c;
      }
      continue;
    }
    // Only a space separates words, so tabs and newlines stay inside them. A run of spaces ends at
    // most one word, because `started` is false after the first space.
    if (c == ' ') {
      if (started) result.push_back(std::move(current));
      current.clear();
      started = false;
    } else if (c == '\'') {
      quoted = true;
      started = true;
    } else if (c == '\\') {
      started = true;
      // A trailing backslash has nothing to escape and is kept as a character, so `end\` splits to
      // the word `end\`.
      if (i + 1 < line.size()) {
        current += line[++i];
      } else {
        current += c;
      }
    } else {
      current += c;
      started = true;
    }
  }
  // A quote left open at the end still gives its word: `'open` gives `open`.
  if (started) result.push_back(std::move(current));
  return result;
}

std::string reopen(std::int64_t window, const std::vector<std::int64_t>& closed) {
  return Line("tab", "reopen").option("--window", window).numbers(closed).text();
}

std::string remove(const std::vector<std::int64_t>& tabs) {
  return Line("tab", "remove").numbers(tabs).text();
}

// Differs from `moveTab` only in writing no `--window`.
std::string moveToday(std::int64_t tab, std::int64_t index) {
  return Line("tab", "move").number(tab).option("--index", index).text();
}

std::string moveTab(std::int64_t tab, std::int64_t window, std::int64_t index) {
  return Line("tab", "move").number(tab).option("--window", window).option("--index", index).text();
}

std::string tearOff(std::int64_t tab) {
  return Line("tab", "move").number(tab).flag("--new-window").text();
}

std::string pin(std::int64_t tab, const model::PinnedPosition& at) {
  Line line("pin", "add");
  line.number(tab);
  // For a top-level place, pin add writes no `--out`, so `pin(5, top)` gives `vesk pin add 5
  // --index 2`.
  return placed(line, at, /*outWhenTopLevel=*/false).text();
}

std::string unpin(const std::string& pinned, std::int64_t window, std::int64_t index) {
  return Line("pin", "remove")
      .word(pinned)
      .option("--window", window)
      .option("--index", index)
      .text();
}

std::string move(const std::string& pinned, const model::PinnedPosition& to) {
  Line line("pin", "move");
  line.word(pinned);
  // Here a top-level place does write `--out`: `move("p3", top)` gives `vesk pin move p3 --out
  // --index 2`.
  return placed(line, to, /*outWhenTopLevel=*/true).text();
}

std::string addFolder(const std::string& name, const std::string& space,
                      const model::PinnedPosition& at, const std::vector<std::string>& holding) {
  Line line("folder", "add");
  // `vesk` reads "--x" as an option even in quotes, since quotes are gone by then.
  if (name.size() > 2 && name.starts_with("--")) line.flag("--name");
  line.word(name).option("--space", space);
  placed(line, at, /*outWhenTopLevel=*/false);
  // The held items come after the position options, each quoted as a word.
  return line.words(holding).text();
}

std::string renameFolder(const std::string& folder, const std::string& name) {
  return Line("folder", "edit").word(folder).option("--name", name).text();
}

std::string addFavorite(std::int64_t tab, std::int64_t index) {
  return Line("favorite", "add").number(tab).option("--index", index).text();
}

std::string removeFavorite(const std::string& favorite, std::int64_t window, std::int64_t index) {
  return Line("favorite", "remove")
      .word(favorite)
      .option("--window", window)
      .option("--index", index)
      .text();
}

std::string archive(const std::vector<std::int64_t>& tabs) {
  return Line("archive", "add").numbers(tabs).text();
}

std::string reopenArchived(const std::vector<std::string>& archived) {
  return Line("archive", "reopen").words(archived).text();
}

std::string removeSpace(const std::string& space) {
  return Line("space", "remove").word(space).text();
}

std::string restoreSpace(const std::string& space) {
  return Line("space", "restore").word(space).text();
}

std::string moveSpace(const std::string& space, std::int64_t index) {
  return Line("space", "move").word(space).option("--index", index).text();
}

std::string editSpace(const std::string& space, const std::optional<std::string>& name,
                      const std::optional<std::string>& color) {
  Line line("space", "edit");
  line.word(space);
  // Only the fields that are given are written; with both absent the line is just `vesk space edit
  // <space>`.
  if (name) line.option("--name", *name);
  if (color) line.option("--color", *color);
  return line.text();
}

}  // namespace vesk::commands::SidebarUndo
