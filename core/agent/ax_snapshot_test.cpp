/*
 * Tests the outline builder both ways it can run: `AXSnapshot` over a whole node list, and
 * `AXOutlineWalk` fed node by node by a simulated fetcher. Fixture files pair a node list with its
 * expected lines and refs, and hand-built lists cover numbering, cutting, cleaning, values and
 * very deep or shared trees. `walk` plays the fetcher, answering each id the walker asks for.
 * `expectSameAsWhole` runs it at several limits and batch sizes and holds the result against the
 * whole-list outline as an agent would see each. Random trees from `generatedTree` and a long
 * table feed the same checks.
 */
#include "core/agent/ax_snapshot.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "core/base/graphemes.h"
#include "core/base/json_text.h"

namespace vesk::agent {
namespace {

namespace json = boost::json;

// The environment variable wins; otherwise the folder is taken from `__FILE__` as the compiler
// wrote it, so the variable matters when that path is not reachable from where the tests run.
std::filesystem::path fixtureFolder() {
  if (const char* root = std::getenv("VESK_SOURCE_DIR")) {
    return std::filesystem::path(root) / "core/agent/testdata/ax";
  }
  return std::filesystem::path(__FILE__).parent_path() / "testdata/ax";
}

json::object loadFixture(const std::string& name) {
  // Opened in binary so the bytes reach the parser untranslated; a file that cannot be opened just
  // leaves the buffer empty.
  std::ifstream in(fixtureFolder() / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = base::parseJson(buffer.str());
  // A bad fixture records a non-fatal failure and returns an empty object, so the caller's check
  // for "nodes" (or its `at`, which throws) stops that test.
  if (!parsed || !parsed->is_object()) {
    ADD_FAILURE() << "unreadable fixture " << name;
    return {};
  }
  return parsed->get_object();
}

// Fixtures store expected outlines as arrays of lines; joining with line feeds and no trailing one
// matches `AXSnapshot::text`, e.g. ["- main", "  - button"] gives "- main\n  - button".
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
  // Empty `name` and `children` leave those members out entirely, and no `backendDOMNodeId` is
  // set; tests add one where refs matter.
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
    // An ASSERT inside the loop ends the whole test, so the fixtures after a broken one are not
    // checked.
    ASSERT_TRUE(fixture.contains("nodes"));
    const json::array& nodes = fixture.at("nodes").as_array();

    AXSnapshot full(nodes, /*interactiveOnly=*/false, /*firstRef=*/1);
    EXPECT_EQ(full.text, joinLines(fixture.at("outline")));
    std::unordered_map<std::string, std::int64_t> refs;
    for (const auto& [ref, id] : fixture.at("refs").as_object()) refs[ref] = id.as_int64();
    EXPECT_EQ(full.refs, refs);
    // Refs are numbered one by one from 1, so the next is one past their count.
    EXPECT_EQ(full.nextRef, static_cast<std::int64_t>(refs.size()) + 1);

    if (const json::value* expected = fixture.if_contains("interactiveOutline")) {
      AXSnapshot interactive(nodes, /*interactiveOnly=*/true, /*firstRef=*/1);
      EXPECT_EQ(interactive.text, joinLines(*expected));
      // Only the text depends on `interactiveOnly`; the numbering of refs is the same as the full
      // outline's.
      EXPECT_EQ(interactive.refs, refs);
    }
  }
}

TEST(AXSnapshotTest, EmptyListGivesNothingAndKeepsTheNumbering) {
  // With no nodes nothing is numbered, so `nextRef` stays at `firstRef`.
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
  // Refs follow writing order from 7: the button gets e7, the link e8, and `main` gets none;
  // `nextRef` is 7 + 2 = 9.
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
  // The name is cut at 150 characters, not bytes: 150 accented letters are 450 bytes before the
  // "…". The seven StaticText siblings print as one "text:" line.
  EXPECT_EQ(snapshot.text, "- main\n  - heading \"" + cutName +
                               "\xE2\x80\xA6\"\n  - text: " + run.substr(0, 600) + "\xE2\x80\xA6");
}

TEST(AXSnapshotTest, CleansNamesAndTexts) {
  struct Case {
    std::string in, name, text;
  };
  // Where the columns differ: `clip` keeps an inner tab and each no-break space as its own space,
  // while `clipText` folds any white space run to one space; 151 characters pass `clipText` uncut
  // because its limit is 600.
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
  // 200000 nested nodes alternating "generic" and "none"; the expected text shows none of them,
  // only the button at the bottom.
  constexpr int kDepth = 200000;
  json::array chain;
  chain.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    json::object n = node(std::to_string(i), i % 2 ? "generic" : "none");
    if (i + 1 < kDepth) n["childIds"] = json::array{std::to_string(i + 1)};
    if (i > 0) n["parentId"] = std::to_string(i - 1);
    chain.push_back(std::move(n));
  }
  // The button's role object has no "type", yet it still prints as a button.
  chain.back().as_object()["role"] = {{"value", "button"}};
  chain.back().as_object()["backendDOMNodeId"] = 1;
  EXPECT_EQ(AXSnapshot(chain, /*interactiveOnly=*/false, /*firstRef=*/1).text, "- button [ref=e1]");

