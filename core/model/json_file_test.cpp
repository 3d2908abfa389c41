/*
 * Exercises `JSONFile` against a real temporary folder, a `ManualScheduler` whose clock only moves
 * on `advance`, and captured log lines. The fixture's `open` makes `Tally` stores with a default
 * count of 7, a 0.5 s delay and a chosen retry delay. Each test then inspects the bytes, modes and
 * names left on disk. `Tally` reads plainly, `Notes` reads element by element through
 * `readLenientArray`, and `SmallTally` lowers the size cap.
 */
#include "core/model/json_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/base/core_log.h"
#include "core/base/json.h"

namespace vesk::model {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// A plain value: an object with an integral "count" and a list of words.
struct Tally {
  std::int64_t count = 0;
  std::vector<std::string> words;

  // Fails, giving a reason, only when the value is not an object or has no integral "count". The
  // damage tests trigger that path with "count":"x".
  static std::optional<Tally> fromJson(const json::value& value, std::string& why) {
    const json::object* object = value.if_object();
    auto count = object ? base::integralAt(*object, "count") : std::nullopt;
    if (!count) {
      why = "no count";
      return std::nullopt;
    }
    return Tally{*count, base::stringsAt(*object, "words")};
  }
  json::value toJson() const {
    json::array list;
    for (const auto& word : words) list.emplace_back(word);
    return json::object{{"count", count}, {"words", list}};
  }
};

struct Note {
  std::string text;
  // Gives no reason when it fails. It is only read through `Lenient`, which discards the reason
  // anyway.
  static std::optional<Note> fromJson(const json::value& value, std::string&) {
    const json::object* object = value.if_object();
    auto text = object ? base::stringAt(*object, "text") : std::nullopt;
    if (!text) return std::nullopt;
    return Note{*text};
  }
};

// A value read element by element, remembering what it dropped.
struct Notes {
  std::vector<Note> notes;
  bool droppedSome = false;

  // The whole read fails only when there is no "notes" array. Bad elements are dropped and
  // `droppedSome` is set, which `JSONFile` treats as a partial read.
  static std::optional<Notes> fromJson(const json::value& value, std::string& why) {
    const json::object* object = value.if_object();
    const json::array* list = object ? base::arrayAt(*object, "notes") : nullptr;
    if (!list) {
      why = "no notes";
      return std::nullopt;
    }
    Notes notes;
    notes.notes = readLenientArray<Note>(*list, notes.droppedSome);
    return notes;
  }
  json::value toJson() const {
    json::array list;
    for (const auto& note : notes) list.emplace_back(json::object{{"text", note.text}});
    return json::object{{"notes", list}};
  }
};

class JSONFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "json-file-XXXXXX").string();
    // `mkdtemp` rewrites the XXXXXX in place, which is why it gets the string's mutable buffer.
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  static mode_t mode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Masks off the file-type bits so the comparisons see only permissions such as 0600.
    return info.st_mode & 07777;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(root_)) {
      found.push_back(entry.path().filename().string());
    }
    // Sorted, so the expected lists don't depend on the order the directory returns its entries.
    std::sort(found.begin(), found.end());
    return found;
  }
  std::unique_ptr<JSONFile<Tally>> open(const fs::path& url, double retryDelay = 5) {
    // The default count of 7 tells defaults apart from any value read from a file, which the tests
    // write as 1 or 3.
    return std::make_unique<JSONFile<Tally>>(url, Tally{7, {}}, 0.5, retryDelay, scheduler_);
  }
  std::string stamp() const {
    // Truncates like `keepAside`'s floor does, giving the same stamp for the ".unreadable-" names.
    return std::to_string(static_cast<long long>(scheduler_.clock().now()));
  }

  fs::path root_;
  // The fractional start time checks that the fraction never reaches a copy's name.
  base::ManualScheduler scheduler_{1'800'000'000.25};
  base::CoreLog::Capture log_;
};

