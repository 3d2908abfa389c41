#include "host/geo_emulation.h"

#include <boost/json/array.hpp>

#include "core/base/json.h"
#include "host/host_log.h"

namespace vesk::host {

boost::json::object GeoEmulation::overrideFor(const model::GeoPoint& point) {
  // Without an accuracy Chromium reports "position unavailable".
  return {{"latitude", point.latitude}, {"longitude", point.longitude}, {"accuracy", 100}};
}

void GeoEmulation::grant(DevTools& devtools) {
  // Headless pages are otherwise answered "User denied Geolocation".
  devtools.call("Browser.setPermission", {{"permission", {{"name", "geolocation"}}},
                                          {"setting", point_ ? "granted" : "prompt"}});
}

void GeoEmulation::applyTo(DevTools& devtools, const std::string& session) {
  if (point_) {
    devtools.call("Emulation.setGeolocationOverride", overrideFor(*point_), session);
  } else {
    devtools.call("Emulation.clearGeolocationOverride", {}, session);
  }
}

void GeoEmulation::set(DevTools* devtools, const std::optional<model::GeoPoint>& point) {
  bool was = point_.has_value();
  point_ = point;
  if (!devtools) return;
  if (point_ || was) grant(*devtools);
  for (const auto& [session, target] : sessions_) {
    try {
      applyTo(*devtools, session);
    } catch (const std::exception& error) {
      HostLog::write("geo not applied to " + target + ": " + error.what());
    }
  }
}

void GeoEmulation::connected(DevTools& devtools) {
  sessions_.clear();
  if (point_) grant(devtools);
  boost::json::array filter;
  filter.push_back(boost::json::object{{"type", "page"}, {"exclude", false}});
  // Pages already open attach at once; new ones wait for us before their first script.
  devtools.call("Target.setAutoAttach", {{"autoAttach", true},
                                         {"waitForDebuggerOnStart", true},
                                         {"flatten", true},
                                         {"filter", std::move(filter)}});
}

void GeoEmulation::event(DevTools& devtools, const std::string& method,
                         const boost::json::object& params, const std::string&) {
  if (method == "Target.detachedFromTarget") {
    sessions_.erase(base::stringOr(params, "sessionId"));
    return;
  }
  if (method != "Target.attachedToTarget") return;
  std::string session = base::stringOr(params, "sessionId");
  if (session.empty()) return;
  const boost::json::object& info = base::objectOrEmpty(params, "targetInfo");
  // Neither command waits for its answer: the page runs nothing before its resume, which
  // DevTools takes after the override, and a wait here would hold every page queued behind.
  if (base::stringOr(info, "type") == "page") {
    sessions_[session] = base::stringOr(info, "targetId");
    if (point_) {
      devtools.send("Emulation.setGeolocationOverride", overrideFor(*point_), session,
                    [](const std::optional<std::string>& error) {
                      if (error) HostLog::write("geo not applied to a new page: " + *error);
                    });
    }
  }
  // Whatever its type: an opener's window.open waits until its popup runs.
  if (base::boolAt(params, "waitingForDebugger").value_or(false)) {
    auto sent = std::chrono::steady_clock::now();
    devtools.send("Runtime.runIfWaitingForDebugger", {}, session,
                  [session, sent, told = resumed_](const std::optional<std::string>& error) {
                    if (error) {
                      HostLog::write("a new page did not resume: " + *error);
                    } else if (told) {
                      told(session, sent);
                    }
                  });
  }
}

}  // namespace vesk::host
