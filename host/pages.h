#pragma once
// What the agent-tab registry needs from the browser engine: background pages it can open,
// list, close, bring forward and caption, and the browser's DevTools address.

#include <map>
#include <string>

namespace vesk::host {

struct PageInfo {
  std::string title;
  std::string url;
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

  /// The browser-level DevTools WebSocket URL. Throws std::runtime_error while the
  /// browser is not up.
  virtual std::string devtoolsUrl() = 0;
};

}  // namespace vesk::host
