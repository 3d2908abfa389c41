#include "core/agent/ax_snapshot.h"

#include <array>
#include <boost/json/object.hpp>
#include <charconv>
#include <cmath>
#include <deque>
#include <vector>

#include "core/support/graphemes.h"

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
  std::size_t need = lead >= 0xF0 && lead <= 0xF4   ? 4
                     : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xC2 && lead <= 0xDF ? 2
                                                    : 0;
  if (need == 0 || static_cast<std::size_t>(end - p) < need) return 0xFFFD;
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
  std::string kept = support::graphemePrefix(text, limit);
  if (kept.size() == text.size()) return;
  kept.append(kEllipsis);
  text = std::move(kept);
}

bool isPlainLine(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80 || (c >= 0x0A && c <= 0x0D)) return false;
  }
  return true;
}

void appendNumber(std::string& out, std::int64_t n) {
  std::array<char, 24> buffer;
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n);
  out.append(buffer.data(), result.ptr);
}

// Role sets. A role may be in several.
enum RoleFlag : unsigned {
  kInteractive = 1u << 0,
  kLeaf = 1u << 1,
  kStructural = 1u << 2,
  kNamedOnly = 1u << 3,
  kSilent = 1u << 4,
  kText = 1u << 5,
  kHeading = 1u << 6,
  kCombobox = 1u << 7,
};

unsigned roleFlags(std::string_view role) {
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
  std::optional<std::int64_t> n;
  if (id->is_int64()) n = id->get_int64();
  if (id->is_uint64()) {
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), id->get_uint64());
    return std::string_view(buffer.data(), result.ptr - buffer.data());
  }
  if (id->is_double()) {
    double d = id->get_double();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e18) {
      n = static_cast<std::int64_t>(d);
    }
  }
  if (!n) return {};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *n);
  return std::string_view(buffer.data(), result.ptr - buffer.data());
}

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Appends the shown state properties of a node.
void appendProperties(std::string& out, const json::object& node, bool heading) {
  const json::value* properties = member(node, "properties");
  if (properties == nullptr || !properties->is_array()) return;
  for (const json::value& entry : properties->get_array()) {
    const json::object* property = entry.if_object();
    if (property == nullptr) continue;
    const json::value* nameValue = member(*property, "name");
    if (nameValue == nullptr || !nameValue->is_string()) continue;
    std::string_view name = nameValue->get_string();
    std::optional<std::string> value = AXSnapshot::value(member(*property, "value"));
    if (!value) continue;
    if (name == "level") {
      if (heading) out.append(" [level=").append(*value).append("]");
      continue;
    }
    bool state = name == "checked" || name == "selected" || name == "expanded" ||
                 name == "pressed" || name == "disabled" || name == "required" || name == "focused";
    if (!state) continue;
    if (*value == "true") {
      out.append(" [").append(name).append("]");
    } else if (*value == "mixed") {
      out.append(" [").append(name).append("=mixed]");
    } else if (name == "checked" || name == "expanded" || name == "pressed") {
      out.append(" [").append(name).append("=false]");
    }
  }
}

class Builder {
 public:
  Builder(const json::array& nodes, bool interactiveOnly, std::int64_t firstRef)
      : nodes_(nodes), interactiveOnly_(interactiveOnly), nextRef_(firstRef) {}

