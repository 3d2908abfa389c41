#pragma once
// Hex digits, and percent-escapes in web addresses read back as the bytes they stand for.

#include <string>
#include <string_view>

namespace vesk::base {

/// The value of a hex digit (either case); -1 for any other character.
int hexDigit(char c);

/// Each "%XX" (two hex digits, either case) as the byte it stands for; a "%" without two hex
/// digits after it, "+" and everything else stay as they are.
std::string percentDecoded(std::string_view text);

}  // namespace vesk::base
