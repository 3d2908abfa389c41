/*
 * Decides from pointer positions when the peeking sidebar opens and stays open, picks its text
 * shade and background tint from sampled page colors, and reads computed rgb()/rgba() strings.
 * PeekTone::choose clamps the samples and takes dark and light percentile samples. It gets the
 * main color from Oklab::mainColor and a light and a dark shade of it from Oklab::shade. It then
 * asks tintNeeded how far each background must move toward its shade to meet the contrast. Nothing
 * is kept between calls.
 */
#include "core/support/peek.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_map>

#include "core/support/link_text.h"

namespace vesk::support {
namespace {

using RGB = PeekTone::RGB;

// These are the width of the strip inside the window's left edge that opens the peek, and the
// farthest past that edge a single outward step may end.
constexpr double kStripWidth = 8;
constexpr double kLongestStep = 120;
// The cap on the tint; tintNeeded returns it when no tried step meets the contrast.
constexpr double kMaxTint = 0.8;

double linearise(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double encode(double c) {
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// Contrast ratio of two relative luminances given in either order. Black on white is 1.05 / 0.05 =
// 21, the largest value it can reach.
double contrastRatio(double first, double second) {
  const double lighter = std::max(first, second);
  const double darker = std::min(first, second);
  return (lighter + 0.05) / (darker + 0.05);
}

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

// A channel as it can be shown: NaN reads as 0, and anything past either end as that end.
double channel(double value) { return std::isnan(value) ? 0 : clamp01(value); }

// The first tint (in steps of 0.01, counted from 0 so that no rounding piles up) at which
// text of `textLuminance` over the background moved toward `color` reaches `contrast`.
double tintNeeded(double textLuminance, const RGB& background, const RGB& color, double contrast) {
  // Tries t = 0.00 through 0.79 and returns the first step that meets the contrast, so a
  // background that already meets it gives 0.
  for (int k = 0; k < 80; ++k) {
    const double t = k / 100.0;
    const RGB tinted{background.r + (color.r - background.r) * t,
                     background.g + (color.g - background.g) * t,
                     background.b + (color.b - background.b) * t};
    if (contrastRatio(textLuminance, tinted.luminance()) >= contrast) {
      return t;
    }
  }
  return kMaxTint;
}

RGB averageInLinearLight(double r, double g, double b, std::size_t count) {
  const double n = static_cast<double>(count);
  return RGB{encode(r / n), encode(g / n), encode(b / n)};
}

int bucketLevel(double channel) {
  // NaN and out-of-range channels share the edge buckets instead of overflowing the key.
  if (!(channel >= 0)) {
    return 0;
  }
  // Each channel gets 32 levels. 0.99 rounds to 31 like 1.0, and 0.01 rounds to 0 like 0.0, so
  // nearly equal colors share a key.
  return static_cast<int>(std::lround(std::min(channel, 1.0) * 31));
}

}  // namespace

double RGB::luminance() const {
  return 0.2126 * linearise(r) + 0.7152 * linearise(g) + 0.0722 * linearise(b);
}

namespace PeekEdge {

std::optional<Point> opens(std::optional<Point> from, Point to, const Rect& window) {
  const bool inHeight = [&](double y) { return y >= window.minY && y <= window.maxY; }(to.y);
  if (to.x >= window.minX && to.x <= window.minX + kStripWidth && inHeight) {
    return to;
  }
  // A crossing needs a previous point strictly inside the edge and a current one strictly outside
  // but at most 120 points beyond it. The negated comparison also rejects NaN.
  if (!from || !(from->x > window.minX) || !(to.x < window.minX) ||
      to.x < window.minX - kLongestStep) {
    return std::nullopt;
  }
  // Interpolates y where the segment meets x = minX. From (130, 400) to (50, 480) the crossing
  // lies 30/80 of the way along, at y 430. Since from.x > minX > to.x, the divisor is positive.
  const double y = from->y + (to.y - from->y) * (from->x - window.minX) / (from->x - to.x);
  if (y >= window.minY && y <= window.maxY) {
    return Point{window.minX + 1, y};
  }
  return std::nullopt;
}

bool keeps(Point point, const Rect& window, double sidebarWidth) {
  // An inclusive box: from 120 points left of the window to the sidebar's width plus 40 right of
  // minX, and 80 points beyond the window above and below.
  return point.x >= window.minX - 120 && point.x <= window.minX + sidebarWidth + 40 &&
         point.y >= window.minY - 80 && point.y <= window.maxY + 80;
}

}  // namespace PeekEdge

namespace Oklab {

Lab fromRGB(const RGB& color) {
  const double r = linearise(color.r);
  const double g = linearise(color.g);
  const double b = linearise(color.b);
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return Lab{0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
             1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
             0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

RGB toRGB(const Lab& lab) {
  const double l1 = lab.L + 0.3963377774 * lab.a + 0.2158037573 * lab.b;
  const double m1 = lab.L - 0.1055613458 * lab.a - 0.0638541728 * lab.b;
  const double s1 = lab.L - 0.0894841775 * lab.a - 1.2914855480 * lab.b;
  const double l = l1 * l1 * l1;
  const double m = m1 * m1 * m1;
  const double s = s1 * s1 * s1;
  return RGB{encode(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
             encode(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
             encode(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)};
}

RGB shade(const RGB& color, double lightness) {
  const Lab lab = fromRGB(color);
  const double chroma = std::hypot(lab.a, lab.b);
  const double hue = std::atan2(lab.b, lab.a);
  auto clamped = [](const RGB& c) { return RGB{clamp01(c.r), clamp01(c.g), clamp01(c.b)}; };
  const RGB grey = clamped(toRGB(Lab{lightness, 0, 0}));
  // Also a chroma that is not a number (a color from outside the sRGB range) gives grey.
  if (!(chroma > 0)) {
    return grey;
  }
  const double start = std::min(chroma, 0.08);
  auto fits = [](double c) { return c >= -0.0001 && c <= 1.0001; };
  // Each try starts again from `start`, so that the steps do not drift; 0.08 / 0.002 steps
  // reach zero.
  for (int k = 0; k <= 40; ++k) {
    // Hue is kept and only chroma shrinks. Red's chroma is about 0.26 (a 0.225, b 0.126), so the
    // search starts at the 0.08 cap.
    const double c = start - k * 0.002;
    if (c <= 0) {
      return grey;
    }
    const RGB rgb = toRGB(Lab{lightness, c * std::cos(hue), c * std::sin(hue)});
    if (fits(rgb.r) && fits(rgb.g) && fits(rgb.b)) {
      return clamped(rgb);
    }
  }
  return grey;
}

RGB mainColor(const std::vector<RGB>& colors) {
  struct Bucket {
    std::size_t count = 0;
    std::size_t first = 0;
    double r = 0;
    double g = 0;
    double b = 0;
  };
  std::unordered_map<int, Bucket> buckets;
  double r = 0;
  double g = 0;
  double b = 0;
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const RGB& color = colors[i];
    const int key = (bucketLevel(color.r) * 32 + bucketLevel(color.g)) * 32 + bucketLevel(color.b);
    auto [it, added] = buckets.try_emplace(key);
    Bucket& bucket = it->second;
    if (added) {
      bucket.first = i;
    }
    ++bucket.count;
    const double lr = linearise(color.r);
    const double lg = linearise(color.g);
    const double lb = linearise(color.b);
    bucket.r += lr;
    bucket.g += lg;
    bucket.b += lb;
    r += lr;
    g += lg;
    b += lb;
  }
  // Of buckets with equal counts the one reached first wins, so that the choice is stable.
  const Bucket* best = nullptr;
  for (const auto& [key, bucket] : buckets) {
    if (!best || bucket.count > best->count ||
        (bucket.count == best->count && bucket.first < best->first)) {
      best = &bucket;
    }
  }
  // The 40% test is done in integers. 2 of 5 gives 10 ≥ 10 and qualifies, while 1 of 3 gives 5 < 6
  // and falls back to the mean of all colors.
  if (best && 5 * best->count >= 2 * colors.size()) {
    return averageInLinearLight(best->r, best->g, best->b, best->count);
  }
  return averageInLinearLight(r, g, b, colors.size());
}

}  // namespace Oklab

PeekTone PeekTone::choose(const std::vector<RGB>& given, double contrast) {
  if (given.empty()) {
    return PeekTone{/*darkText=*/false, /*tint=*/0, RGB{0, 0, 0}};
  }
  // Colors come from pages: each channel is held to the range a screen shows.
  std::vector<RGB> colors;
  colors.reserve(given.size());
  for (const RGB& color : given) {
    colors.push_back(RGB{channel(color.r), channel(color.g), channel(color.b)});
  }
  // Luminance once per color, not inside the comparison.
  std::vector<double> luminances;
  luminances.reserve(colors.size());
  for (const RGB& color : colors) {
    luminances.push_back(color.luminance());
  }
  std::vector<std::size_t> order(colors.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    return luminances[left] < luminances[right];
  });
  // ⌊(n − 1) × 0.1⌋ and ⌊(n − 1) × 0.9⌋ in integers, where floating point could land a hair low.
  const std::size_t last = colors.size() - 1;
  // With 10 colors, last is 9: the dark sample is order[0] and the light sample is order[81 / 10]
  // = order[8]. A single color serves as both.
  const RGB& darkSample = colors[order[last / 10]];
  const RGB& lightSample = colors[order[last * 9 / 10]];

  const RGB main = Oklab::mainColor(colors);
  const RGB lightShade = Oklab::shade(main, 0.97);
  const RGB darkShade = Oklab::shade(main, 0.22);

  const RGB lifted{darkSample.r + (1 - darkSample.r) * 0.3, darkSample.g + (1 - darkSample.g) * 0.3,
                   darkSample.b + (1 - darkSample.b) * 0.3};
  // Luminance 0 stands for black text over the lifted sample tinted toward the light shade.
  // Luminance 1 stands for white text over the light sample tinted toward the dark shade.
  const double darkTint = tintNeeded(/*textLuminance=*/0, lifted, lightShade, contrast);
  const double lightTint = tintNeeded(/*textLuminance=*/1, lightSample, darkShade, contrast);

  // Light pages lean to dark text and dark pages to light text; the other kind wins only when the
  // favored one needs more than 0.3 more tint. On an all-black page lightTint is 0 and the main
  // luminance is 0, so the text is light.
  const bool dark =
      main.luminance() >= 0.18 ? darkTint <= lightTint + 0.3 : darkTint + 0.3 < lightTint;
  if (dark) {
    return PeekTone{true, darkTint, lightShade};
  }
  return PeekTone{false, lightTint, darkShade};
}

namespace {

// A finite decimal number: optional sign, digits with an optional fraction, an optional
// exponent. Texts such as "nan", "inf" or an overflowing "1e999" read as nothing.
std::optional<double> decimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign is taken by hand because std::from_chars does not accept a leading '+'. A second
  // sign, as in "+-1", then fails the next check, which also needs a digit or '.' first and so
  // rejects "nan" and "inf" before parsing.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() ||
      !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, error] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The whole piece must be consumed, so "1px" fails, and so does "0x10", which reads as 0 and
  // then stops. "1e999" fails with an out-of-range error.
  if (error != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

std::optional<CSSColor> CSSColor::computed(std::string_view text) {
  const std::string lower = asciiLower(trimWhiteSpace(text));
  // Only strings that start with "rgb" and end in ')' go on, which covers rgb( and rgba(. An empty
  // string fails the prefix test before back() is read.
  if (lower.rfind("rgb", 0) != 0 || lower.back() != ')') {
    return std::nullopt;
  }
  const std::size_t open = lower.find('(');
  if (open == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t close = lower.size() - 1;
  std::vector<std::string_view> pieces;
  const std::string_view inside = std::string_view(lower).substr(open + 1, close - open - 1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= inside.size(); ++i) {
    // Commas, spaces and the alpha slash all separate, and empty runs are skipped, so "255, 0" and
    // "255 0 / 50%" split alike.
    if (i == inside.size() || inside[i] == ',' || inside[i] == ' ' || inside[i] == '/') {
      if (i > start) {
        pieces.push_back(inside.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  if (pieces.size() != 3 && pieces.size() != 4) {
    return std::nullopt;
  }
  double values[4] = {0, 0, 0, 1};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    const bool percent = piece.back() == '%';
    if (percent) {
      piece.remove_suffix(1);
    }
    const std::optional<double> number = decimal(piece);
    if (!number) {
      return std::nullopt;
    }
    // A percent divides by 100 for any piece; a bare number divides by 255 for channels only.
    // Every value is then clamped, so "rgb(300, -5, 127.5, 2)" gives 1, 0, 0.5 and alpha 1.
    const double value = percent ? *number / 100 : (i < 3 ? *number / 255 : *number);
    values[i] = clamp01(value);
  }
  return CSSColor{values[0], values[1], values[2], values[3]};
}

}  // namespace vesk::support
