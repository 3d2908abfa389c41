/*
 * Table-driven checks that the argument readers accept only values of the right kind, and integers
 * only when integral and within int64.
 */
#include "core/base/json_args.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace vesk::base {
namespace {

boost::json::object args(const char* json) { return boost::json::parse(json).as_object(); }

// At the range edges, 2^63 arrives as a uint64, and 1e19 arrives as a double; both are refused,
// while INT64_MAX and INT64_MIN read back exactly.
TEST(JsonArgs, IntegersCountOnlyWhenIntegralAndInRange) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> value;
  };
  for (const Case& c : {
           Case{R"({"n":7})", 7},
           Case{R"({"n":-7})", -7},
           Case{R"({"n":7.0})", 7},
           Case{R"({"n":1e3})", 1000},
           Case{R"({"n":7.5})", std::nullopt},
           Case{R"({"n":"7"})", std::nullopt},
           Case{R"({"n":true})", std::nullopt},
           Case{R"({"n":null})", std::nullopt},
           Case{R"({})", std::nullopt},
           Case{R"({"n":9223372036854775807})", INT64_MAX},
           Case{R"({"n":9223372036854775808})", std::nullopt},
           Case{R"({"n":18446744073709551615})", std::nullopt},
           Case{R"({"n":-9223372036854775808})", INT64_MIN},
           Case{R"({"n":1e19})", std::nullopt},
           Case{R"({"n":-1e300})", std::nullopt},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(argInt(args(c.json), "n"), c.value);
  }
}

// A present member of another kind reads as absent, the same as a missing one; for string lists,
// one number among strings is enough.
TEST(JsonArgs, OtherKindsAreAbsentWhenOfTheWrongType) {
  auto a = args(R"({"s":"x","b":false,"l":["a","b"],"mixed":["a",1],"num":1})");
  EXPECT_EQ(argString(a, "s"), "x");
  EXPECT_EQ(argString(a, "num"), std::nullopt);
  EXPECT_EQ(argBool(a, "b"), false);
  EXPECT_EQ(argBool(a, "num"), std::nullopt);
  EXPECT_EQ(argStrings(a, "l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(argStrings(a, "mixed"), std::nullopt);
  EXPECT_EQ(argStrings(a, "s"), std::nullopt);
  EXPECT_EQ(argStrings(a, "missing"), std::nullopt);
}

}  // namespace
}  // namespace vesk::base
