/*
 * Turns typed text into a GeoPoint. `parse` trims spaces and tabs, lowers ASCII letters and first
 * looks the text up among the built-in places. Failing that, it splits the text on commas and
 * spaces, reads each piece with `finiteDecimal`, and accepts exactly two numbers that pass
 * `valid()`. The helpers are free functions, so other code can use them too.
 */
#include "core/model/geo_point.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace vesk::model {

std::string_view trimSpacesAndTabs(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t");
  // Text made only of spaces and tabs gives an empty view.
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only ASCII letters change, so the bytes of multibyte UTF-8 characters are left untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<double> finiteDecimal(std::string_view text) {
  // Checked by hand first: strtod would also take "inf", "nan", hexadecimal and spaces.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  bool dot = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  // "+" or "." alone has no digits and is rejected, while ".5" and "5." are both accepted.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++exponentDigits;
    // An exponent needs digits, so "1e" and "1e+" are rejected.
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // strtod needs a terminating NUL, which a string_view need not have.
  std::string copy(text);
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  // An underflow that comes out as zero is kept; any other ERANGE result is rejected.
  if (errno == ERANGE && value != 0) return std::nullopt;
  return value;
}

std::optional<GeoPoint> GeoPoint::parse(std::string_view text) {
  std::string lower = asciiLower(trimSpacesAndTabs(text));
  // Both "Paris" and " paris\t" find the same built-in place.
  if (auto place = places().find(lower); place != places().end()) return place->second;
  std::vector<double> numbers;
  std::size_t start = 0;
  // Using `<=` lets the loop read the piece after the last separator. Moving `start` past the end
  // stops it.
  while (start <= lower.size()) {
    std::size_t end = lower.find_first_of(", ", start);
    if (end == std::string::npos) end = lower.size();
    std::string_view piece = std::string_view(lower).substr(start, end - start);
    // "10, 20" splits into "10", "" and "20". The empty piece is skipped, which leaves two
    // numbers.
    if (!piece.empty()) {
      // Pieces that are not numbers are dropped silently, so "at 1 2" still yields two numbers,
      // while "1 2 3" yields three and fails.
      if (auto number = finiteDecimal(piece)) numbers.push_back(*number);
    }
    start = end + 1;
  }
  if (numbers.size() != 2) return std::nullopt;
  // The point carries no place name, so typed coordinates never compare equal to a built-in place.
  GeoPoint point{numbers[0], numbers[1], std::nullopt};
  if (!point.valid()) return std::nullopt;
  return point;
}

bool GeoPoint::valid() const {
  return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90 && latitude <= 90 &&
         longitude >= -180 && longitude <= 180;
}

boost::json::object GeoPoint::json() const {
  boost::json::object object{{"latitude", latitude}, {"longitude", longitude}};
  // The "place" key appears only for built-in places.
  if (place) object["place"] = *place;
  return object;
}

}  // namespace vesk::model
