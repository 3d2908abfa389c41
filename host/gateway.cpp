#include "host/gateway.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "browser/cdp_connection.h"
#include "core/agent/agent_command.h"
#include "core/agent/agent_log.h"
#include "core/agent/agent_reach.h"
#include "core/agent/devtools_framing.h"
#include "core/agent/devtools_relay.h"
#include "core/agent/read_only.h"
#include "core/agent/read_only_press.h"
#include "core/base/json.h"
#include "host/agent_tokens.h"
#include "host/control_server.h"

namespace vesk::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using agent::AgentCommand;
namespace ReadOnly = agent::AgentReadOnly;

namespace {

constexpr std::size_t kHeadLimit = 8 * 1024;
// How long a read-only agent's press or key waits for the look at the page.
constexpr auto kLookFor = std::chrono::seconds(3);
// How long events about a new target wait for its owner to be known.
constexpr auto kHoldFor = std::chrono::seconds(2);

const char* kNoTarget = "No target with given id found";
const char* kNoSession = "No session with given id";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string acceptKey(std::string_view key) {
  std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length));
}

std::string frameHeader(int opcode, std::size_t length) {
  std::string header(1, static_cast<char>(0x80 | opcode));
  if (length < 126) {
    header.push_back(static_cast<char>(length));
  } else if (length < 65536) {
    header.push_back(126);
    header.push_back(static_cast<char>(length >> 8));
    header.push_back(static_cast<char>(length & 0xff));
  } else {
    header.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      header.push_back(static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xff));
    }
  }
  return header;
}

std::string httpReply(int status, const char* reason, const std::string& body,
                      const char* type = "text/plain; charset=UTF-8") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

struct TargetInfo {
  std::string type;
  std::string parentId;
  std::string openerId;
  std::string title;
  std::string url;
  Clock::time_point born = Clock::now();
};

}  // namespace

struct Connection;

struct Pending {
  enum class Kind { client, browserSession, internal };
  Kind kind = Kind::internal;
  std::shared_ptr<Connection> connection{};
  json::value clientId{};
  std::string method{};
  std::string tab{};
  std::string attachTarget{};  // Target.attachToTarget's target, to own its session
  std::string session{};       // where it went
  Clock::time_point sent = Clock::now();
  Clock::time_point arrived{};        // when the client's command came
  bool filterCookies = false;         // the reply keeps only the cookies of the agent's sites
  std::optional<std::string> site{};  // what the agent log shows for a Storage call
  /// For an internal call: told its result, or null for an error.
  std::function<void(const json::object*)> then{};
};

// A client's message and when it came, for the agent log.
struct Incoming {
  std::string text;
  Clock::time_point arrived;
};

struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(tcp::socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}

  tcp::socket socket;
  // Until the upgrade, the end of the head's time; once closing, of the close's.
  asio::steady_timer deadline;
  std::uint64_t serial = 0;  // in the order accepted, for making room
  bool upgraded = false;
  // Bytes of the client's messages held in `waiting` and `behind`.
  std::size_t heldBytes = 0;
  std::string agent;
  bool seesAll = false;
  bool readOnly = false;
  // A read-only agent's press or key being judged holds back its later commands.
  bool judging = false;
  std::deque<Incoming> behind;
  // When the command being dispatched came, and the site it names for the log.
  Clock::time_point arrived{};
  std::optional<std::string> site;
  std::chrono::system_clock::time_point connectedAt{};
  std::map<std::string, agent::AgentReadOnly::HeldInputs> inputs;  // by session
  beast::flat_buffer head;
  std::optional<http::request_parser<http::empty_body>> parser;
  agent::WebSocketReader reader;
  std::array<char, 64 * 1024> piece{};
  struct Out {
    std::string header;
    std::string payload;
    // A relayed message's text, written from `from` up to `to`, then `trailer`.
    std::vector<std::string> pieces{};
    std::size_t from = 0;
    std::size_t to = 0;
    std::string trailer{};
    std::size_t bytes() const {
      return header.size() + payload.size() + (to - from) + trailer.size();
    }
  };
  std::deque<Out> out;
  std::size_t outBytes = 0;  // of every message in `out`
  bool writing = false;
  bool closing = false;  // a close frame went out, or the socket is ending
  bool closed = false;
  std::string browserSession;
  std::vector<Incoming> waiting;             // messages that came before the browser session
  std::map<std::string, std::string> owned;  // sessions -> their targets
  std::set<std::string> shown;               // targets it was told of
  struct Held {
    std::string targetId;
    Clock::time_point until;
    json::value message;
    std::string session;
  };
  std::deque<Held> held;
};

struct Gateway::Impl : std::enable_shared_from_this<Gateway::Impl> {
  Impl(AgentTokens& t, Hooks h, GatewayLimits l) : tokens(t), hooks(std::move(h)), limits(l) {}

  AgentTokens& tokens;
  Hooks hooks;
  GatewayLimits limits;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer ticker{io};
  asio::steady_timer acceptPause{io};
  bool outOfDescriptors = false;  // said in the log once per spell
  // Connections still on their head, oldest first.
  std::map<std::uint64_t, std::weak_ptr<Connection>> heads;
  std::uint64_t nextSerial = 0;
  std::thread thread;
  std::atomic<int> port{0};

  // The gateway's thread only.
  std::shared_ptr<browser::CDPConnection> cdp;
  json::object version;
  std::map<std::string, TargetInfo> targets;
  std::map<std::string, std::string> tabOfPage;    // page target -> its tab target
  std::map<std::string, std::string> tabSessions;  // the gateway's own tab sessions -> tab
  std::set<std::shared_ptr<Connection>> connections;
  std::map<std::string, std::weak_ptr<Connection>> sessions;
  std::map<std::int64_t, Pending> pending;
  std::int64_t nextId = browser::CDPConnection::kRelayIds;
  // Every socket accepted, so that stopping closes those still reading their head too.
  std::vector<std::weak_ptr<Connection>> accepted;

  // The agents' sessions as the receive thread of Chromium's connection asks for them, to
  // hand their events over as text.
  struct RelayedSessions {
    std::mutex lock;
    std::set<std::string, std::less<>> ids;
  };
  std::shared_ptr<RelayedSessions> relayed = std::make_shared<RelayedSessions>();

  // Work from other threads is taken only until the gateway stops: a handler queued after
  // its last run would keep the gateway's state alive through the queue it sits in.
  std::mutex outsideLock;
  bool outsideOpen = true;

  template <typename Handler>
  void postFromOutside(Handler&& handler) {
    std::lock_guard guard(outsideLock);
    if (outsideOpen) asio::post(io, std::forward<Handler>(handler));
  }

  void ownSession(const std::string& session, const std::shared_ptr<Connection>& c) {
    sessions[session] = c;
    std::lock_guard guard(relayed->lock);
    relayed->ids.insert(session);
  }

  void dropSession(const std::string& session) {
    sessions.erase(session);
    std::lock_guard guard(relayed->lock);
    relayed->ids.erase(session);
  }

  void dropAllSessions() {
    sessions.clear();
    std::lock_guard guard(relayed->lock);
    relayed->ids.clear();
  }

  // The open connections' times by agent, read from other threads.
  mutable std::mutex connectedMutex;
  std::map<std::string, std::multiset<std::chrono::system_clock::time_point>> connectedTimes;

  // Ids stay within Chromium's 32 bits, wrapping past those still awaited.
  std::int64_t newId() {
    do {
      if (nextId >= browser::CDPConnection::kLastId) nextId = browser::CDPConnection::kRelayIds;
      ++nextId;
    } while (pending.contains(nextId));
    return nextId;
  }

