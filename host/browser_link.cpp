/*
 * Keeps a browser-level DevTools session on a CDP connection and passes its events to the
 * registered parts on the host queue. connect starts one thread per connection that attaches to
 * the browser target, then posts the switch to the new Live onto the queue; a generation counter
 * lets only the latest connect take effect, and ending_ stops late ones. Live sends commands that
 * name no session on its own session, and lets through only events of that session and of the
 * child sessions it saw attached. mutex_ guards generation_, ending_ and connectors_, while live_
 * and parts_ are changed in queue tasks and detach.
 */
#include "host/browser_link.h"

#include <optional>
#include <set>

#include "browser/cdp_connection.h"
#include "core/base/json.h"
#include "host/host_log.h"

namespace vesk::host {

// Its own browser session on the connection: commands without a session go out on it, and its
// events come back as browser-level ones (no session), those of the sessions it attached
// under their own; everything else on the connection is the host's or the agents'.
class BrowserLink::Live : public DevTools {
 public:
  explicit Live(std::shared_ptr<browser::CDPConnection> connection)
      : connection_(std::move(connection)) {}
  // listener_ stays 0 until attach registers the listener, so a Live built but never registered
  // removes nothing.
  ~Live() override {
    if (listener_) connection_->removeEventListener(listener_);
  }
  boost::json::object call(const std::string& method, const boost::json::object& params,
                           const std::string& session, double timeout) override {
    // An empty session means this link's own, so parts can send browser-level commands without
    // knowing the session id.
    return connection_->call(method, params, session.empty() ? own() : session, timeout);
  }
  void send(const std::string& method, const boost::json::object& params,
            const std::string& session, const Answered& answered) override {
    // The callback turns the connection's outcome into an error text or nullopt; an empty
    // `answered` is allowed and simply not called.
    connection_->send(method, params, session.empty() ? own() : session,
                      [answered](browser::CDPConnection::Outcome outcome) {
                        if (!answered) return;
                        if (auto* error = std::get_if<browser::CDPError>(&outcome)) {
                          return answered(std::string(error->what()));
                        }
                        answered(std::nullopt);
                      });
  }
  std::string own() {
    std::lock_guard lock(mutex_);
    return session_;
  }
  // On the receive thread: whether the event is this link's, and under which session.
  std::optional<std::string> sessionOf(const std::string& method, const boost::json::object& params,
                                       const std::string& session) {
    std::lock_guard lock(mutex_);
    if (session.empty() || session_.empty()) return std::nullopt;
    if (session != session_ && !children_.contains(session)) return std::nullopt;
    if (session == session_) {
      // Children are learned from the own session's attach and detach events, so a child's later
      // events pass the check above.
      if (method == "Target.attachedToTarget") {
        children_.insert(base::stringOr(params, "sessionId"));
      } else if (method == "Target.detachedFromTarget") {
        children_.erase(base::stringOr(params, "sessionId"));
      }
      return std::string();
    }
    return session;
  }
  void setSession(std::string session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
  }

  std::shared_ptr<browser::CDPConnection> connection_;
  int listener_ = 0;

 private:
  std::mutex mutex_;
  std::string session_;
  std::set<std::string> children_;
};

BrowserLink::BrowserLink(HostQueue& queue) : queue_(queue) {}

// ending_ is set first so connect adds no more threads; the threads are joined outside the lock,
// so nothing waiting on mutex_ is held up for the length of an attach.
BrowserLink::~BrowserLink() {
  std::vector<std::thread> connectors;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    connectors.swap(connectors_);
  }
  for (std::thread& connector : connectors) connector.join();
}

void BrowserLink::connect(std::shared_ptr<browser::CDPConnection> connection) {
  std::lock_guard lock(mutex_);
  if (ending_) return;
  // Each connect gets a new generation; only the attach whose generation is still current when its
  // queued task runs installs its Live.
  std::uint64_t generation = ++generation_;
  // Attaching waits for Chromium: never on the queue, nor on the caller's thread.
  connectors_.emplace_back([this, generation, connection = std::move(connection)] {
    try {
      attach(connection, generation);
    } catch (const std::exception& error) {
      HostLog::write(std::string("settings can't reach Chromium: ") + error.what());
    }
  });
}

void BrowserLink::attach(std::shared_ptr<browser::CDPConnection> connection,
                         std::uint64_t generation) {
  // The listener holds only a weak reference, so the Live lives as long as live_ or a pending
  // switch task holds it.
  auto live = std::make_shared<Live>(connection);
  std::weak_ptr<Live> weak = live;
  live->listener_ = connection->addEventListener([this, weak](const std::string& method,
                                                              const boost::json::object& params,
                                                              const std::string& eventSession) {
    std::shared_ptr<Live> receiving = weak.lock();
    if (!receiving) return;
    std::optional<std::string> session = receiving->sessionOf(method, params, eventSession);
    if (!session) return;
    // The event's parts are copied into the task, since parts handle events on the queue, not on
    // the receive thread.
    queue_.post([this, weak, method, params, session = *session] {
      std::shared_ptr<Live> from = weak.lock();
      if (!from || from != live_) return;  // an event of a connection since replaced
      // A part that throws is logged, and the remaining parts still get the event.
      for (Part* part : parts_) {
        try {
          part->event(*from, method, params, session);
        } catch (const std::exception& error) {
          HostLog::write("settings: " + method + " not handled: " + error.what());
        }
      }
    });
  });
  // Blocks until Chromium answers or the timeout passes, which is why attach runs on a connector
  // thread.
  boost::json::object attached =
      connection->call("Target.attachToBrowserTarget", {}, std::nullopt, 10);
  std::string session = base::stringOr(attached, "sessionId");
  // Without a session id nothing can be routed; the throw ends up in connect's log line.
  if (session.empty()) throw std::runtime_error("Chromium gave no browser session");
  // The listener is already registered, but events pass sessionOf only from here on.
  live->setSession(session);
  queue_.post([this, live, generation] {
    {
      std::lock_guard lock(mutex_);
      // A later connect or an ending link makes this attach's Live be dropped unused.
      if (generation != generation_ || ending_) return;
    }
    // Replacing live_ makes events still queued from the old Live fail the check in the event
    // task.
    live_ = live;
    for (Part* part : parts_) {
      try {
        part->connected(*live);
      } catch (const std::exception& error) {
        HostLog::write(std::string("settings not applied to Chromium: ") + error.what());
      }
    }
  });
}

void BrowserLink::detach() {
  {
    std::lock_guard lock(mutex_);
    // A switch still queued will now return early, so no part is connected after detach; the
    // connector threads are joined only by the destructor.
    ending_ = true;
  }
  live_.reset();
  parts_.clear();
}

// Null before the first attach completes and after detach.
DevTools* BrowserLink::devtools() { return live_.get(); }

}  // namespace vesk::host
