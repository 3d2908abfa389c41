#pragma once
// A location that Chromium tabs report, and the built-in places an Owner can name.

#include <map>
#include <optional>
#include <string>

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
};

}  // namespace vesk::model
