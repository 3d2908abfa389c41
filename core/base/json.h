#pragma once
// The JSON toolkit: typed, lenient reads of members (a member of the wrong kind counts as
// absent) and one writer whose options cover every form this system writes. Never throws.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_text.h"

namespace vesk::base {

/// The member, of any kind; null when absent.
const boost::json::value* memberAt(const boost::json::object& object, std::string_view key);

/// An object member; null when absent or of another kind.
const boost::json::object* objectAt(const boost::json::object& object, std::string_view key);

/// An object member, or an empty object when absent or of another kind.
const boost::json::object& objectOrEmpty(const boost::json::object& object, std::string_view key);

/// An array member; null when absent or of another kind.
const boost::json::array* arrayAt(const boost::json::object& object, std::string_view key);

/// An array member, or an empty array when absent or of another kind.
const boost::json::array& arrayOrEmpty(const boost::json::object& object, std::string_view key);

/// A string member.
std::optional<std::string> stringAt(const boost::json::object& object, std::string_view key);

/// A string member, or `fallback`.
std::string stringOr(const boost::json::object& object, std::string_view key,
                     std::string_view fallback = {});

/// A number member with an integral value inside the signed 64-bit range (2.0 counts).
std::optional<std::int64_t> integralAt(const boost::json::object& object, std::string_view key);

/// The integral value of a number inside the signed 64-bit range (2.0 counts); absent for
/// any other value.
std::optional<std::int64_t> integralValue(const boost::json::value& value);

/// A finite number member, integral or not.
std::optional<double> numberAt(const boost::json::object& object, std::string_view key);

/// A finite number, integral or not; absent for any other kind.
std::optional<double> numberValue(const boost::json::value& value);

/// A boolean member.
std::optional<bool> boolAt(const boost::json::object& object, std::string_view key);

/// The string elements of an array member, others skipped; empty when absent.
std::vector<std::string> stringsAt(const boost::json::object& object, std::string_view key);

/// An array member whose every element is a string; absent when any is not.
std::optional<std::vector<std::string>> stringArrayAt(const boost::json::object& object,
                                                      std::string_view key);

/// How `writeJson` lays text out. The default is this system's compact wire form.
struct JsonStyle {
  /// Object keys in byte order instead of insertion order, at every depth.
  bool sortKeys = false;
  /// Spaces per level; 0 writes everything on one line with no spaces.
  int indent = 0;
  /// "/" written as "\/", which keeps "</script>" inert inside HTML.
  bool escapeSlash = true;
  /// A double with an integral value keeps a ".0" ("2.0", not "2") so that it reads back as
  /// a double.
  bool markDoubles = false;
};

/// The text of `value` in `style`. Invalid UTF-8 becomes U+FFFD; non-finite numbers, which
/// JSON cannot carry, become null.
std::string writeJson(const boost::json::value& value, const JsonStyle& style = {});

/// Appends `writeJson(value, style)` to `out`.
void appendJson(std::string& out, const boost::json::value& value, const JsonStyle& style);

}  // namespace vesk::base
