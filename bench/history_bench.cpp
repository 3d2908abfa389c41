// The history and the omnibox on a 100,000-page history, as the Owner types: every prefix of
// about 200 texts (hosts, two-word titles, path pieces, misses, texts with "%" and "_").
// Reports per keystroke p50, p95, p99 and the slowest (the least of three passes), in CPU
// time and in wall time, for
// `History::search(text, 10)` and `Omnibox::buildResults`; and the time to open the database
// and to import a 100,000-entry history.json. The load average is printed with the figures:
// on a shared machine the wall times say more about the neighbours than about the code.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/json.h"
#include "core/base/sqlite.h"
#include "core/model/history.h"
#include "core/model/ranking.h"

namespace {

namespace fs = std::filesystem;
using vesk::model::History;
using vesk::model::Pick;
using vesk::model::Omnibox::Item;
using vesk::model::Omnibox::Kind;

constexpr int kRows = 100000;
constexpr double kNow = 1.8e12;
constexpr double kDay = 86400000;

fs::path folder;
std::vector<std::string> trace;  // every keystroke's text

struct Page {
  std::string url;
  std::string title;
  std::int64_t visits;
  double lastVisit;
};
std::vector<Page> pages;

std::string word(std::mt19937& random) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ra", "tu", "be", "so", "vi", "da",
                                    "pe", "gu", "zo", "fi", "ha", "ro", "ne", "xi", "ul", "am"};
  std::uniform_int_distribution<int> count(1, 4);
  std::uniform_int_distribution<int> pick(0, std::size(syllables) - 1);
  std::string made;
  for (int i = count(random); i > 0; --i) made += syllables[pick(random)];
  return made;
}

// A few thousand hosts in a skewed mix, path words, titles of 2 to 9 words; a few pages
// carry "%" and "_" in their address and title.
void makePages() {
  std::mt19937 random(18);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 3000; ++i) vocabulary.push_back(word(random));
  std::vector<std::string> hosts;
  for (int i = 0; i < 3000; ++i) {
    static const char* tlds[] = {"com", "org", "net", "io", "de"};
    hosts.push_back(vocabulary[i] + (i % 3 ? "" : "-" + vocabulary[(i * 7) % 3000]) + "." +
                    tlds[i % 5]);
  }
  // Skew: host index by a power law.
  std::uniform_real_distribution<double> unit(0, 1);
  auto skewed = [&](std::size_t size) {
    return std::min(size - 1, static_cast<std::size_t>(std::pow(unit(random), 3) * size));
  };
  std::uniform_int_distribution<int> titleWords(2, 9);
  std::uniform_int_distribution<int> pathWords(1, 3);
  std::geometric_distribution<int> visits(0.3);
  std::uniform_real_distribution<double> age(0, 365 * kDay);
  std::unordered_set<std::string> seen;
  while (static_cast<int>(pages.size()) < kRows) {
    Page page;
    const std::string& host = hosts[skewed(hosts.size())];
    page.url = (unit(random) < 0.8 ? "https://" : "http://") +
               std::string(unit(random) < 0.3 ? "www." : "") + host;
    for (int i = pathWords(random); i > 0; --i) page.url += "/" + vocabulary[skewed(3000)];
    if (pages.size() % 997 == 0) page.url += "/50%25_off";
    if (!seen.insert(page.url).second) continue;
    for (int i = titleWords(random); i > 0; --i) {
      if (!page.title.empty()) page.title += ' ';
      std::string w = vocabulary[skewed(3000)];
      if (i == 1) w[0] = static_cast<char>(std::toupper(w[0]));
      page.title += w;
    }
    if (pages.size() % 991 == 0) page.title += " 50% off my_var";
    page.visits = 1 + visits(random);
    page.lastVisit = kNow - age(random);
    pages.push_back(std::move(page));
  }

  // The typing trace: hosts, two-word titles, path pieces, misses, "%" and "_".
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) texts.push_back(hosts[skewed(hosts.size())]);
  for (int i = 0; i < 60; ++i) {
    const std::string& title = pages[(i * 1637) % kRows].title;
    std::size_t second = title.find(' ', title.find(' ') + 1);
    texts.push_back(title.substr(0, second));
  }
  for (int i = 0; i < 50; ++i) {
    const std::string& url = pages[(i * 2311) % kRows].url;
    texts.push_back(url.substr(url.rfind('/') + 1));
  }
  for (const char* miss : {"kernel zq", "zqxj", "qqqq wwww", "zz top", "xyzzy", "quux",
                           "nothing here", "zebra", "qwerty", "jjj"}) {
    texts.push_back(miss);
  }
  for (const char* odd :
       {"50%", "50% off", "my_var", "_off", "%25", "a_b", "100%", "x%y", "my_v", "off_"}) {
    texts.push_back(odd);
  }
  for (const std::string& text : texts) {
    // Every prefix, as typed (bytes of ASCII texts).
    for (std::size_t n = 1; n <= text.size(); ++n) trace.push_back(text.substr(0, n));
  }
}

