#include "core/agent/devtools_framing.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/base/json_text.h"

namespace vesk::agent {

AgentRequestTarget::AgentRequestTarget(std::string_view target) {
  std::size_t mark = target.find('?');
  path = std::string(target.substr(0, mark));
  if (mark != std::string_view::npos) query = std::string(target.substr(mark + 1));
}

std::optional<std::string> AgentRequestTarget::route(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  std::string_view rest = path;
  bool found = false;
  std::string after;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty()) continue;
    if (found) {
      if (!after.empty()) after += '/';
      after += segment;
    } else if (segment == token) {
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return after;
}

namespace {

// Percent-decodes a query part that Boost.URL has already checked; "+" stays "+".
std::string decoded(std::string_view part) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '%' && i + 2 < part.size()) {
      out += static_cast<char>(hex(part[i + 1]) * 16 + hex(part[i + 2]));
      i += 2;
    } else {
      out += part[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> AgentRequestTarget::queryValue(std::string_view name) const {
  std::string url = "x:?" + query;
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return std::nullopt;
  // Split by hand: Boost 1.81's params iterator reads out of bounds on some queries.
  std::string_view rest = parsed->encoded_query();
  while (true) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    std::size_t equals = pair.find('=');
    if (decoded(pair.substr(0, equals)) == name) {
      if (equals == std::string_view::npos) return std::nullopt;
      return decoded(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

void WebSocketReader::append(std::string_view bytes) {
  // Consumed frames are dropped in one move, not one erase per frame.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<WebSocketReader::Frame> WebSocketReader::nextFrame() {
  std::string_view data(buffer_);
  data.remove_prefix(start_);
  if (data.size() < 2) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  Frame frame;
  frame.fin = (byte(0) & 0x80) != 0;
  frame.opcode = byte(0) & 0x0f;
  const bool masked = (byte(1) & 0x80) != 0;
  std::uint64_t length = byte(1) & 0x7f;
  std::size_t header = 2;
  if (length == 127) {
    if (data.size() < 10) return std::nullopt;
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
    header = 10;
  } else if (length == 126) {
    if (data.size() < 4) return std::nullopt;
    length = (std::uint64_t{byte(2)} << 8) | byte(3);
    header = 4;
  }
  // Compared unsigned, so a length of 2^63 or more can't pass as negative.
  std::uint64_t allowance = 125;
  if (frame.opcode < 8) {
    std::int64_t left = limit_ - static_cast<std::int64_t>(fragments_.size());
    allowance = left > 0 ? static_cast<std::uint64_t>(left) : 0;
  }
  if (length > allowance) throw TooLarge{};
  std::size_t key = header;
  if (masked) header += 4;
  if (data.size() < header || data.size() - header < length) {
    // Room for the whole frame at once: a large message is then copied in once, not again
    // at every doubling. The length has passed the limit, so the room is bounded.
    if (buffer_.capacity() < start_ + header + length) buffer_.reserve(start_ + header + length);
    return std::nullopt;
  }
  // The key copied out, so the loop reads no memory it writes and runs in wide steps.
  unsigned char mask[4] = {0, 0, 0, 0};
  if (masked) {
    for (std::size_t i = 0; i < 4; ++i) mask[i] = byte(key + i);
  }
  if (start_ == 0 && header + length == buffer_.size()) {
    // The frame is all that was received (the usual case, and every large message): its
    // bytes become the payload where they are, without a second copy.
    frame.payload = std::move(buffer_);
    buffer_ = std::string();
    frame.payload.erase(0, header);
  } else {
    frame.payload.assign(data.substr(header, length));
    start_ += header + length;
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    }
  }
  if (masked) {
    char* payload = frame.payload.data();
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
      payload[i] = static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i & 3]);
    }
  }
  return frame;
}

namespace {

// Plain ASCII, the usual case, is kept as it is, without a copy.
std::string checkedUtf8(std::string text) {
  unsigned char high = 0;
  for (char c : text) high |= static_cast<unsigned char>(c);
  if (high < 0x80) return text;
  return base::validUtf8(text);
}

}  // namespace

std::optional<WebSocketReader::Event> WebSocketReader::next() {
  while (std::optional<Frame> frame = nextFrame()) {
    switch (frame->opcode) {
      case 0:
      case 1:
      case 2:
        if (frame->fin && fragments_.empty()) {
          return Event{Event::Kind::text, checkedUtf8(std::move(frame->payload))};
        }
        fragments_ += frame->payload;
        if (!frame->fin) continue;
        {
          Event event{Event::Kind::text, checkedUtf8(std::move(fragments_))};
          fragments_.clear();
          return event;
        }
      case 8:
        return Event{Event::Kind::close, {}};
      case 9:
        return Event{Event::Kind::ping, std::move(frame->payload)};
      default:
        continue;
    }
  }
  return std::nullopt;
}

}  // namespace vesk::agent
