/*
 * Runs `snapshot` and `childFrames` against a scripted DevTools peer, which answers each command
 * from a handler that switches on the method name and its params. The peer serves one
 * accessibility tree per frame id, a frame tree and a target list, and refuses whatever it does
 * not script. The tests then check the merged outline text and the refs left in the tab state.
 * Together they cover the order of child frames, frames that draw nothing or refuse their tree,
 * frames seen only through targets, and a main frame whose tree cannot be fetched.
 */
#include "browser/frame_snapshot.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "browser/scripted_devtools.h"

namespace vesk::browser {
namespace {

namespace json = boost::json;

// Each frame's tree numbers its own nodes from "1", so repeated node ids across frames show that
// ref numbering does not come from `nodeId`; `backend` becomes the ref's `backendNodeId`.
json::value button(const char* id, const char* name, int backend) {
  return json::object{{"nodeId", id},
                      {"role", {{"type", "role"}, {"value", "button"}}},
                      {"name", {{"type", "computedString"}, {"value", name}}},
                      {"backendDOMNodeId", backend}};
}

// A Page.getFrameTree `frame` object; `parent` fills `parentId`, which child frames carry and the
// main frame lacks.
json::object frame(const char* id, const char* parent, const char* url) {
  return {{"id", id}, {"parentId", parent}, {"url", url}};
}

TEST(FrameSnapshotTest, ChildFramesAreDepthFirstWithoutTheRoot) {
  // The string entry and the string `childFrames` are malformed on purpose; the expected ids show
  // that both are passed over without throwing.
  json::object tree = json::parse(R"({
    "frame": {"id": "root"},
    "childFrames": [
      {"frame": {"id": "a"}, "childFrames": [{"frame": {"id": "a1"}}, {"childFrames": []}]},
      "not a node",
      {"frame": {"id": "b"}, "childFrames": "not a list"}
    ]})")
                          .as_object();
  std::vector<json::object> frames = childFrames(tree);
  std::vector<std::string> ids;
  for (const auto& f : frames) {
    // "{}" stands for the empty object that a child without a `frame` gives.
    ids.push_back(f.contains("id") ? std::string(f.at("id").as_string()) : "{}");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "a1", "{}", "b"}));
}