  json::array lattice;
  for (int i = 0; i < 60; ++i) {
    std::string next = std::to_string(i + 1);
    // Each group lists its child twice, so every level doubles the paths down; the expected text
    // holds only the bottom text once, which shows each node is rendered at most once.
    lattice.push_back(node(std::to_string(i), "group", "", {next, next}));
  }
  lattice.push_back(node("60", "StaticText", "bottom"));
  EXPECT_EQ(AXSnapshot(lattice, /*interactiveOnly=*/false, /*firstRef=*/1).text, "- text: bottom");
}

// What an agent gets of an outline: its first `limit` characters, and whether more was cut.
std::pair<std::string, bool> cut(const std::string& text, std::size_t limit) {
  // The flag is true when the prefix is shorter than the text, i.e. the agent would be told
  // something was cut.
  std::string kept = base::graphemePrefix(text, limit);
  return {kept, kept.size() != text.size()};
}

// The refs printed within the first `limit` characters.
std::map<std::string, std::int64_t> refsBefore(const AXSnapshot& snapshot, std::size_t limit,
                                               std::int64_t firstRef) {
  // `end` is a byte offset, comparable with `refEnds`; ref number i is e(firstRef + i), and the
  // loop breaks at the first ref ending past the kept prefix. E.g. firstRef 3, refEnds {10, 40}, a
  // 30-byte prefix: only e3 is kept.
  std::size_t end = base::graphemePrefix(snapshot.text, limit).size();
  std::map<std::string, std::int64_t> kept;
  for (std::size_t i = 0; i < snapshot.refEnds.size(); ++i) {
    if (snapshot.refEnds[i] > end) break;
    std::string ref = "e" + std::to_string(firstRef + static_cast<std::int64_t>(i));
    kept[ref] = snapshot.refs.at(ref);
  }
  return kept;
}

// Walks `nodes` the way DevTools answers a walk: the first node as the root, and for each
// node asked, its children in order, each ignored child followed by its own children. With
// `pastCut`, a walk held at its cut goes on to the end, and its refs are all those read.
AXSnapshot walk(const json::array& nodes, bool interactiveOnly, std::size_t limit,
                std::size_t batch, int* requests = nullptr, bool pastCut = false) {
  // Duplicate node ids keep their first node, since `emplace` leaves an existing key alone.
  std::map<std::string, const json::object*> byId;
  for (const json::value& n : nodes) {
    if (const auto* o = n.if_object()) {
      if (const auto* id = o->if_contains("nodeId"); id && id->is_string()) {
        byId.emplace(std::string(id->get_string()), o);
      }
    }
  }
  // Numbering starts at 3 so a walk that assumed refs begin at 1 would fail the comparisons.
  AXOutlineWalk walker(interactiveOnly, /*firstRef=*/3, limit);
  if (!nodes.empty()) walker.add(json::array{nodes.front()});
  std::optional<AXSnapshot> atCut;
  for (;;) {
    std::vector<std::string> ids = walker.next(batch);
    // Only in `pastCut` mode: the outline at the cut is saved before `goOn`, so it can be checked
    // against the final result below.
    if (ids.empty() && pastCut && walker.heldAtCut()) {
      atCut = walker.result();
      walker.goOn();
      ids = walker.next(batch);
    }
    if (ids.empty()) break;
    // The walker must never ask for more than `batch` ids at once.
    EXPECT_LE(ids.size(), batch);
    for (const std::string& id : ids) {
      if (requests) ++*requests;
      json::array reply;
      std::vector<std::string> pending;
      auto queue = [&](const json::object& parent) {
        const json::value* children = parent.if_contains("childIds");
        if (!children || !children->is_array()) return;
        const json::array& list = children->get_array();
        // Children are pushed in reverse onto a stack, so they pop in listed order and an ignored
        // child's own children come right after it, depth first.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
          if (it->is_string()) pending.emplace_back(it->get_string());
        }
      };
      queue(*byId.at(id));
      std::size_t guard = 0;
      // `guard` bounds the loop at 100000 pops, so cyclic `childIds` in a fixture cannot hang the
      // test.
      while (!pending.empty() && ++guard < 100000) {
        std::string child = pending.back();
        pending.pop_back();
        auto found = byId.find(child);
        // Children absent from the list are left out of the reply.
        if (found == byId.end()) continue;
        reply.push_back(*found->second);
        const json::value* ignored = found->second->if_contains("ignored");
        if (ignored && ignored->is_bool() && ignored->get_bool()) queue(*found->second);
      }
      // Each reply is tagged with the id it answers, as `add` requires.
      walker.add(std::move(reply), id);
    }
  }
  AXSnapshot result = walker.result();
  // A walk told to go past its cut must not end still held there.
  EXPECT_FALSE(walker.heldAtCut() && pastCut);
  if (atCut) {
    // Going on changes nothing the cut outline showed.
    EXPECT_EQ(result.text, atCut->text);
    EXPECT_EQ(result.refEnds, atCut->refEnds);
    for (const auto& [ref, node] : atCut->refs) EXPECT_EQ(result.refs.at(ref), node);
  }
  return result;
}

