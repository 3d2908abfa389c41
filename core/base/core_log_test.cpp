/*
 * Checks that a Capture collects lines while it lives and then hands the sink back to the one
 * routed before it.
 */
#include "core/base/core_log.h"

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(CoreLogTest, CaptureCollectsLinesAndRestoresTheSinkBefore) {
  std::vector<std::string> outer;
  CoreLog::Sink previous = CoreLog::route([&](std::string_view line) { outer.emplace_back(line); });
  {
    CoreLog::Capture capture;
    CoreLog::write("[vesk] one");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"[vesk] one"});
  }
  CoreLog::write("[vesk] two");
  // Puts back the sink the test found, so later tests write where they did before.
  CoreLog::route(std::move(previous));
  EXPECT_EQ(outer, std::vector<std::string>{"[vesk] two"});
}

}  // namespace
}  // namespace vesk::base
