#include "core/base/escapes.h"

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(PercentDecodingTest, DecodesWholeEscapesOnly) {
  struct Case {
    const char* text;
    std::string decoded;
  };
  for (const Case& c : {
           Case{"%41%20b", "A b"},
           Case{"%6c%6C", "ll"},
           Case{"a+b", "a+b"},
           Case{"%00x", std::string("\0x", 2)},
           Case{"%ff", "\xff"},
           Case{"%2541", "%41"},  // once, not again
           Case{"%zz%4", "%zz%4"},
           Case{"%4g%", "%4g%"},
           Case{"", ""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentDecoded(c.text), c.decoded);
  }
}

}  // namespace
}  // namespace vesk::base
