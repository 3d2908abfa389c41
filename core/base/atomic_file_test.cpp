#include "core/base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(AtomicFileTest, FailsWithTheSystemsReasonAndLeavesNoTemporaryFile) {
  auto failed = AtomicFile::replace(root_ / "missing/folder/file", "x", 0644, ".file.vesk-", true);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "No such file or directory");
  fs::create_directories(root_ / "folder-in-the-way");
  EXPECT_TRUE(AtomicFile::replace(root_ / "folder-in-the-way", "x", 0644, ".f.vesk-", true));
  EXPECT_TRUE(onlyFiles({"folder-in-the-way"}));
}

}  // namespace
}  // namespace vesk::base
