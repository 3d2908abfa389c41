#include "browser/cdp_connection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/container/pmr/global_resource.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/url/parse.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "browser/call_deadline.h"
#include "core/agent/devtools_relay.h"

namespace vesk::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;
// Messages are read in pieces of at most this size.
constexpr std::size_t kReadPiece = 256 * 1024;
constexpr int kPipeCapacity = 1024 * 1024;

/// One command's answer, written by exactly one party (the receiver, the send completion
/// or a connection failure), whichever takes the entry out of the waiting table first.
struct Reply {
  std::mutex mutex;
  std::condition_variable signal;
  bool done = false;
  std::optional<json::object> result;
  std::optional<std::string> error;
  std::int64_t errorCode = 0;
  /// The error is the connection's, not Chromium's answer.
  bool closed = false;
  /// The answer came, larger than Vesk reads.
  bool tooLarge = false;
  std::optional<std::string> session;
  std::string method;
  /// Told instead of a waiting caller (`send`).
  std::function<void(Reply&)> then;

  void finish() {
    if (then) return then(*this);
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    signal.notify_one();
  }

  bool waitFor(std::chrono::nanoseconds slice) {
    std::unique_lock lock(mutex);
    return signal.wait_for(lock, slice, [this] { return done; });
  }
};

std::string dialogDescription(const json::object& params) {
  std::string type = "alert";
  std::string message;
  if (auto it = params.find("type"); it != params.end() && it->value().is_string()) {
    type = it->value().get_string();
  }
  if (auto it = params.find("message"); it != params.end() && it->value().is_string()) {
    message = it->value().get_string();
  }
  return type + ": " + message;
}

const json::string* stringMember(const json::object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : it->value().if_string();
}

std::int64_t errorCodeOf(const json::object& error) {
  auto it = error.find("code");
  return it != error.end() && it->value().is_int64() ? it->value().get_int64() : 0;
}

struct Endpoint {
  std::string host;  ///< as it goes into the Host header
  std::string address;
  std::string port;
  std::string target;
};

std::optional<Endpoint> loopbackEndpoint(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::ws || !parsed->has_authority()) {
    return std::nullopt;
  }
  const auto& view = *parsed;
  Endpoint endpoint;
  switch (view.host_type()) {
    case boost::urls::host_type::ipv4:
      if (!view.host_ipv4_address().is_loopback()) return std::nullopt;
      endpoint.address = view.host_ipv4_address().to_string();
      break;
    case boost::urls::host_type::ipv6:
      if (!view.host_ipv6_address().is_loopback()) return std::nullopt;
      endpoint.address = view.host_ipv6_address().to_string();
      break;
    case boost::urls::host_type::name: {
      std::string name = view.host();
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (name != "localhost") return std::nullopt;
      endpoint.address = "localhost";
      break;
    }
    default:
      return std::nullopt;
  }
  endpoint.port = view.has_port() ? std::string(view.port()) : "80";
  if (endpoint.port.empty()) endpoint.port = "80";
  endpoint.host = std::string(view.encoded_host_and_port());
  endpoint.target = std::string(view.encoded_path());
  if (endpoint.target.empty()) endpoint.target = "/";
  if (view.has_query()) endpoint.target += "?" + std::string(view.encoded_query());
  return endpoint;
}

// Blocks of a large message's arena are mapped straight from the system and unmapped when
// the message is freed. Left to malloc, they raise its mapping threshold after the first
// free, and each later tree lands in the heap, where fragments stay behind.
class MappedBlocks : public json::memory_resource {
 private:
  static constexpr std::size_t kMapFrom = 1 << 20;

  static std::size_t pages(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes < kMapFrom) {
      return boost::container::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    std::size_t length = pages(bytes);
    void* block =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    std::lock_guard guard(lock_);
    mapped_[block] = length;
    return block;
  }

  // Boost.JSON's arena gives back a block with a smaller size than it asked for; the length
  // that was mapped is looked up instead.
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    std::size_t length = 0;
    {
      std::lock_guard guard(lock_);
      auto it = mapped_.find(block);
      if (it != mapped_.end()) {
        length = it->second;
        mapped_.erase(it);
      }
    }
    if (length == 0) {
      boost::container::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
      return;
    }
    ::munmap(block, length);
  }

  bool do_is_equal(const json::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::mutex lock_;
  std::unordered_map<void*, std::size_t> mapped_;
};

json::storage_ptr messageArena() {
  static MappedBlocks blocks;
  return json::make_shared_resource<json::monotonic_resource>(std::size_t{1024},
                                                              json::storage_ptr(&blocks));
}

// Where a value sits in a message, as far as the outline's filter cares.
enum class Place : std::uint8_t {
  other,       // kept whole
  top,         // the message object
  result,      // a reply's result, its nodes to be filtered
  nodes,       // the node array
  node,        // one accessibility node
  axValue,     // a node's role, name or value: {"type", "value", "sources", ...}
  properties,  // a node's property array
  property,    // {"name", "value"}
};