  void log(const std::string& line) {
    if (hooks.log) hooks.log(line);
  }

  // --- Listening and HTTP -------------------------------------------------------------

  void accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket s) {
      if (error) {
        if (error == asio::error::operation_aborted) return;
        // The waiting connection stays ready while descriptors lack: accepting at once again
        // would spin on it. Those already open go on meanwhile.
        if (isOutOfDescriptors(error)) return self->pauseAccepting();
        return self->accept();
      }
      self->outOfDescriptors = false;
      ::fcntl(s.native_handle(), F_SETFD, FD_CLOEXEC);
      // Each message goes out in a write of its own: with Nagle's wait, a reply written just
      // after an event would sit until the client acknowledged the event (40 ms on Linux).
      beast::error_code ignored;
      s.set_option(tcp::no_delay(true), ignored);
      auto connection = std::make_shared<Connection>(std::move(s));
      std::erase_if(self->accepted, [](const auto& weak) { return weak.expired(); });
      self->accepted.push_back(connection);
      connection->parser.emplace();
      connection->parser->header_limit(kHeadLimit);
      if (!self->makeRoom()) {
        self->answer(connection, httpReply(503, "Service Unavailable",
                                           "Vesk's DevTools endpoint has too many connections\n"));
      } else {
        self->startHead(connection);
      }
      self->accept();
    });
  }

  static bool isOutOfDescriptors(const beast::error_code& error) {
    if (error.category() != boost::system::system_category()) return false;
    int code = error.value();
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
  }

  void pauseAccepting() {
    if (!outOfDescriptors) {
      outOfDescriptors = true;
      log("the agents' DevTools endpoint is out of file descriptors; it accepts again every " +
          std::to_string(limits.acceptPause.count()) + " ms until there are some");
    }
    acceptPause.expires_after(limits.acceptPause);
    acceptPause.async_wait([self = shared_from_this()](beast::error_code error) {
      if (!error) self->accept();
    });
  }

  // Room for one more connection: past either cap the oldest connection still on its head
  // makes way (a real client sends its head at once, so a flood of idle ones can't keep it
  // out); none when every connection is an agent's WebSocket.
  bool makeRoom() {
    while (heads.size() >= limits.maxHeads ||
           heads.size() + connections.size() >= limits.maxConnections) {
      if (heads.empty()) return false;
      auto oldest = heads.begin();
      auto c = oldest->second.lock();
      heads.erase(oldest);
      if (c) finish(c);
    }
    return true;
  }

  // The head must be whole, and its answer out, within `headTime`.
  void startHead(const std::shared_ptr<Connection>& c) {
    c->serial = ++nextSerial;
    heads[c->serial] = c;
    c->deadline.expires_after(limits.headTime);
    c->deadline.async_wait(
        [self = shared_from_this(), weak = std::weak_ptr<Connection>(c)](beast::error_code error) {
          auto late = weak.lock();
          if (error || !late || late->upgraded) return;
          self->endHead(*late);
          self->finish(late);
        });
    readHead(c);
  }

  void endHead(Connection& c) {
    heads.erase(c.serial);
    c.deadline.cancel();
  }

  void readHead(const std::shared_ptr<Connection>& c) {
    http::async_read_header(c->socket, c->head, *c->parser,
                            [self = shared_from_this(), c](beast::error_code error, std::size_t) {
                              if (c->closed) return;  // timed out, or made way
                              if (error) {
                                if (error == http::error::header_limit) {
                                  return self->answer(
                                      c, httpReply(431, "Request Header Fields Too Large", ""));
                                }
                                return self->answer(c, httpReply(400, "Bad Request", ""));
                              }
                              self->serve(c);
                            });
  }

  // Sends a whole HTTP reply and closes.
  void answer(const std::shared_ptr<Connection>& c, std::string reply) {
    auto text = std::make_shared<std::string>(std::move(reply));
    asio::async_write(c->socket, asio::buffer(*text),
                      [self = shared_from_this(), c, text](beast::error_code, std::size_t) {
                        self->endHead(*c);
                        self->finish(c);
                      });
  }

  bool hostAllowed(std::string_view host) const {
    std::string wanted = ":" + std::to_string(port.load());
    std::string name = lower(host);
    for (const char* allowed : {"127.0.0.1", "localhost", "[::1]"}) {
      if (name == allowed + wanted) return true;
    }
    return false;
  }

  std::string agentUrl(const std::string& token) const {
    return "ws://127.0.0.1:" + std::to_string(port.load()) + "/" + token + "/devtools/browser";
  }

  void serve(const std::shared_ptr<Connection>& c) {
    auto& request = c->parser->get();
    // A web page's request carries an Origin, and a DNS-rebinding one a foreign Host.
    if (request.find(http::field::origin) != request.end() ||
        !hostAllowed(request[http::field::host])) {
      return answer(c, httpReply(403, "Forbidden",
                                 "Vesk's DevTools endpoint takes no requests from web pages\n"));
    }
    agent::AgentRequestTarget target(
        std::string_view(request.target().data(), request.target().size()));
    // The token is the first segment of the path.
    std::string_view path = target.path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string_view token = path.substr(0, path.find('/'));
    std::optional<std::string> agentName = tokens.agentFor(token);
    std::optional<std::string> route;
    if (agentName) route = target.route(token);
    if (!agentName || !route) return answer(c, httpReply(404, "Not Found", "Not found\n"));
    c->agent = *agentName;
    c->seesAll = c->agent == AgentTokens::kUnnamed;
    c->readOnly = hooks.readOnly && hooks.readOnly(c->agent);

    if (*route == "devtools/browser") return upgrade(c, std::string(token));
    if (*route == "json/version") {
      json::object reply = version;
      reply["webSocketDebuggerUrl"] = agentUrl(std::string(token));
      return answer(
          c, httpReply(200, "OK", json::serialize(reply), "application/json; charset=UTF-8"));
    }
    if (*route == "json/list" || *route == "json") {
      json::array list;
      auto owners = ownersNow();
      for (const auto& [id, info] : targets) {
        if (info.type != "page" || !visible(*c, id, owners)) continue;
        list.push_back(json::object{{"description", ""},
                                    {"id", id},
                                    {"title", info.title},
                                    {"type", "page"},
                                    {"url", info.url}});
      }
      return answer(c,
                    httpReply(200, "OK", json::serialize(list), "application/json; charset=UTF-8"));
    }
    answer(c, httpReply(404, "Not Found", "Not found\n"));
  }

  void upgrade(const std::shared_ptr<Connection>& c, const std::string&) {
    auto& request = c->parser->get();
    std::string upgradeWord = lower(request[http::field::upgrade]);
    auto key = request[http::field::sec_websocket_key];
    if (upgradeWord != "websocket" || key.empty() || request.method() != http::verb::get) {
      return answer(c, httpReply(400, "Bad Request", "WebSocket upgrade expected\n"));
    }
    if (!cdp || cdp->isClosed()) {
      return answer(c, httpReply(503, "Service Unavailable",
                                 "Vesk's browser is starting again; try again in a moment\n"));
    }
    std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        acceptKey(std::string_view(key.data(), key.size())) + "\r\n\r\n";
    // Bytes read past the head are the first frames.
    auto rest = c->head.cdata();
    c->reader.append(std::string_view(static_cast<const char*>(rest.data()), rest.size()));
    c->head.consume(c->head.size());
    c->parser.reset();
    c->upgraded = true;
    endHead(*c);
    connections.insert(c);
    c->connectedAt = std::chrono::system_clock::now();
    {
      std::lock_guard lock(connectedMutex);
      connectedTimes[c->agent].insert(c->connectedAt);
    }
    if (hooks.connected) hooks.connected(c->agent, c->connectedAt);
    queue(c, {reply, {}});
    // The connection's own browser session; commands wait for it.
    std::int64_t id = newId();
    pending[id] = Pending{.kind = Pending::Kind::browserSession, .connection = c};
    send(json::object{
        {"id", id}, {"method", "Target.attachToBrowserTarget"}, {"params", json::object()}});
    // Frames that came with the head are taken now, not behind the next read.
    takeFrames(c);
  }

  // --- WebSocket in and out -------------------------------------------------------------

  void readFrames(const std::shared_ptr<Connection>& c) {
    c->socket.async_read_some(asio::buffer(c->piece), [self = shared_from_this(), c](
                                                          beast::error_code error, std::size_t n) {
      if (error) return self->drop(c);
      c->reader.append(std::string_view(c->piece.data(), n));
      self->takeFrames(c);
    });
  }

  // Handles every whole frame read so far, then reads on.
  void takeFrames(const std::shared_ptr<Connection>& c) {
    auto arrived = Clock::now();
    try {
      while (auto event = c->reader.next()) {
        if (c->closed) return;
        switch (event->kind) {
          case agent::WebSocketReader::Event::Kind::text:
            fromClient(c, std::move(event->data), arrived);
            break;
          case agent::WebSocketReader::Event::Kind::ping:
            queue(c, {frameHeader(0xA, event->data.size()), std::move(event->data)});
            break;
          case agent::WebSocketReader::Event::Kind::close:
            return closeWith(c, 1000);
        }
      }
    } catch (const agent::WebSocketReader::TooLarge&) {
      log(nameOf(*c) + "'s DevTools connection sent a message over " +
          std::to_string(c->reader.limit() >> 20) + " MiB; closed it (1009)");
      return closeWith(c, 1009);
    } catch (const agent::WebSocketReader::Malformed& error) {
      log(std::string("closed an agent's DevTools connection (1002): ") + error.why);
      return closeWith(c, 1002);
    }
    if (!c->closing) readFrames(c);
  }

  void queue(const std::shared_ptr<Connection>& c, Connection::Out out) {
    if (c->closed) return;
    c->outBytes += out.bytes();
    c->out.push_back(std::move(out));
    if (!c->writing) return writeNext(c);
    // Behind the message being written (which goes out whatever its size).
    if (!c->closing && c->outBytes - c->out.front().bytes() > limits.maxQueued) {
      log(nameOf(*c) + "'s DevTools client stopped reading with more than " +
          std::to_string(limits.maxQueued >> 20) + " MiB waiting for it; closed it (1008)");
      stopWithPolicy(c);
    }
  }

  // A client past a cap: what waits for it goes (but the message being written, which can't
  // be cut short), and it is closed with 1008; one that doesn't take even that is cut.
  void stopWithPolicy(const std::shared_ptr<Connection>& c) {
    if (c->writing && !c->out.empty()) {
      while (c->out.size() > 1) {
        c->outBytes -= c->out.back().bytes();
        c->out.pop_back();
      }
    }
    c->waiting.clear();
    c->behind.clear();
    c->heldBytes = 0;
    closeWith(c, 1008);
  }

  // Holds a client's message back, within `maxHeld`.
  template <typename Queue>
  void holdBack(const std::shared_ptr<Connection>& c, Queue& queue, Incoming incoming) {
    c->heldBytes += incoming.text.size();
    queue.push_back(std::move(incoming));
    if (c->heldBytes > limits.maxHeld) {
      log(nameOf(*c) + "'s DevTools client sent more than " + std::to_string(limits.maxHeld >> 20) +
          " MiB of commands that had to wait; closed it (1008)");
      stopWithPolicy(c);
    }
  }

  static std::string nameOf(const Connection& c) {
    return c.agent.empty() ? std::string("an agent") : "agent " + c.agent;
  }

  void sendText(const std::shared_ptr<Connection>& c, std::string text) {
    if (c->closing) return;
    std::string header = frameHeader(0x1, text.size());
    queue(c, {std::move(header), std::move(text)});
  }

  // A relayed message: `prefix`, the text from `from` up to `to`, `suffix`.
  void sendPieces(const std::shared_ptr<Connection>& c, std::string prefix,
                  browser::DevToolsText text, std::size_t from, std::size_t to,
                  std::string suffix) {
    if (c->closing) return;
    std::string header = frameHeader(0x1, prefix.size() + (to - from) + suffix.size());
    queue(c, {.header = std::move(header),
              .payload = std::move(prefix),
              .pieces = std::move(text.pieces),
              .from = from,
              .to = to,
              .trailer = std::move(suffix)});
  }

  void writeNext(const std::shared_ptr<Connection>& c) {
    if (c->out.empty() || c->closed) {
      c->writing = false;
      if (c->closing && !c->closed) finish(c);
      return;
    }
    c->writing = true;
    const Connection::Out& out = c->out.front();
    std::vector<asio::const_buffer> buffers{asio::buffer(out.header), asio::buffer(out.payload)};
    std::size_t at = 0;
    for (const auto& piece : out.pieces) {
      std::size_t from = std::max(out.from, at);
      std::size_t to = std::min(out.to, at + piece.size());
      if (from < to) buffers.push_back(asio::buffer(piece.data() + (from - at), to - from));
      at += piece.size();
    }
    buffers.push_back(asio::buffer(out.trailer));
    asio::async_write(c->socket, buffers,
                      [self = shared_from_this(), c](beast::error_code error, std::size_t) {
                        if (error) {
                          c->out.clear();
                          c->outBytes = 0;
                          c->writing = false;
                          return self->drop(c);
                        }
                        c->outBytes -= c->out.front().bytes();
                        c->out.pop_front();
                        self->writeNext(c);
                      });
  }

  void closeWith(const std::shared_ptr<Connection>& c, int code) {
    if (c->closing || c->closed) return;
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    c->closing = true;
    queue(c, {frameHeader(0x8, payload.size()), payload});
    forget(c);
    if (!c->writing) return finish(c);
    // A client that takes nothing more is cut, rather than held open by its unread messages.
    c->deadline.expires_after(limits.closeTime);
    c->deadline.async_wait(
        [self = shared_from_this(), weak = std::weak_ptr<Connection>(c)](beast::error_code error) {
          if (auto late = weak.lock(); late && !error) self->finish(late);
        });
  }

  void finish(const std::shared_ptr<Connection>& c) {
    if (c->closed) return;
    c->closed = true;
    beast::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
  }

  void drop(const std::shared_ptr<Connection>& c) {
    forget(c);
    finish(c);
  }

  // The connection's sessions go; detaching its browser session takes its child sessions too.
  void forget(const std::shared_ptr<Connection>& c) {
    if (!connections.erase(c)) return;
    {
      std::lock_guard lock(connectedMutex);
      auto times = connectedTimes.find(c->agent);
      if (times != connectedTimes.end()) {
        if (auto one = times->second.find(c->connectedAt); one != times->second.end()) {
          times->second.erase(one);
        }
        if (times->second.empty()) connectedTimes.erase(times);
      }
    }
    for (const auto& [session, target] : c->owned) dropSession(session);
    c->owned.clear();
    c->held.clear();
    if (!c->browserSession.empty()) {
      dropSession(c->browserSession);
      if (cdp && !cdp->isClosed()) {
        internal("Target.detachFromTarget", {{"sessionId", c->browserSession}}, std::nullopt);
      }
    }
  }

  // --- Towards Chromium ---------------------------------------------------------------

  void send(const json::object& message) {
    if (cdp) cdp->sendRaw(json::serialize(message));
  }

  void internal(const char* method, json::object params,
                const std::optional<std::string>& session) {
    std::int64_t id = newId();
    pending[id] = Pending{.kind = Pending::Kind::internal};
    json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (session) message["sessionId"] = *session;
    send(message);
  }

  void reply(const std::shared_ptr<Connection>& c, const json::value& id,
             const std::optional<std::string>& session, json::object body) {
    json::object message{{"id", id}};
    for (auto& member : body) message[member.key()] = std::move(member.value());
    if (session) message["sessionId"] = *session;
    sendText(c, json::serialize(message));
  }

  void refuse(const std::shared_ptr<Connection>& c, const json::value& id,
              const std::optional<std::string>& session, int code, const std::string& text,
              const std::string& method) {
    finished(*c, targetOf(*c, session), method, c->arrived, text, c->site);
    reply(c, id, session, {{"error", json::object{{"code", code}, {"message", text}}}});
  }

  // The target of one of the connection's own sessions; empty for any other.
  static std::string targetOf(const Connection& c, const std::optional<std::string>& session) {
    if (!session) return {};
    auto owned = c.owned.find(*session);
    return owned == c.owned.end() ? std::string() : owned->second;
  }

  // The agent log's hook, told before the reply goes out: `target` is that of the session
  // the command went to (empty at browser level), `error` what
  // `AgentLogEntry::errorInReply` reads in the reply sent.
  void finished(const Connection& c, const std::string& target, const std::string& method,
                Clock::time_point arrived, std::optional<std::string> error,
                std::optional<std::string> site = std::nullopt) {
    if (!hooks.finished) return;
    auto now = Clock::now();
    GatewayCall call{
        .agent = c.agent, .method = method, .site = std::move(site), .error = std::move(error)};
    call.milliseconds = std::chrono::duration<double, std::milli>(now - arrived).count();
    call.arrived = std::chrono::system_clock::now() -
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(now - arrived);
    if (!target.empty()) std::tie(call.tab, call.url) = pageOf(target);
    hooks.finished(call);
  }

  void fromClient(const std::shared_ptr<Connection>& c, std::string text,
                  Clock::time_point arrived) {
    if (c->closing || c->closed) return;
    if (c->browserSession.empty() || c->judging) {
      if (c->judging) return holdBack(c, c->behind, {std::move(text), arrived});
      return holdBack(c, c->waiting, {std::move(text), arrived});
    }
    c->arrived = arrived;
    c->site.reset();
    if (forwardText(c, text)) return;
    bool tooDeep = false;
    json::value parsed = browser::parseDevToolsMessage(text, browser::MessageFields::all, &tooDeep);
    json::object* message = parsed.if_object();
    if (!message) {
      // Too deep for Chromium too: said at once, to the command's id when it leads.
      json::value id = nullptr;
      if (auto leading = agent::leadingId(text); tooDeep && leading) id = *leading;
      std::string why = tooDeep ? "Message must be a valid JSON nested at most " +
                                      std::to_string(agent::kDevToolsMaxDepth) + " levels deep"
                                : "Message must be a valid JSON";
      reply(c, id, std::nullopt, {{"error", json::object{{"code", -32700}, {"message", why}}}});
      return;
    }
    const json::value* id = message->if_contains("id");
    std::optional<std::string> sessionId = base::stringAt(*message, "sessionId");
    if (!id || !id->is_int64()) {
      reply(c, nullptr, sessionId,
            {{"error", json::object{{"code", -32600},
                                    {"message", "Message must have integer 'id' property"}}}});
      return;
    }
    std::string method = base::stringOr(*message, "method");
    json::object params;
    if (auto* given = base::objectAt(*message, "params")) params = *given;

    AgentCommand decision = AgentCommand::route(
        method, params, sessionId ? std::optional<std::string_view>(*sessionId) : std::nullopt,
        c->browserSession,
        [&c](std::string_view session) { return c->owned.contains(std::string(session)); });
    switch (decision.kind) {
      case AgentCommand::Kind::kRefuse:
        return refuse(c, *id, sessionId, decision.code, decision.message, method);
      case AgentCommand::Kind::kAnswerEmpty:
        finished(*c, targetOf(*c, sessionId), method, arrived, std::nullopt);
        return reply(c, *id, sessionId, {{"result", json::object()}});
      case AgentCommand::Kind::kOpenTab:
        if (c->readOnly) {
          if (auto refusal = ReadOnly::opens(decision.url)) {
            return refuse(c, *id, sessionId, AgentCommand::kRefused, *refusal, method);
          }
        }
        return openTab(c, *id, sessionId, decision.url);
      case AgentCommand::Kind::kForward:
        break;
    }

    // Targets the agent can't see don't exist for it.
    auto owners = ownersNow();
    if (auto target = base::stringAt(params, "targetId"); target && !visible(*c, *target, owners)) {
      return refuse(c, *id, sessionId, -32602, kNoTarget, method);
    }
    if (method == "Target.detachFromTarget") {
      auto session = base::stringAt(params, "sessionId");
      if (session && !c->owned.contains(*session)) {
        return refuse(c, *id, sessionId, -32602, kNoSession, method);
      }
    }
    // Cookies and site data: only those of the sites the agent's own pages are at.
    if (method.starts_with("Storage.") || agent::AgentReach::readsParams(method)) {
      std::vector<std::string> sites = sitesOf(*c);
      if (method.starts_with("Storage.")) {
        c->site = agent::AgentReach::siteNamed(method, params);
        if (!c->site && !sites.empty()) c->site = agent::AgentReach::siteList(sites);
      }
      agent::AgentReach::Reach reach = agent::AgentReach::screen(method, params, sites);
      if (reach.kind == agent::AgentReach::Reach::Kind::kRefuse) {
        return refuse(c, *id, sessionId, AgentCommand::kRefused, reach.message, method);
      }
    }

    if (!c->readOnly) return forward(c, std::move(*message), *id, method, decision.session, params);

    ReadOnly::Step step = ReadOnly::screen(method, params);
    auto& inputs = c->inputs[decision.session];
    switch (step.kind) {
      case ReadOnly::Step::Kind::kRefuse:
        return refuse(c, *id, sessionId, AgentCommand::kRefused, step.message, method);
      case ReadOnly::Step::Kind::kRelease:
      case ReadOnly::Step::Kind::kKeyUp: {
        // A release goes out only after its press did; else there is nothing to finish.
        bool pressed = step.kind == ReadOnly::Step::Kind::kRelease ? inputs.release(step.button)
                                                                   : inputs.keyUp(step.key);
        if (pressed) return forward(c, std::move(*message), *id, method, decision.session, params);
        finished(*c, targetOf(*c, decision.session), method, arrived, std::nullopt);
        return reply(c, *id, sessionId, {{"result", json::object()}});
      }
      case ReadOnly::Step::Kind::kCheckPress:
      case ReadOnly::Step::Kind::kCheckFocus:
        return judge(c, std::move(*message), *id, sessionId, method, decision.session, params,
                     step);
      case ReadOnly::Step::Kind::kAllow:
        return forward(c, std::move(*message), *id, method, decision.session, params);
      case ReadOnly::Step::Kind::kAllowChanged:
        (*message)["params"] = step.params;
        return forward(c, std::move(*message), *id, method, decision.session, step.params);
    }
  }

  // A writable agent's command outside `Target.*`, in a shape whose ends can be read: it goes
  // on with its id and session rewritten and its params as written. Whatever the full path
  // would refuse, answer or look into (a target named in it) is left to it.
  bool forwardText(const std::shared_ptr<Connection>& c, std::string_view text) {
    if (c->readOnly || !cdp) return false;
    auto command = agent::readAgentCommand(text);
    if (!command || command->method.starts_with("Target.") ||
        command->method.starts_with("Storage.") ||
        agent::AgentReach::readsParams(command->method)) {
      return false;
    }
    // Only the session decides for these methods; the params are never read.
    static const json::object kNoParams;
    AgentCommand decision = AgentCommand::route(
        command->method, kNoParams, command->sessionId, c->browserSession,
        [&c](std::string_view session) { return c->owned.contains(std::string(session)); });
    if (decision.kind != AgentCommand::Kind::kForward) return false;
    std::int64_t outId = newId();
    Pending entry{.kind = Pending::Kind::client,
                  .connection = c,
                  .clientId = command->id,
                  .method = std::string(command->method)};
    entry.arrived = c->arrived;
    if (auto tab = c->owned.find(decision.session); tab != c->owned.end()) entry.tab = tab->second;
    entry.session = decision.session;
    std::optional<std::string> forwarded =
        agent::forwardedCommand(text, *command, outId, decision.session);
    if (!forwarded) return false;
    pending[outId] = std::move(entry);
    cdp->sendRaw(std::move(*forwarded));
    return true;
  }

  void forward(const std::shared_ptr<Connection>& c, json::object message, const json::value& id,
               const std::string& method, const std::string& session, const json::object& params) {
    if (c->readOnly && method.starts_with("Input.")) c->inputs[session].sent(method, params);
    std::int64_t outId = newId();
    Pending entry{.kind = Pending::Kind::client, .connection = c, .clientId = id, .method = method};
    entry.arrived = c->arrived;
    entry.filterCookies = agent::AgentReach::readsCookies(method);
    entry.site = c->site;
    if (auto tab = c->owned.find(session); tab != c->owned.end()) entry.tab = tab->second;
    entry.session = session;
    if (method == "Target.attachToTarget") entry.attachTarget = base::stringOr(params, "targetId");
    pending[outId] = std::move(entry);
    message["id"] = outId;
    message["sessionId"] = session;
    send(message);
  }

  // A read-only agent's press or key: the page is looked at first (each look at most 3 s,
  // a failed one judging as "nothing known"), and the connection's later commands wait.
  void judge(const std::shared_ptr<Connection>& c, json::object message, const json::value& id,
             const std::optional<std::string>& sessionId, const std::string& method,
             const std::string& session, const json::object& params, const ReadOnly::Step& step) {
    struct Look {
      std::optional<ReadOnly::PressCheck> press;
      std::optional<ReadOnly::FocusCheck> focus;
      ReadOnly::CheckNext next(const json::object* result) {
        return press ? press->next(result) : focus->next(result);
      }
    };
    auto look = std::make_shared<Look>();
    ReadOnly::CheckNext first;
    if (step.kind == ReadOnly::Step::Kind::kCheckPress) {
      look->press.emplace(step.x, step.y);
      first = look->press->start();
    } else {
      look->focus.emplace(step.moving);
      first = look->focus->start();
    }
    c->judging = true;
    auto done = [self = shared_from_this(), c, look, message = std::move(message),
                 id = json::value(id), sessionId, method, session, params,
                 arrived = c->arrived](const std::optional<std::string>& refusal) mutable {
      if (look->press) {
        if (auto cleanup = look->press->cleanup()) {
          self->internal(cleanup->method.c_str(), cleanup->params, session);
        }
      }
      c->judging = false;
      if (c->closed || c->closing) return;
      c->arrived = arrived;
      if (refusal) {
        self->refuse(c, id, sessionId, AgentCommand::kRefused, *refusal, method);
      } else {
        self->forward(c, std::move(message), id, method, session, params);
      }
      std::deque<Incoming> behind;
      behind.swap(c->behind);
      for (const auto& next : behind) c->heldBytes -= next.text.size();
      for (auto& next : behind) self->fromClient(c, std::move(next.text), next.arrived);
    };
    lookStep(look, session, std::move(first), std::make_shared<decltype(done)>(std::move(done)));
  }

  template <typename Look, typename Done>
  void lookStep(const std::shared_ptr<Look>& look, const std::string& session,
                ReadOnly::CheckNext next, const std::shared_ptr<Done>& done) {
    if (next.done()) return (*done)(next.refusal);
    auto timer = std::make_shared<asio::steady_timer>(io, kLookFor);
    auto answered = std::make_shared<bool>(false);
    std::int64_t callId = newId();
    pending[callId] =
        Pending{.kind = Pending::Kind::internal,
                .then = [this, look, session, done, timer, answered](const json::object* result) {
                  if (*answered) return;
                  *answered = true;
                  timer->cancel();
                  lookStep(look, session, look->next(result), done);
                }};
    send(json::object{{"id", callId},
                      {"method", next.call->method},
                      {"params", next.call->params},
                      {"sessionId", session}});
    timer->async_wait([this, look, session, done, answered](beast::error_code error) {
      if (error || *answered) return;
      *answered = true;
      lookStep(look, session, look->next(nullptr), done);
    });
  }

  void openTab(const std::shared_ptr<Connection>& c, const json::value& id,
               const std::optional<std::string>& sessionId, const std::string& url) {
    auto started = c->arrived;
    std::string agentName = c->agent == AgentTokens::kUnnamed ? "unnamed" : c->agent;
    // Opening waits on Chromium's reply; the gateway's thread never does.
    std::thread([self = shared_from_this(), c, id = json::value(id), sessionId, url, agentName,
                 started] {
      std::string targetId;
      std::string failure;
      try {
        if (!self->hooks.openTab) throw std::runtime_error("Vesk can't open tabs here");
        targetId = self->hooks.openTab(agentName, url);
      } catch (const std::exception& error) {
        failure = error.what();
      }
      self->postFromOutside([self, c, id, sessionId, targetId, failure, started] {
        if (c->closed || c->closing) return;
        // What was held for the new tab goes out before the reply, as Chromium orders it.
        self->releaseHeld(c);
        // A browser-level command: the new page is its result, not where it went.
        self->finished(*c, "", "Target.createTarget", started,
                       failure.empty() ? std::nullopt : std::optional(failure));
        if (!failure.empty()) {
          self->reply(
              c, id, sessionId,
              {{"error", json::object{{"code", AgentCommand::kRefused}, {"message", failure}}}});
        } else {
          self->reply(c, id, sessionId, {{"result", json::object{{"targetId", targetId}}}});
        }
      });
    }).detach();
  }

  // --- Visibility ---------------------------------------------------------------------

  std::map<std::string, std::string> ownersNow() {
    return hooks.owners ? hooks.owners() : std::map<std::string, std::string>{};
  }

  bool seesPage(const Connection& c, const std::string& id,
                const std::map<std::string, std::string>& owners) const {
    auto owner = owners.find(id);
    return owner != owners.end() && (c.seesAll || owner->second == c.agent);
  }

  // An agent sees the pages of its tabs, the tab targets holding them, and whatever hangs
  // below one of those (frames, workers).
  bool visible(const Connection& c, std::string id,
               const std::map<std::string, std::string>& owners) const {
    for (int depth = 0; depth < 16 && !id.empty(); ++depth) {
      if (seesPage(c, id, owners)) return true;
      auto info = targets.find(id);
      if (info != targets.end() && info->second.type == "tab") {
        for (const auto& [page, tab] : tabOfPage) {
          if (tab == id && seesPage(c, page, owners)) return true;
        }
        return false;
      }
      if (info == targets.end()) return false;
      id = info->second.parentId;
    }
    return false;
  }

  // The page a target belongs to (itself, the page a frame or worker hangs below, the page
  // a tab target holds) and that page's address as last known.
  std::pair<std::string, std::string> pageOf(std::string id) const {
    for (int depth = 0; depth < 16; ++depth) {
      auto info = targets.find(id);
      if (info == targets.end()) return {id, ""};
      if (info->second.type == "tab") {
        for (const auto& [page, tab] : tabOfPage) {
          if (tab == id) return {page, urlOf(page)};
        }
      }
      if (info->second.type == "page" || info->second.parentId.empty()) {
        return {id, info->second.url};
      }
      id = info->second.parentId;
    }
    return {id, urlOf(id)};
  }

  // The hosts of the pages the connection may see: an agent's own, or for the unnamed client
  // every agent's; never the Owner's tabs.
  std::vector<std::string> sitesOf(const Connection& c) {
    std::vector<std::string> hosts;
    for (const auto& [page, agentName] : ownersNow()) {
      if (!c.seesAll && agentName != c.agent) continue;
      auto host = agent::AgentReach::hostOf(urlOf(page));
      if (host && std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) {
        hosts.push_back(*host);
      }
    }
    return hosts;
  }

  std::string urlOf(const std::string& id) const {
    auto info = targets.find(id);
    return info == targets.end() ? std::string() : info->second.url;
  }

  bool young(const std::string& id) const {
    auto info = targets.find(id);
    return info == targets.end() || Clock::now() - info->second.born < kHoldFor;
  }

  // `fresh`: the info is the latest (discovery events); an attach reports what the target
  // was when attached, which may be older than what discovery has already said.
  void learn(const json::object& info, bool fresh = true) {
    std::string id = base::stringOr(info, "targetId");
    if (id.empty()) return;
    auto [entry, added] = targets.try_emplace(id);
    if (!added && !fresh) return;
    TargetInfo& target = entry->second;
    target.type = base::stringOr(info, "type");
    target.parentId = base::stringOr(info, "parentId");
    target.openerId = base::stringOr(info, "openerId");
    target.title = base::stringOr(info, "title");
    target.url = base::stringOr(info, "url");
  }

  // --- From Chromium ------------------------------------------------------------------

  // A reply or an event handed over as text. For writable agents, outside `Target.*`, only
  // its ends are rewritten; whatever else is parsed and takes the full path.
  void fromChromiumText(browser::DevToolsText text) {
    auto ends = agent::readDevToolsEnds(text.head(agent::kDevToolsEndBytes),
                                        text.tail(agent::kDevToolsEndBytes), text.size);
    if (ends && ends->kind == agent::DevToolsEnds::Kind::reply && relayReply(*ends, text)) return;
    if (ends && ends->kind == agent::DevToolsEnds::Kind::event && relayEvent(*ends, text)) return;
    bool tooDeep = false;
    json::value value = text.parse(&tooDeep);
    if (!value.is_null()) return fromChromium(std::move(value));
    // A reply that can't be read still answers its command at once.
    auto id = agent::leadingId(text.head(agent::kDevToolsEndBytes));
    if (!id) return;
    std::string why = tooDeep ? "the answer nests more than " +
                                    std::to_string(agent::kDevToolsMaxDepth) +
                                    " levels deep, more than Vesk reads"
                              : "Vesk can't read Chromium's answer";
    fromChromium(
        json::object{{"id", *id}, {"error", json::object{{"code", -32000}, {"message", why}}}});
  }

  // Methods whose result may carry the page's exception, which the agent log reads.
  static bool mayReportException(const std::string& method) {
    return method.starts_with("Runtime.") || method.starts_with("Debugger.");
  }

  bool relayReply(const agent::DevToolsEnds& ends, browser::DevToolsText& text) {
    if (ends.error) return false;  // the log reads its message
    auto found = pending.find(ends.id);
    if (found == pending.end() || found->second.kind != Pending::Kind::client) return false;
    Pending& entry = found->second;
    const auto& c = entry.connection;
    if (!c || c->readOnly || c->closed || c->closing || entry.method.starts_with("Target.") ||
        entry.filterCookies || ends.sessionId != entry.session || !entry.clientId.is_int64()) {
      return false;
    }
    if (mayReportException(entry.method) && text.contains("\"exceptionDetails\"")) return false;
    std::optional<std::string_view> named;
    if (entry.session != c->browserSession) named = entry.session;
    auto around = agent::relayEnds(entry.clientId.get_int64(), named);
    if (!around) return false;
    Pending done = std::move(entry);
    pending.erase(found);
    // Neither an error nor an exception: nothing for the log to read in the body.
    finished(*done.connection, done.tab, done.method, done.arrived, std::nullopt, done.site);
    sendPieces(done.connection, std::move(around->prefix), std::move(text), ends.bodyStart,
               ends.bodyEnd, std::move(around->suffix));
    return true;
  }

  bool relayEvent(const agent::DevToolsEnds& ends, browser::DevToolsText& text) {
    if (ends.method.starts_with("Target.") || tabSessions.contains(ends.sessionId)) return false;
    auto owner = sessions.find(ends.sessionId);
    if (owner == sessions.end()) return false;
    auto c = owner->second.lock();
    if (!c || c->readOnly || c->closed || c->closing) return false;
    if (ends.sessionId != c->browserSession) {
      std::size_t size = text.size;
      sendPieces(c, {}, std::move(text), 0, size, {});
      return true;
    }
    auto around = agent::relayEnds(std::nullopt, std::nullopt);
    if (!around) return false;
    sendPieces(c, {}, std::move(text), 0, ends.bodyEnd, std::move(around->suffix));
    return true;
  }

  void fromChromium(json::value value) {
    json::object* message = value.if_object();
    if (!message) return;
    if (const json::value* id = message->if_contains("id")) {
      if (id->is_int64()) return fromReply(id->get_int64(), value);
      return;
    }
    std::string method = base::stringOr(*message, "method");
    const json::object& params = base::objectOrEmpty(*message, "params");
    std::optional<std::string> session = base::stringAt(*message, "sessionId");
    if (!session) return rootEvent(method, params);
    if (auto tab = tabSessions.find(*session); tab != tabSessions.end()) {
      return tabEvent(tab->second, method, params);
    }
    auto owner = sessions.find(*session);
    if (owner == sessions.end()) return;
    auto c = owner->second.lock();
    if (!c || c->closed || c->closing) return;
    toClient(c, *session, std::move(value));
  }

  void rootEvent(const std::string& method, const json::object& params) {
    if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
      if (auto* info = base::objectAt(params, "targetInfo")) learn(*info);
    } else if (method == "Target.targetDestroyed") {
      std::string id = base::stringOr(params, "targetId");
      targets.erase(id);
      tabOfPage.erase(id);
    } else if (method == "Target.attachedToTarget") {
      // The gateway's own auto-attach to tab targets: inside each it learns the page.
      const json::object& info = base::objectOrEmpty(params, "targetInfo");
      std::string session = base::stringOr(params, "sessionId");
      if (base::stringOr(info, "type") != "tab" || session.empty()) return;
      learn(info, false);
      tabSessions[session] = base::stringOr(info, "targetId");
      internal("Target.setAutoAttach",
               {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}},
               session);
    } else if (method == "Target.detachedFromTarget") {
      tabSessions.erase(base::stringOr(params, "sessionId"));
    }
  }

  void tabEvent(const std::string& tab, const std::string& method, const json::object& params) {
    if (method != "Target.attachedToTarget") return;
    const json::object& info = base::objectOrEmpty(params, "targetInfo");
    if (base::stringOr(info, "type") != "page") return;
    learn(info, false);
    tabOfPage[base::stringOr(info, "targetId")] = tab;
  }

  // The target an event is about, if any.
  static std::string eventTarget(const std::string& method, const json::object& params) {
    if (auto* info = base::objectAt(params, "targetInfo")) return base::stringOr(*info, "targetId");
    if (method.starts_with("Target.")) return base::stringOr(params, "targetId");
    return {};
  }

  void toClient(const std::shared_ptr<Connection>& c, const std::string& session, json::value value,
                bool fromHold = false) {
    json::object& message = value.get_object();
    std::string method = base::stringOr(message, "method");
    json::object* params =
        base::objectAt(message, "params") ? &message["params"].as_object() : nullptr;
    if (method.starts_with("Target.") && params) {
      if (auto* info = base::objectAt(*params, "targetInfo")) learn(*info);
      std::string target = eventTarget(method, *params);
      if (method == "Target.detachedFromTarget") {
        std::string child = base::stringOr(*params, "sessionId");
        if (!c->owned.erase(child)) return;
        dropSession(child);
      } else if (method == "Target.targetDestroyed" || method == "Target.targetCrashed") {
        if (!c->shown.erase(target) && !visible(*c, target, ownersNow())) return;
      } else if (!fromHold && !target.empty() && isHeld(*c, target)) {
        c->held.push_back({target, Clock::now() + kHoldFor, std::move(value), session});
        return;
      } else if (!target.empty() && !visible(*c, target, ownersNow())) {
        if (!fromHold && young(target)) {
          c->held.push_back({target, Clock::now() + kHoldFor, std::move(value), session});
          return;
        }
        if (method == "Target.attachedToTarget") release(session, *params);
        return;
      } else if (!target.empty()) {
        c->shown.insert(target);
        if (method == "Target.attachedToTarget") {
          std::string child = base::stringOr(*params, "sessionId");
          c->owned[child] = target;
          ownSession(child, c);
        }
      }
    }
    if (session == c->browserSession) message.erase("sessionId");
    if (c->readOnly && !ReadOnly::scrubInPlace(value)) return;
    sendText(c, json::serialize(value));
  }

  static bool isHeld(const Connection& c, const std::string& target) {
    for (const auto& entry : c.held) {
      if (entry.targetId == target) return true;
    }
    return false;
  }

  // An auto-attached session to a target the agent may not see: let the target run on,
  // and leave it.
  void release(const std::string& parent, const json::object& params) {
    std::string child = base::stringOr(params, "sessionId");
    if (child.empty()) return;
    internal("Runtime.runIfWaitingForDebugger", {}, child);
    internal("Target.detachFromTarget", {{"sessionId", child}}, parent);
  }

  // Held events go out once their target turns out to be the agent's, and are dropped (an
  // attach released) once the wait is over.
  void releaseHeld(const std::shared_ptr<Connection>& c) {
    if (c->held.empty()) return;
    auto owners = ownersNow();
    std::deque<Connection::Held> all;
    all.swap(c->held);
    auto now = Clock::now();
    std::deque<Connection::Held> keep;
    std::set<std::string> waiting;  // a target's later events stay behind its first
    for (auto& entry : all) {
      if (waiting.contains(entry.targetId) ||
          (now < entry.until && !visible(*c, entry.targetId, owners))) {
        waiting.insert(entry.targetId);
        keep.push_back(std::move(entry));
        continue;
      }
      toClient(c, entry.session, std::move(entry.message), /*fromHold=*/true);
    }
    c->held.swap(keep);
  }

  void tick() {
    ticker.expires_after(std::chrono::milliseconds(100));
    ticker.async_wait([self = shared_from_this()](beast::error_code error) {
      if (error) return;
      std::vector<std::shared_ptr<Connection>> all(self->connections.begin(),
                                                   self->connections.end());
      for (auto& c : all) self->releaseHeld(c);
      self->tick();
    });
  }

  void fromReply(std::int64_t id, json::value& value) {
    json::object& message = value.as_object();
    auto found = pending.find(id);
    if (found == pending.end()) return;
    Pending entry = std::move(found->second);
    pending.erase(found);
    if (entry.kind == Pending::Kind::internal) {
      if (entry.then) {
        const json::object* result = base::objectAt(message, "result");
        entry.then(base::objectAt(message, "error") ? nullptr : result);
      }
      return;
    }
    auto c = entry.connection;
    if (!c || c->closed || c->closing) return;

    if (entry.kind == Pending::Kind::browserSession) {
      std::string session = base::stringOr(base::objectOrEmpty(message, "result"), "sessionId");
      if (session.empty()) {
        log("an agent's DevTools connection got no browser session");
        return closeWith(c, 1011);
      }
      c->browserSession = session;
      ownSession(session, c);
      std::vector<Incoming> waiting;
      waiting.swap(c->waiting);
      for (const auto& next : waiting) c->heldBytes -= next.text.size();
      for (auto& next : waiting) fromClient(c, std::move(next.text), next.arrived);
      return;
    }

    const json::object* result =
        base::objectAt(message, "error") ? nullptr : base::objectAt(message, "result");
    if (result) {
      if (entry.method == "Target.getTargets") {
        filterTargets(*c, message["result"].as_object());
      } else if (entry.filterCookies) {
        if (auto* cookies = message["result"].as_object().if_contains("cookies")) {
          if (auto* list = cookies->if_array()) agent::AgentReach::keepShared(*list, sitesOf(*c));
        }
      } else if (entry.method == "Target.attachToTarget") {
        std::string child = base::stringOr(*result, "sessionId");
        if (!child.empty()) {
          c->owned[child] = entry.attachTarget;
          ownSession(child, c);
          c->shown.insert(entry.attachTarget);
        }
      }
    }
    message["id"] = entry.clientId;
    // Chromium names the session; an answer made up on the way (too large) names none.
    if (entry.session != c->browserSession) message["sessionId"] = entry.session;
    if (base::stringOr(message, "sessionId") == c->browserSession) message.erase("sessionId");
    if (c->readOnly) {
      if (!ReadOnly::scrubInPlace(value)) return;
      ReadOnly::explainSideEffect(value);
    }
    finished(
        *c, entry.tab, entry.method, entry.arrived,
        value.is_object() ? agent::AgentLogEntry::errorInReply(value.get_object()) : std::nullopt,
        entry.site);
    sendText(c, json::serialize(value));
  }

  void filterTargets(Connection& c, json::object& result) {
    json::array* infos =
        result.contains("targetInfos") ? result["targetInfos"].if_array() : nullptr;
    if (!infos) return;
    auto owners = ownersNow();
    json::array kept(infos->storage());
    for (auto& info : *infos) {
      const json::object* fields = info.if_object();
      if (!fields) continue;
      learn(*fields);
      std::string id = base::stringOr(*fields, "targetId");
      if (!visible(c, id, owners)) continue;
      c.shown.insert(id);
      kept.push_back(std::move(info));
    }
    *infos = std::move(kept);
  }

  void pipeClosed(const std::shared_ptr<browser::CDPConnection>& closed) {
    if (cdp != closed) return;
    cdp.reset();
    std::vector<std::shared_ptr<Connection>> all(connections.begin(), connections.end());
    for (auto& c : all) closeWith(c, 1011);
    connections.clear();
    dropAllSessions();
    pending.clear();
    targets.clear();
    tabOfPage.clear();
    tabSessions.clear();
  }
};

