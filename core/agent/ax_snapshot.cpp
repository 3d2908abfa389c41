/*
 * Turns a flat list of accessibility nodes, given as JSON objects that link to each other by ids,
 * into an indented text outline. In that outline each interactive element with a backend DOM node
 * id gets a numbered ref. The private Builder indexes nodes by id text, pushes the parentless
 * nodes as roots and walks them depth-first on an explicit task stack. Along the way it gathers
 * runs of static text into single text lines and cuts the outline once it passes a character
 * limit, while still numbering refs beyond the cut. `AXSnapshot` hands over the whole list at
 * once. `AXOutlineWalk` feeds pieces through `add`, and its `next` names the nodes whose children
 * must be fetched before the walk can go on.
 */
#include "core/agent/ax_snapshot.h"

#include <algorithm>
#include <array>
#include <boost/json/object.hpp>
#include <charconv>
#include <cmath>
#include <deque>
#include <vector>

#include "core/base/graphemes.h"

namespace vesk::agent {
namespace {

namespace json = boost::json;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Decodes one UTF-8 sequence at `p`; an invalid byte reads as U+FFFD of length one, which
// is neither a line break nor white space.
char32_t decode(const char* p, const char* end, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  unsigned char lead = byte(0);
  length = 1;
  if (lead < 0x80) return lead;
  // The lead byte sets the length. C0, C1 and F5 to FF never start a sequence. A sequence that
  // would run past `end` reads as one invalid byte, so the caller moves on by a single byte.
  std::size_t need = lead >= 0xF0 && lead <= 0xF4   ? 4
                     : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xC2 && lead <= 0xDF ? 2
                                                    : 0;
  if (need == 0 || static_cast<std::size_t>(end - p) < need) return 0xFFFD;
  // The lead byte carries five payload bits for a two-byte form, four for three bytes and three
  // for four.
  char32_t cp = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < need; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((need == 3 && cp < 0x800) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0xFFFD;
  }
  length = need;
  return cp;
}

// Covers LF, VT, FF, CR, NEL and the line and paragraph separators. In `clip`, a run of them ends
// a piece, and the next piece is joined to it with one space.
bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Unicode's White_Space property.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Keeps the first `limit` characters and appends "…" when there were more.
void cutInPlace(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;  // fewer bytes than the limit: fewer characters too
  std::string kept = base::graphemePrefix(text, limit);
  // `graphemePrefix` may keep the whole text when it has more bytes than the limit but not more
  // characters. In that case nothing is cut and no ellipsis is added.
  if (kept.size() == text.size()) return;
  kept.append(kEllipsis);
  text = std::move(kept);
}

// True for ASCII with no line breaks. For such text `clip` would change nothing except trimming
// and cutting, which lets `clipView` skip the copy.
bool isPlainLine(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80 || (c >= 0x0A && c <= 0x0D)) return false;
  }
  return true;
}

void appendNumber(std::string& out, std::int64_t n) {
  // 24 bytes hold any 64-bit integer together with its sign.
  std::array<char, 24> buffer;
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n);
  out.append(buffer.data(), result.ptr);
}

// Role sets. A role may be in several.
enum RoleFlag : unsigned {
  // Printed in both modes. Such a node gets a ref when it has a usable backend id and is not
  // inside a closed combobox.
  kInteractive = 1u << 0,
  // Printed, but below it only interactive descendants are searched for (see `print`).
  kLeaf = 1u << 1,
  // Printed by role even without a name, except in interactive-only mode.
  kStructural = 1u << 2,
  // Printed only when it has a name. Otherwise its children take its place.
  kNamedOnly = 1u << 3,
  // Neither these nodes nor their descendants are shown, whether ignored or not.
  kSilent = 1u << 4,
  // Added to the pending text run instead of getting a line of its own.
  kText = 1u << 5,
  kHeading = 1u << 6,
  // Counted as closed when its printed properties include "[expanded=false]". Interactive nodes
  // inside it then get no refs.
  kCombobox = 1u << 7,
};

