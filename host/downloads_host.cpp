/*
 * Tracks the browser's downloads for the host. Chromium saves each transfer under its GUID in a
 * private staging folder inside the chosen download folder, and the finished file is then moved
 * beside it under a name no other file or running download uses. began and progressed react to
 * browser-level download events passed in through event. They keep transfers_ (GUID to id,
 * original name, staging and target folder) alongside list_, whose saved form goes to
 * downloads.json through a delayed-write store. runDownloads reaches the commands list, cancel,
 * remove, restore and retry, and runs each step on the HostQueue. retry opens a background tab on
 * the download's address and polls until a download with a newer id begins.
 */
#include "host/downloads_host.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <thread>
#include <variant>

#include "core/base/child_process.h"
#include "core/base/framing.h"
#include "core/base/json.h"
#include "host/host_log.h"

namespace vesk::host {
namespace {

using base::Framing::refusal;
using model::Download;

constexpr double kWriteDelay = 0.5;
constexpr double kRetryDelay = 5;
// Staging folder kept inside the download folder; its name starts with a dot.
constexpr const char* kStagingName = ".vesk-downloads";

bool present(const std::string& path) {
  struct stat info {};
  // lstat counts any entry, including a dangling symlink, as taking the name.
  return ::lstat(path.c_str(), &info) == 0;
}

// Rejects an empty word, leading spaces, a leading "+", trailing characters and values out of
// range. "12x" and "" give nullopt, while "-3" parses.
std::optional<std::int64_t> idOf(const std::string& word) {
  std::int64_t value = 0;
  const char* end = word.data() + word.size();
  auto [at, error] = std::from_chars(word.data(), end, value);
  if (word.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// Moves without ever replacing: false with errno EEXIST when something is at `to`.
bool moveNew(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE fails with EEXIST atomically when the name is taken. EINVAL or ENOSYS means
  // the call or the file system does not support it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails just as well on a taken name.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

// list_ starts from the items the store loaded, so store_ has to be constructed first.
DownloadsHost::DownloadsHost(const std::string& hostFolder, base::Scheduler& scheduler)
    : store_(std::make_unique<model::JSONFile<model::SavedDownloads>>(
          std::filesystem::path(hostFolder) / "downloads.json", model::SavedDownloads{},
          kWriteDelay, kRetryDelay, scheduler)),
      clock_(scheduler.clock()),
      list_(store_->value.items) {}

DownloadsHost::~DownloadsHost() {
  // Writes out a save still waiting on its delay, so it is not lost when the host exits.
  if (store_->pending()) store_->flush();
}

// An explicit setting wins. Otherwise xdg-user-dir is asked, with a 5-second limit, and trailing
// line ends are trimmed. Its answer is used only when it succeeded, is absolute, is a single line
// and is not the home folder. The fallback for home "/" is "/Downloads", not "//Downloads".
std::string DownloadsHost::folderFor(const std::optional<std::string>& setting,
                                     const std::string& home) {
  if (setting) return *setting;
  if (auto program = base::ChildProcess::findProgram("xdg-user-dir")) {
    base::ChildProcess::Outcome outcome =
        base::ChildProcess::run({.program = *program, .arguments = {*program, "DOWNLOAD"}}, 5,
                                base::ChildProcess::Capture::outputOnly);
    std::string folder = outcome.output;
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
    // xdg-user-dir answers the home folder itself when no download folder is set.
    if (outcome.status == 0 && folder.starts_with("/") && folder != home &&
        folder.find('\n') == std::string::npos) {
      return folder;
    }
  }
  return (home == "/" ? "" : home) + "/Downloads";
}

std::optional<std::string> DownloadsHost::unusableFolder(const std::string& folder) {
  const std::string pick = "; pick a folder Vesk can write to, or `default`";
  // A folder not made yet is made by the first download: its nearest existing parent must
  // take it.
  std::filesystem::path existing = folder;
  struct stat info {};
  // Walks up to the nearest existing ancestor. For example, "/home/u/new/dl" with only /home/u
  // present fails twice with ENOENT, and the probe is then written in /home/u. ENOTDIR means an
  // ancestor is a file; the walk continues until stat finds that file, and the type check then
  // names it.
  while (::stat(existing.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      return "Vesk can't reach " + folder + " (" + std::strerror(errno) + ")" + pick;
    // Stops at the root or at a relative path with no parent left.
    if (!existing.has_parent_path() || existing.parent_path() == existing) {
      return "Vesk can't reach " + folder + pick;
    }
    existing = existing.parent_path();
  }
  if (!S_ISDIR(info.st_mode)) {
    return (existing == folder ? folder : existing.string()) + " is not a folder" + pick;
  }
  // Modes say little to root, and nothing of /proc or a read-only mount: a real file tells.
  std::string probe = (existing / ".vesk-write-check-XXXXXX").string();
  // mkstemp creates the probe file, which is removed again right after.
  int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    return "Vesk can't write to " + existing.string() + " (" + std::strerror(errno) + ")" + pick;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

void DownloadsHost::setFolder(const std::string& folder, DevTools* devtools) {
  // Does nothing when the folder is unchanged. With no DevTools yet, connected applies the
  // behavior later.
  if (folder == folder_) return;
  folder_ = folder;
  staging_ = folder_ + "/" + kStagingName;
  if (devtools) applyBehavior(*devtools);
}

void DownloadsHost::connected(DevTools& devtools) {
  // Whatever was running belonged to a Chromium that is gone.
  bool changed = false;
  // Iterates over a copy because update changes list_. Everything not stopped is marked failed,
  // and the staged files of those transfers are deleted.
  for (const Download& item : std::vector<Download>(list_.items())) {
    if (item.stopped()) continue;
    Download failed = item;
    failed.state = Download::State::failed;
    list_.update(failed, clock_.now());
    changed = true;
  }
  for (const auto& [guid, transfer] : transfers_) {
    std::error_code error;
    std::filesystem::remove(transfer.staging + "/" + guid, error);
  }
  transfers_.clear();
  if (changed) save();
  applyBehavior(devtools);
}

void DownloadsHost::applyBehavior(DevTools& devtools) {
  // An empty staging_ means no folder has been set, so Chromium is left with its default download
  // behavior.
  if (staging_.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(staging_, error);
  ::chmod(staging_.c_str(), 0700);
  // With allowAndName, Chromium names each file by its GUID inside downloadPath, which is what the
  // staging + "/" + guid paths here rely on.
  devtools.call(
      "Browser.setDownloadBehavior",
      {{"behavior", "allowAndName"}, {"downloadPath", staging_}, {"eventsEnabled", true}});
}

void DownloadsHost::event(DevTools&, const std::string& method, const boost::json::object& params,
                          const std::string& session) {
  // Only browser-level events, which carry no session, are handled.
  if (!session.empty()) return;
  if (method == "Browser.downloadWillBegin") began(params);
  if (method == "Browser.downloadProgress") progressed(params);
}

// Names of running downloads are reserved, so two concurrent downloads never pick the same final
// name before either file exists.
std::set<std::string> DownloadsHost::runningNames() const {
  std::set<std::string> names;
  for (const Download& item : list_.items()) {
    if (!item.stopped()) names.insert(item.name);
  }
  return names;
}

void DownloadsHost::began(const boost::json::object& params) {
  std::string guid = base::stringOr(params, "guid");
  // With no folder set, the transfer is never tracked, so its progress events are ignored too.
  if (guid.empty() || transfers_.count(guid) || folder_.empty()) return;
  if (began_) began_(base::stringOr(params, "frameId"), base::stringOr(params, "url"));
  std::string suggested = base::stringOr(params, "suggestedFilename");
  std::string name = model::uniqueDownloadName(
      suggested,
      [this](const std::string& candidate) { return present(folder_ + "/" + candidate); },
      runningNames());
  // Ids only grow, which lets startedAfter recognise a download begun after a retry.
  std::int64_t id = nextId_++;
  // The staging and target folders are captured here, so a later setFolder does not change where
  // this transfer lands.
  transfers_[guid] = {id, false, suggested, staging_, folder_};
  list_.update({id, base::stringOr(params, "url"), name, folder_ + "/" + name, 0, 0,
                Download::State::running, false, std::nullopt},
               clock_.now());
}

void DownloadsHost::progressed(const boost::json::object& params) {
  std::string guid = base::stringOr(params, "guid");
  auto transfer = transfers_.find(guid);
  if (transfer == transfers_.end()) return;
  const Download* known = find(transfer->second.id);
  if (!known || known->stopped()) return;
  Download download = *known;
  // A missing count becomes 0.
  download.received =
      static_cast<std::int64_t>(base::numberAt(params, "receivedBytes").value_or(0));
  download.total = static_cast<std::int64_t>(base::numberAt(params, "totalBytes").value_or(0));
  std::string state = base::stringOr(params, "state");
  if (state == "completed") {
    finish(download, guid, transfer->second);
  } else if (state == "canceled") {
    // Chromium also reports a transfer the server cut as canceled, after its own retries.
    download.state =
        transfer->second.cancelAsked ? Download::State::canceled : Download::State::failed;
    std::error_code error;
    std::filesystem::remove(transfer->second.staging + "/" + guid, error);
  }
  // Progress updates list_ on every event, but the store is saved only once the download has
  // stopped.
  list_.update(download, clock_.now());
  if (download.stopped()) {
    transfers_.erase(transfer);
    save();
  }
}

void DownloadsHost::finish(Download& download, const std::string& guid, const Transfer& transfer) {
  const std::string& folder = transfer.folder;
  std::string from = transfer.staging + "/" + guid;
  std::string name = download.name;
  int failure = 0;
  // Up to 100 names are tried. Each EEXIST adds the name just tried to the taken set and asks for
  // the next unique one, and any other error stops at once. On success, received is raised to
  // total.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (moveNew(from, folder + "/" + name)) {
      download.name = name;
      download.path = folder + "/" + name;
      download.state = Download::State::done;
      if (download.received < download.total) download.received = download.total;
      return;
    }
    failure = errno;
    if (failure != EEXIST) break;
    // A file of that name appeared while it downloaded: the next free name.
    std::set<std::string> taken = runningNames();
    taken.insert(name);
    name = model::uniqueDownloadName(
        transfer.suggested,
        [&folder](const std::string& candidate) { return present(folder + "/" + candidate); },
        taken);
  }
  // After a failed move, the download is logged, marked failed, and its staged file deleted.
  HostLog::write("a finished download could not be moved to " + folder + ": " +
                 std::strerror(failure));
  download.state = Download::State::failed;
  std::error_code error;
  std::filesystem::remove(from, error);
}

void DownloadsHost::save() {
  // Copies list_'s saved form into the store and flushes it.
  store_->value.items = list_.saved();
  store_->flush();
}

const Download* DownloadsHost::find(std::int64_t id) const {
  for (const Download& item : list_.items()) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

boost::json::object DownloadsHost::describe(const Download& download) {
  boost::json::object object{{"id", download.id},
                             {"name", download.name},
                             {"path", download.path},
                             {"url", download.url},
                             {"state", model::stateName(download.state)},
                             {"status", download.status()},
                             {"received", download.received},
                             {"total", download.total}};
  // finished is null for a download that has not finished.
  object["finished"] = download.finished ? boost::json::value(model::isoDate(*download.finished))
                                         : boost::json::value(nullptr);
  return object;
}

boost::json::object DownloadsHost::list() const {
  boost::json::array items;
  for (const Download& item : list_.items()) items.push_back(describe(item));
  return {{"downloads", std::move(items)}};
}

boost::json::object DownloadsHost::cancel(const Words& words, DevTools* devtools) {
  // Words are expected as "download cancel <id>". This only asks Chromium to cancel; the state
  // changes when Chromium reports the transfer as canceled.
  if (words.size() != 3) return refusal("usage: vesk download cancel <id>");
  std::optional<std::int64_t> id = idOf(words[2]);
  if (!id) return refusal("usage: vesk download cancel <id>");
  const Download* download = find(*id);
  if (!download) return refusal("no download " + words[2] + "; `vesk download list` shows them");
  if (download->stopped()) return refusal("download " + words[2] + " is not running");
  for (auto& [guid, transfer] : transfers_) {
    if (transfer.id != *id) continue;
    if (!devtools) return refusal("Vesk's browser is not up yet; try again in a moment");
    transfer.cancelAsked = true;
    devtools->call("Browser.cancelDownload", {{"guid", guid}});
    return {{"canceled", *id}};
  }
  // A download marked running but without a transfer, for example one from before a restart, is
  // refused as not running.
  return refusal("download " + words[2] + " is not running");
}

boost::json::object DownloadsHost::remove(const Words& words) {
  if (words.size() < 3) return refusal("usage: vesk download remove <id...> | --all");
  std::vector<std::int64_t> ids;
  // --all is accepted only on its own.
  if (words.size() == 3 && words[2] == "--all") {
    ids = list_.removable();
    if (ids.empty()) return refusal(list_.nothingRemovable());
  } else {
    // Every id is checked before anything is removed, so one bad id refuses the whole request.
    for (std::size_t i = 2; i < words.size(); ++i) {
      std::optional<std::int64_t> id = idOf(words[i]);
      if (!id) return refusal("usage: vesk download remove <id...> | --all");
      const Download* download = find(*id);
      if (!download)
        return refusal("no download " + words[i] + "; `vesk download list` shows them");
      if (!download->stopped()) {
        return refusal("download " + words[i] + " is still running; vesk download cancel " +
                       words[i] + " stops it");
      }
      ids.push_back(*id);
    }
  }
  std::vector<model::RemovedDownload> removed = list_.remove(ids);
  boost::json::array named;
  for (const auto& record : removed) named.push_back(record.download.id);
  // Removed records are kept only in memory, and restore can bring them back during this run.
  removed_.insert(removed_.end(), removed.begin(), removed.end());
  save();
  return {{"removed", std::move(named)}};
}

boost::json::object DownloadsHost::restore(const Words& words) {
  if (words.size() < 3) return refusal("usage: vesk download restore <id...>");
  std::vector<model::RemovedDownload> records;
  std::set<std::int64_t> wanted;
  for (std::size_t i = 2; i < words.size(); ++i) {
    std::optional<std::int64_t> id = idOf(words[i]);
    if (!id) return refusal("usage: vesk download restore <id...>");
    // Searches from the newest record, so an id removed more than once comes back as its latest
    // removal.
    auto record = std::find_if(removed_.rbegin(), removed_.rend(),
                               [&](const auto& each) { return each.download.id == *id; });
    if (record == removed_.rend()) {
      return refusal("download " + words[i] + " was not removed since Vesk opened");
    }
    // An id named twice is restored once.
    if (wanted.insert(*id).second) records.push_back(*record);
  }
  list_.restore(records);
  // Every record with a restored id is erased, older duplicates included.
  std::erase_if(removed_, [&](const auto& each) { return wanted.count(each.download.id) > 0; });
  boost::json::array named;
  for (const auto& record : records) named.push_back(record.download.id);
  save();
  return {{"restored", std::move(named)}};
}

std::variant<std::int64_t, boost::json::object> DownloadsHost::startRetry(const Words& words,
                                                                          DevTools* devtools,
                                                                          std::string& targetId) {
  // --window is refused wherever it appears, before the usage check.
  for (const std::string& word : words) {
    if (word == "--window") {
      return refusal("this host has no windows: vesk download retry <id> downloads it again");
    }
  }
  if (words.size() != 3) return refusal("usage: vesk download retry <id>");
  std::optional<std::int64_t> id = idOf(words[2]);
  if (!id) return refusal("usage: vesk download retry <id>");
  const Download* download = find(*id);
  if (!download) return refusal("no download " + words[2] + "; `vesk download list` shows them");
  if (!download->stopped()) return refusal("download " + words[2] + " is still running");
  if (!devtools) return refusal("Vesk's browser is not up yet; try again in a moment");
  // The id the next download will get. Any download whose id is at least this began after the tab
  // was opened.
  std::int64_t before = nextId_;
  // The new tab starts the download and closes itself.
  boost::json::object created =
      devtools->call("Target.createTarget", {{"url", download->url}, {"background", true}});
  targetId = base::stringOr(created, "targetId");
  return before;
}

std::optional<boost::json::object> DownloadsHost::startedAfter(std::int64_t after) const {
  for (const Download& item : list_.items()) {
    // Returns the first item in list order whose id is at least after.
    if (item.id >= after) return describe(item);
  }
  return std::nullopt;
}

boost::json::object runDownloads(HostQueue& queue, BrowserLink& link, DownloadsHost& downloads,
                                 const std::vector<std::string>& words) {
  // With no verb given, the command lists the downloads.
  const std::string verb = words.size() >= 2 ? words[1] : "list";
  if (verb == "list") return queue.run([&] { return downloads.list(); });
  if (verb == "cancel") return queue.run([&] { return downloads.cancel(words, link.devtools()); });
  if (verb == "remove") return queue.run([&] { return downloads.remove(words); });
  if (verb == "restore") return queue.run([&] { return downloads.restore(words); });
  if (verb != "retry") return refusal("usage: vesk download list|cancel|retry|remove|restore");
  std::string targetId;
  // Each step runs on the queue, while the sleeps happen outside it, so download events can be
  // handled between polls.
  auto started = queue.run([&] { return downloads.startRetry(words, link.devtools(), targetId); });
  if (auto* refused = std::get_if<boost::json::object>(&started)) return *refused;
  std::int64_t after = std::get<std::int64_t>(started);
  // 300 polls of 50 ms give the 15 seconds named in the refusal.
  for (int wait = 0; wait < 300; ++wait) {
    if (auto begun = queue.run([&] { return downloads.startedAfter(after); })) return *begun;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // When nothing began, the retry tab is closed, and any error from closing it is ignored.
  queue.run([&] {
    try {
      if (DevTools* devtools = link.devtools(); devtools && !targetId.empty()) {
        devtools->call("Target.closeTarget", {{"targetId", targetId}});
      }
    } catch (const std::exception&) {
    }
  });
  return refusal("the link did not start a download again within 15 seconds");
}

}  // namespace vesk::host
