// The raw recomposer over objects that tools/georaster-load stored: which
// blocks a scene opens and where each lands, the pixels of every
// interleaving and of band blocks smaller than the band count (stacked)
// against gdal_translate's, and the statuses of missing and malformed
// blocks.
#include <gtest/gtest.h>

#include "ComponentTestUtil.h"
#include "georaster/model/GeoRasterStatus.h"
#include "georaster/recompose/CVDBArrayImageStageManager.h"
#include "georaster/recompose/RawRecomposer.h"
#include "imagepipeline/core/CVIRawImageReader.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIMosaicFilter.h"

using namespace Corvane;
using namespace cvtest;

namespace {

class RawRecomposerTest : public GeoRasterTest {
 protected:
  void SetUp() override {
    GeoRasterTest::SetUp();
    fixture = gradientFixtureDir();
    ASSERT_FALSE(fixture.empty());
  }
  bool load(const std::string& options) {
    std::string out;
    const int status = runGeoRasterLoad(db, "-q " + options + " '" + fixture + "/gradient.tif'", &out);
    EXPECT_EQ(status, 0) << out;
    return status == 0;
  }
  // The object's image with its properties read.
  ImageRef<GeoRasterImage> loaded(int64_t id) {
    ImageRef<GeoRasterImage> image = openImage(id);
    EXPECT_EQ(image->loadProperties(), 0u);
    return image;
  }
  static ImageRef<RawRecomposer> recomposer(GeoRasterImage* image) {
    ImageRef<RawRecomposer> r(RawRecomposer::create());
    EXPECT_EQ(r->initialize(image), 0u);
    return r;
  }
  // A read of the stage, pixel-interleaved; empty with *status on failure.
  static Pixels read(RawRecomposer* r, const CVIScene& scene, CV_STATUS* status = nullptr) {
    CVISceneBuffer buffer(r->getPixelProps(), (uint32_t)scene.getNumCols(), (uint32_t)scene.getNumRows());
    const CV_STATUS s = r->read(scene, buffer);
    if (status) *status = s;
    if (s != CV_OK) return {};
    const int bands = r->getNumBands();
    Pixels out(buffer.getNumPixels() * bands);
    EXPECT_EQ(buffer.exportData(out.data(), bands, (int32_t)buffer.getNumCols() * bands, 1), 0u);
    return out;
  }
  // The gradient's window as gdal_translate cuts it out.
  Pixels reference(int x, int y, int w, int h) {
    const std::string out = tmp.path() + "/ref.raw";
    EXPECT_TRUE(run("gdal_translate -q -of ENVI -co INTERLEAVE=BIP -srcwin " + std::to_string(x) + " " +
                    std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) + " '" + fixture +
                    "/gradient.tif' '" + out + "'"));
    return readFile(out);
  }

  std::string fixture;
  IoTempDir tmp;
};

}  // namespace

// 1000 x 600 pixels, 3 bands, blocks of 256 x 256 x 3, BIP: every scene
// opens the 12 blocks, each read as a full 256 x 256 pixel-interleaved
// block placed by its numbers, so the block of row 2, column 3 has its
// upper-left pixel at (768, 88) with y resolution -1.
TEST_F(RawRecomposerTest, EveryBlockOfLevelZeroForAnyScene) {
  ASSERT_TRUE(load("-i 1 -l BIP"));
  ImageRef<GeoRasterImage> image = loaded(1);
  ImageRef<RawRecomposer> r = recomposer(image.get());
  EXPECT_EQ(r->getLayout(), CVIRawImageReader::LAYOUT_PIXEL_INTERLEAVED);
  EXPECT_EQ(r->getWidth(), 1000u);
  EXPECT_EQ(r->getHeight(), 600u);
  EXPECT_TRUE(r->getGeoCoord().equals(image->getGeoCoord()));
  EXPECT_EQ(r->getMosaic(), nullptr);

  const CVIScene onePixel(999, 599, 1, 1, 1.0);
  ASSERT_EQ(r->prepareForScene(&onePixel), 0u);
  CVDBArrayImageStageManager* blocks = r->getStageManager();
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(blocks->getNumBlocks(), 12u);
  EXPECT_EQ(blocks->getNumOpenStreams(), 12u);
  EXPECT_EQ(blocks->getNumberOfImages(), 12);
  ASSERT_NE(r->getMosaic(), nullptr);
  EXPECT_EQ(r->getMosaic()->getNumImages(), 12);
  for (size_t i = 0; i < blocks->getNumBlocks(); ++i) {
    const CVIRawImageReader* block = blocks->getBlockReader(i);
    ASSERT_NE(block, nullptr);
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(block->getWidth(), 256u);
    EXPECT_EQ(block->getHeight(), 256u);
    EXPECT_EQ(block->getLayout(), CVIRawImageReader::LAYOUT_PIXEL_INTERLEAVED);
    EXPECT_EQ(block->getGeoCoord().getX(), 256.0 * (i % 4));
    EXPECT_EQ(block->getGeoCoord().getY(), 600.0 - 256.0 * (i / 4));
    EXPECT_EQ(block->getGeoCoord().getXResolution(), 1.0);
    EXPECT_EQ(block->getGeoCoord().getYResolution(), -1.0);
  }
  EXPECT_EQ(blocks->getBlockReader(11)->getGeoCoord().getX(), 768.0);
  EXPECT_EQ(blocks->getBlockReader(11)->getGeoCoord().getY(), 88.0);
  EXPECT_EQ(read(r.get(), onePixel), reference(999, 599, 1, 1));

  // A null scene closes every block: reads answer 4 until the next scene.
  ASSERT_EQ(r->prepareForScene(nullptr), 0u);
  EXPECT_EQ(r->getStageManager(), nullptr);
  EXPECT_EQ(r->getMosaic(), nullptr);
  CV_STATUS s = 0;
  EXPECT_TRUE(read(r.get(), onePixel, &s).empty());
  EXPECT_EQ(s, 4u);
}

