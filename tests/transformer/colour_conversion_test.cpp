// The ten colour conversions through the registry, one table of pixels per
// conversion, plus the rules they share (maps, pairs, type pairs).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "XformTestUtil.h"
#include "transformer/transforms/TransformerFactories.h"
#include "transformer/transforms/TransformerRegistry.h"

using namespace Corvane;
using xformtest::info;
using xformtest::runRow;
using xformtest::statusOf;
using xformtest::typeCode;

namespace {

class Colour : public ::testing::Test {
 protected:
  void SetUp() override { registerColorSpaceTransformerFactories(); }
  void TearDown() override { clearColorSpaceTransformerFactories(); }

  // One pixel from src to dst through the transformer the registry gives.
  template <class D, class S>
  static std::vector<D> convert(const ImageBufferInfo& dst, const ImageBufferInfo& src, std::vector<S> in) {
    std::unique_ptr<ImageTransformer> t(findColorSpaceTransformer(dst, src));
    if (!t) {
      ADD_FAILURE() << "no transformer " << src.getColorSpace() << " to " << dst.getColorSpace();
      return {};
    }
    return runRow<D, S>(*t, dst, src, in);
  }
  template <class D, class S>
  static std::vector<D> convert(int32_t dstCs, int32_t srcCs, int bits, std::vector<S> in) {
    return convert<D, S>(info(dstCs, typeCode<D>(), bits), info(srcCs, typeCode<S>(), bits), in);
  }
};

struct PixelCase {
  std::vector<int> in, out;
};

template <class T>
std::vector<int> ints(const std::vector<T>& v) {
  return std::vector<int>(v.begin(), v.end());
}
template <class T>
std::vector<T> samples(const std::vector<int>& v) {
  return std::vector<T>(v.begin(), v.end());
}

#define CHECK_TABLE(D, S, dstCs, srcCs, bits, table)                                                   \
  for (const PixelCase& c : table) {                                                                 \
    EXPECT_EQ(ints(convert<D, S>(dstCs, srcCs, bits, samples<S>(c.in))), c.out)                        \
        << ::testing::PrintToString(c.in);                                                           \
  }

TEST_F(Colour, RgbToYiq) {
  const PixelCase table[] = {
      {{255, 255, 255}, {255, 0, 0}},  // weights sum to 1.000000037; I and Q a hair above 0
      {{0, 0, 255}, {25, 0, 81}},      // I = -81.6 is limited, not wrapped
      {{0, 0, 0}, {0, 0, 0}},
      {{255, 0, 0}, {76, 153, 53}},
      {{0, 255, 0}, {153, 0, 0}},
  };
  CHECK_TABLE(uint8_t, uint8_t, 771, 769, 8, table);
}

TEST_F(Colour, YiqToRgb) {
  const PixelCase table[] = {
      {{128, 0, 0}, {128, 128, 128}},
      {{200, 255, 255}, {255, 0, 255}},  // R = 602.4 and B = 356.4 limited to 255, G = -27.3 to 0
      {{25, 0, 81}, {76, 0, 163}},       // pure blue after the round trip
  };
  CHECK_TABLE(uint8_t, uint8_t, 769, 771, 8, table);
}

TEST_F(Colour, RgbToGray) {
  const PixelCase table[] = {
      {{10, 20, 31}, {18}},  // 18.1
      {{255, 255, 255}, {255}},
      {{0, 0, 0}, {0}},
      {{100, 0, 0}, {30}},
  };
  CHECK_TABLE(uint8_t, uint8_t, 257, 769, 8, table);
  // A float source rounds half up into 8 bits: 0.1 x 5 = 0.5 gives 1,
  // 0.1 x 4 = 0.4 gives 0.
  EXPECT_EQ((convert<uint8_t, float>(info(257, 0, 8), info(769, 10, 8), {0, 0, 5})), (std::vector<uint8_t>{1}));
  EXPECT_EQ((convert<uint8_t, float>(info(257, 0, 8), info(769, 10, 8), {0, 0, 4})), (std::vector<uint8_t>{0}));
}

TEST_F(Colour, GrayToRgb) {
  EXPECT_EQ((convert<uint16_t, uint8_t>(info(769, 1, 16), info(257, 0, 8), {77})),
            (std::vector<uint16_t>{19712, 19712, 19712}));
  const PixelCase table[] = {{{0}, {0, 0, 0}}, {{255}, {255, 255, 255}}, {{9}, {9, 9, 9}}};
  CHECK_TABLE(uint8_t, uint8_t, 769, 257, 8, table);
}

TEST_F(Colour, RgbToCmyk) {
  const PixelCase table[] = {
      {{100, 150, 200}, {100, 50, 0, 55}},
      {{255, 255, 255}, {0, 0, 0, 0}},
      {{0, 0, 0}, {0, 0, 0, 255}},
      {{255, 0, 0}, {0, 255, 255, 0}},
  };
  CHECK_TABLE(uint8_t, uint8_t, 1026, 769, 8, table);
  const PixelCase wide[] = {{{0, 0, 0}, {0, 0, 0, 65535}}, {{65535, 1000, 0}, {0, 64535, 65535, 0}}};
  CHECK_TABLE(uint16_t, uint16_t, 1026, 769, 16, wide);
}

TEST_F(Colour, CmykToRgbPlainPath) {
  const PixelCase table[] = {
      {{0, 0, 0, 0}, {65535, 65535, 65535}},
      {{65535, 0, 0, 0}, {16383, 65535, 65535}},
      {{0, 0, 0, 65535}, {16383, 16383, 16383}},
      {{1000, 20000, 40000, 30000}, {42513, 32612, 22190}},
  };
  CHECK_TABLE(uint16_t, uint16_t, 769, 1026, 16, table);
  // 16-bit CMYK into 8-bit RGB is not colour-managed: the same formula,
  // mapped onto 8 bits.
  EXPECT_EQ((convert<uint8_t, uint16_t>(info(769, 0, 8), info(1026, 1, 16), {1000, 20000, 40000, 30000})),
            (std::vector<uint8_t>{42513 >> 8, 32612 >> 8, 22190 >> 8}));
}

TEST_F(Colour, CmykToRgbk) {
  const PixelCase table[] = {
      {{100, 150, 200, 50}, {180, 155, 130, 100}},
      {{0, 0, 0, 255}, {127, 127, 127, 0}},
      {{0, 0, 0, 0}, {255, 255, 255, 0}},
  };
  CHECK_TABLE(uint8_t, uint8_t, 1025, 1026, 8, table);
}

TEST_F(Colour, CmykToYiqk) {
  const PixelCase table[] = {
      {{0, 0, 0, 0}, {255, 0, 0, 0}},
      {{0, 0, 0, 100}, {205, 0, 0, 0}},
      {{0, 255, 0, 0}, {178, 35, 67, 0}},
      {{0, 0, 0, 255}, {127, 0, 0, 0}},
      {{255, 0, 0, 0}, {216, 0, 0, 0}},  // I (-76) and Q (-26) limited to 0
  };
  CHECK_TABLE(uint8_t, uint8_t, 1027, 1026, 8, table);
}

TEST_F(Colour, YiqkToCmyk) {
  const PixelCase table[] = {
      {{205, 0, 0, 0}, {0, 0, 0, 100}},
      {{255, 0, 0, 0}, {0, 0, 0, 0}},
      {{127, 0, 0, 0}, {0, 0, 0, 255}},  // K' = 256, limited to 255
      {{216, 0, 0, 0}, {0, 0, 0, 78}},   // cyan after the round trip
  };
  CHECK_TABLE(uint8_t, uint8_t, 1026, 1027, 8, table);
}

TEST_F(Colour, YiqkToRgbRunsBothSteps) {
  // 16-bit: YIQK to CMYK then the plain CMYK to RGB formula.
  EXPECT_EQ((convert<uint16_t, uint16_t>(info(769, 1, 16), info(1027, 1, 16), {65535, 0, 0, 0})),
            (std::vector<uint16_t>{65535, 65535, 65535}));
  // 8-bit: through the colour-managed road, white paper and K 100.
  EXPECT_EQ((convert<uint8_t, uint8_t>(info(769, 0, 8), info(1027, 0, 8), {255, 0, 0, 0})),
            (std::vector<uint8_t>{253, 253, 253}));
  const std::vector<uint8_t> grey =
      convert<uint8_t, uint8_t>(info(769, 0, 8), info(1026, 0, 8), {0, 0, 0, 100});
  EXPECT_EQ((convert<uint8_t, uint8_t>(info(769, 0, 8), info(1027, 0, 8), {205, 0, 0, 0})), grey);
}

TEST_F(Colour, TwoRunsOfYiqkToRgbKeepOneIntermediatePixel) {
  ColorSpaceTransformer<YIQKtoRGBPixelTransformer<uint8_t, float>> t;
  const ImageBufferInfo dst = info(769, 0, 8), src = info(1027, 10, 8);
  const std::vector<uint8_t> first = runRow<uint8_t, float>(t, dst, src, {205, 0, 0, 0, 127, 0, 0, 0});
  const float* pixel = t.getOperator().getIntermediatePixel();
  ASSERT_NE(pixel, nullptr);
  const std::vector<uint8_t> second = runRow<uint8_t, float>(t, dst, src, {205, 0, 0, 0, 127, 0, 0, 0});
  EXPECT_EQ(first, second);
  EXPECT_NE(t.getOperator().getIntermediatePixel(), nullptr);
}

// CMYK stored K, C, M, Y converts like C, M, Y, K: every ink is read
// through the map (colour-managed 8-bit and plain 16-bit).
TEST_F(Colour, SampleMapsAreHonoured) {
  const ImageBufferInfo kcmy8 = info(1026, 0, 8, 4, {1, 2, 3, 0});
  EXPECT_EQ((convert<uint8_t, uint8_t>(info(769, 0, 8), kcmy8, {60, 200, 10, 90})),
            (convert<uint8_t, uint8_t>(info(769, 0, 8), info(1026, 0, 8), {200, 10, 90, 60})));
  const ImageBufferInfo kcmy16 = info(1026, 1, 16, 4, {1, 2, 3, 0});
  EXPECT_EQ((convert<uint16_t, uint16_t>(info(769, 1, 16), kcmy16, {30000, 1000, 20000, 40000})),
            (std::vector<uint16_t>{42513, 32612, 22190}));
  // BGR output and a padded RGBX source.
  EXPECT_EQ((convert<uint8_t, uint8_t>(info(1026, 0, 8, 4, {3, 2, 1, 0}), info(769, 0, 8, 4, {2, 1, 0}),
                                       {200, 150, 100, 9})),
            (std::vector<uint8_t>{55, 0, 50, 100}));
  EXPECT_EQ((convert<uint8_t, uint8_t>(info(771, 0, 8, 3, {2, 1, 0}), info(769, 0, 8), {0, 0, 255})),
            (std::vector<uint8_t>{81, 0, 25}));
}

TEST_F(Colour, EveryConversionRefusesAnotherPair) {
  const struct {
    const char* name;
    std::unique_ptr<ImageTransformer> t;
    int32_t dst, src;
  } cases[] = {
      {"RGB->YIQ", std::make_unique<RGBtoYIQFactoryImp::Transformer<uint8_t, uint8_t>>(), 771, 1025},
      {"YIQ->RGB", std::make_unique<YIQtoRGBFactoryImp::Transformer<uint8_t, uint8_t>>(), 1025, 771},
      {"RGB->gray", std::make_unique<RGBtoGrayscaleFactoryImp::Transformer<uint8_t, uint8_t>>(), 257, 257},
      {"gray->RGB", std::make_unique<GrayscaleToRGBFactoryImp::Transformer<uint8_t, uint8_t>>(), 769, 769},
      {"RGB->CMYK", std::make_unique<RGBtoCMYKFactoryImp::Transformer<uint8_t, uint8_t>>(), 1025, 769},
      {"CMYK->RGB", std::make_unique<CMYKtoRGBFactoryImp::Transformer<uint8_t, uint8_t>>(), 769, 1026 | 0x10000},
      {"CMYK->RGBK", std::make_unique<CMYKtoRGBKFactoryImp::Transformer<uint8_t, uint8_t>>(), 1026, 1026},
      {"CMYK->YIQK", std::make_unique<CMYKtoYIQKFactoryImp::Transformer<uint8_t, uint8_t>>(), 1027, 1027},
      {"YIQK->CMYK", std::make_unique<YIQKtoCMYKFactoryImp::Transformer<uint8_t, uint8_t>>(), 1026, 1025},
      {"YIQK->RGB", std::make_unique<YIQKtoRGBFactoryImp::Transformer<uint8_t, uint8_t>>(), 769, 1026},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> in(8, 1), out(8, 0);
    c.t->setInput(in.data(), 1, 1, 8, info(c.src, 0, 8, 5));
    c.t->setOutput(out.data(), 1, 1, 8, info(c.dst, 0, 8, 5));
    EXPECT_EQ(statusOf([&] { c.t->transform(); }), 15001u) << c.name;
    // A sample-size mismatch is found first.
    c.t->setInput(in.data(), 1, 1, 8, info(c.src, 1, 16, 5));
    EXPECT_EQ(statusOf([&] { c.t->transform(); }), 15002u) << c.name;
  }
}

// The nine type pairs differ only by the mapping: 8-bit data in any of the
// three types, in and out, gives the same colours.
TEST_F(Colour, TypePairsAgree) {
  // The formulas run on the source's scale (full scale F = the source
  // maximum) and the results are mapped onto the destination.
  const std::vector<int> rgb = {100, 150, 200};
  const std::vector<uint8_t> ref = convert<uint8_t, uint8_t>(info(1026, 0, 8), info(769, 0, 8), {100, 150, 200});
  EXPECT_EQ(ints(convert<float, uint8_t>(info(1026, 10, 8), info(769, 0, 8), samples<uint8_t>(rgb))), ints(ref));
  const std::vector<uint16_t> wide = convert<uint16_t, uint8_t>(info(1026, 1, 16), info(769, 0, 8), samples<uint8_t>(rgb));
  EXPECT_EQ(wide, (std::vector<uint16_t>{100 * 256, 50 * 256, 0, 55 * 256}));
  // Float samples at 8 bits run from 0 to 256, so F is 256 there: K = 56.
  EXPECT_EQ(ints(convert<uint8_t, float>(info(1026, 0, 8), info(769, 10, 8), samples<float>(rgb))),
            (std::vector<int>{100, 50, 0, 56}));
  EXPECT_EQ((convert<float, float>(info(1026, 10, 8), info(769, 10, 8), {0.5f, 256.0f, 128.25f})),
            (std::vector<float>{255.5f, 0.0f, 127.75f, 0.0f}));
  // NaN into 8-bit is 0, into float it stays NaN.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ((convert<uint8_t, float>(info(769, 0, 8), info(771, 10, 8), {nan, 0, 0})), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_TRUE(std::isnan(convert<float, float>(info(257, 10, 8), info(769, 10, 8), {nan, 1, 1})[0]));
}

}  // namespace
