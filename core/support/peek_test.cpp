/*
 * Table tests for the peek's edge geometry, its tone choice, the Oklab helpers and the rgb()
 * reader. Colors are checked to 1e-6 and parsed channels to 1e-12, and each loop names its case
 * with SCOPED_TRACE.
 */
#include "core/support/peek.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vesk::support {
namespace {

using RGB = PeekTone::RGB;

// The window's edges are minX 100, minY 200, maxX 900 and maxY 800. So the opening strip runs from
// x 100 to 108, and a step may end as far left as x -20.
const Rect kWindow{100, 200, 900, 800};

TEST(PeekEdgeTest, Opens) {
  struct Case {
    const char* name;
    std::optional<Point> from;
    Point to;
    std::optional<Point> expected;
  };
  for (const Case& c : {
           // Rows without a previous point open only inside the strip. Crossing at the top edge
           // goes from (110, 790) to (90, 810) and meets x 100 halfway, at y 800, which counts
           // because the height check is inclusive.
           Case{"on the edge", std::nullopt, {100, 500}, Point{100, 500}},
           Case{"strip's inner side", std::nullopt, {108, 500}, Point{108, 500}},
           Case{"strip's corners", std::nullopt, {108, 800}, Point{108, 800}},
           Case{"below the window", std::nullopt, {104, 199}, std::nullopt},
           Case{"one point too far in", std::nullopt, {109, 500}, std::nullopt},
           Case{"too far in, coming from further in", Point{130, 500}, {109, 500}, std::nullopt},
           Case{"left of the edge without a step", std::nullopt, {50, 500}, std::nullopt},
           // 30 inside to 50 outside: the line crosses x = 100 three eighths of the way.
           Case{"fast step out", Point{130, 400}, {50, 480}, Point{101, 430}},
           Case{"step out of exactly 120", Point{130, 400}, {-20, 400}, Point{101, 400}},
           Case{"step out too far", Point{130, 400}, {-30, 480}, std::nullopt},
           Case{"step from the edge itself", Point{100, 400}, {50, 480}, std::nullopt},
           Case{"crossing above the window", Point{130, 790}, {50, 900}, std::nullopt},
           Case{"crossing at the top edge", Point{110, 790}, {90, 810}, Point{101, 800}},
       }) {
    SCOPED_TRACE(c.name);
    auto point = PeekEdge::opens(c.from, c.to, kWindow);
    // Presence is asserted first, so the coordinates are read only when both sides hold a point.
    ASSERT_EQ(point.has_value(), c.expected.has_value());
    if (point) {
      EXPECT_DOUBLE_EQ(point->x, c.expected->x);
      EXPECT_DOUBLE_EQ(point->y, c.expected->y);
    }
  }
}

TEST(PeekEdgeTest, Keeps) {
  struct Case {
    Point point;
    bool kept;
  };
  // Sidebar 240 wide: x from -20 to 380, y from 120 to 880.
  for (const Case& c : {Case{{-20, 120}, true}, Case{{380, 880}, true}, Case{{200, 500}, true},
                        Case{{-20.5, 500}, false}, Case{{380.5, 500}, false},
                        Case{{200, 119}, false}, Case{{200, 881}, false}}) {
    SCOPED_TRACE(std::to_string(c.point.x) + "," + std::to_string(c.point.y));
    // Each listed corner is inclusive. Half a point past either x bound, or one point past either
    // y bound, closes the peek.
    EXPECT_EQ(PeekEdge::keeps(c.point, kWindow, 240), c.kept);
  }
}

// Colors go through sRGB powers and Oklab cube roots, so they are compared per channel to 1e-6
// rather than exactly.
void expectColor(const RGB& actual, const RGB& expected) {
  EXPECT_NEAR(actual.r, expected.r, 1e-6);
  EXPECT_NEAR(actual.g, expected.g, 1e-6);
  EXPECT_NEAR(actual.b, expected.b, 1e-6);
}

TEST(PeekToneTest, LuminanceAndOklab) {
  // White has luminance 1, pure red has exactly its 0.2126 weight, and mid grey linearises to
  // about 0.214.
  EXPECT_DOUBLE_EQ(RGB({1, 1, 1}).luminance(), 1.0);
  EXPECT_DOUBLE_EQ(RGB({1, 0, 0}).luminance(), 0.2126);
  EXPECT_NEAR(RGB({0.5, 0.5, 0.5}).luminance(), 0.21404, 1e-5);

  const Oklab::Lab red = Oklab::fromRGB({1, 0, 0});
  EXPECT_NEAR(red.L, 0.62796, 1e-5);
  EXPECT_NEAR(red.a, 0.22486, 1e-5);
  EXPECT_NEAR(red.b, 0.12585, 1e-5);
  // The round trip back through toRGB recovers red within tolerance.
  expectColor(Oklab::toRGB(red), {1, 0, 0});

  const RGB grey97{0.96058699, 0.96058699, 0.96058699};
  // Black has zero chroma, so its shade is the plain grey at that lightness.
  expectColor(Oklab::shade({0, 0, 0}, 0.97), grey97);
  expectColor(Oklab::shade({1, 0, 0}, 0.97), {0.99803272, 0.94843157, 0.93989289});
  // Full chroma does not fit at lightness 0.22; it is lowered until it does.
  expectColor(Oklab::shade({1, 0, 0}, 0.22), {0.21740776, 0.01839672, 0.01082598});
}

// In the first case both near-red colors land in levels 31, 0, 0. Their blue values 0, 0.01 and 0
// all stay on the curve's linear part, so the average encodes back to exactly 0.01 / 3.
TEST(PeekToneTest, MainColor) {
  const RGB red{1, 0, 0};
  const RGB blue{0, 0, 1};
  const RGB green{0, 1, 0};
  // 3 of 5 in one bucket: its average alone. Near-equal colors share a bucket.
  expectColor(Oklab::mainColor({red, {0.99, 0, 0.01}, red, blue, blue}), {0.99668145, 0, 0.01 / 3});
  // Two buckets of 2 out of 5 hold exactly 40%: the one reached first wins.
  expectColor(Oklab::mainColor({red, blue, red, blue, green}), red);
  expectColor(Oklab::mainColor({blue, red, red, blue, green}), blue);
  // No bucket reaches 40%: the mean of all in linear light (0.25 linear each).
  const double quarter = 0.53709873;
  // Each channel's linear mean is 0.25, which encodes as 1.055 × 0.25^(1/2.4) − 0.055 ≈ 0.537.
  expectColor(Oklab::mainColor({red, blue, green, {0, 0, 0}}), {quarter, quarter, quarter});
}

// grey97 and grey22 are the achromatic shades at lightness 0.97 and 0.22. An all-white or
// all-black page yields them because neither has chroma.
TEST(PeekToneTest, Choose) {
  const RGB red{1, 0, 0};
  const RGB blue{0, 0, 1};
  const RGB grey97{0.96058699, 0.96058699, 0.96058699};
  const RGB grey22{0.10395742, 0.10395742, 0.10395742};
  struct Case {
    const char* name;
    std::vector<RGB> colors;
    double contrast;
    bool darkText;
    double tint;
    RGB color;
  };
  for (const Case& c : {
           // All white: black text on white already reaches 21, so the tint is 0 with the light
           // shade. All black: white text needs no tint, and luminance below 0.18 picks light
           // text. Red dominant: 3 of 5 make red the main color, and its 0.2126 luminance leans to
           // dark text.
           Case{"no colors", {}, 4.5, false, 0, {0, 0, 0}},
           Case{"all white, contrast met", std::vector<RGB>(10, {1, 1, 1}), 4.5, true, 0, grey97},
           Case{"all black", std::vector<RGB>(10, {0, 0, 0}), 4.5, false, 0, grey22},
           Case{"red dominant",
                {red, red, blue, red, blue},
                7,
                true,
                0.36,
                {0.99803272, 0.94843157, 0.93989289}},
       }) {
    SCOPED_TRACE(c.name);
    const PeekTone tone = PeekTone::choose(c.colors, c.contrast);
    EXPECT_EQ(tone.darkText, c.darkText);
    EXPECT_DOUBLE_EQ(tone.tint, c.tint);
    expectColor(tone.color, c.color);
  }
}

TEST(PeekToneTest, ChannelsOutOfRangeAreHeldToItsEnds) {
  // Each of these once looped for ever in the shade's search (its int counter overflowing).
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    RGB given;
    RGB same;
  };
  for (const Case& c : {
           Case{"huge red", {1e200, 0, 0}, {1, 0, 0}},
           Case{"infinite green", {0, inf, 0}, {0, 1, 0}},
           Case{"below zero", {-inf, -1e300, 0.5}, {0, 0, 0.5}},
           Case{"not a number", {nan, nan, nan}, {0, 0, 0}},
           Case{"mixed", {nan, 2, -3}, {0, 1, 0}},
       }) {
    SCOPED_TRACE(c.name);
    // Two copies of each color are compared with two copies of its clamped form, and every output
    // field must match.
    const PeekTone tone = PeekTone::choose({c.given, c.given}, 4.5);
    const PeekTone expected = PeekTone::choose({c.same, c.same}, 4.5);
    EXPECT_EQ(tone.darkText, expected.darkText);
    EXPECT_DOUBLE_EQ(tone.tint, expected.tint);
    expectColor(tone.color, expected.color);
  }
  // The shade itself ends its search on a color it can't place.
  expectColor(Oklab::shade({nan, 0, 0}, 0.5), Oklab::shade({0, 0, 0}, 0.5));
  // Like the NaN line, 1e200 overflows linearise to infinity, and its Oklab a and b become NaN. So
  // shade falls back to the same grey that black's zero chroma gives.
  expectColor(Oklab::shade({1e200, 0, 0}, 0.5), Oklab::shade({0, 0, 0}, 0.5));
}