TEST_F(JSONFileTest, MissingFileOpensSilentlyAndTheFirstWriteMakesItsFolders) {
  fs::path url = root_ / "a" / "b" / "tally.json";
  auto store = open(url);
  EXPECT_EQ(store->value.count, 7);
  EXPECT_FALSE(store->readOnly());
  EXPECT_TRUE(log_.lines().empty());
  // A missing file schedules nothing. The first write comes only after `changed()`.
  EXPECT_EQ(scheduler_.waiting(), 0u);
  EXPECT_EQ(names(), std::vector<std::string>{});

  store->value.words = {"a/b"};
  store->changed();
  // Advancing by exactly the delay fires the write.
  scheduler_.advance(0.5);
  // The shared writer escapes "/" as "\/", so the expected text holds that escape.
  EXPECT_EQ(read(url), R"({"count":7,"words":["a\/b"]})");
  // A file the store creates gets mode 0600.
  EXPECT_EQ(mode(url), 0600u);
  EXPECT_EQ(fs::directory_iterator(url.parent_path())->path(), url);  // no temporary left
}

TEST_F(JSONFileTest, EmptyFileIsKeptAsideLoggedAndReplacedOnce) {
  fs::path url = root_ / "tally.json";
  write(url, "");
  auto store = open(url);
  EXPECT_EQ(store->value.count, 7);
  EXPECT_FALSE(store->readOnly());
  std::string copy = "tally.json.unreadable-" + stamp();
  // The first copy takes the bare stamp, with no "-n" suffix.
  EXPECT_EQ(names(), (std::vector<std::string>{"tally.json", copy}));
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0], "[vesk] " + url.string() + " didn't load in full (kept as " + copy +
                                 "): the data isn't valid JSON");
  // The damaged file is replaced once, so the next start does not copy it again.
  EXPECT_EQ(scheduler_.waiting(), 1u);
  scheduler_.advance(0.5);
  // The write puts the defaults over the damaged file, with `words` as an empty array.
  EXPECT_EQ(read(url), R"({"count":7,"words":[]})");
  EXPECT_EQ(scheduler_.waiting(), 0u);
  store.reset();
  // This open reads a valid file, so no second copy is made and the folder still holds two names.
  open(url);
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(JSONFileTest, SecondDamagedOpenInTheSameSecondTakesTheNextSuffix) {
  fs::path url = root_ / "tally.json";
  write(url, "{\"count\":\"x\"}");
  // Each store is released before its delayed write runs. The destructor's `cancel` keeps the
  // damaged bytes in place, so every open copies again and takes the next free suffix.
  open(url).reset();  // released before its write: the damaged file stays
  open(url).reset();
  open(url).reset();
  std::string copy = "tally.json.unreadable-" + stamp();
  EXPECT_EQ(names(), (std::vector<std::string>{"tally.json", copy, copy + "-2", copy + "-3"}));
  EXPECT_EQ(read(url), "{\"count\":\"x\"}");
  EXPECT_EQ(read(root_ / (copy + "-3")), "{\"count\":\"x\"}");
  EXPECT_EQ(log_.lines().back(),
            "[vesk] " + url.string() + " didn't load in full (kept as " + copy + "-3): no count");
}

TEST_F(JSONFileTest, PartlyReadValueIsKeptCopiedAndStaysWritable) {
  fs::path url = root_ / "notes.json";
  write(url, R"({"notes":[{"text":"a"},{"text":5},{"text":"c"}]})");
  ::chmod(url.c_str(), 0640);
  JSONFile<Notes> store(url, Notes{}, 0.5, 5, scheduler_);
  // {"text":5} fails to read and is dropped, so "a" and "c" remain.
  ASSERT_EQ(store.value.notes.size(), 2u);
  EXPECT_EQ(store.value.notes[1].text, "c");
  EXPECT_TRUE(store.value.droppedSome);
  EXPECT_FALSE(store.readOnly());
  fs::path copy = root_ / ("notes.json.unreadable-" + stamp());
  EXPECT_EQ(read(copy), R"({"notes":[{"text":"a"},{"text":5},{"text":"c"}]})");
  EXPECT_EQ(mode(copy), 0640u);
  EXPECT_EQ(log_.lines().at(0), "[vesk] " + url.string() + " didn't load in full (kept as " +
                                    copy.filename().string() + "): parts of it didn't load");
  // The rewrite holds only the notes that read, so the dropped element is gone from the file.
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(read(url), R"({"notes":[{"text":"a"},{"text":"c"}]})");
  EXPECT_EQ(mode(url), 0640u);
}

