// The writing parameters' rules and the sample conversions as tables: level
// counts, code-block sizes, fragments from the environment, the output
// estimate, the lines the encoder takes, and the layer ratios handed to
// OpenJPEG.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "imagepipeline/core/CVIRawImageReader.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/writer/JPCWriterBase.h"
#include "jpeg2000/writer/JPCWriterParams.h"
#include "platform/jp2kit/JP2KitCodestreamWriter.h"

using namespace Corvane;

namespace {

// A stage of the given size and pixel that is never read (over an empty
// stream, which the raw reader does not measure).
struct SizedStage {
  CVIRawImageReader* reader = CVIRawImageReader::create();
  CVIOMemStream stream;
  uint8_t byte = 0;
  SizedStage(uint32_t width, uint32_t height, const CVIPixel& pixel) {
    stream.initialize(&byte, 0);
    stream.open();
    EXPECT_EQ(reader->initialize(&stream, pixel, width, height, false), CV_OK);
  }
  ~SizedStage() { reader->release(); }
};

TEST(JpcWriterParams, LevelCountsFollowTheSmallerSide) {
  struct Case {
    uint32_t height, width;
    uint8_t defaults, maximum;
  } cases[] = {
      {20, 20, 0, 3},       {31, 500, 0, 3},   {32, 500, 1, 3},   {500, 33, 1, 4},
      {1024, 2000, 6, 8},   {1100, 1500, 6, 9}, {4, 4, 0, 0},      {1, 1, 0, 0},
      {65536, 65536, 12, 14},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(defaultLevelCount(c.height, c.width), c.defaults) << c.height << "x" << c.width;
    EXPECT_EQ(maxLevelCount(c.height, c.width), c.maximum) << c.height << "x" << c.width;
  }
}

TEST(JpcWriterParams, ImageDerivedValues) {
  CVIPixel rgb(CVIColorSpace::RGB, 3, CVIDataType::Uint16);
  for (uint16_t b = 0; b < 3; ++b) rgb.getSample(b).setPrecision(12);
  SizedStage stage(1500, 20, rgb);
  JPCWriterParams p;
  ASSERT_EQ(p.initFromImage(stage.reader), CV_OK);
  EXPECT_EQ(p.precision, 12);
  EXPECT_EQ(p.storageBits, 16);
  EXPECT_EQ(p.tileWidth, 1024);  // tiles of at most 1024, not one per image
  EXPECT_EQ(p.tileHeight, 20);
  EXPECT_EQ(p.levels, 0);  // a 20 x 20 image, or any image 20 high
  EXPECT_EQ(p.maximumLevels, 3);
  EXPECT_EQ(p.flushPeriod, 0);
  EXPECT_EQ(p.qualityLayers, 20);
  EXPECT_EQ(p.progressionOrder, 1);
  EXPECT_EQ(p.blockWidth, 64);
  EXPECT_EQ(p.blockHeight, 64);
  EXPECT_TRUE(p.ycc);
  EXPECT_FALSE(p.lossy);
  // The estimate: columns x rows x bands x bytes over the ratio, 2 for none.
  const CVIScene scene(0, 0, 100, 50, 1.0);
  EXPECT_EQ(p.getTargetBytes(scene), 100 * 50 * 3 * 2 / 2);
  p.compressionRatio = 10.0f;
  EXPECT_EQ(p.getTargetBytes(scene), 100 * 50 * 3 * 2 / 10);
  p.setLevels(9);
  EXPECT_EQ(p.levels, 3);  // held to the maximum
}

TEST(JpcWriterParams, CodeBlockSizeRefusals) {
  SizedStage stage(2000, 1000, CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8));
  JPCWriterParams p;
  ASSERT_EQ(p.initFromImage(stage.reader), CV_OK);
  ASSERT_EQ(p.tileHeight, 1000);
  struct Case {
    int32_t width, height;
    CV_STATUS status;
  } cases[] = {
      {128, 64, CV_J2K_BAD_CODE_BLOCK},   // 8192 samples, above 4096
      {64, 64, CV_OK},    {32, 128, CV_OK},   {4, 512, CV_OK},    {1024, 4, CV_OK},
      {48, 64, CV_J2K_BAD_CODE_BLOCK},    // not a power of two
      {2, 64, CV_J2K_BAD_CODE_BLOCK},     // below the minimum
      {64, 0, CV_J2K_BAD_CODE_BLOCK},     {-64, 64, CV_J2K_BAD_CODE_BLOCK},
      {8192, 4, CV_J2K_BAD_CODE_BLOCK},   // above the maximum
      {4, 1024, CV_J2K_BAD_CODE_BLOCK},   // above the tile's 1000 rows
  };
  for (const Case& c : cases) {
    p.blockWidth = p.blockHeight = 16;
    EXPECT_EQ(p.setCodeBlockSize(c.width, c.height), c.status) << c.width << "x" << c.height;
    EXPECT_EQ(p.blockWidth, c.status == CV_OK ? c.width : 16);
    EXPECT_EQ(p.blockHeight, c.status == CV_OK ? c.height : 16);
  }
}

