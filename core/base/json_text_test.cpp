/*
 * Checks the low-level text layer: compact encoding, string escaping with UTF-8 repair, number
 * output, parsing that fails without throwing, and decimalNumbers as a test of whether a rewrite
 * kept every number.
 */
#include "core/base/json_text.h"

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(JsonText, EncodesCompactlyInInsertionOrderWithEscapedSlash) {
  boost::json::object o{{"z", 1}, {"a", "x/y"}, {"m", boost::json::array{true, nullptr, -2}}};
  EXPECT_EQ(encodeJson(o), R"({"z":1,"a":"x\/y","m":[true,null,-2]})");
}

TEST(JsonText, EscapesStrings) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : {
           // Each maximal invalid subpart becomes one U+FFFD. The truncated "\xE2\x82" yields one.
           // 0xC0 is no lead byte, and 0xA0 exceeds what 0xED allows as its next byte, so each
           // byte there is replaced alone.
           Case{"plain", R"("plain")"},
           Case{"quote\" back\\", R"("quote\" back\\")"},
           Case{"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
           Case{std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
           Case{"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
           // Invalid UTF-8: a stray continuation byte, a truncated sequence, an overlong form
           // and a surrogate each become U+FFFD, so encoding never fails.
           Case{"a\x80z", "\"a\xEF\xBF\xBDz\""},
           Case{"a\xE2\x82", "\"a\xEF\xBF\xBD\""},
           Case{"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
           Case{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
       }) {
    SCOPED_TRACE(c.in);
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonText, WritesNumbersRoundTripAndNonFiniteAsNull) {
  boost::json::array a{0.1,       3.0,
                       -2.5e-7,   18446744073709551615ull,
                       INT64_MIN, std::numeric_limits<double>::infinity()};
  // 3.0 loses its ".0", while the uint64 and INT64_MIN stay exact instead of passing through a
  // double.
  EXPECT_EQ(encodeJson(a), "[0.1,3,-2.5e-07,18446744073709551615,-9223372036854775808,null]");
}

TEST(JsonText, ParsesWithoutThrowing) {
  EXPECT_TRUE(parseJson(R"({"a":[1,2]})").has_value());
  for (const char* bad : {"", "   ", "{", "[1,]", "{\"a\":1}x", "nul"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseJson(bad).has_value());
  }
  // Deep nesting is refused rather than exhausting the stack later.
  std::string deep(5000, '[');
  // 5000 levels exceed the depth limit of 1000 that parsing sets.
  deep += std::string(5000, ']');
  EXPECT_FALSE(parseJson(deep).has_value());
}

TEST(JsonText, ValidUtf8KeepsValidTextUnchanged) {
  std::string text = "h\xC3\xA9llo \xE2\x80\xA6 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  EXPECT_EQ(validUtf8(text), text);
  EXPECT_EQ(validUtf8("\xFF"), "\xEF\xBF\xBD");
}

TEST(JsonText, DecimalNumbersTellWhetherAWriteKeptEveryNumber) {
  struct Case {
    const char* written;
    const char* rewritten;
    bool same;
  };
  // Each spelling reduces to digits without outer zeros plus an exponent. For 1.50, the digits are
  // 150 and the exponent is -2; trimming the trailing zero raises it to -1, so all three read
  // d15e-1. Rounded, dropped or reordered numbers compare unequal.
  for (const Case& c : {
           Case{"[1.50, 15e-1, 0.0015E3]", "[1.5,1.5,1.5]", true},
           Case{"[100, -0, 0.000]", "[1E2,0,0]", true},
           Case{"[1e400]", "[null]", false},
           Case{"[123456789012345678901]", "[1.2345678901234568E20]", false},
           Case{"[0.1]", "[0.10000000000000002]", false},
           Case{"{\"a 1\": \"2 \\\" 3\", \"b\": 4}", "{\"b\":4}", true},
           Case{"[1, 2]", "[2, 1]", false},
       }) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(decimalNumbers(c.written) == decimalNumbers(c.rewritten), c.same);
  }
  // The exponent saturates instead of overflowing, so an absurd one still yields exactly one
  // entry.
  EXPECT_EQ(decimalNumbers("[1e999999999999999999999]").size(), 1u);
}

}  // namespace
}  // namespace vesk::base