// VESK_HISTORY_BENCH_DB keeps the generated database at a path of one's choice, to study
// its plans in the sqlite3 shell and to skip making it again on the next run.
fs::path databasePath() {
  const char* kept = std::getenv("VESK_HISTORY_BENCH_DB");
  return kept && *kept ? fs::path(kept) : folder / "history.db";
}

// Made once, by the first benchmark that reads it.
void makeDatabase() {
  static bool made = false;
  if (made) return;
  made = true;
  // A kept database made by an earlier run (same seed, same rows) is used again.
  std::error_code error;
  if (std::getenv("VESK_HISTORY_BENCH_DB") && fs::exists(databasePath(), error)) return;
  { History history(databasePath()); }
  auto opened = vesk::base::sqlite::Database::open(databasePath().string());
  auto& db = *opened.value;
  auto transaction = db.begin();
  auto insert =
      db.prepare("INSERT INTO urls (url, title, visits, last_visit) VALUES (?1, ?2, ?3, ?4)");
  for (const Page& page : pages) {
    insert.value->reset();
    insert.value->bindText(1, page.url);
    insert.value->bindText(2, page.title);
    insert.value->bindInt64(3, page.visits);
    insert.value->bindDouble(4, page.lastVisit);
    insert.value->run();
  }
  transaction.value->commit();
}

double cpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}
double wallMilliseconds() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void report(benchmark::State& state, const std::vector<double>& cpu,
            const std::vector<double>& wall) {
  state.counters["keystrokes"] = static_cast<double>(cpu.size());
  state.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
  state.counters["cpu_p95_ms"] = percentile(cpu, 0.95);
  state.counters["cpu_p99_ms"] = percentile(cpu, 0.99);
  state.counters["cpu_max_ms"] = percentile(cpu, 1);
  state.counters["wall_p50_ms"] = percentile(wall, 0.5);
  state.counters["wall_p95_ms"] = percentile(wall, 0.95);
  state.counters["wall_p99_ms"] = percentile(wall, 0.99);
  state.counters["wall_max_ms"] = percentile(wall, 1);
}

// Each keystroke's time is the least of three passes over the trace: the machine these run
// on is shared, and the least is the figure its neighbours disturb least.
void measure(const std::function<void(const std::string&)>& keystroke, std::vector<double>& cpu,
             std::vector<double>& wall) {
  constexpr int kPasses = 3;
  cpu.assign(trace.size(), 1e300);
  wall.assign(trace.size(), 1e300);
  for (int pass = 0; pass < kPasses; ++pass) {
    for (std::size_t i = 0; i < trace.size(); ++i) {
      double cpuStart = cpuMilliseconds();
      double wallStart = wallMilliseconds();
      keystroke(trace[i]);
      cpu[i] = std::min(cpu[i], cpuMilliseconds() - cpuStart);
      wall[i] = std::min(wall[i], wallMilliseconds() - wallStart);
    }
  }
}

