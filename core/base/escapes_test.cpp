/*
 * Table tests for percentDecoded and controlEscaped: each case pairs an input with its exact
 * expected output, and SCOPED_TRACE names the case that fails.
 */
#include "core/base/escapes.h"

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(PercentDecodingTest, DecodesWholeEscapesOnly) {
  struct Case {
    const char* text;
    std::string decoded;
  };
  // Cases cover a whole escape in each hex case, a plus left alone, NUL and high bytes, a single
  // decoding pass, and escapes cut short or with non-hex digits.
  for (const Case& c : {
           Case{"%41%20b", "A b"},
           Case{"%6c%6C", "ll"},
           Case{"a+b", "a+b"},
           Case{"%00x", std::string("\0x", 2)},
           Case{"%ff", "\xff"},
           Case{"%2541", "%41"},  // once, not again
           Case{"%zz%4", "%zz%4"},
           Case{"%4g%", "%4g%"},
           Case{"", ""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentDecoded(c.text), c.decoded);
  }
}

TEST(ControlEscapingTest, KeepsALogLineOneLineAndFreeOfTerminalCodes) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Cases cover forged line breaks and terminal codes, each short escape, NUL and DEL, a C1
  // control as UTF-8 against the same byte alone, an overlong form, a typed backslash, and
  // multibyte text kept intact.
  for (const Case& c : {
           // An agent's hand-off reason that would forge a line, clear the screen and retitle
           // the terminal.
           Case{"sign in please\n2026-12-14T03:30:00Z stopping on Terminated\n\u2026"
                "\x1b[2J\x1b]0;owned\x07ready",
                "sign in please\\n2026-12-14T03:30:00Z stopping on Terminated\\n\u2026"
                "\\u001b[2J\\u001b]0;owned\\u0007ready"},
           Case{"a\rb\tc\bd\fe", "a\\rb\\tc\\bd\\fe"},
           Case{std::string("nul\0del\x7f", 8), "nul\\u0000del\\u007f"},
           Case{"csi \xc2\x9b"
                "31m",
                "csi \\u009b31m"},  // C1 control, well-formed UTF-8
           Case{"raw \x9b"
                "31m \xff",
                "raw \\x9b31m \\xff"},  // bytes that are not UTF-8
           Case{"overlong \xc0\x8a", "overlong \\xc0\\x8a"},
           Case{"typed \\n", "typed \\\\n"},
           Case{"Zoë · 漢字 🙂 café", "Zoë · 漢字 🙂 café"},
           Case{"", ""},
       }) {
    // The expected text is traced, since its escaped form always prints on one line.
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(controlEscaped(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace vesk::base