unsigned roleFlags(std::string_view role) {
  // Built once, on the first call. The keys view string literals, which live for the whole
  // program. An unknown role maps to no flags, so `render` passes its children through without
  // showing it.
  static const std::unordered_map<std::string_view, unsigned> table = [] {
    std::unordered_map<std::string_view, unsigned> t;
    auto add = [&](unsigned flag, std::initializer_list<std::string_view> roles) {
      for (std::string_view r : roles) t[r] |= flag;
    };
    add(kInteractive, {"button",
                       "link",
                       "textbox",
                       "searchbox",
                       "combobox",
                       "checkbox",
                       "radio",
                       "switch",
                       "slider",
                       "spinbutton",
                       "tab",
                       "menuitem",
                       "menuitemcheckbox",
                       "menuitemradio",
                       "option",
                       "listbox",
                       "treeitem",
                       "textField",
                       "TextField",
                       "PopUpButton",
                       "ComboBoxSelect",
                       "ComboBoxMenuButton",
                       "ToggleButton",
                       "DisclosureTriangle"});
    add(kLeaf, {"button",        "link",        "textbox",
                "searchbox",     "checkbox",    "radio",
                "switch",        "slider",      "spinbutton",
                "tab",           "menuitem",    "menuitemcheckbox",
                "menuitemradio", "option",      "treeitem",
                "heading",       "img",         "image",
                "ToggleButton",  "PopUpButton", "DisclosureTriangle"});
    add(kStructural,
        {"main",     "navigation", "banner",      "contentinfo",  "complementary", "form",
         "search",   "dialog",     "alertdialog", "alert",        "list",          "listitem",
         "table",    "row",        "cell",        "columnheader", "rowheader",     "grid",
         "gridcell", "tablist",    "tabpanel",    "menu",         "menubar",       "tree",
         "toolbar",  "article",    "radiogroup",  "status",       "Iframe",        "iframe"});
    add(kNamedOnly, {"region", "group", "section", "figure", "img", "image"});
    add(kSilent, {"InlineTextBox", "LineBreak", "ListMarker"});
    add(kText, {"StaticText", "text"});
    add(kHeading, {"heading"});
    add(kCombobox, {"combobox"});
    return t;
  }();
  auto it = table.find(role);
  return it == table.end() ? 0 : it->second;
}

const json::value* member(const json::object& object, std::string_view key) {
  return object.if_contains(key);
}

// The text of a node id: a string, or an integral number in decimal. `buffer` holds the
// digits; empty when the id is unusable.
std::string_view idText(const json::value* id, std::array<char, 24>& buffer) {
  if (id == nullptr) return {};
  if (const auto* s = id->if_string()) return std::string_view(*s);
  std::to_chars_result result{};
  char* first = buffer.data();
  char* last = buffer.data() + buffer.size();
  if (id->is_int64()) {
    result = std::to_chars(first, last, id->get_int64());
  } else if (id->is_uint64()) {
    result = std::to_chars(first, last, id->get_uint64());
  } else if (id->is_double()) {
    double d = id->get_double();
    // A double counts as an id only when it is whole and below 9e18 in size, which is under
    // INT64_MAX, so the cast cannot overflow. For example, 7.0 gives "7", matching the string "7"
    // and the integer 7, while 1.5 gives no id.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9.0e18) return {};
    result = std::to_chars(first, last, static_cast<std::int64_t>(d));
  } else {
    return {};
  }
  return std::string_view(first, result.ptr - first);
}

// The text of an accessibility value where none and empty mean the same: a view into the
// JSON for strings (the common case), else the value's text in `scratch`.
std::string_view textOf(const json::value* axValue, std::string& scratch) {
  if (axValue == nullptr) return {};
  if (const json::object* object = axValue->if_object()) {
    if (const json::value* inner = member(*object, "value")) {
      if (const auto* s = inner->if_string()) return std::string_view(*s);
    }
  }
  // Values that are not strings, such as numbers and booleans, go through `AXSnapshot::value`. A
  // missing or unreadable value becomes empty text.
  scratch = AXSnapshot::value(axValue).value_or(std::string());
  return scratch;
}

// `clip` that returns the text itself when it is already clean, else the cleaned text in
// `scratch`.
std::string_view clipView(std::string_view text, std::string& scratch) {
  // For text within `maxName` bytes that is ASCII without breaks and has no space or tab at either
  // end, `clip` would return the same text. A view into the input is therefore returned with no
  // copy.
  if (text.size() <= AXSnapshot::maxName && isPlainLine(text) &&
      (text.empty() || (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' &&
                        text.back() != '\t'))) {
    return text;
  }
  scratch = clip(text);
  return scratch;
}

