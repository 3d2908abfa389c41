// The archive and the move to spaces at their sizes, generated with a fixed seed: opening the
// archive at the cap (2,000 entries, about 430 KB) and a 10,000-entry file from elsewhere with
// the first add that trims it, a two-word search over 2,000 entries (run on every keystroke),
// an add at the cap without its write, a list of 50, and building the spaces file from a large
// legacy set (5,000 pinned items in 50 profiles, 1,000 favorites, a 5 MB Arc sidebar). Read
// the medians.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/scheduler.h"
#include "core/model/archive.h"
#include "core/model/spaces_migration.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using vesk::model::Archive;
using vesk::model::ArchivedTab;
using vesk::model::ArchiveFile;

// Each letter is random() % 26, an index from 0 to 25, so the array's terminating NUL is never
// picked; a given seed always yields the same words in the same order.
std::string word(std::mt19937& random, int length) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < length; ++i) out += letters[random() % 26];
  return out;
}

// Each address takes 36 letters (8 + 6 + 10 + 12) from the generator.
std::string address(std::mt19937& random) {
  return "https://www." + word(random, 8) + ".example.com/" + word(random, 6) + "/" +
         word(random, 10) + "?ref=" + word(random, 12);
}

// The id starts with "A" and n, so ids stay unique by n even if two random suffixes match. The
// title holds a non-ASCII word, which the "über" and "Über" search queries below look for.
// archived grows by 1000.5 per n, so a later n is always a later time. About half the tabs get a
// favicon and the profile splits between two values.
ArchivedTab archivedTab(std::mt19937& random, int n) {
  static const char* spaces[] = {"personal", "qel", "s3", "s4"};
  ArchivedTab tab;
  tab.id = "A" + std::to_string(n) + "-" + word(random, 6);
  tab.url = address(random);
  tab.title = word(random, 8) + " Über " + word(random, 6);
  if (random() % 2) tab.favicon = "https://icons.example.com/" + word(random, 8) + ".png";
  tab.archived = 1.8e12 + n * 1000.5;
  tab.profile = random() % 2 ? "personal" : "qel";
  tab.space = spaces[random() % 4];
  return tab;
}

// Owns a new temporary folder for one benchmark and deletes its whole tree on destruction. mkdtemp
// rewrites the XXXXXX in place, which is why it is given the pattern's own buffer.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "archive-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes the file straight from toJson rather than through Archive, so it can hold more entries
// than an archive keeps. The seed is fixed at 8, so the 10,000-entry file begins with the same
// 2,000 tabs as the 2,000-entry one.
fs::path archiveFile(const Folder& folder, int count) {
  std::mt19937 random(8);
  ArchiveFile file;
  for (int i = 0; i < count; ++i) file.tabs.push_back(archivedTab(random, i));
  fs::path url = folder.path() / ("archive-" + std::to_string(count) + ".json");
  std::ofstream(url) << vesk::base::writeJson(file.toJson());
  return url;
}

// The file is written once, before the timing loop. Each iteration then opens a new Archive on it,
// and the bytes counter reports the file's size.
void BM_OpenArchive2000(benchmark::State& state) {
  Folder folder;
  fs::path url = archiveFile(folder, 2000);
  vesk::base::ManualScheduler scheduler;
  for (auto _ : state) {
    Archive archive(url, 5, scheduler);
    benchmark::DoNotOptimize(archive.all().size());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(url));
}
BENCHMARK(BM_OpenArchive2000)->Unit(benchmark::kMillisecond);

// Each iteration reopens the untrimmed 10,000-entry file and then adds one tab. That tab is built
// with n = 99999, so its id prefix "A99999-" matches none of the file's "A0-" to "A9999-".
void BM_OpenArchive10000AndAdd(benchmark::State& state) {
  Folder folder;
  fs::path url = archiveFile(folder, 10000);
  vesk::base::ManualScheduler scheduler;
  std::mt19937 random(9);
  ArchivedTab extra = archivedTab(random, 99999);
  for (auto _ : state) {
    Archive archive(url, 5, scheduler);
    archive.add(extra);
    benchmark::DoNotOptimize(archive.all().size());
  }
}
BENCHMARK(BM_OpenArchive10000AndAdd)->Unit(benchmark::kMillisecond);

