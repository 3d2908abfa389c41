/*
 * Tests WebSocketReader on hand-built client frames and AgentRequestTarget on sample targets and
 * queries. Frame cases are fed whole, one byte at a time and in pieces of several sizes, and must
 * give the same events with nothing left buffered. Limit and protocol cases check which exception
 * comes out, what was read before it, and which edge cases stay allowed.
 */
#include "core/agent/devtools_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::agent {
namespace {

using Event = WebSocketReader::Event;
using Kind = WebSocketReader::Event::Kind;

// Each int becomes one char, so 128 to 255 become the matching bytes.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A frame with the shortest length field that fits, masked unless said otherwise.
std::string frame(int first, const std::string& payload, bool masked = true) {
  // The same key as kMaskedHello, so this helper reproduces that frame byte for byte.
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  // `first` is used unchanged as FIN, reserved bits and opcode, so frames the reader must refuse
  // can be built.
  std::string out(1, static_cast<char>(first));
  const int maskBit = masked ? 0x80 : 0;
  // Below 126 the length fits the second byte; up to 65535 it takes the 126 marker and two
  // big-endian bytes, else 127 and eight; 300 gives 126, 1, 44.
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(maskBit | static_cast<int>(payload.size())));
  } else if (payload.size() < 65536) {
    out += bytes({maskBit | 126, static_cast<int>(payload.size() >> 8),
                  static_cast<int>(payload.size() & 0xff)});
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
    }
  }
  if (!masked) return out + payload;
  out.append(reinterpret_cast<const char*>(key), 4);
  // Byte i is XORed with key byte i mod 4, the rotation the reader undoes.
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(payload[i] ^ key[i % 4]);
  return out;
}

// RFC 6455, section 5.7: a single-frame masked text message "Hello".
const std::string kMaskedHello =
    bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});

std::vector<Event> drain(WebSocketReader& reader) {
  std::vector<Event> events;
  while (auto event = reader.next()) events.push_back(*event);
  return events;
}

TEST(WebSocketReaderTest, ReadsWholeFramesInAnyPieces) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Event> events;
  };
  // Binary frames come out as text events, pongs give nothing, and a control frame between
  // fragments is delivered before the message it interrupts.
  for (const Case& c : {
           Case{"masked example", kMaskedHello, {{Kind::text, "Hello"}}},
           Case{"fragmented", frame(0x01, "Hel") + frame(0x80, "lo"), {{Kind::text, "Hello"}}},
           Case{"binary as text", frame(0x82, "ab"), {{Kind::text, "ab"}}},
           Case{"ping then pong skipped",
                frame(0x89, "ab") + frame(0x8a, "x") + frame(0x81, "t"),
                {{Kind::ping, "ab"}, {Kind::text, "t"}}},
           Case{"close", frame(0x88, bytes({3, 232})), {{Kind::close, ""}}},
           Case{"control between fragments",
                frame(0x01, "a") + frame(0x89, "") + frame(0x80, "b"),
                {{Kind::ping, ""}, {Kind::text, "ab"}}},
           Case{"invalid UTF-8 replaced", frame(0x81, "a\xff"), {{Kind::text, "a\xEF\xBF\xBD"}}},
           Case{"16-bit length",
                frame(0x81, std::string(300, 'x')),
                {{Kind::text, std::string(300, 'x')}}},
           Case{"64-bit length",
                frame(0x81, std::string(70000, 'y')),
                {{Kind::text, std::string(70000, 'y')}}},
       }) {
    SCOPED_TRACE(c.name);
    WebSocketReader whole;
    whole.append(c.input);
    EXPECT_EQ(drain(whole), c.events);
    EXPECT_EQ(whole.buffered(), 0u);

    // One byte at a time: nothing until a frame is complete, the same events in the end.
    WebSocketReader bytewise;
    std::vector<Event> events;
    for (char byte : c.input) {
      // Appending alone and draining each time makes the reader wait at every header, length and
      // mask boundary.
      bytewise.append(std::string_view(&byte, 1));
      for (auto& event : drain(bytewise)) events.push_back(event);
    }
    EXPECT_EQ(events, c.events);
  }
}

