// The agent tabs file with 500 tabs: its text alone, and a whole write (temporary file, fsync,
// rename) as the host makes after every change; the write's median is to stay under 5 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/agent/agent_tabs_file.h"
#include "core/base/scheduler.h"
#include "core/model/json_file.h"

namespace {

namespace fs = std::filesystem;
using vesk::agent::AgentTabsFile;

// Builds the same 500 tabs on every call, so the encode and write benchmarks work on identical
// content; ids run 1 to 500 and nextId is set one past the last.
AgentTabsFile fiveHundred() {
  AgentTabsFile file{.nextId = 501};
  for (int i = 1; i <= 500; ++i) {
    // touched grows by one per tab, so no two tabs share a value.
    AgentTabsFile::Tab tab{.id = i,
                           .agent = "claude-code@project-" + std::to_string(i % 7),
                           .url = "https://shop.example.com/checkout/step/" + std::to_string(i) +
                                  "?session=abcdef0123456789",
                           .title = "Checkout step " + std::to_string(i) + " \xC2\xB7 Example Shop",
                           .touched = 1'797'132'120.0 + i};
    // opened sits 600 below touched on every tab.
    tab.opened = tab.touched - 600;
    // Optional fields are set on a fraction of tabs: every third gets a label (166 of 500), and
    // every tenth also gets needs and a caption (50 of 500).
    if (i % 3 == 0) tab.label = "Compare prices for item " + std::to_string(i);
    if (i % 10 == 0) {
      tab.needs = "captcha";
      tab.caption = "Solve the **captcha**, then press `Continue`";
    }
    file.tabs.push_back(std::move(tab));
  }
  return file;
}

// Times only turning the file into its text, with no disk work. DoNotOptimize on the data keeps
// the encoded string from being dropped.
void BM_EncodeFiveHundred(benchmark::State& state) {
  AgentTabsFile file = fiveHundred();
  for (auto _ : state) {
    std::string bytes = vesk::model::JsonCoding<AgentTabsFile>::encode(file);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_EncodeFiveHundred)->Unit(benchmark::kMicrosecond);

void BM_WriteFiveHundred(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "agent-tabs-bench-XXXXXX").string();
  fs::path folder = ::mkdtemp(pattern.data());
  {
    vesk::base::ManualScheduler scheduler;
    vesk::model::JSONFile<AgentTabsFile> store(folder / "agent-tabs.json", fiveHundred(), 0, 5,
                                               scheduler);
    for (auto _ : state) benchmark::DoNotOptimize(store.flush());
  }
  fs::remove_all(folder);
}
// Real time is measured so time blocked on the disk counts. Five repetitions are run and only
// their aggregates are reported.
BENCHMARK(BM_WriteFiveHundred)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