  AXSnapshot build() {
    index();
    std::vector<std::uint32_t> roots = findRoots();
    rendered_.assign(nodes_.size(), 0);
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) tasks_.push_back({kRender, *it, 0});
    run();
    flushText();
    AXSnapshot snapshot;
    snapshot.text = std::move(out_);
    snapshot.refs = std::move(refs_);
    snapshot.nextRef = nextRef_;
    return snapshot;
  }

 private:
  enum Kind : std::uint8_t { kRender, kControlsOnly, kEndContainer };
  struct Task {
    Kind kind;
    std::uint32_t node;  // for kEndContainer: 1 when it closes a closed combobox
    std::uint32_t depth;
  };

  void index() {
    byId_.reserve(nodes_.size());
    std::array<char, 24> buffer;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
      const json::object* node = nodes_[i].if_object();
      if (node == nullptr) continue;
      std::string_view id = idText(member(*node, "nodeId"), buffer);
      if (id.empty()) continue;
      // Numeric ids need text that outlives the buffer.
      if (id.data() == buffer.data()) id = numericIds_.emplace_back(id);
      byId_[id] = i;
    }
  }

  std::optional<std::uint32_t> lookup(const json::value& id) const {
    std::array<char, 24> buffer;
    std::string_view text = idText(&id, buffer);
    if (text.empty()) return std::nullopt;
    auto it = byId_.find(text);
    if (it == byId_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<std::uint32_t> findRoots() const {
    std::vector<std::uint32_t> roots;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
      const json::object* node = nodes_[i].if_object();
      if (node == nullptr) continue;
      const json::value* parent = member(*node, "parentId");
      if (parent != nullptr && lookup(*parent)) continue;
      roots.push_back(i);
    }
    return roots;
  }

  // Pushes the node's known children so that they are taken in `childIds` order.
  void pushChildren(const json::object& node, Kind kind, std::uint32_t depth) {
    const json::value* children = member(node, "childIds");
    if (children == nullptr || !children->is_array()) return;
    const json::array& ids = children->get_array();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      if (auto child = lookup(*it)) tasks_.push_back({kind, *child, depth});
    }
  }

  void run() {
    while (!tasks_.empty()) {
      Task task = tasks_.back();
      tasks_.pop_back();
      if (task.kind == kEndContainer) {
        if (task.node != 0) --closedComboboxes_;
        flushText();
        continue;
      }
      // Each node is rendered once, which keeps cycles and shared children finite.
      if (rendered_[task.node]) continue;
      rendered_[task.node] = 1;
      const json::object& node = nodes_[task.node].get_object();
      if (task.kind == kRender) {
        render(node, task.depth);
      } else {
        renderControlsOnly(node, task.depth);
      }
    }
  }

  static std::string roleOf(const json::object& node) {
    return AXSnapshot::value(member(node, "role")).value_or(std::string());
  }

  static bool isIgnored(const json::object& node) {
    const json::value* ignored = member(node, "ignored");
    return ignored != nullptr && ignored->is_bool() && ignored->get_bool();
  }

  void renderControlsOnly(const json::object& node, std::uint32_t depth) {
    std::string role = roleOf(node);
    if ((roleFlags(role) & kInteractive) && !isIgnored(node)) {
      render(node, depth);
      return;
    }
    pushChildren(node, kControlsOnly, depth);
  }

  void render(const json::object& node, std::uint32_t depth) {
    std::string role = roleOf(node);
    unsigned flags = roleFlags(role);
    if (isIgnored(node)) {
      if (!(flags & kSilent)) pushChildren(node, kRender, depth);
      return;
    }
    if (flags & kSilent) return;
    if (flags & kText) {
      if (interactiveOnly_) return;  // text is never shown in this mode
      std::string name = nameOf(node);
      if (name.empty()) return;
      if (pending_.empty()) {
        pendingDepth_ = depth;
      } else {
        pending_.push_back(' ');
      }
      pending_.append(name);
      return;
    }
    std::string name = nameOf(node);
    if (!(flags & (kHeading | kInteractive))) {
      bool shown = (flags & kStructural) || ((flags & kNamedOnly) && !name.empty());
      if (!shown || interactiveOnly_) {
        pushChildren(node, kRender, depth);
        return;
      }
    }
    print(node, role, flags, name, depth);
  }

  static std::string nameOf(const json::object& node) {
    std::optional<std::string> name = AXSnapshot::value(member(node, "name"));
    return name ? clip(*name) : std::string();
  }

  void startLine(std::uint32_t depth) {
    if (!out_.empty()) out_.push_back('\n');
    if (!interactiveOnly_) out_.append(std::size_t{2} * depth, ' ');
  }

  void print(const json::object& node, const std::string& role, unsigned flags,
             const std::string& name, std::uint32_t depth) {
    flushText();
    startLine(depth);
    out_.append("- ").append(role);
    if (!name.empty()) {
      out_.push_back(' ');
      appendQuoted(out_, name);
    }
    std::size_t propertiesStart = out_.size();
    appendProperties(out_, node, flags & kHeading);
    bool closedCombobox = (flags & kCombobox) &&
                          std::string_view(out_).substr(propertiesStart).find("[expanded=false]") !=
                              std::string_view::npos;
    if ((flags & kInteractive) && closedComboboxes_ == 0) addRef(node);
    if (auto value = AXSnapshot::value(member(node, "value"))) {
      std::string cleaned = clip(*value);
      if (!cleaned.empty() && cleaned != name) out_.append(": ").append(cleaned);
    }
    if (flags & kLeaf) {
      pushChildren(node, kControlsOnly, depth + 1);
      return;
    }
    tasks_.push_back({kEndContainer, closedCombobox ? 1u : 0u, 0});
    if (closedCombobox) ++closedComboboxes_;
    pushChildren(node, kRender, depth + 1);
  }

  void addRef(const json::object& node) {
    const json::value* backend = member(node, "backendDOMNodeId");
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
    refs_.insert_or_assign(std::move(ref), *id);
  }

  void flushText() {
    if (pending_.empty()) return;
    std::string text = clipText(pending_);
    pending_.clear();
    if (text.empty()) return;
    startLine(pendingDepth_);
    out_.append("- text: ").append(text);
  }

  const json::array& nodes_;
  const bool interactiveOnly_;
  std::int64_t nextRef_;

  std::unordered_map<std::string_view, std::uint32_t> byId_;
  std::deque<std::string> numericIds_;
  std::vector<std::uint8_t> rendered_;
  std::vector<Task> tasks_;

  std::string out_;
  std::unordered_map<std::string, std::int64_t> refs_;
  std::string pending_;
  std::uint32_t pendingDepth_ = 0;
  int closedComboboxes_ = 0;
};

}  // namespace

AXSnapshot::AXSnapshot(const boost::json::array& nodes, bool interactiveOnly,
                       std::int64_t firstRef) {
  *this = Builder(nodes, interactiveOnly, firstRef).build();
}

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

std::string clip(std::string_view text) {
  // Most names are short single lines already.
  if (text.size() <= AXSnapshot::maxName && isPlainLine(text) &&
      (text.empty() || (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' &&
                        text.back() != '\t'))) {
    return std::string(text);
  }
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
