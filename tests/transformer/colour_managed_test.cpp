// The colour-managed CMYK to RGB road: its rows, its tables' rules, its
// rounding quirks, float inks, and the fast road against the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "XformTestUtil.h"
#include "transformer/transforms/CmykColorManagement.h"
#include "transformer/transforms/FourSamplePixelTransformers.h"
#include "transformer/transforms/ImageTransformer.h"

using namespace Corvane;
using xformtest::info;
using xformtest::runRow;

namespace {

// Three values per node, seven nodes per axis, the last index running fastest: node(0, 0, 0, 1)
// starts at 3 and node(1, 0, 0, 0) at 7 x 7 x 7 x 3 = 1029. Indices must stay within 0..6, since
// nothing here checks them.
const uint16_t* node(int c, int m, int y, int k) { return cmykLabGrid + ((((c * 7 + m) * 7 + y) * 7 + k) * 3); }

// One colour at each stage of the road: 8-bit inks, the L*a*b* codes between the two steps, and
// the final RGB.
struct Row {
  int cmyk[4];
  int lab[3];
  int rgb[3];
};
// An a and b of 128 are neutral, so the rows without C, M or Y must end with R, G and B equal.
const Row kRows[] = {
    {{0, 0, 0, 0}, {254, 128, 128}, {253, 253, 253}},
    {{0, 0, 0, 255}, {0, 128, 128}, {17, 17, 17}},  // no linear segment near black
    {{255, 0, 0, 0}, {158, 97, 80}, {0, 167, 233}},
    {{0, 255, 0, 0}, {122, 210, 125}, {232, 0, 120}},
    {{0, 0, 255, 0}, {239, 114, 227}, {255, 242, 0}},
    {{255, 255, 255, 0}, {45, 136, 123}, {55, 43, 53}},
    {{0, 0, 0, 128}, {156, 128, 128}, {146, 146, 146}},
};

// The second step is fed the codes the first one computed, not those of the table, so an error in
// cmykToLab can show up in both expectations of a row.
TEST(ColourManaged, RowsThroughEachStep) {
  for (const Row& r : kRows) {
    int L, a, b;
    cmykToLab(r.cmyk[0], r.cmyk[1], r.cmyk[2], r.cmyk[3], L, a, b);
    EXPECT_EQ((std::vector<int>{L, a, b}), (std::vector<int>(r.lab, r.lab + 3))) << r.cmyk[0] << "," << r.cmyk[3];
    int R, G, B;
    labToRgb(L, a, b, R, G, B);
    EXPECT_EQ((std::vector<int>{R, G, B}), (std::vector<int>(r.rgb, r.rgb + 3))) << r.cmyk[0] << "," << r.cmyk[3];
  }
}

// The same rows through transformers, from 8-bit and from float CMYK, and
// through YIQK to RGB (whose CMYK step gives these inks for YIQK (255 - K,
// 0, 0, 0) when C = M = Y = 0).
TEST(ColourManaged, RowsThroughTransformers) {
  // All seven rows become one run of seven pixels: 28 ink samples in, 21 RGB samples out, in the
  // same order for both source types.
  std::vector<uint8_t> in8;
  std::vector<float> inF;
  std::vector<uint8_t> expected;
  for (const Row& r : kRows)
    for (int i = 0; i < 4; ++i) {
      in8.push_back((uint8_t)r.cmyk[i]);
      inF.push_back((float)r.cmyk[i]);
      // A row has four inks but only three RGB values; without this test the fourth pass would
      // read past rgb.
      if (i < 3) expected.push_back((uint8_t)r.rgb[i]);
    }
  ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, uint8_t>> t8;
  EXPECT_EQ((runRow<uint8_t, uint8_t>(t8, info(769, 0, 8), info(1026, 0, 8), in8)), expected);
  ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, float>> tf;
  EXPECT_EQ((runRow<uint8_t, float>(tf, info(769, 0, 8), info(1026, 10, 8), inF)), expected);
  // Y of 127 becomes K = 255, as the YIQK to CMYK conversion limits 256, so the pixel must match
  // the black of the second row.
  ColorSpaceTransformer<YIQKtoRGBPixelTransformer<uint8_t, uint8_t>> yk;
  EXPECT_EQ((runRow<uint8_t, uint8_t>(yk, info(769, 0, 8), info(1027, 0, 8), {127, 0, 0, 0})),
            (std::vector<uint8_t>{17, 17, 17}));
}

// Fractions are cut towards zero, values outside 0..255 go to the nearer end and NaN becomes 0.
// Converting NaN, an infinity or 1e30 straight to int is undefined in C++, so the limits have to
// apply before the conversion.
TEST(ColourManaged, FloatInksAreTruncatedAndLimited) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    int ink;
  } cases[] = {{200.7f, 200}, {0.9f, 0}, {-0.5f, 0}, {-300.0f, 0}, {255.0f, 255}, {255.9f, 255},
               {300.0f, 255}, {1e30f, 255}, {inf, 255}, {-inf, 0}, {nan, 0}};
  for (const auto& c : cases) EXPECT_EQ(inkFromFloat(c.in), c.ink) << c.in;

  ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, float>> tf;
  ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, uint8_t>> t8;
  // The same limits seen from outside: a float pixel must give the bytes of the 8-bit pixel made
  // of the expected inks. Magenta stays at 10 while the other three inks take the case's value.
  for (const auto& c : cases) {
    const std::vector<uint8_t> got =
        runRow<uint8_t, float>(tf, info(769, 0, 8), info(1026, 10, 8), {c.in, 10.0f, c.in, c.in});
    const std::vector<uint8_t> want = runRow<uint8_t, uint8_t>(
        t8, info(769, 0, 8), info(1026, 0, 8), {(uint8_t)c.ink, 10, (uint8_t)c.ink, (uint8_t)c.ink});
    EXPECT_EQ(got, want) << c.in;
  }
}

