/*
 * Reads typed arguments out of a JSON object without throwing. Each reader looks the key up
 * through one shared helper and checks the value's kind. It returns nullopt when the member is
 * missing or of another kind, which leaves defaults and errors to the caller. argInt hands its
 * value to integralValue, which folds int64, uint64 and integral doubles into one signed 64-bit
 * result.
 */
#include "core/base/json_args.h"

#include <cmath>

namespace vesk::base {
namespace {

// Null only for a missing key; a present null member is returned and then fails each reader's kind
// check.
const boost::json::value* find(const boost::json::object& args, std::string_view key) {
  auto it = args.find(key);
  return it == args.end() ? nullptr : &it->value();
}

}  // namespace

std::optional<std::int64_t> integralValue(const boost::json::value& value) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64()) {
    std::uint64_t u = value.get_uint64();
    // A uint64 above INT64_MAX, such as 9223372036854775808, has no int64 value and so counts as
    // absent.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_double()) {
    double d = value.get_double();
    // Rejects NaN, infinities and fractions: 7.5 truncates to 7, which differs, so it is absent,
    // while 7.0 and 1e3 pass.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // 2^63 itself is outside the range; every double below it converts exactly.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::string> argString(const boost::json::object& args, std::string_view key) {
  const auto* value = find(args, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<std::int64_t> argInt(const boost::json::object& args, std::string_view key) {
  const auto* value = find(args, key);
  if (value == nullptr) return std::nullopt;
  return integralValue(*value);
}

std::optional<bool> argBool(const boost::json::object& args, std::string_view key) {
  const auto* value = find(args, key);
  if (value == nullptr || !value->is_bool()) return std::nullopt;
  return value->get_bool();
}

std::optional<std::vector<std::string>> argStrings(const boost::json::object& args,
                                                   std::string_view key) {
  const auto* value = find(args, key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(value->get_array().size());
  for (const auto& element : value->get_array()) {
    // One non-string element voids the whole list instead of being skipped.
    if (!element.is_string()) return std::nullopt;
    strings.emplace_back(element.get_string());
  }
  return strings;
}

}  // namespace vesk::base
