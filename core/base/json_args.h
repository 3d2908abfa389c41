#pragma once
// Lenient reading of JSON arguments: a value of the wrong kind counts as absent.
// Never throws; callers apply their own default or error when a value is absent.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::base {

/// A JSON string.
std::optional<std::string> argString(const boost::json::object& args, std::string_view key);

/// A JSON number with an integral value inside the signed 64-bit range.
std::optional<std::int64_t> argInt(const boost::json::object& args, std::string_view key);

/// A JSON boolean.
std::optional<bool> argBool(const boost::json::object& args, std::string_view key);

/// A JSON array whose every element is a string.
std::optional<std::vector<std::string>> argStrings(const boost::json::object& args,
                                                   std::string_view key);

/// The integral value of a JSON number, as `argInt` reads it.
std::optional<std::int64_t> integralValue(const boost::json::value& value);

}  // namespace vesk::base
