/*
 * Supplies a gtest fixture and helpers for tests of the code sources. SetUp makes a fresh
 * temporary HOME with a bin folder placed first on PATH, records HOME, PATH, VESK_MERELOFT_CORPUS
 * and TZ, and clears the corpus variable. TearDown stops syncs, restores each variable (unsetting
 * those that were absent), rereads the time zone and deletes the folder. Tests place shell scripts
 * with `stub` to shadow real programs and build SQLite fixtures with `sql` and `makeCorpus`
 * through `Codes::run`. `childCount` and `eventually` let a test wait for background processes to
 * be gone.
 */
#pragma once
// Test helper for the code sources: a temporary HOME, a folder of stub programs on PATH, and
// SQLite fixtures made with the sqlite3 shell; the environment is put back after each test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "mcp/codes.h"

namespace vesk::mcp::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = Codes::Clock;

// Milliseconds since the epoch, the unit of the corpus's `sent_at` and `lastSuccessAtMs` columns.
inline std::int64_t millis(Clock::time_point point) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
}

// Processes whose parent is this test process.
inline int childCount() {
  int count = 0;
  const std::string self = std::to_string(getpid());
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The process name in parentheses may contain spaces or ')', so parsing starts after the last
    // ')'. The next two fields are the state and the parent pid, which means unreaped zombie
    // children are counted too. Non-process entries fail to open or read and are skipped.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) ++count;
  }
  return count;
}

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline, so a condition that turns true during the final 20 ms sleep
  // still counts.
  return condition();
}

class CodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-codes-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / "bin");
    for (const char* name : {"HOME", "PATH", "VESK_MERELOFT_CORPUS", "TZ"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", home_.c_str(), 1);
    // The fixture's bin folder goes first, so a stub shadows any real program of the same name.
    setenv("PATH", ((home_ / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    unsetenv("VESK_MERELOFT_CORPUS");
  }

  void TearDown() override {
    // Syncs are stopped before the environment is restored, so none a test started outlives it.
    Codes::stopSyncs();
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // `tzset` rereads the restored TZ, so a test that changed it doesn't shift local-time
    // conversions in later tests.
    tzset();
    std::error_code error;
    fs::remove_all(home_, error);
  }

  // The folder defaults to HOME/bin. The inner scope closes the file before `chmod` makes the
  // script executable.
  void stub(const std::string& name, const std::string& body, fs::path folder = {}) {
    if (folder.empty()) folder = home_ / "bin";
    fs::create_directories(folder);
    {
      std::ofstream file(folder / name);
      file << "#!/bin/sh\n" << body << "\n";
    }
    chmod((folder / name).c_str(), 0755);
  }

  void sql(const fs::path& database, const std::string& statements) {
    fs::create_directories(database.parent_path());
    // A statement that fails fails the test and prints the SQL.
    ASSERT_TRUE(Codes::run({"sqlite3", database.string(), statements}, 10s).has_value())
        << statements;
  }

  fs::path chatDb() const { return home_ / "Library/Messages/chat.db"; }
  fs::path corpusDb() const { return home_ / "Library/Application Support/Mereloft/corpus.db"; }

  // A corpus with a fresh account (synced 119 s ago), a stale one and their mail.
  std::int64_t makeCorpus(const fs::path& path, const std::string& freshEmail = "Me@Gmail.com") {
    const std::int64_t now = millis(Clock::now());
    sql(path,
        "create table email_accounts(account_id text, email text, provider text, connected int,"
        " coverage text);"
        "create table email_messages(account_id text, sent_at int, subject text, text text,"
        " evidence text, from_owner int, state text);"
        "insert into email_accounts values"
        " ('A1', '" +
            freshEmail + "', 'gmail', 1, '{\"lastSuccessAtMs\": " + std::to_string(now - 119'000) +
            "}'),"
            " ('A2', 'old@gmail.com', 'gmail', 1, '{\"lastSuccessAtMs\": " +
            std::to_string(now - 200'000) +
            "}'),"
            " ('A3', 'off@gmail.com', 'gmail', 0, null),"
            " ('A4', 'me@outlook.com', 'outlook', 1, '{\"lastSuccessAtMs\": " +
            std::to_string(now) +
            "}');"
            "insert into email_messages values"
            " ('A1', " +
            std::to_string(now - 5'123) +
            ", 'Your code', 'Code 654321', "
            "'{\"from\": [{\"name\": \"Example\", \"email\": \"codes@example.com\"}]}', 0, "
            "'inbox'),"
            " ('A2', " +
            std::to_string(now - 9'000) +
            ", 'Hi', 'no code', "
            "'{\"from\": [{\"email\": \"friend@mail.org\"}]}', 0, 'inbox'),"
            " ('A1', " +
            std::to_string(now - 1'000) +
            ", 'Sent', 'code 111111', '{}', 1, 'sent'),"
            " ('A1', " +
            std::to_string(now - 2'000) +
            ", 'Junk', 'code 222222', '{}', 0, 'trash'),"
            " ('A1', " +
            std::to_string(now - 400'000) + ", 'Old', 'code 333333', '{}', 0, 'inbox');");
    return now;
  }

  fs::path home_;
  // A variable absent at SetUp is saved as nullopt, so TearDown unsets it instead of setting it to
  // an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vesk::mcp::testing