// Members are built in order of declaration, so folder and scheduler exist before archive is
// constructed from them, and they are destroyed after it.
struct FullArchive {
  Folder folder;
  vesk::base::ManualScheduler scheduler;
  Archive archive{folder.path() / "archive.json", 5, scheduler};
  FullArchive() {
    std::mt19937 random(10);
    for (int i = 0; i < 2000; ++i) archive.add(archivedTab(random, i));
  }
};

void BM_SearchTwoWords(benchmark::State& state) {
  FullArchive full;
  // Warm: the lower-cased copies are made at the first search.
  benchmark::DoNotOptimize(full.archive.search("x", "personal", 50));
  // The five queries are cycled so the timing averages over queries of different kinds.
  const char* queries[] = {"über ex", "Über co", "www ref", "zz qq", "example com"};
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(full.archive.search(queries[n++ % 5], "personal", 50));
  }
}
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMicrosecond);

// Timing is paused while the archive opens, so each iteration measures only the first search after
// opening, the work the warm-up in BM_SearchTwoWords leaves out.
void BM_SearchFirstAfterOpen(benchmark::State& state) {
  Folder folder;
  fs::path url = archiveFile(folder, 2000);
  vesk::base::ManualScheduler scheduler;
  for (auto _ : state) {
    state.PauseTiming();
    Archive archive(url, 5, scheduler);
    state.ResumeTiming();
    benchmark::DoNotOptimize(archive.search("über ex", "personal", 50));
  }
}
BENCHMARK(BM_SearchFirstAfterOpen)->Unit(benchmark::kMicrosecond);

void BM_AddAtTheCap(benchmark::State& state) {
  FullArchive full;
  // One search runs before the loop, as in BM_SearchTwoWords, so the adds are timed on an archive
  // that has already been searched.
  benchmark::DoNotOptimize(full.archive.search("x", "personal", 50));
  std::mt19937 random(11);
  std::vector<ArchivedTab> tabs;
  // 64 prepared tabs are cycled, numbered from 5000 so their ids differ from the 2,000 already
  // added.
  for (int i = 0; i < 64; ++i) tabs.push_back(archivedTab(random, 5000 + i));
  std::size_t n = 0;
  for (auto _ : state) full.archive.add(tabs[n++ % tabs.size()]);
}
BENCHMARK(BM_AddAtTheCap)->Unit(benchmark::kMicrosecond);

void BM_List50(benchmark::State& state) {
  FullArchive full;
  for (auto _ : state) benchmark::DoNotOptimize(full.archive.list("qel", 50));
}
BENCHMARK(BM_List50)->Unit(benchmark::kMicrosecond);

struct Legacy {
  std::string pinned;
  std::string favorites;
  std::string arc;
};

