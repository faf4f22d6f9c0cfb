/*
 * Runs a colour transformer over a fake source and checks what initialization accepts and reports,
 * what a whole read delivers, and what the static strip and pixel conversions do without a stage.
 * The fake records the plane addresses it was asked to fill, which tells a read straight into the
 * caller's buffer from one that goes through other memory. Initialization comes before any read,
 * since it attaches the source and settles the output properties. Expected samples are worked out
 * by hand from simple fills, so a wrong band, row or rounding shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIColorTransformer.h"
#include "tests/imagepipeline/filter_fake_stage.h"

using namespace Corvane;
using cvtest::FakeStage;
using cvtest::Held;
using cvtest::sampleAt;

namespace {

CVIPixel px(CVIColorSpace cs, uint16_t bands, CVIDataType type = CVIDataType::Uint8) {
  return CVIPixel(cs, bands, type);
}

// The band count is taken from the length of the list, so the caller must give as many values as
// the colour space has bands.
CVIPixel pixel8(CVIColorSpace cs, std::vector<uint8_t> v) {
  CVIPixel p(cs, (uint16_t)v.size(), CVIDataType::Uint8);
  p.setSampleValuesUint8(v.data());
  return p;
}

std::vector<int> values8(const CVIPixel& p) {
  std::vector<int> v;
  for (uint16_t b = 0; b < p.getNumBands(); ++b) v.push_back(p.getSampleValueUint8(b));
  return v;
}

// A transformer over a stage; the test keeps one reference to each.
struct Chain {
  // This is the reference that the fake was created with. The destructor gives it up, so a test
  // using Chain must not release the stage itself.
  FakeStage* reader;
  CVIColorTransformer* ct = CVIColorTransformer::create();
  CV_STATUS status;
  // The status is stored instead of asserted because the refusal cases need a Chain whose
  // initialization failed.
  Chain(FakeStage* r, CVIColorSpace target, uint16_t bands) : reader(r) { status = ct->initialize(r, target, bands); }
  ~Chain() {
    ct->release();
    reader->release();
  }
};

}  // namespace

TEST(ColourTransformer, SameSpaceIsAPassThroughWithTheSourcesProperties) {
  FakeStage* r = FakeStage::make(6, 5, px(CVIColorSpace::RGB, 3));
  CVIPixel bg = pixel8(CVIColorSpace::RGB, {1, 2, 3});
  CVIPixel nd = pixel8(CVIColorSpace::RGB, {4, 5, 6});
  r->setBackgroundPixel(&bg);
  r->setNoDataPixel(&nd);
  r->setDynamicRange(pixel8(CVIColorSpace::RGB, {10, 11, 12}), pixel8(CVIColorSpace::RGB, {200, 201, 202}));
  // Row and column stay apart in the value: column 3 of row 4 gives 10 x 4 + 3 = 43, the sample
  // checked after the read.
  r->fillBand<uint8_t>(2, [](uint32_t c, uint32_t row) { return 10 * row + c; });
  Chain ch(r, CVIColorSpace::RGB, 3);
  ASSERT_EQ(CV_OK, ch.status);
  EXPECT_TRUE(ch.ct->isPassThrough());
  // Zero is the result for compatible pixel properties, so this expects no difference between the
  // output and the source.
  EXPECT_EQ(0, ch.ct->getPixelProps().checkCompatible(r->getPixelProps()));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), values8(*ch.ct->getBackgroundPixel()));
  EXPECT_EQ((std::vector<int>{4, 5, 6}), values8(*ch.ct->getNoDataPixel()));
  EXPECT_EQ((std::vector<int>{10, 11, 12}), values8(ch.ct->getMinDynamicRange()));
  EXPECT_EQ((std::vector<int>{200, 201, 202}), values8(ch.ct->getMaxDynamicRange()));

  CVISceneBuffer buf(px(CVIColorSpace::RGB, 3), 6, 5);
  ASSERT_EQ(CV_OK, ch.ct->read(CVIScene(0, 0, 6, 5, 1.0), buf));
  ASSERT_FALSE(r->bandPlanes.empty());
  EXPECT_EQ(buf.getWindowBandData(0), r->bandPlanes[0][0]);  // the caller's buffer went down
  EXPECT_EQ(43, sampleAt<uint8_t>(buf, 2, 3, 4));
}

// Refusals: the pair first (nothing attached), then the type, then the
// band counts.
TEST(ColourTransformer, RefusesPairsTypesAndBandCounts) {
  struct Case {
    CVIPixel source;
    CVIColorSpace target;
    uint16_t targetBands;
    CV_STATUS status;
    bool attached;
  };
  // Direction matters: CMYK to RGBK is accepted while RGBK to CMYK is not. The 50215 rows cover a
  // source band count that does not suit its space (RGB with 4), a target count that does not
  // (Grayscale with 3), and Multispectral to itself, which is refused although the spaces are
  // equal.
  const Case cases[] = {
      {px(CVIColorSpace::RGBK, 4), CVIColorSpace::CMYK, 4, 50202, false},
      {px(CVIColorSpace::CMYK, 4), CVIColorSpace::RGBK, 4, CV_OK, true},
      {px(CVIColorSpace::YIQK, 4), CVIColorSpace::RGB, 3, 50202, false},
      {px(colorSpaceWithAlpha(CVIColorSpace::RGB), 4), CVIColorSpace::RGB, 3, 50202, false},
      {px(colorSpaceWithAlpha(CVIColorSpace::Grayscale), 2), CVIColorSpace::RGB, 3, 50202, false},
      {px(CVIColorSpace::RGB, 3, CVIDataType::Sint16), CVIColorSpace::Grayscale, 1, 50201, true},
      {px(CVIColorSpace::RGB, 3, CVIDataType::Float64), CVIColorSpace::Grayscale, 1, 50201, true},
      {px(CVIColorSpace::RGB, 4), CVIColorSpace::Grayscale, 1, 50215, true},
      {px(CVIColorSpace::RGB, 3), CVIColorSpace::Grayscale, 3, 50215, true},
      {px(CVIColorSpace::Multispectral, 3), CVIColorSpace::Multispectral, 3, 50215, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "source " << (unsigned)c.source.getColorSpace() << " status " << c.status);
    Chain ch(FakeStage::make(2, 2, c.source), c.target, c.targetBands);
    EXPECT_EQ(c.status, ch.status);
    // A refused pair leaves no previous stage, whereas a refused type or band count is found after
    // attaching, so the source is still linked although initialization failed.
    EXPECT_EQ(c.attached ? ch.reader : nullptr, ch.ct->getPreviousStage());
  }
}

// The range is copied band by band, unconverted; background and no-data
// pixels are converted; a source without them gives none.
TEST(ColourTransformer, RangeIsCopiedAndDescribingPixelsConverted) {
  FakeStage* r = FakeStage::make(2, 2, px(CVIColorSpace::CMYK, 4));
  r->setDynamicRange(pixel8(CVIColorSpace::CMYK, {1, 2, 3, 4}), pixel8(CVIColorSpace::CMYK, {251, 252, 253, 254}));
  CVIPixel bg = pixel8(CVIColorSpace::CMYK, {0, 0, 0, 255});
  r->setBackgroundPixel(&bg);
  Chain ch(r, CVIColorSpace::RGB, 3);
  ASSERT_EQ(CV_OK, ch.status);
  EXPECT_EQ(CVIColorSpace::RGB, ch.ct->getColorSpace());
  // The target has three bands, so the fourth value of the source range (4 here, 254 in the
  // maximum) has no place to go and is dropped.
  EXPECT_EQ((std::vector<int>{1, 2, 3}), values8(ch.ct->getMinDynamicRange()));
  EXPECT_EQ((std::vector<int>{251, 252, 253}), values8(ch.ct->getMaxDynamicRange()));
  // Full black ink gives 64 and not 0, which fits a weight of three quarters: 255 - 0.75 x 255 =
  // 63.75, rounded to 64.
  EXPECT_EQ((std::vector<int>{64, 64, 64}), values8(*ch.ct->getBackgroundPixel()));
  EXPECT_EQ(nullptr, ch.ct->getNoDataPixel());

  FakeStage* g = FakeStage::make(2, 2, px(CVIColorSpace::Grayscale, 1));
  g->setDynamicRange(pixel8(CVIColorSpace::Grayscale, {9}), pixel8(CVIColorSpace::Grayscale, {99}));
  Chain gray(g, CVIColorSpace::RGB, 3);
  ASSERT_EQ(CV_OK, gray.status);
  // A source with a single band has its one range value repeated for each of the three output
  // bands.
  EXPECT_EQ((std::vector<int>{9, 9, 9}), values8(gray.ct->getMinDynamicRange()));
  EXPECT_EQ((std::vector<int>{99, 99, 99}), values8(gray.ct->getMaxDynamicRange()));
  EXPECT_EQ(nullptr, gray.ct->getBackgroundPixel());
}

// A strip read converts what the source put into the filter's own band
// buffers; several strips, a scene off the origin, uint8 and uint16.
TEST(ColourTransformer, ReadsConvertEveryStrip) {
  FakeStage* r = FakeStage::make(7, 40, px(CVIColorSpace::CMYK, 4));
  r->fillBand<uint8_t>(0, [](uint32_t c, uint32_t) { return c == 3 ? 255 : 0; });
  r->fillBand<uint8_t>(3, [](uint32_t, uint32_t row) { return row == 30 ? 255 : 0; });
  // 38 rows are not a multiple of 8, so with strips of this height the last one is short: four of
  // 8 rows and one of 6.
  r->setStripHeight(8);
  Chain ch(r, CVIColorSpace::RGB, 3);
  ASSERT_EQ(CV_OK, ch.status);
  CVISceneBuffer buf(px(CVIColorSpace::RGB, 3), 6, 38);
  ASSERT_EQ(CV_OK, ch.ct->read(CVIScene(1, 2, 6, 38, 1.0), buf));
  // The source delivers four CMYK bands and the caller wants three RGB ones, so the source must
  // not have been given the caller's plane.
  EXPECT_NE(buf.getWindowBandData(0), r->bandPlanes[0][0]);
  // Scene column 2 is image column 3 (cyan); scene row 28 is image row 30.
  EXPECT_EQ(64, sampleAt<uint8_t>(buf, 0, 2, 0));
  // Cyan lowers red alone; green at the same pixel stays at 255.
  EXPECT_EQ(255, sampleAt<uint8_t>(buf, 1, 2, 0));
  EXPECT_EQ(255, sampleAt<uint8_t>(buf, 0, 0, 0));
  EXPECT_EQ(64, sampleAt<uint8_t>(buf, 2, 5, 28));
  EXPECT_EQ(255, sampleAt<uint8_t>(buf, 2, 5, 37));

  FakeStage* r16 = FakeStage::make(3, 3, px(CVIColorSpace::RGB, 3, CVIDataType::Uint16));
  // The largest value, 2 x 30000 = 60000, still fits uint16. With green alone filled, the expected
  // grays are 0.6 of it: 36000 for column 2 and 18000 for column 1.
  r16->fillBand<uint16_t>(1, [](uint32_t c, uint32_t) { return c * 30000; });
  Chain ch16(r16, CVIColorSpace::Grayscale, 1);
  ASSERT_EQ(CV_OK, ch16.status);
  CVISceneBuffer g(px(CVIColorSpace::Grayscale, 1, CVIDataType::Uint16), 3, 3);
  ASSERT_EQ(CV_OK, ch16.ct->read(CVIScene(0, 0, 3, 3, 1.0), g));
  EXPECT_EQ(36000, sampleAt<uint16_t>(g, 0, 2, 2));
  EXPECT_EQ(18000, sampleAt<uint16_t>(g, 0, 1, 0));

  // A source error ends the read with that error.
  r16->stripStatus = 7349;
  EXPECT_EQ(7349, ch16.ct->read(CVIScene(0, 0, 3, 3, 1.0), g));
}

TEST(ColourTransformer, ConvertStripDispatchesByTypeAndPair) {
  CVISceneBuffer rgb(px(CVIColorSpace::RGB, 3), 1, 1);
  CVISceneBuffer rgbk(px(CVIColorSpace::RGBK, 4), 1, 1);
  CVISceneBuffer cmyk(px(CVIColorSpace::CMYK, 4), 1, 1);
  CVISceneBuffer s16(px(CVIColorSpace::CMYK, 4, CVIDataType::Sint16), 1, 1);
  // The destination comes first, so this asks for RGBK to CMYK, the refused direction. The next
  // call shows that equal spaces are refused here too, although a filter initialized that way
  // passes through.
  EXPECT_EQ(50202, CVIColorTransformer::convertStrip(cmyk, rgbk, 1, 1));
  EXPECT_EQ(50202, CVIColorTransformer::convertStrip(rgb, rgb, 1, 1));
  EXPECT_EQ(50201, CVIColorTransformer::convertStrip(s16, rgb, 1, 1));
  EXPECT_EQ(CV_OK, CVIColorTransformer::convertStrip(cmyk, rgb, 1, 1));
  // The RGB buffer was never filled and reads as black, which comes out as full black ink in band
  // 3.
  EXPECT_EQ(255, sampleAt<uint8_t>(cmyk, 3, 0, 0));

  CVIPixel out = px(CVIColorSpace::RGBK, 4);
  ASSERT_EQ(CV_OK, CVIColorTransformer::convertPixel(out, pixel8(CVIColorSpace::CMYK, {100, 50, 0, 55})));
  // The values fit 255 less half the sum of an ink and black, rounded up at the half: 255 - (100 +
  // 55) / 2 = 177.5 gives 178, then 202.5 gives 203 and 227.5 gives 228.
  EXPECT_EQ((std::vector<int>{178, 203, 228, 0}), values8(out));
  // The target comes first here as well, so the false case below is RGBK to CMYK and agrees with
  // the refusals above.
  EXPECT_TRUE(CVIColorTransformer::isSupported(CVIColorSpace::RGBK, CVIColorSpace::RGBK));
  EXPECT_FALSE(CVIColorTransformer::isSupported(CVIColorSpace::CMYK, CVIColorSpace::RGBK));
}
