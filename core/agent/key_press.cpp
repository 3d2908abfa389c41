/*
 * Turns a key combination such as "Shift+a" or "Ctrl+Enter" into a KeyPress holding its modifier
 * bits, DOM key and code, virtual key code, typed text and editing commands, then builds the
 * key-down and key-up event objects for it. Modifiers and named keys are looked up
 * case-insensitively in fixed tables, a single ASCII character stands for itself, and any other
 * key name fails the parse. The commands come from a small table of Command shortcuts that apply
 * only when the modifiers match exactly.
 */
#include "core/agent/key_press.h"

#include <algorithm>
#include <cctype>

namespace vesk::agent {
namespace {

struct NamedKey {
  std::string_view name;
  int keyCode;
  // What the key types with no modifier; a key with none is sent as a raw key-down.
  std::optional<std::string_view> text;
};

// The named keys; the DOM `code` of each equals its name.
constexpr NamedKey kNamed[] = {
    {"Enter", 13, "\r"},
    {"Tab", 9, std::nullopt},
    {"Escape", 27, std::nullopt},
    {"Backspace", 8, std::nullopt},
    {"Delete", 46, std::nullopt},
    {"Space", 32, " "},
    {"ArrowUp", 38, std::nullopt},
    {"ArrowDown", 40, std::nullopt},
    {"ArrowLeft", 37, std::nullopt},
    {"ArrowRight", 39, std::nullopt},
    {"Home", 36, std::nullopt},
    {"End", 35, std::nullopt},
    {"PageUp", 33, std::nullopt},
    {"PageDown", 34, std::nullopt},
};

struct Alias {
  std::string_view spelling;  // lower case
  std::string_view name;
};

// Spellings are matched after lower-casing, so "ENTER" and "Enter" both find Enter; a named key is
// reachable only through an alias, and each kNamed name has one.
constexpr Alias kAliases[] = {
    {"return", "Enter"},
    {"enter", "Enter"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"tab", "Tab"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"space", "Space"},
    {"up", "ArrowUp"},
    {"down", "ArrowDown"},
    {"left", "ArrowLeft"},
    {"right", "ArrowRight"},
    {"arrowup", "ArrowUp"},
    {"arrowdown", "ArrowDown"},
    {"arrowleft", "ArrowLeft"},
    {"arrowright", "ArrowRight"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
};

struct ModifierName {
  std::string_view name;  // lower case
  int bit;
};

// Several spellings share a bit, and a repeated modifier just sets the same bit again.
constexpr ModifierName kModifierBits[] = {
    {"alt", KeyPress::kAlt},      {"option", KeyPress::kAlt},  {"control", KeyPress::kControl},
    {"ctrl", KeyPress::kControl}, {"meta", KeyPress::kMeta},   {"cmd", KeyPress::kMeta},
    {"command", KeyPress::kMeta}, {"shift", KeyPress::kShift},
};

// Command shortcuts the browser turns into editing commands (Command+Shift+z is redo).
struct MacCommand {
  std::string_view key;  // lower case
  std::string_view command;
};

constexpr MacCommand kMacCommands[] = {
    {"a", "selectAll"}, {"c", "copy"}, {"v", "paste"}, {"x", "cut"}, {"z", "undo"},
};

std::string lower(std::string_view text) {
  std::string out(text);
  // Casts through unsigned char, as std::tolower needs for bytes above 0x7F.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<int> modifierBit(std::string_view name) {
  std::string lowered = lower(name);
  for (const ModifierName& m : kModifierBits) {
    if (m.name == lowered) return m.bit;
  }
  return std::nullopt;
}

const NamedKey* namedKey(std::string_view keyName) {
  std::string lowered = lower(keyName);
  for (const Alias& alias : kAliases) {
    if (alias.spelling != lowered) continue;
    for (const NamedKey& named : kNamed) {
      if (named.name == alias.name) return &named;
    }
  }
  return nullptr;
}

std::vector<std::string> commandsFor(std::string_view keyName, int modifiers) {
  std::string lowered = lower(keyName);
  // Modifiers must match exactly: Meta+Shift gives only redo, for z, and Meta with Alt or Control
  // gives nothing. The key is compared lower-cased, so "Meta+C" yields copy.
  if (modifiers == (KeyPress::kMeta | KeyPress::kShift)) {
    if (lowered == "z") return {"redo"};
    return {};
  }
  if (modifiers != KeyPress::kMeta) return {};
  for (const MacCommand& command : kMacCommands) {
    if (command.key == lowered) return {std::string(command.command)};
  }
  return {};
}

}  // namespace

std::optional<KeyPress> KeyPress::parse(std::string_view combo) {
  if (combo.empty()) return std::nullopt;
  std::vector<std::string_view> pieces;
  // Splits on every '+', keeping empty pieces: "Control+a" gives "Control" and "a".
  for (std::size_t start = 0;;) {
    std::size_t plus = combo.find('+', start);
    if (plus == std::string_view::npos) {
      pieces.push_back(combo.substr(start));
      break;
    }
    pieces.push_back(combo.substr(start, plus - start));
    start = plus + 1;
  }
  std::string_view keyName = pieces.back();
  pieces.pop_back();
  if (keyName.empty() && combo.back() == '+') {
    // The plus key itself: "+" splits into two empty pieces, "Shift++" into Shift and two.
    keyName = "+";
    // Only one empty piece is dropped, so "Ctrl+" reads as Ctrl with the plus key, while an empty
    // piece elsewhere, as in "Shift++a", fails the modifier lookup.
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  }

  KeyPress press;
  for (std::string_view name : pieces) {
    // Every piece before the key must be a modifier; an unknown word or an empty piece fails the
    // whole parse.
    std::optional<int> bit = modifierBit(name);
    if (!bit) return std::nullopt;
    press.modifiers |= *bit;
  }

  if (const NamedKey* named = namedKey(keyName)) {
    // DOM's key value for the space bar is a single space, while its code stays "Space".
    press.key = named->name == "Space" ? " " : std::string(named->name);
    press.code = std::string(named->name);
    press.keyCode = named->keyCode;
    if (named->text) press.text = std::string(*named->text);
  } else if (keyName.size() == 1 && static_cast<unsigned char>(keyName[0]) < 0x80) {
    char c = keyName[0];
    bool letter = std::isalpha(static_cast<unsigned char>(c));
    if (letter && (press.modifiers & kShift)) c = static_cast<char>(std::toupper(c));
    press.key = std::string(1, c);
    press.text = press.key;
    if (letter) {
      char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      press.code = std::string("Key") + upper;
      press.keyCode = upper;
    } else if (c >= '0' && c <= '9') {
      press.code = std::string("Digit") + c;
      press.keyCode = c;
    }
  } else {
    return std::nullopt;
  }

  // A shortcut types nothing.
  if (press.modifiers & (kControl | kMeta)) press.text.reset();
  // Commands use the key name as given, before any Shift upper-casing, and commandsFor lower-cases
  // it itself.
  press.commands = commandsFor(keyName, press.modifiers);
  return press;
}

std::array<boost::json::object, 2> KeyPress::events() const {
  boost::json::object down;
  // A key with text is sent as keyDown carrying text and unmodifiedText; one without, including a
  // shortcut whose text was dropped, as rawKeyDown.
  down["type"] = text ? "keyDown" : "rawKeyDown";
  down["key"] = key;
  down["code"] = code;
  down["windowsVirtualKeyCode"] = keyCode;
  down["modifiers"] = modifiers;
  if (text) {
    down["text"] = *text;
    down["unmodifiedText"] = *text;
  }
  // Editing commands go only on the down event.
  if (!commands.empty()) {
    boost::json::array list;
    for (const std::string& command : commands) list.emplace_back(command);
    down["commands"] = std::move(list);
  }
  boost::json::object up;
  // The up event carries no text or commands, only the same key, code, key code and modifiers.
  up["type"] = "keyUp";
  up["key"] = key;
  up["code"] = code;
  up["windowsVirtualKeyCode"] = keyCode;
  up["modifiers"] = modifiers;
  return {std::move(down), std::move(up)};
}

}  // namespace vesk::agent
