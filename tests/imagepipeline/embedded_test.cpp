/*
 * Places a small source image on a larger canvas and checks what lands in the caller's buffer and
 * how the source was read to get there. The fake source counts its begins, ends and strips and
 * records the planes it filled, which separates direct reads from merges through strip buffers.
 * Most tests initialize with an offset and optional background and no-data pixels, read a scene,
 * then compare each pixel with a formula for the source or with the fill value. Source samples lie
 * between 1 and 200, so fill values outside that range cannot be mistaken for them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIEmbeddedImage.h"
#include "imagepipeline/readers/CVIBandBufferSet.h"
#include "tests/imagepipeline/filter_fake_stage.h"

using namespace Corvane;
using cvtest::FakeStage;
using cvtest::Held;

namespace {

CVIPixel gray8() { return CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8); }

// Column and row come first here and the band last, unlike sampleAt, which takes the band first.
uint8_t at(const CVISceneBuffer& b, uint32_t c, uint32_t r, uint16_t band = 0) {
  return cvtest::sampleAt<uint8_t>(b, band, c, r);
}

// Source sample (c, r) = 1 + (c + 3r) % 200: never 0, so a zero no-data
// pixel matches none of them.
FakeStage* source(uint32_t w, uint32_t h) {
  FakeStage* s = FakeStage::make(w, h, gray8());
  s->fillBand<uint8_t>(0, [](uint32_t c, uint32_t r) { return 1 + (c + 3 * r) % 200; });
  return s;
}
// Repeats the fill formula of source() and must change together with it. Coordinates are relative
// to the source, so canvas positions need the offset taken off first and must not become negative.
uint8_t srcValue(int64_t c, int64_t r) { return (uint8_t)(1 + (c + 3 * r) % 200); }

CVIPixel grayValue(uint8_t v) {
  CVIPixel p = gray8();
  p.setSampleValueUint8(0, v);
  return p;
}

// Covers the whole allocation, including anything outside a window, and sets bytes rather than
// samples.
void fillBuffer(CVISceneBuffer& b, uint8_t v) {
  for (uint16_t band = 0; band < b.getNumBands(); ++band)
    std::memset(b.getTotalBandData(band), v,
                (size_t)b.getTotalNumCols() * b.getTotalNumRows() * b.getBandBytes(band));
}

}  // namespace

TEST(EmbeddedImage, SameSizeCanvasIsAWindowOntoTheCallersBuffer) {
  Held<FakeStage> src(source(20, 40));
  Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
  ASSERT_EQ(e->initialize(src.get(), 20, 40, 0, 0, nullptr, nullptr), CV_OK);
  CVISceneBuffer buf(gray8(), 20, 40);
  ASSERT_EQ(e->read(CVIScene(0, 0, 20, 40, 1), buf), CV_OK);
  // Strips are 16 rows high, so 40 rows take three: 16, 16 and 8.
  ASSERT_EQ(src->bandPlanes.size(), 3u);
  // Strip k starts k x 16 rows of 20 bytes into the caller's plane. Equal addresses prove that the
  // source wrote there directly, with no copy in between.
  for (size_t k = 0; k < 3; ++k)
    EXPECT_EQ(src->bandPlanes[k][0], static_cast<uint8_t*>(buf.getWindowBandData(0)) + k * 16 * 20);
  EXPECT_EQ(src->begins, 1);
  EXPECT_EQ(src->ends, 1);
  for (uint32_t r = 0; r < 40; ++r)
    for (uint32_t c = 0; c < 20; ++c) ASSERT_EQ(at(buf, c, r), srcValue(c, r));
}

// A source whose top lies 10 rows into the read: strip 0 holds background
// and a separate 6-row source read; later strips line up with the source's.
TEST(EmbeddedImage, SourceStartingInsideAStrip) {
  Held<FakeStage> src(source(30, 40));
  Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
  const CVIPixel bg = grayValue(250);
  ASSERT_EQ(e->initialize(src.get(), 40, 60, 4, 10, &bg, nullptr), CV_OK);
  CVISceneBuffer buf(gray8(), 40, 60);
  ASSERT_EQ(e->read(CVIScene(0, 0, 40, 60, 1), buf), CV_OK);
  // Strip 0 ends at canvas row 15 and so holds source rows 0 to 5. The next two take 16 rows each,
  // up to source row 37, and the last takes rows 38 and 39.
  EXPECT_EQ(src->stripRows, (std::vector<int32_t>{6, 16, 16, 2}));
  // The 6 rows of strip 0 are a read of their own and the aligned strips share a second one, hence
  // two begins, each with its end.
  EXPECT_EQ(src->begins, 2);
  EXPECT_EQ(src->ends, 2);
  for (uint32_t r = 0; r < 60; ++r)
    for (uint32_t c = 0; c < 40; ++c) {
      const bool inside = c >= 4 && c < 34 && r >= 10 && r < 50;
      ASSERT_EQ(at(buf, c, r), inside ? srcValue(c - 4, r - 10) : 250) << c << "," << r;
    }
}

TEST(EmbeddedImage, NegativeAndFractionalOffsets) {
  Held<FakeStage> src(source(30, 40));
  Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
  const CVIPixel bg = grayValue(0);
  // -4.6 rounds to -5 at magnification 1 and to -2 at 0.5.
  ASSERT_EQ(e->initialize(src.get(), 30, 40, -4.6, -3.2, &bg, nullptr), CV_OK);
  // The offset is scaled first and rounded afterwards: -4.6 x 0.5 = -2.3 gives -2. Halving the
  // already rounded -5 would give -2.5 instead.
  EXPECT_EQ(e->xAt(1), -5);
  EXPECT_EQ(e->yAt(1), -3);
  EXPECT_EQ(e->xAt(0.5), -2);
  CVISceneBuffer buf(gray8(), 30, 40);
  ASSERT_EQ(e->read(CVIScene(0, 0, 30, 40, 1), buf), CV_OK);
  for (uint32_t r = 0; r < 40; ++r)
    for (uint32_t c = 0; c < 30; ++c) {
      // The source is shifted left by 5 and up by 3, so canvas columns 25 to 29 and rows 37 to 39
      // have no source pixel and must hold the background.
      const bool inside = c + 5 < 30 && r + 3 < 40;
      ASSERT_EQ(at(buf, c, r), inside ? srcValue(c + 5, r + 3) : 0) << c << "," << r;
    }
}

TEST(EmbeddedImage, SceneOffTheSourceReadsNothing) {
  Held<FakeStage> src(source(10, 10));
  Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
  const CVIPixel bg = grayValue(9);
  ASSERT_EQ(e->initialize(src.get(), 100, 100, 50, 50, &bg, nullptr), CV_OK);
  CVISceneBuffer buf(gray8(), 40, 40);
  ASSERT_EQ(e->read(CVIScene(0, 0, 40, 40, 1), buf), CV_OK);
  // The scene ends at column and row 39 and the source starts at 50, so the source must not even
  // be begun, and the read costs nothing.
  EXPECT_EQ(src->begins, 0);
  EXPECT_EQ(src->strips, 0);
  EXPECT_EQ(e->getReadCost(CVIScene(0, 0, 40, 40, 1)), 0);
  CVIScene clipped;
  EXPECT_FALSE(e->getClippedScene(CVIScene(0, 0, 40, 40, 1), clipped));
  for (uint32_t r = 0; r < 40; ++r)
    for (uint32_t c = 0; c < 40; ++c) ASSERT_EQ(at(buf, c, r), 9);
}

// The background pixel's bytes land in every band, at every sample size.
TEST(EmbeddedImage, BackgroundFillBytes) {
  const CVIPixel rgb16(CVIColorSpace::RGB, 3, CVIDataType::Uint16);
  Held<FakeStage> src(FakeStage::make(4, 4, rgb16));
  for (uint16_t b = 0; b < 3; ++b) src->fillBand<uint16_t>(b, [b](uint32_t, uint32_t) { return 100 + b; });
  CVIPixel bg(rgb16);
  // Each value has a different low and high byte, so swapped bytes would show: 0x1234 must be
  // stored as 0x34, then 0x12.
  const uint16_t v[3] = {0x1234, 0xABCD, 0x0007};
  bg.setSampleValuesUint16(v);
  Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
  ASSERT_EQ(e->initialize(src.get(), 8, 6, 2, 1, &bg, nullptr), CV_OK);
  CVISceneBuffer buf(rgb16, 8, 6);
  ASSERT_EQ(e->read(CVIScene(0, 0, 8, 6, 1), buf), CV_OK);
  for (uint16_t b = 0; b < 3; ++b) {
    const uint8_t* plane = static_cast<const uint8_t*>(buf.getWindowBandData(b));
    // Pixel (0, 0) little-endian, then pixel (3, 2) from the source.
    EXPECT_EQ(plane[0], v[b] & 0xFF);
    EXPECT_EQ(plane[1], v[b] >> 8);
    // The source covers canvas columns 2 to 5 and rows 1 to 4, so (3, 2) lies inside it, while (6,
    // 5) lies just past its lower right corner.
    EXPECT_EQ(cvtest::sampleAt<uint16_t>(buf, b, 3, 2), 100 + b);
    EXPECT_EQ(cvtest::sampleAt<uint16_t>(buf, b, 6, 5), v[b]);
  }
}

// Without a background pixel (none given, none in the source) the canvas
// off the source keeps what the caller's buffer held.
TEST(EmbeddedImage, NoBackgroundLeavesTheBuffer) {
  Held<FakeStage> src(source(5, 5));
  Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
  ASSERT_EQ(e->initialize(src.get(), 10, 10, 5, 5, nullptr, nullptr), CV_OK);
  EXPECT_FALSE(e->getFillBackground());
  CVISceneBuffer buf(gray8(), 10, 10);
  fillBuffer(buf, 0xAB);
  ASSERT_EQ(e->read(CVIScene(0, 0, 10, 10, 1), buf), CV_OK);
  EXPECT_EQ(at(buf, 0, 0), 0xAB);
  // Column 9 is within the source's columns, but row 4 is the last row above it, so this guards
  // the edge.
  EXPECT_EQ(at(buf, 9, 4), 0xAB);
  EXPECT_EQ(at(buf, 5, 5), srcValue(0, 0));
}

// A no-data pixel makes the rows merge: source pixels equal to it let the
// buffer show through, others replace it. Lent strip buffers are used and
// not deleted.
TEST(EmbeddedImage, NoDataPixelsMergeThroughLentBuffers) {
  Held<FakeStage> src(source(6, 6));
  src->set<uint8_t>(0, 2, 2, 0);
  src->set<uint8_t>(0, 3, 2, 0);
  const CVIPixel nd = grayValue(0);
  // Declared before the filter that borrows it, so it is destroyed after that filter has been
  // released.
  CVIBandBufferSet shared(gray8());
  Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
  // The buffers are lent before initialization, and the filter reads into them instead of
  // allocating its own.
  ASSERT_EQ(e->setStripBuffers(&shared), CV_OK);
  ASSERT_EQ(e->initialize(src.get(), 6, 6, 0, 0, nullptr, &nd), CV_OK);
  CVISceneBuffer buf(gray8(), 6, 6);
  fillBuffer(buf, 77);
  ASSERT_EQ(e->read(CVIScene(0, 0, 6, 6, 1), buf), CV_OK);
  EXPECT_EQ(at(buf, 2, 2), 77);
  EXPECT_EQ(at(buf, 3, 2), 77);
  EXPECT_EQ(at(buf, 4, 2), srcValue(4, 2));
  EXPECT_EQ(at(buf, 0, 0), srcValue(0, 0));
  // Merging needs the source pixels and the old buffer contents at the same time, so the source
  // cannot write straight into the caller's plane as it does without a no-data pixel.
  EXPECT_NE(src->bandPlanes[0][0], buf.getWindowBandData(0));  // read aside
  EXPECT_EQ(src->bandPlanes[0][0], shared.getBandPointer(0));
}

// A read that stops before its last strip: decodeEnd ends the open source
// read once.
TEST(EmbeddedImage, ReadStoppedEarlyEndsTheSourceRead) {
  Held<FakeStage> src(source(10, 64));
  Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
  ASSERT_EQ(e->initialize(src.get(), 10, 64, 0, 0, nullptr, nullptr), CV_OK);
  CVISceneBuffer buf(gray8(), 10, 64);
  ASSERT_EQ(e->readBegin(CVIScene(0, 0, 10, 64, 1)), CV_OK);
  EXPECT_EQ(src->begins, 0);  // begun with the first strip that needs it
  // Two of the four strips are read, which leaves the source read open when readEnd is called.
  for (int32_t i = 0; i < 2; ++i) {
    CVISceneBuffer w(buf, 0, 16 * i, 10, 16);
    ASSERT_EQ(e->readStrip(w, e->getStripScene(i)), CV_OK);
  }
  EXPECT_EQ(src->begins, 1);
  ASSERT_EQ(e->readEnd(), CV_OK);
  EXPECT_EQ(src->ends, 1);
}

TEST(EmbeddedImage, PixelChecksAndGeoCoordinates) {
  Held<FakeStage> src(source(10, 10));
  src->setGeoCoord(CVIGeoCoord(1000, 5000, 2, -2, 0, 0, "LOCAL_CS[\"m\"]"));
  src->setMagnification(0.5, 1);
  const CVIPixel rgb(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  const CVIPixel g16(CVIColorSpace::Grayscale, 1, CVIDataType::Uint16);
  {
    Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
    // A background pixel with other bands (50017) and a no-data pixel with another data type
    // (50016) are refused, and each attempt uses a new filter.
    EXPECT_EQ(e->initialize(src.get(), 20, 20, 0, 0, &rgb, nullptr), 50017);
  }
  {
    Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
    EXPECT_EQ(e->initialize(src.get(), 20, 20, 0, 0, nullptr, &g16), 50016);
  }
  Held<CVIEmbeddedImage> e(CVIEmbeddedImage::create());
  ASSERT_EQ(e->initialize(src.get(), 30, 25, 5, 3, nullptr, nullptr), CV_OK);
  EXPECT_EQ(e->getWidth(), 30u);
  EXPECT_EQ(e->getHeight(), 25u);
  // The canvas corner lies 5 columns left of and 3 rows above the source's: x = 1000 - 5 x 2 = 990
  // and y = 5000 + 3 x 2 = 5006.
  EXPECT_EQ(e->getGeoCoord().getX(), 990);
  EXPECT_EQ(e->getGeoCoord().getY(), 5006);
  EXPECT_STREQ(e->getGeoCoord().getWKT(), "LOCAL_CS[\"m\"]");
  CVIScene mapped;
  ASSERT_TRUE(e->mapSceneToSource(CVIScene(0, 0, 30, 25, 1), mapped));
  // The whole canvas maps to the whole source, because the part of the scene beyond the source's
  // edges is clipped off.
  EXPECT_EQ(mapped, CVIScene(0, 0, 10, 10, 1));
  ASSERT_TRUE(e->mapSceneToSource(CVIScene(6, 4, 2, 2, 0.5), mapped));  // offsets (3, 2) at 0.5
  // Halves round up, so 5 x 0.5 = 2.5 becomes 3 and 3 x 0.5 = 1.5 becomes 2, and the scene corner
  // maps to (6 - 3, 4 - 2).
  EXPECT_EQ(mapped, CVIScene(3, 2, 2, 2, 0.5));
}
