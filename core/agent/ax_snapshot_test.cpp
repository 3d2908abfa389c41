#include "core/agent/ax_snapshot.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/graphemes.h"
#include "core/base/json_text.h"

namespace vesk::agent {
namespace {

namespace json = boost::json;

std::filesystem::path fixtureFolder() {
  if (const char* root = std::getenv("VESK_SOURCE_DIR")) {
    return std::filesystem::path(root) / "core/agent/testdata/ax";
  }
  return std::filesystem::path(__FILE__).parent_path() / "testdata/ax";
}

json::object loadFixture(const std::string& name) {
  std::ifstream in(fixtureFolder() / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = base::parseJson(buffer.str());
  if (!parsed || !parsed->is_object()) {
    ADD_FAILURE() << "unreadable fixture " << name;
    return {};
  }
  return parsed->get_object();
}

std::string joinLines(const json::value& lines) {
  std::string out;
  for (const json::value& line : lines.as_array()) {
    if (!out.empty()) out.push_back('\n');
    out.append(line.as_string());
  }
  return out;
}

// One node in DevTools' shape.
json::object node(std::string id, std::string role, std::string name = "",
                  json::array children = {}) {
  json::object n{{"nodeId", id}, {"role", {{"type", "role"}, {"value", role}}}};
  if (!name.empty()) n["name"] = {{"type", "computedString"}, {"value", name}};
  if (!children.empty()) n["childIds"] = std::move(children);
  return n;
}

TEST(AXSnapshotTest, FixturesGiveTheirOutlines) {
  for (const char* name : {"flattening.json", "text_runs.json", "leaves.json", "comboboxes.json",
                           "properties.json", "malformed.json", "recorded_table.json"}) {
    SCOPED_TRACE(name);
    json::object fixture = loadFixture(name);
    ASSERT_TRUE(fixture.contains("nodes"));
    const json::array& nodes = fixture.at("nodes").as_array();

    AXSnapshot full(nodes, /*interactiveOnly=*/false, /*firstRef=*/1);
    EXPECT_EQ(full.text, joinLines(fixture.at("outline")));
    std::unordered_map<std::string, std::int64_t> refs;
    for (const auto& [ref, id] : fixture.at("refs").as_object()) refs[ref] = id.as_int64();
    EXPECT_EQ(full.refs, refs);
    EXPECT_EQ(full.nextRef, static_cast<std::int64_t>(refs.size()) + 1);

    if (const json::value* expected = fixture.if_contains("interactiveOutline")) {
      AXSnapshot interactive(nodes, /*interactiveOnly=*/true, /*firstRef=*/1);
      EXPECT_EQ(interactive.text, joinLines(*expected));
      EXPECT_EQ(interactive.refs, refs);
    }
  }
}

TEST(AXSnapshotTest, EmptyListGivesNothingAndKeepsTheNumbering) {
  AXSnapshot snapshot(json::array{}, /*interactiveOnly=*/false, /*firstRef=*/5);
  EXPECT_EQ(snapshot.text, "");
  EXPECT_TRUE(snapshot.refs.empty());
  EXPECT_EQ(snapshot.nextRef, 5);
}

TEST(AXSnapshotTest, NumberingStartsAtFirstRef) {
  json::array nodes{node("1", "main", "", {"2", "3"}), node("2", "button", "A"),
                    node("3", "link", "B")};
  nodes[1].as_object()["backendDOMNodeId"] = 20;
  nodes[2].as_object()["backendDOMNodeId"] = 30;
  AXSnapshot snapshot(nodes, /*interactiveOnly=*/false, /*firstRef=*/7);
  EXPECT_EQ(snapshot.text, "- main\n  - button \"A\" [ref=e7]\n  - link \"B\" [ref=e8]");
  EXPECT_EQ(snapshot.refs, (std::unordered_map<std::string, std::int64_t>{{"e7", 20}, {"e8", 30}}));
  EXPECT_EQ(snapshot.nextRef, 9);
}

TEST(AXSnapshotTest, CutsNamesAndTextRunsByCharacters) {
  // "é" written as e + combining accent: two code points, one character.
  std::string accented = "e\xCC\x81";
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += accented;
  std::string word(100, 'w');
  json::array nodes{node("1", "main", "", {"2", "3", "4", "5", "6", "7", "8", "9"}),
                    node("2", "heading", longName)};
  for (int i = 3; i <= 9; ++i) nodes.push_back(node(std::to_string(i), "StaticText", word));

  AXSnapshot snapshot(nodes, /*interactiveOnly=*/false, /*firstRef=*/1);
  std::string cutName;
  for (int i = 0; i < 150; ++i) cutName += accented;
  // Seven 100-character words and six spaces: 706 characters, cut to 600.
  std::string run;
  for (int i = 0; i < 7; ++i) run += (i ? " " : "") + word;
  EXPECT_EQ(snapshot.text, "- main\n  - heading \"" + cutName +
                               "\xE2\x80\xA6\"\n  - text: " + run.substr(0, 600) + "\xE2\x80\xA6");
}

TEST(AXSnapshotTest, CleansNamesAndTexts) {
  struct Case {
    std::string in, name, text;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"  a \t", "a", "a"},
      {"one\r\ntwo\n\nthree", "one two three", "one two three"},
      {"a\xC2\xA0\xC2\xA0"
       "b",
       "a  b", "a b"},                                // no-break spaces
      {"x\xE2\x80\xA8y\xC2\x85z", "x y z", "x y z"},  // line and next-line separators
      {"tab\tinside", "tab\tinside", "tab inside"},
      {"\n \n", "", ""},
      {"\xFF\xFE", "\xFF\xFE", "\xFF\xFE"},  // invalid bytes pass through
      {std::string(150, 'x'), std::string(150, 'x'), std::string(150, 'x')},
      {std::string(151, 'x'), std::string(150, 'x') + "\xE2\x80\xA6", std::string(151, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clip(c.in), c.name);
    EXPECT_EQ(clipText(c.in), c.text);
  }
}

TEST(AXSnapshotTest, ValueTexts) {
  struct Case {
    const char* json;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"value":"s"})", "s"},          {R"({"value":true})", "true"},
      {R"({"value":false})", "false"},    {R"({"value":3})", "3"},
      {R"({"value":-2.5})", "-2.5"},      {R"({"value":null})", std::nullopt},
      {R"({"value":[1]})", std::nullopt}, {R"({"type":"role"})", std::nullopt},
      {R"("bare")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    json::value v = json::parse(c.json);
    EXPECT_EQ(AXSnapshot::value(&v), c.text);
  }
  EXPECT_EQ(AXSnapshot::value(nullptr), std::nullopt);
}

// A chain far deeper than any call stack would survive, and a lattice where every node is
// listed twice as a child, which a naive walk would render 2^60 times.
TEST(AXSnapshotTest, DeepChainsAndSharedChildrenFinish) {
  constexpr int kDepth = 200000;
  json::array chain;
  chain.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    json::object n = node(std::to_string(i), i % 2 ? "generic" : "none");
    if (i + 1 < kDepth) n["childIds"] = json::array{std::to_string(i + 1)};
    if (i > 0) n["parentId"] = std::to_string(i - 1);
    chain.push_back(std::move(n));
  }
  chain.back().as_object()["role"] = {{"value", "button"}};
  chain.back().as_object()["backendDOMNodeId"] = 1;
  EXPECT_EQ(AXSnapshot(chain, /*interactiveOnly=*/false, /*firstRef=*/1).text, "- button [ref=e1]");

  json::array lattice;
  for (int i = 0; i < 60; ++i) {
    std::string next = std::to_string(i + 1);
    lattice.push_back(node(std::to_string(i), "group", "", {next, next}));
  }
  lattice.push_back(node("60", "StaticText", "bottom"));
  EXPECT_EQ(AXSnapshot(lattice, /*interactiveOnly=*/false, /*firstRef=*/1).text, "- text: bottom");
}

}  // namespace
}  // namespace vesk::agent