// A place only holds for the container it names; anything else there is kept whole.
Place objectPlace(Place place) {
  switch (place) {
    case Place::top:
    case Place::result:
    case Place::node:
    case Place::axValue:
    case Place::property:
      return place;
    default:
      return Place::other;
  }
}

Place arrayPlace(Place place) {
  return place == Place::nodes || place == Place::properties ? place : Place::other;
}

Place elementPlace(Place array) {
  if (array == Place::nodes) return Place::node;
  if (array == Place::properties) return Place::property;
  return Place::other;
}

// Whether a member of an object at `place` is kept, and where its value then sits.
std::optional<Place> memberPlace(Place place, std::string_view key, bool outline) {
  switch (place) {
    case Place::top:
      return key == "result" && outline ? Place::result : Place::other;
    case Place::result:
      return key == "nodes" ? Place::nodes : Place::other;
    case Place::node:
      if (key == "role" || key == "name" || key == "value") return Place::axValue;
      if (key == "properties") return Place::properties;
      if (key == "nodeId" || key == "parentId" || key == "childIds" || key == "ignored" ||
          key == "backendDOMNodeId") {
        return Place::other;
      }
      return std::nullopt;  // sources of names, frame ids, Chromium's own roles, ...
    case Place::axValue:
      return key == "value" ? std::optional(Place::other) : std::nullopt;
    case Place::property:
      if (key == "name") return Place::other;
      if (key == "value") return Place::axValue;
      return std::nullopt;
    default:
      return Place::other;
  }
}

// Builds the message's values as Boost.JSON's own parser does, leaving out what the
// outline never reads when the message is the reply that asks for that.
struct FilteringHandler {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  struct Open {
    Place place;
    std::size_t kept;  // members kept so far, for objects
  };

  json::value_stack stack;
  DevToolsMessageReader::FieldsFor fieldsFor;
  MessageFields fields = MessageFields::all;
  MessageFields preset = MessageFields::all;  // before the id says otherwise
  std::vector<Open> open;
  Place next = Place::top;
  bool skipping = false;      // inside a member that is left out
  std::size_t skipDepth = 0;  // containers open inside it
  bool atId = false;          // the next value is the message's id
  std::string key;

  explicit FilteringHandler(DevToolsMessageReader::FieldsFor ask) : fieldsFor(std::move(ask)) {}

  void start(MessageFields initial) {
    preset = fields = initial;
    open.clear();
    next = Place::top;
    skipping = false;
    skipDepth = 0;
    atId = false;
    key.clear();
    stack.reset(messageArena());
  }

  // A scalar ends a left-out member unless it sits inside one of its containers.
  bool skippedScalar() {
    if (!skipping) return false;
    if (skipDepth == 0) skipping = false;
    return true;
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_object_begin(boost::system::error_code&) {
    if (skipping) {
      ++skipDepth;
      return true;
    }
    atId = false;
    open.push_back({objectPlace(next), 0});
    return true;
  }

  bool on_object_end(std::size_t, boost::system::error_code&) {
    if (skipping) {
      if (--skipDepth == 0) skipping = false;
      return true;
    }
    stack.push_object(open.back().kept);
    closed();
    return true;
  }

  bool on_array_begin(boost::system::error_code&) {
    if (skipping) {
      ++skipDepth;
      return true;
    }
    atId = false;
    Place place = arrayPlace(next);
    open.push_back({place, 0});
    next = elementPlace(place);
    return true;
  }

  bool on_array_end(std::size_t n, boost::system::error_code&) {
    if (skipping) {
      if (--skipDepth == 0) skipping = false;
      return true;
    }
    stack.push_array(n);
    closed();
    return true;
  }

  void closed() {
    open.pop_back();
    if (!open.empty()) next = elementPlace(open.back().place);
  }

  bool on_key_part(json::string_view part, std::size_t, boost::system::error_code&) {
    if (!skipping) key.append(part.data(), part.size());
    return true;
  }

  bool on_key(json::string_view part, std::size_t, boost::system::error_code&) {
    if (skipping) return true;
    // A key that came in one piece is used where it lies.
    std::string_view whole(part.data(), part.size());
    if (!key.empty()) whole = key.append(whole);
    std::optional<Place> place =
        memberPlace(open.back().place, whole, fields == MessageFields::outline);
    if (!place) {
      skipping = true;
      skipDepth = 0;
    } else {
      stack.push_key(whole);
      ++open.back().kept;
      next = *place;
      atId = open.size() == 1 && whole == "id";
    }
    key.clear();
    return true;
  }

  bool on_string_part(json::string_view part, std::size_t, boost::system::error_code&) {
    if (!skipping) stack.push_chars(part);
    return true;
  }

  bool on_string(json::string_view part, std::size_t, boost::system::error_code&) {
    if (skippedScalar()) return true;
    atId = false;
    stack.push_string(part);
    return true;
  }

  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }

