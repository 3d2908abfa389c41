// How long the host holds a new page at its start for the location: from the moment
// Chromium's `Target.attachedToTarget` (waiting for the debugger) reaches the host's DevTools
// connection to the moment the host's `Runtime.runIfWaitingForDebugger` goes out, queue wait
// included (the timed figure, whose median is to stay under 20 ms), and on to Chromium's
// answer to it (`answered_ms`: Chromium answers once the new page's renderer has taken it,
// which is Chromium's own start, not a wait for the host). The host's own pieces on a real
// Chromium: host::Chromium opening each page in its own window, BrowserLink and GeoEmulation
// on a HostQueue; `geo` set (override, then resume) and off (resume only).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/cdp_connection.h"
#include "core/base/json.h"
#include "host/browser_link.h"
#include "host/chromium.h"
#include "host/geo_emulation.h"
#include "host/host_queue.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vesk::host::GeoEmulation;

// Both ends of each hold, by session: the attach as the connection's receive thread hands
// it out, the resume's answer as GeoEmulation tells it.
struct Holds {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Clock::time_point> attached;
  std::map<std::string, std::string> targets;
  std::map<std::string, std::pair<Clock::time_point, Clock::time_point>> resumed;  // sent, answered

  struct Hold {
    double sentMs;
    double answeredMs;
  };
  // The hold of the page `targetId`, once its resume was answered; absent after 10 s.
  std::optional<Hold> waitFor(const std::string& targetId) {
    auto ms = [](Clock::duration d) {
      return std::chrono::duration<double, std::milli>(d).count();
    };
    std::unique_lock lock(mutex);
    std::optional<Hold> hold;
    changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& [session, target] : targets) {
        if (target != targetId || !resumed.contains(session)) continue;
        auto [sent, answered] = resumed[session];
        hold = Hold{ms(sent - attached[session]), ms(answered - attached[session])};
        return true;
      }
      return false;
    });
    return hold;
  }
};

struct Host {
  fs::path folder;
  vesk::host::HostQueue queue;
  vesk::host::BrowserLink link{queue};
  GeoEmulation geo;
  Holds holds;
  std::optional<vesk::host::Chromium> chromium;
};

Host* host = nullptr;

void reportMedian(benchmark::State& state, std::vector<double>& ms, std::vector<double>& answered) {
  std::sort(ms.begin(), ms.end());
  std::sort(answered.begin(), answered.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["answered_ms"] = answered[answered.size() / 2];
  double load[3] = {};
  if (::getloadavg(load, 3) > 0) state.counters["load1"] = load[0];
}

void holdPages(benchmark::State& state, const std::optional<vesk::model::GeoPoint>& point) {
  host->queue.run([&] { host->geo.set(host->link.devtools(), point); });
  std::vector<double> ms;
  std::vector<double> answered;
  int page = 0;
  for (auto _ : state) {
    std::string url = "data:text/html,<title>" + std::to_string(++page) + "</title>";
    std::string targetId = host->chromium->open(url);
    std::optional<Holds::Hold> held = host->holds.waitFor(targetId);
    host->chromium->close(targetId);
    if (!held) {
      state.SkipWithError("a page was never resumed");
      return;
    }
    state.SetIterationTime(held->sentMs / 1000);
    ms.push_back(held->sentMs);
    answered.push_back(held->answeredMs);
  }
  reportMedian(state, ms, answered);
}

void BM_NewPageHeldGeoOn(benchmark::State& state) {
  holdPages(state, vesk::model::GeoPoint::places().at("tokyo"));
}
void BM_NewPageHeldGeoOff(benchmark::State& state) { holdPages(state, std::nullopt); }

BENCHMARK(BM_NewPageHeldGeoOn)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewPageHeldGeoOff)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewPageHeldGeoOn)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewPageHeldGeoOff)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

// Waits until the link has its browser session and has told the parts.
bool linkReady() {
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (host->queue.run([] { return host->link.devtools() != nullptr; })) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "geo-resume-bench-XXXXXX").string();
  Host state;
  state.folder = ::mkdtemp(pattern.data());
  host = &state;
  state.link.add(state.geo);
  state.geo.onResumed([](const std::string& session, Clock::time_point sent) {
    auto now = Clock::now();
    std::lock_guard lock(host->holds.mutex);
    host->holds.resumed[session] = {sent, now};
    host->holds.changed.notify_all();
  });
  state.chromium.emplace(vesk::host::Chromium::Options{.folder = state.folder.string()});
  state.chromium->onConnected([](const std::shared_ptr<vesk::browser::CDPConnection>& cdp) {
    cdp->addEventListener(
        [](const std::string& method, const boost::json::object& params, const std::string&) {
          if (method != "Target.attachedToTarget") return;
          auto now = Clock::now();
          std::string session = vesk::base::stringOr(params, "sessionId");
          std::lock_guard lock(host->holds.mutex);
          host->holds.attached.emplace(session, now);
          host->holds.targets[session] =
              vesk::base::stringOr(vesk::base::objectOrEmpty(params, "targetInfo"), "targetId");
        });
    host->link.connect(cdp);
  });
  int status = 0;
  try {
    state.chromium->start();
    if (!linkReady()) throw std::runtime_error("the settings' browser session never came");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& error) {
    std::cerr << "geo_resume_bench: " << error.what() << "\n";
    status = 1;
  }
  state.chromium->stop();
  state.queue.run([&] { state.link.detach(); });
  std::error_code ignored;
  fs::remove_all(state.folder, ignored);
  return status;
}