TEST(WebSocketReaderTest, UnmasksLargeMessagesWhateverThePieces) {
  std::string mixed;
  while (mixed.size() < 70001) mixed += "ab\xC3\xA9{\"x\":1}";
  // 5 MiB passes the reader's 4 MiB huge-page threshold, and the one invalid last byte becomes
  // U+FFFD in bigRead.
  const std::string big = std::string(5 << 20, 'a') + "\xff";
  const std::string bigRead = std::string(5 << 20, 'a') + "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string input;
    std::vector<Event> events;
  };
  for (const Case& c : {
           Case{"UTF-8 over 64 KiB", frame(0x81, mixed), {{Kind::text, mixed}}},
           Case{"invalid byte at the end of 5 MiB", frame(0x81, big), {{Kind::text, bigRead}}},
           Case{"fragments, the second not ASCII, then another message",
                frame(0x01, std::string(100000, 'x')) + frame(0x89, "p") + frame(0x80, "\xC3\xA9") +
                    frame(0x81, "next"),
                {{Kind::ping, "p"},
                 {Kind::text, std::string(100000, 'x') + "\xC3\xA9"},
                 {Kind::text, "next"}}},
       }) {
    for (std::size_t piece :
         {std::size_t{3}, std::size_t{7}, std::size_t{4093}, std::size_t{65536}, c.input.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      WebSocketReader reader;
      std::vector<Event> events;
      for (std::size_t at = 0; at < c.input.size(); at += piece) {
        reader.append(std::string_view(c.input).substr(at, piece));
        for (auto& event : drain(reader)) events.push_back(std::move(event));
      }
      EXPECT_EQ(events, c.events);
      EXPECT_EQ(reader.buffered(), 0u);
    }
  }
}

TEST(WebSocketReaderTest, MaskedExampleWaitsForItsLastByte) {
  WebSocketReader reader;
  reader.append(kMaskedHello.substr(0, kMaskedHello.size() - 1));
  // The header and mask are whole but one payload byte is missing, so the frame stays open and
  // nothing is returned.
  EXPECT_FALSE(reader.next().has_value());
  reader.append(kMaskedHello.substr(kMaskedHello.size() - 1));
  EXPECT_EQ(reader.next(), (Event{Kind::text, "Hello"}));
}