TEST_F(JSONFileTest, FailedKeepMakesTheStoreReadOnly) {
  fs::path url = root_ / "tally.json";
  write(url, "not json");
  JSONFile<Tally> store(url, Tally{}, 0.5, 5, scheduler_,
                        [](const fs::path&, const fs::path&) { return std::string("disk full"); });
  EXPECT_TRUE(store.readOnly());
  EXPECT_EQ(log_.lines().at(0), "[vesk] " + url.string() +
                                    " didn't load in full and couldn't be kept (disk full), so "
                                    "Vesk won't overwrite it: the data isn't valid JSON");
  store.changed();
  // `changed()` schedules nothing on a read-only store, so ten seconds pass without a write.
  scheduler_.advance(10);
  EXPECT_FALSE(store.flush());
  EXPECT_EQ(read(url), "not json");
  EXPECT_EQ(names(), std::vector<std::string>{"tally.json"});
}

TEST_F(JSONFileTest, BurstOfChangesIsWrittenOnceAfterTheFirst) {
  fs::path url = root_ / "tally.json";
  auto store = open(url);
  store->value.words.push_back("first");
  store->changed();
  scheduler_.advance(0.4);
  store->value.words.push_back("second");
  store->changed();
  EXPECT_EQ(scheduler_.waiting(), 1u);
  EXPECT_FALSE(fs::exists(url));
  scheduler_.advance(0.1);
  EXPECT_EQ(read(url), R"({"count":7,"words":["first","second"]})");
  EXPECT_EQ(scheduler_.waiting(), 0u);
}

TEST_F(JSONFileTest, FailedWriteLogsRetriesAndWritesTheValueAsItIsThen) {
  fs::path folder = root_ / "folder";
  fs::path url = folder / "tally.json";
  auto store = open(url, 5);
  // A regular file where the folder should be makes making the folders fail, so the first write
  // fails.
  write(folder, "a file where the folder should be");
  store->changed();
  scheduler_.advance(0.5);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(
      log_.lines()[0].rfind("[vesk] couldn't save " + url.string() + " (trying again in 5 s): ", 0),
      0u);
  EXPECT_TRUE(store->hasUnsaved());
  // `unsaved()` holds a value only when `serialize` is set. A plain store simply writes `value`
  // again at the retry.
  EXPECT_FALSE(store->unsaved());  // only kept for `serialize`

  store->value.count = 8;
  // `changed()` sees the retry already pending and schedules nothing new, so count 8 goes out with
  // the retry.
  store->changed();  // the retry is already waiting
  EXPECT_EQ(scheduler_.waiting(), 1u);
  fs::remove(folder);
  // 4.9 s then 0.1 s shows the retry fires after `retryDelay` (5 s) and not after the 0.5 s delay.
  scheduler_.advance(4.9);
  EXPECT_FALSE(fs::exists(url));
  scheduler_.advance(0.1);
  EXPECT_EQ(read(url), R"({"count":8,"words":[]})");
  EXPECT_FALSE(store->hasUnsaved());
  EXPECT_EQ(scheduler_.waiting(), 0u);
}