  bool on_int64(std::int64_t number, json::string_view, boost::system::error_code&) {
    if (skippedScalar()) return true;
    if (atId && fieldsFor && preset == MessageFields::all) fields = fieldsFor(number);
    atId = false;
    stack.push_int64(number);
    return true;
  }

  bool on_uint64(std::uint64_t number, json::string_view, boost::system::error_code&) {
    if (skippedScalar()) return true;
    atId = false;
    stack.push_uint64(number);
    return true;
  }

  bool on_double(double number, json::string_view, boost::system::error_code&) {
    if (skippedScalar()) return true;
    atId = false;
    stack.push_double(number);
    return true;
  }

  bool on_bool(bool flag, boost::system::error_code&) {
    if (skippedScalar()) return true;
    atId = false;
    stack.push_bool(flag);
    return true;
  }

  bool on_null(boost::system::error_code&) {
    if (skippedScalar()) return true;
    atId = false;
    stack.push_null();
    return true;
  }

  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }
};

}  // namespace

CDPError::CDPError(Kind kind, std::string method, std::string detail, std::int64_t code)
    : std::runtime_error(method.empty() ? detail : method + ": " + detail),
      kind_(kind),
      method_(std::move(method)),
      detail_(std::move(detail)),
      code_(code) {}

CDPError CDPError::timedOut(std::string method, double timeout) {
  CDPError error(Kind::timedOut, std::move(method), "no answer");
  error.timeout_ = timeout;
  return error;
}

json::parse_options devToolsParseOptions() {
  json::parse_options options;
  options.max_depth = agent::kDevToolsMaxDepth;
  return options;
}

struct DevToolsMessageReader::Parser {
  json::basic_parser<FilteringHandler> parser;
  bool failed = false;
  bool tooDeep = false;

  explicit Parser(FieldsFor fieldsFor) : parser(devToolsParseOptions(), std::move(fieldsFor)) {}

  void start(MessageFields fields) {
    parser.reset();
    parser.handler().start(fields);
    failed = false;
    tooDeep = false;
  }

  void write(std::string_view piece, bool more) {
    if (failed) return;
    std::size_t used = 0;
    if (!parser.done()) {
      boost::system::error_code error;
      try {
        used = parser.write_some(more, piece.data(), piece.size(), error);
      } catch (const std::exception&) {
        failed = true;  // out of memory, or a container too large for Boost.JSON
        return;
      }
      if (error) {
        failed = true;
        tooDeep = error == json::error::too_deep;
      }
    }
    // Only white space may follow the message's one value.
    if (piece.substr(used).find_first_not_of(" \t\r\n") != std::string_view::npos) failed = true;
  }

  json::value finish() {
    if (!parser.done()) write({}, /*more=*/false);
    // Returned as made: assigning it to a value of other storage would copy it there.
    if (failed || !parser.done()) return json::value();
    return parser.handler().stack.release();
  }
};

DevToolsMessageReader::DevToolsMessageReader(FieldsFor fieldsFor)
    : parser_(std::make_unique<Parser>(std::move(fieldsFor))) {
  parser_->start(MessageFields::all);
}

DevToolsMessageReader::~DevToolsMessageReader() = default;

void DevToolsMessageReader::write(std::string_view piece) { parser_->write(piece, /*more=*/true); }

json::value DevToolsMessageReader::finish() {
  json::value value = parser_->finish();
  tooDeep_ = value.is_null() && parser_->tooDeep;
  parser_->start(MessageFields::all);
  return value;
}

json::value parseDevToolsMessage(std::string_view text, MessageFields fields, bool* tooDeep) {
  DevToolsMessageReader::Parser parser({});
  parser.start(fields);
  parser.write(text, /*more=*/true);
  json::value value = parser.finish();
  if (tooDeep) *tooDeep = value.is_null() && parser.tooDeep;
  return value;
}

json::object takeResult(json::value& message) {
  json::object* object = message.if_object();
  if (!object) return json::object();
  auto it = object->find("result");
  if (it == object->end() || !it->value().is_object()) return json::object();
  // Same storage on both sides, so this takes the members over in constant time.
  return std::move(it->value().get_object());
}

void DevToolsText::append(std::string_view piece) {
  if (piece.empty()) return;
  pieces.emplace_back(piece);
  size += piece.size();
}

std::string DevToolsText::head(std::size_t count) const {
  std::string out;
  for (const auto& piece : pieces) {
    if (out.size() >= count) break;
    out.append(piece, 0, std::min(piece.size(), count - out.size()));
  }
  return out;
}