// 50 profiles of 100 pinned items; 1,000 favorites; an Arc sidebar of two profiles whose
// favorites sit in folders, padded with other items to about 5 MB.
const Legacy& legacy() {
  // The lambda runs once, on the first call. Every iteration and benchmark then reuses the same
  // three texts, so their building is never timed.
  static const Legacy made = [] {
    std::mt19937 random(12);
    Legacy out;
    json::object profiles;
    int nextPinned = 1;
    for (int p = 0; p < 50; ++p) {
      json::array items;
      // The first two profiles take the names the archive tabs use; the other 48 get random names.
      std::string profile = p == 0 ? "personal" : p == 1 ? "qel" : "profile" + word(random, 6);
      for (int i = 0; i < 100; ++i) {
        items.push_back(json::object{{"id", "p" + std::to_string(nextPinned++)},
                                     {"url", address(random)},
                                     {"title", "Title " + word(random, 18)}});
      }
      profiles[profile] = std::move(items);
    }
    // After 50 profiles of 100 items, nextPinned has reached 5001, one past the last id.
    out.pinned =
        vesk::base::writeJson(json::object{{"nextId", nextPinned}, {"profiles", profiles}});

    json::array favorites;
    // The addresses are kept so the Arc tabs below can point at the same URLs as the favorites
    // file.
    std::vector<std::string> urls;
    for (int i = 0; i < 1000; ++i) {
      urls.push_back(address(random));
      favorites.push_back(json::object{
          {"id", "f" + std::to_string(i + 1)}, {"url", urls.back()}, {"title", word(random, 12)}});
    }
    out.favorites = vesk::base::writeJson(json::object{{"nextId", 1001}, {"items", favorites}});

    json::array items;
    json::array pairs;
    int nextItem = 0;
    // Gives each item the next id ("I0", "I1", …) and returns it, so the caller can list it in a
    // parent's childrenIds.
    auto add = [&](json::object item) {
      std::string id = "I" + std::to_string(nextItem++);
      item["id"] = id;
      items.push_back(std::move(item));
      return id;
    };
    for (int profile = 0; profile < 2; ++profile) {
      json::array folders;
      for (int f = 0; f < 20; ++f) {
        json::array children;
        for (int i = 0; i < 50; ++i) {
          // URLs are drawn with replacement, so one address can appear in several folders. Each
          // profile gets 1,000 tabs, 20 lists and one top container.
          const std::string& url = urls[random() % urls.size()];
          children.push_back(json::value(
              add(json::object{{"data", json::object{{"tab", json::object{{"savedURL", url}}}}}})));
        }
        folders.push_back(json::value(
            add(json::object{{"childrenIds", children}, {"data", json::object{{"list", {}}}}})));
      }
      std::string top = add(json::object{
          {"childrenIds", folders},
          {"data", json::object{{"itemContainer",
                                 json::object{{"containerType",
                                               json::object{{"topApps", json::object{}}}}}}}}});
      // topAppsContainerIDs alternates a profile key with its container id: the first profile uses
      // the default key, the second a custom one naming a directory.
      if (profile == 0) {
        pairs.push_back(json::object{{"default", true}});
      } else {
        pairs.push_back(json::object{
            {"custom", json::object{{"_0", json::object{{"directoryBasename", "Profile 1"}}}}}});
      }
      pairs.push_back(json::value(top));
    }
    // The rest of the sidebar: ordinary tabs outside the top apps.
    std::string text;
    // Serializes the whole sidebar, stops once it reaches 5,000,000 bytes, and otherwise adds
    // 2,000 more ordinary tabs and tries again. The result can therefore overshoot by up to one
    // batch.
    while (true) {
      json::object sidebar{
          {"sidebar",
           json::object{{"containers", json::array{json::object{
                                           {"items", items}, {"topAppsContainerIDs", pairs}}}}}}};
      text = vesk::base::writeJson(sidebar);
      if (text.size() >= 5'000'000) break;
      for (int i = 0; i < 2000; ++i) {
        add(json::object{
            {"title", word(random, 30)},
            {"data", json::object{{"tab", json::object{{"savedURL", address(random)},
                                                       {"savedTitle", word(random, 40)}}}}}});
      }
    }
    out.arc = std::move(text);
    return out;
  }();
  return made;
}

void BM_MigrationBuild(benchmark::State& state) {
  const Legacy& input = legacy();
  for (auto _ : state) {
    // Only the build is timed, since the inputs are already prepared; arcBytes then reports the
    // sidebar's actual size.
    auto built = vesk::model::SpacesMigration::build(input.pinned, input.favorites, input.arc,
                                                     /*arcFailed=*/false);
    benchmark::DoNotOptimize(built.report.pinnedRows);
  }
  state.counters["arcBytes"] = static_cast<double>(input.arc.size());
}
BENCHMARK(BM_MigrationBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