// The walked outline against the whole list's, as the agent would see each, at the cuts that
// matter and in both forms.
void expectSameAsWhole(const json::array& nodes) {
  for (bool interactiveOnly : {false, true}) {
    AXSnapshot whole(nodes, interactiveOnly, /*firstRef=*/3);
    // Limits 0 and 1 cut at the first line, 100 and 997 somewhere inside, 40000 usually past the
    // end, and `unlimited` never.
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{997},
                              std::size_t{40000}, AXSnapshot::unlimited}) {
      for (std::size_t batch : {std::size_t{1}, std::size_t{8}}) {
        SCOPED_TRACE(testing::Message() << "interactive " << interactiveOnly << ", limit " << limit
                                        << ", batch " << batch);
        AXSnapshot walked = walk(nodes, interactiveOnly, limit, batch);
        AXSnapshot stopped(nodes, interactiveOnly, /*firstRef=*/3, limit);
        // Compares what the agent sees, not the raw texts: a walk may write more than a cut shows.
        EXPECT_EQ(cut(walked.text, limit), cut(whole.text, limit));
        EXPECT_EQ(refsBefore(walked, limit, 3), refsBefore(whole, limit, 3));
        // The limited constructor and the walk stop at the same line, with refs ending at the same
        // places.
        EXPECT_EQ(stopped.text, walked.text);
        EXPECT_EQ(stopped.refEnds, walked.refEnds);
        // Whatever the walk wrote is a prefix of the whole outline.
        EXPECT_EQ(whole.text.substr(0, walked.text.size()), walked.text);
        // A cut outline still numbers every ref of the whole one; a walk finds them by going
        // on past its cut.
        EXPECT_EQ(stopped.refs, whole.refs);
        EXPECT_EQ(stopped.nextRef, whole.nextRef);
        AXSnapshot walkedOn = walk(nodes, interactiveOnly, limit, batch, nullptr, /*pastCut=*/true);
        EXPECT_EQ(walkedOn.text, walked.text);
        EXPECT_EQ(walkedOn.refs, whole.refs);
        EXPECT_EQ(walkedOn.nextRef, whole.nextRef);
        // Without a limit nothing is cut, so every field must match, `refEnds` and `nextRef`
        // included.
        if (limit == AXSnapshot::unlimited) {
          EXPECT_EQ(walked, whole);
        }
      }
    }
  }
}

TEST(AXSnapshotTest, WalkedOutlinesMatchFixtures) {
  for (const char* name : {"flattening.json", "text_runs.json", "leaves.json", "comboboxes.json",
                           "properties.json", "recorded_table.json"}) {
    SCOPED_TRACE(name);
    expectSameAsWhole(loadFixture(name).at("nodes").as_array());
  }
}

