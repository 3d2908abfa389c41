/*
 * Checks AgentCaption's three functions against tables of inputs and expected results. The cases
 * cover a repeated or trailing "--caption", blank and over-long captions, characters made of
 * several code points, and marks that are unpaired, empty or inside other marks.
 */
#include "core/agent/agent_caption.h"

#include <gtest/gtest.h>

#include "core/base/graphemes.h"

namespace vesk::agent::AgentCaption {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

TEST(AgentCaption, Split) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(split({"7", "--caption", "Pick", "a", "time"}), (Split{Words{"7"}, "Pick a time"}));
  EXPECT_EQ(split({"7"}), (Split{Words{"7"}, std::nullopt}));
  EXPECT_EQ(split({"7", "--caption"}), (Split{Words{"7"}, ""}));
  // Only the first "--caption" counts; later ones are words of the caption.
  EXPECT_EQ(split({"--caption", "a", "--caption"}), (Split{Words{}, "a --caption"}));
}

TEST(AgentCaption, Clean) {
  // Six lines are two more than maxLines, so four are kept and the ellipsis marks the cut.
  std::string six = "1\n2\n3\n4\n5\n6";
  // 450 characters exceed the 400 limit; the cut keeps indices 0 to 399, and the space at 399 is
  // trimmed, leaving 399 letters and the ellipsis.
  std::string line450(450, 'a');
  line450[399] = ' ';  // trimmed off after the cut
  struct Case {
    std::string text;
    std::optional<std::string> cleaned;
  };
  for (const Case& c : {
           Case{"one\\ntwo", "one\ntwo"},
           Case{"\n\n   hello  \n\n", "hello"},
           Case{"   ", std::nullopt},
           Case{"", std::nullopt},
           Case{six, "1\n2\n3\n4" + kEllipsis},
           Case{"1\n2\n3\n4", "1\n2\n3\n4"},
           Case{"a\n\n\tb", "a\n\nb"},  // empty lines between stay
           Case{"a\x1E"
                "b\r\nc",
                "a\nb\nc"},
           Case{"\x1E\x1E", std::nullopt},
           Case{line450, std::string(399, 'a') + kEllipsis},
       }) {
    // Only the first 40 bytes are traced, so failure output stays short for the long cases.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(clean(c.text), c.cleaned);
  }
}

TEST(AgentCaption, CleanCountsUserPerceivedCharacters) {
  // Flags are two code points (eight bytes) and one character each.
  std::string flags;
  // 410 flags exceed the 400 limit, so 400 are kept and the ellipsis makes 401 characters.
  for (int i = 0; i < 410; ++i) flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  auto cleaned = clean(flags);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(base::graphemeCount(*cleaned), 401u);
  EXPECT_TRUE(cleaned->ends_with(kEllipsis));
}

TEST(AgentCaption, Runs) {
  using S = Style;
  struct Case {
    std::string text;
    std::vector<AgentCaption::Run> expected;
  };
  for (const Case& c : {
           // Expected runs are listed in text order, with neighbouring plain text in a single run.
           Case{"Use **Allow** then `Save` now",
                {{"Use ", S::plain},
                 {"Allow", S::bold},
                 {" then ", S::plain},
                 {"Save", S::code},
                 {" now", S::plain}}},
           Case{"a ** b", {{"a ** b", S::plain}}},
           Case{"`x", {{"`x", S::plain}}},
           Case{"**`a`**", {{"`a`", S::bold}}},
           Case{"``", {{"``", S::plain}}},
           Case{"****", {{"****", S::plain}}},
           Case{"`**a**`", {{"**a**", S::code}}},
           Case{"line\n**two**", {{"line\n", S::plain}, {"two", S::bold}}},
           Case{"<img src=x>", {{"<img src=x>", S::plain}}},
           Case{"", {}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(runs(c.text), c.expected);
  }
}

}  // namespace
}  // namespace vesk::agent::AgentCaption