// A narrowed destination clamps the RGB of the road; nothing is rescaled.
TEST(ColourManaged, NarrowedDestinationClampsWithoutRescaling) {
  // White at 253 drops to 200 and black at 17 rises to 100, while 146 already lies inside the
  // window and must come out unchanged; any rescaling would move it.
  ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, uint8_t>> t;
  t.setOutputWindowWidth(101);
  t.setOutputWindowCenter(150);  // 100..200
  EXPECT_EQ((runRow<uint8_t, uint8_t>(t, info(769, 0, 8), info(1026, 0, 8),
                                      {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 128})),
            (std::vector<uint8_t>{200, 200, 200, 100, 100, 100, 146, 146, 146}));
  // Four bits per sample narrow it to 0..15.
  ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, uint8_t>> four;
  EXPECT_EQ((runRow<uint8_t, uint8_t>(four, info(769, 0, 4), info(1026, 0, 8), {0, 0, 0, 0})),
            (std::vector<uint8_t>{15, 15, 15}));
}

// Levels are 257 apart, an odd distance, so no whole number lies exactly between two of them: the
// first midpoint is 128.5, which sends 128 to 0 and 129 to 1. Values beyond either end take the
// end level.
TEST(ColourManaged, NearestLevelBoundaries) {
  const struct {
    int value, level;
  } cases[] = {
      {65280, 254},  // white is stored as 255 x 256, the levels are 257 i
      {128, 0},      {129, 1},    {0, 0},       {-5, 0},  {-100000, 0}, {257, 1},
      {385, 1},      {386, 2},    {65406, 254}, {65407, 255}, {65535, 255}, {70000, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearestLevel(c.value, labLevels, 255), c.level) << c.value;
    EXPECT_EQ(nearestLabLevel(c.value), c.level) << c.value;
  }
  // The dedicated search must agree with the general one over the whole 16-bit range and 1024
  // values past each end.
  for (int v = -1024; v <= 66559; ++v) ASSERT_EQ(nearestLabLevel(v), nearestLevel(v, labLevels, 255)) << v;
  // Any non-decreasing table: a tie keeps the lower index.
  const uint16_t t[4] = {10, 20, 20, 40};
  // The last argument is the highest index, not the count: 3 for four entries. 15 is a tie between
  // 10 and 20, 20 finds the first of two equal entries, and 31 is 9 from 40 but 11 from 20.
  EXPECT_EQ(nearestLevel(15, t, 3), 0);
  EXPECT_EQ(nearestLevel(20, t, 3), 1);
  EXPECT_EQ(nearestLevel(31, t, 3), 3);
  EXPECT_EQ(nearestLevel(5, t, 3), 0);
  EXPECT_EQ(nearestLevel(50, t, 3), 3);
}

