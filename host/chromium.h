#pragma once
// The host's Chromium: started with the host's own profile and DevTools on a pipe (it
// listens nowhere), watched and started again when it dies, and driven over that one
// DevTools connection for the pages the agent tabs live in.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/pages.h"

namespace vesk::browser {
class CDPConnection;
}

namespace vesk::host {

class Chromium : public Pages {
 public:
  struct Options {
    std::string program = "/usr/bin/chromium";
    /// The host's folder; the profile is its "chromium" folder.
    std::string folder;
    bool headed = false;
    /// How long a start may take before it counts as failed.
    double startSeconds = 30;
  };
  /// Told, on the watching thread, that a new Chromium is up; gets the pages last known of
  /// the one that died.
  using RestartHandler = std::function<void(const std::map<std::string, PageInfo>& lastKnown)>;
  using PageGoneHandler = std::function<void(const std::string& targetId)>;
  /// Told, on the DevTools receive thread, of a page that appeared or changed its address or
  /// title; it must return at once.
  using PageChangedHandler = std::function<void(const std::string& targetId, const PageInfo& page)>;
  /// Told, on the DevTools receive thread, of a new page that another page opened (a popup:
  /// `window.open`, a link to a new window), before `PageChangedHandler` is; it must return at
  /// once.
  using PopupHandler = std::function<void(const std::string& targetId, const std::string& openerId,
                                          const PageInfo& page)>;

  explicit Chromium(Options options);
  ~Chromium() override;

  /// Starts Chromium and connects to it; throws std::runtime_error when it does not come up.
  void start();
  /// Closes Chromium (SIGTERM, then SIGKILL after a grace period); no restart follows.
  void stop();

  void onRestart(RestartHandler handler) { restarted_ = std::move(handler); }
  void onPageGone(PageGoneHandler handler) { pageGone_ = std::move(handler); }
  void onPageChanged(PageChangedHandler handler) { pageChanged_ = std::move(handler); }
  void onPopup(PopupHandler handler) { popup_ = std::move(handler); }
  /// Told, on the starting thread, of each new browser's connection before it is used.
  void onConnected(std::function<void(std::shared_ptr<browser::CDPConnection>)> handler) {
    connected_ = std::move(handler);
  }
  /// Where `devtoolsUrl` comes from once the browser is up (the agent gateway).
  void setDevtoolsUrl(std::function<std::string()> source) { devtoolsUrl_ = std::move(source); }

  /// The live browser's connection; throws std::runtime_error while it is starting again.
  std::shared_ptr<browser::CDPConnection> connection();
  /// Waits (up to 20 s) until the browser is up with its agent tabs; throws when it isn't.
  void waitReady();

  /// The running browser's process id (0 while there is none).
  pid_t pid() const;

  std::string open(const std::string& url) override;
  std::map<std::string, PageInfo> pages() override;
  void close(const std::string& targetId) override;
  void bringToFront(const std::string& targetId) override;
  void drawCaption(const std::string& targetId, const std::string& text) override;
  bool keepScript(const std::string& targetId, const std::string& slot,
                  const PageScript& script) override;
  std::string devtoolsUrl() override;

  /// The script that draws (or with an empty text removes) a caption on a page.
  static std::string captionScript(const std::string& text);

 private:
  struct Run;
  std::shared_ptr<Run> launch();
  void connect(Run& run, std::shared_ptr<browser::CDPConnection> cdp);
  void supervise();
  std::shared_ptr<Run> live();
  std::shared_ptr<browser::CDPConnection> connection(const std::shared_ptr<Run>& run);

  Options options_;
  std::string profile_;
  RestartHandler restarted_;
  PageGoneHandler pageGone_;
  PageChangedHandler pageChanged_;
  PopupHandler popup_;
  std::function<void(std::shared_ptr<browser::CDPConnection>)> connected_;
  std::function<std::string()> devtoolsUrl_;
  std::atomic<pid_t> pid_{0};
  std::atomic<bool> ending_{false};
  // Set by stop() when the browser outlives its kill: the supervisor stops waiting for it.
  std::atomic<bool> abandoned_{false};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<Run> run_;  // the live browser; empty while it is starting again
  bool ready_ = false;        // its agent tabs are open again, so agents may connect
  bool stopping_ = false;
  bool exited_ = false;
  std::thread supervisor_;
};

}  // namespace vesk::host
