// The sample mapping between 8-bit, 16-bit and float samples, window
// settings, the copier and the identity transformer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "XformTestUtil.h"
#include "transformer/transforms/ImageTransformer.h"
#include "transformer/transforms/PixelOperator.h"

using namespace Corvane;
using xformtest::info;
using xformtest::runRow;
using xformtest::statusOf;
using xformtest::typeCode;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class D, class S>
double convertOne(int dstBits, int srcBits, double value) {
  PixelOperator<D, S> op;
  op.setup(info(257, typeCode<D>(), dstBits), info(257, typeCode<S>(), srcBits));
  return (double)op.convertSample((S)value);
}

struct SampleCase {
  const char* pair;
  double (*convert)(int, int, double);
  int dstBits, srcBits;
  double in, out;  // NaN out: the result must be NaN
};

TEST(SampleConversion, EveryTypePairMapsItsRange) {
  const SampleCase cases[] = {
      // 16 bits onto 8: scale 256 / 65536.
      {"u8<-u16", convertOne<uint8_t, uint16_t>, 8, 16, 65535, 255},
      {"u8<-u16", convertOne<uint8_t, uint16_t>, 8, 16, 255, 0},
      {"u8<-u16", convertOne<uint8_t, uint16_t>, 8, 16, 256, 1},
      // 8 bits onto 16: scale 256.
      {"u16<-u8", convertOne<uint16_t, uint8_t>, 16, 8, 255, 65280},
      {"u16<-u8", convertOne<uint16_t, uint8_t>, 16, 8, 1, 256},
      {"u16<-u8", convertOne<uint16_t, uint8_t>, 16, 8, 0, 0},
      // Float 0..256 onto 8-bit: half up, limited on both sides.
      {"u8<-f", convertOne<uint8_t, float>, 8, 8, 100.4, 100},
      {"u8<-f", convertOne<uint8_t, float>, 8, 8, 100.5, 101},
      {"u8<-f", convertOne<uint8_t, float>, 8, 8, -3, 0},
      {"u8<-f", convertOne<uint8_t, float>, 8, 8, 300, 255},
      {"u8<-f", convertOne<uint8_t, float>, 8, 8, kNaN, 0},
      {"u16<-f", convertOne<uint16_t, float>, 16, 16, 65535.5, 65535},
      {"u16<-f", convertOne<uint16_t, float>, 16, 16, kNaN, 0},
      {"u16<-f", convertOne<uint16_t, float>, 16, 8, 1.0, 256},
      // Float onto float with b = 0: everything into 0..1; NaN stays.
      {"f<-f", convertOne<float, float>, 0, 0, 0.25, 0.25},
      {"f<-f", convertOne<float, float>, 0, 0, 7, 1},
      {"f<-f", convertOne<float, float>, 0, 0, -7, 0},
      {"f<-f", convertOne<float, float>, 0, 0, kNaN, kNaN},
      {"f<-f", convertOne<float, float>, 8, 8, 123.456, (double)123.456f},
      // Integers onto float: whole numbers.
      {"f<-u8", convertOne<float, uint8_t>, 8, 8, 200, 200},
      {"f<-u16", convertOne<float, uint16_t>, 16, 16, 65535, 65535},
      {"f<-u16", convertOne<float, uint16_t>, 8, 16, 65535, 255},
      // Integers truncate.
      {"u8<-u8", convertOne<uint8_t, uint8_t>, 8, 4, 15, 240},
      {"u8<-u8", convertOne<uint8_t, uint8_t>, 8, 4, 200, 240},
      {"u8<-u8", convertOne<uint8_t, uint8_t>, 4, 8, 255, 15},
      {"u16<-u16", convertOne<uint16_t, uint16_t>, 12, 16, 65535, 4095},
      // An 8-bit sample described with 16 bits keeps the type's 255.
      {"u8<-u8", convertOne<uint8_t, uint8_t>, 16, 16, 200, 200},
      // b = 0: integer ranges shrink to 0..0, the float one to 0..1.
      {"u8<-u8", convertOne<uint8_t, uint8_t>, 0, 0, 200, 0},
      {"u8<-u8", convertOne<uint8_t, uint8_t>, 8, 0, 0, 0},
      {"u8<-u8", convertOne<uint8_t, uint8_t>, 8, 0, 1, 0},
      {"u16<-u8", convertOne<uint16_t, uint8_t>, 0, 8, 255, 0},
      {"f<-u8", convertOne<float, uint8_t>, 0, 0, 200, 0},
      {"u8<-f", convertOne<uint8_t, float>, 8, 0, 0.5, 128},
      {"u8<-f", convertOne<uint8_t, float>, 8, 0, 1.0, 255},
      {"f<-f", convertOne<float, float>, 8, 0, 0.5, 128},
  };
  for (const auto& c : cases) {
    const double got = c.convert(c.dstBits, c.srcBits, c.in);
    if (std::isnan(c.out)) {
      EXPECT_TRUE(std::isnan(got)) << c.pair << " " << c.in;
    } else {
      EXPECT_EQ(got, c.out) << c.pair << " bits " << c.dstBits << "<-" << c.srcBits << " value " << c.in;
    }
  }
}

