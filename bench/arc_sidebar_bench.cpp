// Reading Arc's sidebar for the move to spaces, at 10 to 10,000 top-apps pairs in two shapes:
// each pair its own container with one tab, and every pair's container holding one shared
// list of as many tabs (the shape that once made the read grow with the square of the pairs).
// Read the medians; time per pair should stay flat.

#include <benchmark/benchmark.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>

#include "core/base/json.h"
#include "core/model/spaces_migration.h"

namespace {

namespace json = boost::json;

std::string sidebar(std::int64_t pairs, bool shared) {
  json::array items;
  json::array ids;
  json::array tabs;
  for (std::int64_t i = 0; i < pairs; ++i) {
    std::string n = std::to_string(i);
    json::object topApps{
        {"containerType",
         json::object{{"topApps", json::object{{"_0", json::object{{"default", true}}}}}}}};
    items.push_back(json::object{{"id", "TA" + n},
                                 {"childrenIds", json::array{shared ? "L" : "T" + n}},
                                 {"data", json::object{{"itemContainer", topApps}}}});
    items.push_back(json::object{
        {"id", "T" + n},
        {"data", json::object{{"tab", json::object{{"savedURL",
                                                    "https://site" + n + ".example.com/page"}}}}}});
    tabs.push_back(json::value("T" + n));
    ids.push_back(json::object{{"default", true}});
    ids.push_back(json::value("TA" + n));
  }
  items.push_back(json::object{
      {"id", "L"}, {"childrenIds", tabs}, {"data", json::object{{"list", json::object{}}}}});
  json::object container{{"items", items}, {"topAppsContainerIDs", ids}};
  return vesk::base::writeJson(json::object{
      {"sidebar", json::object{{"containers", json::array{json::object{{"global", json::object{}}},
                                                          container}}}}});
}

void readSidebar(benchmark::State& state, bool shared) {
  const std::string bytes = sidebar(state.range(0), shared);
  for (auto _ : state) {
    auto origins = vesk::model::ArcFavorites::byProfile(bytes);
    benchmark::DoNotOptimize(origins);
  }
  state.SetComplexityN(state.range(0));
}

void BM_OwnContainers(benchmark::State& state) { readSidebar(state, /*shared=*/false); }
void BM_SharedList(benchmark::State& state) { readSidebar(state, /*shared=*/true); }

BENCHMARK(BM_OwnContainers)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedList)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
