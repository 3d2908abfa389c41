/*
 * Exercises ControlServer over real Unix sockets in temporary folders. It covers decoding request
 * lines into words through an echo handler, refusals for oversized requests and throwing handlers,
 * concurrent, idle and non-reading clients, folder and socket modes, stale sockets against a live
 * host, folders it cannot use, and peers of another user. connectTo, readLines and roundTrip act
 * as a minimal client. Each test declares its TempFolder before its server, so the server's
 * destructor (which calls stop) runs before the folder is removed.
 */
#include "host/control_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/base/framing.h"
#include "core/base/json_text.h"

namespace vesk::host {
namespace {

namespace fs = std::filesystem;

// A fresh folder under /tmp (kept short: the socket path must fit 103 bytes).
struct TempFolder {
  std::string path;
  TempFolder() {
    // mkdtemp fills in the XXXXXX of the local array in place, and the result is copied into path.
    char name[] = "/tmp/vesk-host-test-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempFolder() { fs::remove_all(path); }
};

int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf truncates rather than overrunning sun_path.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // Gives -1 when nobody listens, which the tests check with ASSERT_GE.
    return -1;
  }
  return fd;
}

// Reads until `lines` line feeds arrived or the peer closed.
std::string readLines(int fd, int lines = 1) {
  std::string reply;
  char buffer[4096];
  // Counts every line feed byte by byte, and stops early when the server closes or an error
  // occurs. That way a refusal followed by a close still returns the refusal line.
  while (lines > 0) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) lines -= buffer[i] == '\n';
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  return reply;
}

// Sends the whole request in one send, which is enough for the short requests the tests use here.
// A failed connect shows up in the compared reply as "(no connection)".
std::string roundTrip(const std::string& path, const std::string& bytes, int lines = 1) {
  int fd = connectTo(path);
  if (fd < 0) return "(no connection)";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply = readLines(fd, lines);
  ::close(fd);
  return reply;
}

// Answers each request with its words, so the tests see exactly what was decoded.
std::string echo(const std::vector<std::string>& words) {
  // The reply lists exactly the decoded words, so each expected string shows how a request was
  // split.
  boost::json::array list;
  for (const auto& word : words) list.emplace_back(word);
  return base::Framing::replyLine({{"words", list}});
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  // Masks off the file-type bits and keeps the permission and special bits.
  return info.st_mode & 07777;
}