Gateway::Gateway(AgentTokens& tokens, Hooks hooks, Limits limits)
    : tokens_(tokens), impl_(std::make_shared<Impl>(tokens, std::move(hooks), limits)) {}

Gateway::~Gateway() { stop(); }

void Gateway::start(std::optional<int> port) {
  Impl& impl = *impl_;
  auto listen = [&impl](int wanted) {
    beast::error_code error;
    impl.acceptor.open(tcp::v4(), error);
    if (!error) impl.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) {
      impl.acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                       static_cast<unsigned short>(wanted)),
                         error);
    }
    if (!error) impl.acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      beast::error_code ignored;
      impl.acceptor.close(ignored);
    }
    return error;
  };
  beast::error_code error;
  if (port) {
    if ((error = listen(*port))) {
      throw StartError("can't listen on 127.0.0.1:" + std::to_string(*port) + " (" +
                       error.message() + ")");
    }
  } else {
    std::optional<int> saved = tokens_.savedPort();
    if (!saved || listen(*saved)) {
      if ((error = listen(0))) {
        throw StartError("can't listen on 127.0.0.1 (" + error.message() + ")");
      }
    }
  }
  ::fcntl(impl.acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  // Well below the descriptors the process may open: Chromium's pipe, the files, the control
  // socket and its clients keep theirs whatever comes to this port.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    std::size_t room = static_cast<std::size_t>(files.rlim_cur) / 2;
    impl.limits.maxConnections = std::min(impl.limits.maxConnections, room);
    impl.limits.maxHeads = std::min(impl.limits.maxHeads, impl.limits.maxConnections);
  }
  impl.port = impl.acceptor.local_endpoint().port();
  tokens_.savePort(impl.port);
  impl.accept();
  impl.tick();
  impl.thread = std::thread([self = impl_] { self->io.run(); });
}