void appendQuoted(std::string& out, std::string_view text) {
  // Only backslash and double quote are escaped. The names passed here have already been flattened
  // to one line by `clipView`.
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Appends the shown state properties of a node.
void appendProperties(std::string& out, const json::array& properties, bool heading) {
  for (const json::value& entry : properties) {
    const json::object* property = entry.if_object();
    if (property == nullptr) continue;
    const json::value* nameValue = member(*property, "name");
    if (nameValue == nullptr || !nameValue->is_string()) continue;
    std::string_view name = nameValue->get_string();
    std::optional<std::string> value = AXSnapshot::value(member(*property, "value"));
    if (!value) continue;
    // The level is shown only on headings, as in " [level=2]".
    if (name == "level") {
      if (heading) out.append(" [level=").append(*value).append("]");
      continue;
    }
    bool state = name == "checked" || name == "selected" || name == "expanded" ||
                 name == "pressed" || name == "disabled" || name == "required" || name == "focused";
    if (!state) continue;
    // A true state prints its bare name, as in "[checked]", and "mixed" prints "=mixed". Any other
    // value prints "=false" for checked, expanded and pressed, and nothing for the remaining
    // states.
    if (*value == "true") {
      out.append(" [").append(name).append("]");
    } else if (*value == "mixed") {
      out.append(" [").append(name).append("=mixed]");
    } else if (name == "checked" || name == "expanded" || name == "pressed") {
      out.append(" [").append(name).append("=false]");
    }
  }
}

// The members of one node that the outline reads, found in one pass over its keys.
struct Node {
  const json::value* nodeId = nullptr;
  const json::value* parentId = nullptr;
  const json::array* childIds = nullptr;
  const json::value* role = nullptr;
  const json::value* name = nullptr;
  const json::value* value = nullptr;
  const json::array* properties = nullptr;
  const json::value* backendDOMNodeId = nullptr;
  bool ignored = false;
  bool isObject = false;

  explicit Node(const json::value& input) {
    const json::object* object = input.if_object();
    if (object == nullptr) return;
    isObject = true;
    // Later duplicates win, as they do in a parsed object.
    for (const json::key_value_pair& entry : *object) {
      std::string_view key = entry.key();
      const json::value& v = entry.value();
      // Switching on the key's length first spares most string comparisons. Keys of the same
      // length are then compared in turn.
      switch (key.size()) {
        case 4:
          if (key == "role") role = &v;
          if (key == "name") name = &v;
          break;
        case 5:
          if (key == "value") value = &v;
          break;
        case 6:
          if (key == "nodeId") nodeId = &v;
          break;
        case 7:
          // `ignored` is set only by a JSON true. Any other value leaves it false.
          if (key == "ignored") ignored = v.is_bool() && v.get_bool();
          break;
        case 8:
          if (key == "parentId") parentId = &v;
          // A childIds or properties member of another type reads as absent.
          if (key == "childIds") childIds = v.if_array();
          break;
        case 10:
          if (key == "properties") properties = v.if_array();
          break;
        case 16:
          if (key == "backendDOMNodeId") backendDOMNodeId = &v;
          break;
        default:
          break;
      }
    }
  }
};

// Node id text to node index: open addressing over one array, since the index is built and
// probed once per node and a node-based map spends most of its time in the allocator.
class IdIndex {
 public:
  // The capacity is the smallest power of two that is at least 16 and twice `count`, so `mask_`
  // can replace a modulo. For example, 100 ids give 256 slots.
  explicit IdIndex(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    slots_.resize(capacity);
    mask_ = capacity - 1;
  }

  // Uses linear probing, and an existing key has its node replaced. Keys are views, so their text
  // must outlive the index, which is why numeric ids are copied into `numericIds_`.
  void insert(std::string_view key, std::uint32_t node) {
    // Grows before an insert would push the load past one half, so an empty slot always remains
    // for `find` to stop at.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.node == kEmpty || slot.key == key) {
        if (slot.node == kEmpty) ++count_;
        slot.key = key;
        slot.node = node;
        return;
      }
    }
  }

  // The probe stops at the first empty slot, and the table is never full, so the loop ends.
  std::optional<std::uint32_t> find(std::string_view key) const {
    for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.node == kEmpty) return std::nullopt;
      if (slot.key == key) return slot.node;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::string_view key;
    std::uint32_t node = kEmpty;
  };

  // Doubles the table and reinserts each entry, since a slot's position depends on the mask.
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.node != kEmpty) insert(slot.key, slot.node);
    }
  }

  static std::size_t hash(std::string_view key) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    // The xor with a shift folds the high bits into the low ones that the mask keeps.
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// Walks the nodes into the outline. It holds each node it has seen in `nodes_`, their ids in
// `byId_` and the pending work as a stack of tasks. `rendered_` marks each node once it is taken,
// so a node appears at most once.
class Builder {
 public:
  // The whole list at once; past the cut, only the refs are read on.
  Builder(const json::array& nodes, bool interactiveOnly, std::int64_t firstRef, std::size_t limit)
      : interactiveOnly_(interactiveOnly),
        complete_(true),
        holdAtCut_(false),
        limit_(limit),
        nextRef_(firstRef),
        byId_(nodes.size()) {
    // Each Node points into `nodes`, so the caller's array must outlive the builder. `fetched_`
    // stays empty here because `complete_` makes `childrenKnown` return before reading it.
    nodes_.reserve(nodes.size());
    for (const json::value& node : nodes) nodes_.emplace_back(node);
    index(0);
    rendered_.assign(nodes_.size(), 0);
  }

