/*
 * Tests the control client against a scripted server listening on a Unix socket in a temporary
 * folder. A background thread accepts each connection, records its request line and runs a
 * per-test script that answers, stalls or closes. The tests cover request framing, reply parsing
 * into results or messages, replies spread over several reads or cut short, and timeouts, both on
 * the real clock and with the wait function standing in for time. They also cover path length,
 * missing listeners, the peer-credential check and SIGPIPE. `requests()` reads under the lock
 * because the server thread appends to the same vector.
 */
#include "browser/control.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "browser/scripted_devtools.h"
#include "browser/tool_error.h"

namespace vesk::browser {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// A temporary folder removed at the end of the test.
class TempFolder {
 public:
  // mkdtemp replaces the XXXXXX in place, so the pattern has to live in a mutable string.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vesk-control-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload is used so that the destructor never throws.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Returns a descriptor listening at `path` with a backlog of 8, or -1 when bind or listen fails.
int listenAt(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one byte at a time, so nothing past the line feed is taken from the socket. Returns
// whatever arrived before the peer closed if no line feed comes.
std::string readLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a client that has already closed from ending the test process with
    // SIGPIPE; the loop stops at the first error or zero.
    ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

/// A scripted browser: for each connection it reads the request line, records it and runs
/// the script with the connection's descriptor.
class ScriptedControl {
 public:
  using Script = std::function<void(int fd)>;

  // An empty path means "control.sock" in this object's own temporary folder. `folder_` is
  // declared before `path_`, so the folder exists when `path_` is built from it.
  explicit ScriptedControl(Script script, const std::string& path = "")
      : path_(path.empty() ? folder_.path() + "/control.sock" : path), script_(std::move(script)) {
    fd_ = listenAt(path_);
    // Connections are served one at a time: the script runs to its end before the next accept.
    // Closing the client afterwards is what ends a reply that has no final line feed.
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor shuts the listener down, and that ends the thread.
        if (client < 0) return;
        std::string request = readLine(client);
        {
          std::lock_guard guard(lock_);
          requests_.push_back(request);
        }
        script_(client);
        ::close(client);
      }
    });
  }
  ~ScriptedControl() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  // The default leaves room for a busy machine; silent-peer tests pass their own.
  Control::Options options(std::chrono::microseconds timeout = 5s) const {
    return Control::Options{path_, timeout};
  }
  std::vector<std::string> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }

 private:
  TempFolder folder_;
  std::string path_;
  Script script_;
  int fd_ = -1;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
};

/// Holds the connection open until the client gives up on it.
void waitForClose(int fd) {
  // Sends nothing and returns once the client closes or recv fails, so the client's own wait is
  // what ends the exchange.
  char c;
  while (::recv(fd, &c, 1, 0) > 0) {
  }
}

// Every connection is answered with the same bytes, written whole.
ScriptedControl::Script answer(std::string reply) {
  return [reply](int fd) { writeAll(fd, reply); };
}

using testing::errorOf;

TEST(ControlTest, FramesWordsAsOneLine) {
  struct Case {
    std::vector<std::string> words;
    std::string bytes;
  };
  for (const Case& c : {
           // Literals are split wherever a hex escape is followed by a character that is a hex
           // digit ("b", "c"), which would otherwise be read as part of the escape. A line feed
           // inside a word becomes 0x1E. No words and a single empty word both encode to a lone
           // line feed. Empty words in the middle keep their separators. A 0x1E already in a word
           // and UTF-8 bytes pass through unchanged.
           Case{{"a\nb", "c"},
                "a\x1e"
                "b\x1f"
                "c\n"},
           Case{{}, "\n"},
           Case{{""}, "\n"},
           Case{{"agent", "", "x"}, "agent\x1f\x1fx\n"},
           Case{{"keep\x1ethis", "\xc3\xa9"}, "keep\x1ethis\x1f\xc3\xa9\n"},
       }) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Control::encode(c.words), c.bytes);
  }
}

