#include "host/gateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/agent_tokens.h"

namespace vesk::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A client socket to 127.0.0.1:port whose reads give up after `wait`.
int connectTo(int port, std::chrono::milliseconds wait) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{static_cast<time_t>(wait.count() / 1000),
                static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Everything the server sends until it closes (or the read time-out passes).
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Whether the server has closed the connection: a read ends (not by the time-out) with no data.
bool closedByServer(int fd) {
  char byte;
  ssize_t got = ::recv(fd, &byte, 1, 0);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

class GatewayLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::path(::testing::TempDir()) / "gateway-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder_ = name;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string folder_;
};

// A local process that opens connections and sends nothing, or a byte now and then, can't
// keep a real client out, and its connections end.
TEST_F(GatewayLimitsTest, IdleAndSlowHeadsEndAndARealClientIsStillAnswered) {
  AgentTokens tokens(folder_ + "/agent-tokens.json");
  std::string token = tokens.tokenFor("ada").value();
  GatewayLimits limits;
  limits.headTime = std::chrono::milliseconds(1500);
  limits.maxHeads = 8;
  limits.maxConnections = 16;
  Gateway gateway(tokens, {}, limits);
  gateway.start(std::nullopt);
  const int port = gateway.port();

  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    int fd = connectTo(port, std::chrono::seconds(6));
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }

  // Answered at once, though 40 idle connections came first.
  int client = connectTo(port, std::chrono::seconds(5));
  ASSERT_GE(client, 0);
  std::string request = "GET /" + token +
                        "/json/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  auto asked = Clock::now();
  std::string reply = readAll(client);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("webSocketDebuggerUrl"), std::string::npos);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
  ::close(client);

  // A head that comes one byte at a time is cut at its time, though bytes keep coming.
  int slow = connectTo(port, std::chrono::milliseconds(100));
  ASSERT_GE(slow, 0);
  auto started = Clock::now();
  bool cut = false;
  std::string head = "GET /" + token + "/json/version HTTP/1.1\r\nX-Slow: ";
  for (std::size_t i = 0; !cut && Clock::now() - started < std::chrono::seconds(10); ++i) {
    char byte = i < head.size() ? head[i] : 'a';
    if (::send(slow, &byte, 1, MSG_NOSIGNAL) != 1) {
      cut = true;
      break;
    }
    cut = closedByServer(slow);  // waits 100 ms for the end
  }
  EXPECT_TRUE(cut);
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500 + 1500));
  ::close(slow);

  // Every idle connection has ended: made way for later ones, or out of time.
  for (int fd : idle) {
    EXPECT_TRUE(closedByServer(fd));
    ::close(fd);
  }
  gateway.stop();
}

}  // namespace
}  // namespace vesk::host