std::string DevToolsText::tail(std::size_t count) const {
  std::string out;
  for (auto piece = pieces.rbegin(); piece != pieces.rend() && out.size() < count; ++piece) {
    std::size_t take = std::min(piece->size(), count - out.size());
    out.insert(0, *piece, piece->size() - take, take);
  }
  return out;
}

bool DevToolsText::contains(std::string_view needle) const {
  if (needle.empty()) return true;
  // Each piece is searched with the end of the one before it, for a needle cut in two.
  std::string carry;
  for (const auto& piece : pieces) {
    if (!carry.empty()) {
      std::string seam = carry + piece.substr(0, needle.size() - 1);
      if (seam.find(needle) != std::string::npos) return true;
    }
    if (std::string_view(piece).find(needle) != std::string_view::npos) return true;
    std::size_t keep = std::min(piece.size(), needle.size() - 1);
    carry = (carry + piece.substr(piece.size() - keep));
    if (carry.size() > needle.size() - 1) carry.erase(0, carry.size() - (needle.size() - 1));
  }
  return false;
}

json::value DevToolsText::parse(bool* tooDeep) const {
  DevToolsMessageReader reader;
  for (const auto& piece : pieces) reader.write(piece);
  json::value value = reader.finish();
  if (tooDeep) *tooDeep = reader.tooDeep();
  return value;
}

/// Everything the io thread touches; the thread keeps it alive until it ends.
struct CDPConnection::Core {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  tcp::resolver resolver{io};
  beast::flat_buffer buffer;
  DevToolsMessageReader reader{[this](std::int64_t id) { return fieldsFor(id); }};

  // What goes out: `sendRaw` on a pipe writes from its caller's thread when nothing is
  // queued, and the io thread writes whatever has to wait for room. Guarded by `writeLock`.
  std::mutex writeLock;
  bool connected = false;
  bool writing = false;
  // Pipe messages carry their closing NUL.
  std::deque<std::pair<std::int64_t, std::string>> outgoing;

  // io thread only.
  // The message being read: its size so far, the id it answers once seen, and whether it
  // has grown past what is read (the rest is passed over, not kept).
  std::size_t messageBytes = 0;
  std::optional<std::int64_t> messageId;
  bool skipping = false;

  mutable std::mutex lock;
  std::int64_t nextId = 1;
  std::map<std::int64_t, std::shared_ptr<Reply>> waiting;
  bool closed = false;
  std::map<std::string, std::string> dialogs;
  std::set<std::string> lostSessions;
  std::shared_ptr<const EventHandler> eventHandler;
  std::map<int, std::shared_ptr<const EventHandler>> listeners;
  int nextListener = 1;
  std::chrono::nanoseconds waitSlice = std::chrono::milliseconds(100);

  std::optional<std::string> startError;  ///< the URL could not be used at all

  // A `--remote-debugging-pipe` pair in place of the WebSocket.
  bool pipe = false;
  asio::posix::stream_descriptor pipeIn{io};
  asio::posix::stream_descriptor pipeOut{io};
  std::shared_ptr<const RelayHandler> relay;
  std::function<void()> closedHandler;
  std::shared_ptr<const RawRelayHandler> rawRelay;
  std::shared_ptr<const std::function<bool(std::string_view)>> relayedSession;

  // How the message being read is taken (io thread only): parsed piece by piece, or held as
  // text for the raw relay (a relayed command's reply; an event, until its session is known).
  enum class Reading { undecided, parse, reply, event };
  Reading reading = Reading::undecided;
  DevToolsText held;

  void fail(const std::string& message) {
    std::map<std::int64_t, std::shared_ptr<Reply>> taken;
    std::function<void()> tell;
    {
      std::lock_guard guard(lock);
      if (!closed) tell = std::move(closedHandler);
      closed = true;
      taken.swap(waiting);
    }
    if (tell) tell();
    for (auto& [id, reply] : taken) {
      reply->error = message;
      reply->closed = true;
      reply->finish();
    }
  }

  void failConnection(const beast::error_code& error) {
    fail("Vesk's DevTools connection closed (" + error.message() + ")");
  }

  std::shared_ptr<Reply> take(std::int64_t id) {
    std::lock_guard guard(lock);
    auto it = waiting.find(id);
    if (it == waiting.end()) return nullptr;
    auto reply = it->second;
    waiting.erase(it);
    return reply;
  }

