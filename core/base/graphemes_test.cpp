#include "core/base/graphemes.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::base {
namespace {

// A family emoji (four people joined by zero-width joiners), an "e" with a combining acute
// accent, a flag (two regional indicators) and a CR LF pair are one character each.
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F"
    "\x91\xA6";
const std::string kCombined = "e\xCC\x81";
const std::string kFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";

TEST(Graphemes, CountsUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  for (const Case& c :
       {Case{"", 0}, Case{"abc", 3}, Case{"a\r\nb", 3}, Case{kFamily, 1},
        Case{kCombined + kCombined, 2}, Case{kFlag + "x", 2}, Case{"\xFF\xFE", 2}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(graphemeCount(c.text), c.count);
  }
}

TEST(Graphemes, CutsNeverSplitACharacter) {
  std::string text = "ab" + kFamily + kCombined + "z";
  EXPECT_EQ(graphemePrefix(text, 3), "ab" + kFamily);
  EXPECT_EQ(graphemePrefix(text, 0), "");
  EXPECT_EQ(graphemePrefix(text, 99), text);
  EXPECT_EQ(graphemeCut(text, 5), text);
  EXPECT_EQ(graphemeCut(text, 4), "ab" + kFamily + "\xE2\x80\xA6");
  EXPECT_EQ(graphemeCount(graphemeCut(text, 4)), 4u);
}

TEST(Graphemes, VisitsEachCharacterAndStops) {
  std::vector<std::string> seen;
  forEachGrapheme("x" + kFlag + "yz", [&](std::string_view c) {
    seen.emplace_back(c);
    return seen.size() < 3;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"x", kFlag, "y"}));
}

}  // namespace
}  // namespace vesk::base
