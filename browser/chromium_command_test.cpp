/*
 * Checks the argument vector `chromiumArguments` builds for a headless launch on a port, a headed
 * launch and a piped launch. It also checks that `devtoolsAddress` gives an address only from a
 * "DevToolsActivePort" file holding a numeric port line followed by a whole browser-level path.
 * One temporary profile folder serves every address case, and its file is removed before each
 * case, so no case sees the file of the one before.
 */
#include "browser/chromium_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vesk::browser {
namespace {

namespace fs = std::filesystem;

// Matches whole arguments only, so "--headless" is not found inside a longer switch that merely
// starts with it.
bool has(const std::vector<std::string>& arguments, const std::string& word) {
  return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
}

TEST(ChromiumCommandTest, ArgumentsStartTheProgramOnItsProfile) {
  auto headless = chromiumArguments({.program = "/opt/chromium", .profile = "/p/chromium"});
  ASSERT_FALSE(headless.empty());
  EXPECT_EQ(headless.front(), "/opt/chromium");
  EXPECT_EQ(headless.back(), "about:blank");
  for (const char* word : {"--headless", "--user-data-dir=/p/chromium", "--remote-debugging-port=0",
                           "--remote-debugging-address=127.0.0.1", "--disable-dev-shm-usage",
                           "--disable-background-networking"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(has(headless, word));
  }
  // The sandbox switch follows the effective user: it is present exactly when the test itself runs
  // as root.
  EXPECT_EQ(has(headless, "--no-sandbox"), ::geteuid() == 0);

  auto headed = chromiumArguments({.profile = "/p/chromium", .headed = true});
  EXPECT_EQ(headed.front(), "/usr/bin/chromium");
  EXPECT_FALSE(has(headed, "--headless"));
  // Headed and headless differ only by "--headless", so the vectors differ by exactly one element;
  // any other switch that varied with `headed` would break this count.
  EXPECT_EQ(headed.size() + 1, headless.size());

  // On the pipe there is no port at all.
  auto piped = chromiumArguments({.profile = "/p/chromium", .pipe = true});
  EXPECT_TRUE(has(piped, "--remote-debugging-pipe"));
  // Checks by prefix, so neither the port nor the address switch may appear in any form, with or
  // without "=value".
  for (const std::string& word : piped) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(word.starts_with("--remote-debugging-port") ||
                 word.starts_with("--remote-debugging-address"));
  }
}

TEST(ChromiumCommandTest, DevtoolsAddressOnlyFromAWholeFile) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the path is copied into a mutable
  // string before the call.
  fs::path folder = fs::path(::testing::TempDir()) / "chromium-command-XXXXXX";
  std::string name = folder.string();
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const std::string path = "/devtools/browser/0f6c1b9e-2a4d-4c55-9d43-1b2f3e4a5b6c";
  struct Case {
    const char* name;
    std::optional<std::string> contents;
    std::optional<std::string> address;
  };
  // "port only" and "cut short" stand for a file caught while Chromium is still writing it, so no
  // address may come back. "another path" shows that only the browser-level path form is accepted.
  for (const Case& c : {
           Case{"no file", std::nullopt, std::nullopt},
           Case{"whole", "41235\n" + path + "\n", "ws://127.0.0.1:41235" + path},
           Case{"no final break", "41235\n" + path, "ws://127.0.0.1:41235" + path},
           Case{"port only", "41235\n", std::nullopt},
           Case{"port not a number", "41x35\n" + path + "\n", std::nullopt},
           Case{"empty port", "\n" + path + "\n", std::nullopt},
           Case{"another path", "41235\n/json/version\n", std::nullopt},
           Case{"cut short", "41235\n/devtools/browser/0f6c\n", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    // Removing first gives "no file" and each later case an empty folder; removing a file that
    // isn't there just returns false.
    fs::remove(fs::path(name) / "DevToolsActivePort");
    if (c.contents) std::ofstream(fs::path(name) / "DevToolsActivePort") << *c.contents;
    EXPECT_EQ(devtoolsAddress(name), c.address);
  }
  fs::remove_all(name);
}

}  // namespace
}  // namespace vesk::browser