  void start(const Endpoint& endpoint) {
    // No limit here: a message past kMaxMessage is passed over by `receive`, since failing
    // the stream would fail every call on it.
    ws.read_message_max(0);
    ws.auto_fragment(false);
    resolver.async_resolve(
        endpoint.address, endpoint.port,
        [this, endpoint](beast::error_code error, tcp::resolver::results_type results) {
          if (error) return failConnection(error);
          std::vector<tcp::endpoint> loopback;
          for (const auto& entry : results) {
            if (entry.endpoint().address().is_loopback()) loopback.push_back(entry.endpoint());
          }
          if (loopback.empty()) {
            return fail("Vesk's DevTools connection closed (not a loopback address)");
          }
          beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
          beast::get_lowest_layer(ws).async_connect(
              loopback, [this, endpoint](beast::error_code connectError, const tcp::endpoint&) {
                if (connectError) return failConnection(connectError);
                // Programs this process starts (the code sources) must not inherit the
                // Owner's DevTools connection.
                ::fcntl(beast::get_lowest_layer(ws).socket().native_handle(), F_SETFD, FD_CLOEXEC);
                handshake(endpoint);
              });
        });
  }

  void handshake(const Endpoint& endpoint) {
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // Beast sends no Origin header of its own; Chromium refuses upgrades that carry one.
    ws.async_handshake(endpoint.host, endpoint.target, [this](beast::error_code error) {
      if (error) return failConnection(error);
      receive();
      std::lock_guard guard(writeLock);
      connected = true;
      writeNext();
    });
  }

  // A page's accessibility tree is read keeping only what the outline uses of it: the rest
  // of a large page's tree would take more memory than the outline needs.
  MessageFields fieldsFor(std::int64_t id) {
    messageId = id;
    std::lock_guard guard(lock);
    auto it = waiting.find(id);
    if (it != waiting.end() && (it->second->method == "Accessibility.getFullAXTree" ||
                                it->second->method == "Accessibility.getChildAXNodes")) {
      return MessageFields::outline;
    }
    return MessageFields::all;
  }

  // Each piece is parsed as it arrives, so a large message's text is never held whole. A
  // message past the limit fails only the call it answers: the rest of it is read and
  // dropped, and the connection goes on.
  void receive() {
    ws.async_read_some(buffer, kReadPiece, [this](beast::error_code error, std::size_t) {
      if (error) return failConnection(error);
      auto data = buffer.cdata();
      readPiece(std::string_view(static_cast<const char*>(data.data()), data.size()));
      buffer.consume(buffer.size());
      if (ws.is_message_done()) endMessage();
      receive();
    });
  }

  // The pipe carries messages ended by a NUL byte; each is parsed piece by piece, as from
  // the WebSocket.
  void startPipe() {
    receivePipe();
    std::lock_guard guard(writeLock);
    connected = true;
    writeNext();
  }

  void receivePipe() {
    pipeIn.async_read_some(
        buffer.prepare(kReadPiece), [this](beast::error_code error, std::size_t count) {
          if (error) return failConnection(error);
          buffer.commit(count);
          std::string_view data(static_cast<const char*>(buffer.cdata().data()), buffer.size());
          while (!data.empty()) {
            std::size_t end = data.find('\0');
            readPiece(data.substr(0, end));
            if (end == std::string_view::npos) break;
            endMessage();
            data.remove_prefix(end + 1);
          }
          buffer.consume(buffer.size());
          receivePipe();
        });
  }

  void readPiece(std::string_view piece) {
    if (piece.empty()) return;
    messageBytes += piece.size();
    if (!skipping && messageBytes > kMaxMessage) {
      skipping = true;
      held = {};  // what was held is dropped with the rest
    }
    if (skipping) return;
    if (reading == Reading::parse) return reader.write(piece);
    held.append(piece);
    if (reading == Reading::undecided && held.size >= agent::kDevToolsEndBytes) decide();
  }

  // From the message's first bytes: a reply to a relayed command, or an event that may be a
  // relayed session's, is held as text; anything else is parsed as it comes.
  void decide() {
    reading = Reading::parse;
    bool raw;
    {
      std::lock_guard guard(lock);
      raw = rawRelay && *rawRelay && relayedSession && *relayedSession;
    }
    if (raw) {
      std::string head = held.head(agent::kDevToolsEndBytes);
      if (auto id = agent::leadingId(head); id && *id >= kRelayIds) {
        reading = Reading::reply;
        messageId = *id;
      } else if (auto method = agent::leadingMethod(head);
                 method && !method->starts_with("Target.")) {
        reading = Reading::event;
      }
    }
    if (reading != Reading::parse) return;
    for (const auto& piece : held.pieces) reader.write(piece);
    held = {};
  }

