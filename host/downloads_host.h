#pragma once
// Chromium's downloads made the browser's list: Chromium saves into a hidden staging folder
// under names of its own, and each finished file moves to a unique name in the downloads
// folder, never over another file. The list is kept in downloads.json between runs; the
// `download` answers list, cancel, retry, remove and restore.

#include <boost/json/object.hpp>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/model/downloads.h"
#include "core/model/json_file.h"
#include "host/browser_link.h"

namespace vesk::host {

class DownloadsHost : public BrowserLink::Part {
 public:
  using Words = std::vector<std::string>;

  /// Restores the saved list from `hostFolder`/downloads.json; on the host queue.
  DownloadsHost(const std::string& hostFolder, base::Scheduler& scheduler);
  ~DownloadsHost() override;

  /// The folder files land in: the `downloads` setting, else the desktop's download folder
  /// (`xdg-user-dir DOWNLOAD`), else ~/Downloads.
  static std::string folderFor(const std::optional<std::string>& setting, const std::string& home);

  /// Why files can't land in `folder`, in a sentence for the Owner; absent when they can: it
  /// is a folder (or can be made as one) in which a file can be made now.
  static std::optional<std::string> unusableFolder(const std::string& folder);

  /// Told of each download as it begins: the frame it began in (a page's main frame has
  /// the page's target id) and its address. On the host queue.
  void onBegan(std::function<void(const std::string& frameId, const std::string& url)> began) {
    began_ = std::move(began);
  }

  /// A new downloads folder; Chromium is told when connected. On the host queue.
  void setFolder(const std::string& folder, DevTools* devtools);

  void connected(DevTools& devtools) override;
  void event(DevTools& devtools, const std::string& method, const boost::json::object& params,
             const std::string& session) override;

  // The `download` answers, each run on the host queue; `retry` also needs to wait for
  // Chromium's events, so it is given the queue and waits off it.
  boost::json::object list() const;
  boost::json::object cancel(const Words& words, DevTools* devtools);
  boost::json::object remove(const Words& words);
  boost::json::object restore(const Words& words);
  /// Starts the transfer again; answers the new download's id, or the refusal.
  std::variant<std::int64_t, boost::json::object> startRetry(const Words& words, DevTools* devtools,
                                                             std::string& targetId);
  /// The download started since `after` (the id counter when the retry began), if any.
  std::optional<boost::json::object> startedAfter(std::int64_t after) const;
  std::int64_t nextId() const { return nextId_; }

  const model::Downloads& downloads() const { return list_; }
  const std::string& staging() const { return staging_; }

  static boost::json::object describe(const model::Download& download);

 private:
  struct Transfer {
    std::int64_t id = 0;
    bool cancelAsked = false;
    std::string suggested;
    /// Where it was staged and where it lands: a folder changed meanwhile is for later ones.
    std::string staging;
    std::string folder;
  };
  std::function<void(const std::string&, const std::string&)> began_;
  void applyBehavior(DevTools& devtools);
  void began(const boost::json::object& params);
  void progressed(const boost::json::object& params);
  void finish(model::Download& download, const std::string& guid, const Transfer& transfer);
  void save();
  std::set<std::string> runningNames() const;
  const model::Download* find(std::int64_t id) const;

  std::unique_ptr<model::JSONFile<model::SavedDownloads>> store_;
  const base::Clock& clock_;
  model::Downloads list_;
  std::vector<model::RemovedDownload> removed_;
  std::map<std::string, Transfer> transfers_;  // by Chromium's guid
  std::int64_t nextId_ = 1;
  std::string folder_;
  std::string staging_;
};

/// The `download` words: each step on the host queue; a retry waits off it for Chromium to
/// report the new download.
boost::json::object runDownloads(HostQueue& queue, BrowserLink& link, DownloadsHost& downloads,
                                 const std::vector<std::string>& words);

}  // namespace vesk::host
