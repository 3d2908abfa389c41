#pragma once
// JSON text as this system writes it: compact, keys in insertion order, "/" escaped as
// "\/", and invalid UTF-8 replaced with U+FFFD so that encoding never fails.

#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vesk::base {

/// The compact encoding. Non-finite numbers (which JSON cannot carry) are written as null.
/// The same as `writeJson` (core/base/json.h) with the default style.
std::string encodeJson(const boost::json::value& value);

/// Appends the encoding to `out`.
void appendJson(std::string& out, const boost::json::value& value);

/// Appends a JSON string literal (quotes included) for `text`.
void appendJsonString(std::string& out, std::string_view text);

/// The same, with "/" left as it is when `escapeSlash` is false.
void appendJsonString(std::string& out, std::string_view text, bool escapeSlash);

/// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);

/// The text with each "\u" escape of a lone UTF-16 surrogate written as "\ufffd".
std::string replaceLoneSurrogates(std::string_view text);

/// The numbers of a JSON text in the order they stand, each as its exact decimal value in one
/// form ("1.50", "15e-1" and "1.5" alike; "-0" as "0"), so that two texts can be checked to
/// hold the same numbers. Strings are skipped; the text need not be valid JSON.
std::vector<std::string> decimalNumbers(std::string_view text);

/// Parses one JSON text without throwing; absent when it is not valid JSON. A lone surrogate
/// escape reads as U+FFFD instead of failing the whole text.
std::optional<boost::json::value> parseJson(std::string_view text);

/// Writes an object's members straight to text, keys in the caller's order, strings as
/// `appendJsonString` escapes them: for files written at every save, without building the
/// JSON value first. Absent optionals are left out; a non-finite number is written as null.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out) : out_(out) {}

  void open() {
    out_ += '{';
    first_ = true;
  }
  void close() {
    out_ += '}';
    first_ = false;
  }
  /// A member name known to need no escaping.
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  /// A member name from data (a map's key), escaped.
  void mapKey(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    appendJsonString(out_, name);
    out_ += ':';
  }
  void string(std::string_view name, std::string_view value) {
    key(name);
    appendJsonString(out_, value);
  }
  void integer(std::string_view name, std::int64_t value) {
    key(name);
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
  }
  void number(std::string_view name, double value) {
    key(name);
    if (!std::isfinite(value)) {
      out_ += "null";
      return;
    }
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
  }
  template <class T>
  void optional(std::string_view name, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, std::string>) {
      string(name, *value);
    } else if constexpr (std::is_same_v<T, bool>) {
      boolean(name, *value);
    } else if constexpr (std::is_same_v<T, double>) {
      number(name, *value);
    } else {
      integer(name, *value);
    }
  }
  template <class T, class Write>
  void list(std::string_view name, const std::vector<T>& values, Write write) {
    key(name);
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out_ += ',';
      write(values[i]);
    }
    out_ += ']';
    first_ = false;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace vesk::base
