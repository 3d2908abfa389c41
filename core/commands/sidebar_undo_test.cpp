/*
 * Tests the sidebar undo builders. `quote` is checked against fixed words and `words` against
 * hand-written lines. A seeded random round trip quotes and then splits back. Each builder's exact
 * text is checked, with some app undo builders alongside, and whole built lines are split back
 * into their words. The random test relies on `joined` quoting words the same way the builders do.
 */
#include "core/commands/sidebar_undo.h"

#include <gtest/gtest.h>

#include <random>

#include "core/commands/app_undo.h"

namespace vesk::commands {
namespace {

using model::PinnedPosition;

TEST(SidebarUndo, Quote) {
  struct Case {
    const char* word;
    const char* quoted;
  };
  // The cases cover bare words and words with characters outside the safe set, such as `?` and
  // `=`. They also cover the empty word, leading dashes, an apostrophe, shell syntax, a non-ASCII
  // letter and a tab.
  for (const Case& c : {
           Case{"p3", "p3"},
           Case{"s4", "s4"},
           Case{"github.com", "github.com"},
           Case{"/Users/owner/a_b.txt", "/Users/owner/a_b.txt"},
           Case{"https://a.com:8080/x?y=1%2C", "'https://a.com:8080/x?y=1%2C'"},
           Case{"user@host:a+b,c-d", "user@host:a+b,c-d"},
           Case{"", "''"},
           Case{"-x", "'-x'"},
           Case{"--name", "'--name'"},
           Case{"a-b", "a-b"},
           Case{"Work stuff", "'Work stuff'"},
           Case{"Owner's", "'Owner'\\''s'"},
           Case{"$(rm -rf ~)", "'$(rm -rf ~)'"},
           Case{"a;b", "'a;b'"},
           Case{"café", "'café'"},
           Case{"tab\there", "'tab\there'"},
       }) {
    // Puts the word being checked into any failure message.
    SCOPED_TRACE(c.word);
    EXPECT_EQ(SidebarUndo::quote(c.word), c.quoted);
  }
}

TEST(SidebarUndo, Words) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // The cases cover runs of spaces, quoted empty words, the apostrophe escape sequence and a
  // backslash-escaped space. They also cover a quote opening mid-word, a lone or trailing
  // backslash, an unclosed quote, and a backslash inside quotes kept literal.
  for (const Case& c : {
           Case{"", {}},
           Case{"   ", {}},
           Case{"vesk  space   remove s4", {"vesk", "space", "remove", "s4"}},
           Case{"a '' b", {"a", "", "b"}},
           Case{"''", {""}},
           Case{"'it'\\''s here'", {"it's here"}},
           Case{"a\\ b c", {"a b", "c"}},
           Case{"ab'cd ef'gh", {"abcd efgh"}},
           Case{"end\\", {"end\\"}},
           Case{"\\", {"\\"}},
           Case{"'open", {"open"}},
           Case{"'a\\b'", {"a\\b"}},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SidebarUndo::words(c.line), c.words);
  }
}

// Joins words the way the builders do: each through `quote`, with one space between. `words` must
// therefore give back the list, and an empty list gives an empty line.
std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += SidebarUndo::quote(words[i]);
  }
  return line;
}

TEST(SidebarUndo, WordsGiveBackQuotedWords) {
  // Pieces chosen to stress quoting: empty, apostrophes, backslashes, whitespace other than space,
  // leading dashes, non-ASCII text, a quoted-looking `''` and shell characters.
  const std::vector<std::string> pieces{"",   "'", "\\",   " ", "\t", "\n",  "-x", "--x", "a",
                                        "Z9", "é", "日本", "/", "''", "\\'", "%",  "\"",  "$"};
  // A fixed seed draws the same 500 cases on each run, so a failure repeats.
  std::mt19937 random(19);
  for (int round = 0; round < 500; ++round) {
    // Zero to five words, each of zero to four pieces, so empty lists and empty words both occur.
    std::vector<std::string> words(random() % 6);
    for (std::string& word : words) {
      for (unsigned n = random() % 5; n > 0; --n) word += pieces[random() % pieces.size()];
    }
    std::string line = joined(words);
    SCOPED_TRACE(line);
    // ASSERT stops at the first failing round, and the trace shows the line that failed to split
    // back.
    ASSERT_EQ(SidebarUndo::words(line), words);
  }
}

