// The saved session at its large size, generated with a fixed seed: 20 windows, each with 500
// Today tabs, 40 pinned rows and 50 closed tabs (about 2.4 MB). Reading (parse, lenient read
// and repair, with one damaged row per window so that the repair runs) and writing. Then the
// sidebar's drop spots over 5,000 rows, as a drag asks for them every frame. Read the medians.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/model/session.h"
#include "core/sidebar/sidebar_drop.h"

namespace {

using namespace vesk::model;
using namespace vesk::sidebar;

// random() % 26 picks an index from 0 to 25, which skips the array's trailing terminator.
std::string word(std::mt19937& random, int length) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < length; ++i) out += letters[random() % 26];
  return out;
}

std::string address(std::mt19937& random) {
  return "https://www." + word(random, 8) + ".example.com/" + word(random, 6) + "/" +
         word(random, 10) + "?ref=" + word(random, 8);
}

// lastViewed is a base of 1.8e12 plus up to 99,999,999 more, and the space name cycles over
// space-0 to space-3 through the caller's index.
SavedTab tab(std::mt19937& random, int space) {
  return SavedTab{
      .url = address(random),
      .title = word(random, 12) + " " + word(random, 9) + " " + word(random, 7),
      .favicon = "https://www." + word(random, 8) + ".example.com/favicon.ico",
      .lastViewed = 1'800'000'000'000.0 + static_cast<double>(random() % 100'000'000),
      .space = "space-" + std::to_string(space),
  };
}

Session largeSession() {
  // A fixed seed makes every call build the same session, so BM_SessionWrite and sessionText work
  // on identical data.
  std::mt19937 random(20);
  Session session;
  for (int w = 0; w < 20; ++w) {
    SavedWindow window{
        .frame = SavedFrame{10.0 * w, 20, 1440, 900},
        .sidebarPinned = true,
        .active = 250,
        .activePinned = "pinned-3",
        .profile = "personal",
        .space = "space-0",
    };
    for (int i = 0; i < 500; ++i) window.tabs.push_back(tab(random, i % 4));
    // emplace switches on the optional list before rows are pushed into it, and closed and
    // spaceFocus below work the same way.
    window.pinned.emplace();
    for (int i = 0; i < 40; ++i) {
      SavedTab row = tab(random, i % 4);
      row.pinnedId = "pinned-" + std::to_string(i);
      window.pinned->push_back(row);
    }
    window.closed.emplace();
    for (int i = 0; i < 50; ++i) {
      window.closed->push_back(ClosedTab{.url = address(random),
                                         .title = word(random, 12) + " " + word(random, 9),
                                         .favicon = "https://www." + word(random, 8) + ".example/",
                                         .index = i,
                                         .space = "space-" + std::to_string(i % 4),
                                         .id = i + 1});
    }
    window.spaceFocus.emplace();
    // One focus entry is written for each of the four space names the tabs use.
    for (int s = 0; s < 4; ++s) {
      window.spaceFocus->emplace("space-" + std::to_string(s),
                                 SavedFocus{.pinned = "pinned-" + std::to_string(s), .today = 60});
    }
    session.windows.push_back(std::move(window));
  }
  return session;
}

// The session's text with the url of each window's first tab damaged, so that every window
// takes the repair.
const std::string& sessionText() {
  // The damaged text is made once, on the first call, and reused by every iteration and
  // repetition.
  static const std::string text = [] {
    std::string out = largeSession().toJsonText();
    std::string::size_type at = 0;
    while ((at = out.find("\"tabs\":[{\"url\":", at)) != std::string::npos) {
      at += 15;
      out.replace(at, 1, "7,\"x\":\"");
    }
    return out;
  }();
  return text;
}

void BM_SessionRead(benchmark::State& state) {
  const std::string& text = sessionText();
  for (auto _ : state) {
    auto json = vesk::base::parseJson(text);
    std::string why;
    auto session = Session::fromJson(*json, why);
    // The run fails unless the session reads and reports dropped content, which shows that the
    // damaged rows went through the repair path.
    if (!session || !session->droppedSome) state.SkipWithError("the session did not read");
    benchmark::DoNotOptimize(session);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SessionRead)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_SessionWrite(benchmark::State& state) {
  // The session is generated before the loop, so only toJsonText is timed.
  const Session session = largeSession();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = session.toJsonText();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SessionWrite)->Unit(benchmark::kMillisecond)->Repetitions(5);

constexpr int dropRows = 5000;

std::vector<SidebarDrop::RowFrame> rowFrames() {
  std::vector<SidebarDrop::RowFrame> frames;
  for (int i = 0; i < dropRows; ++i) {
    // Rows are 28 units tall and placed back to back. Only the middle row, index 2,500, has its
    // third field set.
    frames.push_back({28.0 * i, 28.0 * i + 28, i == dropRows / 2});
  }
  return frames;
}

// A point past every row: each rule walks the whole list.
void BM_DropSection(benchmark::State& state) {
  std::vector<SidebarDrop::Row> rows;
  for (int i = 0; i < dropRows; ++i) {
    // The first 100 rows are pinned and the rest are today. Each row is 26 units tall, on a
    // 28-unit pitch.
    rows.push_back(
        {i < 100 ? SidebarSection::pinned : SidebarSection::today, 28.0 * i, 28.0 * i + 26});
  }
  // The last row ends at 140,000, so y = 140,500 lies beyond every row.
  double y = 28.0 * dropRows + 500;
  for (auto _ : state) benchmark::DoNotOptimize(SidebarDrop::section(y, rows, std::nullopt));
}
BENCHMARK(BM_DropSection)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_DropPinnedSpot(benchmark::State& state) {
  auto frames = rowFrames();
  std::set<std::int64_t> folders;
  // Every tenth index from 0 to 4,990 goes into the set, which gives 500 entries.
  for (int i = 0; i < dropRows; i += 10) folders.insert(i);
  double y = 28.0 * dropRows + 500;
  for (auto _ : state) benchmark::DoNotOptimize(SidebarDrop::pinnedSpot(y, frames, folders));
}
BENCHMARK(BM_DropPinnedSpot)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_DropGridSpot(benchmark::State& state) {
  // Tiles are 56 units square on a 60-unit pitch, four per row, so 5,000 tiles fill 1,250 rows.
  std::vector<SidebarDrop::GridFrame> frames;
  for (int i = 0; i < dropRows; ++i) {
    double x = 60.0 * (i % 4);
    double y = 60.0 * (i / 4);
    frames.push_back({x, y, x + 56, y + 56, false});
  }
  for (auto _ : state) {
    // y = 60 × 5,000 / 8 = 37,500 falls at the top of tile row 625, and x = 130 falls inside the
    // third column (120 to 176).
    benchmark::DoNotOptimize(SidebarDrop::gridSpot(130, 60.0 * dropRows / 8, frames, 8));
  }
}
BENCHMARK(BM_DropGridSpot)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