TEST(SampleConversion, EightBitIdentityIsExact) {
  PixelOperator<uint8_t, uint8_t> op;
  op.setup(info(257, 0, 8), info(257, 0, 8));
  EXPECT_EQ(op.getScale(), 1.0f);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(op.convertSample((uint8_t)v), v);
}

TEST(SampleConversion, SetupChecksSampleSizesAndRanges) {
  PixelOperator<uint16_t, uint8_t> op;
  EXPECT_EQ(statusOf([&] { op.setup(info(257, 1, 16), info(257, 1, 16)); }), 15002u);  // source 2 bytes, S 1
  EXPECT_EQ(statusOf([&] { op.setup(info(257, 0, 8), info(257, 0, 8)); }), 15002u);   // destination 1 byte, D 2
  EXPECT_EQ(statusOf([&] { op.setup(info(257, 1, 16), info(257, 0, 8)); }), 0u);
  // A 4-byte code of another meaning passes for float: only sizes count.
  PixelOperator<float, float> f;
  EXPECT_EQ(statusOf([&] { f.setup(info(257, 2, 8), info(257, 10, 8)); }), 0u);
}

// Input window width 128 then centre 64 on 8-bit data: 64..191 at scale 2,
// then moved to 0..127 with the scale kept.
TEST(SampleConversion, WindowWidthThenCentre) {
  PixelOperator<uint8_t, uint8_t> op;
  op.setup(info(257, 0, 8), info(257, 0, 8));
  op.setSourceWindowWidth(128);
  EXPECT_EQ(op.getSourceRange().min, 64);
  EXPECT_EQ(op.getSourceRange().max, 191);
  EXPECT_EQ(op.getScale(), 2.0f);
  op.setSourceWindowCenter(64);
  EXPECT_EQ(op.getSourceRange().min, 0);
  EXPECT_EQ(op.getSourceRange().max, 127);
  EXPECT_EQ(op.getScale(), 2.0f);

  // The same through a transformer, on every value.
  IdentityTransformer<uint8_t, uint8_t> t;
  t.setInputWindowWidth(128);
  t.setInputWindowCenter(64);
  std::vector<uint8_t> in(256);
  for (int v = 0; v < 256; ++v) in[v] = (uint8_t)v;
  const std::vector<uint8_t> out = runRow<uint8_t, uint8_t>(t, info(257, 0, 8), info(257, 0, 8), in);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(out[v], v <= 127 ? 2 * v : 254) << v;
}

