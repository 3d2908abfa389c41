#include "core/agent/devtools_relay.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::agent {
namespace {

// The relayed text, as the gateway writes it out: new ends around the kept body.
std::string relay(std::string_view text, const DevToolsEnds& ends, std::optional<std::int64_t> id,
                  std::optional<std::string_view> session) {
  auto around = relayEnds(id, session);
  if (!around) return "(refused)";
  return around->prefix + std::string(text.substr(ends.bodyStart, ends.bodyEnd - ends.bodyStart)) +
         around->suffix;
}

TEST(DevToolsRelayTest, RewritesOnlyTheEndsOfChromiumsShapes) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> id;      // the new id, for a reply
    std::optional<const char*> session;  // the session to name, if any
    const char* relayed;
  };
  const Case cases[] = {
      {R"({"id":1073741825,"result":{"result":{"type":"number","value":2}},"sessionId":"AB12"})", 7,
       std::nullopt, R"({"id":7,"result":{"result":{"type":"number","value":2}}})"},
      {R"({"id":1073741825,"result":{},"sessionId":"AB12"})", 0, "AB12",
       R"({"id":0,"result":{},"sessionId":"AB12"})"},
      {R"({"id":5,"error":{"code":-32000,"message":"x"},"sessionId":"S"})", 12, "S",
       R"({"id":12,"error":{"code":-32000,"message":"x"},"sessionId":"S"})"},
      // Quotes and a sessionId look-alike inside the body stay as they are.
      {R"({"id":9,"result":{"value":"a\"b\\","sessionId":"X"},"sessionId":"Y"})", 3, std::nullopt,
       R"({"id":3,"result":{"value":"a\"b\\","sessionId":"X"}})"},
      {R"({"id":9,"result":{"value":",\"sessionId\":\"Z\"}"},"sessionId":"Y"})", 3, "Y",
       R"({"id":3,"result":{"value":",\"sessionId\":\"Z\"}"},"sessionId":"Y"})"},
      // Events keep their head.
      {R"({"method":"Page.loadEventFired","params":{"timestamp":1.5},"sessionId":"B0"})",
       std::nullopt, std::nullopt,
       R"({"method":"Page.loadEventFired","params":{"timestamp":1.5}})"},
      {R"({"method":"Runtime.consoleAPICalled","params":{},"sessionId":"B0"})", std::nullopt, "B0",
       R"({"method":"Runtime.consoleAPICalled","params":{},"sessionId":"B0"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ends = readDevToolsEnds(c.text);
    ASSERT_TRUE(ends.has_value());
    EXPECT_EQ(relay(c.text, *ends, c.id,
                    c.session ? std::optional<std::string_view>(*c.session) : std::nullopt),
              c.relayed);
  }
}

TEST(DevToolsRelayTest, ReadsTheIdTheMethodTheErrorAndTheSession) {
  auto reply = readDevToolsEnds(R"({"id":2147483647,"error":{"code":1},"sessionId":"S_1.x"})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, DevToolsEnds::Kind::reply);
  EXPECT_EQ(reply->id, 2147483647);
  EXPECT_TRUE(reply->error);
  EXPECT_EQ(reply->sessionId, "S_1.x");

  auto event = readDevToolsEnds(R"({"method":"DOM.documentUpdated","params":{},"sessionId":"Q"})");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->kind, DevToolsEnds::Kind::event);
  EXPECT_EQ(event->method, "DOM.documentUpdated");
  EXPECT_FALSE(event->error);
}

TEST(DevToolsRelayTest, OtherShapesFallBackToAFullParse) {
  for (const char* text : {
           // No session named last, or not at the top level.
           R"({"id":1,"result":{}})",
           R"({"id":1,"result":{"sessionId":"A"}})",
           R"({"id":1,"result":{"a":1,"sessionId":"A"}})",
           R"({"method":"Target.attachedToTarget","params":{"sessionId":"A"}})",
           // Session ids that would need escaping, or an empty one.
           R"({"id":1,"result":{},"sessionId":"A\"B"})",
           R"({"id":1,"result":{},"sessionId":"A B"})",
           R"({"id":1,"result":{},"sessionId":""})",
           // White space anywhere in the ends.
           R"({ "id":1,"result":{},"sessionId":"A"})",
           R"({"id": 1,"result":{},"sessionId":"A"})",
           R"({"id":1,"result":{},"sessionId":"A" })",
           R"({"id":1,"result":{},"sessionId":"A"} )",
           // Ids that are not plain non-negative integers of 32 bits.
           R"({"id":-1,"result":{},"sessionId":"A"})",
           R"({"id":01,"result":{},"sessionId":"A"})",
           R"({"id":1.0,"result":{},"sessionId":"A"})",
           R"({"id":"1","result":{},"sessionId":"A"})",
           R"({"id":12345678901,"result":{},"sessionId":"A"})",
           // Other members first, or none between the ends.
           R"({"sessionId":"A","id":1,"result":{}})",
           R"({"id":1,"sessionId":"A"})",
           R"({"id":1,"other":{},"sessionId":"A"})",
           R"({"params":{},"method":"Page.x","sessionId":"A"})",
           R"({"method":"Page\"x","params":{},"sessionId":"A"})",
           R"({"method":"","params":{},"sessionId":"A"})",
           // Not an object, or cut short.
           R"(["id",1])",
           R"({"id":1,"result":)",
           "",
           "}",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(readDevToolsEnds(text).has_value());
  }
}

TEST(DevToolsRelayTest, ReadsTheEndsOfALargeMessageFromItsFirstAndLastBytes) {
  std::string body(1 << 20, 'x');
  std::string text = R"({"id":42,"result":{"value":")" + body + R"("},"sessionId":"F00D"})";
  auto ends =
      readDevToolsEnds(std::string_view(text).substr(0, kDevToolsEndBytes),
                       std::string_view(text).substr(text.size() - kDevToolsEndBytes), text.size());
  ASSERT_TRUE(ends.has_value());
  EXPECT_EQ(ends->id, 42);
  EXPECT_EQ(ends->sessionId, "F00D");
  EXPECT_EQ(text.substr(ends->bodyStart, 9), R"("result":)");
  EXPECT_EQ(text.substr(ends->bodyEnd), R"(,"sessionId":"F00D"})");

  // A head or tail longer than the text is no message of that size.
  EXPECT_FALSE(readDevToolsEnds(text, "\"}", 4).has_value());
}

TEST(DevToolsRelayTest, RelayEndsRefuseWhatWouldNeedEscaping) {
  EXPECT_FALSE(relayEnds(-1, std::nullopt).has_value());
  EXPECT_FALSE(relayEnds(1, "a\"b").has_value());
  EXPECT_FALSE(relayEnds(1, "").has_value());
  auto ends = relayEnds(std::nullopt, std::nullopt);
  ASSERT_TRUE(ends.has_value());
  EXPECT_EQ(ends->prefix, "");
  EXPECT_EQ(ends->suffix, "}");
}

}  // namespace
}  // namespace vesk::agent
