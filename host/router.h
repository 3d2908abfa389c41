#pragma once
// The host's answer to a control-socket command: the command table names the row the
// browser's words carry out, and the row's group picks the handler. Groups with no handler
// here say so plainly; words that match no row are not known.

#include <boost/json/object.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vesk::host {

class Router {
 public:
  using Words = std::vector<std::string>;
  /// Carries out one command of its group; refusals are `{"error": text}` objects.
  using Handler = std::function<boost::json::object(const Words& words)>;

  /// The handlers by group name (`agent`, `code`, …).
  explicit Router(std::map<std::string, Handler> handlers);

  /// The reply object for one request's words. Every reply is an object; the handler gets
  /// the words unchanged.
  boost::json::object run(const Words& words) const;

 private:
  std::map<std::string, Handler> handlers_;
};

/// The refusal for a group this host has no handler for.
boost::json::object notAvailable(const std::string& group);

}  // namespace vesk::host
