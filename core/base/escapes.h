#pragma once
// Hex digits, percent-escapes in web addresses read back as the bytes they stand for, and
// control characters written out as escapes for a log line.

#include <string>
#include <string_view>

namespace vesk::base {

/// The value of a hex digit (either case); -1 for any other character.
int hexDigit(char c);

/// Each "%XX" (two hex digits, either case) as the byte it stands for; a "%" without two hex
/// digits after it, "+" and everything else stay as they are.
std::string percentDecoded(std::string_view text);

/// `text` as one line that a terminal shows as it is: C0 controls, DEL and C1 controls as JSON
/// writes them ("\n", "\u001b", "\u009b"), a backslash as "\\" (so typed escapes can't pass
/// for ours), and bytes that are not UTF-8 as "\xNN"; the rest of UTF-8 unchanged.
std::string controlEscaped(std::string_view text);

}  // namespace vesk::base
