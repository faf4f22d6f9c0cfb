#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIColorConversions.h"

using namespace Corvane;

namespace {

typedef CVIColorConversion Conv;

uint16_t bandsOf(CVIColorSpace cs) { return colorSpaceNumSamples(cs); }

template <class T>
CVIDataType typeOf();
template <>
CVIDataType typeOf<uint8_t>() { return CVIDataType::Uint8; }
template <>
CVIDataType typeOf<uint16_t>() { return CVIDataType::Uint16; }
template <>
CVIDataType typeOf<float>() { return CVIDataType::Float32; }

// Converts pixels given pixel-interleaved (bands of a pixel together) and
// returns the result the same way.
template <class T>
std::vector<T> convert(Conv c, const std::vector<T>& in, double S = CVIColorConversions::fullScale(typeOf<T>())) {
  const CVIColorSpace srcCs = CVIColorConversions::sourceSpace(c), dstCs = CVIColorConversions::targetSpace(c);
  const uint16_t ib = bandsOf(srcCs), ob = bandsOf(dstCs);
  const uint32_t n = (uint32_t)(in.size() / ib);
  CVISceneBuffer src(CVIPixel(srcCs, ib, typeOf<T>()), n, 1);
  CVISceneBuffer dst(CVIPixel(dstCs, ob, typeOf<T>()), n, 1);
  for (uint32_t i = 0; i < n; ++i)
    for (uint16_t b = 0; b < ib; ++b) static_cast<T*>(src.getWindowBandData(b))[i] = in[(size_t)i * ib + b];
  EXPECT_EQ(CV_OK, CVIColorConversions::convertRows(c, typeOf<T>(), n, dst, src, 1, S));
  std::vector<T> out((size_t)n * ob);
  for (uint32_t i = 0; i < n; ++i)
    for (uint16_t b = 0; b < ob; ++b) out[(size_t)i * ob + b] = static_cast<T*>(dst.getWindowBandData(b))[i];
  return out;
}

std::vector<int> u8(Conv c, std::vector<int> in) {
  std::vector<uint8_t> v(in.begin(), in.end());
  std::vector<uint8_t> out = convert<uint8_t>(c, v);
  return std::vector<int>(out.begin(), out.end());
}

struct Worked {
  Conv conversion;
  std::vector<int> in, out;
};

}  // namespace

// Known uint8 values of every conversion, forwards and back where a pair
// has both directions. A negative chroma is held at 0 (see the clamping
// tests).
TEST(ColourConversions, WorkedValuesUint8) {
  const Worked table[] = {
      {Conv::RgbToGray, {255, 0, 0}, {77}},
      {Conv::RgbToGray, {0, 255, 0}, {153}},
      {Conv::RgbToGray, {0, 0, 255}, {26}},
      {Conv::RgbToGray, {255, 255, 255}, {255}},
      {Conv::GrayToRgb, {77}, {77, 77, 77}},
      {Conv::RgbToYiq, {255, 255, 255}, {255, 0, 0}},
      {Conv::YiqToRgb, {255, 0, 0}, {255, 255, 255}},
      {Conv::RgbToYiq, {200, 100, 50}, {125, 76, 5}},
      {Conv::YiqToRgb, {125, 76, 5}, {200, 100, 50}},
      {Conv::RgbToYiq, {0, 255, 0}, {153, 0, 0}},  // wrapped it would be (153, 185, 121)
      {Conv::RgbToCmyk, {100, 150, 200}, {100, 50, 0, 55}},
      {Conv::RgbToCmyk, {255, 255, 255}, {0, 0, 0, 0}},
      {Conv::RgbToCmyk, {0, 0, 0}, {0, 0, 0, 255}},
      {Conv::CmykToRgb, {255, 0, 0, 0}, {64, 255, 255}},
      {Conv::CmykToRgb, {0, 0, 0, 255}, {64, 64, 64}},
      {Conv::CmykToRgb, {0, 0, 0, 0}, {255, 255, 255}},
      {Conv::CmykToRgbk, {100, 50, 0, 55}, {178, 203, 228, 0}},
      // Float32 coefficients: 0.15f x 100 and 0.3f x 50 lie just above 15,
      // so Y is 197.4999988 before rounding.
      {Conv::CmykToYiqk, {100, 50, 0, 55}, {197, 0, 3, 0}},
      {Conv::CmykToYiqk, {0, 200, 100, 30}, {175, 44, 37, 0}},
      {Conv::YiqkToCmyk, {128, 0, 0, 0}, {0, 0, 0, 0}},
      {Conv::YiqkToCmyk, {128, 0, 0, 100}, {100, 100, 100, 100}},
  };
  for (const Worked& w : table) {
    SCOPED_TRACE(::testing::Message() << "conversion " << (int)w.conversion << " in " << w.in[0]);
    EXPECT_EQ(w.out, u8(w.conversion, w.in));
  }
}