  // Nodes to come with `add`; held at the cut until `goOn`.
  Builder(bool interactiveOnly, std::int64_t firstRef, std::size_t limit)
      : interactiveOnly_(interactiveOnly),
        complete_(false),
        holdAtCut_(true),
        limit_(limit),
        nextRef_(firstRef),
        byId_(0) {}

  // Runs the whole walk in one pass. With `complete_` set, `run` never pauses for missing
  // children, and with `holdAtCut_` clear it never holds at the cut.
  AXSnapshot build() {
    pushRoots();
    run();
    // Past the cut, pending text is not flushed, since it would lie beyond the outline's end
    // anyway.
    if (!cutAt_) flushText();
    AXSnapshot snapshot;
    if (cutAt_) out_.resize(*cutAt_);
    snapshot.text = std::move(out_);
    snapshot.refEnds = std::move(refEnds_);
    // Drops the ends of refs whose text was cut off. The map still holds every ref given,
    // including those past the cut.
    while (!snapshot.refEnds.empty() && snapshot.refEnds.back() > snapshot.text.size()) {
      snapshot.refEnds.pop_back();
    }
    snapshot.refs = std::move(refs_);
    snapshot.nextRef = nextRef_;
    return snapshot;
  }

  // Takes one piece of nodes. A non-empty `childrenOf` marks that parent as fetched, so
  // `childrenKnown` accepts it even if some of its listed children never arrive.
  void add(json::array nodes, std::string_view childrenOf) {
    if (!childrenOf.empty()) {
      if (auto parent = byId_.find(childrenOf)) fetched_[*parent] = 1;
    }
    if (nodes.empty()) return;
    // The piece is moved into a deque, whose elements stay in place as it grows, so the Node
    // pointers into it remain valid.
    const json::array& kept = owned_.emplace_back(std::move(nodes));
    std::array<char, 24> buffer;
    for (const json::value& value : kept) {
      Node node(value);
      std::string_view id = idText(node.nodeId, buffer);
      // A node already known keeps its place: it may be rendered already.
      if (!id.empty() && byId_.find(id)) continue;
      nodes_.push_back(node);
      rendered_.push_back(0);
      fetched_.push_back(0);
      if (id.empty()) continue;
      // A numeric id's text lives in `buffer`. It is copied into `numericIds_`, another deque, so
      // the view kept by the index stays valid.
      if (id.data() == buffer.data()) id = numericIds_.emplace_back(id);
      byId_.insert(id, static_cast<std::uint32_t>(nodes_.size() - 1));
    }
  }

  // On the first call, pushes as roots the nodes known so far, so nodes must be added before that
  // call. Returns an empty list when finished or held at the cut. Otherwise it returns ids whose
  // children the caller should fetch and pass to `add`, starting with the node the walk stopped
  // at.
  std::vector<std::string> next(std::size_t batch) {
    if (!started_) {
      started_ = true;
      pushRoots();
    }
    if (done_ || held_) return {};
    std::optional<std::uint32_t> paused = run();
    if (!paused) {
      if (held_) return {};
      done_ = true;
      // Past the limit, the text run being gathered may go on in nodes never read.
      if (!cutAt_) flushText();
      return {};
    }
    return ahead(*paused, std::max<std::size_t>(batch, 1));
  }

  // Copies rather than moves, so it can be called while the walk goes on. Like `build`, it keeps
  // text and ref ends only up to the cut.
  AXSnapshot result() const {
    AXSnapshot snapshot;
    snapshot.text = cutAt_ ? out_.substr(0, *cutAt_) : out_;
    for (std::size_t end : refEnds_) {
      if (end > snapshot.text.size()) break;
      snapshot.refEnds.push_back(end);
    }
    snapshot.refs = refs_;
    snapshot.nextRef = nextRef_;
    return snapshot;
  }

  bool held() const { return held_; }

  // Lets the walk pass the cut. Since `cutAt_` is already set, it never holds again.
  void goOn() {
    holdAtCut_ = false;
    held_ = false;
  }

  const std::unordered_map<std::string, std::int64_t>& refs() const { return refs_; }
  std::int64_t nextRef() const { return nextRef_; }
  std::size_t written() const { return out_.size(); }
  bool finished() const { return done_; }

 private:
  // kRender shows a node according to its role. kControlsOnly searches below a leaf for
  // interactive nodes only. kEndContainer closes a printed container and flushes the text gathered
  // inside it.
  enum Kind : std::uint8_t { kRender, kControlsOnly, kEndContainer };
  struct Task {
    Kind kind;
    std::uint32_t node;  // for kEndContainer: 1 when it closes a closed combobox
    std::uint32_t depth;
  };