// The main frame, a same-process frame with a child of its own, a blank and an empty frame,
// one whose tree is refused, and one the frame tree leaves out that only the targets show.
TEST(FrameSnapshotTest, MergesFramesAndNotesThoseOfOtherSites) {
  testing::ScriptedDevTools devtools([](testing::ScriptedDevTools& peer, const json::object& c) {
    std::string method(c.at("method").as_string());
    const json::object& params = c.at("params").as_object();
    if (method == "Accessibility.getFullAXTree") {
      // A request without `frameId` is the main frame's, so it is mapped to "main" like the frame
      // tree's root id.
      std::string frameId = params.contains("frameId")
                                ? std::string(params.at("frameId").as_string())
                                : std::string("main");
      if (frameId == "main") return peer.reply(c, {{"nodes", {button("1", "Main", 10)}}});
      if (frameId == "same") return peer.reply(c, {{"nodes", {button("1", "Inner", 20)}}});
      if (frameId == "nested") {
        return peer.reply(c, {{"nodes", {button("1", "Deep", 30), button("2", "Deeper", 31)}}});
      }
      if (frameId == "empty") return peer.reply(c, {{"nodes", json::array{}}});
      // "blank" and "refused" fall through to here; the expected outline drops the blank frame and
      // turns the refused one into a one-line note.
      return peer.replyError(c, {{"code", -32000}, {"message", "Frame not found"}});
    }
    if (method == "Page.getFrameTree") {
      json::object tree{
          {"frame", {{"id", "main"}, {"url", "http://127.0.0.1:8000/"}}},
          {"childFrames",
           {json::object{{"frame", frame("same", "main", "http://127.0.0.1:8000/a")},
                         {"childFrames",
                          {json::object{{"frame", frame("nested", "same", "data:text/html,x")}}}}},
            json::object{{"frame", frame("blank", "main", "about:blank")}},
            json::object{{"frame", frame("empty", "main", "http://127.0.0.1:8000/e")}},
            json::object{{"frame", frame("refused", "main", "https://ads.example:444/r")}}}}};
      return peer.reply(c, {{"frameTree", std::move(tree)}});
    }
    // "oop" hangs under "same" but appears only here, and it becomes the other.example note;
    // "stranger" names a parent frame outside this tab and is left out of the outline.
    if (method == "Target.getTargets") {
      json::array infos{
          json::object{{"targetId", "main"}, {"type", "page"}},
          json::object{{"targetId", "oop"},
                       {"type", "iframe"},
                       {"parentFrameId", "same"},
                       {"url", "https://other.example/x"}},
          json::object{{"targetId", "stranger"},
                       {"type", "iframe"},
                       {"parentFrameId", "another-page"},
                       {"url", "https://stranger.example/"}},
      };
      return peer.reply(c, {{"targetInfos", std::move(infos)}});
    }
    peer.replyError(c, {{"code", -32601}, {"message", "unexpected " + method}});
  });
  auto cdp = CDPConnection::open(devtools.url());
  Browser::TabState state(3);
  // A ref from an earlier outline; the size check below shows that the snapshot replaces it rather
  // than adding to it.
  state.refs["e9"] = Browser::NodeRef{99, {}};

  std::string outline = snapshot(*cdp, "session-1", state, /*interactiveOnly=*/false);
  // Refs run e1 to e4 across all frames, and children are indented under a frame line labelled
  // with the host for http URLs or with the whole data: URL.
  EXPECT_EQ(outline,
            "- button \"Main\" [ref=e1]\n"
            "- frame \"127.0.0.1\":\n"
            "  - button \"Inner\" [ref=e2]\n"
            "- frame \"data:text/html,x\":\n"
            "  - button \"Deep\" [ref=e3]\n"
            "  - button \"Deeper\" [ref=e4]\n"
            "- frame \"other.example\" (another site's frame; use `screenshot` to see it)\n"
            "- frame \"ads.example\" (another site's frame; use `screenshot` to see it)");
  // Four refs, not five: e9 is gone, and notes and frame lines carry no refs.
  ASSERT_EQ(state.refs.size(), 4u);
  EXPECT_EQ(state.refs.at("e1").backendNodeId, 10);
  // Main-frame refs keep an empty frame id, while frame refs name the frame that holds them.
  EXPECT_EQ(state.refs.at("e1").frameId, "");
  EXPECT_EQ(state.refs.at("e2").frameId, "same");
  EXPECT_EQ(state.refs.at("e4").backendNodeId, 31);
  EXPECT_EQ(state.refs.at("e4").frameId, "nested");
}

TEST(FrameSnapshotTest, OnlyTheMainTreeIsRequired) {
  testing::ScriptedDevTools devtools([](testing::ScriptedDevTools& peer, const json::object& c) {
    std::string method(c.at("method").as_string());
    if (method == "Accessibility.getFullAXTree") {
      // Every other command fails, the frame tree and targets included, yet the main tree alone
      // still yields a full outline.
      return peer.reply(c, {{"nodes", {button("1", "Only", 5)}}});
    }
    peer.replyError(c, {{"code", -32000}, {"message", "no"}});
  });
  auto cdp = CDPConnection::open(devtools.url());
  Browser::TabState state(1);
  EXPECT_EQ(snapshot(*cdp, "s", state, /*interactiveOnly=*/true), "- button \"Only\" [ref=e1]");

  testing::ScriptedDevTools refusing([](testing::ScriptedDevTools& peer, const json::object& c) {
    peer.replyError(c, {{"code", -32000}, {"message", "Accessibility is off"}});
  });
  auto other = CDPConnection::open(refusing.url());
  // Only a refused main tree makes `snapshot` throw, and it throws the connection's CDPError as it
  // is.
  EXPECT_THROW(snapshot(*other, "s", state, /*interactiveOnly=*/false), CDPError);
  EXPECT_EQ(state.refs.size(), 1u);  // a failed snapshot keeps the last refs
}

}  // namespace
}  // namespace vesk::browser