// The same pixels in the wider types, where the values do not depend on
// the full scale: uint16 and float32 give the uint8 results.
TEST(ColourConversions, ScaleFreeValuesMatchInEveryType) {
  const std::vector<float> rgb = {255, 0, 0, 0, 255, 0, 200, 100, 50, 255, 255, 255};
  EXPECT_EQ((std::vector<uint16_t>{77, 153, 125, 255}),
            convert<uint16_t>(Conv::RgbToGray, std::vector<uint16_t>(rgb.begin(), rgb.end())));
  EXPECT_EQ((std::vector<float>{77, 153, 125, 255}), convert<float>(Conv::RgbToGray, rgb));
  EXPECT_EQ((std::vector<float>{200, 100, 50}), convert<float>(Conv::YiqToRgb, std::vector<float>{125, 76, 5}));
  // Float32 holds negative chroma, so saturated green survives a round trip.
  const std::vector<float> green = {0, 255, 0};
  const std::vector<float> yiq = convert<float>(Conv::RgbToYiq, green);
  EXPECT_EQ((std::vector<float>{153, -71, -135}), yiq);
  EXPECT_EQ(green, convert<float>(Conv::YiqToRgb, yiq));
  // uint16 full scale.
  EXPECT_EQ((std::vector<uint16_t>{100 * 257, 50 * 257, 0, 55 * 257}),
            convert<uint16_t>(Conv::RgbToCmyk, std::vector<uint16_t>{100 * 257, 150 * 257, 200 * 257}));
  EXPECT_EQ((std::vector<uint16_t>{16384, 65535, 65535}),
            convert<uint16_t>(Conv::CmykToRgb, std::vector<uint16_t>{65535, 0, 0, 0}));
  EXPECT_EQ((std::vector<uint16_t>{0, 0, 0, 0}),
            convert<uint16_t>(Conv::YiqkToCmyk, std::vector<uint16_t>{32768, 0, 0, 0}));
}