TEST_F(RawRecomposerTest, ReadBeforeAnySceneAnswers4) {
  ASSERT_TRUE(load("-i 1"));
  ImageRef<GeoRasterImage> image = loaded(1);
  ImageRef<RawRecomposer> r = recomposer(image.get());
  CV_STATUS s = 0;
  EXPECT_TRUE(read(r.get(), CVIScene(0, 0, 10, 10, 1.0), &s).empty());
  EXPECT_EQ(s, 4u);
}

// Each interleaving (and an interleaving no code names, which reads the
// blocks as band-sequential), each band block size, read whole and in a
// window across block edges, equals GDAL's pixels. Band blocks of 1 or 2
// bands over 3 are stacked: the blocks of one position become one image.
TEST_F(RawRecomposerTest, InterleavingsAndBandBlocksGiveGdalsPixels) {
  struct Case {
    const char* options;
    bool readAsUnknown;
    int32_t layout;
    size_t blocks;
  } cases[] = {
      {"-l BIP", false, CVIRawImageReader::LAYOUT_PIXEL_INTERLEAVED, 12},
      {"-l BIL", false, CVIRawImageReader::LAYOUT_LINE_INTERLEAVED, 12},
      {"-l BSQ", false, CVIRawImageReader::LAYOUT_BAND_SEQUENTIAL, 12},
      {"-l BSQ", true, CVIRawImageReader::LAYOUT_BAND_SEQUENTIAL, 12},
      {"-l BSQ -b 256x256x1", false, CVIRawImageReader::LAYOUT_BAND_SEQUENTIAL, 36},
      {"-l BIP -b 256x256x2", false, CVIRawImageReader::LAYOUT_PIXEL_INTERLEAVED, 24},
      {"-l BIL -b 300x200x2", false, CVIRawImageReader::LAYOUT_LINE_INTERLEAVED, 24},
  };
  const Pixels whole = reference(0, 0, 1000, 600), window = reference(250, 190, 300, 140);
  int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.readAsUnknown ? " read as unknown" : ""));
    ASSERT_TRUE(load("-i " + std::to_string(++id) + " " + c.options));
    ImageRef<GeoRasterImage> image = loaded(id);
    if (c.readAsUnknown) image->setInterleaving(GeoRasterInterleaving::Unknown);
    ImageRef<RawRecomposer> r = recomposer(image.get());
    EXPECT_EQ(r->getLayout(), c.layout);
    for (const CVIScene& scene : {CVIScene(0, 0, 1000, 600, 1.0), CVIScene(250, 190, 300, 140, 1.0)}) {
      ASSERT_EQ(r->prepareForScene(&scene), 0u);
      EXPECT_EQ(r->getStageManager()->getNumBlocks(), c.blocks);
      EXPECT_EQ(r->getStageManager()->getNumberOfImages(), 12);
      CV_STATUS s = 1;
      const Pixels got = read(r.get(), scene, &s);
      EXPECT_EQ(s, 0u);
      EXPECT_TRUE(got == (scene.getWidth() == 1000 ? whole : window));
    }
  }
}

// A missing block fails every scene with 53203; a block whose BLOB is not
// one block of samples fails with 50025; an interleaving beyond the codes
// fails initialize with 53208.
TEST_F(RawRecomposerTest, MissingAndMalformedBlocks) {
  ASSERT_TRUE(load("-i 1"));
  ASSERT_TRUE(load("-i 2"));
  ASSERT_TRUE(db.exec("DELETE FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterid = 1 AND rowblocknumber = 1 AND "
                      "columnblocknumber = 2"));
  ASSERT_TRUE(db.exec("UPDATE \"SCOTT\".\"IMAGES_RDT\" SET rasterblock = lo_from_bytea(0, '\\x00010203') "
                      "WHERE rasterid = 2 AND rowblocknumber = 2 AND columnblocknumber = 0"));
  struct Case {
    int64_t id;
    CV_STATUS status;
  } cases[] = {{1, CV_GEOR_NO_TILE}, {2, CV_IMG_DATA_SIZE_MISMATCH}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ImageRef<GeoRasterImage> image = loaded(c.id);
    ImageRef<RawRecomposer> r = recomposer(image.get());
    for (const CVIScene& scene : {CVIScene(0, 0, 1, 1, 1.0), CVIScene(0, 0, 1000, 600, 1.0)}) {
      EXPECT_EQ(r->prepareForScene(&scene), c.status);
      CV_STATUS s = 0;
      EXPECT_TRUE(read(r.get(), scene, &s).empty());
      EXPECT_NE(s, 0u);
    }
    EXPECT_EQ(r->prepareForScene(nullptr), 0u);
  }

  ImageRef<GeoRasterImage> image = loaded(2);
  image->setInterleaving(static_cast<GeoRasterInterleaving>(4));
  ImageRef<RawRecomposer> r(RawRecomposer::create());
  EXPECT_EQ(r->initialize(image.get()), CV_GEOR_BAND_LAYOUT);
}
