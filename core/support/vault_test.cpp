/*
 * Tests the hdiutil argument lists, password bytes, idle rule, strict Base64, and key-record
 * encoding and decoding, then saving and loading real files in a temporary folder. The save tests
 * run under an umask of 0, so any private mode seen on disk must come from `save` itself. They
 * check file and folder modes, replacement of an existing file, leftover temporary files, failure
 * messages that leave out the record's contents, and refusal of inputs that are not a record-sized
 * regular file.
 */
#include "core/support/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/support/base64.h"

namespace vesk::support {
namespace {

using Strings = std::vector<std::string>;

TEST(VaultImageTest, ArgumentLists) {
  // Compared element by element, so order matters as well as content.
  EXPECT_EQ(
      VaultImage::createArguments("/V/vault.sparsebundle"),
      (Strings{"create", "-size", "50g", "-type", "SPARSEBUNDLE", "-fs", "APFS", "-encryption",
               "AES-256", "-stdinpass", "-volname", "Vault", "-quiet", "/V/vault.sparsebundle"}));
  EXPECT_EQ(VaultImage::attachArguments("/V/vault.sparsebundle", "/V/mnt"),
            (Strings{"attach", "-stdinpass", "-nobrowse", "-noautoopen", "-owners", "on",
                     "-mountpoint", "/V/mnt", "-quiet", "/V/vault.sparsebundle"}));
  EXPECT_EQ(VaultImage::detachArguments("/V/mnt", false), (Strings{"detach", "/V/mnt", "-quiet"}));
  EXPECT_EQ(VaultImage::detachArguments("/V/mnt", true),
            (Strings{"detach", "/V/mnt", "-quiet", "-force"}));
}

// The `s` suffix builds strings whose length includes embedded zero bytes; a plain literal would
// end at the first zero.
TEST(VaultImageTest, PasswordBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string password;
    std::optional<std::string> bytes;
  };
  for (const Case& c : {Case{"secret", "secret\0"s}, Case{"", "\0"s},
                        Case{"p\xC3\xA4ss \xF0\x9F\x94\x91", "p\xC3\xA4ss \xF0\x9F\x94\x91\0"s},
                        // The tool stops at the first zero byte: "ab" would lock the vault.
                        Case{"ab\0cd"s, std::nullopt}, Case{"\0"s, std::nullopt}}) {
    // Names the failing case; for a password with a zero byte, the trace shows only the text
    // before it.
    SCOPED_TRACE(c.password);
    EXPECT_EQ(VaultImage::stdin(c.password), c.bytes);
  }
}

TEST(VaultLockTest, Idle) {
  EXPECT_EQ(VaultLock::idleLimit, 600);
  // One second short of the limit is not idle; the next line shows that reaching 600 exactly is.
  EXPECT_FALSE(VaultLock::idle(1000, 1599, 600));
  EXPECT_TRUE(VaultLock::idle(1000, 1600));
  EXPECT_TRUE(VaultLock::idle(1000, 5000));
  // Half a second against a one-second limit, so fractions count.
  EXPECT_FALSE(VaultLock::idle(1000, 1000.5, 1));
  const double first = VaultLock::now();
  // Two successive readings never go backwards.
  EXPECT_GE(VaultLock::now(), first);
}

TEST(Base64Test, StrictPadded) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Rejected forms: missing padding, inner space, trailing newline, the URL-safe alphabet, too
  // much padding, padding in the middle, and padding alone.
  for (const Case& c :
       {Case{"", ""}, Case{"YQ==", "a"}, Case{"YWI=", "ab"}, Case{"YWJj", "abc"},
        Case{"+/8=", "\xFB\xFF"}, Case{"YQ", std::nullopt}, Case{"YW I=", std::nullopt},
        Case{"YWJj\n", std::nullopt}, Case{"-_8=", std::nullopt}, Case{"Y===", std::nullopt},
        Case{"YQ==YQ==", std::nullopt}, Case{"====", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes);
  }
  for (std::string bytes : {"", "a", "ab", "abc", "\x00\xFF\x10z"}) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  }
}

TEST(VaultKeyFileTest, EncodesSortedAndReadsBack) {
  const VaultKeyFile file{1, std::string("\x01\x02\xFF", 3), "peer?"};
  // Keys appear in sorted order with no spaces, and "/" is written unescaped.
  EXPECT_EQ(file.encoded(), R"({"key":"AQL/","peer":"cGVlcj8=","version":1})");
  // The record read back equals the original field by field through the defaulted `==`.
  EXPECT_EQ(VaultKeyFile::decode(*file.encoded()), file);
}