TEST(SidebarUndo, Builders) {
  struct Case {
    std::string line;
    const char* expected;
  };
  using namespace SidebarUndo;
  // `top` is a top-level place at index 2; `inFolder` is index 0 inside folder `p7`.
  const PinnedPosition top{std::nullopt, 2};
  const PinnedPosition inFolder{"p7", 0};
  // Each builder is called while the case list is built. The cases check the order of parts and
  // which arguments are quoted. They also check the `--out` difference between pin add and pin
  // move, and the `--name` rule for folder names that begin with `--` but are longer than it.
  for (const Case& c : {
           Case{reopen(3, {41, 42, 43}), "vesk tab reopen --window 3 41 42 43"},
           Case{remove({5, 6}), "vesk tab remove 5 6"},
           Case{moveToday(5, 0), "vesk tab move 5 --index 0"},
           Case{moveTab(5, 2, 4), "vesk tab move 5 --window 2 --index 4"},
           Case{tearOff(5), "vesk tab move 5 --new-window"},
           Case{pin(5, top), "vesk pin add 5 --index 2"},
           Case{pin(5, inFolder), "vesk pin add 5 --folder p7 --index 0"},
           Case{unpin("p3", 1, 4), "vesk pin remove p3 --window 1 --index 4"},
           Case{move("p3", top), "vesk pin move p3 --out --index 2"},
           Case{move("p3", inFolder), "vesk pin move p3 --folder p7 --index 0"},
           Case{addFolder("Work", "personal", top, {"p1", "p2"}),
                "vesk folder add Work --space personal --index 2 p1 p2"},
           Case{addFolder("My stuff", "s4", inFolder, {}),
                "vesk folder add 'My stuff' --space s4 --folder p7 --index 0"},
           Case{addFolder("--x", "s4", top, {}),
                "vesk folder add --name '--x' --space s4 --index 2"},
           Case{addFolder("--", "s4", top, {}), "vesk folder add '--' --space s4 --index 2"},
           Case{addFolder("-x", "s4", top, {}), "vesk folder add '-x' --space s4 --index 2"},
           Case{renameFolder("p7", "Owner's"), "vesk folder edit p7 --name 'Owner'\\''s'"},
           Case{addFavorite(5, 1), "vesk favorite add 5 --index 1"},
           Case{removeFavorite("f2", 1, 0), "vesk favorite remove f2 --window 1 --index 0"},
           Case{archive({7, 8}), "vesk archive add 7 8"},
           Case{reopenArchived({"A1-B2", "x y"}), "vesk archive reopen A1-B2 'x y'"},
           Case{removeSpace("s4"), "vesk space remove s4"},
           Case{restoreSpace("s 4"), "vesk space restore 's 4'"},
           Case{moveSpace("s4", 1), "vesk space move s4 --index 1"},
           Case{editSpace("s4", "Home", "red"), "vesk space edit s4 --name Home --color red"},
           Case{editSpace("s4", std::nullopt, "green"), "vesk space edit s4 --color green"},
           Case{editSpace("s4", "Side project", std::nullopt),
                "vesk space edit s4 --name 'Side project'"},
           // Ids from a hand-edited file cannot carry shell syntax.
           Case{unpin("p3;reboot", 1, 0), "vesk pin remove 'p3;reboot' --window 1 --index 0"},
           Case{removeFavorite("$(x)", 1, 0), "vesk favorite remove '$(x)' --window 1 --index 0"},
           Case{editSpace("s4", std::nullopt, "red`x`"), "vesk space edit s4 --color 'red`x`'"},
           Case{AppUndo::pinExtension("abcdefghijklmnop", 2),
                "vesk extension pin abcdefghijklmnop --index 2"},
           Case{AppUndo::pinExtension("a b", 2), "vesk extension pin 'a b' --index 2"},
           Case{AppUndo::unpinExtension("abcdefghijklmnop"),
                "vesk extension unpin abcdefghijklmnop"},
           Case{AppUndo::cancelDownload(12), "vesk download cancel 12"},
           Case{AppUndo::removeDownloads({1, 2}), "vesk download remove 1 2"},
           Case{AppUndo::restoreDownloads({3}), "vesk download restore 3"},
           Case{AppUndo::setEngine("docs.google.com", "webkit"),
                "vesk engine set docs.google.com webkit"},
           Case{AppUndo::setEngine("a b", "chromium;x"), "vesk engine set 'a b' 'chromium;x'"},
           Case{AppUndo::removeEngine("*.example.com"), "vesk engine remove '*.example.com'"},
       }) {
    // Names the expected line in any failure message.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.line, c.expected);
  }
}

TEST(SidebarUndo, LinesRoundTrip) {
  using namespace SidebarUndo;
  // A name with an apostrophe, one with spaces, one that looks like an option.
  EXPECT_EQ(words(renameFolder("p7", "Owner's tabs")),
            (std::vector<std::string>{"vesk", "folder", "edit", "p7", "--name", "Owner's tabs"}));
  // `--x y` needs quoting and also starts with `--`, so this checks that `--name` precedes it and
  // that the space survives splitting.
  EXPECT_EQ(words(addFolder("--x y", "my space", {std::nullopt, 0}, {"p1"})),
            (std::vector<std::string>{"vesk", "folder", "add", "--name", "--x y", "--space",
                                      "my space", "--index", "0", "p1"}));
  // An empty name must come back as an empty word rather than vanish. This depends on `quote`
  // writing `''` and on `words` tracking that a word `started`.
  EXPECT_EQ(words(editSpace("s4", "", std::nullopt)),
            (std::vector<std::string>{"vesk", "space", "edit", "s4", "--name", ""}));
}

}  // namespace
}  // namespace vesk::commands
