/*
 * Checks the vector from sshArguments and the parse of a hand-written /proc/net/tcp table. On a
 * live PrivateVia it checks that the refuser port refuses connections and that describe sends
 * private traffic there while a tunnel is only starting.
 */
#include "host/private_via.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::host {
namespace {

TEST(PrivateVia, SshArgumentsKeepTheHostAfterTheOptions) {
  EXPECT_EQ(PrivateVia::sshArguments("/usr/bin/ssh", 4242, "me@box"),
            (std::vector<std::string>{"/usr/bin/ssh", "-N", "-D", "127.0.0.1:4242", "-o",
                                      "ExitOnForwardFailure=yes", "-o", "BatchMode=yes", "--",
                                      "me@box"}));
}

TEST(PrivateVia, ListenersFromProcNetTcp) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:1092 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 111 1 0000000000000000 100 0 0 10 0\n"
      "   1: 00000000:1093 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 222 1 0000000000000000 100 0 0 10 0\n"
      "   2: 0100007F:1094 0100007F:9999 01 00000000:00000000 00:00000000 00000000     0        "
      "0 333 1 0000000000000000 100 0 0 10 0\n"
      "   3: 0100007F:1095 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 444 1 0000000000000000 100 0 0 10 0\n";
  auto found = PrivateVia::listenersIn(table, {"111", "222", "333"});
  EXPECT_EQ(found, (std::vector<model::PrivateRouting::Listener>{{"127.0.0.1", 0x1092},
                                                                 {"0.0.0.0", 0x1093}}));
  // A one-word line and an empty line both fail the ten-field read.
  EXPECT_TRUE(PrivateVia::listenersIn("garbage\n\n", {"1"}).empty());
}

TEST(PrivateVia, TheRefuserPortRefusesAndNothingGoesDirect) {
  PrivateVia tunnel;
  ASSERT_GT(tunnel.refuserPort(), 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(tunnel.refuserPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // errno is saved right after connect, before close can change it.
  int error = errno;
  ::close(fd);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, ECONNREFUSED);

  boost::json::object off;
  tunnel.describe(off);
  EXPECT_EQ(off.at("tunnel"), "off");
  EXPECT_TRUE(off.at("proxy").is_null());
  // A host whose ssh never comes up: private traffic goes to the refuser, never direct.
  tunnel.setHost("no-such-host.invalid");
  boost::json::object starting;
  tunnel.describe(starting);
  EXPECT_EQ(starting.at("tunnel"), "starting");
  EXPECT_EQ(starting.at("proxy"),
            boost::json::value("socks5://127.0.0.1:" + std::to_string(tunnel.refuserPort())));
  // Clearing the host before the destructor lets supervise end the ssh it started.
  tunnel.setHost(std::nullopt);
}

}  // namespace
}  // namespace vesk::host
