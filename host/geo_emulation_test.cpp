/*
 * Tests GeoEmulation against a fake DevTools that records each call as method@session. A location
 * set before connecting grants the permission and turns on auto-attach with a hold at start. Each
 * attached page gets the override before its resume; other targets only resume; clearing the
 * location clears the kept sessions and sets the permission back to prompt. A held fake checks
 * that both commands go out before any answer comes, and that only a successful resume is
 * reported.
 */
#include "host/geo_emulation.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "host/fake_devtools.h"

namespace vesk::host {
namespace {

using Methods = std::vector<std::string>;

// The params of a Target.attachedToTarget event: the target id is "T-" plus the session, and
// `waiting` becomes waitingForDebugger.
boost::json::object attached(const std::string& session, const std::string& type, bool waiting) {
  return {{"sessionId", session},
          {"targetInfo", {{"targetId", "T-" + session}, {"type", type}}},
          {"waitingForDebugger", waiting}};
}

TEST(GeoEmulation, NewPagesGetTheLocationBeforeTheyRun) {
  FakeDevTools devtools;
  GeoEmulation geo;
  geo.set(nullptr, model::GeoPoint::places().at("tokyo"));
  geo.connected(devtools);
  ASSERT_EQ(devtools.methods(), (Methods{"Browser.setPermission", "Target.setAutoAttach"}));
  EXPECT_EQ(base::writeJson(devtools.calls[0].params),
            R"({"permission":{"name":"geolocation"},"setting":"granted"})");
  const boost::json::object& autoAttach = devtools.calls[1].params;
  EXPECT_EQ(autoAttach.at("waitForDebuggerOnStart"), true);
  EXPECT_EQ(autoAttach.at("flatten"), true);

  devtools.calls.clear();
  // S2 is not held, so it gets only the override. S3 is a service worker, so it is neither kept
  // nor given the override; it only resumes.
  geo.event(devtools, "Target.attachedToTarget", attached("S1", "page", true), "");
  geo.event(devtools, "Target.attachedToTarget", attached("S2", "page", false), "");
  geo.event(devtools, "Target.attachedToTarget", attached("S3", "service_worker", true), "");
  EXPECT_EQ(devtools.methods(),
            (Methods{"Emulation.setGeolocationOverride@S1", "Runtime.runIfWaitingForDebugger@S1",
                     "Emulation.setGeolocationOverride@S2", "Runtime.runIfWaitingForDebugger@S3"}));
  EXPECT_EQ(base::writeJson(devtools.calls[0].params),
            R"({"latitude":35.6762,"longitude":139.6503,"accuracy":100})");
  // Only the two page sessions are kept, and the service worker's is not.
  EXPECT_EQ(geo.sessions().size(), 2u);

  // Off: every kept session is cleared and the permission asks again.
  devtools.calls.clear();
  // S2 is detached first, so set() clears only S1. The permission goes out because a location was
  // set before.
  geo.event(devtools, "Target.detachedFromTarget", {{"sessionId", "S2"}}, "");
  geo.set(&devtools, std::nullopt);
  EXPECT_EQ(devtools.methods(),
            (Methods{"Browser.setPermission", "Emulation.clearGeolocationOverride@S1"}));
  EXPECT_EQ(devtools.calls[0].params.at("setting"), "prompt");

  // With no location, new pages only resume.
  devtools.calls.clear();
  geo.event(devtools, "Target.attachedToTarget", attached("S4", "page", true), "");
  EXPECT_EQ(devtools.methods(), (Methods{"Runtime.runIfWaitingForDebugger@S4"}));
}

// The fake throws for every override; the resume must still follow it.
TEST(GeoEmulation, AFailedOverrideStillResumesThePage) {
  FakeDevTools devtools;
  devtools.answer = [](const std::string& method, const boost::json::object&) {
    if (method == "Emulation.setGeolocationOverride") throw std::runtime_error("gone");
    return boost::json::object{};
  };
  GeoEmulation geo;
  // No session is kept yet, so only the permission goes out here, and the calls are cleared before
  // the attach.
  geo.set(&devtools, model::GeoPoint{1, 2, std::nullopt});
  devtools.calls.clear();
  geo.event(devtools, "Target.attachedToTarget", attached("S1", "page", true), "");
  EXPECT_EQ(devtools.methods(),
            (Methods{"Emulation.setGeolocationOverride@S1", "Runtime.runIfWaitingForDebugger@S1"}));
}

// Keeps every answer to a `send` until the test gives it.
class HeldDevTools : public FakeDevTools {
 public:
  // Records the call as the fake does, but keeps the callback instead of answering, so the test
  // chooses when each answer comes and whether it fails.
  void send(const std::string& method, const boost::json::object& params,
            const std::string& session, const Answered& answered) override {
    calls.push_back({method, params, session});
    held.push_back(answered);
  }
  std::vector<Answered> held;
};

TEST(GeoEmulation, ANewPageIsResumedWithoutWaitingForAnyAnswer) {
  HeldDevTools devtools;
  GeoEmulation geo;
  std::vector<std::string> resumed;
  geo.onResumed([&](const std::string& session, auto) { resumed.push_back(session); });
  geo.set(nullptr, model::GeoPoint::places().at("tokyo"));
  geo.event(devtools, "Target.attachedToTarget", attached("S1", "page", true), "");
  // Both went out, the override first, though Chromium has answered neither.
  EXPECT_EQ(devtools.methods(),
            (Methods{"Emulation.setGeolocationOverride@S1", "Runtime.runIfWaitingForDebugger@S1"}));
  ASSERT_EQ(devtools.held.size(), 2u);
  EXPECT_TRUE(resumed.empty());

  // A failed override costs only the location; the resume's answer is what counts.
  devtools.held[0](std::string("Emulation.setGeolocationOverride: gone"));
  EXPECT_TRUE(resumed.empty());
  devtools.held[1](std::nullopt);
  EXPECT_EQ(resumed, (std::vector<std::string>{"S1"}));

  // A resume refused is not reported as done.
  geo.event(devtools, "Target.attachedToTarget", attached("S2", "other", true), "");
  devtools.held.back()(std::string("Runtime.runIfWaitingForDebugger: gone"));
  EXPECT_EQ(resumed, (std::vector<std::string>{"S1"}));
}

}  // namespace
}  // namespace vesk::host
