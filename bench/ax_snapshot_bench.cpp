// Our side of a `snapshot` of a large page: parsing DevTools' Accessibility.getFullAXTree
// reply and building the outline. The input is Chromium's recorded reply for a two-row
// table, its row repeated to 5,000 rows (about 95,000 nodes, the size of the real page's
// tree); VESK_AX_REPLY names a full recorded reply to use instead.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "browser/cdp_connection.h"
#include "browser/scripted_devtools.h"
#include "core/agent/ax_snapshot.h"

namespace {

namespace json = boost::json;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::filesystem::path recordedTable() {
  std::filesystem::path root = std::getenv("VESK_SOURCE_DIR")
                                   ? std::filesystem::path(std::getenv("VESK_SOURCE_DIR"))
                                   : std::filesystem::path(__FILE__).parent_path().parent_path();
  return root / "core/agent/testdata/ax/recorded_table.json";
}

std::string roleOf(const json::value& node) {
  const auto* role = node.as_object().if_contains("role");
  if (!role || !role->is_object() || !role->as_object().contains("value")) return {};
  const auto& value = role->as_object().at("value");
  return value.is_string() ? std::string(value.as_string()) : std::string();
}

// Copies the recorded table's first body row `rows` times, renaming its nodes' ids.
std::string syntheticReply(int rows) {
  json::array nodes = json::parse(readFile(recordedTable())).as_object().at("nodes").as_array();
  std::map<std::string, std::size_t> byId;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    byId[json::value_to<std::string>(nodes[i].as_object().at("nodeId"))] = i;
  }
  // The row container: the node with the most row children.
  std::size_t container = 0, mostRows = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::size_t count = 0;
    if (auto* children = nodes[i].as_object().if_contains("childIds")) {
      for (const auto& id : children->as_array()) {
        auto it = byId.find(json::value_to<std::string>(id));
        if (it != byId.end() && roleOf(nodes[it->second]) == "row") ++count;
      }
    }
    if (count > mostRows) mostRows = count, container = i;
  }
  json::array& rowIds = nodes[container].as_object().at("childIds").as_array();
  std::string templateRow = json::value_to<std::string>(rowIds.front());

  std::vector<std::size_t> subtree{byId.at(templateRow)};
  for (std::size_t i = 0; i < subtree.size(); ++i) {
    if (auto* children = nodes[subtree[i]].as_object().if_contains("childIds")) {
      for (const auto& id : children->as_array()) {
        subtree.push_back(byId.at(json::value_to<std::string>(id)));
      }
    }
  }
  std::set<std::size_t> dropped(subtree.begin(), subtree.end());
  for (const auto& id : rowIds) {
    auto it = byId.find(json::value_to<std::string>(id));
    if (it == byId.end()) continue;
    std::vector<std::size_t> more{it->second};
    for (std::size_t i = 0; i < more.size(); ++i) {
      dropped.insert(more[i]);
      if (auto* children = nodes[more[i]].as_object().if_contains("childIds")) {
        for (const auto& child : children->as_array()) {
          more.push_back(byId.at(json::value_to<std::string>(child)));
        }
      }
    }
  }

  auto rename = [](const json::value& id, int row) {
    return json::value(json::value_to<std::string>(id) + "r" + std::to_string(row));
  };
  auto renameText = [](const std::string& id, int row) {
    return json::value(id + "r" + std::to_string(row));
  };
  json::array out;
  json::array newRows;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!dropped.count(i)) out.push_back(nodes[i]);
  }
  for (int row = 0; row < rows; ++row) {
    newRows.push_back(renameText(templateRow, row));
    for (std::size_t index : subtree) {
      json::object copy = nodes[index].as_object();
      copy["nodeId"] = rename(copy["nodeId"], row);
      if (index != byId.at(templateRow)) copy["parentId"] = rename(copy["parentId"], row);
      if (auto* children = copy.if_contains("childIds")) {
        json::array renamed;
        for (const auto& child : children->as_array()) renamed.push_back(rename(child, row));
        *children = std::move(renamed);
      }
      if (auto* backend = copy.if_contains("backendDOMNodeId")) {
        *backend = backend->to_number<std::int64_t>() + std::int64_t{100000} * (row + 1);
      }
      out.push_back(std::move(copy));
    }
  }
  for (auto& node : out) {
    if (node.as_object().at("nodeId") == nodes[container].as_object().at("nodeId")) {
      node.as_object()["childIds"] = newRows;
    }
  }
  return json::serialize(json::object{{"nodes", std::move(out)}});
}

const std::string& reply() {
  static const std::string text = [] {
    if (const char* path = std::getenv("VESK_AX_REPLY")) return readFile(path);
    return syntheticReply(5000);
  }();
  return text;
}

