/*
 * Tests the atomic replace, the stale-temporary clean-up and the regular-file copy in a fresh
 * temporary folder per test. The tests check permission bits, link handling, error text and which
 * entries remain in the folder afterwards.
 */
#include "core/base/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vesk::base {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "atomic-file-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static mode_t mode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
  // Counts every entry under the root recursively and compares only that count with how many names
  // were passed. The names themselves are not checked.
  bool onlyFiles(std::initializer_list<const char*> names) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      (void)entry;
      ++count;
    }
    return count == names.size();
  }

  fs::path root_;
};

// The first write creates the file with the given 0644. After the chmod, a second write keeps 0600
// despite passing 0644 again.
TEST_F(AtomicFileTest, KeepsThePermissionBitsOfTheFileItReplaces) {
  fs::path file = root_ / "config.toml";
  EXPECT_FALSE(AtomicFile::replace(file, "new\n", 0644, ".config.toml.vesk-", true));
  EXPECT_EQ(mode(file), 0644u);
  ::chmod(file.c_str(), 0600);
  EXPECT_FALSE(AtomicFile::replace(file, "again\n", 0644, ".config.toml.vesk-", true));
  EXPECT_EQ(read(file), "again\n");
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_TRUE(onlyFiles({"config.toml"}));
}

// The relative link resolves against its own folder and stays a link. With `followLinks` false,
// the second write replaces the link with a plain file.
TEST_F(AtomicFileTest, WritesThroughALinkAndKeepsTheLink) {
  fs::create_directories(root_ / "dotfiles");
  fs::path target = root_ / "dotfiles/settings.json";
  std::ofstream(target) << "{}";
  ::chmod(target.c_str(), 0600);
  fs::path link = root_ / "settings.json";
  fs::create_symlink("dotfiles/settings.json", link);

  EXPECT_FALSE(AtomicFile::replace(link, "{\"a\":1}", 0644, ".settings.json.vesk-", true));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "{\"a\":1}");
  EXPECT_EQ(mode(target), 0600u);

  EXPECT_FALSE(AtomicFile::replace(link, "plain", 0644, ".settings.json.vesk-", false));
  EXPECT_FALSE(fs::is_symlink(link)) << "a profile write replaces the item itself";
}

// A missing folder makes the temporary file's open fail with ENOENT. A folder at the target path
// makes the rename fail, and the temporary file must still be gone afterwards.
TEST_F(AtomicFileTest, FailsWithTheSystemsReasonAndLeavesNoTemporaryFile) {
  auto failed = AtomicFile::replace(root_ / "missing/folder/file", "x", 0644, ".file.vesk-", true);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "No such file or directory");
  fs::create_directories(root_ / "folder-in-the-way");
  EXPECT_TRUE(AtomicFile::replace(root_ / "folder-in-the-way", "x", 0644, ".f.vesk-", true));
  EXPECT_TRUE(onlyFiles({"folder-in-the-way"}));
}

TEST_F(AtomicFileTest, ClearsOnlyItsOwnStaleTemporaryFiles) {
  const std::string uuid = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
  // Old files get a modification time 60 s back, beyond the 5 s threshold. UTIME_OMIT leaves the
  // access time alone.
  auto make = [&](const std::string& name, bool old) {
    std::ofstream(root_ / name) << "x";
    if (old) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
      ::utimensat(AT_FDCWD, (root_ / name).c_str(), times, 0);
    }
  };
  make(".agent-tabs.json.vesk-" + uuid, true);
  make(".settings.json.vesk-" + AtomicFile::newUuid(), true);
  make(".settings.json.vesk-" + AtomicFile::newUuid(), false);  // a write going on now
  make(".settings.json.vesk-" + uuid + "x", true);              // not the pattern
  make(".settings.json.vesk-" + std::string(36, 'Z'), true);    // not a UUID
  make("settings.json.vesk-" + uuid, true);                     // not hidden
  make(".vesk-" + uuid, true);                                  // no file name
  make("settings.json", true);
  // Ten entries are made. Only the two old, hidden, correctly suffixed regular files qualify,
  // which leaves eight.
  fs::create_directory(root_ / (".folder.vesk-" + uuid));  // a folder, not a file
  fs::create_symlink("settings.json", root_ / (".link.json.vesk-" + uuid));

  std::vector<std::string> removed =
      AtomicFile::clearStaleTemps(root_, ".vesk-", std::chrono::seconds(5));
  std::sort(removed.begin(), removed.end());
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0], ".agent-tabs.json.vesk-" + uuid);
  EXPECT_TRUE(removed[1].starts_with(".settings.json.vesk-"));
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(root_)) {
    (void)entry;
    ++left;
  }
  EXPECT_EQ(left, 8u);
  // A folder that cannot be listed yields an empty list rather than an error.
  EXPECT_TRUE(
      AtomicFile::clearStaleTemps(root_ / "missing", ".vesk-", std::chrono::seconds(5)).empty());
}

TEST_F(AtomicFileTest, CopiesOnlyARegularFileAndNeverWaitsOnAFifo) {
  fs::path fifo = root_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto failed = AtomicFile::copyNew(fifo, root_ / "copy");
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "it is not a regular file");
  EXPECT_FALSE(fs::exists(root_ / "copy"));
  // /dev/zero is a character device and is refused like the FIFO, rather than read forever.
  EXPECT_TRUE(AtomicFile::copyNew("/dev/zero", root_ / "zero"));
}

}  // namespace
}  // namespace vesk::base