void BM_SearchPerKeystroke(benchmark::State& state) {
  makeDatabase();
  History history(databasePath());
  std::size_t found = 0;
  history.search("warm", 10);
  for (auto _ : state) {
    std::vector<double> cpu, wall;
    measure([&](const std::string& text) { found += history.search(text, 10).size(); }, cpu, wall);
    report(state, cpu, wall);
    // VESK_HISTORY_BENCH_TIMES names a file for every keystroke's CPU time and text, to
    // compare two builds keystroke by keystroke.
    if (const char* times = std::getenv("VESK_HISTORY_BENCH_TIMES"); times && *times) {
      std::ofstream out(times);
      for (std::size_t i = 0; i < trace.size(); ++i) out << cpu[i] << '\t' << trace[i] << '\n';
    }
    // The slowest keystrokes, to see which kind of text costs most.
    std::vector<std::size_t> order(trace.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::partial_sort(order.begin(), order.begin() + 8, order.end(),
                      [&](std::size_t a, std::size_t b) { return cpu[a] > cpu[b]; });
    for (std::size_t i = 0; i < 8; ++i) {
      std::fprintf(stderr, "slow keystroke %-24s cpu %.1f ms\n",
                   ("\"" + trace[order[i]] + "\"").c_str(), cpu[order[i]]);
    }
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_SearchPerKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);

Item pageItem(Kind kind, const Page& page, const std::string& id) {
  Item item;
  item.kind = kind;
  item.id = id;
  item.url = page.url;
  item.title = page.title;
  item.visits = page.visits;
  item.lastVisit = page.lastVisit;
  return item;
}

void BM_BuildResultsPerKeystroke(benchmark::State& state) {
  std::vector<Item> tabs, favorites, pinned, extensions, archived, history;
  for (int i = 0; i < 100; ++i) tabs.push_back(pageItem(Kind::tab, pages[i * 31], "t"));
  for (int i = 0; i < 50; ++i) favorites.push_back(pageItem(Kind::favorite, pages[i * 53], "f"));
  for (int i = 0; i < 50; ++i) pinned.push_back(pageItem(Kind::pinned, pages[i * 71], "p"));
  for (int i = 0; i < 20; ++i) {
    Item extension;
    extension.kind = Kind::extension;
    extension.url = "chrome-extension://ext" + std::to_string(i) + "/";
    extension.title = pages[i * 97].title;
    extensions.push_back(extension);
  }
  for (int i = 0; i < 1000; ++i) archived.push_back(pageItem(Kind::archived, pages[i * 89], ""));
  for (int i = 0; i < 10; ++i) history.push_back(pageItem(Kind::history, pages[i * 7], ""));
  std::vector<Pick> picks;
  for (int i = 0; i < 500; ++i) {
    const std::string& text = trace[(i * 13) % trace.size()];
    picks.push_back({text, pages[i * 113].url, pages[i * 113].title, std::nullopt, 1 + i % 4,
                     kNow - (i % 60) * kDay, std::nullopt});
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    std::vector<double> cpu, wall;
    measure(
        [&](const std::string& text) {
          rows += vesk::model::Omnibox::buildResults(text, tabs, favorites, pinned, extensions,
                                                     archived, history, picks, kNow)
                      .size();
        },
        cpu, wall);
    report(state, cpu, wall);
  }
  benchmark::DoNotOptimize(rows);
}
BENCHMARK(BM_BuildResultsPerKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenExisting(benchmark::State& state) {
  makeDatabase();
  for (auto _ : state) {
    History history(databasePath());
    benchmark::DoNotOptimize(history.isOpen());
  }
}
BENCHMARK(BM_OpenExisting)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportOldFile(benchmark::State& state) {
  boost::json::array entries;
  for (const Page& page : pages) {
    entries.push_back(boost::json::object{{"url", page.url},
                                          {"title", page.title},
                                          {"visits", page.visits},
                                          {"lastVisit", page.lastVisit}});
  }
  std::string text = vesk::base::writeJson(boost::json::object{{"entries", std::move(entries)}});
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path target = folder / ("import" + std::to_string(run++));
    fs::create_directories(target);
    std::ofstream(target / "history.json", std::ios::binary) << text;
    state.ResumeTiming();
    History history(target / "history.db", target / "history.json");
    state.PauseTiming();
    if (history.count() != kRows) state.SkipWithError("the import lost rows");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportOldFile)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (fs::temp_directory_path() / "vesk-history-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  folder = pattern;
  makePages();
  std::ifstream load("/proc/loadavg");
  std::string loadAverage;
  std::getline(load, loadAverage);
  std::printf("%d rows, %zu keystrokes; load average before: %s\n", kRows, trace.size(),
              loadAverage.c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::ifstream after("/proc/loadavg");
  std::getline(after, loadAverage);
  std::printf("load average after: %s\n", loadAverage.c_str());
  std::error_code error;
  fs::remove_all(folder, error);
  return 0;
}