TEST(ControlServer, DecodesRequestLinesIntoWords) {
  TempFolder folder;
  ControlServer server(folder.path, echo);
  server.start();
  struct Case {
    std::string request;
    std::string reply;
  };
  // These cases show the framing rules. \x1F separates words, \x1E inside a word arrives as a line
  // feed, an empty line gives no words, a lone separator gives two empty words, a trailing
  // separator gives a trailing empty word, UTF-8 bytes pass unchanged, and a request ended by
  // close is still answered.
  const Case cases[] = {
      {"agent\x1Ftabs\n", "{\"words\":[\"agent\",\"tabs\"]}\n"},
      {"a\x1E"
       "b\x1F"
       "c\n",
       "{\"words\":[\"a\\nb\",\"c\"]}\n"},
      {"\n", "{\"words\":[]}\n"},
      {"\x1F\n", "{\"words\":[\"\",\"\"]}\n"},
      {"caf\xC3\xA9\x1F--label\x1F\n", "{\"words\":[\"caf\xC3\xA9\",\"--label\",\"\"]}\n"},
      {"no line feed, then close", "{\"words\":[\"no line feed, then close\"]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    int fd = connectTo(server.socketPath());
    ASSERT_GE(fd, 0);
    ::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    // Shutting only the write half makes the server's recv return 0 while the client can still
    // read the reply.
    if (!c.request.ends_with('\n')) ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(readLines(fd), c.reply);
    ::close(fd);
  }
  // Two requests on one connection are answered in order, so readLines waits for two line feeds.
  EXPECT_EQ(roundTrip(server.socketPath(), "one\ntwo\x1Fthree\n", 2),
            "{\"words\":[\"one\"]}\n{\"words\":[\"two\",\"three\"]}\n");
  // What the client encodes arrives as the same words.
  EXPECT_EQ(roundTrip(server.socketPath(), *base::Framing::encodeRequest({"a\nb", "", "c"})),
            "{\"words\":[\"a\\nb\",\"\",\"c\"]}\n");
}

TEST(ControlServer, RefusesOversizedRequestsAndSurvivesFailingHandlers) {
  TempFolder folder;
  ControlServer server(folder.path,
                       [](const std::vector<std::string>& words) -> std::string {
                         if (words.size() == 1 && words[0] == "throw")
                           throw std::runtime_error("broken");
                         return echo(words);
                       },
                       {.maxRequestBytes = 1000});
  server.start();
  // 5000 bytes with no line feed go over the 1000-byte limit, so the server refuses and closes the
  // connection.
  EXPECT_EQ(roundTrip(server.socketPath(), std::string(5000, 'x')),
            "{\"error\":\"Vesk refused a request longer than 1000 bytes\"}\n");
  EXPECT_EQ(roundTrip(server.socketPath(), "throw\n"),
            "{\"error\":\"Vesk's host failed: broken\"}\n");
  // 900 bytes plus a line feed stay within the limit. The echo is 11 bytes of {"words":[" plus 900
  // plus the closing "]} and line feed (4 bytes), 915 in all.
  EXPECT_EQ(roundTrip(server.socketPath(), std::string(900, 'y') + "\n").size(), 915u);

  // A client that leaves before its answer must not take the host down.
  int fd = connectTo(server.socketPath());
  ::send(fd, "agent\n", 6, MSG_NOSIGNAL);
  ::close(fd);
  // The reply to the departed client fails to send without raising SIGPIPE, so the host answers
  // the next connection.
  EXPECT_EQ(roundTrip(server.socketPath(), "still\n"), "{\"words\":[\"still\"]}\n");
}

TEST(ControlServer, ServesEachConnectionOnItsOwn) {
  TempFolder folder;
  ControlServer server(folder.path, echo);
  server.start();
  // silent and halfway each keep a serve thread blocked in recv. If connections were served one at
  // a time, the third request could never be answered.
  int silent = connectTo(server.socketPath());
  int halfway = connectTo(server.socketPath());
  ASSERT_GE(silent, 0);
  ::send(halfway, "agent\x1F", 6, MSG_NOSIGNAL);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(roundTrip(server.socketPath(), "agent\x1Ftabs\n"),
            "{\"words\":[\"agent\",\"tabs\"]}\n");
  // Served in turn, it would wait forever; any slow machine answers well inside this.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ::send(halfway, "tabs\n", 5, MSG_NOSIGNAL);
  // The request was split across two sends and is completed in the server's pending buffer.
  EXPECT_EQ(readLines(halfway), "{\"words\":[\"agent\",\"tabs\"]}\n");
  ::close(halfway);
  ::close(silent);
}

TEST(ControlServer, IdleClientsMakeRoomForOnesThatTalk) {
  TempFolder folder;
  ControlServer server(folder.path, echo);  // room for 256
  server.start();
  // More clients than there is room for: half never say a word, half never finish.
  std::vector<int> idle;
  // 300 connections overflow the 256 slots. Once the slots are full, each newcomer makes the
  // longest-silent entry drop, and both the silent clients and the half-finished ones count as not
  // answering.
  for (int i = 0; i < 300; ++i) {
    int fd = connectTo(server.socketPath());
    ASSERT_GE(fd, 0);
    if (i % 2) ::send(fd, "agent\x1F", 6, MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  for (int i = 0; i < 5; ++i) {
    // Each of these round trips needs makeRoom to drop an idle entry rather than refuse with the
    // busy line.
    EXPECT_EQ(roundTrip(server.socketPath(), "agent\x1Ftabs\n"),
              "{\"words\":[\"agent\",\"tabs\"]}\n");
  }
  for (int fd : idle) ::close(fd);
}

TEST(ControlServer, ClientsThatNeverReadTheirRepliesAreDropped) {
  TempFolder folder;
  // Two slots and a 1-second send time-out keep the wait for freed slots short.
  ControlServer server(folder.path, echo, {.maxConnections = 2, .sendSeconds = 1});
  server.start();
  // Requests sent and sent, replies never read: the host's sends fill both buffers and block.
  std::vector<int> flooding;
  std::string requests;
  // 20000 requests of 11 bytes each give 220,000 bytes, far more than the socket buffers hold once
  // the replies are not read.
  for (int i = 0; i < 20000; ++i) requests += "agent\x1Ftabs\n";
  for (int i = 0; i < 2; ++i) {
    int fd = connectTo(server.socketPath());
    ASSERT_GE(fd, 0);
    std::string_view rest = requests;
    for (int round = 0; round < 200 && !rest.empty(); ++round) {
      // MSG_DONTWAIT keeps the test from blocking once the server stops reading. Up to 200 rounds
      // are made, pausing 5 ms whenever the buffer is full.
      ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) rest.remove_prefix(static_cast<std::size_t>(sent));
      if (sent < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    flooding.push_back(fd);
  }
  // Once their replies have waited out the send time-out, the slots are free again.
  std::string reply;
  // While both slots are blocked sending, both are answering, so newcomers get the busy refusal.
  // After the send time-out their threads leave and a retry succeeds. 100 tries of 100 ms allow
  // about ten seconds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    reply = roundTrip(server.socketPath(), "agent\x1Ftabs\n");
    if (reply == "{\"words\":[\"agent\",\"tabs\"]}\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(reply, "{\"words\":[\"agent\",\"tabs\"]}\n");
  for (int fd : flooding) ::close(fd);
}

TEST(ControlServer, KeepsTheFolderAndSocketToTheOwner) {
  TempFolder folder;
  std::string nested = folder.path + "/a/Vesk";
  ::chmod(folder.path.c_str(), 0755);
  {
    // The server creates both a/ and Vesk/ under the temporary folder. Only the final folder's
    // mode is checked.
    ControlServer server(nested, echo);
    server.start();
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(server.socketPath()), S_IFSOCK == 0 ? 0u : 0600u);
    EXPECT_TRUE(S_ISSOCK([&] {
      struct stat info {};
      ::lstat(server.socketPath().c_str(), &info);
      return info.st_mode;
    }()));
    server.stop();
    // stop unlinks the socket file.
    EXPECT_FALSE(fs::exists(server.socketPath())) << "the socket goes with the host";
  }
  ::chmod(nested.c_str(), 0777);
  // The first server is destroyed at the end of the block, freeing the lock. Constructing this one
  // alone runs makePrivateFolder, which narrows 0777 back to 0700.
  ControlServer again(nested, echo);
  EXPECT_EQ(modeOf(nested), 0700u) << "an existing folder of ours is narrowed";
}

TEST(ControlServer, ReplacesAStaleSocketButNeverALiveHost) {
  TempFolder folder;
  std::string path = folder.path + "/control.sock";
  {
    // What a host that died leaves behind: a socket file nobody listens on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ControlServer first(folder.path, echo);
  first.start();
  EXPECT_EQ(roundTrip(path, "x\n"), "{\"words\":[\"x\"]}\n");

  try {
    // The first server's flock is on its own open file, so this constructor's non-blocking flock
    // fails even within the same process.
    ControlServer second(folder.path, echo);
    ADD_FAILURE() << "a second host started in the same folder";
  } catch (const StartError& error) {
    EXPECT_EQ(std::string(error.what()), "another vesk-host is already serving " + path +
                                             "; stop it first, or give this one another --profile");
  }
  EXPECT_EQ(roundTrip(path, "y\n"), "{\"words\":[\"y\"]}\n") << "the first host keeps serving";
}

TEST(ControlServer, RefusesFoldersItCannotUse) {
  TempFolder folder;
  // Three unusable cases: blocked holds a regular file named control.sock, file is a regular file
  // rather than a folder, and deep's socket path is 26 + 1 + 90 + 13 = 130 bytes. The length check
  // runs first, so deep is never created.
  std::string blocked = folder.path + "/blocked";
  ::mkdir(blocked.c_str(), 0700);
  ::close(::open((blocked + "/control.sock").c_str(), O_CREAT | O_WRONLY, 0600));
  std::string file = folder.path + "/file";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  std::string deep = folder.path + "/" + std::string(90, 'd');

  struct Case {
    std::string folder;
    std::string message;
  };
  const Case cases[] = {
      {blocked, blocked + "/control.sock is in the way and is not a socket; move it aside"},
      {file, file + " is not a folder"},
      {deep, "the socket path " + deep +
                 "/control.sock is longer than 103 bytes; choose a "
                 "shorter folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    try {
      ControlServer server(c.folder, echo);
      ADD_FAILURE() << "started";
    } catch (const StartError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(ControlServer, RefusesPeersOfAnotherUser) {
  // Only root can switch to another uid in the forked child.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempFolder folder;
  ControlServer server(folder.path, echo);
  server.start();
  // Open the way so that only the peer check stands between the other user and the host.
  ::chmod(folder.path.c_str(), 0755);
  ::chmod(server.socketPath().c_str(), 0666);
  // The child's reply comes back through the pipe for the parent to check. The child leaves with
  // _exit so the parent's server and gtest state are not torn down in the child. Exit codes 3 and
  // 4 mark a failed uid switch and a failed connect.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    // The group is dropped first, since after setuid the process could no longer change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", server.socketPath().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    (void)!::send(fd, "agent\x1Ftabs\n", 11, MSG_NOSIGNAL);
    char buffer[256];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) (void)!::write(pipeFds[1], buffer, static_cast<std::size_t>(got));
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string reply = readLines(pipeFds[0]);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(reply, "{\"error\":\"Vesk answers only its Owner's own user\"}\n");
}

}  // namespace
}  // namespace vesk::host
