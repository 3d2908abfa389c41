// Reading DevTools messages in pieces, and the outline's reading of accessibility trees.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "browser/cdp_connection.h"
#include "browser/scripted_devtools.h"
#include "core/agent/ax_snapshot.h"
#include "core/agent/devtools_relay.h"

namespace vesk::browser {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedDevTools;
namespace json = boost::json;

// Looks under VESK_SOURCE_DIR when it is set, else under the directory above this file's own
// directory. Binary mode keeps the bytes as stored. An empty read fails the calling test but still
// returns the empty string.
std::string fixture(const std::string& name) {
  std::filesystem::path root = std::getenv("VESK_SOURCE_DIR")
                                   ? std::filesystem::path(std::getenv("VESK_SOURCE_DIR"))
                                   : std::filesystem::path(__FILE__).parent_path().parent_path();
  std::ifstream in(root / "core/agent/testdata/ax" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  EXPECT_FALSE(buffer.str().empty()) << name;
  return buffer.str();
}

// Chromium's node for a cell, with the members the outline never reads.
constexpr const char* kCellReply =
    R"({"id":7,"result":{"nodes":[{"nodeId":"12","ignored":false,)"
    R"("role":{"type":"role","value":"cell"},"chromeRole":{"type":"internalRole","value":12},)"
    R"("name":{"type":"computedString","value":"Order 1","sources":[{"type":"contents",)"
    R"("value":{"type":"computedString","value":"Order 1"}},{"type":"attribute","attribute":"title"}]},)"
    R"("properties":[{"name":"selected","value":{"type":"booleanOrUndefined","value":false,)"
    R"("relatedNodes":[{"backendDOMNodeId":3}]}}],"parentId":"11","childIds":["13",14],)"
    R"("backendDOMNodeId":55,"frameId":"6E5ADD30FD0864514AD6583179DB8419",)"
    R"("ignoredReasons":[{"name":"uninteresting","value":{"type":"boolean","value":true}}]}],)"
    R"("extra":{"sources":[1]}},"sessionId":"S1"})";

// Gives the expected outline result for kCellReply. chromeRole, frameId, ignoredReasons and
// relatedNodes are gone, as are the type, sources and attribute members inside role, name and
// property values. nodeId, ignored, parentId, childIds (mixed types included) and backendDOMNodeId
// stay, as do extra and sessionId outside the nodes array.
constexpr const char* kCellKept =
    R"({"id":7,"result":{"nodes":[{"nodeId":"12","ignored":false,"role":{"value":"cell"},)"
    R"("name":{"value":"Order 1"},"properties":[{"name":"selected","value":{"value":false}}],)"
    R"("parentId":"11","childIds":["13",14],"backendDOMNodeId":55}],"extra":{"sources":[1]}},)"
    R"("sessionId":"S1"})";

TEST(DevToolsMessageReaderTest, OutlineFieldsKeepOnlyWhatTheOutlineReads) {
  // Comparing serialized text also checks that the kept members stay in their original order.
  EXPECT_EQ(json::serialize(parseDevToolsMessage(kCellReply, MessageFields::outline)), kCellKept);
  // Everything else is kept whole: the same text parsed for all fields, an event, and a
  // result that only looks alike.
  EXPECT_EQ(parseDevToolsMessage(kCellReply), json::parse(kCellReply));
  // Each text has nodes or frameId where the filter must not reach: an event's params, nodes under
  // another key or as an object, nodes items that are not objects, and a top-level array. Outline
  // parsing must return each one whole.
  for (const char* text : {
           R"({"method":"E","params":{"nodes":[{"sources":1,"frameId":"F"}]}})",
           R"({"id":1,"result":{"node":{"nodes":[{"x":1}]},"nodes":{"frameId":"F"}}})",
           R"({"id":1,"result":{"nodes":[1,"two",[{"frameId":"F"}],null]}})",
           R"([{"result":{"nodes":[{"frameId":"F"}]}}])",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseDevToolsMessage(text, MessageFields::outline), json::parse(text));
  }
}

// Filtering must never change the outline: the snapshot built from the kept nodes must equal the
// one built from the full nodes, in both interactive modes.
TEST(DevToolsMessageReaderTest, FilteredTreesGiveTheSameOutlines) {
  for (const char* name : {"flattening.json", "text_runs.json", "leaves.json", "comboboxes.json",
                           "properties.json", "malformed.json", "recorded_table.json"}) {
    SCOPED_TRACE(name);
    // Wraps each fixture as a reply's result, the place where the filter acts.
    std::string text = R"({"id":3,"result":)" + fixture(name) + "}";
    json::value whole = parseDevToolsMessage(text);
    json::value kept = parseDevToolsMessage(text, MessageFields::outline);
    ASSERT_TRUE(whole.is_object());
    ASSERT_TRUE(kept.is_object());
    const json::array& all = whole.at("result").at("nodes").as_array();
    const json::array& few = kept.at("result").at("nodes").as_array();
    // The filter drops members, never whole nodes.
    ASSERT_EQ(all.size(), few.size());
    for (bool interactiveOnly : {false, true}) {
      EXPECT_EQ(agent::AXSnapshot(few, interactiveOnly, 4),
                agent::AXSnapshot(all, interactiveOnly, 4));
    }
    // The recorded table must at least halve in serialized size, so the filter pays off on real
    // trees.
    if (std::string(name) == "recorded_table.json") {
      EXPECT_LT(json::serialize(few).size() * 2, json::serialize(all).size());
    }
  }
}

// Slices of 1, 2, 5, 7 and 4096 bytes split escapes, numbers and keys mid-token. The trailing
// space checks that whitespace after the value is accepted. Each case must match the whole-text
// parse for both field sets.
TEST(DevToolsMessageReaderTest, PiecesOfAnySizeReadAsTheWhole) {
  std::string table = R"({"id":3,"result":)" + fixture("recorded_table.json") + "}";
  struct Case {
    std::string text;
    std::size_t piece;
  };
  for (const Case& c : {Case{kCellReply, 1}, Case{kCellReply, 2}, Case{kCellReply, 5},
                        Case{R"({"id":1,"result":{"n":-1.5e3,"s":"caf\u00e9 \"q\""}} )", 1},
                        Case{"42", 1}, Case{table, 1}, Case{table, 7}, Case{table, 4096}}) {
    SCOPED_TRACE(c.text.substr(0, 40) + " in pieces of " + std::to_string(c.piece));
    for (MessageFields fields : {MessageFields::all, MessageFields::outline}) {
      DevToolsMessageReader reader([&](std::int64_t id) {
        // The reader asks for fields by the message's id; "42" has no id, and the reader is
        // expected to pass -1 for it.
        EXPECT_EQ(id, c.text == "42" ? -1 : json::parse(c.text).at("id").as_int64());
        return fields;
      });
      // The last slice may be shorter than c.piece.
      for (std::size_t at = 0; at < c.text.size(); at += c.piece) {
        reader.write(std::string_view(c.text).substr(at, c.piece));
      }
      EXPECT_EQ(reader.finish(), parseDevToolsMessage(c.text, fields));
    }
  }
}

