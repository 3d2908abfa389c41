/*
 * Drives DownloadsHost through a FakeDevTools peer inside a fresh temporary folder. Each test
 * opens a host and feeds it Chromium's Browser.downloadWillBegin and Browser.downloadProgress
 * events by hand. It writes the staged file itself under the guid's name, then checks the list,
 * the files in the downloads folder and downloads.json. The fake's recorded calls show what went
 * to Chromium, and a second open on the same folder shows what the saved list brings back.
 */
#include "host/downloads_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/base/json.h"
#include "host/fake_devtools.h"

namespace vesk::host {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

class DownloadsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the Xs in place, so the pattern must be a writable array; a null result
    // stops the test before any path is built from it.
    char pattern[] = "/tmp/vesk-downloads-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = (root_ / "dl").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // setFolder gets no DevTools, so the only command recorded is the one connected sends; the first
  // test asserts exactly one. Opening twice in a test builds a second host over the same host
  // folder, which reads back its downloads.json.
  std::unique_ptr<DownloadsHost> open() {
    auto host = std::make_unique<DownloadsHost>((root_ / "host").string(), scheduler_);
    host->setFolder(folder_, nullptr);
    host->connected(devtools_);
    return host;
  }
  // An ofstream into a folder that doesn't exist writes nothing and raises nothing, so a later
  // read would find the text missing.
  void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void begin(DownloadsHost& host, const std::string& guid, const std::string& name) {
    host.event(devtools_, "Browser.downloadWillBegin",
               {{"guid", guid}, {"url", "http://x/" + name}, {"suggestedFilename", name}}, "");
  }
  void progress(DownloadsHost& host, const std::string& guid, const std::string& state,
                double received = 5, double total = 5) {
    host.event(
        devtools_, "Browser.downloadProgress",
        {{"guid", guid}, {"receivedBytes", received}, {"totalBytes", total}, {"state", state}}, "");
  }

  fs::path root_;
  std::string folder_;
  base::ManualScheduler scheduler_;
  FakeDevTools devtools_;
};

// report.pdf exists, so g1 gets "report (1).pdf" and g2, skipping the name g1 holds, gets "report
// (2).pdf". At completion "report (1).pdf" is taken by a file and "report (2).pdf" by running g2,
// so g1 moves to "report (3).pdf".
TEST_F(DownloadsHostTest, FilesLandUnderUniqueNamesAndNeverReplaceOne) {
  auto host = open();
  ASSERT_EQ(devtools_.calls.size(), 1u);
  EXPECT_EQ(devtools_.calls[0].method, "Browser.setDownloadBehavior");
  EXPECT_EQ(base::writeJson(devtools_.calls[0].params),
            base::writeJson(boost::json::object{{"behavior", "allowAndName"},
                                                {"downloadPath", host->staging()},
                                                {"eventsEnabled", true}}));
  EXPECT_TRUE(fs::is_directory(host->staging()));

  write(fs::path(folder_) / "report.pdf", "older");
  begin(*host, "g1", "report.pdf");
  begin(*host, "g2", "report.pdf");  // the running one's name is taken too
  // The list is newest first: index 0 is g2, index 1 is g1.
  ASSERT_EQ(host->downloads().items().size(), 2u);
  EXPECT_EQ(host->downloads().items()[1].name, "report (1).pdf");
  EXPECT_EQ(host->downloads().items()[0].name, "report (2).pdf");
  progress(*host, "g1", "inProgress", 2, 5);
  EXPECT_FALSE(fs::exists(root_ / "host" / "downloads.json"));  // never saved on progress

  // A file took the name while it downloaded: the next free name instead.
  write(fs::path(folder_) / "report (1).pdf", "squatter");
  write(fs::path(host->staging()) / "g1", "first");
  progress(*host, "g1", "completed");
  const model::Download& done = host->downloads().items()[1];
  EXPECT_EQ(done.state, model::Download::State::done);
  EXPECT_EQ(done.name, "report (3).pdf");
  EXPECT_EQ(read(fs::path(folder_) / "report (3).pdf"), "first");
  EXPECT_EQ(read(fs::path(folder_) / "report (1).pdf"), "squatter");
  EXPECT_EQ(read(fs::path(folder_) / "report.pdf"), "older");
  // Only a finished download writes the list, as the missing file after progress showed.
  EXPECT_TRUE(fs::exists(root_ / "host" / "downloads.json"));
}

// Only g1 was asked to stop, so its "canceled" state lands as canceled while g2's lands as failed;
// g1's partial staged file is deleted.
TEST_F(DownloadsHostTest, CanceledByTheOwnerOrCutByTheServer) {
  auto host = open();
  begin(*host, "g1", "a.bin");
  begin(*host, "g2", "b.bin");
  write(fs::path(host->staging()) / "g1", "part");
  boost::json::object reply = host->cancel({"download", "cancel", "1"}, &devtools_);
  EXPECT_EQ(base::writeJson(reply), R"({"canceled":1})");
  EXPECT_EQ(devtools_.calls.back().method, "Browser.cancelDownload");
  EXPECT_EQ(devtools_.calls.back().params.at("guid"), "g1");
  progress(*host, "g1", "canceled");
  progress(*host, "g2", "canceled");  // Chromium's word for a transfer the server cut
  EXPECT_EQ(host->downloads().items()[1].state, model::Download::State::canceled);
  EXPECT_EQ(host->downloads().items()[0].state, model::Download::State::failed);
  EXPECT_FALSE(fs::exists(fs::path(host->staging()) / "g1"));
  // A stopped download refuses a second cancel, and a non-numeric id gets the usage line.
  EXPECT_EQ(base::writeJson(host->cancel({"download", "cancel", "1"}, &devtools_)),
            R"({"error":"download 1 is not running"})");
  EXPECT_EQ(base::writeJson(host->cancel({"download", "cancel", "x"}, &devtools_)),
            R"({"error":"usage: vesk download cancel <id>"})");
}

