// The spaces store at two sizes, generated with a fixed seed: realistic (10 spaces, 300
// pinned items, 100 favorites, about 60 KB) and large (50 spaces, 5,000 pinned items of which
// 10% folders, 1,000 favorites, about 1 MB). Opening (read, parse, decode, repair), encoding,
// a flush with its fsync, the pure tree views on one space of 5,000 items (random, a
// 5,000-deep chain, 2,500 two-folder cycles), the edits, and removing and restoring a space
// of 1,000 items. Read the medians.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/scheduler.h"
#include "core/model/spaces.h"

namespace {

namespace fs = std::filesystem;
using vesk::model::Favorite;
using vesk::model::PinnedFolder;
using vesk::model::PinnedItem;
using vesk::model::PinnedTab;
using vesk::model::Spaces;
using vesk::model::SpacesFile;

std::string word(std::mt19937& random, int length) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < length; ++i) out += letters[random() % 26];
  return out;
}

std::string address(std::mt19937& random) {
  return "https://www." + word(random, 8) + ".example.com/" + word(random, 6) + "/" +
         word(random, 10) + "?ref=" + word(random, 12);
}

// One space's pinned list in tree order: folders take random earlier folders as parents.
std::vector<PinnedItem> pinned(std::mt19937& random, int count, std::int64_t& nextId,
                               int folderPercent) {
  // Ids come from nextId, which is passed by reference, so they stay unique across every call that
  // shares the counter. A parent is chosen, with even odds, only from folders made earlier in the
  // loop, so each parent comes before its child.
  std::vector<PinnedItem> items;
  std::vector<std::string> folders;
  for (int i = 0; i < count; ++i) {
    std::string id = "p" + std::to_string(nextId++);
    std::optional<std::string> parent;
    if (!folders.empty() && random() % 2) parent = folders[random() % folders.size()];
    // An item becomes a folder when random() % 100 is below folderPercent. With 10, that is about
    // one item in ten.
    if (static_cast<int>(random() % 100) < folderPercent) {
      items.push_back(
          PinnedFolder{id, "Folder " + word(random, 6), random() % 3 != 0, parent, "folder"});
      folders.push_back(id);
    } else {
      items.push_back(PinnedTab{id, address(random), "Title " + word(random, 18),
                                "https://icons.example.com/" + word(random, 10) + ".png", parent});
    }
  }
  // The items are returned in the order Spaces::ordered gives them.
  return Spaces::ordered(items);
}

SpacesFile generate(int spaces, int items, int favorites, int folderPercent) {
  // A fixed seed makes the same arguments always produce the same file.
  std::mt19937 random(20261213);
  SpacesFile file;
  std::int64_t nextId = 1;
  std::int64_t nextFavorite = 1;
  for (int s = 0; s < spaces; ++s) {
    SpacesFile::Entry entry = SpacesFile::entry("profile" + std::to_string(s % 3), {});
    entry.id = "s" + std::to_string(s + 1);
    entry.name = "Space " + word(random, 5);
    // Each space gets the integer share items / spaces, and favorites are split the same way. For
    // example, the large set gives 5,000 / 50 = 100 pinned items and 20 favorites per space, and
    // the realistic set gives 30 items and 10 favorites.
    entry.pinned = pinned(random, items / spaces, nextId, folderPercent);
    for (int f = 0; f < favorites / spaces; ++f) {
      entry.favorites.push_back(Favorite{"f" + std::to_string(nextFavorite++), address(random),
                                         "Favorite " + word(random, 12), std::nullopt});
    }
    file.spaces.push_back(std::move(entry));
  }
  // The counters are set one past the last ids handed out, so ids the store issues later do not
  // repeat generated ones.
  file.nextId = nextId;
  file.nextFavoriteId = nextFavorite;
  file.nextSpaceId = spaces + 1;
  return file;
}

