// Generation-3 images in the database: an OG3 file written by
// tools/ovxencode from the gradient GeoTIFF, stored as CV-OG3 blocks by
// tools/georaster-load, decodes through the generation-3 recomposer and
// through oracle URLs to exactly the pixels the generation-3 reader decodes
// from the file, at every level and at scenes across block edges; a scene
// opens only the blocks it needs; missing blocks are skipped, a scene with
// none stored and a missing header block are refused; the loader's checks.
#include <gtest/gtest.h>

#include "WaveletTestUtil.h"
#include "georaster/model/GeoRasterStatus.h"
#include "georaster/recompose/OG3Recomposer.h"
#include "waveletcodec/og3/OG3Container.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// gradient.ovx: the gradient, lossless, 3 levels, subblocks of 32.
inline const std::string& og3FixtureDir() {
  static const std::string dir = sharedFixtureDir("georaster-og3", [](const std::string& d) {
    const std::string tif = gradientFixtureDir() + "/gradient.tif";
    return run("'" + std::string(CV_BINARY_DIR) + "/bin/ovxencode' '" + tif + "' '" + d +
               "/gradient.ovx' --levels 3 --block-size 32");
  });
  return dir;
}

struct FileReader {
  CVIOFileStream stream;
  ImageRef<OG3SingleImageReader> reader;
  explicit FileReader(const std::string& path) : reader(OG3SingleImageReader::create()) {
    EXPECT_EQ(stream.initialize(path.c_str(), "rb"), 0u);
    OG3FileSimpleContainer* container = new OG3FileSimpleContainer(&stream, 1);
    EXPECT_EQ(container->open(), 0u);
    reader->setOwnsContainer(true);
    EXPECT_EQ(reader->initialize(container, 0, nullptr, 1, 3), 0u);
  }
};

class OG3RecomposerTest : public WaveletRecomposerTest {
 protected:
  void SetUp() override {
    WaveletRecomposerTest::SetUp();
    ovx = og3FixtureDir() + "/gradient.ovx";
    ASSERT_FALSE(og3FixtureDir().empty());
  }
  static ImageRef<OG3Recomposer> recomposer(GeoRasterImage* image, CV_STATUS want = 0) {
    ImageRef<OG3Recomposer> r(OG3Recomposer::create());
    EXPECT_EQ(r->initialize(image, 1, 3), want);
    return r;
  }
  void dropBlocks(int64_t id, const std::string& where) {
    ASSERT_TRUE(db.exec("DELETE FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterid = " + std::to_string(id) + " AND " +
                        where));
  }

  std::string ovx;
};

// Scenes of the gradient (1000 x 600, levels 0 to 3) in pixels of their
// magnification: whole levels, windows across block edges, the edges of the
// image, a magnification above 1 and one below the coarsest level.
const CVIScene kScenes[] = {
    CVIScene(0, 0, 1000, 600, 1.0),    CVIScene(120, 100, 300, 200, 1.0), CVIScene(250, 250, 12, 12, 1.0),
    CVIScene(900, 500, 100, 100, 1.0), CVIScene(0, 0, 500, 300, 0.5),     CVIScene(60, 60, 20, 90, 0.5),
    CVIScene(0, 0, 250, 150, 0.25),    CVIScene(120, 60, 130, 90, 0.25),  CVIScene(0, 0, 125, 75, 0.125),
    CVIScene(30, 20, 40, 30, 0.125),   CVIScene(500, 300, 64, 32, 2.0),   CVIScene(0, 0, 62, 37, 0.0625),
};