TEST(JpcWriterParams, FragmentsOfZeroNegativeOrTooManyTilesMeanAllTiles) {
  struct Case {
    int32_t value, tiles, expected;
  } cases[] = {{0, 5, 5}, {-1, 5, 5}, {-7, 5, 5}, {6, 5, 5}, {5, 5, 5}, {2, 5, 2}, {1, 5, 1}, {1, 1, 1}};
  for (const Case& c : cases) EXPECT_EQ(fragmentTiles(c.value, c.tiles), c.expected) << c.value;

  SizedStage stage(64, 64, CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8));
  struct Env {
    const char* width;
    const char* height;
    int32_t fw, fh;
  } envs[] = {{nullptr, nullptr, -1, -1}, {"3", "0", 3, 0}, {"-2", "999", -2, 999}, {"abc", "4x", 0, 4}};
  for (const Env& e : envs) {
    if (e.width) setenv("CV_J2K_FRAG_WIDTH", e.width, 1); else unsetenv("CV_J2K_FRAG_WIDTH");
    if (e.height) setenv("CV_J2K_FRAG_HEIGHT", e.height, 1); else unsetenv("CV_J2K_FRAG_HEIGHT");
    JPCWriterParams p;
    ASSERT_EQ(p.initFromImage(stage.reader), CV_OK);
    EXPECT_EQ(p.fragmentWidth, e.fw);
    EXPECT_EQ(p.fragmentHeight, e.fh);
  }
  unsetenv("CV_J2K_FRAG_WIDTH");
  unsetenv("CV_J2K_FRAG_HEIGHT");
}

// One sample through convertSamplesToLine into each line form.
struct LineCase {
  CVIDataType type;
  int32_t precision;
  int32_t sample;
  int32_t absolute;  // the centred value
  int32_t fixed;     // the FIXED16 value
};

int32_t convertOne(const LineCase& c, jp2kit::LineForm form, float* asFloat) {
  jp2kit::LineBuffer line;
  const bool wide = form == jp2kit::LineForm::ABSOLUTE32 || form == jp2kit::LineForm::FLOAT32;
  const bool absolute = form == jp2kit::LineForm::ABSOLUTE16 || form == jp2kit::LineForm::ABSOLUTE32;
  line.create(2, wide, absolute);
  const uint8_t u8[2] = {uint8_t(c.sample), 0};
  const int8_t s8[2] = {int8_t(c.sample), 0};
  const uint16_t u16[2] = {uint16_t(c.sample), 0};
  const int16_t s16[2] = {int16_t(c.sample), 0};
  switch (c.type) {
    case CVIDataType::Uint8: convertSamplesToLine(c.precision, u8, line, 1); break;
    case CVIDataType::Sint8: convertSamplesToLine(c.precision, s8, line, 1); break;
    case CVIDataType::Uint16: convertSamplesToLine(c.precision, u16, line, 1); break;
    default: convertSamplesToLine(c.precision, s16, line, 1); break;
  }
  if (form == jp2kit::LineForm::FLOAT32) {
    *asFloat = line.getFloat()[0];
    return 0;
  }
  return wide ? line.get32()[0] : line.get16()[0];
}

