#include "core/agent/devtools_framing.h"

#include <sys/mman.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cstring>

#include "core/base/escapes.h"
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
    if (base::percentDecoded(pair.substr(0, equals)) == name) {
      if (equals == std::string_view::npos) return std::nullopt;
      return base::percentDecoded(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

namespace {

// Unmasks `size` bytes whose first has mask index `phase`, eight at a time; tells whether they
// are all ASCII, so plain text needs no second pass to be checked.
bool unmask(char* bytes, std::size_t size, const unsigned char (&mask)[4], std::size_t phase) {
  unsigned char rotated[8];
  for (std::size_t k = 0; k < 8; ++k) rotated[k] = mask[(phase + k) & 3];
  std::uint64_t word;
  std::memcpy(&word, rotated, 8);
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t value;
    std::memcpy(&value, bytes + i, 8);
    value ^= word;
    high |= value;
    std::memcpy(bytes + i, &value, 8);
  }
  for (; i < size; ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ rotated[i & 7]);
    high |= static_cast<unsigned char>(bytes[i]);
  }
  return (high & 0x8080808080808080u) == 0;
}

// Room for a whole payload at once. A large one is marked as worth huge pages: on a virtual
// machine a fault costs microseconds, and a 64 MiB message in 4 KiB pages takes 16,384 of
// them. The kernel may ignore the hint.
void reserveFor(std::string& payload, std::size_t length) {
  payload.reserve(length);
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  if (length < 2 * huge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(payload.data());
  std::uintptr_t from = (begin + huge - 1) & ~(huge - 1);
  std::uintptr_t to = (begin + length) & ~(huge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// What is wrong with a frame's first two bytes, if anything. No extension is ever agreed, so
// every reserved bit must be clear; clients must mask (RFC 6455, section 5.1).
const char* headerFault(bool fin, int opcode, int reserved, bool masked, std::uint64_t length,
                        bool inMessage) {
  if (reserved != 0) return "a reserved bit is set";
  if (!masked) return "a client frame is not masked";
  bool control = opcode >= 8;
  if ((opcode >= 3 && opcode <= 7) || opcode >= 0xB) return "a reserved opcode";
  if (control && !fin) return "a fragmented control frame";
  if (control && length > 125) return "a control frame longer than 125 bytes";
  if (opcode == 0 && !inMessage) return "a continuation with no message to continue";
  if ((opcode == 1 || opcode == 2) && inMessage) return "a new message inside a fragmented one";
  return nullptr;
}

// Plain ASCII, the usual case, is kept as it is, without a copy.
std::string checkedUtf8(std::string text, bool ascii) {
  if (ascii) return text;
  return base::validUtf8(text);
}

}  // namespace

void WebSocketReader::fill(OpenFrame& open, std::string_view bytes) {
  std::string& payload = open.frame.payload;
  std::size_t at = payload.size();
  payload.append(bytes);
  if (!unmask(payload.data() + at, bytes.size(), open.mask, at & 3)) open.frame.ascii = false;
}

std::size_t WebSocketReader::buffered() const {
  return buffer_.size() - start_ + (open_ ? open_->frame.payload.size() : 0);
}

void WebSocketReader::append(std::string_view bytes) {
  if (open_) {
    std::size_t wanted = open_->length - open_->frame.payload.size();
    std::size_t taken = std::min(wanted, bytes.size());
    if (taken > 0) fill(*open_, bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (bytes.empty()) return;
  }
  // Consumed frames are dropped in one move, not one erase per frame.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<WebSocketReader::Frame> WebSocketReader::nextFrame() {
  if (open_) {
    if (open_->frame.payload.size() < open_->length) return std::nullopt;
    Frame frame = std::move(open_->frame);
    open_.reset();
    return frame;
  }
  std::string_view data(buffer_);
  data.remove_prefix(start_);
  if (data.size() < 2) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  OpenFrame open;
  open.frame.fin = (byte(0) & 0x80) != 0;
  open.frame.opcode = byte(0) & 0x0f;
  const bool masked = (byte(1) & 0x80) != 0;
  std::uint64_t length = byte(1) & 0x7f;
  // Judged from the first two bytes, before any payload is taken in.
  if (const char* why = headerFault(open.frame.fin, open.frame.opcode, byte(0) & 0x70, masked,
                                    length, inMessage_)) {
    throw Malformed{why};
  }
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
  // Compared unsigned, so a length of 2^63 or more can't pass as negative. Control frames
  // were held to 125 bytes above.
  if (open.frame.opcode < 8) {
    std::int64_t left = limit_ - static_cast<std::int64_t>(fragments_.size());
    std::uint64_t allowance = left > 0 ? static_cast<std::uint64_t>(left) : 0;
    if (length > allowance) throw TooLarge{};
  }
  if (masked) {
    if (data.size() < header + 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) open.mask[i] = byte(header + i);
    header += 4;
  }
  // The length has passed the limit, so the room taken is bounded.
  open.length = static_cast<std::size_t>(length);
  std::size_t available = std::min(open.length, data.size() - header);
  reserveFor(open.frame.payload, open.length);
  fill(open, data.substr(header, available));
  start_ += header + available;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  if (available < open.length) {
    open_ = std::move(open);
    return std::nullopt;
  }
  return std::move(open.frame);
}

std::optional<WebSocketReader::Event> WebSocketReader::next() {
  while (std::optional<Frame> frame = nextFrame()) {
    switch (frame->opcode) {
      case 0:
      case 1:
      case 2:
        if (frame->fin && !inMessage_) {
          return Event{Event::Kind::text, checkedUtf8(std::move(frame->payload), frame->ascii)};
        }
        if (fragments_.empty()) {
          fragments_ = std::move(frame->payload);
        } else {
          fragments_ += frame->payload;
        }
        fragmentsAscii_ = fragmentsAscii_ && frame->ascii;
        inMessage_ = !frame->fin;
        if (!frame->fin) continue;
        {
          Event event{Event::Kind::text, checkedUtf8(std::move(fragments_), fragmentsAscii_)};
          fragments_.clear();
          fragmentsAscii_ = true;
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
