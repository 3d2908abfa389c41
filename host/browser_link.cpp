#include "host/browser_link.h"

#include "browser/cdp_connection.h"
#include "host/host_log.h"

namespace vesk::host {

class BrowserLink::Live : public DevTools {
 public:
  explicit Live(std::shared_ptr<browser::CDPConnection> connection)
      : connection_(std::move(connection)) {}
  boost::json::object call(const std::string& method, const boost::json::object& params,
                           const std::string& session, double timeout) override {
    std::optional<std::string> target;
    if (!session.empty()) target = session;
    return connection_->call(method, params, target, timeout);
  }
  std::shared_ptr<browser::CDPConnection> connection_;
};

BrowserLink::BrowserLink(HostQueue& queue, std::function<std::string()> url)
    : queue_(queue), url_(std::move(url)) {}

BrowserLink::~BrowserLink() {
  std::vector<std::thread> connectors;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    connectors.swap(connectors_);
  }
  for (std::thread& connector : connectors) connector.join();
}

void BrowserLink::connect() {
  std::lock_guard lock(mutex_);
  if (ending_) return;
  std::uint64_t generation = ++generation_;
  // Waiting for the address may take as long as a Chromium start: never on the queue.
  connectors_.emplace_back([this, generation] {
    try {
      std::string url = url_();
      attach(url, generation);
    } catch (const std::exception& error) {
      HostLog::write(std::string("settings can't reach Chromium: ") + error.what());
    }
  });
}

void BrowserLink::attach(const std::string& url, std::uint64_t generation) {
  std::shared_ptr<browser::CDPConnection> connection = browser::CDPConnection::open(url);
  auto live = std::make_shared<Live>(connection);
  std::weak_ptr<Live> weak = live;
  connection->setEventHandler([this, weak](const std::string& method,
                                           const boost::json::object& params,
                                           const std::string& session) {
    queue_.post([this, weak, method, params, session] {
      std::shared_ptr<Live> from = weak.lock();
      if (!from || from != live_) return;  // an event of a connection since replaced
      for (Part* part : parts_) {
        try {
          part->event(*from, method, params, session);
        } catch (const std::exception& error) {
          HostLog::write("settings: " + method + " not handled: " + error.what());
        }
      }
    });
  });
  queue_.post([this, live, generation] {
    {
      std::lock_guard lock(mutex_);
      if (generation != generation_ || ending_) return;
    }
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
    ending_ = true;
  }
  live_.reset();
  parts_.clear();
}

DevTools* BrowserLink::devtools() { return live_.get(); }

}  // namespace vesk::host
