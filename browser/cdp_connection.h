#pragma once
// The one DevTools WebSocket of a run: sends commands, matches replies by id, blocks each
// caller until its reply or its time-out, and remembers the dialogs pages have open.
// Reconnecting is the owner's job: a closed connection stays closed.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace vesk::browser {

/// Which members of an incoming message are kept.
enum class MessageFields {
  all,
  /// The accessibility nodes of a reply's `result.nodes` keep only what the page outline
  /// reads (ids, role, name, value, state properties); the rest of the message is whole.
  outline,
};

/// Why a DevTools command failed. The connection only classifies; the probe and tool layers
/// word what the agent reads. `what()` is a plain description for logs.
class CDPError : public std::runtime_error {
 public:
  enum class Kind {
    browser,   ///< Chromium answered with an error: `code()` and `detail()` are its own
    closed,    ///< the connection was closed, or closed while waiting; `detail()` says why
    timedOut,  ///< no answer within the caller's time-out
    dialog,    ///< an `Input.` command waited behind a dialog; `detail()` is "type: message"
    tooLarge,  ///< the answer was larger than Vesk reads; the connection stays up
  };

  CDPError(Kind kind, std::string method, std::string detail, std::int64_t code = 0);

  Kind kind() const { return kind_; }
  /// The command that failed; empty when none was sent.
  const std::string& method() const { return method_; }
  const std::string& detail() const { return detail_; }
  std::int64_t code() const { return code_; }
  /// The time-out the caller gave, for `timedOut`.
  double timeout() const { return timeout_; }

  static CDPError timedOut(std::string method, double timeout);

 private:
  Kind kind_;
  std::string method_;
  std::string detail_;
  std::int64_t code_ = 0;
  double timeout_ = 0;
};

/// Parses one incoming DevTools message into an arena of its own that lives as long as any
/// value taken from it (shared ownership through the values' storage): a 40 MB reply is
/// neither allocated nor freed value by value. Null when the text is not JSON, or nests
/// deeper than `agent::kDevToolsMaxDepth` (then `tooDeep`, when given, is set).
boost::json::value parseDevToolsMessage(std::string_view text,
                                        MessageFields fields = MessageFields::all,
                                        bool* tooDeep = nullptr);

/// Reads messages from the pieces they arrive in, as `parseDevToolsMessage` does, so that a
/// large message's text is never held whole beside its values.
class DevToolsMessageReader {
 public:
  /// Asked with a reply's `id` (when it comes before its `result`, as Chromium writes it)
  /// which members to keep; empty: all.
  using FieldsFor = std::function<MessageFields(std::int64_t id)>;

  explicit DevToolsMessageReader(FieldsFor fieldsFor = {});
  ~DevToolsMessageReader();
  DevToolsMessageReader(const DevToolsMessageReader&) = delete;
  DevToolsMessageReader& operator=(const DevToolsMessageReader&) = delete;

  /// Adds the next piece of the current message. Once the text can't be JSON, the rest of
  /// the message is ignored.
  void write(std::string_view piece);

  /// The message written since the last `finish` (null when it is not JSON) and a fresh
  /// start for the next one. Never throws.
  boost::json::value finish();

  /// Whether the message last finished came out null for nesting deeper than
  /// `agent::kDevToolsMaxDepth`.
  bool tooDeep() const { return tooDeep_; }

 private:
  friend boost::json::value parseDevToolsMessage(std::string_view, MessageFields, bool*);
  struct Parser;
  std::unique_ptr<Parser> parser_;
  bool tooDeep_ = false;
};

/// Moves a reply's `result` out of the parsed message (an empty object when it has none);
/// the result keeps the message's arena.
boost::json::object takeResult(boost::json::value& message);

/// One message's text, in the pieces it was read in: a large message is never copied whole.
struct DevToolsText {
  std::vector<std::string> pieces;
  std::size_t size = 0;

  void append(std::string_view piece);
  /// Its first and last `count` bytes (all of it when shorter).
  std::string head(std::size_t count) const;
  std::string tail(std::size_t count) const;
  /// Whether `needle` occurs in it, across pieces too.
  bool contains(std::string_view needle) const;
  /// Parsed as `parseDevToolsMessage` does.
  boost::json::value parse(bool* tooDeep = nullptr) const;
};