TEST(VaultKeyFileTest, Decode) {
  struct Case {
    const char* json;
    bool valid;
  };
  for (const Case& c : {
           // Key order and extra members do not matter; 1.0 counts as version 1, but 1.5 and the
           // string "1" do not.
           Case{R"({"version":1,"key":"AQI=","peer":"Aw=="})", true},
           Case{R"({"peer":"Aw==","extra":[1],"key":"AQI=","version":1})", true},
           Case{R"({"version":1.0,"key":"AQI=","peer":"Aw=="})", true},
           Case{R"({"version":2,"key":"AQI=","peer":"Aw=="})", false},
           Case{R"({"version":"1","key":"AQI=","peer":"Aw=="})", false},
           Case{R"({"version":1.5,"key":"AQI=","peer":"Aw=="})", false},
           Case{R"({"key":"AQI=","peer":"Aw=="})", false},
           Case{R"({"version":1,"key":"AQI=","peer":""})", false},
           Case{R"({"version":1,"key":"AQI=","peer":"Aw"})", false},
           Case{R"({"version":1,"key":"AQI=","peer":7})", false},
           Case{R"({"version":1,"key":"AQI="})", false},
           Case{R"([1])", false},
           Case{"not json", false},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(VaultKeyFile::decode(c.json).has_value(), c.valid);
  }
}

class VaultKeyFileSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the X's in place with a fresh, unique folder name.
    char pattern[] = "/tmp/vault-key-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The umask is process-wide, so `TearDown` restores the previous value.
    oldMask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(oldMask_);
    std::filesystem::remove_all(folder_);
  }
  static mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Keeps permission and special bits and drops the file-type bits.
    return info.st_mode & 07777;
  }

  std::filesystem::path folder_;
  mode_t oldMask_ = 0;
};

TEST_F(VaultKeyFileSaveTest, PrivateModesUnderAnOpenUmask) {
  const VaultKeyFile file{1, "key bytes", "peer bytes"};
  // Both "new" and "deeper" are missing, so `save` must create them.
  const std::filesystem::path path = folder_ / "new" / "deeper" / "vault-key.json";
  ASSERT_EQ(file.save(path), std::nullopt);
  EXPECT_EQ(modeOf(path), 0600u);
  // Only the immediate parent is checked, since that is the folder `save` changes the mode of.
  EXPECT_EQ(modeOf(path.parent_path()), 0700u);
  EXPECT_EQ(VaultKeyFile::load(path), file);

  // A world-readable file in the way is replaced by a private one.
  const std::filesystem::path loose = folder_ / "loose.json";
  // The temporary stream writes "{}" and closes at the end of the statement.
  std::ofstream(loose) << "{}";
  ::chmod(loose.c_str(), 0644);
  ASSERT_EQ(file.save(loose), std::nullopt);
  EXPECT_EQ(modeOf(loose), 0600u);
  EXPECT_EQ(VaultKeyFile::load(loose), file);

  // Saving again over its own file keeps it private, and no temporary file stays behind.
  ASSERT_EQ(VaultKeyFile({1, "other", "peer"}).save(loose), std::nullopt);
  EXPECT_EQ(modeOf(loose), 0600u);
  // Exactly two entries remain, "new" and "loose.json", so no ".vault-key-" temporary is left
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(VaultKeyFileSaveTest, FailuresAreReportedWithoutContents) {
  const VaultKeyFile file{1, "SECRETKEY", "SECRETPEER"};
  const std::filesystem::path blocker = folder_ / "file";
  std::ofstream(blocker) << "x";
  // `blocker` is a regular file, so the folder under it cannot be created and `save` fails before
  // writing anything.
  const std::optional<std::string> failure = file.save(blocker / "vault-key.json");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->find("SECRET"), std::string::npos);
  EXPECT_FALSE(VaultKeyFile::load(folder_ / "missing.json"));
  // A one-byte "x" file is not JSON, so loading it fails.
  EXPECT_FALSE(VaultKeyFile::load(blocker));
}

TEST_F(VaultKeyFileSaveTest, LoadsOnlyARegularFileOfARecordsSize) {
  // Each of these once read until memory ran out, or waited for a writer for ever.
  const std::filesystem::path fifo = folder_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(VaultKeyFile::load("/dev/zero"));
  EXPECT_FALSE(VaultKeyFile::load(fifo));
  const std::filesystem::path huge = folder_ / "huge.json";
  // One MiB of spaces before "{}" lies far beyond the 64 KiB limit in `load`.
  std::ofstream(huge) << std::string(1 << 20, ' ') << "{}";
  EXPECT_FALSE(VaultKeyFile::load(huge));
}

}  // namespace
}  // namespace vesk::support
