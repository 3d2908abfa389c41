#pragma once
// A location that Chromium tabs report, and the built-in places an Owner can name.

#include <boost/json/object.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::model {

struct GeoPoint {
  double latitude = 0;
  double longitude = 0;
  /// The built-in place's name, when the point is one.
  std::optional<std::string> place;

  bool operator==(const GeoPoint&) const = default;

  /// The built-in places by name; each point carries its name.
  static const std::map<std::string, GeoPoint>& places() {
    static const std::map<std::string, GeoPoint> kPlaces = {
        {"sf", {37.7749, -122.4194, "sf"}},        {"nyc", {40.7128, -74.006, "nyc"}},
        {"la", {34.0522, -118.2437, "la"}},        {"seattle", {47.6062, -122.3321, "seattle"}},
        {"austin", {30.2672, -97.7431, "austin"}}, {"london", {51.5072, -0.1276, "london"}},
        {"paris", {48.8566, 2.3522, "paris"}},     {"tokyo", {35.6762, 139.6503, "tokyo"}},
    };
    return kPlaces;
  }

  /// A built-in place by name (any letter case, spaces and tabs trimmed), else exactly two
  /// finite decimal numbers among the pieces between commas and spaces, latitude first, within
  /// -90…90 and -180…180. Absent for anything else, "inf", "nan" and "1e400" included.
  static std::optional<GeoPoint> parse(std::string_view text);

  /// Whether both coordinates are finite and within range.
  bool valid() const;

  /// `latitude`, `longitude` and, when present, `place`.
  boost::json::object json() const;
};

/// A finite decimal number: optional sign, digits with at most one ".", an optional exponent;
/// absent for anything else, for hexadecimal, "inf", "nan" and values beyond a double.
std::optional<double> finiteDecimal(std::string_view text);

/// The text without leading and trailing spaces and tabs.
std::string_view trimSpacesAndTabs(std::string_view text);

/// ASCII lower case.
std::string asciiLower(std::string_view text);

}  // namespace vesk::model
