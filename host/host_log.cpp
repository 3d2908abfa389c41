#include "host/host_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/base/escapes.h"

namespace vesk::host::HostLog {
namespace {

std::mutex mutex;
int fileFd = -1;

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

void openFile(const std::string& path) {
  std::lock_guard lock(mutex);
  if (fileFd >= 0) ::close(fileFd);
  fileFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void write(const std::string& raw) {
  // Lines carry agents' words (names, hand-off reasons): escaped, they can't forge a line of
  // their own or reach the Owner's terminal as escape codes.
  std::string line = base::controlEscaped(raw);
  std::string text = "vesk-host: " + line + "\n";
  std::lock_guard lock(mutex);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  if (fileFd >= 0) {
    std::string stamped = utcNow() + " " + line + "\n";
    [[maybe_unused]] ssize_t written = ::write(fileFd, stamped.data(), stamped.size());
  }
}

}  // namespace vesk::host::HostLog