// The rules the characterisation tables keep.
TEST(ColourManaged, TablesKeepTheirRules) {
  EXPECT_EQ(cmykGridSize, 6);
  // Six nodes leave five intervals. The division drops a fraction, and 5 x 13107 = 65535, so a
  // full curve value falls exactly on node 5.
  const int S = 65536 / (cmykGridSize - 1);
  EXPECT_EQ(S, 13107);
  // The curves are interleaved, four channels per entry. Each runs from 0 to 65535 and may stay
  // level but never fall; the inner loop stops at 254 because it looks one entry ahead.
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(cmykCurves[ch], 0) << ch;
    EXPECT_EQ(cmykCurves[4 * 255 + ch], 65535) << ch;
    for (int i = 0; i < 255; ++i) ASSERT_LE(cmykCurves[4 * i + ch], cmykCurves[4 * (i + 1) + ch]) << ch << " " << i;
  }
  // Channels 1 to 3 share one curve and cyan has its own; a single differing entry is enough to
  // show that.
  bool cyanDiffers = false;
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(cmykCurves[4 * i + 1], cmykCurves[4 * i + 2]) << i;
    ASSERT_EQ(cmykCurves[4 * i + 1], cmykCurves[4 * i + 3]) << i;
    cyanDiffers |= cmykCurves[4 * i] != cmykCurves[4 * i + 1];
  }
  EXPECT_TRUE(cyanDiffers);
  // Only cyan and channel 3 are pinned, since the equalities above carry the values over to
  // channels 1 and 2.
  const struct {
    int entry, cyan, other;
  } pins[] = {{0, 0, 0},         {1, 194, 170},     {2, 390, 340},     {3, 584, 512},
              {4, 780, 682},     {5, 974, 856},     {125, 26870, 24556}, {250, 65283, 64777},
              {251, 65373, 64957}, {252, 65427, 65119}, {253, 65481, 65283}, {254, 65517, 65409},
              {255, 65535, 65535}};
  for (const auto& p : pins) {
    EXPECT_EQ(cmykCurves[4 * p.entry], p.cyan) << p.entry;
    EXPECT_EQ(cmykCurves[4 * p.entry + 3], p.other) << p.entry;
  }

  // Nodes hold code x 256 while the levels are 257 apart, so codes can shift by one: full magenta
  // stores a = 54016 = 211 x 256, and the nearest level is 210, as in kRows.
  const struct {
    int c, m, y, k, L, a, b;
  } nodes[] = {
      {0, 0, 0, 0, 65280, 32768, 32768}, {0, 0, 0, 1, 52224, 32768, 32768}, {0, 0, 0, 5, 0, 32768, 32768},
      {1, 0, 0, 0, 58624, 30976, 29440}, {5, 0, 0, 0, 40704, 24832, 20480}, {0, 5, 0, 0, 31232, 54016, 32000},
      {0, 0, 5, 0, 61440, 29184, 58368}, {5, 5, 5, 0, 11520, 35072, 31488},
  };
  for (const auto& n : nodes) {
    const uint16_t* v = node(n.c, n.m, n.y, n.k);
    EXPECT_EQ((std::vector<int>{v[0], v[1], v[2]}), (std::vector<int>{n.L, n.a, n.b}))
        << n.c << n.m << n.y << n.k;
  }
  // Each minimum starts at the top of the range and each maximum at 0, so the first node visited
  // replaces them.
  int minL = 65535, maxL = 0, minA = 65535, maxA = 0, largest = 0;
  for (int c = 0; c < 7; ++c)
    for (int m = 0; m < 7; ++m)
      for (int y = 0; y < 7; ++y)
        for (int k = 0; k < 7; ++k) {
          const uint16_t* v = node(c, m, y, k);
          for (int j = 0; j < 3; ++j) ASSERT_EQ(v[j] % 256, 0);
          minL = std::min<int>(minL, v[0]), maxL = std::max<int>(maxL, v[0]);
          minA = std::min<int>(minA, v[1]), maxA = std::max<int>(maxA, v[1]);
          const int idx[4] = {c, m, y, k};
          for (int axis = 0; axis < 4; ++axis) {
            int n[4] = {c, m, y, k};
            // The grid is stored with one extra node per axis that copies node 5, so a lookup one
            // past the last real node still finds the same colour. These pairs are checked for
            // equality and left out of the largest step.
            if (idx[axis] == 6) {
              n[axis] = 5;
              const uint16_t* w = node(n[0], n[1], n[2], n[3]);
              ASSERT_TRUE(std::equal(v, v + 3, w)) << "index 6 repeats 5";
              continue;
            }
            n[axis] += 1;
            const uint16_t* w = node(n[0], n[1], n[2], n[3]);
            for (int j = 0; j < 3; ++j) largest = std::max(largest, std::abs((int)v[j] - (int)w[j]));
          }
        }
  EXPECT_EQ(minL, 0);
  EXPECT_EQ(maxL, 65280);
  EXPECT_EQ(minA, 12544);
  EXPECT_EQ(maxA, 54016);
  // The largest change between neighbours along one axis is 51 x 256. The first step of black
  // alone reaches it, as L falls from 65280 to 52224.
  EXPECT_EQ(largest, 13056);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(labLevels[i], 257 * i);
}

