// What the read-only rules add to a message: cleaning a large reply (a 70,000-node
// accessibility tree shaped like Chromium's, about 30 MB) next to parsing it, cleaning a
// network event, and screening a key.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <string>

#include "core/agent/read_only.h"

namespace {

namespace json = boost::json;
namespace ro = vesk::agent::AgentReadOnly;

// Builds one reply as JSON text: 70,000 node objects under result.nodes, each with nested role,
// name (with a sources list), properties, a parent id and two child ids. Every node carries
// several levels of objects and arrays for the scrub to walk.
std::string largeReply() {
  json::array nodes;
  for (int i = 0; i < 70000; ++i) {
    json::object node;
    node["nodeId"] = std::to_string(i + 1);
    node["ignored"] = false;
    // One node in three is StaticText (i = 0, 3, 6, …) and the others are cells, so the role
    // values are not all the same.
    node["role"] = {{"type", "role"}, {"value", i % 3 ? "cell" : "StaticText"}};
    node["chromeRole"] = {{"type", "internalRole"}, {"value", 101}};
    // The visible name changes every 14 nodes: i = 0 to 13 give "Row 0 cell text", and i = 14
    // gives "Row 1 cell text".
    node["name"] = {{"type", "computedString"},
                    {"value", "Row " + std::to_string(i / 14) + " cell text"},
                    {"sources",
                     {{{"type", "relatedElement"}, {"attribute", "aria-labelledby"}},
                      {{"type", "contents"},
                       {"value", {{"type", "computedString"}, {"value", "cell text"}}}}}}};
    node["properties"] = {
        {{"name", "focusable"}, {"value", {{"type", "booleanOrUndefined"}, {"value", true}}}}};
    // Ids follow a binary-tree numbering: node i + 1 names children 2i + 2 and 2i + 3. For
    // example, node 2 (i = 1) has parent 1 and children 4 and 5.
    node["parentId"] = std::to_string(i / 2 + 1);
    node["childIds"] = {std::to_string(2 * i + 2), std::to_string(2 * i + 3)};
    node["backendDOMNodeId"] = i + 10;
    node["frameId"] = "6A1E2C2F3B3F7C1D5E2A4B6C8D0E1F20";
    nodes.push_back(std::move(node));
  }
  return json::serialize(json::object{{"id", 12}, {"result", {{"nodes", std::move(nodes)}}}});
}

const std::string& reply() {
  // This function-local static is built on the first call and shared by every benchmark, so
  // building the ~30 MB text stays outside all timed loops.
  static const std::string text = largeReply();
  return text;
}

void BM_ParseLargeReply(benchmark::State& state) {
  for (auto _ : state) {
    json::value message = json::parse(reply());
    benchmark::DoNotOptimize(message);
  }
  // Bytes processed count the reply's text length per iteration. The parse and scrub benchmarks
  // use the same figure, so their throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_ParseLargeReply)->Unit(benchmark::kMillisecond);

void BM_ScrubLargeReply(benchmark::State& state) {
  json::value parsed = json::parse(reply());
  for (auto _ : state) {
    state.PauseTiming();
    // scrubInPlace changes its argument, so each pass needs a fresh copy of the parsed tree. The
    // copy is made with timing paused so that only the scrub is counted.
    json::value message = parsed;
    state.ResumeTiming();
    benchmark::DoNotOptimize(ro::scrubInPlace(message));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_ScrubLargeReply)->Unit(benchmark::kMillisecond);

void BM_ScrubNetworkEvent(benchmark::State& state) {
  json::value event = json::parse(R"({"method":"Network.requestWillBeSent","params":{
      "requestId":"1.2","loaderId":"L","documentURL":"https://example.com/","request":{
      "url":"https://example.com/api","method":"POST","headers":{"Cookie":"a=b","Accept":"*/*"},
      "postData":"user=me","hasPostData":true,"postDataEntries":[{"bytes":"dXNlcj1tZQ=="}],
      "initialPriority":"High","referrerPolicy":"strict-origin-when-cross-origin"},
      "timestamp":1.5,"wallTime":1700000000.1,"initiator":{"type":"script"},
      "redirectHasExtraInfo":false,"type":"Fetch","frameId":"F","hasUserGesture":false}})");
  for (auto _ : state) {
    // Here the copy of the small event is made inside the timed region, so the figure is copy plus
    // scrub.
    json::value message = event;
    benchmark::DoNotOptimize(ro::scrubInPlace(message));
  }
}
BENCHMARK(BM_ScrubNetworkEvent);

void BM_ScreenKey(benchmark::State& state) {
  json::object params = json::parse(R"({"type":"keyDown","key":"ArrowDown","code":"ArrowDown",
      "windowsVirtualKeyCode":40,"nativeVirtualKeyCode":40})")
                            .as_object();
  // The params object is parsed once before the loop, and the loop times only the screen call for
  // this method name and key.
  for (auto _ : state) benchmark::DoNotOptimize(ro::screen("Input.dispatchKeyEvent", params));
}
BENCHMARK(BM_ScreenKey);

}  // namespace

BENCHMARK_MAIN();
