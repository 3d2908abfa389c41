#pragma once
// The peeking sidebar: when a pointer movement brings it in and how far the pointer may
// wander before it leaves (PeekEdge), the text and tint of its colors over the page
// (PeekTone), and the reading of the page's computed colors (CSSColor). Drawing, animation
// and sampling the page are the application's. Pure; never throws.

#include <optional>
#include <string_view>
#include <vector>

namespace vesk::support {

/// A point in screen points, y growing upward.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

/// A rectangle by its edges, in screen points.
struct Rect {
  double minX = 0;
  double minY = 0;
  double maxX = 0;
  double maxY = 0;
};

namespace PeekEdge {

/// The point where the peek opens: `to` when it lies in the 8-point strip inside the
/// window's left edge, or where a single outward step from `from` crossed that edge (at most
/// 120 points beyond it), at minX + 1. Absent otherwise.
std::optional<Point> opens(std::optional<Point> from, Point to, const Rect& window);

/// Whether an open peek stays open with the pointer at `point`.
bool keeps(Point point, const Rect& window, double sidebarWidth);

}  // namespace PeekEdge

/// The peeking sidebar's text and background.
struct PeekTone {
  /// A color in the sRGB encoding, each channel from 0 to 1.
  struct RGB {
    double r = 0;
    double g = 0;
    double b = 0;
    /// The relative luminance (linear-light 0.2126 R + 0.7152 G + 0.0722 B).
    double luminance() const;
    bool operator==(const RGB&) const = default;
  };

  bool darkText = false;
  /// From 0 to 0.8: how far the background moves from the page toward `color`.
  double tint = 0;
  RGB color;

  /// The tone for a page with `colors` such that the text keeps `contrast` (a contrast ratio)
  /// over the tinted page. No colors give light text, tint 0 and black.
  static PeekTone choose(const std::vector<RGB>& colors, double contrast);
};

/// Conversions the tone is built on, exposed for their tests.
namespace Oklab {
struct Lab {
  double L = 0;
  double a = 0;
  double b = 0;
};
Lab fromRGB(const PeekTone::RGB& color);
/// Not clamped: a color outside sRGB has channels outside 0 to 1.
PeekTone::RGB toRGB(const Lab& lab);
/// The color's shade at OKLab lightness `lightness`, its chroma capped at 0.08 and lowered
/// until it fits sRGB.
PeekTone::RGB shade(const PeekTone::RGB& color, double lightness);
/// The main color of a page: the average of the dominant bucket when it holds at least 40%
/// of the colors, else of all colors. Needs at least one color.
PeekTone::RGB mainColor(const std::vector<PeekTone::RGB>& colors);
}  // namespace Oklab

/// A computed CSS color, each channel from 0 to 1.
struct CSSColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  /// Reads "rgb(…)"/"rgba(…)" in comma or space syntax, with an optional "/ alpha". Absent
  /// for any other form and for anything but finite decimal numbers (no "nan", "inf",
  /// "1e999"), so no NaN ever comes out.
  static std::optional<CSSColor> computed(std::string_view text);

  bool operator==(const CSSColor&) const = default;
};

}  // namespace vesk::support
