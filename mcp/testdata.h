#pragma once
// Golden texts for the tests beside mcp/: files in mcp/testdata/ that hold exactly what an
// agent sees, so that a failure shows the lines that changed instead of a size.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk::mcp {

inline std::filesystem::path testdataPath(const std::string& name) {
  if (const char* root = std::getenv("VESK_SOURCE_DIR")) {
    return std::filesystem::path(root) / "mcp/testdata" / name;
  }
  return std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
}

/// Expects `actual` to be the file's text. With VESK_UPDATE_GOLDEN=1 the file is rewritten
/// instead, for a change that is meant; review the difference before committing it.
inline void expectGolden(const std::string& name, const std::string& actual) {
  auto path = testdataPath(name);
  if (const char* update = std::getenv("VESK_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << path << "; VESK_UPDATE_GOLDEN=1 writes it";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str())
      << "differs from " << path << "; VESK_UPDATE_GOLDEN=1 rewrites it";
}

}  // namespace vesk::mcp
