/*
 * Checks the session layer. `respond` is tested for each method, for refused methods, and for
 * lines that get no reply. `initialize` is tested for version echo, default version and agent
 * renaming. The read loop is tested over a pipe with CR LF, a blank line, a batch, and a final
 * line without a line feed. `send` is tested with a pipe whose reader has closed and with invalid
 * UTF-8.
 */
#include "mcp/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "core/base/json_text.h"
#include "mcp/testdata.h"

namespace vesk::mcp {
namespace {

std::string answer(std::string_view line, browser::Browser& browser) {
  auto response = respond(line, browser);
  // "(none)" marks a line that gets no response, so the cases can compare plain strings.
  return response ? base::encodeJson(*response) : "(none)";
}

TEST(Session, AnswersTheFourMethodsAndRefusesOthers) {
  browser::Browser browser("agent");
  struct Case {
    const char* line;
    const char* response;
  };
  for (
      const Case& c : {
          // The `id` is echoed with its type intact: a string, null or an object. Bad `params` do
          // not stop a ping.
          Case{R"({"id":"a","method":"ping"})", R"({"jsonrpc":"2.0","id":"a","result":{}})"},
          Case{R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
          Case{R"({"id":{"x":[1]},"method":"ping","params":7})",
               R"({"jsonrpc":"2.0","id":{"x":[1]},"result":{}})"},
          Case{
              R"({"id":3,"method":"resources/list"})",
              R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: resources\/list"}})"},
          Case{
              R"({"id":4})",
              R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: "}})"},
          Case{
              R"({"id":5,"method":7})",
              R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: "}})"},
          Case{
              R"({"id":6,"method":"tools/call","params":{"name":"Open"}})",
              R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"No tool named Open"}],"isError":true}})"},
          Case{
              R"({"id":7,"method":"tools/call","params":{"arguments":[]}})",
              R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"No tool named "}],"isError":true}})"},
          // No reply: notifications (even a tools/call), blank or bad lines, batches.
          Case{R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "(none)"},
          Case{R"({"method":"tools/call","params":{"name":"close"}})", "(none)"},
          Case{"", "(none)"},
          Case{"   ", "(none)"},
          Case{"{not json", "(none)"},
          Case{R"([{"id":1,"method":"ping"}])", "(none)"},
          Case{"42", "(none)"},
      }) {
    SCOPED_TRACE(c.line);
    // Every case shares one browser, since none of these methods changes it.
    EXPECT_EQ(answer(c.line, browser), c.response);
  }
}

TEST(Session, InitializeEchoesTheVersionAndRenamesTheAgent) {
  // The environment variable would override the client's name, so it is removed first.
  unsetenv("VESK_AGENT");
  browser::Browser browser("provisional");
  auto response = respond(
      R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","clientInfo":{"name":"Claude Code"}}})",
      browser);
  ASSERT_TRUE(response);
  const auto& result = response->at("result").as_object();
  EXPECT_EQ(result.at("protocolVersion").as_string(), "2024-11-05");
  EXPECT_EQ(base::encodeJson(result.at("capabilities")), R"({"tools":{}})");
  EXPECT_EQ(base::encodeJson(result.at("serverInfo")), R"({"name":"vesk","version":"1.0"})");
  expectGolden("instructions.txt", std::string(result.at("instructions").as_string()) + "\n");
  // Only the prefix is fixed: the space in the client name becomes a hyphen and an "@" follows.
  EXPECT_EQ(browser.agent().rfind("Claude-Code@", 0), 0u) << browser.agent();

  // Without params, the default version applies and the agent name starts with "mcp".
  response = respond(R"({"id":2,"method":"initialize"})", browser);
  EXPECT_EQ(response->at("result").at("protocolVersion").as_string(), "2025-06-18");
  EXPECT_EQ(browser.agent().rfind("mcp", 0), 0u);

  setenv("VESK_AGENT", "ops bot/1", 1);
  // With `VESK_AGENT` set, the environment name wins over the client's name, with its space and
  // slash turned into hyphens.
  respond(R"({"id":3,"method":"initialize","params":{"clientInfo":{"name":"codex"}}})", browser);
  EXPECT_EQ(browser.agent(), "ops-bot-1");
  unsetenv("VESK_AGENT");
}

TEST(Session, LoopAnswersInOrderAndAcceptsCrLfAndALastLineWithoutFeed) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // Four lines: a ping ending in CR LF, a blank line, a batch that gets no reply, and a final ping
  // without a line feed. Exactly two answers are expected.
  std::string input = "{\"id\":1,\"method\":\"ping\"}\r\n\n[]\n{\"id\":2,\"method\":\"ping\"}";
  ASSERT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // The input is written and the pipe closed before the session runs, so the loop reaches end of
  // input after the last line.
  close(in[1]);
  browser::Browser browser("agent");
  runSession(browser, in[0], out[1]);
  close(out[1]);
  char buffer[4096];
  // A single read is enough: the output is small and complete because `out[1]` is closed.
  ssize_t n = read(out[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
  close(in[0]);
  close(out[0]);
}

TEST(Session, SendSurvivesAReaderThatHasGone) {
  // With SIGPIPE ignored, writing to the closed pipe fails with EPIPE instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  send(boost::json::object{{"id", 1}}, fds[1]);  // EPIPE, not a crash
  close(fds[1]);
}

TEST(Session, SendWritesInvalidUtf8AsReplacementInsteadOfDropping) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A lone lead byte with no continuation byte.
  send(boost::json::object{{"text", "bad \xC3 byte"}}, fds[1]);
  close(fds[1]);
  char buffer[256];
  ssize_t n = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  // The bad byte is replaced by the three-byte replacement sequence, and the rest of the message
  // is kept.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)),
            "{\"text\":\"bad \xEF\xBF\xBD byte\"}\n");
}

}  // namespace
}  // namespace vesk::mcp
