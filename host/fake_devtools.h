/*
 * Each call is stored in order with its method, params and session. The reply comes from `answer`
 * when one is set, else it is an empty object. methods() renders the log as method@session for
 * comparing in one assertion.
 */
#pragma once
// For tests: a DevTools peer that records every command and answers from a script.

#include <boost/json/object.hpp>
#include <functional>
#include <string>
#include <vector>

#include "host/browser_link.h"

namespace vesk::host {

class FakeDevTools : public DevTools {
 public:
  struct Call {
    std::string method;
    boost::json::object params;
    std::string session;
  };
  boost::json::object call(const std::string& method, const boost::json::object& params,
                           const std::string& session, double) override {
    calls.push_back({method, params, session});
    if (answer) return answer(method, params);
    return {};
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const Call& each : calls)
      names.push_back(each.method + (each.session.empty() ? "" : "@" + each.session));
    return names;
  }

  std::vector<Call> calls;
  std::function<boost::json::object(const std::string&, const boost::json::object&)> answer;
};

}  // namespace vesk::host
