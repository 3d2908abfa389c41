#pragma once
// What the agent-tab registry needs from the browser engine: background pages it can open,
// list, close, bring forward and caption, and the browser's DevTools address.

#include <functional>
#include <map>
#include <string>

namespace vesk::host {

struct PageInfo {
  std::string title;
  std::string url;
};

/// A script the host keeps on one of its pages, on its own DevTools session of the page.
struct PageScript {
  /// Evaluated in the current document and in every new one.
  std::string source;
  /// When not empty: made a function of the page (Runtime.addBinding) before `source` runs.
  std::string binding;
  /// Told of each call of `binding` with its argument; it must return at once.
  std::function<void(const std::string& payload)> called;
};

class Pages {
 public:
  virtual ~Pages() = default;

  /// Opens `url` in a new background page and returns its target id. Throws
  /// std::runtime_error with a reason the agent can read.
  virtual std::string open(const std::string& url) = 0;

  /// The browser's page targets now, by target id.
  virtual std::map<std::string, PageInfo> pages() = 0;

  /// Closes the page; a page that is already gone is not an error.
  virtual void close(const std::string& targetId) = 0;

  /// Brings the page forward in the Owner's window (nothing to do without a window).
  virtual void bringToFront(const std::string& targetId) = 0;

  /// Draws `text` along the bottom of the page, or removes the note when it is empty.
  virtual void drawCaption(const std::string& targetId, const std::string& text) = 0;

  /// Keeps `script` on the page under `slot`, in place of the one kept there before. False
  /// when this browser keeps no scripts (nothing happened); throws std::runtime_error when the
  /// page can't be reached.
  virtual bool keepScript(const std::string& /*targetId*/, const std::string& /*slot*/,
                          const PageScript& /*script*/) {
    return false;
  }

  /// The browser-level DevTools WebSocket URL. Throws std::runtime_error while the
  /// browser is not up.
  virtual std::string devtoolsUrl() = 0;
};

}  // namespace vesk::host