  void index(std::size_t from) {
    std::array<char, 24> buffer;
    for (std::size_t i = from; i < nodes_.size(); ++i) {
      std::string_view id = idText(nodes_[i].nodeId, buffer);
      if (id.empty()) continue;
      // Numeric ids need text that outlives the buffer.
      if (id.data() == buffer.data()) id = numericIds_.emplace_back(id);
      byId_.insert(id, static_cast<std::uint32_t>(i));
    }
  }

  std::optional<std::uint32_t> lookup(const json::value* id) const {
    std::array<char, 24> buffer;
    std::string_view text = idText(id, buffer);
    if (text.empty()) return std::nullopt;
    return byId_.find(text);
  }

  // Roots are the nodes without a known parent, taken in input order.
  void pushRoots() {
    std::vector<std::uint32_t> roots;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].isObject && !lookup(nodes_[i].parentId)) roots.push_back(i);
    }
    // Pushed in reverse, so the stack pops them in input order.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) tasks_.push_back({kRender, *it, 0});
  }

  // Pushes the node's known children so that they are taken in `childIds` order.
  void pushChildren(const Node& node, Kind kind, std::uint32_t depth) {
    if (node.childIds == nullptr) return;
    for (auto it = node.childIds->rbegin(); it != node.childIds->rend(); ++it) {
      if (auto child = lookup(&*it)) tasks_.push_back({kind, *child, depth});
    }
  }

  // Whether taking the node reads its children.
  bool readsChildren(const Node& node, Kind kind) const {
    if (node.childIds == nullptr || node.childIds->empty()) return false;
    std::string scratch;
    unsigned flags = roleFlags(textOf(node.role, scratch));
    // In controls-only mode, a node that is not an interactive, non-ignored one is passed through,
    // so its children are read. An interactive one falls through to the rules `render` uses.
    if (kind == kControlsOnly && !((flags & kInteractive) && !node.ignored)) return true;
    // An ignored node hands its children on unless silent. A text or silent node never reads them.
    if (node.ignored) return !(flags & kSilent);
    return !(flags & (kSilent | kText));
  }

  // Whether every child the node has is known, or was asked for.
  bool childrenKnown(std::uint32_t index) const {
    if (complete_ || fetched_[index]) return true;
    const json::array* children = nodes_[index].childIds;
    if (children == nullptr) return true;
    for (const json::value& child : *children) {
      if (!lookup(&child)) return false;
    }
    return true;
  }

  // Runs until done, held at the cut, or at a node whose children are still to come (which
  // stays next). Past the cut the text is no longer the outline's, but the refs are.
  std::optional<std::uint32_t> run() {
    while (!tasks_.empty()) {
      // The character count is checked only once the byte count exceeds the limit, since a text
      // never has more characters than bytes.
      if (!cutAt_ && out_.size() > limit_ && pastLimit()) {
        cutAt_ = out_.size();
        if (holdAtCut_) {
          held_ = true;
          return std::nullopt;
        }
      }
      Task task = tasks_.back();
      // A node whose children are still to come stays on the stack and is returned, so `next` can
      // ask for them. The node is taken once its children are known or it has been marked fetched.
      if (task.kind != kEndContainer && !rendered_[task.node] &&
          readsChildren(nodes_[task.node], task.kind) && !childrenKnown(task.node)) {
        return task.node;
      }
      tasks_.pop_back();
      if (task.kind == kEndContainer) {
        // A 1 in the end task's node field marks a closed combobox, so refs resume once each such
        // container has closed.
        if (task.node != 0) --closedComboboxes_;
        flushText();
        continue;
      }
      // Each node is rendered once, which keeps cycles and shared children finite.
      if (rendered_[task.node]) continue;
      rendered_[task.node] = 1;
      const Node& node = nodes_[task.node];
      if (task.kind == kRender) {
        render(node, task.depth);
      } else {
        renderControlsOnly(node, task.depth);
      }
    }
    if (!cutAt_ && out_.size() > limit_ && pastLimit()) cutAt_ = out_.size();
    return std::nullopt;
  }

  // Whether the text written holds more than `limit_` characters. The text ends a line, and
  // what follows starts with a line feed, so its characters are those of the whole outline.
  bool pastLimit() {
    if (out_.back() == '\r') return false;  // a line feed would join it
    // Only the bytes after `countedTo_` are counted, which keeps the total work linear. The
    // counting always ends at a line end.
    counted_ += base::graphemeCount(std::string_view(out_).substr(countedTo_));
    countedTo_ = out_.size();
    return counted_ > limit_;
  }

  // The nodes whose children to ask for: `first`, then those the outline reaches next among
  // the nodes known, in writing order.
  std::vector<std::string> ahead(std::uint32_t first, std::size_t batch) {
    // Bounds both the tasks copied and the nodes visited, so the cost of one call does not grow
    // with the stack.
    constexpr std::size_t kLookAtMost = 4096;
    std::vector<std::string> ids;
    std::vector<std::pair<std::uint32_t, Kind>> stack;
    // Only the top of the stack is copied, which is the part the walk reaches soonest.
    std::size_t from = tasks_.size() > kLookAtMost ? tasks_.size() - kLookAtMost : 0;
    for (std::size_t i = from; i < tasks_.size(); ++i) {
      if (tasks_[i].kind != kEndContainer) stack.emplace_back(tasks_[i].node, tasks_[i].kind);
    }
    ids.emplace_back(idOf(first));
    seen_.resize(nodes_.size(), 0);
    // Bumping `epoch_` clears every mark in `seen_` without touching each entry.
    ++epoch_;
    seen_[first] = epoch_;
    std::string scratch;
    for (std::size_t looked = 0; !stack.empty() && ids.size() < batch && looked < kLookAtMost;
         ++looked) {
      auto [at, kind] = stack.back();
      stack.pop_back();
      if (rendered_[at] || seen_[at] == epoch_) continue;
      seen_[at] = epoch_;
      const Node& node = nodes_[at];
      if (!readsChildren(node, kind)) continue;
      // A node whose children are missing is listed, and its subtree is not searched further.
      if (!childrenKnown(at)) {
        ids.emplace_back(idOf(at));
        continue;
      }
      // The kind the children are taken in, as `render` and `print` choose it.
      unsigned flags = roleFlags(textOf(node.role, scratch));
      bool printed = !node.ignored && (kind == kRender || (flags & kInteractive));
      // For example, a link under kRender is printed and is a leaf, so its children go
      // kControlsOnly. A non-interactive node under kControlsOnly is not printed, so its children
      // stay kControlsOnly. The children of any other printed node go kRender.
      Kind childKind = kind == kControlsOnly && !printed ? kControlsOnly
                       : printed && (flags & kLeaf)      ? kControlsOnly
                                                         : kRender;
      for (auto it = node.childIds->rbegin(); it != node.childIds->rend(); ++it) {
        if (auto child = lookup(&*it)) stack.emplace_back(*child, childKind);
      }
    }
    return ids;
  }

  std::string idOf(std::uint32_t index) const {
    std::array<char, 24> buffer;
    return std::string(idText(nodes_[index].nodeId, buffer));
  }

  // Under a leaf, only an interactive, non-ignored node is printed, through `render`. Any other
  // node hands its children on at the same depth.
  void renderControlsOnly(const Node& node, std::uint32_t depth) {
    std::string scratch;
    if ((roleFlags(textOf(node.role, scratch)) & kInteractive) && !node.ignored) {
      render(node, depth);
      return;
    }
    pushChildren(node, kControlsOnly, depth);
  }

  void render(const Node& node, std::uint32_t depth) {
    std::string roleScratch;
    std::string_view role = textOf(node.role, roleScratch);
    unsigned flags = roleFlags(role);
    // An ignored node is never printed. Unless it is silent, its children take its place at the
    // same depth.
    if (node.ignored) {
      if (!(flags & kSilent)) pushChildren(node, kRender, depth);
      return;
    }
    if (flags & kSilent) return;
    // A text node's clipped name joins the pending run with one space. The run takes the depth of
    // its first piece and is written when the next printed line or container end flushes it.
    if (flags & kText) {
      if (interactiveOnly_) return;  // text is never shown in this mode
      std::string nameScratch, clipScratch;
      std::string_view name = clipView(textOf(node.name, nameScratch), clipScratch);
      if (name.empty()) return;
      if (pending_.empty()) {
        pendingDepth_ = depth;
      } else {
        pending_.push_back(' ');
      }
      pending_.append(name);
      return;
    }
    std::string nameScratch, clipScratch;
    std::string_view name = clipView(textOf(node.name, nameScratch), clipScratch);
    // Headings and interactive roles are always printed. Other roles are printed only when
    // structural, or when named-only and named, and never in interactive-only mode. A node that is
    // not shown hands its children on at its own depth.
    if (!(flags & (kHeading | kInteractive))) {
      bool shown = (flags & kStructural) || ((flags & kNamedOnly) && !name.empty());
      if (!shown || interactiveOnly_) {
        pushChildren(node, kRender, depth);
        return;
      }
    }
    print(node, role, flags, name, depth);
  }

  // Lines are joined by a line feed, with none before the first. Each level indents by two spaces,
  // except in interactive-only mode.
  void startLine(std::uint32_t depth) {
    if (!out_.empty()) out_.push_back('\n');
    if (!interactiveOnly_) out_.append(std::size_t{2} * depth, ' ');
  }

  // Writes one line of the form `- role "name" [states] [ref=eN]: value`, such as `- checkbox
  // "Remember me" [checked] [ref=e3]`. The value is left out when it is empty or equal to the
  // name.
  void print(const Node& node, std::string_view role, unsigned flags, std::string_view name,
             std::uint32_t depth) {
    // Pending text is written first, so it keeps its place before this line.
    flushText();
    startLine(depth);
    out_.append("- ").append(role);
    if (!name.empty()) {
      out_.push_back(' ');
      appendQuoted(out_, name);
    }
    std::size_t propertiesStart = out_.size();
    if (node.properties != nullptr) appendProperties(out_, *node.properties, flags & kHeading);
    // Only the properties just written are searched, so a name containing the marker cannot match.
    bool closedCombobox = (flags & kCombobox) &&
                          std::string_view(out_).substr(propertiesStart).find("[expanded=false]") !=
                              std::string_view::npos;
    // Interactive nodes inside a closed combobox get no refs. The combobox itself gets one,
    // because the counter rises only after this line.
    if ((flags & kInteractive) && closedComboboxes_ == 0) addRef(node);
    std::string valueScratch, clipScratch;
    std::string_view value = clipView(textOf(node.value, valueScratch), clipScratch);
    if (!value.empty() && value != name) out_.append(": ").append(value);
    // A leaf pushes no end task, and its subtree is searched only for controls, one level deeper.
    if (flags & kLeaf) {
      pushChildren(node, kControlsOnly, depth + 1);
      return;
    }
    // The end task is pushed before the children, so it pops after the whole subtree and flushes
    // the text gathered inside it.
    tasks_.push_back({kEndContainer, closedCombobox ? 1u : 0u, 0});
    if (closedCombobox) ++closedComboboxes_;
    pushChildren(node, kRender, depth + 1);
  }

  // Only a backend id that is an integer fitting int64 gives a ref. Other nodes are printed
  // without one and use no number. The offset where the ref ends is kept, so a cut can drop the
  // refs past it.
  void addRef(const Node& node) {
    const json::value* backend = node.backendDOMNodeId;
    if (backend == nullptr) return;
    std::optional<std::int64_t> id;
    if (backend->is_int64()) id = backend->get_int64();
    if (backend->is_uint64() && backend->get_uint64() <= INT64_MAX) {
      id = static_cast<std::int64_t>(backend->get_uint64());
    }
    if (!id) return;
    std::string ref = "e";
    appendNumber(ref, nextRef_);
    ++nextRef_;
    out_.append(" [ref=").append(ref).push_back(']');
    refEnds_.push_back(out_.size());
    refs_.insert_or_assign(std::move(ref), *id);
  }

  // Writes the pending run as one "- text:" line at the depth of its first piece, with white space
  // collapsed and the text cut at `maxText`. A run that cleans to nothing writes no line.
  void flushText() {
    if (pending_.empty()) return;
    std::string text = clipText(pending_);
    pending_.clear();
    if (text.empty()) return;
    startLine(pendingDepth_);
    out_.append("- text: ").append(text);
  }

  const bool interactiveOnly_;
  const bool complete_;  // every node is in `nodes_`
  // Cleared by `goOn`.
  bool holdAtCut_;
  const std::size_t limit_;
  std::int64_t nextRef_;

  // The pieces given to `add`, kept alive for the Node pointers into them.
  std::deque<json::array> owned_;
  std::vector<Node> nodes_;
  IdIndex byId_;
  // The text of numeric ids, which `byId_` holds as views.
  std::deque<std::string> numericIds_;
  // 1 once a node has been taken. A node is never taken twice.
  std::vector<std::uint8_t> rendered_;
  // 1 for nodes whose children were asked for. It is read only when `complete_` is false.
  std::vector<std::uint8_t> fetched_;
  std::vector<Task> tasks_;
  bool started_ = false;
  bool done_ = false;
  bool held_ = false;
  std::optional<std::size_t> cutAt_;  // where the outline's text ends, once past the limit
  // The number of characters in `out_` up to byte `countedTo_`.
  std::size_t counted_ = 0;
  std::size_t countedTo_ = 0;
  // Per-node marks for `ahead`. A mark equals `epoch_` when the node was visited in the current
  // call.
  std::vector<std::uint32_t> seen_;
  std::uint32_t epoch_ = 0;

  std::string out_;
  std::unordered_map<std::string, std::int64_t> refs_;
  // The byte offset in `out_` just after each ref, in increasing order, used to drop the refs past
  // the cut.
  std::vector<std::size_t> refEnds_;
  // Text nodes waiting to be written as one line.
  std::string pending_;
  std::uint32_t pendingDepth_ = 0;
  // The number of closed comboboxes still open. Refs are given only while it is zero.
  int closedComboboxes_ = 0;
};

}  // namespace