// Results outside the sample range are clamped to the nearest value the
// sample holds; keeping the low bits would show another colour.
TEST(ColourConversions, SaturatedColoursClampInsteadOfWrapping) {
  struct Case {
    Conv conversion;
    std::vector<int> in, clamped, wrapped;
  };
  const Case cases[] = {
      // Green's chroma is negative: only its luminance is left, as grey
      // (wrapped it would be a purple (148, 27, 157) after the way back).
      {Conv::RgbToYiq, {0, 255, 0}, {153, 0, 0}, {153, 185, 121}},
      {Conv::YiqToRgb, {153, 0, 0}, {153, 153, 153}, {153, 153, 153}},
      {Conv::RgbToYiq, {0, 0, 255}, {26, 0, 82}, {26, 174, 82}},
      // Red: R comes back as 256, which wrapped is black.
      {Conv::RgbToYiq, {255, 0, 0}, {77, 153, 54}, {77, 153, 54}},
      {Conv::YiqToRgb, {77, 153, 54}, {255, 0, 1}, {0, 0, 1}},
      // Out-of-gamut YIQ: R 657 and B 411 stay white-most, not dark.
      {Conv::YiqToRgb, {255, 255, 255}, {255, 28, 255}, {145, 28, 155}},
      // Negative I from CMYK straight to YIQ.
      {Conv::CmykToYiqk, {100, 50, 0, 55}, {197, 0, 3, 0}, {197, 233, 3, 0}},
      // 2 C1 - t reaches 2 S: magenta 510 is held at 255, not 254.
      {Conv::YiqkToCmyk, {100, 0, 255, 0}, {0, 255, 0, 0}, {0, 254, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "conversion " << (int)c.conversion);
    const std::vector<int> got = u8(c.conversion, c.in);
    EXPECT_EQ(c.clamped, got);
    if (c.wrapped != c.clamped) {
      EXPECT_NE(c.wrapped, got);
    }
  }
  // uint16 the same way: green gives Y only, red comes back red.
  EXPECT_EQ((std::vector<uint16_t>{39321, 0, 0}),
            convert<uint16_t>(Conv::RgbToYiq, std::vector<uint16_t>{0, 65535, 0}));
  const std::vector<uint16_t> redYiq = convert<uint16_t>(Conv::RgbToYiq, std::vector<uint16_t>{65535, 0, 0});
  EXPECT_EQ((std::vector<uint16_t>{19661, 39321, 13762}), redYiq);
  EXPECT_EQ((std::vector<uint16_t>{65535, 1, 0}), convert<uint16_t>(Conv::YiqToRgb, redYiq));
}

// Float32 results pass through a saturating 32-bit integer: NaN gives 0,
// and values beyond it stop at its ends, with no undefined conversion.
TEST(ColourConversions, FloatResultsAreDefinedForNaNAndHugeValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float top = 2147483648.0f;  // float32 of the largest int32
  EXPECT_EQ((std::vector<float>{0}), convert<float>(Conv::RgbToGray, {nan, 10, 10}));
  EXPECT_EQ((std::vector<float>{top, -top}), convert<float>(Conv::RgbToGray, {3e38f, 3e38f, 3e38f, -FLT_MAX, -FLT_MAX, -FLT_MAX}));
  EXPECT_EQ((std::vector<float>{0, 0, 0}), convert<float>(Conv::YiqToRgb, {nan, nan, nan}));
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ((std::vector<float>{top, top, top}), convert<float>(Conv::YiqToRgb, {inf, 0, 0}));
  // With the float32 full scale (the largest finite float32) the CMYK
  // conversions land far beyond the integer range: held at its top.
  EXPECT_EQ((std::vector<float>{top, top, top}), convert<float>(Conv::CmykToRgb, {0, 0, 0, 0}));
  EXPECT_EQ((std::vector<float>{top, top, top, 0}), convert<float>(Conv::CmykToRgbk, {0, 0, 0, 0}));
  EXPECT_EQ((std::vector<float>{top, 0, 0, 0}), convert<float>(Conv::CmykToYiqk, {0, 0, 0, 0}));
  EXPECT_EQ((std::vector<float>{0, 0, 0, 0}), convert<float>(Conv::YiqkToCmyk, {nan, nan, nan, nan}));
  // RGB to CMYK is float arithmetic without rounding: S - x in float32.
  const std::vector<float> cmyk = convert<float>(Conv::RgbToCmyk, {1, 2, 3});
  EXPECT_EQ(FLT_MAX - 3.0f, cmyk[3]);
  EXPECT_EQ(0.0f, cmyk[2]);
}

// The 8-bit kernels (product tables, the CMYK table) give what the general
// kernels give for the same samples: run the same inputs as uint16 and
// float32 with S = 255 and compare (results held at 255 for the wide types).
TEST(ColourConversions, EightBitKernelsMatchTheGeneralOnes) {
  std::mt19937 rng(7);
  for (int ci = 0; ci < 9; ++ci) {
    const Conv c = (Conv)ci;
    SCOPED_TRACE(::testing::Message() << "conversion " << ci);
    const uint16_t ib = bandsOf(CVIColorConversions::sourceSpace(c));
    std::vector<uint8_t> in;
    if (c == Conv::CmykToRgb) {
      // Every (x, K) pair of the table.
      for (int k = 0; k < 256; ++k)
        for (int x = 0; x < 256; ++x) in.insert(in.end(), {(uint8_t)x, (uint8_t)(255 - x), (uint8_t)(x ^ 0x55), (uint8_t)k});
    } else {
      for (int i = 0; i < 20000 * ib; ++i) in.push_back((uint8_t)(rng() & 0xFF));
      for (int i = 0; i < ib; ++i) in.push_back(255);
      for (int i = 0; i < ib; ++i) in.push_back(0);
    }
    const std::vector<uint8_t> got = convert<uint8_t>(c, in);
    const std::vector<uint16_t> wide = convert<uint16_t>(c, std::vector<uint16_t>(in.begin(), in.end()), 255.0);
    const std::vector<float> flt = convert<float>(c, std::vector<float>(in.begin(), in.end()), 255.0);
    ASSERT_EQ(got.size(), wide.size());
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const float f = flt[i] < 0 ? 0.0f : flt[i] > 255 ? 255.0f : flt[i];
      if (got[i] != std::min<uint16_t>(wide[i], 255) || (float)got[i] != f) ++bad;
    }
    EXPECT_EQ(0u, bad);
  }
}

