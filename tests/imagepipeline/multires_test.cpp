/*
 * Checks how the multi-resolution filter turns a requested scene into a source scene, a pixel
 * ratio per axis and a read mode, and that the pixels then read are right. The tests put a fake
 * source stage under the filter, set the factors, source magnifications or selectivity, call
 * initialize, and only then map or read scenes. The modes seen here are 1 for streaming, 2 for
 * handing the caller's buffer down, 3 for reading selected rows and 4 for one resample of a single
 * strip. Expected pixels come from a ramp computed from column and row, or from a direct run of
 * the resampler.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIMultiResFilter.h"
#include "imagepipeline/filters/CVIResampler.h"
#include "tests/imagepipeline/filter_fake_stage.h"

using namespace Corvane;
using cvtest::FakeStage;
using cvtest::Held;

namespace {

template <class T>
T sampleAt(const CVISceneBuffer& b, uint32_t c, uint32_t r) {
  // Band 0 is fixed because the stages in these tests are built with one grey band.
  return cvtest::sampleAt<T>(b, 0, c, r);
}

CVIPixel gray8() { return CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8); }

FakeStage* ramp(uint32_t w, uint32_t h) {
  FakeStage* s = FakeStage::make(w, h, gray8());
  // The modulus keeps values at 250 or less, so they fit a byte, and a slip of one column or one
  // row changes the value.
  s->fillBand<uint8_t>(0, [](uint32_t c, uint32_t r) { return (c * 7 + r * 13) % 251; });
  return s;
}

// A source row that is fetched twice counts twice, so the sum measures the work done and not just
// the rows covered.
int32_t rowsRead(const FakeStage& s) { return std::accumulate(s.stripRows.begin(), s.stripRows.end(), 0); }

}  // namespace

TEST(MultiResFilter, MapSceneTable) {
  struct Case {
    const char* name;
    // The ratios are source pixels per output pixel: below 1 enlarges, above 1 reduces.
    double xf, yf, scale;  // factors set before initialize (0: none), initialize's scale
    double prevMin, prevMax;
    bool selective;
    double minMag, maxMag;
    CVIScene scene;
    bool mapped;
    int32_t mode;
    double xRatio, yRatio;
    CVIScene source;
  };
  // A ratio is the source level divided by the requested magnification and by the axis factor. For
  // 0.3 served from level 0.5 it is 0.5 / 0.3, so 30 output columns need 50 source columns. Row
  // selection depends on the product of both ratios: 4 x 4 = 16 still streams, while 8 x 8 = 64
  // uses mode 3 if the source is selective.
  const Case cases[] = {
      {"same grid", 0, 0, 1, 1, 1, true, 1, 1, {0, 0, 100, 50, 1}, true, 2, 1, 1, {0, 0, 100, 50, 1}},
      {"enlarged beyond the source", 0, 0, 1, 1, 1, true, 1, 8, {0, 0, 400, 200, 4}, true, 1, .25, .25, {0, 0, 100, 50, 1}},
      {"nearest level 0.3 -> 0.5", 0, 0, 1, .125, 1, true, .125, 1, {0, 0, 30, 15, .3}, true, 1, .5 / .3, .5 / .3,
       {0, 0, 50, 25, .5}},
      {"0.55 snaps down to 0.5", 0, 0, 1, .125, 1, true, .125, 1, {0, 5.5, 55, 11, .55}, true, 1, .5 / .55, .5 / .55,
       {0, 5, 50, 10, .5}},
      {"strong reduction, selective", 0, 0, 1, 1, 1, true, 1.0 / 32, 1, {0, 0, 12.5, 6.25, .125}, true, 3, 8, 8,
       {0, 0, 100, 50, 1}},
      {"strong reduction, not selective", 0, 0, 1, 1, 1, false, 1.0 / 32, 1, {0, 0, 12.5, 6.25, .125}, true, 1, 8, 8,
       {0, 0, 100, 50, 1}},
      {"reduction of 16 exactly", 0, 0, 1, 1, 1, true, 1.0 / 32, 1, {0, 0, 25, 12.5, .25}, true, 1, 4, 4, {0, 0, 100, 50, 1}},
      {"scale 2", 0, 0, 2, 1, 1, true, 1, 1, {0, 0, 200, 100, 1}, true, 1, .5, .5, {0, 0, 100, 50, 1}},
      {"factors 1 x 0.5", 1, .5, 7, 1, 1, true, 1, 1, {0, 0, 100, 25, 1}, true, 1, 1, 2, {0, 0, 100, 50, 1}},
      {"clipped: direct falls back", 0, 0, 1, 1, 1, true, 1, 1, {90, 40, 20, 20, 1}, true, 1, 1, 1, {90, 40, 10, 10, 1}},
      {"outside", 0, 0, 1, 1, 1, true, 1, 1, {200, 0, 10, 10, 1}, false, 0, 1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held<FakeStage> src(FakeStage::make(100, 50, gray8()));
    src->setMagnification(c.prevMin, c.prevMax);
    src->setSelective(c.selective);
    Held<CVIMultiResFilter> f(CVIMultiResFilter::create());
    // Factors set here win over initialize's scale, which is why the scale of 7 in the 1 x 0.5
    // case has no effect.
    if (c.xf != 0) f->setScaleFactors(c.xf, c.yf);
    ASSERT_EQ(f->initialize(src.get(), c.scale, c.minMag, c.maxMag), CV_OK);
    int32_t mode = 0;
    double xr = 0, yr = 0;
    CVIScene source;
    ASSERT_EQ(f->mapScene(c.scene, mode, xr, yr, source), c.mapped);
    if (!c.mapped) {
      // A scene that misses the image costs nothing, and its mode, ratios and source are not
      // compared.
      EXPECT_EQ(f->getReadCost(c.scene), 0);
      continue;
    }
    EXPECT_EQ(mode, c.mode);
    EXPECT_DOUBLE_EQ(xr, c.xRatio);
    EXPECT_DOUBLE_EQ(yr, c.yRatio);
    EXPECT_NEAR(source.getUpperLeftX(), c.source.getUpperLeftX(), 1e-9);
    EXPECT_NEAR(source.getUpperLeftY(), c.source.getUpperLeftY(), 1e-9);
    EXPECT_NEAR(source.getWidth(), c.source.getWidth(), 1e-9);
    EXPECT_NEAR(source.getHeight(), c.source.getHeight(), 1e-9);
    EXPECT_EQ(source.getMagnification(), c.source.getMagnification());
  }
}

TEST(MultiResFilter, SizeGeoAndMagnificationRange) {
  Held<FakeStage> src(FakeStage::make(100, 50, gray8()));
  src->setGeoCoord(CVIGeoCoord(1000, 2000, 10, -10, 0, 0, "LOCAL_CS[\"x\"]"));
  src->setMagnification(0.25, 1);
  Held<CVIMultiResFilter> f(CVIMultiResFilter::create());
  // Factor 2 turns 100 x 50 pixels of 10 units into 200 x 100 pixels of 5 units.
  ASSERT_EQ(f->initialize(src.get(), 2.0, 1, 1), CV_OK);
  EXPECT_EQ(f->getWidth(), 200u);
  EXPECT_EQ(f->getHeight(), 100u);
  const CVIGeoCoord& g = f->getGeoCoord();
  EXPECT_EQ(g.getXResolution(), 5);
  EXPECT_EQ(g.getYResolution(), -5);
  // The outer corner stays at (995, 2005); the first pixel's centre moves.
  EXPECT_EQ(g.getX(), 997.5);
  // Rows run downwards, so half a new pixel is subtracted from the corner: 2005 - 2.5.
  EXPECT_EQ(g.getY(), 2002.5);
  EXPECT_STREQ(g.getWKT(), "LOCAL_CS[\"x\"]");
  // The source's range 0.25 to 1 is multiplied by the factor 2; the range 1 to 1 given to
  // initialize does not narrow it.
  EXPECT_EQ(f->getMinMagnification(), 0.5);
  EXPECT_EQ(f->getMaxMagnification(), 2.0);
  EXPECT_EQ(f->getResampleMethod(), 1);
  uint32_t w = 0, h = 0;
  f->getDimsAtMag(0.5, w, h);
  EXPECT_EQ(w, 100u);
  EXPECT_EQ(h, 50u);

  // Factors set before initialize keep their values.
  Held<CVIMultiResFilter> g2(CVIMultiResFilter::create());
  g2->setScaleFactors(2, 3);
  ASSERT_EQ(g2->initialize(src.get(), 5, 1, 1), CV_OK);
  EXPECT_EQ(g2->getWidth(), 200u);
  EXPECT_EQ(g2->getHeight(), 150u);
  EXPECT_DOUBLE_EQ(g2->getGeoCoord().getYResolution(), -10.0 / 3);

  // The scene starts at column 500, beyond the filter's width of 200.
  EXPECT_EQ(f->decodeBegin(CVIScene(500, 0, 10, 10, 1)), 50232);
  EXPECT_EQ(f->setResampleMethod(4), 50203);
}

// Rotated grids: the row terms shrink with the y factor, the column terms
// with the x factor, so every output pixel keeps its place on the ground.
TEST(MultiResFilter, RotatedGridScalesPerAxis) {
  // The two rotation terms differ, and so do the factors below, so swapping the axes would move
  // the corners.
  Held<FakeStage> src(FakeStage::make(10, 10, gray8()));
  src->setGeoCoord(CVIGeoCoord(500, 800, 4, -4, 1, 2, nullptr));
  Held<CVIMultiResFilter> f(CVIMultiResFilter::create());
  f->setScaleFactors(2, 4);
  ASSERT_EQ(f->initialize(src.get(), 1, 1, 1), CV_OK);
  // Output corner (2c, 4r) is source corner (c, r).
  for (double c : {0.0, 3.0})
    for (double r : {0.0, 5.0}) {
      double X0, Y0, X1, Y1;
      // Whole coordinates are pixel centres, so subtracting 0.5 gives the corner. For c = 3, r = 5
      // the source corner (2.5, 4.5) must meet the output corner (5.5, 19.5).
      src->getGeoCoord().pixelToGeo(c - 0.5, r - 0.5, 1, X0, Y0);
      f->getGeoCoord().pixelToGeo(2 * c - 0.5, 4 * r - 0.5, 1, X1, Y1);
      EXPECT_NEAR(X0, X1, 1e-9);
      EXPECT_NEAR(Y0, Y1, 1e-9);
    }
}

TEST(MultiResFilter, DirectModeHandsTheCallersBufferDown) {
  Held<FakeStage> src(ramp(40, 30));
  Held<CVIMultiResFilter> f(CVIMultiResFilter::create());
  ASSERT_EQ(f->initialize(src.get(), 1, 1, 1), CV_OK);
  CVISceneBuffer buf(gray8(), 40, 30);
  ASSERT_EQ(f->read(CVIScene(0, 0, 40, 30, 1), buf), CV_OK);
  EXPECT_EQ(f->getReadMode(), 2);
  ASSERT_EQ(src->bandPlanes.size(), 2u);
  // Equal pointers prove that the source wrote straight into the caller's memory, with no buffer
  // in between.
  EXPECT_EQ(src->bandPlanes[0][0], buf.getWindowBandData(0));
  EXPECT_EQ(sampleAt<uint8_t>(buf, 39, 29), (39 * 7 + 29 * 13) % 251);
  EXPECT_EQ(src->ends, 1);
}

// Streaming over source strips of 16 rows gives exactly what one resample
// of the whole source gives, for every method, enlarging and reducing.
TEST(MultiResFilter, StreamingMatchesWholeImageResample) {
  const uint32_t W = 100, H = 60;
  struct Case {
    double mag;
    float ratio;
  } cases[] = {{4, 0.25f}, {0.25, 4.0f}, {1, 1.0f}};
  for (int32_t method = 1; method <= 3; ++method)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "method " << method << " mag " << c.mag);
      Held<FakeStage> src(ramp(W, H));
      src->setSelective(false);
      Held<CVIMultiResFilter> f(CVIMultiResFilter::create());
      ASSERT_EQ(f->initialize(src.get(), 1, 0.25, 4), CV_OK);
      ASSERT_EQ(f->setResampleMethod(method), CV_OK);
      // Off the origin, so that the source read starts inside the image.
      const double x = 8 * c.mag, y = 4 * c.mag;
      // At magnification 4 the scene starts at (32, 16) and is 320 x 192; at 0.25 it starts at (2,
      // 1) and is 20 x 12. Both cover the 80 x 48 source pixels from (8, 4).
      const uint32_t ow = (uint32_t)(80 * c.mag), oh = (uint32_t)(48 * c.mag);
      CVISceneBuffer out(gray8(), ow, oh);
      ASSERT_EQ(f->read(CVIScene(x, y, ow, oh, c.mag), out), CV_OK);
      // At magnification 1 the filter may read directly, so only the pixels are compared.
      if (c.mag != 1) {
        EXPECT_EQ(f->getReadMode(), 1);
      }

      // Reference: the whole source in one buffer.
      CVISceneBuffer whole(gray8(), W, H);
      ASSERT_EQ(src->read(CVIScene(0, 0, W, H, 1), whole), CV_OK);
      CVISceneBuffer ref(gray8(), ow, oh);
      std::unique_ptr<CVIResampler> r(createResampler(CVIDataType::Uint8, method));
      // The rectangles include their last row and column, hence the - 1. The position 8, 4 is the
      // scene's start in source pixels, the same for each magnification.
      r->resample(ref, CVIRect{0, 0, (int32_t)ow - 1, (int32_t)oh - 1}, whole, CVIRect{0, 0, (int32_t)W - 1, (int32_t)H - 1},
                  8.0f, 4.0f, c.ratio, c.ratio);
      for (uint32_t yy = 0; yy < oh; ++yy)
        for (uint32_t xx = 0; xx < ow; ++xx)
          ASSERT_EQ(sampleAt<uint8_t>(out, xx, yy), sampleAt<uint8_t>(ref, xx, yy)) << xx << "," << yy;
    }
}

// A selective single-resolution source reduced more than 16 times is read
// row by row: only the source rows the output rows need.
TEST(MultiResFilter, SelectiveSourceReadsOnlyTheRowsItNeeds) {
  for (int32_t method : {1, 2}) {
    SCOPED_TRACE(method);
    Held<FakeStage> src(ramp(400, 400));
    Held<CVIMultiResFilter> f(CVIMultiResFilter::create());
    ASSERT_EQ(f->initialize(src.get(), 1, 1.0 / 32, 1), CV_OK);
    ASSERT_EQ(f->setResampleMethod(method), CV_OK);
    CVISceneBuffer out(gray8(), 50, 50);
    ASSERT_EQ(f->read(CVIScene(0, 0, 50, 50, 0.125), out), CV_OK);
    EXPECT_EQ(f->getReadMode(), 3);
    // One source row per output row for nearest, two for bilinear: 50 or
    // 100 of the 400.
    EXPECT_EQ(rowsRead(*src.get()), 50 * method);
    // Output pixel (x, y) shows source pixel (8x, 8y) for both methods. For (3, 7) that is (24,
    // 56): 168 + 728 = 896, and 896 % 251 = 143.
    for (uint32_t y = 0; y < 50; y += 7)
      for (uint32_t x = 0; x < 50; x += 3)
        ASSERT_EQ(sampleAt<uint8_t>(out, x, y), (8 * x * 7 + 8 * y * 13) % 251) << x << "," << y;
  }
  // Not selective: the streaming read passes over every row once.
  Held<FakeStage> src(ramp(400, 400));
  src->setSelective(false);
  Held<CVIMultiResFilter> f(CVIMultiResFilter::create());
  ASSERT_EQ(f->initialize(src.get(), 1, 1.0 / 32, 1), CV_OK);
  CVISceneBuffer out(gray8(), 50, 50);
  ASSERT_EQ(f->read(CVIScene(0, 0, 50, 50, 0.125), out), CV_OK);
  EXPECT_EQ(f->getReadMode(), 1);
  EXPECT_EQ(rowsRead(*src.get()), 400);
}

// A margin scene that fits one source strip is resampled in one go.
TEST(MultiResFilter, SingleStripMode) {
  Held<FakeStage> src(ramp(20, 10));
  src->setStripHeight(64);
  Held<CVIMultiResFilter> f(CVIMultiResFilter::create());
  ASSERT_EQ(f->initialize(src.get(), 1, 1, 8), CV_OK);
  // With 64 rows to a strip, the 40 output rows fit one strip, as the 10 source rows do.
  f->setStripHeight(64);
  CVISceneBuffer out(gray8(), 80, 40);
  ASSERT_EQ(f->read(CVIScene(0, 0, 80, 40, 4), out), CV_OK);
  EXPECT_EQ(f->getReadMode(), 4);
  // Each source pixel fills a 4 x 4 block: output (5, 9) shows source (1, 2), which is 7 + 26 =
  // 33.
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 80; ++x) ASSERT_EQ(sampleAt<uint8_t>(out, x, y), ((x / 4) * 7 + (y / 4) * 13) % 251);
}
