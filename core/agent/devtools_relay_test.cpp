/*
 * Checks the relay readers against literal messages: each reply or event is read with
 * readDevToolsEnds and rebuilt from relayEnds around its kept body, each other shape must be
 * refused so it falls back to a full parse, and agent commands go through readAgentCommand and
 * then forwardedCommand with a fixed id and session. Expected outputs are written out whole, so
 * any change in which bytes count as the body shows up as a string mismatch.
 */
#include "core/agent/devtools_relay.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::agent {
namespace {

// The relayed text, as the gateway writes it out: new ends around the kept body.
std::string relay(std::string_view text, const DevToolsEnds& ends, std::optional<std::int64_t> id,
                  std::optional<std::string_view> session) {
  auto around = relayEnds(id, session);
  // A refused id or session gives "(refused)", which no expected string equals, so the failure
  // message shows the refusal directly.
  if (!around) return "(refused)";
  return around->prefix + std::string(text.substr(ends.bodyStart, ends.bodyEnd - ends.bodyStart)) +
         around->suffix;
}

TEST(DevToolsRelayTest, RewritesOnlyTheEndsOfChromiumsShapes) {
  // Each case gives the incoming text, the id and session to write, and the exact expected output;
  // a null session drops the session member entirely.
  struct Case {
    const char* text;
    std::optional<std::int64_t> id;      // the new id, for a reply
    std::optional<const char*> session;  // the session to name, if any
    const char* relayed;
  };
  // The first two cases read a ten-digit id, the most leadingId takes, and replace it; passing the
  // same session back shows it round-trips byte for byte. The error case keeps `"error":` as the
  // body's first member.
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
    // ASSERT_TRUE returns from the whole test on the first unread case, since relay would
    // otherwise dereference an empty optional.
    ASSERT_TRUE(ends.has_value());
    // Converts the optional C string to an optional string_view, keeping nullopt for no session.
    EXPECT_EQ(relay(c.text, *ends, c.id,
                    c.session ? std::optional<std::string_view>(*c.session) : std::nullopt),
              c.relayed);
  }
}

TEST(DevToolsRelayTest, ReadsTheIdTheMethodTheErrorAndTheSession) {
  // 2147483647 has ten digits, within leadingId's limit; "S_1.x" covers both '.' and '_' in a
  // session.
  auto reply = readDevToolsEnds(R"({"id":2147483647,"error":{"code":1},"sessionId":"S_1.x"})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, DevToolsEnds::Kind::reply);
  EXPECT_EQ(reply->id, 2147483647);
  EXPECT_TRUE(reply->error);
  EXPECT_EQ(reply->sessionId, "S_1.x");

  // The method is copied into its own string, so it stays valid after the text it was read from is
  // gone.
  auto event = readDevToolsEnds(R"({"method":"DOM.documentUpdated","params":{},"sessionId":"Q"})");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->kind, DevToolsEnds::Kind::event);
  EXPECT_EQ(event->method, "DOM.documentUpdated");
  EXPECT_FALSE(event->error);
}

TEST(DevToolsRelayTest, OtherShapesFallBackToAFullParse) {
  // Each group hits a different check: `{"id":1,"result":{"sessionId":"A"}}` ends `"}}` rather
  // than `"}`; `"A\"B"` stops the backward walk at the quote; `01` and `1.0` fail consumeId or the
  // comma after it; 12345678901 has eleven digits; `{"id":1,"sessionId":"A"}` has neither "result"
  // nor "error" after the id.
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
    // The one-argument form splits the text itself, so a text shorter than kDevToolsEndBytes is
    // passed whole as both head and tail.
    EXPECT_FALSE(readDevToolsEnds(text).has_value());
  }
}

TEST(DevToolsRelayTest, ReadsTheEndsOfALargeMessageFromItsFirstAndLastBytes) {
  // A body of 1 MiB of 'x' puts the head and tail far apart, so the reader must work from the two
  // ends alone.
  std::string body(1 << 20, 'x');
  std::string text = R"({"id":42,"result":{"value":")" + body + R"("},"sessionId":"F00D"})";
  auto ends =
      readDevToolsEnds(std::string_view(text).substr(0, kDevToolsEndBytes),
                       std::string_view(text).substr(text.size() - kDevToolsEndBytes), text.size());
  ASSERT_TRUE(ends.has_value());
  EXPECT_EQ(ends->id, 42);
  EXPECT_EQ(ends->sessionId, "F00D");
  // bodyStart, found within the head, and bodyEnd, mapped back from the tail, are both checked as
  // offsets into the full text.
  EXPECT_EQ(text.substr(ends->bodyStart, 9), R"("result":)");
  EXPECT_EQ(text.substr(ends->bodyEnd), R"(,"sessionId":"F00D"})");

  // A head or tail longer than the text is no message of that size.
  EXPECT_FALSE(readDevToolsEnds(text, "\"}", 4).has_value());
}

