// The settings, engine picks and saved downloads as they lie in the host's folder (damaged or
// edited by hand), the texts `vesk settings set`, `geo` and `engine` take, and the suggested
// file names Chromium passes on: reading never crashes, what is written reads back the same,
// and a file name stays a safe name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/model/downloads.h"
#include "core/model/engines.h"
#include "core/model/vesk_settings.h"

namespace model = vesk::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  model::VeskSettings::allowAgentsAfterFailedRead(text);
  for (std::string_view key : model::VeskSettings::keys) {
    model::VeskSettings settings;
    if (!settings.set(key, text, "/home/owner")) {
      std::string why;
      auto again = model::VeskSettings::fromJson(settings.toJson(), why);
      if (!again || !(*again == settings)) std::abort();
    }
  }
  model::GeoPoint::parse(text);
  model::Engines::site(text);
  model::Engines::engine(text, {{"example.com", model::Engine::webkit}});

  // The first three names tried exist: the search must go on past them.
  int tried = 0;
  std::string name = model::uniqueDownloadName(
      text, [&tried](const std::string&) { return ++tried <= 3; }, {"download"});
  if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos ||
      name.front() == '.' || name.front() == ' ') {
    std::abort();
  }

  auto json = vesk::base::parseJson(text);
  if (!json) return 0;
  std::string why;
  if (auto settings = model::VeskSettings::fromJson(*json, why)) {
    auto again = model::VeskSettings::fromJson(settings->toJson(), why);
    if (!again || !(*again == *settings)) std::abort();
  }
  if (auto picks = model::EnginePicks::fromJson(*json, why)) {
    auto again = model::EnginePicks::fromJson(picks->toJson(), why);
    if (!again || again->droppedSome || !(*again == *picks)) std::abort();
  }
  if (auto saved = model::SavedDownloads::fromJson(*json, why)) {
    model::Downloads downloads(saved->items);
    auto again =
        model::SavedDownloads::fromJson(model::SavedDownloads{downloads.saved()}.toJson(), why);
    if (!again || again->droppedSome) std::abort();
  }
  return 0;
}