// The fast road gives the plain road's bytes: every L*a*b* code, and a
// dense lattice of inks with its corners.
TEST(ColourManaged, FastRoadGivesThePlainRoadsBytes) {
  // All 16,777,216 codes are tried, including those no ink mixture may produce. FAIL leaves the
  // test at the first difference, so one bad table entry does not flood the log.
  for (int l = 0; l < 256; ++l)
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        int R, G, B;
        labToRgb(l, a, b, R, G, B);
        uint8_t fast[3];
        labToRgbFast(l, a, b, fast);
        if (fast[0] != R || fast[1] != G || fast[2] != B)
          FAIL() << "L*a*b* code " << l << "," << a << "," << b << ": " << (int)fast[0] << "," << (int)fast[1] << ","
                 << (int)fast[2] << " instead of " << R << "," << G << "," << B;
      }
  // Steps of 15 reach both ends, as 17 x 15 = 255, and 254 adds the entry just below full ink.
  // With 20 values per ink the loops cover 160,000 mixtures.
  std::vector<int> inks;
  for (int v = 0; v < 256; v += 15) inks.push_back(v);
  inks.push_back(254);
  inks.push_back(255);
  for (int c : inks)
    for (int m : inks)
      for (int y : inks)
        for (int k : inks) {
          int L, a, b, R, G, B;
          // The plain road goes through explicit L*a*b* codes in two calls; cmykToRgb covers both
          // steps in one and must give the same bytes.
          cmykToLab(c, m, y, k, L, a, b);
          labToRgb(L, a, b, R, G, B);
          uint8_t fast[3];
          cmykToRgb(c, m, y, k, fast);
          ASSERT_TRUE(fast[0] == R && fast[1] == G && fast[2] == B) << c << "," << m << "," << y << "," << k;
        }
}

}  // namespace