void parseAndOutline(benchmark::State& state, bool interactiveOnly) {
  const std::string& text = reply();
  std::size_t nodes = 0, outline = 0;
  for (auto _ : state) {
    json::value parsed = json::parse(text);
    const json::object& object = parsed.as_object();
    // A recorded DevTools message carries the nodes under `result`.
    const json::value& holder = object.contains("result") ? object.at("result") : parsed;
    const json::array& list = holder.as_object().at("nodes").as_array();
    vesk::agent::AXSnapshot snapshot(list, interactiveOnly, /*firstRef=*/1);
    nodes = list.size();
    outline = snapshot.text.size();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["replyMB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["outlineKB"] = static_cast<double>(outline) / 1e3;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// What a `snapshot` does with the reply today: the DevTools connection parses the message and
// copies its `result` out, then the outline is built.
void parseCopyAndOutline(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    json::value parsed = json::parse(text);
    json::object& object = parsed.as_object();
    json::object result = object.contains("result") ? object.at("result").as_object() : object;
    vesk::agent::AXSnapshot snapshot(result.at("nodes").as_array(), false, 1);
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The reply as a DevTools message, as the connection receives it.
const std::string& devToolsMessage() {
  static const std::string message = [] {
    const std::string& text = reply();
    if (json::parse(text).as_object().contains("result")) return text;
    return R"({"id":1,"result":)" + text + "}";
  }();
  return message;
}

// The whole message parsed at once into its own arena, its `result` moved out to the
// caller, then the outline: how the connection read a reply before it read in pieces.
void connectionParseAndOutline(benchmark::State& state) {
  const std::string& message = devToolsMessage();
  for (auto _ : state) {
    // Move-constructed, so it keeps the message's arena (assigning would copy).
    json::object result = [&message] {
      json::value parsed = vesk::browser::parseDevToolsMessage(message);
      return vesk::browser::takeResult(parsed);
    }();
    vesk::agent::AXSnapshot snapshot(result.at("nodes").as_array(), false, 1);
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

// What a `snapshot` does now: the reply read piece by piece as the connection receives it,
// keeping only the members the outline reads, then the outline.
void readPiecesAndOutline(benchmark::State& state) {
  const std::string& message = devToolsMessage();
  constexpr std::size_t kPiece = 256 * 1024;
  vesk::browser::DevToolsMessageReader reader(
      [](std::int64_t) { return vesk::browser::MessageFields::outline; });
  for (auto _ : state) {
    for (std::size_t at = 0; at < message.size(); at += kPiece) {
      reader.write(std::string_view(message).substr(at, kPiece));
    }
    json::value parsed = reader.finish();
    json::object result = vesk::browser::takeResult(parsed);
    vesk::agent::AXSnapshot snapshot(result.at("nodes").as_array(), false, 1);
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

std::int64_t statusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  }
  return 0;
}

// Memory of ten snapshots through the DevTools connection: the reply sent by a scripted peer
// as Chromium sends it, read by the connection, and outlined. Reported as the peak above the
// memory in use before the first one, and what is still in use after the tenth.
void connectionSnapshotMemory(benchmark::State& state) {
  const std::string& message = devToolsMessage();  // its id is 1: each connection's first
  vesk::browser::testing::ScriptedDevTools peer([&](vesk::browser::testing::ScriptedDevTools& p,
                                                    const json::object&) { p.sendText(message); });
  for (auto _ : state) {
    std::int64_t before = statusKiB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    for (int i = 0; i < 10; ++i) {
      auto connection = vesk::browser::CDPConnection::open(peer.url());
      json::object result = connection->call("Accessibility.getFullAXTree", {}, std::nullopt, 120);
      vesk::agent::AXSnapshot snapshot(result.at("nodes").as_array(), false, 1);
      benchmark::DoNotOptimize(snapshot);
    }
    state.counters["peakAboveMB"] = static_cast<double>(statusKiB("VmHWM") - before) / 1024;
    state.counters["keptMB"] = static_cast<double>(statusKiB("VmRSS") - before) / 1024;
  }
}

void parseOnly(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Parsing into one arena, released at once: what a large reply can use instead of the
// general-purpose allocator.
void parseMonotonic(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    json::value parsed = json::parse(text, json::make_shared_resource<json::monotonic_resource>());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void outlineOnly(benchmark::State& state) {
  json::value parsed = json::parse(reply());
  const json::object& object = parsed.as_object();
  const json::value& holder = object.contains("result") ? object.at("result") : parsed;
  const json::array& list = holder.as_object().at("nodes").as_array();
  for (auto _ : state) {
    vesk::agent::AXSnapshot snapshot(list, /*interactiveOnly=*/false, /*firstRef=*/1);
    benchmark::DoNotOptimize(snapshot);
  }
}

BENCHMARK_CAPTURE(parseAndOutline, full, false)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(parseAndOutline, interactive, true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(parseCopyAndOutline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(connectionParseAndOutline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(readPiecesAndOutline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(connectionSnapshotMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(parseOnly)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(parseMonotonic)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(outlineOnly)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