TEST_F(JSONFileTest, RetryDelayIsLoggedAsPrintfRoundsIt) {
  struct Case {
    double delay;
    const char* shown;
  };
  // Each case pairs a delay with printf's rounding of it.
  for (const Case& c : {Case{5, "5"}, Case{2.5, "2"}, Case{0.6, "1"}, Case{3.5, "4"}}) {
    SCOPED_TRACE(c.shown);
    base::CoreLog::Capture log;
    fs::path url = root_ / "none" / "tally.json";
    auto store = open(url, c.delay);
    write(root_ / "none", "");
    EXPECT_FALSE(store->flush());
    // Drops the retry that the failed flush scheduled before the folder is removed.
    store->cancel();
    fs::remove(root_ / "none");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(std::string("(trying again in ") + c.shown + " s)"),
              std::string::npos);
  }
}

TEST_F(JSONFileTest, SerializeSuppliesTheValueAndItsFailureIsKeptUnsaved) {
  fs::path url = root_ / "tally.json";
  auto store = open(url);
  // `serialize` giving none while nothing is unsaved means there is nothing to write: `flush`
  // returns true and no file appears.
  store->serialize = [] { return std::optional<Tally>(); };
  EXPECT_TRUE(store->flush());
  EXPECT_FALSE(fs::exists(url));

  JSONFile<Tally> blocked(root_ / "blocked" / "t.json", Tally{}, 0.5, 5, scheduler_);
  write(root_ / "blocked", "");
  std::optional<Tally> next = Tally{3, {"x"}};
  // Gives the value once, then none on every later call.
  blocked.serialize = [&] { return std::exchange(next, std::nullopt); };
  EXPECT_FALSE(blocked.flush());
  ASSERT_TRUE(blocked.unsaved());
  EXPECT_EQ(blocked.unsaved()->count, 3);
  fs::remove(root_ / "blocked");
  // The retry calls `flush`, `serialize` yields none, and so the kept unsaved value is written and
  // then cleared.
  scheduler_.advance(5);  // serialize gives none now: the unsaved value is written
  EXPECT_EQ(read(root_ / "blocked" / "t.json"), R"({"count":3,"words":["x"]})");
  EXPECT_FALSE(blocked.unsaved());
  EXPECT_FALSE(blocked.hasUnsaved());
}

TEST_F(JSONFileTest, RefusedAndReleasedStoresNeverWrite) {
  fs::path url = root_ / "tally.json";
  write(url, R"({"count":1})");
  {
    auto store = open(url);
    // After `refuseWrites`, `changed()` schedules nothing and `flush` reports false.
    store->refuseWrites();
    store->changed();
    EXPECT_EQ(scheduler_.waiting(), 0u);
    EXPECT_FALSE(store->flush());
  }
  {
    auto store = open(url);
    store->value.count = 2;
    // The store is released before its 0.5 s delay, so the destructor drops the write and the file
    // keeps count 1.
    store->changed();
  }
  EXPECT_EQ(scheduler_.waiting(), 0u);
  scheduler_.advance(1);
  EXPECT_EQ(read(url), R"({"count":1})");
  EXPECT_EQ(names(), std::vector<std::string>{"tally.json"});
}

TEST_F(JSONFileTest, ReplacesALinkItselfNeverWritingThroughIt) {
  fs::path real = root_ / "real.json";
  write(real, R"({"count":1})");
  ::chmod(real.c_str(), 0640);
  fs::path link = root_ / "link.json";
  // The link target is relative, so it resolves inside `root_`.
  fs::create_symlink("real.json", link);
  auto store = open(link);
  EXPECT_EQ(store->value.count, 1);
  store->value.count = 2;
  EXPECT_TRUE(store->flush());
  // The link itself becomes a regular file holding the new value, while its old target keeps its
  // contents.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read(link), R"({"count":2,"words":[]})");
  EXPECT_EQ(mode(link), 0640u) << "the mode of the file read is kept";
  EXPECT_EQ(read(real), R"({"count":1})") << "the link's target is left as it was";

  // A damaged file behind a link is copied aside as a new file; the target stays as it is.
  fs::path other = root_ / "other.json";
  write(other, "not json");
  fs::path damaged = root_ / "damaged.json";
  fs::create_symlink("other.json", damaged);
  // The damaged file behind this link is copied aside. The flush then replaces the link, not
  // "other.json".
  auto kept = open(damaged);
  kept->value.count = 3;
  EXPECT_TRUE(kept->flush());
  EXPECT_EQ(read(other), "not json");
  EXPECT_FALSE(fs::is_symlink(damaged));
}

