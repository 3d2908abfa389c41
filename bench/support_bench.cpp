// Browser support at the sizes the browser meets: the peek's tone over a sampled page, a
// profile's worth of extension folders read with a warm cache, the toolbar order, and a
// cookie jar from DevTools parsed and copied.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/support/cookie_copy.h"
#include "core/support/extension_info.h"
#include "core/support/peek.h"

namespace {

namespace fs = std::filesystem;
using vesk::support::ExtensionInfo;
using vesk::support::PeekTone;

void PeekToneChoose(benchmark::State& state) {
  // The fixed seed gives every run the same page.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> channel(0, 1);
  std::vector<PeekTone::RGB> colors;
  // A page with one dominant background and scattered content colors.
  for (int i = 0; i < 4096; ++i) {
    // Even indices are all one light color, so half of the 4096 samples are identical.
    if (i % 2 == 0) {
      colors.push_back({0.98, 0.97, 0.95});
    } else {
      colors.push_back({channel(random), channel(random), channel(random)});
    }
  }
  for (auto _ : state) {
    // `DoNotOptimize` keeps the result live so the call can't be dropped.
    benchmark::DoNotOptimize(PeekTone::choose(colors, 4.5));
  }
}
BENCHMARK(PeekToneChoose)->Unit(benchmark::kMillisecond);

// 100 extension folders, each with 50 locales and its name in a message.
const std::vector<std::string>& extensionFolders() {
  // The lambda runs once, on the first call, so the folders are written a single time under a
  // fresh temporary directory and shared by every iteration.
  static const std::vector<std::string> folders = [] {
    // `mkdtemp` rewrites the XXXXXX in place, which is why `pattern` is a writable array rather
    // than a literal.
    char pattern[] = "/tmp/support-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    std::vector<std::string> made;
    for (int e = 0; e < 100; ++e) {
      const fs::path folder = root / ("ext" + std::to_string(e));
      fs::create_directories(folder);
      // The name is the placeholder `__MSG_appName__` and the default locale is "de", so resolving
      // the name needs `_locales/de/messages.json`.
      std::ofstream(folder / "manifest.json")
          << "{\"manifest_version\":3,\"name\":\"__MSG_appName__\",\"version\":\"1.0\","
             "\"default_locale\":\"de\",\"action\":{\"default_icon\":{\"16\":\"i16.png\","
             "\"32\":\"i32.png\"}},\"icons\":{\"128\":\"i128.png\"}}";
      for (int l = 0; l < 50; ++l) {
        // Locale 0 is "de", matching `default_locale`; the other 49 are l1 through l49.
        const std::string locale = l == 0 ? "de" : "l" + std::to_string(l);
        fs::create_directories(folder / "_locales" / locale);
        std::ofstream out(folder / "_locales" / locale / "messages.json");
        // Each messages file holds an `appName` unique to its extension and locale, followed by 20
        // filler messages with descriptions.
        out << "{\"appName\":{\"message\":\"Extension " << e << " " << locale << "\"}";
        for (int m = 0; m < 20; ++m) {
          out << ",\"m" << m << "\":{\"message\":\"text " << m << "\",\"description\":\"d\"}";
        }
        out << "}";
      }
      made.push_back(folder.string());
    }
    return made;
  }();
  return folders;
}

void ExtensionInfoRead100(benchmark::State& state) {
  const std::vector<std::string>& folders = extensionFolders();
  for (auto _ : state) {
    for (const std::string& folder : folders) {
      // Every folder is read on every iteration: 100 reads per timed pass.
      benchmark::DoNotOptimize(ExtensionInfo::read(folder));
    }
  }
}
BENCHMARK(ExtensionInfoRead100)->Unit(benchmark::kMillisecond);

void ToolbarOrder100(benchmark::State& state) {
  std::vector<ExtensionInfo> extensions;
  std::vector<std::string> pinned;
  std::mt19937 random(3);
  for (int i = 0; i < 100; ++i) {
    // The id is derived from a path unique to each of the 100 entries.
    const std::string id = ExtensionInfo::idFor(std::nullopt, "/e/" + std::to_string(i));
    extensions.push_back(
        {id, "Extension " + std::to_string(random() % 1000), "/e", std::nullopt, i % 10 != 0});
    if (i % 7 == 0) {
      // Indices 0, 7, …, 98 are pinned, which makes 15 pinned ids.
      pinned.push_back(id);
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExtensionInfo::toolbarOrder(extensions, pinned));
  }
}
BENCHMARK(ToolbarOrder100)->Unit(benchmark::kMicrosecond);

void CookieCopy5000(benchmark::State& state) {
  std::string text = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i) text += ",";
    // Fields vary by index: `httpOnly` is true for odd i, `secure` when i isn't a multiple of 3,
    // and `sameSite` is "None" every fourth cookie. Domains cycle over 50 names, and every tenth
    // cookie carries a `partitionKey`.
    text += "{\"name\":\"c" + std::to_string(i) + "\",\"value\":\"v" + std::to_string(i) +
            "abcdefghijklmnop\",\"domain\":\".example" + std::to_string(i % 50) +
            ".com\",\"path\":\"/\",\"expires\":1900000000.5,\"size\":30,\"httpOnly\":" +
            (i % 2 ? "true" : "false") + ",\"secure\":" + (i % 3 ? "true" : "false") +
            ",\"session\":false,\"sameSite\":\"" + (i % 4 ? "Lax" : "None") +
            "\",\"priority\":\"Medium\",\"sameParty\":false,\"sourceScheme\":\"Secure\","
            "\"sourcePort\":443" +
            (i % 10 == 0 ? ",\"partitionKey\":{\"topLevelSite\":\"https://a.com\","
                           "\"hasCrossSiteAncestor\":false}"
                         : "") +
            "}";
  }
  text += "]";
  for (auto _ : state) {
    // Parsing sits inside the loop, so each iteration times the parse as well as the copy.
    const boost::json::value parsed = boost::json::parse(text);
    // `as_array` holds because `text` is always a JSON array.
    benchmark::DoNotOptimize(vesk::support::CookieCopy::cookies(parsed.as_array(), false));
  }
}
BENCHMARK(CookieCopy5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