// Builds in a temporary and assigns the result, so `nodes` needs to outlive only this call.
AXSnapshot::AXSnapshot(const boost::json::array& nodes, bool interactiveOnly, std::int64_t firstRef,
                       std::size_t limit) {
  *this = Builder(nodes, interactiveOnly, firstRef, limit).build();
}

// Holds the Builder behind `state_`, so the Builder can stay in the unnamed namespace.
struct AXOutlineWalk::State {
  Builder builder;
};

AXOutlineWalk::AXOutlineWalk(bool interactiveOnly, std::int64_t firstRef, std::size_t limit)
    : state_(std::make_unique<State>(State{Builder(interactiveOnly, firstRef, limit)})) {}

AXOutlineWalk::~AXOutlineWalk() = default;

void AXOutlineWalk::add(boost::json::array nodes, std::string_view childrenOf) {
  state_->builder.add(std::move(nodes), childrenOf);
}

std::vector<std::string> AXOutlineWalk::next(std::size_t batch) {
  return state_->builder.next(batch);
}

AXSnapshot AXOutlineWalk::result() const { return state_->builder.result(); }

bool AXOutlineWalk::heldAtCut() const { return state_->builder.held(); }

void AXOutlineWalk::goOn() { state_->builder.goOn(); }

const std::unordered_map<std::string, std::int64_t>& AXOutlineWalk::refs() const {
  return state_->builder.refs();
}

