#pragma once
// The settings' own browser-level DevTools session on the host's Chromium connection: taken
// once Chromium is up and again after each restart, its events handed to the host queue, where
// the parts that apply settings to Chromium (the location, downloads) hear of each new
// connection and event. Its own session keeps its auto-attach and download events apart from
// the host's and the agents'.

#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_queue.h"

namespace vesk::browser {
class CDPConnection;
}

namespace vesk::host {

/// Issues DevTools commands at browser level or in a session; throws as CDPConnection does.
class DevTools {
 public:
  virtual ~DevTools() = default;
  virtual boost::json::object call(const std::string& method, const boost::json::object& params,
                                   const std::string& session = {}, double timeout = 10) = 0;

  /// Told once a command sent with `send` is answered: its error's message, or none.
  using Answered = std::function<void(const std::optional<std::string>& error)>;
  /// Sends a command without waiting for its answer, which `answered` is told of on whichever
  /// thread gets it. DevTools carries out one session's commands in the order they are sent,
  /// so a command that only has to follow another need not wait for it. This one waits:
  /// peers without a connection of their own (tests) answer in place.
  virtual void send(const std::string& method, const boost::json::object& params,
                    const std::string& session, const Answered& answered) {
    std::optional<std::string> error;
    try {
      call(method, params, session);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    if (answered) answered(error);
  }
};

class BrowserLink {
 public:
  /// A piece of the host that drives Chromium; every call comes on the host queue.
  class Part {
   public:
    virtual ~Part() = default;
    /// A new connection to a new or restarted Chromium: apply everything again.
    virtual void connected(DevTools& devtools) = 0;
    virtual void event(DevTools& devtools, const std::string& method,
                       const boost::json::object& params, const std::string& session) = 0;
  };
  explicit BrowserLink(HostQueue& queue);
  ~BrowserLink();
  BrowserLink(const BrowserLink&) = delete;
  BrowserLink& operator=(const BrowserLink&) = delete;

  void add(Part& part) { parts_.push_back(&part); }

  /// Takes a browser session on a new Chromium connection in the background (dropping the
  /// old one) and tells the parts.
  void connect(std::shared_ptr<browser::CDPConnection> connection);

  /// Drops the connection and forgets the parts; later events go nowhere. On the queue only.
  void detach();

  /// The live connection's commands; null before the first connection. On the queue only.
  DevTools* devtools();

 private:
  class Live;
  void attach(std::shared_ptr<browser::CDPConnection> connection, std::uint64_t generation);

  HostQueue& queue_;
  std::vector<Part*> parts_;
  std::shared_ptr<Live> live_;  // on the queue only
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  bool ending_ = false;
  std::vector<std::thread> connectors_;
};

}  // namespace vesk::host
