/*
 * Builds outputs whose bands are picked from one or more fake sources and checks both the samples
 * and the way they were fetched. The filter is initialized with a band list, alone or with a
 * matching list of stages, and takes its own references, so the tests may drop theirs while the
 * filter lives. Recorded plane addresses show that a source band is read directly into the first
 * output band using it, that repeats are copied from there, and that unused bands go to scratch
 * memory. Further tests cover properties combined from several sources, refusals, and cleanup
 * after a failed begin.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/filters/CVIBandSelectFilter.h"
#include "tests/imagepipeline/filter_fake_stage.h"

using namespace Corvane;
using cvtest::FakeStage;
using cvtest::Held;

namespace {

CVIPixel multi(uint16_t bands, CVIDataType t = CVIDataType::Uint8) {
  return CVIPixel(CVIColorSpace::Multispectral, bands, t);
}

// Band b of the source holds 100 x (b + 1) + row + col (mod 256).
FakeStage* source(uint16_t bands, uint32_t w = 6, uint32_t h = 10, uint8_t bias = 0) {
  FakeStage* s = FakeStage::make(w, h, multi(bands));
  for (uint16_t b = 0; b < bands; ++b)
    s->fillBand<uint8_t>(b, [b, bias](uint32_t c, uint32_t r) { return (100 * (b + 1) + r + c + bias) & 0xFF; });
  return s;
}

// Repeats the formula of source(), with band, column and row counted in the source image and not
// in the output. Band 2 at (0, 0) gives 300 mod 256 = 44.
uint8_t expected(uint16_t band, uint32_t c, uint32_t r, uint8_t bias = 0) {
  return (100 * (band + 1) + r + c + bias) & 0xFF;
}

}  // namespace

TEST(BandSelectFilter, ReorderedBandsAreReadStraightIntoTheCallersBands) {
  FakeStage* src = source(3);
  src->setStripHeight(4);
  CVIBandSelectFilter* f = CVIBandSelectFilter::create();
  // Entry j names the source band for output band j, so this list reverses the order.
  const uint16_t bands[] = {2, 1, 0};
  ASSERT_EQ(f->initialize(src, bands, 3, CVIColorSpace::RGB), CV_OK);
  // The filter holds its own reference, so src can still be inspected below for as long as head
  // keeps the filter alive.
  src->release();
  Held<CVIBandSelectFilter> head(f);
  EXPECT_EQ(f->getColorSpace(), CVIColorSpace::RGB);
  EXPECT_EQ(f->getNumSources(), 1);
  // Each source band has an output band to be read into, so nothing needs to be read aside.
  EXPECT_FALSE(f->hasScratchBuffer());

  CVISceneBuffer buf(CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint8), 6, 10);
  ASSERT_EQ(f->read(CVIScene(0, 0, 6, 10, 1.0), buf), CV_OK);
  // Ten rows in strips of 4 make three strips, the last with 2 rows.
  ASSERT_EQ(src->strips, 3);  // one read of the source per strip
  for (int i = 0; i < 3; ++i)
    for (uint16_t k = 0; k < 3; ++k)
      EXPECT_EQ(src->bandPlanes[i][k], static_cast<uint8_t*>(buf.getWindowBandData(2 - k)) + (size_t)i * 4 * 6);
  for (uint32_t r = 0; r < 10; ++r)
    for (uint32_t c = 0; c < 6; ++c) {
      ASSERT_EQ(cvtest::sampleAt<uint8_t>(buf, 0, c, r), expected(2, c, r));  // blue first
      ASSERT_EQ(cvtest::sampleAt<uint8_t>(buf, 2, c, r), expected(0, c, r));
    }
}

TEST(BandSelectFilter, RepeatedBandsReadOnceAndCopyRows) {
  struct Case {
    const char* what;
    uint16_t sourceBands;
    std::vector<uint16_t> bands;
    // Scratch memory is expected exactly when the list leaves out a source band. Repeats alone do
    // not need it: in {1, 0, 1, 1} source band 1 is read into output band 0 and then copied to
    // bands 2 and 3.
    bool scratch;
  } cases[] = {
      {"one band thrice", 1, {0, 0, 0}, false},
      {"repeats and reorders", 2, {1, 0, 1, 1}, false},
      {"four bands, two used", 4, {0, 2}, true},
      {"unused and repeated", 3, {2, 2}, true},
  };
  for (const Case& c : cases) {
    FakeStage* src = source(c.sourceBands);
    src->setStripHeight(3);
    CVIBandSelectFilter* f = CVIBandSelectFilter::create();
    const uint16_t n = (uint16_t)c.bands.size();
    ASSERT_EQ(f->initialize(src, c.bands.data(), n, CVIColorSpace::Multispectral), CV_OK) << c.what;
    src->release();
    Held<CVIBandSelectFilter> head(f);
    EXPECT_EQ(f->hasScratchBuffer(), c.scratch) << c.what;
    // The scene sits inside a larger buffer, so rows follow its stride.
    CVISceneBuffer buf(multi(n), 9, 12);
    // The window covers columns 2 to 6 and rows 1 to 8 of the larger buffer, whose rows are 9
    // samples long. Copying a repeated band as one block of 5 x 8 samples would therefore put rows
    // in the wrong place.
    CVISceneBuffer window(buf, 2, 1, 5, 8);
    ASSERT_EQ(f->read(CVIScene(1, 2, 5, 8, 1.0), window), CV_OK) << c.what;
    EXPECT_EQ(src->strips, 3) << c.what;  // 8 rows in strips of 3: each strip reads the source once
    // Each source band went to the first output band that uses it, or to
    // the scratch buffer when none does.
    void* scratch = nullptr;
    // The loop goes through the source's bands, including unused ones, since the source has to be
    // given a plane for each of them.
    for (uint16_t k = 0; k < c.sourceBands; ++k) {
      int first = -1;
      for (uint16_t j = 0; j < n; ++j)
        if (c.bands[j] == k && first < 0) first = j;
      void* plane = src->bandPlanes[0][k];
      if (first >= 0) {
        EXPECT_EQ(plane, window.getWindowBandData((uint16_t)first)) << c.what << " band " << k;
      } else {
        for (uint16_t j = 0; j < n; ++j) EXPECT_NE(plane, window.getWindowBandData(j)) << c.what;
        if (scratch != nullptr) {
          EXPECT_EQ(plane, scratch);  // one scratch buffer for all unused bands
        }
        scratch = plane;
      }
    }
    for (uint16_t j = 0; j < n; ++j)
      for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t col = 0; col < 5; ++col)
          ASSERT_EQ(cvtest::sampleAt<uint8_t>(window, j, col, r), expected(c.bands[j], col + 1, r + 2))
              << c.what << " band " << j << " at " << col << "," << r;
    // Outside the window nothing was touched.
    EXPECT_EQ(cvtest::sampleAt<uint8_t>(buf, 0, 0, 0), 0);
    EXPECT_EQ(cvtest::sampleAt<uint8_t>(buf, n - 1, 8, 11), 0);
    EXPECT_EQ(cvtest::sampleAt<uint8_t>(buf, n - 1, 7, 9), 0);  // right of the window
  }
}

TEST(BandSelectFilter, SeveralSourcesShareStripsPixelsAndMetadata) {
  FakeStage* a = source(2, 6, 10, 0);
  FakeStage* b = source(1, 6, 10, 50);
  // The strip heights differ on purpose; after initialization both stages must use the first
  // source's height of 5.
  a->setStripHeight(5);
  b->setStripHeight(2);
  CVIPixel bg = multi(2);
  bg.setSampleValueUint8(0, 11);
  bg.setSampleValueUint8(1, 22);
  ASSERT_EQ(a->setBackgroundPixel(&bg), CV_OK);
  CVIPixel maxA = multi(2), minB = multi(1), maxB = multi(1);
  maxA.setAllSamplesUint8(200);
  minB.setSampleValueUint8(0, 5);
  maxB.setSampleValueUint8(0, 250);
  ASSERT_EQ(a->setDynamicRange(multi(2), maxA), CV_OK);
  ASSERT_EQ(b->setDynamicRange(minB, maxB), CV_OK);
  CVIMetadataWriteAccessor(const_cast<CVIMetadataDatabase*>(&a->getMetadata())).setInputName("a.tif");
  CVIMetadataWriteAccessor(const_cast<CVIMetadataDatabase*>(&a->getMetadata())).setInputFileSize(1000);
  CVIMetadataWriteAccessor(const_cast<CVIMetadataDatabase*>(&b->getMetadata())).setInputName("b.tif");
  CVIMetadataWriteAccessor(const_cast<CVIMetadataDatabase*>(&b->getMetadata())).setInputFileSize(2000);

  // Stage a is listed twice but counts as one source, and the null entry makes an output band that
  // has no source.
  CVIImageStage* stages[] = {a, b, a, nullptr};
  const int32_t bands[] = {1, 0, 0x10000 | 0, 0};  // only the low 16 bits count
  CVIBandSelectFilter* f = CVIBandSelectFilter::create();
  ASSERT_EQ(f->initialize(stages, bands, 4, CVIColorSpace::RGBK), CV_OK);
  a->release();
  b->release();
  Held<CVIBandSelectFilter> head(f);
  EXPECT_EQ(f->getPreviousStage(), a);
  EXPECT_EQ(f->getNumSources(), 2);
  EXPECT_EQ(b->getStripHeight(), 5);  // the first source's, everywhere
  EXPECT_EQ(f->getStripHeight(), 5);

  CVIMetadataReadAccessor meta(&f->getMetadata());
  const char* name = nullptr;
  double size = 0;
  ASSERT_EQ(meta.getInputName(name), CV_OK);
  // Name and size are collected once per distinct source: a is used for two bands, yet its 1000
  // bytes are added once, giving 1000 + 2000.
  EXPECT_STREQ(name, "a.tif, b.tif");
  ASSERT_EQ(meta.getInputFileSize(size), CV_OK);
  EXPECT_EQ(size, 3000.0);

  // Background: a's bands where they come from a, the type minimum for b's
  // band and for the band without a source.
  ASSERT_NE(f->getBackgroundPixel(), nullptr);
  // Output band 0 comes from band 1 of a, hence 22, and output band 2 from band 0 of a, hence 11.
  EXPECT_EQ(f->getBackgroundPixel()->getSampleValueUint8(0), 22);
  EXPECT_EQ(f->getBackgroundPixel()->getSampleValueUint8(1), 0);
  EXPECT_EQ(f->getBackgroundPixel()->getSampleValueUint8(2), 11);
  EXPECT_EQ(f->getNoDataPixel(), nullptr);
  EXPECT_EQ(f->getMaxDynamicRange().getSampleValueUint8(0), 200);
  EXPECT_EQ(f->getMaxDynamicRange().getSampleValueUint8(1), 250);
  // The band without a source gets the type's maximum here, as its background gets the type's
  // minimum.
  EXPECT_EQ(f->getMaxDynamicRange().getSampleValueUint8(3), 255);
  EXPECT_EQ(f->getMinDynamicRange().getSampleValueUint8(1), 5);

  // Setting the height on the filter has to reach both sources, because one output strip is put
  // together from a strip of each.
  ASSERT_EQ(f->setStripHeight(4), CV_OK);
  EXPECT_EQ(a->getStripHeight(), 4);
  EXPECT_EQ(b->getStripHeight(), 4);
  CVISceneBuffer buf(CVIPixel(CVIColorSpace::RGBK, 4, CVIDataType::Uint8), 6, 10);
  // Fills the 6 x 10 = 60 bytes of each band with a nonzero value, so the zeros expected in band 3
  // must have been written by the read.
  for (uint16_t j = 0; j < 4; ++j) std::memset(buf.getWindowBandData(j), 0x5A, 60);
  ASSERT_EQ(f->read(CVIScene(0, 0, 6, 10, 1.0), buf), CV_OK);
  EXPECT_EQ(a->strips, 3);
  EXPECT_EQ(b->strips, 3);
  // Although a supplies two output bands, it is begun once and read once per strip.
  EXPECT_EQ(a->begins, 1);
  EXPECT_EQ(b->ends, 1);
  for (uint32_t r = 0; r < 10; ++r)
    for (uint32_t c = 0; c < 6; ++c) {
      ASSERT_EQ(cvtest::sampleAt<uint8_t>(buf, 0, c, r), expected(1, c, r));
      ASSERT_EQ(cvtest::sampleAt<uint8_t>(buf, 1, c, r), expected(0, c, r, 50));
      ASSERT_EQ(cvtest::sampleAt<uint8_t>(buf, 2, c, r), expected(0, c, r));
      ASSERT_EQ(cvtest::sampleAt<uint8_t>(buf, 3, c, r), 0);  // no source: zeros
    }
}

TEST(BandSelectFilter, RefusesBadBandsAndMixedTypes) {
  {
    FakeStage* src = source(3);
    CVIBandSelectFilter* f = CVIBandSelectFilter::create();
    // A source with three bands has indices 0 to 2, so 3 is the first one out of range.
    const uint16_t bands[] = {0, 3};
    EXPECT_EQ(f->initialize(src, bands, 2, CVIColorSpace::Multispectral), 50231u);
    src->release();
    // A refused initialization still leaves both objects to the test, which has to release each of
    // them.
    f->release();
  }
  {
    FakeStage* a = source(1);
    // Both sources have the same size and colour space, so the sample type is the one thing left
    // to refuse.
    FakeStage* b = FakeStage::make(6, 10, multi(1, CVIDataType::Uint16));
    CVIImageStage* stages[] = {a, b};
    const int32_t bands[] = {0, 0};
    CVIBandSelectFilter* f = CVIBandSelectFilter::create();
    EXPECT_EQ(f->initialize(stages, bands, 2, CVIColorSpace::Multispectral), CV_IMG_DATA_TYPE_MISMATCH);
    a->release();
    b->release();
    f->release();
  }
  {  // RGB needs three bands
    FakeStage* src = source(3);
    CVIBandSelectFilter* f = CVIBandSelectFilter::create();
    const uint16_t bands[] = {0, 1};
    EXPECT_EQ(f->initialize(src, bands, 2, CVIColorSpace::RGB), CV_IMG_BAND_COUNT_MISMATCH);
    src->release();
    f->release();
  }
}

TEST(BandSelectFilter, FailedBeginEndsTheSourcesAlreadyBegun) {
  FakeStage* a = source(1);
  FakeStage* b = source(1);
  // This makes the start of a read fail, not the initialization, so the filter can be set up
  // normally first.
  b->beginStatus = 4711;
  CVIImageStage* stages[] = {a, b};
  const int32_t bands[] = {0, 0};
  CVIBandSelectFilter* f = CVIBandSelectFilter::create();
  ASSERT_EQ(f->initialize(stages, bands, 2, CVIColorSpace::Multispectral), CV_OK);
  Held<CVIBandSelectFilter> head(f);
  CVISceneBuffer buf(multi(2), 6, 10);
  EXPECT_EQ(f->read(CVIScene(0, 0, 6, 10, 1.0), buf), 4711u);
  EXPECT_EQ(a->begins, 1);
  // Sources are begun in order, so a is already open when b fails. It must be ended exactly once,
  // and no strip may have been requested from it.
  EXPECT_EQ(a->ends, 1);
  EXPECT_EQ(a->strips, 0);
  // The counters are read before these references are given up; the filter itself is released
  // later, when head goes out of scope.
  a->release();
  b->release();
}
