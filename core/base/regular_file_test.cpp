/*
 * Builds one temporary folder holding a small file, an empty file, a FIFO, links and a folder,
 * then reads each path with a cap. Each read must give either the exact bytes or the expected
 * failure kind with a non-empty message and no bytes.
 */
#include "core/base/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vesk::base {
namespace {

namespace fs = std::filesystem;
using RegularFile::Failure;

TEST(RegularFileTest, ReadsOnlyRegularFilesUpToTheCap) {
  std::string pattern = (fs::path(::testing::TempDir()) / "regular-file-XXXXXX").string();
  fs::path root = ::mkdtemp(pattern.data());
  std::ofstream(root / "small.json") << "{\"a\":1}";
  std::ofstream(root / "empty.json");
  ASSERT_EQ(::mkfifo((root / "fifo.json").c_str(), 0600), 0);
  // A relative link target resolves against the link's own folder; read follows the link and
  // judges the FIFO behind it.
  fs::create_symlink("fifo.json", root / "link-to-fifo.json");
  fs::create_symlink("small.json", root / "link.json");
  fs::create_directory(root / "folder.json");

  struct Case {
    fs::path path;
    std::size_t cap;
    Failure failure;
    const char* bytes;
  };
  for (const Case& c : {
           // A cap equal to the file's 7 bytes still reads it; one byte less fails at the size
           // check.
           Case{root / "small.json", 64, Failure::none, "{\"a\":1}"},
           Case{root / "small.json", 7, Failure::none, "{\"a\":1}"},
           Case{root / "small.json", 6, Failure::tooLarge, nullptr},
           Case{root / "empty.json", 0, Failure::none, ""},
           Case{root / "link.json", 64, Failure::none, "{\"a\":1}"},
           Case{root / "missing.json", 64, Failure::missing, nullptr},
           // Each of these would wait for ever, or read until memory runs out.
           Case{root / "fifo.json", 64, Failure::notRegular, nullptr},
           Case{root / "link-to-fifo.json", 64, Failure::notRegular, nullptr},
           Case{"/dev/zero", 64, Failure::notRegular, nullptr},
           Case{root / "folder.json", 64, Failure::notRegular, nullptr},
       }) {
    SCOPED_TRACE(c.path.string());
    RegularFile::Read read = RegularFile::read(c.path, c.cap);
    EXPECT_EQ(read.failure, c.failure);
    // Bytes are present only when nothing failed, so this pairs with the failure check above.
    ASSERT_EQ(read.bytes.has_value(), c.bytes != nullptr);
    if (c.bytes) {
      EXPECT_EQ(*read.bytes, c.bytes);
    } else {
      EXPECT_FALSE(read.error.empty());
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vesk::base