TEST(WebSocketReaderTest, RefusesFramesOverTheLimitFromTheHeader) {
  struct Case {
    const char* name;
    std::int64_t limit;
    std::string input;
  };
  // Both lengths have the high bit set, so they would look negative if compared signed; the reader
  // must still throw TooLarge.
  std::string huge63 = bytes({0x81, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0});  // 2^63
  std::string hugeAll = bytes({0x81, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
  // In "second fragment over" the first 8 bytes leave 2 of the limit of 10 for a 3-byte
  // continuation; a limit of 0 refuses even one byte.
  for (const Case& c : {
           Case{"2^63 bytes", WebSocketReader::defaultLimit, huge63},
           Case{"2^64 - 1 bytes", WebSocketReader::defaultLimit, hugeAll},
           Case{"second fragment over", 10, frame(0x01, "12345678") + frame(0x80, "abc")},
           Case{"no limit left", 0, frame(0x81, "a")},
       }) {
    SCOPED_TRACE(c.name);
    WebSocketReader reader(c.limit);
    reader.append(c.input);
    EXPECT_THROW(drain(reader), WebSocketReader::TooLarge);
    // The throw comes from the header before the frame is consumed, so its bytes stay buffered.
    EXPECT_GT(reader.buffered(), 0u);  // the offending frame stays
  }
  // An empty frame fits whatever is left.
  WebSocketReader full(3);
  // "abc" uses the whole limit of 3, and the empty continuation passes since 0 is not over 0.
  full.append(frame(0x01, "abc") + frame(0x80, ""));
  EXPECT_EQ(drain(full), (std::vector<Event>{{Kind::text, "abc"}}));
}

TEST(WebSocketReaderTest, RefusesFramesOutsideTheProtocol) {
  struct Case {
    const char* name;
    std::string input;
    // Messages read before the offending frame.
    std::vector<Event> before;
  };
  // Each refusal comes from the header alone; cases with a good frame first show earlier messages
  // are still delivered.
  for (const Case& c : {
           Case{"unmasked text", frame(0x81, "{}", /*masked=*/false), {}},
           Case{"unmasked after a good one",
                frame(0x81, "a") + frame(0x81, "b", /*masked=*/false),
                {{Kind::text, "a"}}},
           Case{"RSV1", frame(0xC1, "a"), {}},
           Case{"RSV2", frame(0xA1, "a"), {}},
           Case{"RSV3", frame(0x91, "a"), {}},
           Case{"opcode 3", frame(0x83, "a"), {}},
           Case{"opcode 7", frame(0x87, "a"), {}},
           Case{"opcode 0xB", frame(0x8B, ""), {}},
           Case{"opcode 0xF", frame(0x8F, ""), {}},
           Case{"ping over 125", frame(0x89, std::string(126, 'p')), {}},
           Case{"close over 125", frame(0x88, std::string(200, 'c')), {}},
           Case{"fragmented ping", frame(0x09, "p"), {}},
           Case{"continuation first", frame(0x80, "a"), {}},
           Case{"continuation after a whole message",
                frame(0x81, "a") + frame(0x00, "b"),
                {{Kind::text, "a"}}},
           Case{"text inside a fragmented message", frame(0x01, "a") + frame(0x81, "b"), {}},
           Case{"binary inside an empty first fragment", frame(0x01, "") + frame(0x82, "b"), {}},
       }) {
    SCOPED_TRACE(c.name);
    WebSocketReader reader;
    reader.append(c.input);
    std::vector<Event> events;
    bool refused = false;
    try {
      while (auto event = reader.next()) events.push_back(*event);
    } catch (const WebSocketReader::Malformed& error) {
      refused = true;
      EXPECT_NE(std::string(error.why), "");
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(events, c.before);
  }
  // The edges that stay allowed: a 125-byte ping, a pong, an empty first fragment.
  WebSocketReader reader;
  // The 125-byte ping sits at the control limit, the pong is skipped, and the empty first fragment
  // opens a message the continuation completes as "x".
  reader.append(frame(0x89, std::string(125, 'p')) + frame(0x8A, "") + frame(0x01, "") +
                frame(0x80, "x"));
  EXPECT_EQ(drain(reader),
            (std::vector<Event>{{Kind::ping, std::string(125, 'p')}, {Kind::text, "x"}}));
}

TEST(AgentRequestTargetTest, SplitsAndRoutesAfterTheToken) {
  struct Case {
    const char* target;
    const char* token;
    std::string path;
    std::string query;
    std::optional<std::string> route;
  };
  // Empty segments are skipped, so doubled and trailing slashes collapse; the token must equal a
  // whole segment ("abcd" is not "abc"); only the first "?" splits.
  for (const Case& c : {
           Case{"/abc/json/version?x=1", "abc", "/abc/json/version", "x=1", "json/version"},
           Case{"/abc/json/version?x=1", "xyz", "/abc/json/version", "x=1", std::nullopt},
           Case{"/abc", "abc", "/abc", "", ""},
           Case{"/abc/", "abc", "/abc/", "", ""},
           Case{"/abc/json/version/", "abc", "/abc/json/version/", "", "json/version"},
           Case{"//abc//devtools//browser", "abc", "//abc//devtools//browser", "",
                "devtools/browser"},
           Case{"/x/abc/json?a?b", "abc", "/x/abc/json", "a?b", "json"},
           Case{"/abcd/json", "abc", "/abcd/json", "", std::nullopt},
           Case{"/abc/json", "", "/abc/json", "", std::nullopt},
           Case{"", "abc", "", "", std::nullopt},
       }) {
    SCOPED_TRACE(c.target);
    AgentRequestTarget target(std::string_view(c.target));
    EXPECT_EQ(target, AgentRequestTarget(c.path, c.query));
    EXPECT_EQ(target.route(c.token), c.route);
  }
}

TEST(AgentRequestTargetTest, QueryValues) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> value;
  };
  // The first of repeated names wins, "+" stays "+", a bare name is absent while "x=" gives empty,
  // and a value with a bad escape ("%zz") is absent.
  for (const Case& c : {
           Case{"a=1&a=2", "a", "1"},
           Case{"x=%41%20b", "x", "A b"},
           Case{"x=a+b", "x", "a+b"},
           Case{"x", "x", std::nullopt},
           Case{"x=", "x", ""},
           Case{"xy=1", "x", std::nullopt},
           Case{"", "x", std::nullopt},
           Case{"y=1&x=%zz", "x", std::nullopt},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(AgentRequestTarget("/t", c.query).queryValue(c.name), c.value);
  }
}

}  // namespace
}  // namespace vesk::agent
