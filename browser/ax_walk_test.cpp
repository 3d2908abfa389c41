#include "browser/ax_walk.h"

#include <gtest/gtest.h>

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

Seen snapshotOf(const std::map<std::string, json::array>& trees, std::int64_t elements,
                bool interactiveOnly, std::size_t limit) {
  RecordedPage page(trees, elements);
  auto cdp = CDPConnection::open(page.url());
  Browser::TabState state(1);
  Seen seen;
  std::string outline = snapshot(*cdp, "s", state, interactiveOnly, limit);
  seen.text = base::graphemePrefix(outline, limit);
  if (seen.text.size() != outline.size()) seen.text += "\n(cut)";
  for (const auto& [ref, at] : state.refs) seen.refs[ref] = {at.backendNodeId, at.frameId};
  for (const std::string& method : page.methods()) {
    if (method == "Accessibility.getChildAXNodes") seen.walked = true;
  }
  return seen;
}

// Every recorded tree, and a large generated one, as the page's tree and as a frame's: the
// walked snapshot reads as the whole-tree one at every cut, in both forms, with the same refs.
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
      for (std::size_t limit :
           {std::size_t{0}, std::size_t{100}, std::size_t{40000}, std::size_t{2000000}}) {
        SCOPED_TRACE(::testing::Message()
                     << "page " << i << ", interactive " << interactiveOnly << ", limit " << limit);
        Seen whole = snapshotOf(pages[i], 0, interactiveOnly, limit);
        Seen walked = snapshotOf(pages[i], 1000000000, interactiveOnly, limit);
        EXPECT_FALSE(whole.walked);
        EXPECT_TRUE(walked.walked);
        EXPECT_EQ(walked.text, whole.text);
        EXPECT_EQ(walked.refs, whole.refs);
      }
    }
  }
}

// A cut snapshot reads the page only up to the cut, and knows no ref past it.
TEST(AXWalkTest, CutSnapshotReadsLittleAndDropsLaterRefs) {
  RecordedPage page({{"", table(3000)}, {"same", table(2)}}, 1000000);
  auto cdp = CDPConnection::open(page.url());
  Browser::TabState state(1);
  std::string outline = snapshot(*cdp, "s", state, /*interactiveOnly=*/false, 2000);
  std::size_t asked = 0;
  for (const std::string& method : page.methods()) {
    asked += method == "Accessibility.getChildAXNodes";
    EXPECT_NE(method, "Accessibility.getFullAXTree");
    EXPECT_NE(method, "Page.getFrameTree");  // the frames come after the cut
  }
  EXPECT_LT(asked, 200u);
  std::string kept = base::graphemePrefix(outline, 2000);
  ASSERT_LT(kept.size(), outline.size());
  // The last ref printed whole before the cut is known; the first after it is not.
  std::size_t last = kept.rfind("[ref=e");
  ASSERT_NE(last, std::string::npos);
  std::string ref = kept.substr(last + 5, kept.find(']', last) - last - 5);
  EXPECT_TRUE(state.refs.contains(ref));
  EXPECT_EQ(state.refs.size(), static_cast<std::size_t>(std::stoi(ref.substr(1))));
}

}  // namespace
}  // namespace vesk::browser
