#pragma once
// The `geo` setting applied to Chromium: every page is auto-attached on the settings'
// connection and held at its start until its location is set, the sessions are kept (the
// override lives in the session that set it), and geolocation is granted while a location is
// set. What the location is comes from the settings.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/model/geo_point.h"
#include "host/browser_link.h"

namespace vesk::host {

class GeoEmulation : public BrowserLink::Part {
 public:
  /// Changes the location (none: the real one again) on every page; `devtools` may be null
  /// while Chromium is not connected. On the host queue.
  void set(DevTools* devtools, const std::optional<model::GeoPoint>& point);

  void connected(DevTools& devtools) override;
  void event(DevTools& devtools, const std::string& method, const boost::json::object& params,
             const std::string& session) override;

  /// The page sessions held, by session id.
  const std::map<std::string, std::string>& sessions() const { return sessions_; }

  /// The override's parameters for a point.
  static boost::json::object overrideFor(const model::GeoPoint& point);

  /// Told of a page held at its start (by its session id) once Chromium has answered its
  /// resume, with when the resume went out; on whichever thread gets the answer. Benches time
  /// the hold with it.
  using Resumed =
      std::function<void(const std::string& session, std::chrono::steady_clock::time_point sent)>;
  void onResumed(Resumed told) { resumed_ = std::move(told); }

 private:
  void grant(DevTools& devtools);
  void applyTo(DevTools& devtools, const std::string& session);

  std::optional<model::GeoPoint> point_;
  std::map<std::string, std::string> sessions_;  // session id → target id
  Resumed resumed_;
};

}  // namespace vesk::host