void Gateway::stop() {
  Impl& impl = *impl_;
  if (!impl.thread.joinable()) return;
  asio::post(impl.io, [self = impl_] {
    beast::error_code ignored;
    self->acceptor.close(ignored);
    self->ticker.cancel();
    self->acceptPause.cancel();
    std::vector<std::shared_ptr<Connection>> all(self->connections.begin(),
                                                 self->connections.end());
    for (auto& c : all) self->closeWith(c, 1001);
  });
  impl.work.reset();
  // Closing frames get a moment to go out; the rest is cut.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard guard(impl.outsideLock);
    impl.outsideOpen = false;
  }
  impl.io.stop();
  impl.thread.join();
  // The gateway's thread has ended: its state is this thread's now. Chromium's connection
  // holds handlers that reach the gateway, and queued handlers hold the gateway's state,
  // which holds the queue: cut every such link, close every socket so that their handlers
  // are aborted, and let those run so that the state can go.
  if (impl.cdp) {
    impl.cdp->setRelay({});
    impl.cdp->setRawRelay({}, {});
    impl.cdp->onClosed({});
    impl.cdp.reset();
  }
  beast::error_code ignored;
  impl.acceptor.close(ignored);
  impl.ticker.cancel();
  impl.acceptPause.cancel();
  for (const auto& weak : impl.accepted) {
    if (auto c = weak.lock()) {
      c->closed = true;
      c->deadline.cancel();
      c->socket.close(ignored);
    }
  }
  impl.accepted.clear();
  impl.heads.clear();
  impl.connections.clear();
  impl.dropAllSessions();
  impl.pending.clear();
  impl.io.restart();
  impl.io.run_for(std::chrono::milliseconds(300));
}

