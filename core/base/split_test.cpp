/*
 * Checks tables of inputs against the expected pieces, and joins splitLines results back with "\n"
 * to confirm they restore the text.
 */
#include "core/base/split.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::base {
namespace {

TEST(SplitTest, SplitsAtEachBreakAndJoinsBack) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  for (const Case& c : {
           Case{"", {""}},
           Case{"one", {"one"}},
           Case{"one\ntwo", {"one", "two"}},
           Case{"one\n", {"one", ""}},
           Case{"\n\n", {"", "", ""}},
           Case{"a\r\nb", {"a\r", "b"}},
       }) {
    SCOPED_TRACE(std::string(c.text));
    std::vector<std::string_view> lines = splitLines(c.text);
    EXPECT_EQ(lines, c.lines);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += lines[i];
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST(SplitTest, FieldsLeaveOutEmptyPieces) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> fields;
  };
  for (const Case& c : {
           Case{"", {}},
           Case{":", {}},
           Case{"/usr/bin", {"/usr/bin"}},
           Case{"/usr/bin:/bin", {"/usr/bin", "/bin"}},
           Case{"::/usr/bin::/bin:", {"/usr/bin", "/bin"}},
           Case{" : ", {" ", " "}},
       }) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(splitFields(c.text, ':'), c.fields);
  }
}

}  // namespace
}  // namespace vesk::base
