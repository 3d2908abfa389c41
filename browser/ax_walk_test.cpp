#include "browser/ax_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "browser/frame_snapshot.h"
#include "browser/scripted_devtools.h"
#include "core/base/graphemes.h"

namespace vesk::browser {
namespace {

namespace json = boost::json;

json::array fixtureNodes(const std::string& name) {
  std::filesystem::path root = std::getenv("VESK_SOURCE_DIR")
                                   ? std::filesystem::path(std::getenv("VESK_SOURCE_DIR"))
                                   : std::filesystem::path(__FILE__).parent_path().parent_path();
  std::ifstream in(root / "core/agent/testdata/ax" / name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  json::value fixture = json::parse(buffer.str());
  return fixture.at("nodes").as_array();
}

json::object node(const std::string& id, const std::string& role, const std::string& name,
                  json::array children, std::int64_t backend) {
  json::object n{{"nodeId", id}, {"role", {{"type", "role"}, {"value", role}}}};
  if (!name.empty()) n["name"] = {{"type", "computedString"}, {"value", name}};
  if (!children.empty()) n["childIds"] = std::move(children);
  n["backendDOMNodeId"] = backend;
  return n;
}

// A table of `rows` rows, each a cell of text, a button and a closed combobox, some rows
// hidden behind an ignored wrapper: the shape of a large page.
json::array table(int rows) {
  json::array nodes;
  json::array rowIds;
  for (int i = 0; i < rows; ++i) rowIds.push_back(json::string("w" + std::to_string(i)));
  nodes.push_back(node("root", "RootWebArea", "Big", {"t"}, 1));
  nodes.push_back(node("t", "table", "", rowIds, 2));
  for (int i = 0; i < rows; ++i) {
    std::string n = std::to_string(i);
    json::object wrapper = node("w" + n, "generic", "", {"r" + n}, 10 * i + 3);
    if (i % 3 == 0) wrapper["ignored"] = true;
    nodes.push_back(std::move(wrapper));
    nodes.push_back(node("r" + n, "row", "", {"c" + n, "b" + n, "x" + n}, 10 * i + 4));
    nodes.push_back(node("c" + n, "cell", "", {"s" + n, "z" + n}, 10 * i + 5));
    nodes.push_back(node("s" + n, "StaticText", "Row " + n, {}, 10 * i + 6));
    nodes.push_back(node("z" + n, "StaticText", "e\xCC\x81", {}, 10 * i + 7));
    nodes.push_back(node("b" + n, "button", "Edit " + n, {}, 10 * i + 8));
    json::object box = node("x" + n, "combobox", "Pick", {"o" + n}, 10 * i + 9);
    box["properties"] = json::array{
        json::object{{"name", "expanded"}, {"value", {{"type", "boolean"}, {"value", false}}}}};
    nodes.push_back(std::move(box));
    nodes.push_back(node("o" + n, "option", "One", {}, 10 * i + 10));
  }
  return nodes;
}

// Chromium's accessibility domain over recorded trees, one per frame ("" for the page's):
// the whole tree at once, or the root and each node's children (an ignored child followed by
// its own children). `elements` is what the page says its element count is.
class RecordedPage {
 public:
  RecordedPage(std::map<std::string, json::array> trees, std::int64_t elements)
      : trees_(std::move(trees)),
        elements_(elements),
        peer_([this](testing::ScriptedDevTools& peer, const json::object& c) { answer(peer, c); }) {
    for (const auto& [frame, nodes] : trees_) {
      for (const json::value& n : nodes) {
        byId_[frame][std::string(n.at("nodeId").as_string())] = &n.as_object();
      }
    }
  }

  std::string url() const { return peer_.url(); }
  std::vector<std::string> methods() const { return peer_.methods(); }

 private:
  void answer(testing::ScriptedDevTools& peer, const json::object& c) {
    std::string method(c.at("method").as_string());
    const json::object& params = c.at("params").as_object();
    std::string frame =
        params.contains("frameId") ? std::string(params.at("frameId").as_string()) : std::string();
    auto tree = trees_.find(frame);
    if (method == "Runtime.evaluate") {
      return peer.reply(c, {{"result", {{"type", "number"}, {"value", elements_}}}});
    }
    if (method == "Page.getFrameTree") {
      json::array children;
      for (const auto& [id, nodes] : trees_) {
        if (!id.empty())
          children.push_back(json::object{
              {"frame", {{"id", id}, {"parentId", "main"}, {"url", "http://127.0.0.1:1/" + id}}}});
      }
      children.push_back(json::object{
          {"frame", {{"id", "other"}, {"parentId", "main"}, {"url", "https://other.example/"}}}});
      return peer.reply(
          c, {{"frameTree", {{"frame", {{"id", "main"}}}, {"childFrames", std::move(children)}}}});
    }
    if (method == "Target.getTargets") return peer.reply(c, {{"targetInfos", json::array{}}});
    if (tree == trees_.end() || !method.starts_with("Accessibility.")) {
      return peer.replyError(
          c, {{"code", -32000}, {"message", "Frame with the given id was not found."}});
    }
    const json::array& nodes = tree->second;
    if (method == "Accessibility.getFullAXTree") return peer.reply(c, {{"nodes", nodes}});
    if (method == "Accessibility.getRootAXNode") return peer.reply(c, {{"node", nodes.front()}});
    if (method != "Accessibility.getChildAXNodes") {
      return peer.replyError(c, {{"code", -32601}, {"message", "unexpected " + method}});
    }
    std::string id(params.at("id").as_string());
    const std::map<std::string, const json::object*>& byId = byId_[frame];
    auto parent = byId.find(id);
    if (parent == byId.end())
      return peer.replyError(c, {{"code", -32602}, {"message", "Invalid ID"}});
    json::array reply;
    std::vector<std::string> pending;
    auto queue = [&](const json::object& n) {
      if (!n.contains("childIds")) return;
      const json::array& list = n.at("childIds").as_array();
      for (auto it = list.rbegin(); it != list.rend(); ++it) pending.emplace_back(it->as_string());
    };
    queue(*parent->second);
    while (!pending.empty()) {
      auto found = byId.find(pending.back());
      pending.pop_back();
      if (found == byId.end()) continue;
      reply.push_back(*found->second);
      if (found->second->contains("ignored")) queue(*found->second);
    }
    peer.reply(c, {{"nodes", std::move(reply)}});
  }

  std::map<std::string, json::array> trees_;
  std::map<std::string, std::map<std::string, const json::object*>> byId_;
  std::int64_t elements_;
  testing::ScriptedDevTools peer_;
};

struct Seen {
  std::string text;  // as the agent reads it: cut, with a mark when more was cut
  std::map<std::string, std::pair<std::int64_t, std::string>> refs;
  bool walked = false;
};

std::pair<std::int64_t, std::string> named(const Browser::NodeRef& node) {
  return {node.backendNodeId, node.frameId};
}

// The outline as cut at `limit`, and what each of `asked` names after it, looked up in that
// order as a tool looks a ref up: the refs read, else reading on past the cut. Without
// `asked`, the refs the snapshot read.
Seen snapshotOf(const std::map<std::string, json::array>& trees, std::int64_t elements,
                bool interactiveOnly, std::size_t limit,
                const std::vector<std::string>* asked = nullptr) {
  RecordedPage page(trees, elements);
  auto cdp = CDPConnection::open(page.url());
  Browser::TabState state(1);
  Seen seen;
  std::string outline = snapshot(*cdp, "s", state, interactiveOnly, limit);
  seen.text = base::graphemePrefix(outline, limit);
  if (seen.text.size() != outline.size()) seen.text += "\n(cut)";
  for (const std::string& method : page.methods()) {
    if (method == "Accessibility.getChildAXNodes") seen.walked = true;
  }
  if (asked == nullptr) {
    for (const auto& [ref, at] : state.refs) seen.refs[ref] = named(at);
    return seen;
  }
  for (const std::string& ref : *asked) {
    if (auto it = state.refs.find(ref); it != state.refs.end()) {
      seen.refs[ref] = named(it->second);
    } else if (auto past = refPastCut(*cdp, "s", state, ref)) {
      seen.refs[ref] = named(*past);
    }
  }
  return seen;
}

std::vector<std::string> refNames(const Seen& seen) {
  std::vector<std::pair<int, std::string>> numbered;
  for (const auto& [ref, node] : seen.refs) numbered.emplace_back(std::stoi(ref.substr(1)), ref);
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> names;
  for (auto& [n, ref] : numbered) names.push_back(std::move(ref));
  return names;
}

// Every recorded tree, and a large generated one, as the page's tree and as a frame's: the
// walked snapshot reads as the whole-tree one at every cut, in both forms, and every ref of
// the whole outline names the same node, cut or not, in order and out of it.
TEST(AXWalkTest, WalkedSnapshotsReadAsWholeTreeOnes) {
  std::vector<std::map<std::string, json::array>> pages;
  for (const char* name : {"flattening.json", "text_runs.json", "leaves.json", "comboboxes.json",
                           "properties.json", "recorded_table.json"}) {
    pages.push_back({{"", fixtureNodes(name)}, {"same", fixtureNodes("leaves.json")}});
  }
  pages.push_back({{"", table(250)}});
  pages.push_back({{"", table(3)}, {"same", table(40)}});
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (bool interactiveOnly : {false, true}) {
      Seen full = snapshotOf(pages[i], 0, interactiveOnly, agent::AXSnapshot::unlimited);
      std::vector<std::string> inOrder = refNames(full);
      ASSERT_FALSE(inOrder.empty());
      std::vector<std::string> backwards(inOrder.rbegin(), inOrder.rend());
      // One past the last: no such ref, however far the reading goes.
      inOrder.push_back("e" + std::to_string(inOrder.size() + 1));
      for (std::size_t limit :
           {std::size_t{0}, std::size_t{100}, std::size_t{40000}, std::size_t{2000000}}) {
        SCOPED_TRACE(::testing::Message()
                     << "page " << i << ", interactive " << interactiveOnly << ", limit " << limit);
        Seen whole = snapshotOf(pages[i], 0, interactiveOnly, limit, &inOrder);
        Seen walked = snapshotOf(pages[i], 1000000000, interactiveOnly, limit, &inOrder);
        EXPECT_FALSE(whole.walked);
        EXPECT_TRUE(walked.walked);
        EXPECT_EQ(walked.text, whole.text);
        EXPECT_EQ(whole.refs, full.refs);
        EXPECT_EQ(walked.refs, full.refs);
        if (limit == 100) {
          EXPECT_EQ(snapshotOf(pages[i], 1000000000, interactiveOnly, limit, &backwards).refs,
                    full.refs);
        }
      }
    }
  }
}

// A cut snapshot reads the page only up to the cut; a ref past it is read on to when asked
// for, and only as far as it.
TEST(AXWalkTest, CutSnapshotReadsLittleAndReadsOnForLaterRefs) {
  RecordedPage page({{"", table(1500)}, {"same", table(2)}}, 1000000);
  auto cdp = CDPConnection::open(page.url());
  Browser::TabState state(1);
  std::string outline = snapshot(*cdp, "s", state, /*interactiveOnly=*/false, 2000);
  auto asked = [&] {
    std::size_t n = 0;
    for (const std::string& method : page.methods()) n += method == "Accessibility.getChildAXNodes";
    return n;
  };
  for (const std::string& method : page.methods()) {
    EXPECT_NE(method, "Accessibility.getFullAXTree");
    EXPECT_NE(method, "Page.getFrameTree");  // the frames come after the cut
  }
  std::size_t atCut = asked();
  EXPECT_LT(atCut, 200u);
  std::string kept = base::graphemePrefix(outline, 2000);
  ASSERT_LT(kept.size(), outline.size());
  std::size_t last = kept.rfind("[ref=e");
  ASSERT_NE(last, std::string::npos);
  std::string ref = kept.substr(last + 5, kept.find(']', last) - last - 5);
  EXPECT_TRUE(state.refs.contains(ref));
  ASSERT_NE(state.rest, nullptr);

  // Each row has a button and a closed combobox, each with a ref (the option inside has
  // none): row i's button is e(2i+1). Row 500's is read on to, and no further.
  auto row500 = refPastCut(*cdp, "s", state, "e1001");
  ASSERT_TRUE(row500.has_value());
  EXPECT_EQ(row500->backendNodeId, 10 * 500 + 8);
  std::size_t atRow500 = asked();
  EXPECT_EQ(refPastCut(*cdp, "s", state, "e1001")->backendNodeId, 10 * 500 + 8);
  EXPECT_EQ(state.refs.at("e999").backendNodeId, 10 * 499 + 8);
  EXPECT_EQ(asked(), atRow500);

  // The frame's refs come after the page's whole tree.
  auto inFrame = refPastCut(*cdp, "s", state, "e3003");
  ASSERT_TRUE(inFrame.has_value());
  EXPECT_EQ(inFrame->frameId, "same");
  EXPECT_EQ(inFrame->backendNodeId, 10 * 1 + 8);
  EXPECT_LT(atRow500, asked() / 2);
  // Past the end: none, and nothing more is left to read.
  EXPECT_FALSE(refPastCut(*cdp, "s", state, "e3005").has_value());
  EXPECT_EQ(state.rest, nullptr);
  // Another session can't read on from this one's outline.
  snapshot(*cdp, "s", state, /*interactiveOnly=*/false, 2000);
  EXPECT_FALSE(refPastCut(*cdp, "other", state, "e1001").has_value());
}

// Walking on costs a round trip per few nodes; once it has cost about what reading the tree
// whole does (by the page's element count), the rest is read whole, numbered the same.
TEST(AXWalkTest, AFarRefIsReadWholeOnceWalkingCostsMore) {
  RecordedPage page({{"", table(1500)}}, 3000);
  auto cdp = CDPConnection::open(page.url());
  Browser::TabState state(1);
  snapshot(*cdp, "s", state, /*interactiveOnly=*/false, 2000);
  auto count = [&](const std::string& name) {
    std::vector<std::string> methods = page.methods();
    return std::count(methods.begin(), methods.end(), name);
  };
  EXPECT_EQ(count("Accessibility.getFullAXTree"), 0);
  std::size_t walked = count("Accessibility.getChildAXNodes");
  auto last = refPastCut(*cdp, "s", state, "e2999");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->backendNodeId, 10 * 1499 + 8);
  EXPECT_EQ(count("Accessibility.getFullAXTree"), 1);
  EXPECT_LT(count("Accessibility.getChildAXNodes"), walked + 1000);
  EXPECT_EQ(state.refs.at("e3000").backendNodeId, 10 * 1499 + 9);
}

}  // namespace
}  // namespace vesk::browser
