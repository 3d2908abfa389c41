/*
 * Reads typed members out of Boost.JSON objects and writes values as JSON text through one
 * recursive writer. Each accessor looks the key up with memberAt and answers absent, null or a
 * fallback when the member is missing or of another kind; the OrEmpty forms answer references to
 * function-local static empties. write walks a value with JsonStyle choosing indentation, key
 * sorting, slash escaping and whether whole doubles get ".0"; appendJson, writeJson and encodeJson
 * all go through it.
 */
#include "core/base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vesk::base {
namespace {

// Non-finite values have no JSON form and become null. to_chars without a format gives the
// shortest text that reads back to the same double, so 35.6762 stays 35.6762 and 2.0 becomes "2";
// markDoubles adds ".0" only when no ".", "e" or "E" appears, so 2.0 gives "2.0" while 1e+20 stays
// as it is.
void appendDouble(std::string& out, double d, bool markDoubles) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // 32 bytes hold the longest shortest-form double, so to_chars does not run out of room.
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string_view written(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += written;
  if (markDoubles && written.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

template <typename Int>
void appendInteger(std::string& out, Int n) {
  // 24 bytes hold the longest 64-bit integer: 20 digits for the unsigned maximum, or a sign and 19
  // digits for the signed minimum.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, result.ptr);
}

// Indent zero or less keeps everything on one line; otherwise a line feed and indent times level
// spaces, so indent 2 at level 2 gives four.
void newline(std::string& out, const JsonStyle& style, int level) {
  if (style.indent <= 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(style.indent) * static_cast<std::size_t>(level), ' ');
}

void write(std::string& out, const boost::json::value& value, const JsonStyle& style, int level) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      return;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::int64:
      appendInteger(out, value.get_int64());
      return;
    case boost::json::kind::uint64:
      appendInteger(out, value.get_uint64());
      return;
    case boost::json::kind::double_:
      appendDouble(out, value.get_double(), style.markDoubles);
      return;
    case boost::json::kind::string:
      appendJsonString(out, value.get_string(), style.escapeSlash);
      return;
    case boost::json::kind::array: {
      const boost::json::array& array = value.get_array();
      // Empty containers are written without inner line breaks, so indented output shows [] and {}
      // on one line.
      if (array.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out += ',';
        newline(out, style, level + 1);
        write(out, array[i], style, level + 1);
      }
      newline(out, style, level);
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      const boost::json::object& object = value.get_object();
      if (object.empty()) {
        out += "{}";
        return;
      }
      // Pointers let members be sorted without copying them; with sortKeys off they come out in
      // the object's own order.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(object.size());
      for (const auto& member : object) members.push_back(&member);
      if (style.sortKeys) {
        std::stable_sort(members.begin(), members.end(),
                         [](auto* a, auto* b) { return a->key() < b->key(); });
      }
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        newline(out, style, level + 1);
        appendJsonString(out, members[i]->key(), style.escapeSlash);
        out += style.indent > 0 ? ": " : ":";
        write(out, members[i]->value(), style, level + 1);
      }
      newline(out, style, level);
      out += '}';
      return;
    }
  }
}

}  // namespace

const boost::json::value* memberAt(const boost::json::object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->value();
}

// A member of another kind answers null just like a missing key, so callers can't tell the two
// apart.
const boost::json::object* objectAt(const boost::json::object& object, std::string_view key) {
  const auto* value = memberAt(object, key);
  return value ? value->if_object() : nullptr;
}

// The static empty object lives as long as the program, so the returned reference stays valid and
// callers can iterate it without a null check.
const boost::json::object& objectOrEmpty(const boost::json::object& object, std::string_view key) {
  static const boost::json::object kEmpty;
  const auto* found = objectAt(object, key);
  return found ? *found : kEmpty;
}

const boost::json::array* arrayAt(const boost::json::object& object, std::string_view key) {
  const auto* value = memberAt(object, key);
  return value ? value->if_array() : nullptr;
}

const boost::json::array& arrayOrEmpty(const boost::json::object& object, std::string_view key) {
  static const boost::json::array kEmpty;
  const auto* array = arrayAt(object, key);
  return array ? *array : kEmpty;
}

std::optional<std::string> stringAt(const boost::json::object& object, std::string_view key) {
  const auto* value = memberAt(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::string stringOr(const boost::json::object& object, std::string_view key,
                     std::string_view fallback) {
  const auto* value = memberAt(object, key);
  if (value == nullptr || !value->is_string()) return std::string(fallback);
  return std::string(value->get_string());
}

// A missing key, and any member that integralValue refuses (a string, a fractional double, an
// unsigned value too large), all give absent.
std::optional<std::int64_t> integralAt(const boost::json::object& object, std::string_view key) {
  const auto* value = memberAt(object, key);
  if (value == nullptr) return std::nullopt;
  return integralValue(*value);
}

std::optional<std::int64_t> integralValue(const boost::json::value& value) {
  if (value.is_int64()) return value.get_int64();
  // Unsigned values above INT64_MAX do not fit and are refused, never wrapped.
  if (value.is_uint64()) {
    std::uint64_t u = value.get_uint64();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_double()) {
    double d = value.get_double();
    // Doubles count only when whole: 3.0 gives 3, 3.5 gives absent.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // 2^63 itself is outside the range; every double below it converts exactly.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Any of the three number kinds converts to double, where a uint64 above 2^53 may round;
// infinities and NaN are refused.
std::optional<double> numberValue(const boost::json::value& value) {
  double d;
  if (value.is_double()) {
    d = value.get_double();
  } else if (value.is_int64()) {
    d = static_cast<double>(value.get_int64());
  } else if (value.is_uint64()) {
    d = static_cast<double>(value.get_uint64());
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> numberAt(const boost::json::object& object, std::string_view key) {
  const auto* value = memberAt(object, key);
  if (value == nullptr) return std::nullopt;
  return numberValue(*value);
}

std::optional<bool> boolAt(const boost::json::object& object, std::string_view key) {
  const auto* value = memberAt(object, key);
  if (value == nullptr || !value->is_bool()) return std::nullopt;
  return value->get_bool();
}

// Non-string elements are skipped, and a missing or non-array member gives an empty list, so ["a",
// 1, "b"] gives {"a", "b"}.
std::vector<std::string> stringsAt(const boost::json::object& object, std::string_view key) {
  std::vector<std::string> strings;
  for (const auto& element : arrayOrEmpty(object, key)) {
    if (const auto* s = element.if_string()) strings.emplace_back(*s);
  }
  return strings;
}

// All or nothing: one non-string element makes the whole result absent, unlike stringsAt; an empty
// array gives an empty list, not absent.
std::optional<std::vector<std::string>> stringArrayAt(const boost::json::object& object,
                                                      std::string_view key) {
  const boost::json::array* array = arrayAt(object, key);
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const auto& element : *array) {
    const auto* s = element.if_string();
    if (s == nullptr) return std::nullopt;
    strings.emplace_back(*s);
  }
  return strings;
}

// Writes after whatever out already holds without clearing it, so several values can share one
// buffer.
void appendJson(std::string& out, const boost::json::value& value, const JsonStyle& style) {
  write(out, value, style, 0);
}

std::string writeJson(const boost::json::value& value, const JsonStyle& style) {
  std::string out;
  write(out, value, style, 0);
  return out;
}

// The compact wire form lives here too, so that there is one writer.
void appendJson(std::string& out, const boost::json::value& value) {
  write(out, value, JsonStyle{}, 0);
}

std::string encodeJson(const boost::json::value& value) { return writeJson(value); }

}  // namespace vesk::base