TEST(DevToolsRelayTest, RelayEndsRefuseWhatWouldNeedEscaping) {
  // Covers each refusal in relayEnds: a negative id, a quote in the session and an empty session;
  // the last call shows the event form, with no id and no session giving an empty prefix and a
  // bare closing brace.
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

namespace vesk::agent {
namespace {

// The command as forwarded with id 77 on session "OUT"; "(full parse)" when it isn't read.
std::string forwarded(std::string_view text) {
  auto command = readAgentCommand(text);
  if (!command) return "(full parse)";
  // value_or turns a refusal by forwardedCommand into "(refused)", distinct from "(full parse)",
  // so a failing case shows which step said no.
  return forwardedCommand(text, *command, 77, "OUT").value_or("(refused)");
}

TEST(AgentCommandTextTest, ParamsAsDeepAsChromiumTakesAreRead) {
  // Builds params whose `arguments` member is `depth` arrays nested inside one another.
  auto command = [](std::size_t depth) {
    return R"({"id":5,"method":"Runtime.callFunctionOn","params":{"arguments":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  // The params object and the message's own make two levels.
  for (std::size_t depth : {std::size_t{33}, std::size_t{40}, kDevToolsMaxDepth - 2}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(forwarded(command(depth)),
              R"({"id":77,"method":"Runtime.callFunctionOn","params":{"arguments":)" +
                  std::string(depth, '[') + std::string(depth, ']') + R"(},"sessionId":"OUT"})");
  }
  // 300 arrays make 302 levels, one past the limit, so objectLength fails and the command is left
  // to the full parse.
  EXPECT_EQ(forwarded(command(kDevToolsMaxDepth - 1)), "(full parse)");
}

TEST(AgentCommandTextTest, ForwardsTheShapesClientsWriteRewritingOnlyTheirEnds) {
  struct Case {
    const char* text;
    const char* forwarded;
  };
  // Whatever the incoming order, the output puts the new id first and the session last; a command
  // with no session gains one, and one without params gets no params member. The last case has
  // fifteen digits, the most consumeId is asked for here.
  const Case cases[] = {
      // vesk-mcp and Playwright: id first.
      {R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1+1"},"sessionId":"AB12"})",
       R"({"id":77,"method":"Runtime.evaluate","params":{"expression":"1+1"},"sessionId":"OUT"})"},
      // Puppeteer: id after the params.
      {R"({"method":"DOM.getDocument","params":{"depth":-1},"id":42,"sessionId":"S_1"})",
       R"({"id":77,"method":"DOM.getDocument","params":{"depth":-1},"sessionId":"OUT"})"},
      // Browser level, params left out.
      {R"({"id":3,"method":"Browser.getVersion"})",
       R"({"id":77,"method":"Browser.getVersion","sessionId":"OUT"})"},
      {R"({"method":"Page.enable","id":9,"sessionId":"B"})",
       R"({"id":77,"method":"Page.enable","sessionId":"OUT"})"},
      // The params' text goes on as written: white space, escapes, nesting, a session look-alike.
      {R"({"id":0,"method":"Runtime.evaluate","params":{ "expression" : "a\"b\\\n", "x":[{},[]]}})",
       R"({"id":77,"method":"Runtime.evaluate","params":{ "expression" : "a\"b\\\n", "x":[{},[]]},"sessionId":"OUT"})"},
      {R"({"id":5,"method":"M.m","params":{"v":",\"sessionId\":\"X\"}","sessionId":"Y"},"sessionId":"Z"})",
       R"({"id":77,"method":"M.m","params":{"v":",\"sessionId\":\"X\"}","sessionId":"Y"},"sessionId":"OUT"})"},
      // Duplicate keys inside the params are Chromium's to read, as with the full parse.
      {R"({"id":6,"method":"Page.navigate","params":{"url":"a","url":"b"}})",
       R"({"id":77,"method":"Page.navigate","params":{"url":"a","url":"b"},"sessionId":"OUT"})"},
      {R"({"id":999999999999999,"method":"A.b","params":{}})",
       R"({"id":77,"method":"A.b","params":{},"sessionId":"OUT"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(forwarded(c.text), c.forwarded);
  }
}

TEST(AgentCommandTextTest, ReadsTheIdTheMethodAndTheSession) {
  // The id is read from after the params, and sessionId is a view into the text compared as an
  // optional string_view.
  auto command =
      readAgentCommand(R"({"method":"Page.reload","params":{},"id":12,"sessionId":"S"})");
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->id, 12);
  EXPECT_EQ(command->method, "Page.reload");
  EXPECT_EQ(command->sessionId, std::optional<std::string_view>("S"));
  // A command with params but no session member still reads, with sessionId left empty.
  command = readAgentCommand(R"({"id":1,"method":"Browser.getVersion","params":{}})");
  ASSERT_TRUE(command.has_value());
  EXPECT_FALSE(command->sessionId.has_value());
}