TEST(JpcWriter, ConvertSamplesToLineValues) {
  const LineCase cases[] = {
      // Unsigned: (s & m) - h.
      {CVIDataType::Uint8, 8, 0, -128, -128 * 32},
      {CVIDataType::Uint8, 8, 255, 127, 127 * 32},
      {CVIDataType::Uint8, 8, 128, 0, 0},
      {CVIDataType::Uint8, 4, 0xFF, 7, 7 * 512},  // only the low 4 bits count
      {CVIDataType::Uint8, 1, 1, 0, 0},
      {CVIDataType::Uint16, 12, 4095, 2047, 2047 * 2},
      {CVIDataType::Uint16, 12, 0x1FFF, 2047, 2047 * 2},
      {CVIDataType::Uint16, 13, 8191, 4095, 4095},
      // Signed: ((s + h) & m) - h.
      {CVIDataType::Sint8, 8, -128, -128, -128 * 32},
      {CVIDataType::Sint8, 8, 127, 127, 127 * 32},
      {CVIDataType::Sint8, 6, 40, -24, -24 * 128},  // wraps into 6 bits
      {CVIDataType::Sint16, 16, -32768, -32768, -32768 >> 3},
      {CVIDataType::Sint16, 16, 32767, 32767, 32767 >> 3},
      {CVIDataType::Sint16, 12, -2048, -2048, -2048 * 2},
      // 14 to 16 bits: the fixed-point line is shifted right, never by a
      // negative count to the left.
      {CVIDataType::Uint16, 14, 16383, 8191, 4095},
      {CVIDataType::Uint16, 14, 0, -8192, -4096},
      {CVIDataType::Uint16, 15, 32767, 16383, 4095},
      {CVIDataType::Uint16, 16, 65535, 32767, 4095},
      {CVIDataType::Uint16, 16, 0, -32768, -4096},
      {CVIDataType::Uint16, 16, 32768, 0, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " p " << c.precision << " s " << c.sample);
    float f = 0;
    EXPECT_EQ(convertOne(c, jp2kit::LineForm::ABSOLUTE32, &f), c.absolute);
    EXPECT_EQ(convertOne(c, jp2kit::LineForm::ABSOLUTE16, &f), c.absolute);
    EXPECT_EQ(convertOne(c, jp2kit::LineForm::FIXED16, &f), c.fixed);
    convertOne(c, jp2kit::LineForm::FLOAT32, &f);
    EXPECT_FLOAT_EQ(f, float(std::ldexp(double(c.absolute), -c.precision)));
  }
}

TEST(JpcWriter, LayerQualitiesWithoutByteTargets) {
  const std::vector<float> twenty = jp2kit::layerQualities(20);
  ASSERT_EQ(twenty.size(), 20u);
  EXPECT_EQ(twenty[19], 0.0f);  // everything: lossless
  EXPECT_EQ(twenty[18], 60.0f);
  EXPECT_EQ(twenty[17], 58.0f);
  EXPECT_EQ(twenty[0], 24.0f);
  EXPECT_EQ(jp2kit::layerQualities(1), std::vector<float>{0.0f});
  // A long list stays strictly rising (OpenJPEG refuses anything else).
  const std::vector<float> many = jp2kit::layerQualities(100);
  for (size_t i = 1; i + 1 < many.size(); ++i) EXPECT_LT(many[i - 1], many[i]) << i;
  EXPECT_GT(many[0], 0.0f);
}

TEST(JpcWriter, LayerRatiosForOpenJPEG) {
  const double raw = 1000000.0;
  std::vector<float> r;
  // No targets: the last layer takes everything, the others lie half an
  // octave apart above a notional 2:1.
  ASSERT_TRUE(jp2kit::layerCompressionRatios({}, 20, raw, r));
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(r[19], 0.0f);
  EXPECT_NEAR(r[18], 2.0 * std::sqrt(2.0), 1e-4);
  EXPECT_NEAR(r[0], 2.0 * std::pow(2.0, 9.5), 1e-1);
  // A ratio of 10 on the last layer, as a compression ratio gives it.
  std::vector<int64_t> t(20, 0);
  t[19] = 100000;
  ASSERT_TRUE(jp2kit::layerCompressionRatios(t, 20, raw, r));
  EXPECT_NEAR(r[19], 10.0, 1e-5);
  EXPECT_NEAR(r[18], 10.0 * std::sqrt(2.0), 1e-4);
  // A run between two targets is spread geometrically between them.
  std::vector<int64_t> mid = {10000, 0, 0, 80000};
  ASSERT_TRUE(jp2kit::layerCompressionRatios(mid, 4, raw, r));
  EXPECT_NEAR(r[0], 100.0, 1e-3);
  EXPECT_NEAR(r[1], 50.0, 1e-3);
  EXPECT_NEAR(r[2], 25.0, 1e-3);
  EXPECT_NEAR(r[3], 12.5, 1e-3);
  // A last target at or above the raw size takes everything.
  ASSERT_TRUE(jp2kit::layerCompressionRatios({2000000}, 1, raw, r));
  EXPECT_EQ(r[0], 0.0f);
  // Refused: targets that do not grow, negative ones, a count mismatch.
  EXPECT_FALSE(jp2kit::layerCompressionRatios({50000, 50000}, 2, raw, r));
  EXPECT_FALSE(jp2kit::layerCompressionRatios({60000, 50000}, 2, raw, r));
  EXPECT_FALSE(jp2kit::layerCompressionRatios({-1, 0}, 2, raw, r));
  EXPECT_FALSE(jp2kit::layerCompressionRatios({1, 2, 3}, 2, raw, r));
  EXPECT_FALSE(jp2kit::layerCompressionRatios({}, 0, raw, r));
}

}  // namespace