TEST_F(OG3RecomposerTest, StoredBlocksDecodeToTheFilesPixelsAtEveryLevel) {
  std::string out;
  ASSERT_EQ(runGeoRasterLoad(db, "-i 5 -b 128x128 '" + ovx + "'", &out), 0) << out;
  EXPECT_NE(out.find("CV-OG3 blocks of 128 x 128"), std::string::npos) << out;
  ImageRef<GeoRasterImage> image = loaded(5);
  EXPECT_EQ(image->getCompression(), GeoRasterCompression::OG3);
  EXPECT_EQ(image->getMaxLevel(), 3);
  ImageRef<OG3Recomposer> r = recomposer(image.get());
  FileReader file(ovx);
  EXPECT_EQ(r->getWidth(), 1000u);
  EXPECT_EQ(r->getHeight(), 600u);
  EXPECT_EQ(r->getNumLevels(), 3);
  EXPECT_TRUE(r->getGeoCoord().equals(file.reader->getGeoCoord()));
  uint64_t wholeBytes = 0;
  for (const CVIScene& s : kScenes) {
    SCOPED_TRACE(std::to_string(s.getUpperLeftX()) + "," + std::to_string(s.getUpperLeftY()) + " " +
                 std::to_string(s.getWidth()) + "x" + std::to_string(s.getHeight()) + " at " +
                 std::to_string(s.getMagnification()));
    ASSERT_EQ(r->prepareForScene(&s), 0u);
    if (s == kScenes[0]) wholeBytes = r->getOpenedBytes();
    CV_STATUS status = 1, fileStatus = 1;
    const Pixels got = read(r.get(), s, &status);
    const Pixels want = read(file.reader.get(), s, &fileStatus);
    // (below the coarsest level both stages refuse the magnification)
    ASSERT_EQ(status, fileStatus);
    ASSERT_EQ(status, s.getMagnification() < 0.125 ? 50015u : 0u);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
  // A small scene inside one block of each level fetches those four
  // blocks only.
  const CVIScene corner(900, 400, 12, 12, 1.0);
  ASSERT_EQ(r->prepareForScene(&corner), 0u);
  ASSERT_EQ(r->getOpenedKeys().size(), 4u);
  for (int64_t level = 0; level < 4; ++level) EXPECT_EQ(r->getOpenedKeys()[(size_t)level].pyramidLevel, level);
  EXPECT_EQ(r->getOpenedKeys()[0].columnBlockNumber, 3);
  EXPECT_EQ(r->getOpenedKeys()[0].rowBlockNumber, 1);
  EXPECT_LT(r->getOpenedBytes() * 2, wholeBytes) << r->getOpenedBytes() << " of " << wholeBytes;
  EXPECT_TRUE(read(r.get(), corner) == read(file.reader.get(), corner));
  // A null scene gives every block back.
  EXPECT_EQ(r->prepareForScene(nullptr), 0u);
  EXPECT_TRUE(r->getOpenedKeys().empty());
}

TEST_F(OG3RecomposerTest, MissingBlocksAreSkippedAndAScenelessOfBlocksIsRefused) {
  ASSERT_EQ(runGeoRasterLoad(db, "-q -i 6 -b 128x128 '" + ovx + "'"), 0);
  {
    ImageRef<GeoRasterImage> image = loaded(6);
    ImageRef<OG3Recomposer> r = recomposer(image.get());
    const CVIScene whole(0, 0, 1000, 600, 1.0);
    ASSERT_EQ(r->prepareForScene(&whole), 0u);
    const size_t all = r->getOpenedKeys().size();
    dropBlocks(6, "pyramidlevel = 0 AND rowblocknumber = 1 AND columnblocknumber = 2");
    ASSERT_EQ(r->prepareForScene(&whole), 0u);
    EXPECT_EQ(r->getOpenedKeys().size(), all - 1);
    CV_STATUS status = 1;
    EXPECT_FALSE(read(r.get(), whole, &status).empty());
    EXPECT_EQ(status, 0u);
    // The coarsest level's only block gone: a scene there has nothing.
    dropBlocks(6, "pyramidlevel = 3");
    const CVIScene coarsest(0, 0, 125, 75, 0.125);
    EXPECT_EQ(r->prepareForScene(&coarsest), 53203u);
  }
  dropBlocks(6, "pyramidlevel = 0 AND rowblocknumber = 0 AND columnblocknumber = 0");
  ImageRef<GeoRasterImage> image = loaded(6);
  recomposer(image.get(), 53203u);
}

TEST_F(OG3RecomposerTest, OracleUrlsDecodeToTheFilesPixels) {
  ASSERT_EQ(runGeoRasterLoad(db, "-q -i 7 -b 64x64 '" + ovx + "'"), 0);
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(open(url("7"), content), S_OK);
  FileReader file(ovx);
  for (const CVIScene& s : kScenes) {
    if (s.getMagnification() > 1.0 || s.getMagnification() < 0.125) continue;  // the engine's range
    SCOPED_TRACE(std::to_string(s.getUpperLeftX()) + " at " + std::to_string(s.getMagnification()));
    HRESULT hr = E_FAIL;
    const Pixels got = decode(content.get(), s.getUpperLeftX(), s.getUpperLeftY(), s.getWidth(), s.getHeight(),
                              s.getMagnification(), &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(got == read(file.reader.get(), s));
  }
  // Lossless: level 0 is the GeoTIFF itself.
  HRESULT hr = E_FAIL;
  EXPECT_TRUE(decode(content.get(), 300, 200, 140, 90, 1.0, &hr) == reference(300, 200, 140, 90));
}

TEST_F(OG3RecomposerTest, TheLoaderRefusesBlocksThatCutSubblocks) {
  std::string out;
  EXPECT_EQ(runGeoRasterLoad(db, "-i 8 -b 100x128 '" + ovx + "'", &out), 1);
  EXPECT_NE(out.find("multiple of its subblock side 32"), std::string::npos) << out;
  EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterid = 8"), "0");
}

}  // namespace
