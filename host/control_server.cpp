/*
 * Sets up and runs the control socket's listening side. The constructor makes the folder private,
 * takes an exclusive flock on host.lock, clears a stale socket file and binds control.sock with
 * mode 0600. start runs acceptLoop on one thread, and each accepted connection from the same
 * effective user gets an entry in connections_ and its own detached serve thread; that thread
 * reads requests ending in a line feed, hands the decoded words to the handler and writes each
 * reply. connections_ is shared under mutex_ by acceptLoop, makeRoom and serve, and stop relies on
 * every serve thread erasing its own entry and notifying idle_ before it ends.
 */
#include "host/control_server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/framing.h"

namespace vesk::host {
namespace {

using base::Framing::refusal;
using base::Framing::replyLine;

// The control client's address rule: 103 bytes and the terminating zero.
constexpr std::size_t kMaxSocketPath = 103;

// Reads errno when called, so it has to run before any other system call that could overwrite it;
// the constructor builds its message before closing descriptors for this reason.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a vanished peer into an
// error instead of a SIGPIPE that would end the host. An error, a zero-byte send or a send
// time-out set by serve gives false.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// No terminator is copied: the zeroed struct supplies it, which holds only while the path is
// shorter than sun_path, so callers depend on the constructor's 103-byte check.
sockaddr_un unixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// Someone answers on the socket: a live host (or the browser itself) owns it.
bool somebodyListens(const std::string& path) {
  // connect succeeds only when a process is listening. A stale socket file or a missing path makes
  // it fail, and both count as nobody.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = unixAddress(path);
  bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return live;
}

}  // namespace

// Creates each prefix ending before a slash, then the whole path. The search starts at index 1, so
// a leading "/" is never tried as an empty name. For example, "/tmp/a/Vesk" tries "/tmp", then
// "/tmp/a", then "/tmp/a/Vesk" (npos makes substr take everything). Only the final folder is
// checked for type, owner and mode afterwards.
void makePrivateFolder(const std::string& folder) {
  if (folder.empty()) throw StartError("the host's folder is empty");
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    // EEXIST is accepted even when the existing entry is a file. The stat below catches that for
    // the final part, and for an inner part the next mkdir fails instead.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      throw StartError(systemError("can't create " + part));
    }
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) throw StartError(systemError("can't use " + folder));
  if (!S_ISDIR(info.st_mode)) throw StartError(folder + " is not a folder");
  if (info.st_uid != ::geteuid()) {
    throw StartError(folder + " belongs to another user; choose a folder of your own");
  }
  // Only a folder with some group or other bit set is changed, and chmod then sets exactly 0700.
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    throw StartError(systemError("can't make " + folder + " private"));
  }
}

ControlServer::ControlServer(const std::string& folder, Handler handler)
    : ControlServer(folder, std::move(handler), Limits{}) {}

// Wraps a plain Handler so that every connection goes through a single PeerHandler path, ignoring
// the peer.
ControlServer::ControlServer(const std::string& folder, Handler handler, Limits limits)
    : ControlServer(
          folder,
          [handler = std::move(handler)](const std::vector<std::string>& words, const Peer&) {
            return handler(words);
          },
          limits) {}

ControlServer::ControlServer(const std::string& folder, PeerHandler handler)
    : ControlServer(folder, std::move(handler), Limits{}) {}

ControlServer::ControlServer(const std::string& folder, PeerHandler handler, Limits limits)
    : folder_(folder),
      socketPath_(folder + "/control.sock"),
      handler_(std::move(handler)),
      limits_(limits) {
  // Checked before anything touches the file system, so a path that is too long leaves no folder
  // behind.
  if (socketPath_.size() > kMaxSocketPath) {
    throw StartError("the socket path " + socketPath_ + " is longer than 103 bytes; choose a " +
                     "shorter folder");
  }
  makePrivateFolder(folder_);

  // The lock, not the socket file, decides who serves the folder: it dies with its holder.
  std::string lockPath = folder_ + "/host.lock";
  // The kernel releases a flock when its holder exits, so a crashed host never leaves the folder
  // locked.
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) throw StartError(systemError("can't open " + lockPath));
  // A listener also counts as a live owner even when the lock is free, so a socket served by some
  // other process is never replaced.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0 || somebodyListens(socketPath_)) {
    ::close(lockFd_);
    throw StartError("another vesk-host is already serving " + socketPath_ +
                     "; stop it first, or give this one another --profile");
  }

  struct stat info {};
  // lstat does not follow links, so a symlink at the socket path is refused as "not a socket"
  // rather than followed.
  if (::lstat(socketPath_.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      ::close(lockFd_);
      throw StartError(socketPath_ + " is in the way and is not a socket; move it aside");
    }
    ::unlink(socketPath_.c_str());  // left by a host that died
  }

  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    ::close(lockFd_);
    throw StartError(systemError("can't open a socket"));
  }
  sockaddr_un address = unixAddress(socketPath_);
  // The umask is process-wide. It is narrowed only around bind, so the socket file never exists
  // with group or other access, and it is restored at once.
  mode_t mask = ::umask(0077);
  int bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(mask);
  // Every failure after the socket is open closes both descriptors before throwing, so a failed
  // constructor leaves no lock held.
  if (bound != 0 || ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(listenFd_, 128) != 0) {
    std::string message = systemError("can't listen on " + socketPath_);
    ::close(listenFd_);
    ::close(lockFd_);
    throw StartError(message);
  }
}