// Removal takes only stopped downloads; --all tells apart an empty list from one where every item
// still runs. Restore works once per removal within the run, and the file in the downloads folder
// stays.
TEST_F(DownloadsHostTest, RemoveRestoreAndTheNextRun) {
  {
    auto host = open();
    EXPECT_EQ(base::writeJson(host->remove({"download", "remove", "--all"})),
              R"({"error":"nothing to remove: the list is empty"})");
    begin(*host, "g1", "a.bin");
    EXPECT_EQ(base::writeJson(host->remove({"download", "remove", "--all"})),
              R"({"error":"nothing to remove: every download is still running; vesk download )"
              R"(cancel <id> stops one"})");
    EXPECT_EQ(base::writeJson(host->remove({"download", "remove", "1"})),
              R"({"error":"download 1 is still running; vesk download cancel 1 stops it"})");
    begin(*host, "g2", "b.bin");
    write(fs::path(host->staging()) / "g2", "b");
    progress(*host, "g2", "completed");
    EXPECT_EQ(base::writeJson(host->remove({"download", "remove", "2"})), R"({"removed":[2]})");
    EXPECT_EQ(base::writeJson(host->remove({"download", "remove", "7"})),
              R"({"error":"no download 7; `vesk download list` shows them"})");
    EXPECT_EQ(base::writeJson(host->restore({"download", "restore", "2"})), R"({"restored":[2]})");
    EXPECT_EQ(base::writeJson(host->restore({"download", "restore", "2"})),
              R"({"error":"download 2 was not removed since Vesk opened"})");
    EXPECT_TRUE(fs::exists(fs::path(folder_) / "b.bin"));  // removing never touches files
  }
  // The next run: stopped downloads come back with negative ids; running ones were never kept.
  auto host = open();
  ASSERT_EQ(host->downloads().items().size(), 1u);
  EXPECT_EQ(host->downloads().items()[0].id, -1);
  EXPECT_EQ(host->downloads().items()[0].name, "b.bin");
  EXPECT_EQ(base::writeJson(host->remove({"download", "remove", "-1"})), R"({"removed":[-1]})");
}

// A second connected stands for a restarted Chromium: g1 fails, its staged file goes, the list is
// saved, and a late completion for the old guid is ignored.
TEST_F(DownloadsHostTest, ARestartedChromiumFailsWhatWasRunning) {
  auto host = open();
  begin(*host, "g1", "a.bin");
  write(fs::path(host->staging()) / "g1", "part");
  host->connected(devtools_);
  EXPECT_EQ(host->downloads().items()[0].state, model::Download::State::failed);
  EXPECT_FALSE(fs::exists(fs::path(host->staging()) / "g1"));
  progress(*host, "g1", "completed");  // a late word from the old Chromium changes nothing
  EXPECT_EQ(host->downloads().items()[0].state, model::Download::State::failed);
  std::string saved = read(root_ / "host" / "downloads.json");
  EXPECT_NE(saved.find("\"failed\""), std::string::npos) << saved;
}

// g1 keeps the staging and target folders it began with, so it lands in the first folder; only g2,
// begun after the change, points into the new one.
TEST_F(DownloadsHostTest, AFolderChangedMidwayKeepsTheRunningOnes) {
  auto host = open();
  begin(*host, "g1", "a.bin");
  const std::string oldStaging = host->staging();
  write(fs::path(oldStaging) / "g1", "a");
  const std::string other = (root_ / "other").string();
  host->setFolder(other, &devtools_);
  EXPECT_EQ(devtools_.calls.back().method, "Browser.setDownloadBehavior");
  EXPECT_EQ(host->downloads().items()[0].state, model::Download::State::running);
  progress(*host, "g1", "completed");
  EXPECT_EQ(host->downloads().items()[0].state, model::Download::State::done);
  EXPECT_EQ(read(fs::path(folder_) / "a.bin"), "a");
  begin(*host, "g2", "b.bin");
  EXPECT_EQ(host->downloads().items()[0].path, other + "/b.bin");
}

// The --window refusal comes before any id is looked up; then an unknown id, then a running one;
// once g1 is stopped, the retry opens a target at g1's address.
TEST_F(DownloadsHostTest, RetryRefusals) {
  auto host = open();
  std::string target;
  auto refused = [&](const Words& words) {
    auto outcome = host->startRetry(words, &devtools_, target);
    auto* reply = std::get_if<boost::json::object>(&outcome);
    return reply ? base::writeJson(*reply) : std::string("started");
  };
  EXPECT_EQ(refused({"download", "retry", "--window", "2", "1"}),
            R"({"error":"this host has no windows: vesk download retry <id> downloads it again"})");
  EXPECT_EQ(refused({"download", "retry", "1"}),
            R"({"error":"no download 1; `vesk download list` shows them"})");
  begin(*host, "g1", "a.bin");
  EXPECT_EQ(refused({"download", "retry", "1"}), R"({"error":"download 1 is still running"})");
  progress(*host, "g1", "canceled");
  EXPECT_EQ(refused({"download", "retry", "1"}), "started");
  EXPECT_EQ(devtools_.calls.back().method, "Target.createTarget");
  EXPECT_EQ(devtools_.calls.back().params.at("url"), "http://x/a.bin");
}

}  // namespace
}  // namespace vesk::host