// Random trees of every kind of node the outline treats apart: landmarks, lists, tables,
// comboboxes open and closed, text runs with marks that join characters, hidden subtrees,
// leaves holding controls and frames.
json::array generatedTree(std::mt19937& random, int size) {
  // "StaticText" is listed three times, so it is picked three times as often as any other role.
  static const char* const roles[] = {
      "generic",   "none",   "main",       "list",       "listitem",   "table",
      "row",       "cell",   "StaticText", "StaticText", "StaticText", "InlineTextBox",
      "button",    "link",   "combobox",   "option",     "heading",    "group",
      "paragraph", "Iframe", "LineBreak",  "textbox",    "ListMarker", "checkbox"};
  // Two empty entries make a missing name twice as likely as any one name.
  static const char* const names[] = {"",
                                      "",
                                      "Go",
                                      "  spaced  out ",
                                      "e\xCC\x81t\xC3\xA9",
                                      "a\nb",
                                      "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
                                      "x y"};
  // A number in [0, n), by modulo of the generator's output.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  json::array nodes;
  std::vector<json::array> children(static_cast<std::size_t>(size));
  std::vector<int> parents(static_cast<std::size_t>(size), -1);
  for (int i = 1; i < size; ++i) {
    // Mostly deep and wide by turns: the parent is one of the last few nodes.
    int parent = std::max(0, i - 1 - pick(std::min(i, 6)));
    parents[static_cast<std::size_t>(i)] = parent;
    children[static_cast<std::size_t>(parent)].push_back(json::string(std::to_string(i)));
  }
  for (int i = 0; i < size; ++i) {
    // Node 0 is always the page root; the rest get random roles.
    std::string role = i == 0 ? "RootWebArea" : roles[pick(std::size(roles))];
    json::object n = node(std::to_string(i), role, names[pick(std::size(names))],
                          children[static_cast<std::size_t>(i)]);
    if (i > 0) n["parentId"] = std::to_string(parents[static_cast<std::size_t>(i)]);
    // About one non-root node in six is ignored, so the walk must pass through to its children.
    if (i > 0 && pick(6) == 0) n["ignored"] = true;
    // About one node in four gets a value, drawn from the same names.
    if (pick(4) == 0) n["value"] = {{"type", "string"}, {"value", names[pick(std::size(names))]}};
    // Comboboxes and buttons get a random "expanded" true or false, covering open and closed ones.
    if (role == "combobox" || role == "button") {
      n["properties"] = json::array{
          json::object{{"name", "expanded"},
                       {"value", {{"type", "booleanOrUndefined"}, {"value", pick(2) == 0}}}}};
    }
    // Every node gets a distinct DOM id, so each ref maps to a distinct number.
    n["backendDOMNodeId"] = 1000 + i;
    nodes.push_back(std::move(n));
  }
  return nodes;
}

TEST(AXSnapshotTest, WalkedOutlinesMatchGeneratedTrees) {
  // A fixed seed makes every run see the same trees; sizes grow from 1 to 1 + 39 * 37 = 1444
  // nodes.
  std::mt19937 random(15);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    expectSameAsWhole(generatedTree(random, 1 + round * 37));
  }
}

// A cut outline reads only what comes before the cut.
TEST(AXSnapshotTest, WalkStopsFetchingPastTheLimit) {
  json::array rows;
  json::array rowIds;
  for (int i = 0; i < 2000; ++i) rowIds.push_back(json::string("r" + std::to_string(i)));
  // One root holding 2000 rows, each row a cell, each cell a text node.
  rows.push_back(node("root", "RootWebArea", "", rowIds));
  for (int i = 0; i < 2000; ++i) {
    std::string id = std::to_string(i);
    rows.push_back(node("r" + id, "row", "", {"c" + id}));
    rows.push_back(node("c" + id, "cell", "", {"t" + id}));
    rows.push_back(node("t" + id, "StaticText", "row " + id));
  }
  int requests = 0;
  AXSnapshot walked = walk(rows, /*interactiveOnly=*/false, 100, 4, &requests);
  // With a 100-character limit and batches of 4, the walk stops asking well before the table's
  // end.
  EXPECT_LT(requests, 20);
  // The text runs past 100 characters because the cut falls at the end of the line that crosses
  // the limit.
  EXPECT_GT(base::graphemeCount(walked.text), 100u);
  requests = 0;
  walk(rows, /*interactiveOnly=*/false, AXSnapshot::unlimited, 4, &requests);
  // Uncut, the root, each row and each cell are asked once: 1 + 2000 + 2000; the count shows the
  // text leaves are never asked for children.
  EXPECT_EQ(requests, 1 + 2 * 2000);
}

}  // namespace
}  // namespace vesk::agent
