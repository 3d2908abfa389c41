#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mcp/setup_apps.h"
#include "mcp/testdata.h"

namespace vesk::mcp {
namespace {

// Every kind setup may meet in a user's settings: keys out of order, empty containers, big and
// fractional numbers, doubles with integral values, non-finite ones, "/" and "</script>",
// control characters, text beyond ASCII and bytes that are not UTF-8.
boost::json::value awkwardSettings() {
  boost::json::object nested{{"empty object", boost::json::object{}},
                             {"empty array", boost::json::array{}}};
  boost::json::array numbers{
      0,     -7,          std::uint64_t{18446744073709551615ull},  2.0,         0.5, 1e300,
      -1e-7, 123456789.0, std::numeric_limits<double>::infinity(), std::nan("")};
  boost::json::array texts{"a/b </script>",
                           "quote \" back \\ slash",
                           "tab\t nl\n cr\r bs\b ff\f",
                           std::string("nul\0 \x01 \x1f \x7f", 10),
                           "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80",
                           "bad \xff\xfe end",
                           "cut \xe2\x80",
                           "over \xc0\xaf long"};
  boost::json::object root;
  root["zeta"] = true;
  root["permissions"] = boost::json::object{
      {"allow", boost::json::array{"mcp__vesk", "Bash(ls:*)"}}, {"deny", boost::json::array{}}};
  root["alpha"] = nullptr;
  root["numbers"] = numbers;
  root["texts"] = texts;
  root["nested"] = nested;
  root["B upper"] = false;
  root["\xff key"] = 1;
  return root;
}

// The files are what setup wrote before its writer became the shared one: the bytes it puts
// into other programs' files must not change.
TEST(SetupTexts, KeepTheBytesSetupHasAlwaysWritten) {
  expectGolden("setup_settings.json", Setup::settingsText(awkwardSettings()));
  expectGolden("setup_report.json", Setup::reportText(awkwardSettings()) + "\n");
}

}  // namespace
}  // namespace vesk::mcp