TEST(DevToolsMessageReaderTest, ABadMessageIsNullAndTheNextOneReadsWell) {
  DevToolsMessageReader reader;
  // The bad inputs are a truncated object, an extra closing brace, two values, non-JSON, empty
  // input, and an invalid UTF-8 byte. After each one, a good message written in two pieces must
  // still read correctly.
  for (const char* bad : {"{\"id\":", "{\"id\":1}}", "{} {}", "nope", "", "{\"a\":\"\xff\"}"}) {
    SCOPED_TRACE(bad);
    reader.write(bad);
    EXPECT_TRUE(reader.finish().is_null());
    reader.write(R"({"id":)");
    reader.write(R"(2} )");
    EXPECT_EQ(reader.finish(), json::parse(R"({"id":2})"));
  }
  // A second message written before `finish` spoils the first.
  reader.write("{}");
  reader.write("{}");
  EXPECT_TRUE(reader.finish().is_null());
}

// Arrays nested `depth` deep around a number, as the value of a reply's result.
std::string nestedReply(std::size_t depth) {
  // For example, depth 2 gives {"id":3,"result":[[1]]}.
  return R"({"id":3,"result":)" + std::string(depth, '[') + "1" + std::string(depth, ']') + "}";
}

TEST(DevToolsMessageReaderTest, ReadsAsDeepAsChromiumWritesAndSaysWhenPastIt) {
  // The reply's object is one level; the arrays inside it make up the rest.
  struct Case {
    std::size_t arrays;
    bool read;
  };
  // The object plus the arrays set the total depth. kDevToolsMaxDepth - 1 arrays reaches exactly
  // the limit and still reads; kDevToolsMaxDepth arrays goes one past it and must fail as too
  // deep.
  for (const Case& c : {Case{32, true}, Case{40, true}, Case{agent::kDevToolsMaxDepth - 1, true},
                        Case{agent::kDevToolsMaxDepth, false}, Case{2000, false}}) {
    SCOPED_TRACE(c.arrays);
    std::string text = nestedReply(c.arrays);
    // Starts true so that a false afterwards proves the parse wrote the flag.
    bool tooDeep = true;
    json::value whole = parseDevToolsMessage(text, MessageFields::all, &tooDeep);
    EXPECT_EQ(whole.is_object(), c.read);
    EXPECT_EQ(tooDeep, !c.read);

    DevToolsMessageReader reader;
    // The same text in 7-byte pieces must give the same value and the same too-deep flag.
    for (std::size_t at = 0; at < text.size(); at += 7) {
      reader.write(std::string_view(text).substr(at, 7));
    }
    EXPECT_EQ(reader.finish(), whole);
    EXPECT_EQ(reader.tooDeep(), !c.read);
  }
  // Any other fault is not called too deep, and the next message starts afresh.
  DevToolsMessageReader reader;
  reader.write("{\"id\":");
  EXPECT_TRUE(reader.finish().is_null());
  EXPECT_FALSE(reader.tooDeep());
  // Preset to true so the check below proves a non-JSON failure clears it.
  bool tooDeep = true;
  EXPECT_TRUE(parseDevToolsMessage("nope", MessageFields::all, &tooDeep).is_null());
  EXPECT_FALSE(tooDeep);
}

TEST(DevToolsMessageReaderTest, TheConnectionFiltersOnlyTheAccessibilityTree) {
  const json::object node = json::parse(kCellReply).at("result").at("nodes").at(0).as_object();
  // The peer answers every command with the same one-node result.
  ScriptedDevTools peer([&](ScriptedDevTools& p, const json::object& command) {
    p.reply(command, {{"nodes", json::array{node}}});
  });
  auto connection = CDPConnection::open(peer.url());
  connection->setWaitSlice(5ms);
  // Only the full accessibility tree comes back filtered. The partial tree and the flattened
  // document below return the node unchanged.
  json::object tree = connection->call("Accessibility.getFullAXTree");
  EXPECT_EQ(json::serialize(tree.at("nodes")),
            json::serialize(json::parse(kCellKept).at("result").at("nodes")));
  EXPECT_EQ(connection->call("Accessibility.getPartialAXTree").at("nodes").at(0), node);
  EXPECT_EQ(connection->call("DOM.getFlattenedDocument").at("nodes").at(0), node);
}

}  // namespace
}  // namespace vesk::browser