class Folder {
 public:
  // The constructor creates a fresh temporary directory, and the destructor removes it with all
  // its contents, so each benchmark's files go away when it returns.
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "spaces-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

const SpacesFile& realistic() {
  static const SpacesFile file = generate(10, 300, 100, 10);
  return file;
}

const SpacesFile& large() {
  static const SpacesFile file = generate(50, 5000, 1000, 10);
  return file;
}

// Argument 0 selects the realistic file and any other value selects the large one.
const SpacesFile& sized(std::int64_t which) { return which ? large() : realistic(); }

void BM_Open(benchmark::State& state) {
  Folder folder;
  fs::path url = folder.path / "spaces.json";
  std::string bytes = vesk::base::writeJson(sized(state.range(0)).toJson());
  // The file is written once before the loop. Each iteration builds a new store from it, so
  // reading, parsing, decoding and repair are all timed.
  std::ofstream(url) << bytes;
  vesk::base::ManualScheduler scheduler;
  for (auto _ : state) {
    Spaces store(url, 5, scheduler);
    benchmark::DoNotOptimize(store.file().spaces.size());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Open)->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMillisecond);

void BM_EncodeLarge(benchmark::State& state) {
  const SpacesFile& file = large();
  for (auto _ : state) {
    std::string bytes = vesk::model::JsonCoding<SpacesFile>::encode(file);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_EncodeLarge)->Unit(benchmark::kMillisecond);

void BM_FlushLarge(benchmark::State& state) {
  Folder folder;
  vesk::base::ManualScheduler scheduler;
  Spaces store(large(), folder.path / "spaces.json", 5, scheduler);
  // UseRealTime on this benchmark makes it report wall time, which includes waiting for the fsync
  // that CPU time would miss.
  for (auto _ : state) benchmark::DoNotOptimize(store.flush());
}
BENCHMARK(BM_FlushLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

// One space of 5,000 items: 0 random, 1 a chain each inside the one before, 2 two-folder
// cycles.
std::vector<PinnedItem> shaped(std::int64_t shape) {
  std::vector<PinnedItem> items;
  if (shape == 0) {
    std::mt19937 random(7);
    std::int64_t nextId = 1;
    return pinned(random, 5000, nextId, 10);
  }
  for (int i = 0; i < 5000; ++i) {
    std::optional<std::string> parent;
    // Shape 1 makes p(i) a child of p(i − 1). Shape 2 pairs neighbours, so p0's parent is p1 and
    // p1's is p0, which gives 2,500 two-folder cycles.
    if (shape == 1 && i > 0) parent = "p" + std::to_string(i - 1);
    if (shape == 2) parent = "p" + std::to_string(i % 2 ? i - 1 : i + 1);
    items.push_back(PinnedFolder{"p" + std::to_string(i), "F", true, parent, "folder"});
  }
  // The chain in reverse order, so that ordering has all the work to do.
  if (shape == 1) std::reverse(items.begin(), items.end());
  return items;
}

void BM_Ordered(benchmark::State& state) {
  auto items = shaped(state.range(0));
  // The same input is passed on every iteration, and ordered returns a new list each time.
  for (auto _ : state) benchmark::DoNotOptimize(Spaces::ordered(items).size());
}
BENCHMARK(BM_Ordered)->DenseRange(0, 2)->ArgName("shape")->Unit(benchmark::kMillisecond);

void BM_Tree(benchmark::State& state) {
  // Tree and Visible get input that is already ordered, so only the view itself is timed.
  auto items = Spaces::ordered(shaped(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Spaces::tree(items).size());
}
BENCHMARK(BM_Tree)->DenseRange(0, 2)->ArgName("shape")->Unit(benchmark::kMillisecond);

void BM_Visible(benchmark::State& state) {
  auto items = Spaces::ordered(shaped(state.range(0)));
  // The second argument names p4999. In shapes 1 and 2 the ids run p0 to p4999, so it is the last
  // item made, and in shape 0 the ids start at p1.
  for (auto _ : state) benchmark::DoNotOptimize(Spaces::visible(items, {"p4999"}).size());
}
BENCHMARK(BM_Visible)->DenseRange(0, 2)->ArgName("shape")->Unit(benchmark::kMillisecond);

// The edits at the large size, on a space holding all 5,000 items.
SpacesFile oneBigSpace() {
  // This copies the large file, keeps its first two spaces and gives the first one 5,000 items.
  // Those ids start at 100,000, so they do not clash with the generated p1 to p5000, and nextId
  // ends at 105,000.
  SpacesFile file = large();
  file.spaces.resize(2);
  std::mt19937 random(11);
  std::int64_t nextId = 100000;
  file.spaces[0].pinned = pinned(random, 5000, nextId, 10);
  file.nextId = nextId;
  return file;
}

void BM_Add(benchmark::State& state) {
  Folder folder;
  vesk::base::ManualScheduler scheduler;
  Spaces store(oneBigSpace(), folder.path / "spaces.json", 5, scheduler);
  for (auto _ : state) {
    // Each iteration adds a tab at index 2,500 and removes it again with timing paused, so every
    // add starts from the same 5,000 items.
    auto tab = store.add("s1", "https://new.example/", "New", std::nullopt, 2500L);
    state.PauseTiming();
    store.remove(tab->id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Add)->Unit(benchmark::kMillisecond);

void BM_MoveByIndex(benchmark::State& state) {
  Folder folder;
  vesk::base::ManualScheduler scheduler;
  Spaces store(oneBigSpace(), folder.path / "spaces.json", 5, scheduler);
  std::mt19937 random(3);
  // The list is read once. Each iteration moves a randomly chosen item to a random index from 0 to
  // 4,999.
  auto items = store.items("s1");
  for (auto _ : state) {
    const std::string& id = items[random() % items.size()].id();
    store.move(id, static_cast<long>(random() % items.size()));
  }
}
BENCHMARK(BM_MoveByIndex)->Unit(benchmark::kMillisecond);

void BM_RemoveFolder(benchmark::State& state) {
  Folder folder;
  vesk::base::ManualScheduler scheduler;
  Spaces store(oneBigSpace(), folder.path / "spaces.json", 5, scheduler);
  for (auto _ : state) {
    state.PauseTiming();
    // A folder with three tabs inside is made and moved to index 2,500 untimed, so only removing
    // the folder is measured.
    auto made = store.addFolder("s1", "F", vesk::model::PinnedPlace{std::nullopt, std::nullopt});
    for (int i = 0; i < 3; ++i) {
      store.add("s1", "https://in.example/", "In", std::nullopt,
                vesk::model::PinnedPlace{made->id, std::nullopt});
    }
    store.move(made->id, 2500L);
    state.ResumeTiming();
    store.remove(made->id);
    state.PauseTiming();
    // Any tab still titled In is removed untimed afterwards, so the next iteration starts from the
    // same list.
    for (const auto& item : store.items("s1")) {
      if (item.tab() && item.tab()->title == "In") store.remove(item.id());
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveFolder)->Unit(benchmark::kMillisecond);

void BM_SetOpen(benchmark::State& state) {
  Folder folder;
  vesk::base::ManualScheduler scheduler;
  Spaces store(oneBigSpace(), folder.path / "spaces.json", 5, scheduler);
  std::string last;
  for (const auto& item : store.items("s1")) {
    // This picks the last folder in the list's order.
    if (item.isFolder()) last = item.id();
  }
  bool open = false;
  for (auto _ : state) {
    store.setOpen(last, open);
    // The flag flips each iteration, so consecutive calls pass opposite values.
    open = !open;
  }
}
BENCHMARK(BM_SetOpen)->Unit(benchmark::kMillisecond);

void BM_RemoveAndRestoreSpace(benchmark::State& state) {
  Folder folder;
  vesk::base::ManualScheduler scheduler;
  SpacesFile file = large();
  std::mt19937 random(5);
  std::int64_t nextId = 100000;
  // The first space gets 1,000 items with ids from 100,000, the size named for this benchmark.
  file.spaces[0].pinned = pinned(random, 1000, nextId, 10);
  file.spaces[3].profile = file.spaces[0].profile;
  file.nextId = nextId;
  Spaces store(file, folder.path / "spaces.json", 5, scheduler);
  for (auto _ : state) {
    // The removal record is taken before the space goes, because restore needs it. When restore
    // succeeds, s1 is back for the next iteration.
    auto removal = store.removal("s1");
    store.removeSpace("s1", std::nullopt);
    bool restored = store.restore(*removal);
    benchmark::DoNotOptimize(restored);
  }
}
BENCHMARK(BM_RemoveAndRestoreSpace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