  void endMessage() {
    if (reading == Reading::undecided && !skipping) decide();
    if (skipping) {
      if (reading == Reading::parse) reader.finish();
      failTooLarge();
    } else if (reading == Reading::reply) {
      relayText(std::move(held));
    } else if (reading == Reading::event) {
      auto ends = agent::readDevToolsEnds(held.head(agent::kDevToolsEndBytes),
                                          held.tail(agent::kDevToolsEndBytes), held.size);
      if (ends && isRelayedSession(ends->sessionId)) {
        relayText(std::move(held));
      } else {
        handle(held.parse());
      }
    } else {
      json::value value = reader.finish();
      if (value.is_null() && reader.tooDeep()) {
        failUnread("the answer nests more than " + std::to_string(agent::kDevToolsMaxDepth) +
                   " levels deep, more than Vesk reads");
      } else {
        handle(std::move(value));
      }
    }
    held = {};
    reading = Reading::undecided;
    messageBytes = 0;
    messageId.reset();
    skipping = false;
  }

  bool isRelayedSession(std::string_view session) {
    std::shared_ptr<const std::function<bool(std::string_view)>> relayed;
    {
      std::lock_guard guard(lock);
      relayed = relayedSession;
    }
    return relayed && *relayed && (*relayed)(session);
  }

  void relayText(DevToolsText message) {
    std::shared_ptr<const RawRelayHandler> handler;
    {
      std::lock_guard guard(lock);
      handler = rawRelay;
    }
    if (handler && *handler) return (*handler)(std::move(message));
    // Turned off meanwhile: the relay gets it as before.
    relayOn(message.parse());
  }

  void failTooLarge() {
    failUnread("the answer is larger than " + std::to_string(kMaxMessage >> 20) +
                   " MiB, more than Vesk reads",
               /*tooLarge=*/true);
  }

  // A reply that can't be read still fails its call at once.
  void failUnread(const std::string& why, bool tooLarge = false) {
    if (!messageId) return;  // an event, or a reply whose id never showed: nobody waits on it
    if (auto reply = take(*messageId)) {
      reply->error = why;
      reply->tooLarge = tooLarge;
      reply->finish();
      return;
    }
    // A relayed command still gets an answer, so its client doesn't wait forever.
    relayOn(json::object{{"id", *messageId},
                         {"error", json::object{{"code", -32000}, {"message", why}}}});
  }

  void send(std::int64_t id, std::string text) {
    // The NUL that ends a pipe message goes out with it.
    if (pipe) text.push_back('\0');
    std::lock_guard guard(writeLock);
    outgoing.emplace_back(id, std::move(text));
    if (connected && !writing) writeNext();
  }

  // A whole message from any thread, written there at once when the pipe is idle: the io
  // thread need not be woken for it. What the pipe has no room for is left to the io thread.
  void sendNow(std::string text) {
    text.push_back('\0');
    std::lock_guard guard(writeLock);
    outgoing.emplace_back(0, std::move(text));
    // Otherwise the write under way, or the start, takes it with the rest.
    if (!connected || writing) return;
    std::string& front = outgoing.front().second;
    std::size_t done = 0;
    int failure = 0;
    while (done < front.size() && failure == 0) {
      ssize_t count = ::write(pipeOut.native_handle(), front.data() + done, front.size() - done);
      if (count > 0) {
        done += static_cast<std::size_t>(count);
      } else if (count == 0 || errno != EINTR) {
        failure = count == 0 ? EAGAIN : errno;  // no progress: the io thread waits for room
      }
    }
    if (done == front.size() || (failure != EAGAIN && failure != EWOULDBLOCK)) {
      // Written, or the pipe is broken: its reading end tells the connection's end.
      outgoing.pop_front();
      return;
    }
    front.erase(0, done);
    writing = true;
    asio::post(io, [this] {
      std::lock_guard resume(writeLock);
      writing = false;
      writeNext();
    });
  }

  // Starts writing the first queued message; `writeLock` held.
  void writeNext() {
    if (outgoing.empty() || writing) return;
    writing = true;
    auto written = [this](beast::error_code error, std::size_t) {
      std::int64_t id = 0;
      {
        std::lock_guard guard(writeLock);
        id = outgoing.front().first;
        outgoing.pop_front();
        writing = false;
        if (!error) return writeNext();
      }
      if (auto reply = take(id)) {
        reply->error = error.message();
        reply->closed = true;
        reply->finish();
      }
    };
    if (pipe) {
      asio::async_write(pipeOut, asio::buffer(outgoing.front().second), std::move(written));
      return;
    }
    ws.text(true);
    ws.async_write(asio::buffer(outgoing.front().second), std::move(written));
  }

