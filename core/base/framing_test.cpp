#include "core/base/framing.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

namespace vesk::base {
namespace {

TEST(FramingTest, RequestsRoundTripThroughOneLine) {
  struct Case {
    std::vector<std::string> words;
    std::string bytes;
  };
  for (const Case& c : {
           Case{{"agent", "tabs"}, "agent\x1Ftabs\n"},
           Case{{"a\nb", "", "c"},
                "a\x1E"
                "b\x1F\x1F"
                "c\n"},
           Case{{"\n\n"}, "\x1E\x1E\n"},
           Case{{"caf\xC3\xA9", "--label", ""}, "caf\xC3\xA9\x1F--label\x1F\n"},
           Case{{}, "\n"},
       }) {
    SCOPED_TRACE(c.bytes);
    std::optional<std::string> encoded = Framing::encodeRequest(c.words);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, c.bytes);
    encoded->pop_back();
    EXPECT_EQ(Framing::decodeRequest(*encoded), c.words);
  }
  // One empty word can't be told from no words; it is read as none.
  EXPECT_EQ(Framing::encodeRequest({""}), "\n");
  EXPECT_TRUE(Framing::decodeRequest("").empty());
  // A 0x1E the sender typed is read back as a line feed: the format has no escape for it.
  EXPECT_EQ(Framing::decodeRequest("keep\x1Ethis"), (std::vector<std::string>{"keep\nthis"}));
}

TEST(FramingTest, WordHoldingTheSeparatorIsNotEncoded) {
  EXPECT_EQ(Framing::encodeRequest({"agent", "a\x1F--agent"}), std::nullopt);
  EXPECT_EQ(Framing::encodeRequest({"\x1F"}), std::nullopt);
}

TEST(FramingTest, RepliesAreOneJsonLine) {
  EXPECT_EQ(Framing::replyLine({{"ok", true}, {"url", "a/b"}}),
            "{\"ok\":true,\"url\":\"a\\/b\"}\n");
  EXPECT_EQ(Framing::replyLine(Framing::refusal("No agent tab 9")),
            "{\"error\":\"No agent tab 9\"}\n");
  // Decimals in their shortest form, never Boost's "3.56762E1".
  EXPECT_EQ(Framing::replyLine({{"lat", 35.6762}, {"at", 2.0}, {"n", -3}}),
            "{\"lat\":35.6762,\"at\":2,\"n\":-3}\n");

  struct Case {
    std::string text;
    std::string object;  ///< the decoded object as JSON; empty when absent
  };
  for (const Case& c : {
           Case{"{\"id\":3}\n", R"({"id":3})"},
           Case{"[1,\"two\"]\n", R"({"value":[1,"two"]})"},
           Case{"{}", "{}"},
           Case{"null\n", ""},
           Case{"42", ""},
           Case{"\"text\"\n", ""},
           Case{"{\"half\":\n", ""},
           Case{"{} {}\n", ""},
           Case{"", ""},
       }) {
    SCOPED_TRACE(c.text);
    std::optional<boost::json::object> object = Framing::decodeReply(c.text);
    EXPECT_EQ(object ? boost::json::serialize(*object) : "", c.object);
  }
}

}  // namespace
}  // namespace vesk::base
