#pragma once
// What the tool tests start from: a scripted Chromium, a scripted control socket whose
// browser lists tab 7 as this agent's, and a browser for agent "me" with short pauses.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "browser/scripted_devtools.h"
#include "browser/tool_error.h"
#include "mcp/tools.h"

namespace vesk::mcp {

class ToolTest : public ::testing::Test {
 protected:
  using Browser = browser::Browser;
  using Words = std::vector<std::string>;

  static constexpr Browser::Timing kShortPauses{.settleStep = std::chrono::milliseconds(1),
                                                .waitSlice = std::chrono::milliseconds(5)};

  explicit ToolTest(Browser::Timing timing = kShortPauses)
      : browser{"me", control.runner(), timing} {
    control.replies["endpoint"] = {{"ws", chromium.peer().url()}};
    listTabs({7});
  }

  /// The browser lists `own` as this agent's tabs (target "T") and `others` as another
  /// agent's (target "T<id>").
  void listTabs(const std::vector<std::int64_t>& own,
                const std::vector<std::int64_t>& others = {}) {
    boost::json::array tabs;
    for (auto id : own)
      tabs.push_back(boost::json::object{{"id", id}, {"agent", "me"}, {"targetId", "T"}});
    for (auto id : others) {
      tabs.push_back(boost::json::object{
          {"id", id}, {"agent", "other"}, {"targetId", "T" + std::to_string(id)}});
    }
    control.replies["tabs"] = {{"tabs", tabs}, {"shown", boost::json::array{}}};
  }

  /// The tool's text, or the error's message prefixed with "error: ".
  std::string run(const std::string& tool, boost::json::object args = {}) {
    try {
      return Tools::call(tool, args, browser).text;
    } catch (const browser::ToolError& error) {
      return "error: " + error.message();
    }
  }

  browser::testing::FakeChromium chromium;
  browser::testing::FakeControl control;
  Browser browser;
};

}  // namespace vesk::mcp