TEST(AgentCommandTextTest, ForwardsOnlyToASessionNamedPlainly) {
  const char* text = R"({"id":1,"method":"A.b","params":{}})";
  // The read succeeds on its own; the checks below exercise only forwardedCommand's refusals,
  // which come from relayEnds.
  auto command = readAgentCommand(text);
  ASSERT_TRUE(command.has_value());
  EXPECT_TRUE(forwardedCommand(text, *command, 2, "AB_1.c").has_value());
  // Each session here is empty or holds a quote, space or backslash, none of them a name
  // character.
  for (const char* session : {"", "A\"B", "A B", "A\\"}) {
    SCOPED_TRACE(session);
    EXPECT_FALSE(forwardedCommand(text, *command, 2, session).has_value());
  }
  // A negative id is refused even with a plain session.
  EXPECT_FALSE(forwardedCommand(text, *command, -1, "S").has_value());
}

TEST(AgentCommandTextTest, EveryOtherShapeTakesTheFullParse) {
  const char* cases[] = {
      // A target named anywhere, or a \u escape that could spell one.
      R"({"id":1,"method":"Browser.getWindowForTarget","params":{"targetId":"T"}})",
      R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"'targetId'"}})",
      R"({"id":1,"method":"X.y","params":{"a":{"b":[{"targetId":"T"}]}}})",
      R"({"id":1,"method":"X.y","params":{"target\u0049d":"T"}})",
      R"({"id":1,"method":"X.y","params":{"\u0074argetId":"T"}})",
      R"({"id":1,"method":"X.y","params":{"v":"\\u0041"}})",
      // Escaped or duplicated keys at the top level.
      R"({"\u0069d":1,"method":"X.y","params":{}})",
      R"({"id":1,"method":"X.y","params":{},"sessionId":"A","sessionId":"B"})",
      R"({"id":1,"method":"X.y","params":{},"id":2})",
      R"({"id":1,"method":"X.y","method":"Z.z","params":{}})",
      R"({"id":1,"method":"X.y","params":{},"params":{}})",
      R"({"id":1,"method":"X.y","sessionId":"S","params":{}})",
      R"({"method":"X.y","params":{},"sessionId":"S","id":1})",
      R"({"method":"X.y","id":1,"params":{}})",
      R"({"sessionId":"S","id":1,"method":"X.y","params":{}})",
      // Other members.
      R"({"id":1,"method":"X.y","params":{},"extra":1})",
      R"({"id":1,"method":"X.y","params":{},"sessionId":"S","x":1})",
      // Ids other than plain whole numbers.
      R"({"id":-1,"method":"X.y","params":{}})",
      R"({"id":1.0,"method":"X.y","params":{}})",
      R"({"id":1e3,"method":"X.y","params":{}})",
      R"({"id":01,"method":"X.y","params":{}})",
      R"({"id":"1","method":"X.y","params":{}})",
      R"({"id":1234567890123456,"method":"X.y","params":{}})",
      R"({"method":"X.y","params":{}})",
      // White space outside the params.
      R"({ "id":1,"method":"X.y","params":{}})",
      R"({"id": 1,"method":"X.y","params":{}})",
      R"({"id":1,"method":"X.y","params": {}})",
      R"({"id":1,"method":"X.y","params":{} })",
      R"({"id":1,"method":"X.y","params":{},"sessionId":"S"} )",
      "{\"id\":1,\"method\":\"X.y\",\"params\":{}}\n",
      // Names outside the plain characters.
      R"({"id":1,"method":"X y","params":{}})",
      R"({"id":1,"method":"","params":{}})",
      R"({"id":1,"method":"X.y","params":{},"sessionId":"S-1"})",
      R"({"id":1,"method":"X.y","params":{},"sessionId":""})",
      R"({"id":1,"method":"X\"y","params":{}})",
      // Params that aren't one whole object, or text after it.
      R"({"id":1,"method":"X.y","params":[]})",
      R"({"id":1,"method":"X.y","params":null})",
      R"({"id":1,"method":"X.y","params":{"a":1})",
      R"({"id":1,"method":"X.y","params":{"a":}})",
      R"({"id":1,"method":"X.y","params":{"a":"b})",
      R"({"id":1,"method":"X.y","params":{}}})",
      R"({"id":1,"method":"X.y","params":{}},"sessionId":"S"})",
      R"({"id":1,"method":"X.y","params":{}}{"id":2})",
      "",
      "{",
      "}",
      "not json",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Each text must be refused by readAgentCommand alone; none reaches forwardedCommand.
    EXPECT_FALSE(readAgentCommand(text).has_value());
  }
}

}  // namespace
}  // namespace vesk::agent
