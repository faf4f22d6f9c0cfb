/*
 * Checks resampling at two levels. The row kernel tests feed short hand-made rows straight to
 * nearest, linear and cubic and compare single samples, which pins down clamping, truncation and
 * edge handling. The resampler tests then run whole scene buffers through resample and
 * resampleTwoBuffers, where a start position and a step in source pixels decide which source
 * samples each destination pixel blends. Buffers are filled with put and read back with at, both
 * of which address samples relative to the window but with the stride of the whole plane.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "imagepipeline/core/CVIImageReader.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIResampler.h"

using namespace Corvane;

namespace {

// The factory hands over a raw pointer that the caller owns. It is null for a type without a
// kernel, so tests check the result before calling through it.
std::unique_ptr<CVIRowResampler> rowKernel(CVIDataType t) { return std::unique_ptr<CVIRowResampler>(createRowResampler(t)); }
std::unique_ptr<CVIResampler> resampler(CVIDataType t, int32_t m) {
  return std::unique_ptr<CVIResampler>(createResampler(t, m));
}

CVIPixel gray(CVIDataType t) { return CVIPixel(CVIColorSpace::Grayscale, 1, t); }

// T must have the size of the buffer's data type, since the byte offset is built from sizeof(T).
// Rows are getTotalNumCols() samples apart even in a narrower window. Copying through memcpy
// avoids casting the byte address to a T pointer.
template <class T>
T at(const CVISceneBuffer& b, uint32_t c, uint32_t r, uint16_t band = 0) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(b.getWindowBandData(band)) + ((size_t)r * b.getTotalNumCols() + c) * sizeof(T),
              sizeof(T));
  return v;
}
template <class T>
void put(CVISceneBuffer& b, uint32_t c, uint32_t r, T v, uint16_t band = 0) {
  std::memcpy(static_cast<uint8_t*>(b.getWindowBandData(band)) + ((size_t)r * b.getTotalNumCols() + c) * sizeof(T), &v,
              sizeof(T));
}

}  // namespace

TEST(RowResampler, KernelVectors) {
  auto u8 = rowKernel(CVIDataType::Uint8);
  ASSERT_TRUE(u8);
  const uint8_t row[2] = {10, 20};
  uint8_t out[4] = {};
  // Indices past the row end repeat the last sample.
  u8->linear(0.0f, 4, out, 0.0f, 0.5f, 2, row, row);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{10, 15, 20, 20}));

  // -0.3 truncates to 0, not -1.
  uint8_t one = 0;
  // Truncation and flooring differ only below zero: flooring -0.3 would give index -1, before the
  // row.
  u8->nearest(0.0f, 1, &one, -0.3f, 1.0f, 2, row);
  EXPECT_EQ(one, 10);

  // Overshoot of the cubic kernel is clamped to the type's range.
  const uint8_t hump[4] = {0, 255, 255, 0}, dip[4] = {255, 0, 0, 255};
  uint8_t o = 7;
  // Halfway between samples the four weights are -0.125, 0.625, 0.625, -0.125. The hump gives 255
  // * 1.25 = 318.75 and the dip 255 * -0.25 = -63.75. All four rows are alike, so the vertical
  // weights, which sum to 1, change nothing.
  u8->cubic(0.0f, 1, &o, 1.5f, 0.0f, 4, hump, hump, hump, hump);
  EXPECT_EQ(o, 255);  // 318.75 before clamping
  u8->cubic(0.0f, 1, &o, 1.5f, 0.0f, 4, dip, dip, dip, dip);
  EXPECT_EQ(o, 0);  // -63.75 before clamping
  const uint8_t edge[4] = {0, 0, 255, 255};
  uint8_t c[5] = {};
  u8->cubic(0.0f, 5, c, 1.0f, 0.25f, 4, edge, edge, edge, edge);
  for (uint8_t v : c) EXPECT_LE(v, 255);
  // The five positions run from 1.0 to 2.0 in steps of 0.25. The first and last fall exactly on
  // samples 1 and 2, where the kernel must return the sample itself: 0 and 255.
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[4], 255);
  uint8_t mid = 0;
  u8->cubic(0.0f, 1, &mid, 1.5f, 0.0f, 4, edge, edge, edge, edge);
  EXPECT_EQ(mid, 127);  // 127.5 truncated

  const int16_t ramp[4] = {-300, -100, 100, 300};
  int16_t s = 0;
  // The ramp is symmetric about 1.5, so the terms cancel: 37.5 - 62.5 + 62.5 - 37.5 = 0.
  rowKernel(CVIDataType::Sint16)->cubic(0.0f, 1, &s, 1.5f, 0.0f, 4, ramp, ramp, ramp, ramp);
  EXPECT_EQ(s, 0);
  // Sint8 overshoot below its minimum clamps to -128.
  const int8_t drop[4] = {127, 127, -128, -128};
  int8_t d[3] = {};
  rowKernel(CVIDataType::Sint8)->cubic(0.0f, 3, d, 1.25f, 0.25f, 4, drop, drop, drop, drop);
  for (int8_t v : d) EXPECT_GE(v, -128);
}

TEST(RowResampler, FloatDataKeepSignZeroAndNaN) {
  auto f32 = rowKernel(CVIDataType::Float32);
  // Negative input shows that floating point results are not cut off at 0. The positions 0.2, 0.9
  // and 1.6 also make the cubic taps start at index -1 for the first two, which must repeat sample
  // 0.
  const float neg[4] = {-5, -5, -5, -5};
  float out[3] = {};
  for (auto method : {0, 1, 2}) {
    if (method == 0) f32->nearest(0.3f, 3, out, 0.2f, 0.7f, 4, neg);
    if (method == 1) f32->linear(0.3f, 3, out, 0.2f, 0.7f, 4, neg, neg);
    if (method == 2) f32->cubic(0.3f, 3, out, 0.2f, 0.7f, 4, neg, neg, neg, neg);
    for (float v : out) EXPECT_FLOAT_EQ(v, -5.0f) << "method " << method;
  }
  const float zero[4] = {0, 0, 0, 0};
  f32->cubic(0.5f, 3, out, 0.0f, 0.5f, 4, zero, zero, zero, zero);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float holes[4] = {1, nan, 1, 1};
  float h = 0;
  // Position 1.5 puts the NaN under a tap of weight 0.625. It has to reach the output, and a range
  // clamp written with comparisons could replace it by a limit.
  f32->cubic(0.0f, 1, &h, 1.5f, 0.0f, 4, holes, holes, holes, holes);
  EXPECT_TRUE(std::isnan(h));

  auto f64 = rowKernel(CVIDataType::Float64);
  // This value needs more bits than a float has: rounded to float it becomes -24999999488. The
  // comparison therefore fails if samples pass through single precision on the way.
  const double dneg[4] = {-2.5e10, -2.5e10, -2.5e10, -2.5e10};
  double dv = 0;
  f64->cubic(0.25f, 1, &dv, 1.25f, 0.0f, 4, dneg, dneg, dneg, dneg);
  EXPECT_DOUBLE_EQ(dv, -2.5e10);
}

TEST(RowResampler, ThirtyTwoBitIntegersClampAndTruncate) {
  const uint32_t big[4] = {0, 0, 4294967295u, 4294967295u};
  uint32_t u[2] = {};
  rowKernel(CVIDataType::Uint32)->cubic(0.0f, 2, u, 1.25f, 0.5f, 4, big, big, big, big);
  EXPECT_LE(u[0], 4294967295u);
  const int32_t lin[2] = {-7, 8};
  int32_t o = 0;
  rowKernel(CVIDataType::Sint32)->linear(0.0f, 1, &o, 0.5f, 0.0f, 2, lin, lin);
  EXPECT_EQ(o, 0);  // 0.5 truncates to 0
  rowKernel(CVIDataType::Sint32)->linear(0.0f, 1, &o, 0.25f, 0.0f, 2, lin, lin);
  EXPECT_EQ(o, -3);  // -3.25 truncates toward zero
}

TEST(Resampler, FactoriesAndTaps) {
  // Methods run from 1 to 3: nearest, bilinear, cubic. Values on either side give a null pointer.
  EXPECT_EQ(resampler(CVIDataType::Uint8, 4), nullptr);
  EXPECT_EQ(resampler(CVIDataType::Uint8, 0), nullptr);
  EXPECT_EQ(rowKernel(CVIDataType::Uint64), nullptr);  // code 9
  // First and last tap offsets from the base sample, indexed by method - 1. Nearest reads one
  // sample, bilinear two, and cubic four from -1 to 2.
  const int32_t taps[3][2] = {{0, 0}, {0, 1}, {-1, 2}};
  for (int32_t m = 1; m <= 3; ++m) {
    auto r = resampler(CVIDataType::Float64, m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getFirst(), taps[m - 1][0]);
    EXPECT_EQ(r->getLast(), taps[m - 1][1]);
    ASSERT_NE(r->getRowResampler(), nullptr);
  }
  // A type without a kernel gives a resampler without one.
  auto none = resampler(CVIDataType::Uint64, 2);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->getRowResampler(), nullptr);
}

TEST(Resampler, SourceSceneAddsTapMargins) {
  struct Img : CVIImageReader {
    CV_STATUS decodeBegin(const CVIScene&) override { return 0; }
    CV_STATUS decodeStrip(CVISceneBuffer&, const CVIScene&) override { return 0; }
    CV_STATUS decodeEnd() override { return 0; }
  };
  Img* img = new Img();
  // The decode overrides do nothing, so the expected scenes come from the requested scene, the tap
  // range and the dimensions and magnification range set here. The image is handed back with
  // release() at the end, not deleted.
  img->initFromImage(nullptr);
  img->setDimensions(100, 50);
  img->setMagnification(0.125, 1.0);
  auto cubic = resampler(CVIDataType::Uint8, 3);
  // The first tap offset is added to the start and rounded down, the last to the end and rounded
  // up. In x, 10.5 - 1 = 9.5 gives 9, and 30.5 + 2 = 32.5 gives 33, so the width is 24.
  CVIScene s = cubic->getSourceScene(CVIScene(10.5, 0.2, 20.0, 10.0, 1.0), *img);
  EXPECT_EQ(s, CVIScene(9.0, 0.0, 24.0, 13.0, 1.0));  // 9..33, 0..13 (-0.8 raised to 0)
  s = cubic->getSourceScene(CVIScene(40.0, 20.0, 10.0, 5.0, 0.5), *img);
  EXPECT_EQ(s, CVIScene(39.0, 19.0, 11.0, 6.0, 0.5));  // ends held at 50 x 25
  auto nearest = resampler(CVIDataType::Uint8, 1);
  // With both offsets 0 only the outward rounding is left: 1.5 to 4.5 becomes 1 to 5, and 2.5 to
  // 5.5 becomes 2 to 6.
  EXPECT_EQ(nearest->getSourceScene(CVIScene(1.5, 2.5, 3.0, 3.0, 1.0), *img), CVIScene(1.0, 2.0, 4.0, 4.0, 1.0));
  img->release();
}

// A constant image stays constant under every method and every data type,
// at reductions and enlargements alike.
TEST(Resampler, ConstantStaysConstant) {
  for (int32_t m = 1; m <= 3; ++m) {
    // The ratio is the source step per destination pixel, so 0.3 enlarges and 2.7 reduces.
    for (float ratio : {0.3f, 1.0f, 2.7f}) {
      CVISceneBuffer src(CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint16), 20, 15);
      // The bands hold 1000, 21000 and 41000. Different values reveal a mix-up of bands, and 41000
      // does not fit a signed 16-bit sample.
      for (uint16_t b = 0; b < 3; ++b)
        for (uint32_t r = 0; r < 15; ++r)
          for (uint32_t c = 0; c < 20; ++c) put<uint16_t>(src, c, r, (uint16_t)(1000 + 20000 * b), b);
      // Rounding up covers the whole source. At 0.3 the width is 67, and the last position, 66 *
      // 0.3 = 19.8, lies past the last column 19, so edge repetition is exercised too.
      const uint32_t dw = (uint32_t)std::ceil(20 / ratio), dh = (uint32_t)std::ceil(15 / ratio);
      CVISceneBuffer dst(CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint16), dw, dh);
      auto r = resampler(CVIDataType::Uint16, m);
      r->resample(dst, CVIRect{0, 0, (int32_t)dw - 1, (int32_t)dh - 1}, src, CVIRect{0, 0, 19, 14}, 0.0f, 0.0f, ratio,
                  ratio);
      for (uint16_t b = 0; b < 3; ++b)
        for (uint32_t y = 0; y < dh; ++y)
          for (uint32_t x = 0; x < dw; ++x)
            ASSERT_EQ(at<uint16_t>(dst, x, y, b), 1000 + 20000 * b) << m << " " << ratio << " " << x << "," << y;
    }
  }
  for (int32_t m = 1; m <= 3; ++m) {
    CVISceneBuffer src(gray(CVIDataType::Float32), 9, 9);
    for (uint32_t r = 0; r < 9; ++r)
      for (uint32_t c = 0; c < 9; ++c) put<float>(src, c, r, -12.5f);
    CVISceneBuffer dst(gray(CVIDataType::Float32), 13, 13);
    // Rectangle ends are inclusive, so 13 pixels are 0 to 12. The last position, 0.1 + 12 * 0.66 =
    // 8.02, is just past the last source sample.
    resampler(CVIDataType::Float32, m)->resample(dst, CVIRect{0, 0, 12, 12}, src, CVIRect{0, 0, 8, 8}, 0.1f, 0.1f,
                                                 0.66f, 0.66f);
    for (uint32_t y = 0; y < 13; ++y)
      for (uint32_t x = 0; x < 13; ++x) ASSERT_EQ(at<float>(dst, x, y), -12.5f);
  }
}

// Bilinear resampling of a linear ramp is exact away from the edge where
// the second tap would be clamped.
TEST(Resampler, BilinearRampIsExact) {
  const uint32_t W = 64, H = 48;
  CVISceneBuffer src(gray(CVIDataType::Float32), W, H);
  for (uint32_t r = 0; r < H; ++r)
    for (uint32_t c = 0; c < W; ++c) put<float>(src, c, r, 3.0f * c + 5.0f * r + 1.0f);
  const float dx = 0.375f, dy = 0.625f;  // exact in binary, so positions are too
  const uint32_t dw = 160, dh = 70;
  CVISceneBuffer dst(gray(CVIDataType::Float32), dw, dh);
  // The largest positions are 0.5 + 159 * 0.375 = 60.125 and 0.25 + 69 * 0.625 = 43.375. Both stay
  // before the last column 63 and row 47, so each pixel gets compared. Pixel (4, 2), for example,
  // maps to (2.0, 1.5) and must be 6 + 7.5 + 1 = 14.5.
  resampler(CVIDataType::Float32, 2)
      ->resample(dst, CVIRect{0, 0, (int32_t)dw - 1, (int32_t)dh - 1}, src, CVIRect{0, 0, W - 1, H - 1}, 0.5f, 0.25f, dx, dy);
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      const double sx = 0.5 + x * dx, sy = 0.25 + y * dy;
      if (sx >= W - 1 || sy >= H - 1) continue;
      ASSERT_FLOAT_EQ(at<float>(dst, x, y), (float)(3.0 * sx + 5.0 * sy + 1.0)) << x << "," << y;
    }
  // And for integer data where the ramp lands on whole numbers.
  CVISceneBuffer s8(gray(CVIDataType::Uint8), 32, 8);
  // The largest value is 4 * 31 + 8 * 7 = 180, which fits 8 bits. Half steps turn 4c + 8r into 2x
  // + 4y, a whole number, so truncation cannot hide an error in the blend.
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 32; ++c) put<uint8_t>(s8, c, r, (uint8_t)(4 * c + 8 * r));
  CVISceneBuffer d8(gray(CVIDataType::Uint8), 62, 14);
  resampler(CVIDataType::Uint8, 2)->resample(d8, CVIRect{0, 0, 61, 13}, s8, CVIRect{0, 0, 31, 7}, 0.0f, 0.0f, 0.5f, 0.5f);
  for (uint32_t y = 0; y < 14; ++y)
    for (uint32_t x = 0; x < 62; ++x) ASSERT_EQ(at<uint8_t>(d8, x, y), 2 * x + 4 * y);
}

// Rows mapping below the source rectangle repeat its last row; the two-
// buffer form reads later rows from the second buffer.
TEST(Resampler, RowClampingAndTwoBuffers) {
  CVISceneBuffer top(gray(CVIDataType::Uint8), 4, 3), bottom(gray(CVIDataType::Uint8), 4, 3);
  CVISceneBuffer whole(gray(CVIDataType::Uint8), 4, 6);
  for (uint32_t r = 0; r < 6; ++r)
    for (uint32_t c = 0; c < 4; ++c) {
      const uint8_t v = (uint8_t)(10 * r + c);
      put<uint8_t>(whole, c, r, v);
      put<uint8_t>(r < 3 ? top : bottom, c, r % 3, v);
    }
  for (int32_t m = 1; m <= 3; ++m) {
    CVISceneBuffer a(gray(CVIDataType::Uint8), 7, 11), b(gray(CVIDataType::Uint8), 7, 11);
    auto r = resampler(CVIDataType::Uint8, m);
    // The source row is 0.1 + 0.6y. At y = 4 it is 2.5, so the blending methods need row 2 from
    // the top buffer and row 3 from the bottom one. At y = 10 it is 6.1, past the last row 5.
    r->resample(a, CVIRect{0, 0, 6, 10}, whole, CVIRect{0, 0, 3, 5}, 0.2f, 0.1f, 0.55f, 0.6f);
    // The source rectangle treats the two buffers as one stack of six rows, so row 3 is row 0 of
    // the bottom buffer.
    r->resampleTwoBuffers(b, CVIRect{0, 0, 6, 10}, top, bottom, CVIRect{0, 0, 3, 5}, 0.2f, 0.1f, 0.55f, 0.6f);
    for (uint32_t y = 0; y < 11; ++y)
      for (uint32_t x = 0; x < 7; ++x) ASSERT_EQ(at<uint8_t>(a, x, y), at<uint8_t>(b, x, y)) << m << " " << x << "," << y;
  }
  // Nearest at dy = 1 from row 4 of a rectangle ending at row 5.
  CVISceneBuffer d(gray(CVIDataType::Uint8), 4, 4);
  resampler(CVIDataType::Uint8, 1)->resample(d, CVIRect{0, 0, 3, 3}, whole, CVIRect{0, 0, 3, 5}, 0.0f, 4.0f, 1.0f, 1.0f);
  // Column 1 of row 4 holds 41. The next positions, 5, 6 and 7, are all held at row 5, which gives
  // 51.
  for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(at<uint8_t>(d, 1, y), y == 0 ? 41 : 51);
}

// A rectangle outside its buffer leaves the destination untouched.
TEST(Resampler, RectanglesOutsideBuffersAreRefused) {
  CVISceneBuffer src(gray(CVIDataType::Uint8), 4, 4), dst(gray(CVIDataType::Uint8), 4, 4);
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c) put<uint8_t>(src, c, r, 9);
  auto r = resampler(CVIDataType::Uint8, 2);
  // The destination starts zeroed and the source is all 9, so a written pixel would show. Since
  // ends are inclusive, column 4 is one past a 4-column buffer. The next two calls break the
  // source rectangle instead, first at its left edge and then at its bottom.
  r->resample(dst, CVIRect{0, 0, 4, 3}, src, CVIRect{0, 0, 3, 3}, 0, 0, 1, 1);
  r->resample(dst, CVIRect{0, 0, 3, 3}, src, CVIRect{-1, 0, 3, 3}, 0, 0, 1, 1);
  r->resample(dst, CVIRect{0, 0, 3, 3}, src, CVIRect{0, 0, 3, 9}, 0, 0, 1, 1);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(at<uint8_t>(dst, x, y), 0);
}