class CDPConnection : public std::enable_shared_from_this<CDPConnection> {
 public:
  using EventHandler = std::function<void(
      const std::string& method, const boost::json::object& params, const std::string& sessionId)>;

  /// Starts connecting in the background; the first call reveals a bad URL.
  static std::shared_ptr<CDPConnection> open(const std::string& url);

  /// Speaks over a `--remote-debugging-pipe` pair instead: NUL-terminated messages read from
  /// `readFd` and written to `writeFd`; takes both descriptors. End of input closes it.
  static std::shared_ptr<CDPConnection> openPipe(int readFd, int writeFd);

  /// Gets, on the receive thread, every message no caller of `call` waits for: replies to
  /// `sendRaw` commands and every event (after the event handler). It must return at once.
  using RelayHandler = std::function<void(boost::json::value message)>;
  void setRelay(RelayHandler handler);
  /// Gets, on the receive thread and in place of the relay, the unparsed text of replies to
  /// `sendRaw` commands and of events other than `Target.*` on the sessions `relayed` says
  /// yes to (asked on the receive thread; it must return at once). Other events go to the
  /// event handlers and the relay as before. Empty handlers turn it off.
  using RawRelayHandler = std::function<void(DevToolsText text)>;
  void setRawRelay(RawRelayHandler handler, std::function<bool(std::string_view)> relayed);
  /// Told once, on the receive thread, when the connection closes.
  void onClosed(std::function<void()> handler);
  /// Sends a whole message as it is; its id must be one `call` never uses (`kRelayIds` on).
  /// On a pipe it is written on the caller's thread when nothing else is going out (never
  /// blocking: what doesn't fit is left to the receive thread). Messages sent this way keep
  /// their order among themselves, not with `call`'s and `send`'s.
  void sendRaw(std::string text);
  /// Ids from here on are left to `sendRaw`'s callers. Chromium takes only 32-bit ids.
  static constexpr std::int64_t kRelayIds = std::int64_t{1} << 30;
  static constexpr std::int64_t kLastId = (std::int64_t{1} << 31) - 1;

  /// Sends one command and waits for its reply, in slices, up to `timeout` seconds.
  /// Returns the reply's `result` (empty when it has none). Throws `CDPError`: `browser` for
  /// an error reply, `closed` for a failed send or a broken connection, `dialog` for an
  /// `Input.` command on a page whose dialog is open, `timedOut` past the time-out.
  boost::json::object call(const std::string& method, const boost::json::object& params = {},
                           const std::optional<std::string>& session = std::nullopt,
                           double timeout = 10.0);

  /// What `send` tells of its command: the reply's result, or the error `call` would throw.
  using Outcome = std::variant<boost::json::object, CDPError>;
  /// Sends one command and returns at once. `then` gets the outcome on the receive thread (or
  /// on this one when the connection is already closed); it must return at once, not throw,
  /// and not wait on the connection. Nothing times it out: a command never answered is told when
  /// the connection closes. Commands sent from one thread go out in that order.
  void send(const std::string& method, const boost::json::object& params,
            const std::optional<std::string>& session, std::function<void(Outcome)> then);

  /// "type: message" of the dialog open in that session's page, if any.
  std::optional<std::string> dialog(const std::string& session) const;

  bool isClosed() const;

  /// True once Chromium has said the session is gone (a `Target.detachedFromTarget` event,
  /// or a command answered "Session with given id not found").
  bool sessionLost(const std::string& session) const;

  /// Called on the receive thread for every event (after dialog bookkeeping). The handler
  /// must not call back into the connection and wait.
  void setEventHandler(EventHandler handler);

  /// More handlers for every event, called after the event handler on the receive thread, with
  /// the same rule; the number given removes it again.
  int addEventListener(EventHandler handler);
  void removeEventListener(int listener);

  /// How long one wait slice lasts (0.1 s); tests shorten it.
  void setWaitSlice(std::chrono::nanoseconds slice);

  /// Whether the URL is a `ws://` URL whose host is a loopback address (127.0.0.0/8, ::1 or
  /// "localhost"): the only DevTools endpoints this server trusts.
  static bool isLoopbackWebSocket(const std::string& url);

  ~CDPConnection();
  CDPConnection(const CDPConnection&) = delete;
  CDPConnection& operator=(const CDPConnection&) = delete;

  struct Core;

 private:
  CDPConnection() = default;

  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace vesk::browser
