/*
 * Tests the json.h readers and writer against parsed samples. Each typed reader must return its
 * member only when it has the right kind, and writeJson must lay out one value per JsonStyle.
 * parseJson must repair lone surrogate escapes while still refusing text broken in other ways. The
 * last two tables repeat the argument-reader cases through integralAt, stringAt, boolAt and
 * stringArrayAt.
 */
#include "core/base/json.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>

namespace vesk::base {
namespace {

// One member of each kind: an integral double, a fraction, a uint64 beyond int64 and a mixed
// array, so each reader meets matching and mismatching values.
boost::json::object sample() {
  return boost::json::parse(R"({"s":"text","i":7,"d":2.0,"f":2.5,"big":18446744073709551615,
    "b":true,"o":{"k":1},"a":[1,"x",null,"y"],"n":null})")
      .as_object();
}

TEST(JsonRead, MembersOfTheRightKindAndNothingElse) {
  const auto o = sample();
  EXPECT_EQ(stringAt(o, "s"), "text");
  EXPECT_EQ(stringAt(o, "i"), std::nullopt);
  EXPECT_EQ(stringOr(o, "missing", "fallback"), "fallback");
  // A non-string member falls back too, here to the default empty fallback.
  EXPECT_EQ(stringOr(o, "b"), "");

  EXPECT_EQ(integralAt(o, "i"), 7);
  EXPECT_EQ(integralAt(o, "d"), 2);
  EXPECT_EQ(integralAt(o, "f"), std::nullopt);
  // The largest uint64 has no int64 value, so it is absent although it is a number.
  EXPECT_EQ(integralAt(o, "big"), std::nullopt);
  EXPECT_EQ(integralAt(o, "s"), std::nullopt);

  EXPECT_EQ(numberAt(o, "f"), 2.5);
  EXPECT_EQ(numberAt(o, "i"), 7.0);
  EXPECT_EQ(numberAt(o, "n"), std::nullopt);

  EXPECT_EQ(boolAt(o, "b"), true);
  EXPECT_EQ(boolAt(o, "i"), std::nullopt);

  ASSERT_NE(objectAt(o, "o"), nullptr);
  EXPECT_EQ(objectAt(o, "a"), nullptr);
  ASSERT_NE(arrayAt(o, "a"), nullptr);
  EXPECT_EQ(arrayAt(o, "o"), nullptr);
  EXPECT_TRUE(arrayOrEmpty(o, "missing").empty());
  EXPECT_EQ(arrayOrEmpty(o, "a").size(), 4u);
  // Unlike stringArrayAt, stringsAt keeps the two strings and skips the number and the null.
  EXPECT_EQ(stringsAt(o, "a"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(stringsAt(o, "s").empty());
  // A null member still exists, so memberAt returns it rather than null.
  EXPECT_NE(memberAt(o, "n"), nullptr);
  EXPECT_EQ(memberAt(o, "missing"), nullptr);
}

TEST(JsonRead, NonFiniteNumbersAreNotNumbers) {
  // Built directly, since JSON text cannot spell infinity or NaN.
  boost::json::object o{{"inf", std::numeric_limits<double>::infinity()}, {"nan", std::nan("")}};
  EXPECT_EQ(numberAt(o, "inf"), std::nullopt);
  EXPECT_EQ(numberAt(o, "nan"), std::nullopt);
}

// One value run through three styles. The default escapes "/", drops ".0" from 2.0 and keeps
// insertion order. Sorting reaches the nested object too. Indentation puts each element on its own
// line but leaves empty containers as [] and {}.
TEST(JsonWrite, Styles) {
  const boost::json::value value = boost::json::parse(
      R"({"z":{"b":[],"a":{}},"a":"x/y","n":[1,-2,2.0,0.5,1e300,18446744073709551615]})");
  struct Case {
    const char* name;
    JsonStyle style;
    const char* text;
  };
  for (const Case& c : {
           Case{"compact",
                {},
                R"({"z":{"b":[],"a":{}},"a":"x\/y","n":[1,-2,2,0.5,1e+300,18446744073709551615]})"},
           Case{
               "sorted, plain slash, marked doubles",
               {.sortKeys = true, .escapeSlash = false, .markDoubles = true},
               R"({"a":"x/y","n":[1,-2,2.0,0.5,1e+300,18446744073709551615],"z":{"a":{},"b":[]}})"},
           Case{
               "indented",
               {.indent = 2, .escapeSlash = false},
               "{\n  \"z\": {\n    \"b\": [],\n    \"a\": {}\n  },\n  \"a\": \"x/y\",\n  \"n\": [\n"
               "    1,\n    -2,\n    2,\n    0.5,\n    1e+300,\n    18446744073709551615\n  ]\n}"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writeJson(value, c.style), c.text);
  }
}

TEST(JsonWrite, NonFiniteAndInvalidTextStillWrite) {
  boost::json::object o{{"inf", std::numeric_limits<double>::infinity()},
                        {"bad", std::string("a\xff"
                                            "b\n")}};
  // Infinity becomes null and the invalid byte becomes one U+FFFD, while the newline stays
  // escaped.
  EXPECT_EQ(writeJson(o),
            "{\"inf\":null,\"bad\":\"a\xEF\xBF\xBD"
            "b\\n\"}");
  EXPECT_EQ(encodeJson(o), writeJson(o));
}

TEST(JsonParse, LoneSurrogateEscapesReadAsReplacementCharacter) {
  struct Case {
    const char* text;
    const char* repaired;
  };
  for (const Case& c : {
           Case{R"("\ud83d")", R"("\ufffd")"},
           Case{R"("\udc00x")", R"("\ufffdx")"},
           Case{R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
           Case{R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
           Case{R"("\\ud83d")", R"("\\ud83d")"},
           Case{R"("\u00e9\n")", R"("\u00e9\n")"},
           Case{R"("\ud83")", R"("\ud83")"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(replaceLoneSurrogates(c.text), c.repaired);
    auto value = parseJson(c.text);
    // The last case ends inside its escape, so the text is not valid JSON and parseJson gives
    // nothing; only the others must read as strings.
    if (std::string_view(c.text) != R"("\ud83")") {
      ASSERT_TRUE(value.has_value());
      EXPECT_TRUE(value->is_string());
    }
  }
  // Repair also works inside an object, where the lone surrogate reads as the U+FFFD bytes.
  EXPECT_EQ(parseJson(R"({"a":"\ud83d"})")->at("a").as_string(), "\xEF\xBF\xBD");
  // Repair does not rescue text broken for another reason, here the missing closing brace.
  EXPECT_FALSE(parseJson(R"({"a":"\ud83d")").has_value());
}

boost::json::object args(const char* json) { return boost::json::parse(json).as_object(); }

TEST(JsonRead, IntegersCountOnlyWhenIntegralAndInRange) {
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
    EXPECT_EQ(integralAt(args(c.json), "n"), c.value);
  }
}

TEST(JsonRead, OtherKindsAreAbsentWhenOfTheWrongType) {
  auto a = args(R"({"s":"x","b":false,"l":["a","b"],"mixed":["a",1],"num":1})");
  EXPECT_EQ(stringAt(a, "s"), "x");
  EXPECT_EQ(stringAt(a, "num"), std::nullopt);
  EXPECT_EQ(boolAt(a, "b"), false);
  EXPECT_EQ(boolAt(a, "num"), std::nullopt);
  EXPECT_EQ(stringArrayAt(a, "l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stringArrayAt(a, "mixed"), std::nullopt);
  EXPECT_EQ(stringArrayAt(a, "s"), std::nullopt);
  EXPECT_EQ(stringArrayAt(a, "missing"), std::nullopt);
}

}  // namespace
}  // namespace vesk::base
