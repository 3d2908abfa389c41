#include "host/history_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/model/history.h"

namespace vesk::host {
namespace {

namespace fs = std::filesystem;

class HistoryRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-recorder-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  // What the browser says when the recorder reads a page again.
  std::map<std::string, PageInfo> browser_;
  std::mutex browserMutex_;

  HistoryRecorder::LookUp lookUp() {
    return [this](const std::string& targetId) -> std::optional<PageInfo> {
      std::lock_guard lock(browserMutex_);
      auto page = browser_.find(targetId);
      if (page == browser_.end()) return std::nullopt;
      return page->second;
    };
  }
};

TEST_F(HistoryRecorderTest, NewAddressesAreVisitsAndLaterTitlesAreKept) {
  {
    // Checks due at once: each new address is read again as soon as its events are written.
    HistoryRecorder recorder(folder_, lookUp(), {.titleChecks = {std::chrono::milliseconds(0)}});
    recorder.pageChanged("T1", {"", "about:blank"});
    recorder.pageChanged("T1",
                         {"127.0.0.1:8080/a?q=\xC3\xA9 y", "http://127.0.0.1:8080/a?q=%C3%A9%20y"});
    recorder.pageChanged("T1", {"Page A", "http://127.0.0.1:8080/a?q=%C3%A9%20y"});
    recorder.pageChanged("T1", {"Page A", "http://127.0.0.1:8080/a?q=%C3%A9%20y"});  // no change
    recorder.pageChanged("T2", {"", "http://127.0.0.1:8080/b"});
    {
      std::lock_guard lock(browserMutex_);
      browser_["T2"] = {"Set by a script", "http://127.0.0.1:8080/b"};
    }
    recorder.drain();
    // A fragment is a new address; returning to the first page is its second visit.
    recorder.pageChanged("T2", {"Set by a script", "http://127.0.0.1:8080/b#part"});
    recorder.pageChanged("T3",
                         {"127.0.0.1:8080/a?q=\xC3\xA9 y", "http://127.0.0.1:8080/a?q=%C3%A9%20y"});
    recorder.pageChanged("T4", {"file:///etc/hosts", "file:///etc/hosts"});
    recorder.pageGone("T2");
    recorder.pageChanged("T2", {"Reused", "http://127.0.0.1:8080/b#part"});
  }
  model::History history(folder_ / "history.db");
  EXPECT_EQ(history.count(), 3);
  auto a = history.entry("http://127.0.0.1:8080/a?q=%C3%A9%20y");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "Page A");
  EXPECT_EQ(a->visits, 2);
  auto b = history.entry("http://127.0.0.1:8080/b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, "Set by a script");
  EXPECT_EQ(b->visits, 1);
  auto part = history.entry("http://127.0.0.1:8080/b#part");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->visits, 2) << "a target that is gone starts afresh";
  EXPECT_FALSE(history.contains("file:///etc/hosts"));
}

TEST_F(HistoryRecorderTest, PlaceholderTitles) {
  struct Case {
    const char* title;
    const char* url;
    bool placeholder;
  };
  const Case cases[] = {
      {"", "https://a.example/", true},
      {"a.example", "https://www.a.example/", true},
      {"a.example/", "https://a.example/", true},
      {"127.0.0.1:8080/a?q=\xC3\xA9 y", "http://127.0.0.1:8080/a?q=%C3%A9%20y", true},
      {"https://a.example/x", "https://a.example/x", true},
      {"A page", "https://a.example/", false},
      {"a.example/other", "https://a.example/", false},
      {"50%zz", "https://50%zz", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(HistoryRecorder::isPlaceholderTitle(c.title, c.url), c.placeholder);
  }
}

}  // namespace
}  // namespace vesk::host