  void handle(json::value value) {
    if (!value.is_object()) return;
    const json::object& message = value.get_object();

    auto idIt = message.find("id");
    if (idIt != message.end() && idIt->value().is_int64()) {
      auto reply = take(idIt->value().get_int64());
      if (!reply) return relayOn(std::move(value));
      auto errorIt = message.find("error");
      if (errorIt != message.end() && errorIt->value().is_object()) {
        const json::string* errorText = stringMember(errorIt->value().get_object(), "message");
        reply->error = errorText ? std::string(*errorText) : "error";
        reply->errorCode = errorCodeOf(errorIt->value().get_object());
        if (reply->session &&
            reply->error->find("Session with given id not found") != std::string::npos) {
          std::lock_guard guard(lock);
          lostSessions.insert(*reply->session);
        }
      } else {
        reply->result.emplace(takeResult(value));
      }
      reply->finish();
      return;
    }

    const json::string* method = stringMember(message, "method");
    if (!method) return;
    const json::string* session = stringMember(message, "sessionId");
    auto paramsIt = message.find("params");
    const json::object* params =
        paramsIt != message.end() ? paramsIt->value().if_object() : nullptr;

    std::shared_ptr<const EventHandler> handler;
    std::vector<std::shared_ptr<const EventHandler>> others;
    {
      std::lock_guard guard(lock);
      if (*method == "Page.javascriptDialogOpening" && session && params) {
        dialogs[std::string(*session)] = dialogDescription(*params);
      } else if (*method == "Page.javascriptDialogClosed" && session) {
        dialogs.erase(std::string(*session));
      } else if (*method == "Target.detachedFromTarget" && params) {
        if (const json::string* detached = stringMember(*params, "sessionId")) {
          lostSessions.insert(std::string(*detached));
        }
      }
      handler = eventHandler;
      for (const auto& [number, listener] : listeners) others.push_back(listener);
    }
    static const json::object kNoParams;
    if (handler && *handler) {
      (*handler)(std::string(*method), params ? *params : kNoParams,
                 session ? std::string(*session) : std::string());
    }
    for (const auto& listener : others) {
      if (*listener) {
        (*listener)(std::string(*method), params ? *params : kNoParams,
                    session ? std::string(*session) : std::string());
      }
    }
    relayOn(std::move(value));
  }

  void relayOn(json::value message) {
    std::shared_ptr<const RelayHandler> handler;
    {
      std::lock_guard guard(lock);
      handler = relay;
    }
    if (handler && *handler) (*handler)(std::move(message));
  }
};

std::shared_ptr<CDPConnection> CDPConnection::open(const std::string& url) {
  std::shared_ptr<CDPConnection> connection(new CDPConnection());
  connection->core_ = std::make_shared<Core>();
  auto endpoint = loopbackEndpoint(url);
  if (!endpoint) {
    connection->core_->startError =
        "Vesk's DevTools connection closed (not a ws:// URL on this computer: " + url + ")";
    return connection;
  }
  connection->core_->start(*endpoint);
  connection->thread_ = std::thread([core = connection->core_] {
    core->io.run();
    // A close that raced with stop() leaves handlers behind; they die with the context.
  });
  return connection;
}

std::shared_ptr<CDPConnection> CDPConnection::openPipe(int readFd, int writeFd) {
  std::shared_ptr<CDPConnection> connection(new CDPConnection());
  connection->core_ = std::make_shared<Core>();
  Core& core = *connection->core_;
  core.pipe = true;
  // A pipe holds 64 KiB by default: a reply of tens of MB would take a switch between the
  // browser and this thread for each. Best effort: the system may cap it lower.
  for (int fd : {readFd, writeFd}) ::fcntl(fd, F_SETPIPE_SZ, kPipeCapacity);
  // Written from callers' threads too (`sendRaw`), which must never block on a full pipe.
  ::fcntl(writeFd, F_SETFL, ::fcntl(writeFd, F_GETFL) | O_NONBLOCK);
  core.pipeIn.assign(readFd);
  core.pipeOut.assign(writeFd);
  asio::post(core.io, [&core] { core.startPipe(); });
  connection->thread_ = std::thread([core = connection->core_] { core->io.run(); });
  return connection;
}

void CDPConnection::setRelay(RelayHandler handler) {
  auto shared = std::make_shared<const RelayHandler>(std::move(handler));
  std::lock_guard guard(core_->lock);
  core_->relay = std::move(shared);
}

void CDPConnection::setRawRelay(RawRelayHandler handler,
                                std::function<bool(std::string_view)> relayed) {
  auto sharedHandler = std::make_shared<const RawRelayHandler>(std::move(handler));
  auto sharedRelayed =
      std::make_shared<const std::function<bool(std::string_view)>>(std::move(relayed));
  std::lock_guard guard(core_->lock);
  core_->rawRelay = std::move(sharedHandler);
  core_->relayedSession = std::move(sharedRelayed);
}

void CDPConnection::onClosed(std::function<void()> handler) {
  bool already;
  {
    std::lock_guard guard(core_->lock);
    already = core_->closed;
    if (!already) core_->closedHandler = std::move(handler);
  }
  if (already && handler) handler();
}

void CDPConnection::sendRaw(std::string text) {
  if (isClosed() || core_->startError) return;
  if (core_->pipe) return core_->sendNow(std::move(text));
  asio::post(core_->io, [core = core_.get(), text = std::move(text)]() mutable {
    core->send(0, std::move(text));
  });
}