std::int64_t AXOutlineWalk::nextRef() const { return state_->builder.nextRef(); }

std::size_t AXOutlineWalk::written() const { return state_->builder.written(); }

bool AXOutlineWalk::finished() const { return state_->builder.finished(); }

// Reads the inner "value" of an accessibility value. Strings come back as they are, booleans as
// "true" or "false", and numbers in the shortest form that reads back exactly. The result is none
// when the value is absent or is null, an array or an object.
std::optional<std::string> AXSnapshot::value(const boost::json::value* axValue) {
  if (axValue == nullptr) return std::nullopt;
  const json::object* object = axValue->if_object();
  if (object == nullptr) return std::nullopt;
  const json::value* inner = member(*object, "value");
  if (inner == nullptr) return std::nullopt;
  if (const auto* s = inner->if_string()) return std::string(*s);
  if (inner->is_bool()) return std::string(inner->get_bool() ? "true" : "false");
  std::array<char, 32> buffer;
  std::to_chars_result result{};
  if (inner->is_int64()) {
    result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), inner->get_int64());
  } else if (inner->is_uint64()) {
    result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), inner->get_uint64());
  } else if (inner->is_double()) {
    result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), inner->get_double());
  } else {
    return std::nullopt;
  }
  return std::string(buffer.data(), result.ptr);
}