TEST(PeekToneTest, TintStepsDoNotDrift) {
  // Black text over white needs a tint toward the grey shade for a contrast near 21; the
  // steps are exact hundredths and the answer never passes 0.8.
  for (double contrast : {15.0, 19.0, 20.9, 30.0}) {
    SCOPED_TRACE(contrast);
    // A single white color is both samples and the main color. Since 21 is the largest ratio
    // possible, 15, 19 and 20.9 are met at tint 0. 30 fails every step and gets the 0.8 cap on
    // either side.
    const PeekTone tone = PeekTone::choose({{1, 1, 1}}, contrast);
    const double hundredths = tone.tint * 100;
    EXPECT_EQ(hundredths, std::round(hundredths));
    EXPECT_LE(tone.tint, 0.8);
  }
  EXPECT_DOUBLE_EQ(PeekTone::choose({{1, 1, 1}}, 30).tint, 0.8);
}

// ".5e2%" reads as 50, then 0.5. "  RGB(51, 102, 255) \n" is trimmed and lowercased before 51 /
// 255 = 0.2. Out-of-range numbers are clamped, not rejected.
TEST(CSSColorTest, Reads) {
  struct Case {
    const char* text;
    std::optional<CSSColor> expected;
  };
  for (const Case& c : {
           // Rejected rows cover other color functions and hex, wrong piece counts, a missing
           // parenthesis at either end, non-finite or unit-suffixed numbers, a bare %, doubled
           // signs and hex digits.
           Case{"rgba(0, 0, 0, 0.5)", CSSColor{0, 0, 0, 0.5}},
           Case{"rgb(255 0 0 / 50%)", CSSColor{1, 0, 0, 0.5}},
           Case{"rgb(100%, 0%, 0%)", CSSColor{1, 0, 0, 1}},
           Case{"  RGB(51, 102, 255) \n", CSSColor{0.2, 0.4, 1, 1}},
           Case{"rgb(300, -5, 127.5, 2)", CSSColor{1, 0, 0.5, 1}},
           Case{"rgb(.5e2%, 0, 0)", CSSColor{0.5, 0, 0, 1}},
           Case{"hsl(0, 100%, 50%)", std::nullopt},
           Case{"#ff0000", std::nullopt},
           Case{"rgb(1, 2)", std::nullopt},
           Case{"rgb(1, 2, 3, 4, 5)", std::nullopt},
           Case{"rgb(1, 2, 3", std::nullopt},
           Case{"rgb 1, 2, 3)", std::nullopt},
           Case{"rgb(nan, 0, 0)", std::nullopt},
           Case{"rgb(inf, 0, 0)", std::nullopt},
           Case{"rgb(1e999, 0, 0)", std::nullopt},
           Case{"rgb(0, 0, 0, infinity)", std::nullopt},
           Case{"rgb(1px, 0, 0)", std::nullopt},
           Case{"rgb(%, 0, 0)", std::nullopt},
           Case{"rgb(+-1, 0, 0)", std::nullopt},
           Case{"rgb(0x10, 0, 0)", std::nullopt},
           Case{"oklab(0.5 0.1 0.1)", std::nullopt},
           Case{"color(srgb 1 0 0)", std::nullopt},
           Case{"", std::nullopt},
           Case{")", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    auto color = CSSColor::computed(c.text);
    ASSERT_EQ(color.has_value(), c.expected.has_value());
    if (color) {
      EXPECT_NEAR(color->red, c.expected->red, 1e-12);
      EXPECT_NEAR(color->green, c.expected->green, 1e-12);
      EXPECT_NEAR(color->blue, c.expected->blue, 1e-12);
      EXPECT_NEAR(color->alpha, c.expected->alpha, 1e-12);
    }
  }
}

TEST(CSSColorTest, ReadsWhatChromiumComputes) {
  // getComputedStyle(...).color in Chromium 156 for rgb, hsl, hex and other inputs: the
  // first ones come out as rgb()/rgba(), the newer spaces keep their own form.
  struct Case {
    const char* computed;
    std::optional<CSSColor> expected;
  };
  // 128 is kept as the fraction 128 / 255, the same division the reader performs.
  for (const Case& c : {
           Case{"rgb(255, 0, 0)", CSSColor{1, 0, 0, 1}},
           Case{"rgba(0, 0, 0, 0.5)", CSSColor{0, 0, 0, 0.5}},
           Case{"rgb(0, 128, 0)", CSSColor{0, 128 / 255.0, 0, 1}},
           Case{"rgba(51, 102, 153, 0.5)", CSSColor{0.2, 0.4, 0.6, 0.5}},
           Case{"rgba(255, 0, 0, 0.25)", CSSColor{1, 0, 0, 0.25}},
           Case{"rgba(0, 0, 0, 0)", CSSColor{0, 0, 0, 0}},
           Case{"oklab(0.6 0.1 0.1)", std::nullopt},
           Case{"color(srgb 1 0 0)", std::nullopt},
           Case{"lab(50 40 30)", std::nullopt},
       }) {
    SCOPED_TRACE(c.computed);
    auto color = CSSColor::computed(c.computed);
    ASSERT_EQ(color.has_value(), c.expected.has_value());
    if (color) {
      EXPECT_NEAR(color->red, c.expected->red, 1e-12);
      EXPECT_NEAR(color->green, c.expected->green, 1e-12);
      EXPECT_NEAR(color->blue, c.expected->blue, 1e-12);
      EXPECT_NEAR(color->alpha, c.expected->alpha, 1e-12);
    }
  }
}

}  // namespace
}  // namespace vesk::support
