#pragma once
// Standard Base64 as the vault's key file and extension keys carry it: padded, strict.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::support {

/// Standard alphabet, padded with "=".
std::string base64Encode(std::string_view bytes);

/// The bytes of strict, padded standard Base64: absent for a length that is not a multiple
/// of 4, white space, URL-safe letters, padding anywhere but the end or more than two "=".
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace vesk::support