ControlServer::~ControlServer() { stop(); }

void ControlServer::start() {
  // Call it only once: assigning to a thread that is still joinable would terminate the program.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// stopped_ makes repeated calls return at once, including the destructor's call after an explicit
// stop. The steps run in this order: stop accepting and join, so no new entry appears; shut every
// connection so each serve thread's recv returns and the thread erases itself; wait until
// connections_ is empty. Only after that are the socket and the lock released for another host.
void ControlServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);  // wakes the blocked accept
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::unique_lock lock(mutex_);
    for (const auto& [fd, connection] : connections_) ::shutdown(fd, SHUT_RDWR);
    idle_.wait(lock, [this] { return connections_.empty(); });
  }
  ::close(listenFd_);
  ::unlink(socketPath_.c_str());
  ::close(lockFd_);
}

void ControlServer::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors are transient and are retried at once.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // After stop's shutdown, accept fails, and stopping_ tells that apart from a real error.
      if (stopping_) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        ::usleep(50'000);  // out of descriptors: let connections finish, then go on
        continue;
      }
      // Any other accept error ends accepting for good, while existing connections keep being
      // served.
      break;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED reports the credentials the kernel recorded when the peer connected, so the
    // check does not depend on anything the client sends.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      sendAll(fd, replyLine(refusal("Vesk answers only its Owner's own user")));
      ::close(fd);
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // The room check and the insertion share a single lock hold, so two accepts cannot both fill
      // the last slot.
      if (stopping_ || !makeRoom()) {
        sendAll(fd, replyLine(refusal("Vesk is busy with too many connections; try again")));
        ::close(fd);
        continue;
      }
      connections_[fd] = Connection{Clock::now()};
    }
    // The thread is detached. stop waits for it through connections_ and idle_, not through join.
    std::thread([this, fd, from = Peer{peer.pid, peer.uid}] { serve(fd, from); }).detach();
  }
}

// Entries already marked dropped still sit in connections_ until their thread erases them, so they
// are left out of the count. Example with maxConnections 2 and two silent clients: the one heard
// earlier is marked and shut, true lets the newcomer in, and only two count as staying. If both
// are answering, there is no candidate and the newcomer is refused.
bool ControlServer::makeRoom() {
  std::size_t staying = 0;
  int quietest = -1;
  for (const auto& [fd, connection] : connections_) {
    if (connection.dropped) continue;
    ++staying;
    if (!connection.answering &&
        (quietest < 0 || connection.heard < connections_.at(quietest).heard)) {
      quietest = fd;
    }
  }
  if (staying < limits_.maxConnections) return true;
  if (quietest < 0) return false;
  // Its thread sees the end of its stream and leaves; the slot is free from now on.
  connections_.at(quietest).dropped = true;
  ::shutdown(quietest, SHUT_RDWR);
  return true;
}

void ControlServer::serve(int fd, Peer peer) {
  // A client that stops talking, or stops reading its replies, must not hold its slot.
  timeval idle{limits_.idleSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  // A client that does not read makes sendAll fail after sendSeconds. answer then returns false
  // and the loop stops.
  timeval sending{limits_.sendSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sending, sizeof sending);

  // makeRoom never drops an entry whose answering flag is set, so a request with the handler keeps
  // its slot until the reply is sent.
  auto mark = [&](bool answering) {
    std::lock_guard lock(mutex_);
    Connection& connection = connections_.at(fd);
    connection.heard = Clock::now();
    connection.answering = answering;
  };
  auto answer = [&](std::string_view line) {
    mark(true);
    std::string reply;
    try {
      // The handler runs without mutex_ held. Any exception becomes a refusal line, so one failing
      // request does not end the connection.
      reply = handler_(base::Framing::decodeRequest(line), peer);
    } catch (const std::exception& error) {
      reply = replyLine(refusal(std::string("Vesk's host failed: ") + error.what()));
    }
    bool sent = sendAll(fd, reply);
    mark(false);
    return sent;
  };

  std::string pending;
  char buffer[65536];
  bool open = true;
  while (open) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A client that ends its request by closing instead of a line feed still gets it read.
      if (got == 0 && !pending.empty()) answer(pending);
      break;
    }
    // Any bytes, even half a request, count as being heard, so a client that is slowly sending is
    // not taken for the quietest.
    mark(false);
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    // Answers every complete line in order and stops at the first reply that could not be sent.
    // For example, pending "a\nb" answers "a" and keeps "b" for the next recv.
    for (std::size_t end; open && (end = pending.find('\n', start)) != std::string::npos;
         start = end + 1) {
      open = answer(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
    // The limit applies only to the unfinished remainder. Any number of complete lines arriving
    // together is answered, whatever their total size.
    if (open && pending.size() > limits_.maxRequestBytes) {
      sendAll(fd, replyLine(refusal("Vesk refused a request longer than " +
                                    std::to_string(limits_.maxRequestBytes) + " bytes")));
      open = false;
    }
  }

  // The entry is erased under the lock before notify_all, so stop's wait sees the map shrink.
  std::lock_guard lock(mutex_);
  connections_.erase(fd);
  ::close(fd);
  idle_.notify_all();
}

}  // namespace vesk::host