TEST(ColourConversions, PairsTypesAndBandsAreChecked) {
  CVIColorConversion c;
  EXPECT_TRUE(CVIColorConversions::find(CVIColorSpace::CMYK, CVIColorSpace::RGBK, c));
  EXPECT_EQ(Conv::CmykToRgbk, c);
  EXPECT_FALSE(CVIColorConversions::find(CVIColorSpace::RGBK, CVIColorSpace::CMYK, c));
  EXPECT_FALSE(CVIColorConversions::find(CVIColorSpace::RGB, CVIColorSpace::RGB, c));
  EXPECT_FALSE(CVIColorConversions::find(colorSpaceWithAlpha(CVIColorSpace::RGB), CVIColorSpace::Grayscale, c));

  CVISceneBuffer rgb8(CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint8), 4, 2);
  CVISceneBuffer gray8(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8), 4, 2);
  CVISceneBuffer gray16(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint16), 4, 2);
  CVISceneBuffer rgb32(CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint32), 4, 2);
  EXPECT_EQ(50201, CVIColorConversions::convertRows(Conv::RgbToGray, CVIDataType::Uint8, 4, gray16, rgb8, 2, 255));
  EXPECT_EQ(50201, CVIColorConversions::convertRows(Conv::RgbToGray, CVIDataType::Uint32, 4, gray8, rgb32, 2, 255));
  // A one-band source cannot feed a three-band conversion.
  EXPECT_EQ(50215, CVIColorConversions::convertRows(Conv::RgbToGray, CVIDataType::Uint8, 4, gray8, gray8, 2, 255));
  // Sizes beyond the windows are cut at them.
  static_cast<uint8_t*>(rgb8.getWindowBandData(0))[7] = 255;
  EXPECT_EQ(CV_OK, CVIColorConversions::convertRows(Conv::RgbToGray, CVIDataType::Uint8, 1000, gray8, rgb8, 1000, 255));
  EXPECT_EQ(77, static_cast<uint8_t*>(gray8.getWindowBandData(0))[7]);
}

// Windows: rows follow each buffer's own stride, and samples outside the
// windows stay untouched.
TEST(ColourConversions, WindowsKeepTheirOwnStrides) {
  CVISceneBuffer src(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8), 5, 4, 1, 1, 2, 2);
  CVISceneBuffer dst(CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint8), 3, 3, 1, 0, 2, 2);
  uint8_t* s = static_cast<uint8_t*>(src.getTotalBandData(0));
  for (int i = 0; i < 20; ++i) s[i] = (uint8_t)(10 + i);
  ASSERT_EQ(CV_OK, CVIColorConversions::convertRows(Conv::GrayToRgb, CVIDataType::Uint8, 2, dst, src, 2, 255));
  for (uint16_t b = 0; b < 3; ++b) {
    const uint8_t* d = static_cast<const uint8_t*>(dst.getTotalBandData(b));
    EXPECT_EQ((std::vector<uint8_t>{0, 16, 17, 0, 21, 22, 0, 0, 0}), std::vector<uint8_t>(d, d + 9));
  }
}