TEST(SampleConversion, WindowsOfEachKind) {
  // Destination window: 8-bit onto 100..199 (width 100 around 149.5).
  PixelOperator<uint8_t, uint8_t> dst;
  dst.setup(info(257, 0, 8), info(257, 0, 8));
  dst.setDestinationWindowWidth(100);
  dst.setDestinationWindowCenter(149.5f);
  EXPECT_EQ(dst.getDestinationRange().min, 100);
  EXPECT_EQ(dst.getDestinationRange().max, 199);
  EXPECT_FLOAT_EQ(dst.getScale(), 100.0f / 256.0f);
  EXPECT_EQ(dst.convertSample(0), 100);
  EXPECT_EQ(dst.convertSample(255), 199);

  // Float windows are w wide around c, with no +1.
  PixelOperator<uint8_t, float> f;
  f.setup(info(257, 0, 8), info(257, 10, 8));
  f.setSourceWindowWidth(10);
  f.setSourceWindowCenter(50);
  EXPECT_EQ(f.getSourceRange().min, 45.0f);
  EXPECT_EQ(f.getSourceRange().max, 55.0f);
  EXPECT_EQ(f.convertSample(45.0f), 0);
  EXPECT_EQ(f.convertSample(55.0f), 255);

  // Windows reaching past the type are limited to it; NaN settings fall
  // back to the type's bounds.
  PixelOperator<uint8_t, uint8_t> wide;
  wide.setup(info(257, 0, 8), info(257, 0, 8));
  wide.setSourceWindowWidth(1000);
  EXPECT_EQ(wide.getSourceRange().min, 0);
  EXPECT_EQ(wide.getSourceRange().max, 255);
  wide.setSourceWindowCenter(-500);
  EXPECT_EQ(wide.getSourceRange().min, 0);
  EXPECT_EQ(wide.getSourceRange().max, 0);
  wide.setSourceWindowCenter(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(wide.getSourceRange().min, 0);
  EXPECT_EQ(wide.getSourceRange().max, 255);

  // A float window of width 0 does not divide by zero.
  PixelOperator<uint8_t, float> zero;
  zero.setup(info(257, 0, 8), info(257, 10, 8));
  zero.setSourceWindowWidth(0);
  EXPECT_EQ(zero.convertSample(128.0f), 0);
}

TEST(SampleConversion, WindowCentreZeroMeansNotSet) {
  IdentityTransformer<uint8_t, uint8_t> t;
  t.setInputWindowCenter(0.0f);
  t.setOutputWindowCenter(0.0f);
  const std::vector<uint8_t> in = {0, 1, 127, 128, 254, 255};
  EXPECT_EQ((runRow<uint8_t, uint8_t>(t, info(257, 0, 8), info(257, 0, 8), in)), in);
  // A width set to the "not set" value is not applied either.
  t.setInputWindowWidth(kXformFloatMax);
  EXPECT_EQ((runRow<uint8_t, uint8_t>(t, info(257, 0, 8), info(257, 0, 8), in)), in);
}

TEST(SampleConversion, CopierChecksColourSpacesFirst) {
  PixelCopier<uint8_t, uint8_t> c;
  const struct {
    int32_t dst, src;
    CV_STATUS status;
  } cases[] = {
      {257, 769, 15004},  {769, 257, 15004},  {769, 771, 15004}, {1025, 769, 15004},
      {257, 257, 0},      {257, 771, 0},      {257, 1027, 0},    {65281, 65281, 0},
      {1026 | 0x10000, 1026, 15004},
  };
  for (const auto& k : cases)
    EXPECT_EQ(statusOf([&] { c.setup(info(k.dst, 0, 8), info(k.src, 0, 8)); }), k.status) << k.dst << "<-" << k.src;
  // A colour mismatch is reported before a sample-size mismatch.
  EXPECT_EQ(statusOf([&] { c.setup(info(257, 1, 16), info(769, 10, 8)); }), 15004u);
  EXPECT_EQ(statusOf([&] { c.setup(info(769, 1, 16), info(769, 0, 8)); }), 15002u);
}

TEST(SampleConversion, CopierWritesOnlyMappedSamples) {
  // YIQ (stored Q, I, Y) to gray: the luminance.
  IdentityTransformer<uint8_t, uint8_t> t;
  const std::vector<uint8_t> qiy = {3, 2, 200, 9, 8, 17};
  EXPECT_EQ((runRow<uint8_t, uint8_t>(t, info(257, 0, 8), info(771, 0, 8, 3, {2, 1, 0}), qiy)),
            (std::vector<uint8_t>{200, 17}));
  // RGB into RGBX: the fourth sample is left as it was; 8 to 16 bits.
  IdentityTransformer<uint16_t, uint8_t> w;
  const std::vector<uint16_t> out =
      runRow<uint16_t, uint8_t>(w, info(769, 1, 16, 4), info(769, 0, 8), {1, 2, 255}, (uint16_t)7777);
  EXPECT_EQ(out, (std::vector<uint16_t>{256, 512, 65280, 7777}));
  // Multispectral has no samples of its own: nothing is copied.
  IdentityTransformer<uint8_t, uint8_t> m;
  EXPECT_EQ((runRow<uint8_t, uint8_t>(m, info(65281, 0, 8, 2), info(65281, 0, 8, 2), {1, 2}, (uint8_t)5)),
            (std::vector<uint8_t>{5, 5}));
}

TEST(SampleConversion, TransformNeedsBothBuffers) {
  IdentityTransformer<uint8_t, uint8_t> t;
  EXPECT_EQ(statusOf([&] { t.transform(); }), 15005u);
  uint8_t px[3] = {1, 2, 3};
  t.setInput(px, 1, 1, 3, info(769, 0, 8));
  EXPECT_EQ(statusOf([&] { t.transform(); }), 15005u);  // before setOutput
  ColorSpaceTransformer<PixelCopier<uint16_t, uint8_t>> g;
  uint16_t out[3];
  g.setOutput(out, 1, 1, 6, info(769, 1, 16));
  EXPECT_EQ(statusOf([&] { g.transform(); }), 15005u);  // no input
}

// The overlap of a 100 x 50 input and an 80 x 60 output: 80 x 50 pixels
// written, the rest untouched; by the raw shortcut and by the general walk.
template <class D, class S>
void checkOverlap(const ImageBufferInfo& dst, const ImageBufferInfo& src, int outRowPad) {
  const int spp = 3;
  std::vector<S> in((size_t)100 * 50 * spp);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (S)(i % 251);
  const int outRow = 80 * spp + outRowPad;
  std::vector<D> out((size_t)outRow * 60, (D)77);
  IdentityTransformer<D, S> t;
  t.setInput(in.data(), 100, 50, 100 * spp * (int)sizeof(S), src);
  t.setOutput(out.data(), 80, 60, outRow * (int)sizeof(D), dst);
  t.transform();
  PixelOperator<D, S> op;
  op.setup(dst, src);
  for (int r = 0; r < 60; ++r)
    for (int i = 0; i < outRow; ++i) {
      const D got = out[(size_t)r * outRow + i];
      if (r < 50 && i < 80 * spp) {
        ASSERT_EQ(got, op.convertSample(in[(size_t)r * 100 * spp + i])) << "row " << r << " sample " << i;
      } else {
        ASSERT_EQ(got, (D)77) << "row " << r << " sample " << i;
      }
    }
}

TEST(SampleConversion, IdentityWritesTheOverlapOnly) {
  checkOverlap<uint8_t, uint8_t>(info(769, 0, 8), info(769, 0, 8), 0);
  checkOverlap<uint8_t, uint8_t>(info(769, 0, 8), info(769, 0, 8), 5);
  checkOverlap<uint16_t, uint16_t>(info(769, 1, 16, 3, {2, 1, 0}), info(769, 1, 16, 3, {2, 1, 0}), 1);
  checkOverlap<uint16_t, uint8_t>(info(769, 1, 16), info(769, 0, 8), 0);
  checkOverlap<float, uint8_t>(info(769, 10, 8), info(769, 0, 8), 2);
}

TEST(SampleConversion, IdentityShortcutCopiesOnlyMappedSamples) {
  // RGBX pixels with a map that skips the pad: the pads of the output stay.
  IdentityTransformer<uint8_t, uint8_t> t;
  const ImageBufferInfo d = info(769, 0, 8, 4, {2, 1, 0});
  EXPECT_EQ((runRow<uint8_t, uint8_t>(t, d, d, {1, 2, 3, 4, 5, 6, 7, 8}, (uint8_t)0)),
            (std::vector<uint8_t>{1, 2, 3, 0, 5, 6, 7, 0}));
  // Equal descriptions copy raw even past the described bits: the shortcut
  // changes nothing.
  const ImageBufferInfo four = info(257, 0, 4);
  EXPECT_EQ((runRow<uint8_t, uint8_t>(t, four, four, {200, 15})), (std::vector<uint8_t>{200, 15}));
}

TEST(SampleConversion, IdentityOfBandSequentialBuffers) {
  // Three 4 x 2 planes, one after the other; map = plane offsets.
  ImageBufferInfo d = info(769, 1, 16, 1, {0, 8, 16});
  d.setOrder(2);
  std::vector<uint16_t> in(24), out(24, 0);
  for (int i = 0; i < 24; ++i) in[i] = (uint16_t)(1000 + i);
  IdentityTransformer<uint16_t, uint16_t> t;
  t.setInput(in.data(), 4, 2, 8, d);
  t.setOutput(out.data(), 4, 2, 8, d);
  t.transform();
  EXPECT_EQ(out, in);
  // The general walk over the same layout, 16 to 8 bits.
  ImageBufferInfo d8 = info(769, 0, 8, 1, {0, 8, 16});
  d8.setOrder(2);
  std::vector<uint8_t> small(24, 0);
  IdentityTransformer<uint8_t, uint16_t> g;
  g.setInput(in.data(), 4, 2, 8, d);
  g.setOutput(small.data(), 4, 2, 4, d8);
  g.transform();
  for (int i = 0; i < 24; ++i) EXPECT_EQ(small[i], (1000 + i) >> 8) << i;
}

}  // namespace
