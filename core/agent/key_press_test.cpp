/*
 * Checks that KeyPress::parse turns key names and "+"-joined combinations into a key, code,
 * virtual key code, typed text, modifier bits and editing commands, and that events() turns a
 * parsed press into a key-down/key-up JSON pair. Each test walks a table of cases, and
 * SCOPED_TRACE labels any failure with the combo being tested.
 */
#include "core/agent/key_press.h"

#include <gtest/gtest.h>

#include "core/base/json_text.h"

namespace vesk::agent {
namespace {

// Fields left out of a case keep these defaults, so a short case such as {"Tab", true, "Tab",
// "Tab", 9} also expects no text, no modifiers and no commands.
struct Case {
  const char* combo;
  bool parses;
  const char* key = "";
  const char* code = "";
  int keyCode = 0;
  std::optional<std::string> text = std::nullopt;
  int modifiers = 0;
  std::vector<std::string> commands = {};
};

// The modifier numbers are sums of the Modifier bits: 12 is Meta 4 plus Shift 8, 5 is Alt 1 plus
// Meta 4, and 3 is Alt 1 plus Control 2. Text is absent whenever Control or Meta is held. Only
// some Meta letters carry a command, so "Meta+Shift+a" has none while "Command+Shift+Z" gives
// redo. A trailing "+" is read as the plus key, but a leading one or "a+" is not.
TEST(KeyPressTest, ParsesNamesAndCombinations) {
  const Case cases[] = {
      {"Enter", true, "Enter", "Enter", 13, "\r"},
      {"return", true, "Enter", "Enter", 13, "\r"},
      {"ENTER", true, "Enter", "Enter", 13, "\r"},
      {"esc", true, "Escape", "Escape", 27},
      {"Tab", true, "Tab", "Tab", 9},
      {"Shift+Tab", true, "Tab", "Tab", 9, std::nullopt, 8},
      {"a", true, "a", "KeyA", 65, "a"},
      {"Shift+a", true, "A", "KeyA", 65, "A", 8},
      {"A", true, "A", "KeyA", 65, "A"},
      {"Meta+a", true, "a", "KeyA", 65, std::nullopt, 4, {"selectAll"}},
      {"cmd+C", true, "C", "KeyC", 67, std::nullopt, 4, {"copy"}},
      {"Command+v", true, "v", "KeyV", 86, std::nullopt, 4, {"paste"}},
      {"meta+x", true, "x", "KeyX", 88, std::nullopt, 4, {"cut"}},
      {"Meta+z", true, "z", "KeyZ", 90, std::nullopt, 4, {"undo"}},
      {"Command+Shift+Z", true, "Z", "KeyZ", 90, std::nullopt, 12, {"redo"}},
      {"Meta+Shift+a", true, "A", "KeyA", 65, std::nullopt, 12},
      {"Ctrl+a", true, "a", "KeyA", 65, std::nullopt, 2},
      {"Alt+Meta+a", true, "a", "KeyA", 65, std::nullopt, 5},
      {"Alt+a", true, "a", "KeyA", 65, "a", 1},
      {"option+control+a", true, "a", "KeyA", 65, std::nullopt, 3},
      {"1", true, "1", "Digit1", 49, "1"},
      {"/", true, "/", "", 0, "/"},
      {"Space", true, " ", "Space", 32, " "},
      {"space", true, " ", "Space", 32, " "},
      {"PageDown", true, "PageDown", "PageDown", 34},
      {"left", true, "ArrowLeft", "ArrowLeft", 37},
      {"+", true, "+", "", 0, "+"},
      {"Shift++", true, "+", "", 0, "+", 8},
      {"Meta++", true, "+", "", 0, std::nullopt, 4},
      {"F5", false},
      {"\xC3\xA9", false},  // é
      {"Hyper+a", false},
      {"", false},
      {"Shift+", true, "+", "", 0, "+", 8},
      {"a+", false},
      {"+a", false},
      {"Shift+++", false},
      {"Shift+Shift+a", true, "A", "KeyA", 65, "A", 8},
      {"Enterr", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combo);
    std::optional<KeyPress> press = KeyPress::parse(c.combo);
    // ASSERT_EQ ends the whole test at the first case that parses when it should not, or the
    // reverse, so the field checks below never run on an absent value.
    ASSERT_EQ(press.has_value(), c.parses);
    if (!press) continue;
    EXPECT_EQ(press->key, c.key);
    EXPECT_EQ(press->code, c.code);
    EXPECT_EQ(press->keyCode, c.keyCode);
    EXPECT_EQ(press->text, c.text);
    EXPECT_EQ(press->modifiers, c.modifiers);
    EXPECT_EQ(press->commands, c.commands);
  }
}

// A press that types text goes out as "keyDown" with text and unmodifiedText. One that types
// nothing goes out as "rawKeyDown". The key-up event never carries text or commands. The expected
// strings also fix the order in which the JSON keys are written.
TEST(KeyPressTest, EventsAreKeyDownThenKeyUp) {
  struct EventCase {
    const char* combo;
    const char* down;
    const char* up;
  };
  const EventCase cases[] = {
      {"Enter",
       R"({"type":"keyDown","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,)"
       R"("modifiers":0,"text":"\r","unmodifiedText":"\r"})",
       R"({"type":"keyUp","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"modifiers":0})"},
      {"Shift+Tab",
       R"({"type":"rawKeyDown","key":"Tab","code":"Tab","windowsVirtualKeyCode":9,"modifiers":8})",
       R"({"type":"keyUp","key":"Tab","code":"Tab","windowsVirtualKeyCode":9,"modifiers":8})"},
      {"Meta+a",
       R"({"type":"rawKeyDown","key":"a","code":"KeyA","windowsVirtualKeyCode":65,)"
       R"("modifiers":4,"commands":["selectAll"]})",
       R"({"type":"keyUp","key":"a","code":"KeyA","windowsVirtualKeyCode":65,"modifiers":4})"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.combo);
    // Each combo here parses in the test above, so the result is dereferenced without a check.
    auto events = KeyPress::parse(c.combo)->events();
    EXPECT_EQ(base::encodeJson(events[0]), c.down);
    EXPECT_EQ(base::encodeJson(events[1]), c.up);
  }
}

}  // namespace
}  // namespace vesk::agent