TEST(ControlTest, RefusesAWordThatWouldSplitIntoTwo) {
  ScriptedControl browser(answer("{}\n"));
  EXPECT_EQ(errorOf([&] {
              Control::run({"agent", "label", "1", "a\x1f--agent"}, browser.options());
            }),
            "Vesk can't take the control character U+001F in a command's text; leave it out.");
  // The check on the words runs before connecting, so the server never records a request.
  EXPECT_TRUE(browser.requests().empty());
}

TEST(ControlTest, SendsTheRequestAndReadsTheReply) {
  ScriptedControl browser(answer(R"({"id":3,"targetId":"T3"})"
                                 "\n"));
  auto reply = Control::run({"agent", "open", "--agent", "a@b", "line\nfeed"}, browser.options());
  EXPECT_EQ(reply, (boost::json::object{{"id", 3}, {"targetId", "T3"}}));
  EXPECT_EQ(browser.requests(), std::vector<std::string>{"agent\x1fopen\x1f--agent\x1f"
                                                         "a@b\x1fline\x1e"
                                                         "feed\n"});
}

TEST(ControlTest, RepliesBecomeResultsOrTheAgentsMessages) {
  struct Case {
    std::string reply;
    std::string result;  ///< the returned object as JSON, or empty when it throws
    std::string message;
  };
  for (const Case& c : {
           // An array reply comes back wrapped under "value". An `error` that is not a string,
           // such as a number or null, is returned as data. An empty error string is thrown with
           // an empty message. Non-object JSON, broken JSON and stray bytes come back in the
           // message as received, with an invalid byte replaced by U+FFFD. No bytes at all gives
           // "Vesk did not answer".
           Case{"[1,2]\n", R"({"value":[1,2]})", ""},
           Case{R"({"error":5,"ok":true})"
                "\n",
                R"({"error":5,"ok":true})", ""},
           Case{R"({"error":null})", R"({"error":null})", ""},
           Case{"{}", "{}", ""},
           Case{R"({"error":"No agent tab 9"})"
                "\n",
                "", "No agent tab 9"},
           Case{R"({"error":""})"
                "\n",
                "", ""},
           Case{"null\n", "", "Vesk answered: null\n"},
           Case{"42\n", "", "Vesk answered: 42\n"},
           Case{"\"text\"\n", "", "Vesk answered: \"text\"\n"},
           Case{"{\"half\":\n", "", "Vesk answered: {\"half\":\n"},
           Case{"bad \xff byte\n", "", "Vesk answered: bad \xef\xbf\xbd byte\n"},
           Case{"", "", "Vesk did not answer"},
       }) {
    SCOPED_TRACE(c.reply);
    ScriptedControl browser(answer(c.reply));
    std::string result;
    std::string message = errorOf([&] {
      result = boost::json::serialize(Control::run({"agent", "tabs"}, browser.options()));
    });
    // An empty expected result marks the cases that must throw.
    if (c.result.empty()) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_EQ(message, "(no error)");
      EXPECT_EQ(result, c.result);
    }
  }
}

TEST(ControlTest, ReadsALongReplyAcrossSeveralReads) {
  // The 9 bytes taken off are {"t":" (6), the closing quote and brace (2) and the line feed (1),
  // so the reply is exactly 100000 bytes.
  std::string text(100000 - 9, 'x');
  std::string reply = R"({"t":")" + text + "\"}\n";
  ASSERT_EQ(reply.size(), 100000u);
  // Written in two parts with a pause, so the client really reads more than once.
  ScriptedControl browser([&](int fd) {
    // 70000 bytes is more than the client's 65536-byte read chunk. The 20 ms pause lets the first
    // part arrive before the rest, so the reply spans several reads.
    writeAll(fd, std::string_view(reply).substr(0, 70000));
    std::this_thread::sleep_for(20ms);
    writeAll(fd, std::string_view(reply).substr(70000));
  });
  EXPECT_EQ(Control::run({"agent", "tabs"}, browser.options()).at("t").as_string().size(),
            text.size());
}

