/*
 * Checks that homeFolder takes HOME only when it is absolute, and otherwise, empty or absent
 * included, answers the account's home.
 */
#include "core/base/home_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace vesk::base {
namespace {

TEST(HomeFolder, UsesAbsoluteHomeElseTheAccount) {
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  std::string accountHome = account->pw_dir;
  EXPECT_EQ(homeFolder({{"HOME", "/tmp/elsewhere"}}), "/tmp/elsewhere");
  EXPECT_EQ(homeFolder({{"HOME", "relative/home"}}), accountHome);
  EXPECT_EQ(homeFolder({{"HOME", ""}}), accountHome);
  EXPECT_EQ(homeFolder({}), accountHome);
}

}  // namespace
}  // namespace vesk::base
