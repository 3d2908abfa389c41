/*
 * Keeps one `ssh -N -D` SOCKS tunnel running on a supervisor thread and reports on it. setHost
 * changes host_ and bumps generation_ under mutex_, then wakes changed_. supervise takes a free
 * loopback port, starts ssh and polls it every 0.2 s until it exits, the generation changes or the
 * object ends. A failed or ended ssh is tried again after a pause that doubles from 1 s up to 30
 * s. describe copies the shared state under the lock, then reads /proc to see whether ssh really
 * listens on the port. Until it does, the route points at the refuser, a loopback socket that is
 * bound but never listened on.
 */
#include "host/private_via.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/base/child_process.h"
#include "core/base/split.h"
#include "host/host_log.h"

namespace vesk::host {
namespace {

namespace ChildProcess = base::ChildProcess;
using namespace std::chrono_literals;

// A loopback socket bound to a port the kernel picks; `listening` decides whether it answers.
int boundLoopback(int& port) {
  // SOCK_CLOEXEC keeps this descriptor out of programs started later, such as ssh.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays zero from the value-initialisation, so bind lets the kernel choose, and
  // getsockname reads the chosen port back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Returns 0 when no socket can be bound, which supervise treats as a failed start.
int freePort() {
  int port = 0;
  int fd = boundLoopback(port);
  if (fd < 0) return 0;
  ::close(fd);
  return port;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

PrivateVia::PrivateVia() {
  // Held, never listened on: a connection to it is refused at once.
  refuser_ = boundLoopback(refuserPort_);
  supervisor_ = std::thread([this] { supervise(); });
}

PrivateVia::~PrivateVia() {
  {
    std::lock_guard lock(mutex_);
    // ending_ is set under the lock because supervise checks it only with the lock held, so its
    // wait cannot miss this notify.
    ending_ = true;
  }
  changed_.notify_all();
  // join waits for supervise's last step, which ends any running ssh group.
  supervisor_.join();
  if (refuser_ >= 0) ::close(refuser_);
}

void PrivateVia::setHost(const std::optional<std::string>& host) {
  {
    std::lock_guard lock(mutex_);
    // The same host again changes nothing, so a running tunnel is not restarted. Any change,
    // including to none, bumps generation_, which makes supervise end the current ssh.
    if (host == host_) return;
    host_ = host;
    ++generation_;
  }
  changed_.notify_all();
}

std::vector<std::string> PrivateVia::sshArguments(const std::string& program, int port,
                                                  const std::string& host) {
  // After "--" ssh takes "-oProxyCommand=…" as a host name, never as an option.
  return {program, "-N",
          "-D",    "127.0.0.1:" + std::to_string(port),
          "-o",    "ExitOnForwardFailure=yes",
          "-o",    "BatchMode=yes",
          "--",    host};
}

std::vector<model::PrivateRouting::Listener> PrivateVia::listenersIn(
    const std::string& procNetTcp, const std::vector<std::string>& inodes) {
  std::vector<model::PrivateRouting::Listener> found;
  // The header line also reads as ten words, but its state word is "st", so the LISTEN check drops
  // it.
  for (std::string_view line : base::splitLines(procNetTcp)) {
    std::istringstream fields{std::string(line)};
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    if (state != "0A") continue;  // LISTEN
    if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
    std::size_t colon = local.find(':');
    // Only the IPv4 form of eight hex digits, a colon and four hex digits is accepted, as in
    // "0100007F:1092".
    if (colon != 8 || local.size() != 13) continue;
    unsigned long address = std::strtoul(local.substr(0, 8).c_str(), nullptr, 16);
    unsigned long port = std::strtoul(local.substr(9).c_str(), nullptr, 16);
    // The kernel writes the address in host byte order as one hexadecimal word.
    in_addr raw{};
    raw.s_addr = static_cast<std::uint32_t>(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &raw, text, sizeof text);
    found.push_back({text, static_cast<int>(port)});
  }
  return found;
}

std::vector<model::PrivateRouting::Listener> PrivateVia::listeners(pid_t pid) {
  std::vector<std::string> inodes;
  // Each entry is a symlink, and sockets read as "socket:[inode]". The "." and ".." entries fail
  // readlink and are skipped by the length check.
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      char target[128];
      std::string link = folder + "/" + entry->d_name;
      // readlink adds no terminator, so the returned length bounds the text.
      ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      std::string_view text(target, static_cast<std::size_t>(length));
      if (text.starts_with("socket:[") && text.ends_with("]")) {
        // This drops the 8 characters of "socket:[" and the closing "]", leaving the inode number
        // as text.
        inodes.emplace_back(text.substr(8, text.size() - 9));
      }
    }
    ::closedir(dir);
  }
  // If no socket is found, or the folder can't be opened because the process is gone or not
  // readable, there are no listeners and the table is not read.
  if (inodes.empty()) return {};
  return listenersIn(readAll("/proc/net/tcp"), inodes);
}

void PrivateVia::describe(boost::json::object& answer) {
  std::optional<std::string> host;
  pid_t pid = 0;
  int port = 0;
  {
    std::lock_guard lock(mutex_);
    host = host_;
    pid = pid_;
    port = port_;
  }
  // The /proc reads happen outside the lock. A pid of zero means no ssh is being polled right now.
  bool ready = pid > 0 && model::PrivateRouting::tunnelReady(true, port, listeners(pid));
  std::optional<int> tunnelPort;
  if (ready) tunnelPort = port;
  // As the test shows, a host that is set but whose tunnel is not ready routes to socks5 on the
  // refuser port.
  auto route = model::PrivateRouting::route(host, tunnelPort, refuserPort_);
  // With no host the answer is "off", even while an ssh from the previous setting is still being
  // ended.
  answer["tunnel"] = !host ? "off" : ready ? "up" : "starting";
  if (ready) answer["port"] = port;
  auto proxy = model::PrivateRouting::chromiumProxy(route);
  answer["proxy"] = proxy ? boost::json::value(*proxy) : boost::json::value(nullptr);
}

void PrivateVia::supervise() {
  // The lock is held whenever shared fields are read. It is released around slow work: finding
  // ssh, starting it, polling for its exit and ending its group.
  std::unique_lock lock(mutex_);
  double pause = 1;
  while (!ending_) {
    if (!host_) {
      changed_.wait(lock, [this] { return ending_ || host_.has_value(); });
      pause = 1;
      continue;
    }
    // The generation is copied so that a setHost call during the start is noticed once the lock is
    // taken again.
    std::uint64_t generation = generation_;
    std::string host = *host_;
    lock.unlock();
    std::optional<std::string> program = ChildProcess::findProgram("ssh");
    int port = freePort();
    std::optional<pid_t> pid;
    std::string error = "ssh is not on PATH";
    if (program && port > 0) {
      pid = ChildProcess::start(
          {.program = *program, .arguments = sshArguments(*program, port, host)},
          {.detach = ChildProcess::Detach::session}, &error);
    }
    lock.lock();
    if (!pid) {
      HostLog::write("private-via: can't start ssh: " + error);
    } else {
      // pid_ and port_ are non-zero only while this ssh is being polled, and describe reads them
      // as such.
      pid_ = *pid;
      port_ = port;
      auto started = std::chrono::steady_clock::now();
      bool exited = false;
      // Each round waits up to 0.2 s for the exit with the lock released, so setHost and describe
      // are never held up for longer.
      while (!ending_ && generation == generation_) {
        lock.unlock();
        exited = ChildProcess::exitsWithin(*pid, 0.2).has_value();
        lock.lock();
        if (exited) break;
      }
      pid_ = 0;
      port_ = 0;
      // Leaving the loop without an exit means the host changed or the object is ending. The
      // continue skips the pause, so a new host is tried at once and ending leaves the loop.
      if (!exited) {
        lock.unlock();
        ChildProcess::endGroup(*pid, 2);
        lock.lock();
        pause = 1;
        continue;
      }
      HostLog::write("private-via: ssh to " + host + " ended; starting it again");
      // An ssh that stayed up for more than a minute resets the backoff to 1 s. Quick failures
      // keep doubling it: 1, 2, 4, 8, 16, then 30.
      if (std::chrono::steady_clock::now() - started > 60s) pause = 1;
    }
    // Wait before the next try, longer each time, unless the setting changes first.
    changed_.wait_for(lock, std::chrono::duration<double>(pause),
                      [&] { return ending_ || generation != generation_; });
    // The cap keeps retries at least every 30 s, for example 16 × 2 = 32 becomes 30.
    pause = std::min(pause * 2, 30.0);
  }
}

}  // namespace vesk::host