TEST(ControlTest, ReplyWithoutFinalLineFeedEndsWhenThePeerCloses) {
  // With no line feed, the reply ends when the script returns and the server closes the
  // connection.
  ScriptedControl browser(answer(R"({"a":1})"));
  EXPECT_EQ(Control::run({"x"}, browser.options()).at("a"), 1);
}

TEST(ControlTest, SilentPeerTimesOut) {
  // The peer never writes, so the single 50 ms wait ends empty and no bytes are received.
  ScriptedControl browser(waitForClose);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([&] {
              Control::run({"agent", "tabs"}, browser.options(50ms));
            }),
            "Vesk did not answer");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the 30 s default
}

// Bytes received before the timeout are parsed as they stand; being incomplete JSON, they come
// back in the message.
TEST(ControlTest, PartialReplyBeforeTheTimeOutIsParsedAsReceived) {
  ScriptedControl browser([](int fd) {
    writeAll(fd, "{\"tabs\":[");
    waitForClose(fd);
  });
  // Long enough for the peer's first write on a loaded machine.
  EXPECT_EQ(errorOf([&] {
              Control::run({"agent", "tabs"}, browser.options(2s));
            }),
            "Vesk answered: {\"tabs\":[");
}

TEST(ControlTest, EachReadWaitsThirtySecondsByDefault) {
  // The waits stand in for time: after the peer's last write, the next wait ends at once as
  // if its whole time had passed.
  struct Case {
    std::string name;
    ScriptedControl::Script script;
    int writes;          ///< how many waits see data before the peer falls silent
    std::string result;  ///< the returned object as JSON, or empty when it throws
    std::string message;
  };
  // `writes` is how many waits are let through to a real poll. Every wait after that returns false
  // at once, as though its full time had passed. The 10 s poll only guards against a hang.
  for (const Case& c : {
           Case{"silent", waitForClose, 0, "", "Vesk did not answer"},
           Case{"partial, then silent",
                [](int fd) {
                  writeAll(fd, "{\"tabs\":[");
                  waitForClose(fd);
                },
                1, "", "Vesk answered: {\"tabs\":["},
           Case{"in two parts",
                [](int fd) {
                  writeAll(fd, "{\"tabs\":");
                  std::this_thread::sleep_for(20ms);
                  writeAll(fd, "[]}\n");
                },
                2, R"({"tabs":[]})", ""},
       }) {
    SCOPED_TRACE(c.name);
    ScriptedControl browser(c.script);
    std::vector<std::chrono::microseconds> waits;
    // Only the socket path is taken from the server's options, so `receiveTimeout` keeps its
    // default and the recorded waits show that default.
    Control::Options options{.socketPath = browser.options().socketPath,
                             .waitReadable = [&](int fd, std::chrono::microseconds timeout) {
                               waits.push_back(timeout);
                               if (static_cast<int>(waits.size()) > c.writes) return false;
                               pollfd entry{fd, POLLIN, 0};
                               return ::poll(&entry, 1, 10000) > 0;
                             }};
    std::string result;
    std::string message = errorOf([&] {
      result = boost::json::serialize(Control::run({"agent", "tabs"}, options));
    });
    EXPECT_EQ(message, c.result.empty() ? c.message : "(no error)");
    EXPECT_EQ(result, c.result);
    ASSERT_FALSE(waits.empty());
    // Every wait, not just the first, is handed the full 30 s default.
    for (auto wait : waits) EXPECT_EQ(wait, 30s);
  }
}

