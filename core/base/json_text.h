#pragma once
// JSON text as this system writes it: compact, keys in insertion order, "/" escaped as
// "\/", and invalid UTF-8 replaced with U+FFFD so that encoding never fails.

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace vesk::base