int Gateway::port() const { return impl_->port; }

void Gateway::attach(const std::shared_ptr<browser::CDPConnection>& cdp) {
  std::weak_ptr<Impl> weak = impl_;
  cdp->setRelay([weak](json::value message) {
    if (auto self = weak.lock()) {
      self->postFromOutside([self, message = std::move(message)]() mutable {
        self->fromChromium(std::move(message));
      });
    }
  });
  // Agents' replies and events come as text, so that most are relayed unparsed.
  cdp->setRawRelay(
      [weak](browser::DevToolsText text) {
        if (auto self = weak.lock()) {
          self->postFromOutside([self, text = std::move(text)]() mutable {
            self->fromChromiumText(std::move(text));
          });
        }
      },
      [relayed = impl_->relayed](std::string_view session) {
        std::lock_guard guard(relayed->lock);
        return relayed->ids.contains(session);
      });
  std::weak_ptr<browser::CDPConnection> weakCdp = cdp;
  cdp->onClosed([weak, weakCdp] {
    auto self = weak.lock();
    auto closed = weakCdp.lock();
    if (self && closed) self->postFromOutside([self, closed] { self->pipeClosed(closed); });
  });
  json::object version = cdp->call("Browser.getVersion", {}, std::nullopt, 10);
  json::object described{{"Browser", base::stringOr(version, "product")},
                         {"Protocol-Version", base::stringOr(version, "protocolVersion", "1.3")},
                         {"User-Agent", base::stringOr(version, "userAgent")},
                         {"V8-Version", base::stringOr(version, "jsVersion")},
                         {"WebKit-Version", base::stringOr(version, "revision")}};
  json::object known = cdp->call("Target.getTargets", {}, std::nullopt, 10);
  impl_->postFromOutside([self = impl_, cdp, described, known] {
    self->cdp = cdp;
    self->version = described;
    for (const auto& info : base::arrayOrEmpty(known, "targetInfos")) {
      if (const auto* fields = info.if_object()) self->learn(*fields);
    }
  });
  // Which tab target holds which page: only the tab's own session says.
  cdp->call("Target.setAutoAttach",
            {{"autoAttach", true},
             {"waitForDebuggerOnStart", false},
             {"flatten", true},
             {"filter", json::array{json::object{{"type", "tab"}}}}},
            std::nullopt, 10);
}