// Flattens a name or value to one line. Each run of line breaks becomes one space, a no-break
// space becomes a plain space, and other spacing is kept. Spaces and tabs are then trimmed at both
// ends, and the result is cut to `maxName` characters. For example, "Save\n\n draft" gives "Save
// draft". An invalid byte is copied as it stands.
std::string clip(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pieceOpen = false;  // the current piece has at least one character
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    std::size_t length;
    char32_t c = decode(p, end, length);
    if (isLineBreak(c)) {
      pieceOpen = false;
    } else {
      if (!pieceOpen && !out.empty()) out.push_back(' ');
      pieceOpen = true;
      if (c == 0xA0) {
        out.push_back(' ');
      } else {
        out.append(p, length);
      }
    }
    p += length;
  }
  std::size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  std::size_t last = out.find_last_not_of(" \t");
  out = out.substr(first, last - first + 1);
  cutInPlace(out, AXSnapshot::maxName);
  return out;
}

// Collapses each run of Unicode white space, line breaks included, into one space, with none at
// either end, then cuts the result to `maxText` characters. For example, " a \n\t b " gives "a b".
// An invalid byte is copied unchanged.
std::string clipText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inWord = false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    std::size_t length;
    char32_t c = decode(p, end, length);
    if (isWhiteSpace(c)) {
      inWord = false;
    } else {
      if (!inWord && !out.empty()) out.push_back(' ');
      inWord = true;
      out.append(p, length);
    }
    p += length;
  }
  cutInPlace(out, AXSnapshot::maxText);
  return out;
}

}  // namespace vesk::agent