// A tally whose file is never larger than a few bytes.
struct SmallTally : Tally {
  // `fileCap` picks this up, so the 34-byte file below exceeds the 16-byte cap.
  static constexpr std::size_t maxFileBytes = 16;
  static std::optional<SmallTally> fromJson(const json::value& value, std::string& why) {
    auto tally = Tally::fromJson(value, why);
    if (!tally) return std::nullopt;
    return SmallTally{*tally};
  }
};

TEST_F(JSONFileTest, AFileLargerThanItsTypeAllowsIsDamage) {
  fs::path url = root_ / "tally.json";
  write(url, R"({"count":3,"words":["a long word"]})");
  JSONFile<SmallTally> store(url, SmallTally{}, 0.5, 5, scheduler_);
  // An oversized file is treated as damage: defaults are kept, the file is copied aside and the
  // read error becomes the logged reason.
  EXPECT_EQ(store.value.count, 0);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_NE(log_.lines()[0].find("it is larger than 16 bytes"), std::string::npos)
      << log_.lines()[0];
  EXPECT_EQ(names().size(), 2u) << "kept aside";
}

TEST_F(JSONFileTest, SomethingOtherThanAFileIsLeftAloneAndNeverWaitedOn) {
  // A FIFO with no writer once kept the store from ever opening.
  fs::path fifo = root_ / "tally.json";
  // A FIFO with no writer. Opening the store must return without blocking on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto store = open(fifo);
  EXPECT_EQ(store->value.count, 7);
  EXPECT_TRUE(store->readOnly());
  store->value.count = 8;
  EXPECT_FALSE(store->flush());
  struct stat info {};
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "not renamed, not replaced";
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_NE(log_.lines()[0].find("is not a regular file"), std::string::npos);
  // Nothing was copied aside and no temporary file was left behind.
  EXPECT_EQ(names(), std::vector<std::string>{"tally.json"});
}

TEST_F(JSONFileTest, FolderInPlaceOfTheFileIsUnreadableNotMissing) {
  // A folder at the path opens with defaults rather than counting as missing.
  fs::create_directory(root_ / "tally.json");
  auto store = open(root_ / "tally.json");
  EXPECT_EQ(store->value.count, 7);
  // The copy of a folder fails, so nothing overwrites it.
  EXPECT_TRUE(store->readOnly());
  EXPECT_EQ(log_.lines().size(), 1u);
}

TEST(LenientTest, ArrayDropsOnlyTheWrongTypedElement) {
  // Element 1 fails because its "text" is an array, and element 3 because it is a number, not an
  // object.
  auto parsed = base::parseJson(R"([{"text":"a"},{"text":["b"]},{"text":"c"},7])");
  ASSERT_TRUE(parsed);
  std::vector<Lenient<Note>> each;
  for (const auto& element : parsed->as_array()) each.push_back(Lenient<Note>::read(element));
  ASSERT_EQ(each.size(), 4u);
  EXPECT_EQ(each[0].value->text, "a");
  EXPECT_FALSE(each[1].value);
  EXPECT_EQ(each[2].value->text, "c");
  EXPECT_FALSE(each[3].value);
  bool dropped = false;
  // The array read keeps the same two elements and sets the flag.
  EXPECT_EQ(readLenientArray<Note>(parsed->as_array(), dropped).size(), 2u);
  EXPECT_TRUE(dropped);
}

}  // namespace
}  // namespace vesk::model