TEST(ControlTest, PathRulesAndAMissingBrowser) {
  TempFolder folder;
  const std::string notRunning =
      "Vesk is not running. Ask the Owner to open Vesk; don't launch it yourself.";
  std::string base = folder.path() + "/";
  // Pads the folder path with 'p' up to exactly `bytes` bytes; for example, a 30-byte base becomes
  // a 103-byte path with 73 'p's. The assertion below keeps the base short enough that the
  // subtraction cannot go below zero.
  auto pathOf = [&](std::size_t bytes) { return base + std::string(bytes - base.size(), 'p'); };
  ASSERT_LT(base.size(), 90u);

  // 103 bytes fits the address and is really used; 104 is refused before connecting.
  {
    // 103 bytes plus the terminating zero fill the 104-byte address field the client allows for.
    ScriptedControl browser(answer("{}\n"), pathOf(103));
    EXPECT_EQ(Control::run({"x"}, browser.options()), boost::json::object());
  }
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : {
           Case{pathOf(104), "socket path too long"},
           Case{base + "missing.sock", notRunning},
           Case{base + "plain-file", notRunning},
       }) {
    SCOPED_TRACE(c.path);
    // The plain file is written on every pass, so connecting to it fails because it is not a
    // socket rather than because it is missing.
    std::ofstream(base + "plain-file") << "x";
    EXPECT_EQ(errorOf([&] { Control::run({"x"}, Control::Options{c.path}); }), c.message);
  }

  // A socket file whose listener has gone.
  std::string stale = base + "stale.sock";
  ::close(listenAt(stale));
  EXPECT_EQ(errorOf([&] { Control::run({"x"}, Control::Options{stale}); }), notRunning);
}

TEST(ControlTest, RefusesASocketServedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve the socket as another user";
  TempFolder folder;
  ::chmod(folder.path().c_str(), 0777);
  std::string path = folder.path() + "/control.sock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The group is set before the user, because once the user id is dropped the process may no
    // longer change its group.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(1);
    int fd = listenAt(path);
    char go = 1;
    (void)::write(ready[1], &go, 1);
    int client = ::accept(fd, nullptr, nullptr);
    readLine(client);
    writeAll(client, "{}\n");
    _exit(0);
  }
  char go = 0;
  // Blocks until the child is listening.
  ASSERT_EQ(::read(ready[0], &go, 1), 1);
  EXPECT_EQ(errorOf([&] {
              Control::run({"agent", "tabs"}, Control::Options{path});
            }),
            "The control socket is served by another user, not the Owner's Vesk, so it wasn't "
            "used. Ask the Owner.");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ControlTest, PeerThatClosesBeforeReadingDoesNotKillTheProcess) {
  // With SIGPIPE at its default, a plain write to a closed socket would end the process.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  TempFolder folder;
  std::string path = folder.path() + "/control.sock";
  int fd = listenAt(path);
  // The server accepts and closes at once without reading, so the client's send meets a peer that
  // has already gone.
  std::thread rude([fd] { ::close(::accept(fd, nullptr, nullptr)); });
  std::string big(4 * 1024 * 1024, 'w');
  EXPECT_EQ(errorOf([&] {
              // The short 200 ms timeout lets the empty reply be reported quickly.
              Control::run({big}, Control::Options{path, 200ms});
            }),
            "Vesk did not answer");
  rude.join();
  ::close(fd);
  // Restores whatever SIGPIPE handling was in place before the test.
  std::signal(SIGPIPE, previous);
}

TEST(ControlTest, FolderComesFromTheProfileOrTheHome) {
  struct Case {
    base::Environment environment;
    std::string folder;
  };
  for (const Case& c : {
           // An empty VESK_PROFILE counts as unset, so the folder falls back to the path under the
           // home folder.
           Case{{{"VESK_PROFILE", "/p/vesk"}, {"HOME", "/home/o"}}, "/p/vesk"},
           Case{{{"VESK_PROFILE", ""}, {"HOME", "/home/o"}},
                "/home/o/Library/Application Support/Vesk"},
           Case{{{"HOME", "/home/o"}}, "/home/o/Library/Application Support/Vesk"},
       }) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(Control::folder(c.environment), c.folder);
    // None of these folders ends in a slash, so socketPath adds one before "control.sock".
    EXPECT_EQ(Control::socketPath(c.environment), c.folder + "/control.sock");
  }
}

}  // namespace
}  // namespace vesk::browser
