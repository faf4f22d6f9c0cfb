/*
 * Drives the image stage through small in-memory readers and checks scene validation, reading in
 * strips, fills, image properties and reference counting. A read calls decodeBegin, then
 * decodeStrip from the top strip down, then decodeEnd; RecordingReader logs these calls and leaves
 * row numbers in the buffer, and the tests compare both. Progress counts the reports and interrupt
 * checks made along the way. Fixture keeps a reader alive for a test, while the last test works on
 * world files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imagepipeline/core/CVIImageReader.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "foundation/io/CVFilePath.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

CVIPixel rgb8() { return CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint8); }

// A reader that records the decode calls it gets and fills every strip with
// its image row number (band b: row + 10 x b), so that a caller's buffer
// shows which strip landed where.
class RecordingReader : public CVIImageReader {
 public:
  // Returns the reader with the one reference it was created with, so the caller must release it
  // or hand it to a Fixture.
  static RecordingReader* make(uint32_t width, uint32_t height, const CVIPixel& props = rgb8()) {
    RecordingReader* r = new RecordingReader();
    r->initFromImage(nullptr);
    r->setDimensions(width, height);
    r->setPixelProps(props);
    // Comes after setDimensions because the implicit mapping depends on the height: with 40 rows,
    // row 0 lies at Y 39.
    r->setDefaultGeoCoord();
    return r;
  }

  CV_STATUS decodeBegin(const CVIScene& scene) override {
    log.push_back("begin " + std::to_string(scene.getRow()) + "+" + std::to_string(scene.getNumRows()));
    return beginStatus;
  }
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override {
    log.push_back("strip " + std::to_string(strip.getRow()) + "+" + std::to_string(strip.getNumRows()));
    // The count rises before the comparison, so failAtStrip is 1-based and the default -1 never
    // matches. A failing strip is logged and counted but leaves its samples unwritten.
    if (++strips == failAtStrip) return stripStatus;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
      // The window starts at the strip's first sample, while rows lie a full buffer width apart.
      // In a buffer 30 columns wide, row 1 of a 10-column strip starts at plane + 30 and sets 10
      // bytes.
      uint8_t* plane = static_cast<uint8_t*>(buffer.getWindowBandData(b));
      for (int32_t y = 0; y < strip.getNumRows(); ++y)
        std::memset(plane + (size_t)y * buffer.getTotalNumCols(), (strip.getRow() + y + 10 * b) & 0xFF,
                    (size_t)strip.getNumCols());
    }
    return CV_OK;
  }
  CV_STATUS decodeEnd() override {
    log.push_back("end");
    return endStatus;
  }

  std::vector<std::string> log;
  int strips = 0;
  int failAtStrip = -1;
  CV_STATUS beginStatus = CV_OK, stripStatus = CV_OK, endStatus = CV_OK;
};

// Holds the reader's reference for the test's length.
struct Fixture {
  // The holder takes its reference before release gives back the one from creation, which leaves
  // the count at 1. In the other order the count would reach 0 and the reader would be deleted
  // first.
  explicit Fixture(RecordingReader* r) : reader(r) { holder = r; r->release(); }
  RecordingReader* reader;
  CVIRefHolder<> holder;
  RecordingReader* operator->() const { return reader; }
};

class Progress : public CVIProgressDelegate, public CVIInterruptDelegate {
 public:
  CV_STATUS report(float fraction) override {
    fractions.push_back(fraction);
    return CV_OK;
  }
  // Fires once, at the check whose 1-based number is interruptAt; later checks pass again, so
  // readEnd can still complete.
  CV_STATUS check() override { return ++checks == interruptAt ? interruptStatus : CV_OK; }
  std::vector<float> fractions;
  int checks = 0;
  int interruptAt = -1;
  CV_STATUS interruptStatus = 0;
};

}  // namespace

TEST(ImageStage, SceneValidation) {
  Fixture r(RecordingReader::make(100, 100));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A scene that misses the image, or has a NaN or a negative extent, counts as empty; one that
  // overlaps the image but runs past an edge counts as outside. So column 200 gives
  // CV_IMG_EMPTY_SCENE and a width of 1e300 gives CV_IMG_SCENE_OUTSIDE.
  struct Case {
    CVIScene scene;
    CV_STATUS status;
  } cases[] = {
      {CVIScene(0, 0, 100, 100, 1.0), CV_OK},
      {CVIScene(-0.2, 0, 100.2, 100, 1.0), CV_OK},  // leaves only by rounding
      {CVIScene(-1, 0, 101, 100, 1.0), CV_IMG_SCENE_OUTSIDE},
      {CVIScene(200, 0, 10, 10, 1.0), CV_IMG_EMPTY_SCENE},
      {CVIScene(0, 0, 50, 50, 0.5), CV_IMG_MAG_OUT_OF_RANGE},
      {CVIScene(0, 0, 50, 50, nan), CV_IMG_MAG_OUT_OF_RANGE},
      {CVIScene(nan, 0, 10, 10, 1.0), CV_IMG_EMPTY_SCENE},
      {CVIScene(0, 0, nan, 10, 1.0), CV_IMG_EMPTY_SCENE},
      {CVIScene(0, 0, 1e300, 10, 1.0), CV_IMG_SCENE_OUTSIDE},
      {CVIScene(0, 0, -10, 10, 1.0), CV_IMG_EMPTY_SCENE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r->validateScene(c.scene), c.status) << c.scene.getUpperLeftX() << " " << c.scene.getWidth() << " "
                                                   << c.scene.getMagnification();
  }
  uint32_t w = 0, h = 0;
  EXPECT_EQ(r->getDimsAtMag(0.5, w, h), 3u);
  EXPECT_EQ(r->getDimsAtMag(1.0, w, h), CV_OK);
  EXPECT_EQ(w, 100u);
  // readBegin must refuse the scene before it reaches decodeBegin, which would have left an entry
  // in the log.
  EXPECT_EQ(r->readBegin(CVIScene(0, 0, 50, 50, 0.5)), CV_IMG_MAG_OUT_OF_RANGE);
  EXPECT_TRUE(r->log.empty());

  // An image wider than int32 can address: a scene of it on the image is
  // refused instead of saturating its pixel forms.
  Fixture wide(RecordingReader::make(3000000000u, 10));
  // int32 ends at 2147483647, so a width of 3e9 is too large, and so is a start column of 2.5e9.
  // The limit applies to the scene: the first 1000 columns of the same image pass.
  EXPECT_EQ(wide->validateScene(CVIScene(0, 0, 3e9, 10, 1.0)), CV_IMG_SCENE_TOO_LARGE);
  EXPECT_EQ(wide->validateScene(CVIScene(2.5e9, 0, 10, 10, 1.0)), CV_IMG_SCENE_TOO_LARGE);
  EXPECT_EQ(wide->validateScene(CVIScene(0, 0, 1000, 10, 1.0)), CV_OK);
}

TEST(ImageStage, ReadPlacesEveryStripAndReportsProgress) {
  Fixture r(RecordingReader::make(20, 100));
  Progress p;
  r->setProgressDelegate(&p);
  r->setInterruptDelegate(&p);
  CVISceneBuffer buf(rgb8(), 20, 100);
  ASSERT_EQ(r->read(CVIScene(0, 0, 20, 100, 1.0), buf), CV_OK);
  EXPECT_EQ(r->strips, 7);  // 16-row strips
  EXPECT_EQ(r->log.front(), "begin 0+100");
  // Entry 0 is the begin call, so entry 7 is the seventh strip: six strips of 16 rows cover 96 and
  // the last takes the remaining 4.
  EXPECT_EQ(r->log[7], "strip 96+4");
  EXPECT_EQ(r->log.back(), "end");
  // The two leading zeros come from readBegin and from strip 0, which reports its own first row.
  std::vector<float> want = {0.0f, 0.0f};
  // Strip i reports i x 16 / 100, so strip 1 gives 0.16 and strip 6 gives 0.96. The vectors are
  // compared exactly, so the division is done in double and narrowed afterwards.
  for (int i = 1; i < 7; ++i) want.push_back((float)(i * 16 / 100.0));
  want.push_back(1.0f);
  EXPECT_EQ(p.fractions, want);
  // One check in readBegin, one for each of the 7 strips and one in readEnd.
  EXPECT_EQ(p.checks, 9);
  for (uint16_t b = 0; b < 3; ++b)
    for (uint32_t y = 0; y < 100; ++y)
      ASSERT_EQ(static_cast<uint8_t*>(buf.getWindowBandData(b))[y * 20 + 19], y + 10 * b) << y;
  EXPECT_EQ(r->getNumStrips(), 0);  // read state gone after readEnd
}

TEST(ImageStage, SceneOffsetIntoLargerBuffer) {
  Fixture r(RecordingReader::make(20, 100));
  ASSERT_EQ(r->setStripHeight(7), CV_OK);
  CVISceneBuffer buf(rgb8(), 30, 40);  // larger than the scene: accepted
  // Row 50.4 rounds to 50, and 20 rows at 7 a strip give strips of 7, 7 and 6.
  ASSERT_EQ(r->read(CVIScene(2, 50.4, 10, 20, 1.0), buf), CV_OK);
  EXPECT_EQ(r->strips, 3);
  const uint8_t* plane = static_cast<uint8_t*>(buf.getWindowBandData(0));
  // Rows are 30 samples apart, the buffer's width, not the scene's 10. Buffer row 0 holds image
  // row 50.
  for (uint32_t y = 0; y < 20; ++y) EXPECT_EQ(plane[y * 30], 50 + y);
  EXPECT_EQ(plane[20 * 30], 0);  // rows past the scene untouched
  EXPECT_EQ(plane[10], 0);       // columns past the scene untouched
}

TEST(ImageStage, StripHeightBelowOneRefused) {
  Fixture r(RecordingReader::make(10, 10));
  EXPECT_EQ(r->setStripHeight(0), CV_IMG_INVALID_ARGUMENT);
  EXPECT_EQ(r->setStripHeight(-5), CV_IMG_INVALID_ARGUMENT);
  EXPECT_EQ(r->getStripHeight(), 16);
  EXPECT_EQ(r->setStripHeight(3), CV_OK);
  EXPECT_EQ(r->getStripHeight(), 3);

  // A stage that reports 0 itself (a filter forwarding a broken value)
  // stops before any strip arithmetic.
  struct ZeroStrips : RecordingReader {
    // Overriding the getter goes round the check in setStripHeight, so read itself has to catch
    // the 0.
    int32_t getStripHeight() const override { return 0; }
  };
  ZeroStrips* z = new ZeroStrips();
  z->setDimensions(10, 10);
  z->setPixelProps(rgb8());
  CVISceneBuffer buf(rgb8(), 10, 10);
  EXPECT_EQ(z->read(CVIScene(0, 0, 10, 10, 1.0), buf), CV_IMG_INVALID_ARGUMENT);
  EXPECT_TRUE(z->log.empty());
  z->release();
}

TEST(ImageStage, FailuresEndTheReadWithTheirStatus) {
  const CVIScene scene(0, 0, 20, 64, 1.0);
  {  // interrupt at the second strip: readEnd still runs, its status ignored
    Fixture r(RecordingReader::make(20, 64));
    Progress p;
    p.interruptAt = 3;  // readBegin, strip 0, strip 1
    p.interruptStatus = 4242;
    r->setInterruptDelegate(&p);
    r->setProgressDelegate(&p);
    CVISceneBuffer buf(rgb8(), 20, 64);
    EXPECT_EQ(r->read(scene, buf), 4242u);
    // Two strips were decoded by the third check, so a strip's check follows its decode. The 16/64
    // of strip 1 is missing from the reported fractions, so the report follows the check.
    EXPECT_EQ(r->strips, 2);
    EXPECT_EQ(r->log.back(), "end");
    // readEnd still reports the end of the read.
    EXPECT_EQ(p.fractions, (std::vector<float>{0.0f, 0.0f, 1.0f}));
  }
  {  // a decode failure passes through; readEnd runs
    Fixture r(RecordingReader::make(20, 64));
    r->failAtStrip = 2;
    r->stripStatus = 777;
    // Set to show that the first failure wins: 777 must come back although decodeEnd also fails.
    r->endStatus = 999;
    CVISceneBuffer buf(rgb8(), 20, 64);
    EXPECT_EQ(r->read(scene, buf), 777u);
    EXPECT_EQ(r->log.back(), "end");
  }
  {  // only decodeEnd fails
    Fixture r(RecordingReader::make(20, 64));
    r->endStatus = 999;
    CVISceneBuffer buf(rgb8(), 20, 64);
    EXPECT_EQ(r->read(scene, buf), 999u);
  }
  {  // a failed readBegin gets no readEnd
    Fixture r(RecordingReader::make(20, 64));
    r->beginStatus = 55;
    CVISceneBuffer buf(rgb8(), 20, 64);
    EXPECT_EQ(r->read(scene, buf), 55u);
    // Neither decodeStrip nor decodeEnd ran, so a decoder has to tidy up inside a decodeBegin that
    // fails.
    EXPECT_EQ(r->log, (std::vector<std::string>{"begin 0+64"}));
  }
}

TEST(ImageStage, BufferChecksComeBeforeAnyDecode) {
  Fixture r(RecordingReader::make(20, 64));
  const CVIScene scene(0, 0, 20, 64, 1.0);
  // Each case departs from the 20 x 64 RGB Uint8 image in one respect, so the status tells which
  // check refused it.
  struct Case {
    CVIPixel props;
    uint32_t cols, rows;
    CV_STATUS status;
  } cases[] = {
      {rgb8(), 19, 64, CV_IMG_SCENE_BUFFER_SIZE},
      {rgb8(), 20, 63, CV_IMG_SCENE_BUFFER_SIZE},
      {CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint16), 20, 64, CV_IMG_DATA_TYPE_MISMATCH},
      {CVIPixel(CVIColorSpace::Multispectral, 3, CVIDataType::Uint8), 20, 64, CV_IMG_COLOR_SPACE_MISMATCH},
      {CVIPixel(CVIColorSpace::RGB, 4, CVIDataType::Uint8), 20, 64, CV_IMG_BAND_COUNT_MISMATCH},
  };
  for (const Case& c : cases) {
    CVISceneBuffer buf(c.props, c.cols, c.rows);
    EXPECT_EQ(r->read(scene, buf), c.status);
  }
  EXPECT_TRUE(r->log.empty());
}

TEST(ImageStage, FillsAndBackgrounds) {
  Fixture r(RecordingReader::make(10, 10));
  // A 6 x 4 window at column 1, row 1 of an 8 x 6 buffer, so the margin shows whether a fill
  // strays out of the window.
  CVISceneBuffer buf(rgb8(), 8, 6, 1, 1, 6, 4);
  EXPECT_EQ(r->setBackgroundPixel(nullptr), CV_OK);
  EXPECT_EQ(r->getBackgroundPixel(), nullptr);
  EXPECT_EQ(r->fillBackground(CVIScene(0, 0, 3, 2, 1.0), buf), CV_OK);
  EXPECT_EQ(static_cast<uint8_t*>(buf.getTotalBandData(0))[9], 0);

  CVIPixel bg = rgb8();
  const uint8_t values[3] = {7, 8, 9};
  bg.setSampleValuesUint8(values);
  ASSERT_EQ(r->setBackgroundPixel(&bg), CV_OK);
  // Handing the stage its own pixel back keeps it.
  ASSERT_EQ(r->setBackgroundPixel(r->getBackgroundPixel()), CV_OK);
  ASSERT_EQ(r->fillBackground(CVIScene(0, 0, 3, 2, 1.0), buf), CV_OK);
  for (uint16_t b = 0; b < 3; ++b) {
    const uint8_t* plane = static_cast<uint8_t*>(buf.getTotalBandData(b));
    std::string rows;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) rows += plane[y * 8 + x] ? char('0' + plane[y * 8 + x]) : '.';
      rows += '|';
    }
    std::string d(1, char('7' + b));
    // The first four buffer rows are drawn, with dots for zeros: the margin row, two rows with
    // columns 1 to 3 filled, and an unfilled window row. Band 0 shows 7s, band 1 8s and band 2 9s.
    EXPECT_EQ(rows, "........|." + d + d + d + "....|." + d + d + d + "....|........|");
  }

  CVIPixel wide(CVIColorSpace::Grayscale, 1, CVIDataType::Uint64);
  CVISceneBuffer one(wide, 2, 2);
  EXPECT_EQ(CVIImageStage::fillWithPixel(CVIScene(0, 0, 2, 2, 1), one, wide), CV_IMG_UNSUPPORTED_DATA_TYPE);
  CVIPixel f32(CVIColorSpace::Grayscale, 1, CVIDataType::Float32);
  f32.getSample(0).setValueFloat32(2.5f);
  CVISceneBuffer fb(f32, 3, 2);
  // A scene larger than the window fills only the window.
  EXPECT_EQ(CVIImageStage::fillWithPixel(CVIScene(0, 0, 50, 50, 1), fb, f32), CV_OK);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<float*>(fb.getWindowBandData(0))[i], 2.5f);
}

TEST(ImageStage, CostClipAndDerivedPixels) {
  Fixture r(RecordingReader::make(1000, 1000));
  EXPECT_EQ(r->getReadCost(CVIScene(0, 0, 1000, 1000, 1.0)), 2929);
  CVIScene out;
  // The 50 x 50 scene loses 10 columns on the left and, since the rows end at 1000, 40 rows at the
  // bottom, which leaves 40 x 10 at column 0, row 990.
  EXPECT_TRUE(r->getClippedScene(CVIScene(-10, 990, 50, 50, 1.0), out));
  EXPECT_EQ(out, CVIScene(0, 990, 40, 10, 1.0));
  EXPECT_FALSE(r->getClippedScene(CVIScene(2000, 0, 5, 5, 1.0), out));
  EXPECT_EQ(out, CVIScene(2000, 0, 5, 5, 1.0));

  EXPECT_TRUE(r->isFullDynamicRange());
  CVIPixel lo = rgb8(), hi = rgb8();
  hi.setAllSamplesUint8(200);
  ASSERT_EQ(r->setDynamicRange(lo, hi), CV_OK);
  EXPECT_FALSE(r->isFullDynamicRange());
  ASSERT_EQ(r->setDynamicRange(r->getMinDynamicRange(), r->getMaxDynamicRange()), CV_OK);
  EXPECT_EQ(r->getMaxDynamicRange().getSampleValueUint8(2), 200);

  // Black means full ink in the subtractive spaces, hence 255 in the CMY and CMYK bands, while the
  // alpha band is 255 because the pixel is opaque.
  struct Case {
    CVIColorSpace cs;
    uint16_t bands;
    std::vector<uint8_t> black;
  } cases[] = {
      {colorSpaceWithAlpha(CVIColorSpace::RGB), 4, {0, 0, 0, 255}},
      {CVIColorSpace::CMYK, 4, {255, 255, 255, 255}},
      {CVIColorSpace::CMY, 3, {255, 255, 255}},
      {CVIColorSpace::Grayscale, 1, {0}},
  };
  for (const Case& c : cases) {
    Fixture img(RecordingReader::make(4, 4, CVIPixel(c.cs, c.bands, CVIDataType::Uint8)));
    // The caller owns the returned pixel and deletes it after the comparison.
    CVIPixel* p = img->makeBackgroundPixel();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> got;
    for (uint16_t i = 0; i < p->getNumBands(); ++i) got.push_back(p->getSampleValueUint8(i));
    EXPECT_EQ(got, c.black) << colorSpaceCode(c.cs);
    delete p;
  }
}

TEST(ImageStage, ReaderPropertiesAndInitialisation) {
  Fixture r(RecordingReader::make(50, 40));
  EXPECT_TRUE(r->isSelective());
  EXPECT_EQ(r->getPixelMask(), nullptr);
  EXPECT_TRUE(r->isGeoCoordImplicit());
  // Y falls by 1 a row from 39, which puts the last of the 40 rows at 0.
  EXPECT_EQ(r->getGeoCoord().getY(), 39.0);
  EXPECT_EQ(r->getGeoCoord().getYResolution(), -1.0);
  ASSERT_EQ(r->setGeoCoord(CVIGeoCoord(100, 200, 2, -2, 0, 0, "WKT")), CV_OK);
  EXPECT_FALSE(r->isGeoCoordImplicit());
  ASSERT_EQ(r->setPrecision(5), CV_OK);
  EXPECT_EQ(r->getPixelProps().getSample(2).getBitsPerSample(), 5);
  EXPECT_EQ(r->getMinDynamicRange().getSample(0).getBitsPerSample(), 8);

  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  ASSERT_EQ(w.setString("USER::NOTE", "kept"), CV_OK);
  ASSERT_EQ(w.setDimensions(50, 40), CV_OK);
  ASSERT_EQ(r->setMetadata(&db), CV_OK);
  // The stage's own database handed back must survive the empty-then-merge.
  ASSERT_EQ(r->setMetadata(&r->getMetadata()), CV_OK);
  EXPECT_EQ(r->getMetadata().getRecordCount(), 3u);

  // A copy of the whole image, without the image-property tags.
  Fixture copy(RecordingReader::make(1, 1));
  ASSERT_EQ(copy->initFromImage(r.reader), CV_OK);
  EXPECT_EQ(copy->getWidth(), 50u);
  EXPECT_EQ(copy->getHeight(), 40u);
  EXPECT_FALSE(copy->isGeoCoordImplicit());
  EXPECT_STREQ(copy->getGeoCoord().getWKT(), "WKT");
  EXPECT_EQ(copy->getPixelProps().getSample(0).getBitsPerSample(), 5);
  // The source held three records, the note and two from setDimensions; the dimension records stay
  // behind.
  EXPECT_EQ(copy->getMetadata().getRecordCount(), 1u);
  EXPECT_TRUE(copy->getMetadata().has("USER::NOTE"));

  // Properties from tags: a background, geo coordinates.
  CVIMetadataDatabase tags;
  CVIMetadataWriteAccessor tw(&tags);
  CVIPixel bg = rgb8();
  bg.setAllSamplesUint8(3);
  ASSERT_EQ(tw.setPixelProps(rgb8(), false), CV_OK);
  ASSERT_EQ(tw.setBackgroundPixel(bg), CV_OK);
  ASSERT_EQ(tw.setGeoCoord(CVIGeoCoord(5, 6, 1, -1, 0, 0, nullptr)), CV_OK);
  Fixture fromTags(RecordingReader::make(50, 40));
  ASSERT_EQ(fromTags->setMetadata(&tags), CV_OK);
  CVIPixel props = rgb8();
  ASSERT_EQ(fromTags->initFromMetadata(&tags, props, true, true), CV_OK);
  ASSERT_NE(fromTags->getBackgroundPixel(), nullptr);
  EXPECT_EQ(fromTags->getBackgroundPixel()->getSampleValueUint8(1), 3);
  EXPECT_EQ(fromTags->getGeoCoord().getX(), 5.0);
  EXPECT_FALSE(fromTags->isGeoCoordImplicit());
  EXPECT_TRUE(fromTags->isFullDynamicRange());
  EXPECT_EQ(fromTags->getMetadata().getRecordCount(), 0u);
  // Without geo tags the implicit mapping is set.
  CVIMetadataDatabase none;
  ASSERT_EQ(fromTags->initFromMetadata(&none, props, false, true), CV_OK);
  EXPECT_TRUE(fromTags->isGeoCoordImplicit());
  EXPECT_EQ(fromTags->getBackgroundPixel(), nullptr);
}

TEST(ImageStage, RefHolderCountsReferences) {
  RecordingReader* r = RecordingReader::make(1, 1);
  {
    CVIRefHolder<RecordingReader> a(r);
    CVIRefHolder<RecordingReader> b(a);
    b = r;  // same object again
    // Creation, a and b hold one reference each, and assigning the same object to b leaves the
    // count at 3, so this retain returns 4.
    EXPECT_EQ(r->retain(), 4);
    r->release();
  }
  // a and b gave theirs back at the brace, so the count was 1 and is now 2; two releases bring it
  // to 0.
  EXPECT_EQ(r->retain(), 2);
  r->release();
  r->release();
}

TEST(GeoImageReader, WorldFilesReplaceTheNumbersKeepTheWkt) {
  struct Geo : CVIGeoImageReader {
    CV_STATUS decodeBegin(const CVIScene&) override { return CV_OK; }
    CV_STATUS decodeStrip(CVISceneBuffer&, const CVIScene&) override { return CV_OK; }
    CV_STATUS decodeEnd() override { return CV_OK; }
  };
  IoTempDir dir;
  ASSERT_TRUE(dir.write("img.tif", "not read"));
  ASSERT_TRUE(dir.write("img.tfw", "2.5\n0\n0\n-2.5\n1000.25\n2000.75\n"));
  CVIRefHolder<Geo> holder;
  Geo* g = new Geo();
  holder = g;
  g->release();
  // With false the world file beside the image is ignored and the default numbers 0 and -1 stay;
  // with true they give way to 1000.25 and -2.5. The WKT set beforehand stays in both passes.
  for (bool use : {false, true}) {
    ASSERT_EQ(g->init(use), CV_OK);
    g->setDimensions(10, 10);
    ASSERT_EQ(g->setDefaultGeoCoord(), CV_OK);
    CVIGeoCoord withWkt(g->getGeoCoord());
    withWkt.setWKT("LOCAL_CS[\"x\"]");
    ASSERT_EQ(g->setGeoCoord(withWkt), CV_OK);
    // Starts as true so that the false expected in the first pass must come from the call.
    bool found = true;
    ASSERT_EQ(g->readWorldFileFor(CVFileSpec(dir.file("img.tif").c_str()), found, true), CV_OK);
    EXPECT_EQ(found, use);
    EXPECT_EQ(g->getGeoCoord().getX(), use ? 1000.25 : 0.0);
    EXPECT_EQ(g->getGeoCoord().getYResolution(), use ? -2.5 : -1.0);
    EXPECT_STREQ(g->getGeoCoord().getWKT(), "LOCAL_CS[\"x\"]");
  }
  bool found = true;
  // A missing world file is no error: the call succeeds, clears found and leaves the coordinates
  // from the last pass of the loop.
  ASSERT_EQ(g->readWorldFileFor(CVFileSpec(dir.file("other.tif").c_str()), found, false), CV_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(g->getGeoCoord().getX(), 1000.25);
}
