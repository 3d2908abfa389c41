#pragma once
// The byte-level work of the agent DevTools endpoint: where a request target's path leads
// after the agent's token, and the messages in the bytes an agent's WebSocket client sends.
// Sockets, the HTTP handshake and the replies are the host's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::agent {

struct AgentRequestTarget {
  std::string path;
  /// Without the "?"; empty when there is none.
  std::string query;

  AgentRequestTarget() = default;
  AgentRequestTarget(std::string pathPart, std::string queryPart)
      : path(std::move(pathPart)), query(std::move(queryPart)) {}
  /// Splits a request target (the second word of a request line) at its first "?".
  explicit AgentRequestTarget(std::string_view target);

  /// The path's segments after the first one equal to `token`, joined with "/" (empty when
  /// the token is the last); absent for an empty token or one that is no segment.
  std::optional<std::string> route(std::string_view token) const;

  /// The first parameter named exactly `name`, percent-decoded ("+" stays "+"); absent when
  /// there is none or it has no "=".
  std::optional<std::string> queryValue(std::string_view name) const;

  bool operator==(const AgentRequestTarget&) const = default;
};

/// Reads RFC 6455 frames from a client, assembling fragmented messages up to a limit.
class WebSocketReader {
 public:
  static constexpr std::int64_t defaultLimit = 67'108'864;

  struct Event {
    enum class Kind { text, ping, close };
    Kind kind = Kind::text;
    /// The message (as valid UTF-8) for `text`, the payload for `ping`.
    std::string data;
    bool operator==(const Event&) const = default;
  };

  /// A frame would break the limit; the connection should be dropped.
  struct TooLarge {};
  /// The client broke RFC 6455's framing (an unmasked frame, a reserved bit or opcode, a
  /// control frame over 125 bytes or fragmented, a continuation with nothing to continue, a
  /// new message inside a fragmented one): the connection is closed with 1002.
  struct Malformed {
    const char* why;
  };

  explicit WebSocketReader(std::int64_t limit = defaultLimit) : limit_(limit) {}

  void append(std::string_view bytes);

  /// The next event; absent until the buffer holds one whole. Throws `TooLarge` or
  /// `Malformed` as soon as the offending frame's header is read, leaving it at the front.
  std::optional<Event> next();

  std::int64_t limit() const { return limit_; }
  /// Bytes received and not yet consumed as frames.
  std::size_t buffered() const;

 private:
  struct Frame {
    bool fin = false;
    int opcode = 0;
    std::string payload;
    /// No byte of the payload has its high bit set.
    bool ascii = true;
  };
  // A frame whose header is read and whose payload is still arriving: its bytes go straight
  // into the payload, unmasked on the way, so a large message is copied once.
  struct OpenFrame {
    Frame frame;
    std::size_t length = 0;
    unsigned char mask[4] = {0, 0, 0, 0};
  };
  std::optional<Frame> nextFrame();
  static void fill(OpenFrame& open, std::string_view bytes);

  std::int64_t limit_;
  std::string buffer_;
  std::size_t start_ = 0;  // frames before it are consumed; compacted on the next append
  std::optional<OpenFrame> open_;
  std::string fragments_;
  bool fragmentsAscii_ = true;
  // A fragmented message has begun and not ended (its first pieces may be empty).
  bool inMessage_ = false;
};

}  // namespace vesk::agent
