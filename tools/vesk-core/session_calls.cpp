// `vesk-core call` requests for saved sessions, closed tabs, the tab switcher and the sidebar
// gestures. Receivers of instance operations are given as "self".

#include "core/model/closed_tabs.h"
#include "core/model/session.h"
#include "core/model/tab_switcher.h"
#include "core/sidebar/sidebar_drop.h"
#include "core/sidebar/sidebar_slide.h"
#include "core/sidebar/space_memory.h"
#include "core/sidebar/space_swipe.h"
#include "core/sidebar/space_transition.h"
#include "tools/vesk-core/calls.h"

namespace vesk::tool {
namespace json = boost::json;
using namespace vesk::model;
using namespace vesk::sidebar;

namespace {

// Records with every field, in order.

json::value closedTabRecord(const ClosedTab& tab) {
  // The written form comes from toJson; record lays it out with these eight keys in this order, so
  // a closed tab always answers with the same shape, and any key toJson leaves out answers null.
  return record(tab.toJson(),
                {"url", "title", "favicon", "index", "favoriteId", "pinnedId", "space", "id"});
}

// The same layout for a saved tab, with its thirteen keys in a fixed order; any key the written
// form omits answers null.
json::value savedTabRecord(const SavedTab& tab) {
  return record(tab.toJson(),
                {"url", "title", "favicon", "agent", "lastViewed", "pinnedId", "fromArchive",
                 "agentTabId", "caption", "handover", "unseen", "task", "space"});
}

// A space is written field by field from its members, so these four keys are exactly what is read
// from it here.
json::value spaceRecord(const Space& space) {
  return json::object{
      {"id", space.id}, {"name", space.name}, {"profile", space.profile}, {"color", space.color}};
}

json::value rectRecord(const Rect& rect) {
  return json::object{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

// Maps each value through `write` into a JSON array of the same length and order, e.g.
// list(tabs.items(), closedTabRecord); the array is reserved up front to the input's size.
template <class T, class Write>
json::array list(const std::vector<T>& values, Write write) {
  json::array array;
  array.reserve(values.size());
  for (const T& value : values) array.push_back(write(value));
  return array;
}

// Turns an empty result of pop, take or takeId into null instead of a record.
json::value closedTabOrNull(const std::optional<ClosedTab>& tab) {
  return tab ? closedTabRecord(*tab) : json::value(nullptr);
}

// Arguments.

ClosedTab closedTabOf(const json::value& value, std::string_view what) {
  // fromJson fills `why` with its reason when it refuses the value; the error puts the caller's
  // name first, e.g. what = "push" gives "push isn't a closed tab: " followed by that reason.
  std::string why;
  if (auto tab = ClosedTab::fromJson(value, why)) return *tab;
  throw CallError(std::string(what) + " isn't a closed tab: " + why);
}

std::vector<ClosedTab> closedTabsOf(const json::value& value, std::string_view what) {
  std::vector<ClosedTab> tabs;
  // The value must be an array; each element is named "each of" plus `what` in its error, so a bad
  // entry of "items" reports as each of "items", and the first bad element stops the whole call.
  for (const json::value& element : arrayOf(value, what)) {
    tabs.push_back(closedTabOf(element, std::string("each of ") + std::string(what)));
  }
  return tabs;
}

SavedTab savedTabOf(const json::value& value, std::string_view what) {
  std::string why;
  if (auto tab = SavedTab::fromJson(value, why)) return *tab;
  throw CallError(std::string(what) + " isn't a tab: " + why);
}

// The window is always the request's "self"; a value fromJson refuses becomes an error carrying
// its reason.
SavedWindow windowOf(const Args& args) {
  std::string why;
  if (auto window = SavedWindow::fromJson(args.any("self"), why)) return *window;
  throw CallError("\"self\" isn't a window: " + why);
}

std::vector<Space> spacesOf(const Args& args) {
  std::vector<Space> spaces;
  // Every element of "in" must be an object with string "id", "name", "profile" and "color"; a
  // missing or non-string field throws naming that key, and the first bad element stops the call.
  for (const json::value& element : args.array("in")) {
    Args space(objectOf(element, "each of \"in\""));
    spaces.push_back(
        {space.string("id"), space.string("name"), space.string("profile"), space.string("color")});
  }
  return spaces;
}

Rect rectOf(const json::value& value, std::string_view what) {
  // Reads a rectangle as an object of four numbers, x, y, width and height; `what` names the
  // object when it isn't one.
  Args rect(objectOf(value, what));
  return {rect.number("x"), rect.number("y"), rect.number("width"), rect.number("height")};
}

std::vector<SidebarDrop::RowFrame> rowFramesOf(const Args& args) {
  std::vector<SidebarDrop::RowFrame> frames;
  for (const json::value& element : args.array("frames")) {
    // Each frame needs numbers minY and maxY and a boolean skipped; both SidebarDrop.index and
    // SidebarDrop.pinnedSpot read their "frames" this way.
    Args frame(objectOf(element, "each of \"frames\""));
    frames.push_back({frame.number("minY"), frame.number("maxY"), frame.boolean("skipped")});
  }
  return frames;
}

// The argument of an op given as an array of `count` values.
const json::array& several(const Op& op, std::size_t count) {
  // Ops taking more than one value pass them as one array, e.g. SpaceSwipe move as [dx, dy];
  // giving move [3] or [1, 2, 3] throws "the argument of move must hold 2 values".
  const json::array& values = arrayOf(op.argument, "the argument of " + op.name);
  if (values.size() != count) {
    throw CallError("the argument of " + op.name + " must hold " + std::to_string(count) +
                    " values");
  }
  return values;
}

// Marked noreturn, so each apply lambda can end with it and never falls off its end without a
// value; an op name that no branch matches stops the call with this error.
[[noreturn]] void unknownOp(const Op& op) { throw CallError("there is no operation " + op.name); }

// The calls.

json::value closedTabs(const json::object& request) {
  Args args(request);
  // A missing or null "items" starts from an empty ClosedTabs; otherwise every element must parse
  // as a closed tab.
  const json::value* items = args.optional("items");
  ClosedTabs tabs = items ? ClosedTabs(closedTabsOf(*items, "\"items\"")) : ClosedTabs();
  // Each op is matched by its exact name and answers one result; the lambda captures `tabs` by
  // reference, so every op sees what earlier ops did to it.
  auto apply = [&](const Op& op) -> json::value {
    if (op.name == "push") return closedTabRecord(tabs.push(closedTabOf(op.argument, "push")));
    if (op.name == "pushAll") {
      return list(tabs.pushAll(closedTabsOf(op.argument, "pushAll")), closedTabRecord);
    }
    if (op.name == "pop") return closedTabOrNull(tabs.pop());
    if (op.name == "takeId") return closedTabOrNull(tabs.takeId(integerOf(op.argument, "takeId")));
    if (op.name == "take") return closedTabOrNull(tabs.take(integerOf(op.argument, "take")));
    if (op.name == "newestFirst") return list(tabs.newestFirst(), closedTabRecord);
    if (op.name == "isEmpty") return tabs.isEmpty();
    unknownOp(op);
  };
  // The state is read once, after the last op has run, and shows the remaining items with the next
  // id.
  return runOps(opsOf(args), apply, [&]() -> json::value {
    return json::object{{"items", list(tabs.items(), closedTabRecord)}, {"nextId", tabs.nextId()}};
  });
}

json::value tabSwitcher(const json::object& request) {
  Args args(request);
  // Read in order, so that the first bad argument is the one named.
  std::vector<std::int64_t> recent = args.integers("recent");
  std::vector<std::int64_t> order = args.integers("order");
  // make answers empty when it refuses these values; "step" is read after both lists, keeping the
  // order the comment above asks for.
  auto switcher = TabSwitcher::make(recent, order, args.integer("step"));
  // The ops are read before the empty case below, so a malformed "ops" still throws even when no
  // switcher is made.
  std::vector<Op> ops = opsOf(args);
  // With no switcher no op runs: the answer keeps the usual shape, with no results and a null
  // state.
  if (!switcher) return json::object{{"results", json::array()}, {"state", nullptr}};
  auto apply = [&](const Op& op) -> json::value {
    // The comma operator runs move for its effect and then answers null; select works the same
    // way.
    if (op.name == "move") return switcher->move(integerOf(op.argument, "move")), nullptr;
    if (op.name == "selectedId") return orNull(switcher->selectedId());
    if (op.name == "select") return switcher->select(integerOf(op.argument, "select")), nullptr;
    if (op.name == "remove") return switcher->remove(integerOf(op.argument, "remove"));
    unknownOp(op);
  };
  return runOps(ops, apply, [&]() -> json::value {
    return json::object{{"ids", json::value_from(switcher->ids())},
                        {"selected", switcher->selected()}};
  });
}

json::value spaceSwipe(const json::object& request) {
  Args args(request);
  // The swipe starts from the integers "index" and "count"; the ops then change it in place.
  SpaceSwipe swipe(args.integer("index"), args.integer("count"));
  auto apply = [&](const Op& op) -> json::value {
    if (op.name == "move") {
      // move takes [dx, dy], both numbers, and answers whatever swipe.move gives.
      const json::array& moved = several(op, 2);
      return swipe.move(numberOf(moved[0], "dx"), numberOf(moved[1], "dy"));
    }
    if (op.name == "target") return orNull(swipe.target(numberOf(op.argument, "target")));
    if (op.name == "offset") return swipe.offset();
    if (op.name == "end") return orNull(swipe.end());
    unknownOp(op);
  };
  return runOps(opsOf(args), apply, [&]() -> json::value {
    json::value axis = nullptr;
    // axis stays null until the swipe has one; horizontal maps to "horizontal" and any other value
    // to "vertical".
    if (swipe.axis) axis = *swipe.axis == SpaceSwipe::Axis::horizontal ? "horizontal" : "vertical";
    return json::object{{"index", swipe.index},
                        {"count", swipe.count},
                        {"dx", swipe.dx},
                        {"dy", swipe.dy},
                        {"axis", axis}};
  });
}

json::value spaceTransition(const json::object& request) {
  Args args(request);
  // The transition starts default-built, and only the ops change it.
  SpaceTransition transition;
  auto apply = [&](const Op& op) -> json::value {
    if (op.name == "start") return transition.start(stringOf(op.argument, "start"));
    if (op.name == "cancel") return transition.cancel(), nullptr;
    if (op.name == "finish") return transition.finish(integerOf(op.argument, "finish"));
    if (op.name == "heading")
      return json::value(transition.heading(stringOf(op.argument, "heading")));
    unknownOp(op);
  };
  return runOps(opsOf(args), apply, [&]() -> json::value {
    // The state is only the pending value, or null when there is none.
    return json::object{{"pending", orNull(transition.pending())}};
  });
}

// Items are strings; `open` is given as the list of items it accepts.
json::value spaceMemory(const json::object& request) {
  Args args(request);
  SpaceMemory<std::string> memory;
  // Reads an array of strings; every element's error is named by `what` itself, e.g. "open".
  auto strings = [](const json::value& value, std::string_view what) {
    std::vector<std::string> values;
    for (const json::value& element : arrayOf(value, what))
      values.push_back(stringOf(element, what));
    return values;
  };
  auto apply = [&](const Op& op) -> json::value {
    if (op.name == "leave") {
      // leave takes [space, item]; a null item is passed on as an empty optional, while any other
      // item must be a string.
      const json::array& given = several(op, 2);
      std::optional<std::string> item;
      if (!given[1].is_null()) item = stringOf(given[1], "the item");
      return memory.leave(stringOf(given[0], "the space"), item), nullptr;
    }
    if (op.name == "showing") return orNull(memory.showing(stringOf(op.argument, "showing")));
    if (op.name == "returning") {
      // returning takes [space, open, fallback]: the items in open are the ones the accepts test
      // lets through, and fallback goes on as a list of strings. E.g. open ["a", "b"] accepts "b"
      // but not "c".
      const json::array& given = several(op, 3);
      std::vector<std::string> open = strings(given[1], "open");
      // A linear search of `open`, so repeated items in it change nothing.
      auto accepts = [&](const std::string& item) {
        return std::find(open.begin(), open.end(), item) != open.end();
      };
      return orNull(memory.returning(stringOf(given[0], "the space"), accepts,
                                     strings(given[2], "fallback")));
    }
    if (op.name == "forget") return memory.forget(stringOf(op.argument, "forget")), nullptr;
    unknownOp(op);
  };
  return runOps(opsOf(args), apply, [&]() -> json::value {
    json::object last;
    // Each entry of memory.last becomes one key of "last", from space to item; emplace never
    // replaces a key already present, so for a repeated space the first entry wins.
    for (const auto& [space, item] : memory.last) last.emplace(space, item);
    return json::object{{"last", std::move(last)}};
  });
}

std::string_view sectionName(SidebarSection section) {
  // SidebarSection::pinned answers "pinned"; every other value answers "today".
  return section == SidebarSection::pinned ? "pinned" : "today";
}

json::value dropSection(const json::object& request) {
  Args args(request);
  std::vector<SidebarDrop::Row> rows;
  for (const json::value& element : args.array("rows")) {
    Args row(objectOf(element, "each of \"rows\""));
    // The section is checked before minY and maxY are read, so a bad section is reported even when
    // the numbers are bad too.
    std::string section = row.string("section");
    if (section != "pinned" && section != "today") {
      throw CallError("\"section\" must be \"pinned\" or \"today\"");
    }
    rows.push_back({section == "pinned" ? SidebarSection::pinned : SidebarSection::today,
                    row.number("minY"), row.number("maxY")});
  }
  std::optional<SidebarDrop::Divider> divider;
  // A missing or null "divider" passes no divider; a given one must be an object with numbers minY
  // and maxY.
  if (const json::value* given = args.optional("divider")) {
    Args edges(objectOf(*given, "\"divider\""));
    divider = SidebarDrop::Divider{edges.number("minY"), edges.number("maxY")};
  }
  // The section answers as its string name, the same words the rows were given in.
  return json::value(sectionName(SidebarDrop::section(args.number("y"), rows, divider)));
}

json::value dropIndex(const json::object& request) {
  Args args(request);
  return SidebarDrop::index(args.number("y"), rowFramesOf(args));
}

json::value dropPinnedSpot(const json::object& request) {
  Args args(request);
  // The folder ids go in as a set, so repeats and order in "folders" make no difference; the spot
  // answers as its index and its into flag.
  std::vector<std::int64_t> folders = args.integers("folders");
  auto spot = SidebarDrop::pinnedSpot(args.number("y"), rowFramesOf(args),
                                      std::set<std::int64_t>(folders.begin(), folders.end()));
  return json::object{{"index", spot.index}, {"into", spot.into}};
}

json::value dropGridSpot(const json::object& request) {
  Args args(request);
  std::vector<SidebarDrop::GridFrame> frames;
  // Grid frames carry both axes: minX, minY, maxX and maxY, then a skipped flag, read in that
  // order.
  for (const json::value& element : args.array("frames")) {
    Args frame(objectOf(element, "each of \"frames\""));
    frames.push_back({frame.number("minX"), frame.number("minY"), frame.number("maxX"),
                      frame.number("maxY"), frame.boolean("skipped")});
  }
  auto spot =
      SidebarDrop::gridSpot(args.number("x"), args.number("y"), frames, args.number("margin"));
  // No spot answers null; otherwise its index and its after flag.
  if (!spot) return nullptr;
  return json::object{{"index", spot->index}, {"after", spot->after}};
}

// Names of a bare type run a list of ops on one value built from the request and answer results
// plus state; names of the form Type.operation answer that one operation directly.
const std::vector<Call> calls = {
    {"ClosedTabs", closedTabs},
    {"TabSwitcher", tabSwitcher},
    {"SpaceSwipe", spaceSwipe},
    {"SpaceTransition", spaceTransition},
    {"SpaceMemory", spaceMemory},
    {"SidebarDrop.section", dropSection},
    {"SidebarDrop.index", dropIndex},
    {"SidebarDrop.pinnedSpot", dropPinnedSpot},
    {"SidebarDrop.gridSpot", dropGridSpot},
    {"SidebarSlide.pageLeavesRoom",
     [](const json::object& request) -> json::value {
       Args args(request);
       return SidebarSlide::pageLeavesRoom(args.boolean("pinned"), args.boolean("sliding"));
     }},
    {"SidebarSlide.sidebarX",
     [](const json::object& request) -> json::value {
       Args args(request);
       return SidebarSlide::sidebarX(args.number("shown"), args.number("width"));
     }},
    {"SidebarSlide.pageFrame",
     [](const json::object& request) -> json::value {
       Args args(request);
       // "in" is read as a rectangle record and the page frame is written back the same way, so
       // both shapes match.
       return rectRecord(SidebarSlide::pageFrame(
           rectOf(args.any("in"), "\"in\""), args.boolean("leavesRoom"), args.boolean("fullScreen"),
           args.number("sidebarWidth"), args.number("gutter")));
     }},
    {"SidebarSlide.frame",
     [](const json::object& request) -> json::value {
       Args args(request);
       // "from" and "to" are rectangle records and "shown" a plain number; the frame between them
       // answers as a rectangle record.
       return rectRecord(SidebarSlide::frame(rectOf(args.any("from"), "\"from\""),
                                             rectOf(args.any("to"), "\"to\""),
                                             args.number("shown")));
     }},
    {"SavedWindow.shownSpace",
     [](const json::object& request) -> json::value {
       Args args(request);
       // No shown space answers null; a found one is written with its four fields.
       auto shown = windowOf(args).shownSpace(spacesOf(args));
       return shown ? spaceRecord(*shown) : json::value(nullptr);
     }},
    {"SavedWindow.tabOwner",
     [](const json::object& request) -> json::value {
       Args args(request);
       return json::value(windowOf(args).tabOwner(spacesOf(args)));
     }},
    {"SavedWindow.space",
     [](const json::object& request) -> json::value {
       Args args(request);
       // The tab comes from "of" and must parse as a saved tab; "window" and the spaces in "in"
       // are passed along with it.
       return json::value(SavedWindow::spaceOf(savedTabOf(args.any("of"), "\"of\""),
                                               args.string("window"), spacesOf(args)));
     }},
    {"SavedWindow.restoredSections",
     [](const json::object& request) -> json::value {
       Args args(request);
       // `owner` as a map from pinned item id to the space that holds it.
       std::map<std::string, std::string> holders;
       // Every value of "owner" must be a string; a non-string one throws naming each of "owner".
       for (const auto& entry : args.object("owner")) {
         holders.emplace(entry.key(), stringOf(entry.value(), "each of \"owner\""));
       }
       // The lambda answers nullopt for ids that "owner" does not list: with owner {"p1": "s1"},
       // "p1" gives "s1" and "p2" gives nothing.
       auto owner = [&](const std::string& id) -> std::optional<std::string> {
         auto found = holders.find(id);
         if (found == holders.end()) return std::nullopt;
         return found->second;
       };
       auto sections = windowOf(args).restoredSections(args.string("window"), owner);
       // Both sections answer as arrays of full saved-tab records, in the order restoredSections
       // gives.
       return json::object{{"pinned", list(sections.pinned, savedTabRecord)},
                           {"today", list(sections.today, savedTabRecord)}};
     }},
    {"SavedWindow.closedTabs",
     [](const json::object& request) -> json::value {
       Args args(request);
       // The window's closed tabs for the named window, each written as a full closed-tab record.
       return list(windowOf(args).closedTabs(args.string("window")), closedTabRecord);
     }},
    {"Session.reopenedFromArchive",
     [](const json::object& request) -> json::value {
       Args args(request);
       std::string why;
       // Here "self" must parse as a whole session; a value fromJson refuses becomes an error
       // carrying its reason.
       auto session = Session::fromJson(args.any("self"), why);
       if (!session) throw CallError("\"self\" isn't a session: " + why);
       json::array ids;
       // The ids come back as a plain array of strings, in the order reopenedFromArchive gives.
       for (const std::string& id : session->reopenedFromArchive()) ids.push_back(json::value(id));
       return ids;
     }},
};

}  // namespace

// The table is a namespace-scope object, so the reference answered here stays valid for the whole
// run.
const std::vector<Call>& sessionCalls() { return calls; }

}  // namespace vesk::tool
