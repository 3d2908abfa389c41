// A request line on the host's control socket: its words, then the host's answer to them
// through its router, from agent tabs on a browser that opens every page it is asked for; the
// same words as a `vesk` command line and as command arguments; and the same bytes as the
// reply a client reads.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/framing.h"
#include "core/commands/command_args.h"
#include "host/agent_tabs.h"
#include "host/pages.h"
#include "host/router.h"
#include "host/vesk_front.h"

namespace {

class MemoryPages : public vesk::host::Pages {
 public:
  std::string open(const std::string& url) override {
    if (pages_.size() >= 64) throw std::runtime_error("too many pages");
    std::string id = "T" + std::to_string(next_++);
    pages_[id] = {"", url};
    return id;
  }
  std::map<std::string, vesk::host::PageInfo> pages() override { return pages_; }
  void close(const std::string& targetId) override { pages_.erase(targetId); }
  void bringToFront(const std::string&) override {}
  void drawCaption(const std::string&, const std::string&) override {}
  std::string devtoolsUrl() override { return "ws://127.0.0.1:9222/devtools/browser/B"; }

 private:
  std::map<std::string, vesk::host::PageInfo> pages_;
  int next_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  namespace Framing = vesk::base::Framing;
  auto words = Framing::decodeRequest(line);
  // The server splits requests at line feeds, so a line never holds one; such a line is
  // exactly what the client would send for its words.
  if (line.find('\n') == std::string_view::npos &&
      Framing::encodeRequest(words) != std::string(line) + "\n") {
    __builtin_trap();
  }
  // One host for the whole run, as a real host serves one request after another.
  static MemoryPages pages;
  static vesk::host::AgentTabs tabs(
      pages, {[](const std::string&) {}, [](const std::string&, const std::string&) {}}, {});
  // `code` and `setup` would start vesk-mcp; here they are groups without a handler.
  static vesk::host::Router router(
      {{"agent", [](const std::vector<std::string>& agentWords) { return tabs.run(agentWords); }}});
  Framing::replyLine(router.run(words));
  vesk::host::VeskFront::decide(words);
  vesk::commands::CommandArgs args(words, {"all"}, {"index"});
  if (args.problem && args.problem->empty()) __builtin_trap();
  // The same bytes as a reply the client reads.
  Framing::decodeReply(line);
  return 0;
}