CDPConnection::~CDPConnection() {
  if (!core_) return;
  core_->io.stop();
  if (!thread_.joinable()) return;
  // The last owner may be an event handler running on the io thread itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

namespace {

// Enters the reply in the waiting table and queues its command; the id it went out with.
std::int64_t enqueue(CDPConnection::Core& core, const std::shared_ptr<Reply>& reply,
                     const json::object& params) {
  std::int64_t id = 0;
  {
    std::lock_guard guard(core.lock);
    if (core.closed) {
      throw CDPError(CDPError::Kind::closed, "", "Vesk's DevTools connection is closed");
    }
    id = core.nextId++;
    core.waiting[id] = reply;
  }
  json::object command;
  command["id"] = id;
  command["method"] = reply->method;
  command["params"] = params;
  if (reply->session) command["sessionId"] = *reply->session;
  if (core.startError) {
    core.fail(*core.startError);
  } else {
    asio::post(core.io, [core = &core, id, text = json::serialize(command)]() mutable {
      core->send(id, std::move(text));
    });
  }
  return id;
}

CDPError errorOf(const Reply& reply) {
  return CDPError(reply.closed     ? CDPError::Kind::closed
                  : reply.tooLarge ? CDPError::Kind::tooLarge
                                   : CDPError::Kind::browser,
                  reply.method, *reply.error, reply.errorCode);
}

}  // namespace

void CDPConnection::send(const std::string& method, const json::object& params,
                         const std::optional<std::string>& session,
                         std::function<void(Outcome)> then) {
  auto reply = std::make_shared<Reply>();
  reply->session = session;
  reply->method = method;
  auto tell = std::make_shared<std::function<void(Outcome)>>(std::move(then));
  reply->then = [tell](Reply& answered) {
    if (answered.error) return (*tell)(errorOf(answered));
    (*tell)(answered.result ? std::move(*answered.result) : json::object());
  };
  try {
    enqueue(*core_, reply, params);
  } catch (const CDPError& error) {
    (*tell)(error);
  }
}

json::object CDPConnection::call(const std::string& method, const json::object& params,
                                 const std::optional<std::string>& session, double timeout) {
  auto reply = std::make_shared<Reply>();
  reply->session = session;
  reply->method = method;
  std::chrono::nanoseconds slice;
  {
    std::lock_guard guard(core_->lock);
    slice = core_->waitSlice;
  }
  std::int64_t id = enqueue(*core_, reply, params);

  if (!(timeout >= 0)) timeout = 0;
  auto deadline = CallDeadline::clamp(std::chrono::steady_clock::now() +
                                      std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::duration<double>(std::min(timeout, 1e9))));
  const bool isInput = method.rfind("Input.", 0) == 0;
  for (;;) {
    if (reply->waitFor(slice)) {
      if (reply->error) throw errorOf(*reply);
      return reply->result ? std::move(*reply->result) : json::object();
    }
    if (isInput && session) {
      if (auto open = dialog(*session)) {
        core_->take(id);
        throw CDPError(CDPError::Kind::dialog, method, *open);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      core_->take(id);
      throw CDPError::timedOut(method, timeout);
    }
  }
}

std::optional<std::string> CDPConnection::dialog(const std::string& session) const {
  std::lock_guard guard(core_->lock);
  auto it = core_->dialogs.find(session);
  if (it == core_->dialogs.end()) return std::nullopt;
  return it->second;
}

bool CDPConnection::isClosed() const {
  std::lock_guard guard(core_->lock);
  return core_->closed;
}

bool CDPConnection::sessionLost(const std::string& session) const {
  std::lock_guard guard(core_->lock);
  return core_->lostSessions.count(session) > 0;
}

void CDPConnection::setEventHandler(EventHandler handler) {
  auto shared = std::make_shared<const EventHandler>(std::move(handler));
  std::lock_guard guard(core_->lock);
  core_->eventHandler = std::move(shared);
}

int CDPConnection::addEventListener(EventHandler handler) {
  auto shared = std::make_shared<const EventHandler>(std::move(handler));
  std::lock_guard guard(core_->lock);
  int number = core_->nextListener++;
  core_->listeners[number] = std::move(shared);
  return number;
}

void CDPConnection::removeEventListener(int listener) {
  std::lock_guard guard(core_->lock);
  core_->listeners.erase(listener);
}

void CDPConnection::setWaitSlice(std::chrono::nanoseconds slice) {
  std::lock_guard guard(core_->lock);
  core_->waitSlice = slice;
}

bool CDPConnection::isLoopbackWebSocket(const std::string& url) {
  return loopbackEndpoint(url).has_value();
}

}  // namespace vesk::browser
