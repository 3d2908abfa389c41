// Outside texts browser support reads: extension manifests and messages files, DevTools
// cookie lists, the vault's key file, computed CSS colors and link texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/support/cookie_copy.h"
#include "core/support/extension_info.h"
#include "core/support/link_text.h"
#include "core/support/peek.h"
#include "core/support/vault.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = vesk::support::parseExtensionJson(text)) {
    vesk::support::ExtensionInfo::icon(*value);
    if (const auto* array = value->if_array()) {
      vesk::support::CookieCopy::cookies(*array, /*partitionsKnown=*/false);
    }
  }
  vesk::support::ExtensionInfo::localize(text, {{"a", "b"}});
  vesk::support::ExtensionInfo::idFor(std::string(text), "/x");
  vesk::support::VaultKeyFile::decode(text);
  if (auto color = vesk::support::CSSColor::computed(text)) {
    vesk::support::PeekTone::choose({{color->red, color->green, color->blue}}, 4.5);
  }
  vesk::support::LinkStatus::parse(text);
  vesk::support::markdownLink(text, text);
  return 0;
}