json::object Gateway::endpoint(const std::optional<std::string>& agent) {
  std::string name = agent ? *agent : std::string(AgentTokens::kUnnamed);
  std::optional<std::string> token;
  try {
    token = tokens_.tokenFor(name);
  } catch (const std::exception& error) {
    return {{"error", error.what()}};
  }
  if (!token) {
    return {{"error", "Vesk agent names are 1 to 60 letters, digits and the characters - _ . @"}};
  }
  std::string origin = "127.0.0.1:" + std::to_string(impl_->port.load());
  return {{"ws", "ws://" + origin + "/" + *token + "/devtools/browser"},
          {"http", "http://" + origin + "/" + *token}};
}

std::vector<Gateway::Connected> Gateway::connectedAgents() const {
  std::lock_guard lock(impl_->connectedMutex);
  std::vector<Connected> agents;
  for (const auto& [agent, times] : impl_->connectedTimes) {
    agents.push_back({agent, static_cast<int>(times.size()), *times.begin()});
  }
  return agents;
}

void Gateway::dropAll() {
  impl_->postFromOutside([self = impl_] {
    std::vector<std::shared_ptr<Connection>> all(self->connections.begin(),
                                                 self->connections.end());
    for (auto& c : all) self->closeWith(c, 1001);
  });
}

}  // namespace vesk::host
