// The agent tabs file as it lies on disk, and the caption and label rules over its texts:
// reading never crashes, and what is written reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/agent/agent_caption.h"
#include "core/agent/agent_passkey.h"
#include "core/agent/agent_tabs_file.h"
#include "core/base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vesk::agent::AgentTabsFile;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vesk::agent::AgentCaption::runs(text);
  vesk::agent::AgentCaption::clean(text);
  AgentTabsFile::cleanLabel(std::string(text));
  AgentTabsFile::name(std::string(text), "a", std::string(text));
  vesk::agent::AgentPasskey::trustedSite(text, "example.com");
  vesk::agent::parseAgentDate(text);

  auto json = vesk::base::parseJson(text);
  if (!json) return 0;
  std::string why;
  auto file = AgentTabsFile::fromJson(*json, why);
  if (!file) return 0;
  file->firstFreeId();
  file->reopening(1'800'000'000);
  std::string written = vesk::base::writeJson(file->toJson());
  auto again = vesk::base::parseJson(written);
  if (!again) std::abort();
  auto reread = AgentTabsFile::fromJson(*again, why);
  if (!reread || vesk::base::writeJson(reread->toJson()) != written) std::abort();
  return 0;
}
