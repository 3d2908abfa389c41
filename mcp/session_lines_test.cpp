// Request lines that a clumsy or hostile client sends: each valid request still gets its
// answer, and an over-long line costs neither memory nor the next request's turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/base/json_text.h"
#include "mcp/session.h"

namespace vesk::mcp {
namespace {

// Runs a session over pipes: `input` written by a thread of its own, the output read whole.
std::string transcript(const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  std::thread writer([&] {
    for (std::size_t done = 0; done < input.size();) {
      ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  std::string output;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
  });
  browser::Browser browser("agent");
  runSession(browser, in[0], out[1]);
  ::close(out[1]);
  writer.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  return output;
}

constexpr const char* kPing = R"({"id":2,"method":"ping"})";
constexpr const char* kPong = "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n";

TEST(SessionLines, LoneSurrogatesStillGetAnAnswer) {
  browser::Browser browser("agent");
  struct Case {
    const char* line;
    const char* text;
  };
  for (const Case& c : {
           Case{R"({"id":1,"method":"tools/call","params":{"name":"\ud83d"}})",
                "No tool named \xEF\xBF\xBD"},
           Case{R"({"id":1,"method":"tools/call","params":{"name":"a\udc00b"}})",
                "No tool named a\xEF\xBF\xBD"
                "b"},
           Case{R"({"id":1,"method":"tools/call","params":{"name":"\ud83d\ud83d\ude00"}})",
                "No tool named \xEF\xBF\xBD\xF0\x9F\x98\x80"},
       }) {
    SCOPED_TRACE(c.line);
    auto response = respond(c.line, browser);
    ASSERT_TRUE(response.has_value());
    const auto& content = response->at("result").at("content").as_array();
    EXPECT_EQ(content.at(0).at("text").as_string(), c.text);
  }
}

TEST(SessionLines, AnOverLongLineIsDroppedAndTheNextLineServed) {
  // A valid request, but past the cap: it gets no reply.
  std::string input = R"({"id":1,"method":"ping","pad":")";
  input.append(kMaxRequestLine, 'x');
  input += "\"}\n";
  input += kPing;
  input += '\n';
  EXPECT_EQ(transcript(input), kPong);
}

TEST(SessionLines, LinesSplitAcrossReadsAndAFinalLineWithoutLineFeed) {
  std::string input = std::string(100000, ' ') + kPing + "\r\n" + kPing;
  EXPECT_EQ(transcript(input), std::string(kPong) + kPong);
  // An over-long last line that never ends is dropped at the end of input.
  EXPECT_EQ(transcript(std::string(kPing) + "\n" + std::string(kMaxRequestLine + 1, 'y')), kPong);
}

}  // namespace
}  // namespace vesk::mcp
