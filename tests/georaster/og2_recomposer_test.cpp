// Generation-2 images in the database: an image of the test-only
// generation-2 writer cut into block streams. The block source reads the
// block-grid table (none without its section; short tables refused), joins
// the fragments of one sub-band from several streams, refuses a stream of
// another geometry; stored by tools/georaster-load --og2-blocks, the raster
// decodes through the generation-2 recomposer and through oracle URLs to
// exactly what the generation-2 reader decodes from the whole file, at every
// level; a header block without its grid table is refused at the first
// scene.
#include <gtest/gtest.h>

#include <cmath>

#include "WaveletTestUtil.h"
#include "OG2BlockCutter.h"
#include "georaster/model/GeoRasterStatus.h"
#include "georaster/recompose/OG2Recomposer.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// With two levels the 300 x 200 image shrinks to 150 x 100 and 75 x 50. None of these sides except
// the 96 within them is a multiple of 32, so each grid ends in short blocks, and the edge values
// in the tests follow from that.
constexpr uint32_t kWidth = 300, kHeight = 200, kBlock = 32;

// The smooth waves fill the low-pass band and the (c ^ r) % 17 term adds fine detail for the
// high-pass bands. Values stay between 28 (128 - 100) and 244 (128 + 100 + 16), so they fit 8
// bits.
og2test::Image grayImage(uint32_t width = kWidth, uint32_t height = kHeight) {
  std::vector<std::vector<float>> planes(1, std::vector<float>((size_t)width * height));
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c)
      planes[0][(size_t)r * width + c] = (float)(128 + 100 * std::sin(c * 0.07) * std::cos(r * 0.05) + (c ^ r) % 17);
  og2test::EncodeOptions options;
  options.levels = 2;
  options.blockSize = kBlock;
  return og2test::encodeImage(planes, width, height, options);
}

// The stream comes back open and rewound, since the write leaves its position at the end. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::unique_ptr<CVIODynamicMemStream> memStream(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<CVIODynamicMemStream> s(new CVIODynamicMemStream());
  EXPECT_EQ(s->initialize(4096, 1.6f), 0u);
  EXPECT_EQ(s->open(), 0u);
  EXPECT_EQ(s->write(bytes.data(), (uint32_t)bytes.size()), bytes.size());
  EXPECT_EQ(s->seek(0, CVIO_SEEK_SET), 0u);
  return s;
}

TEST(OG2BlockSource, ReadsTheBlockGridTableOfTheHeaderBlock) {
  const og2test::Image image = grayImage();
  const OG2CutImage cut = cutOG2Image(image, kBlock);
  // A block id is level, row, column. The header block is the first block of the coarsest level,
  // here level 2.
  std::unique_ptr<CVIODynamicMemStream> header = memStream(cut.blocks.at(OG2BlockId(2, 0, 0)));
  std::vector<OG2BlockGrid> grids;
  ASSERT_EQ(readBlockGrids(*header, grids), 0u);
  ASSERT_EQ(grids.size(), 3u);
  // Level 2: sub-band 0 of 75 x 50; level 0: the 150 x 100 high-pass bands.
  EXPECT_EQ(grids[0].colCount, 3u);
  EXPECT_EQ(grids[0].rowCount, 2u);
  // There is one more edge than there are columns: 75 columns in steps of 32 give two full blocks
  // and one of 11, closed by the band's width.
  EXPECT_EQ(grids[0].colEdges, (std::vector<uint32_t>{0, 32, 64, 75}));
  EXPECT_EQ(grids[2].colCount, 5u);
  EXPECT_EQ(grids[2].rowEdges, (std::vector<uint32_t>{0, 32, 64, 96, 100}));

  // No grid section: no grids, no failure.
  const OG2CutImage bare = cutOG2Image(image, kBlock, false);
  std::unique_ptr<CVIODynamicMemStream> plain = memStream(bare.blocks.at(OG2BlockId(2, 0, 0)));
  // Four stale entries go in, so the empty result below shows that the call clears its output even
  // when it finds no table.
  grids.resize(4);
  EXPECT_EQ(readBlockGrids(*plain, grids), 0u);
  EXPECT_TRUE(grids.empty());
  og2test::Image noMarker = image;
  noMarker.startOfData = false;
  std::unique_ptr<CVIODynamicMemStream> none = memStream(og2test::write(noMarker));
  EXPECT_EQ(readBlockGrids(*none, grids), 0u);
  EXPECT_TRUE(grids.empty());

  // Tables whose counts run past the block are refused before they are read.
  struct Case {
    const char* what;
    std::vector<uint8_t> table;
  } cases[] = {
      {"a record count beyond the bytes", {0x00, 0x10, 0x00, 0x00}},
      {"row edges beyond the bytes", {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"edges that go backwards", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    og2test::Image bad = image;
    // The table replaces only what follows the start-of-data marker of an otherwise good image, so
    // the refusal can come from the table alone.
    bad.afterStartOfData = c.table;
    std::unique_ptr<CVIODynamicMemStream> s = memStream(og2test::write(bad));
    EXPECT_EQ(readBlockGrids(*s, grids), 8101u);
    // A refused table leaves no grids behind, so a caller cannot go on with half of one.
    EXPECT_TRUE(grids.empty());
  }
}

TEST(OG2BlockSource, JoinsTheFragmentsOfOneSubbandFromSeveralBlocks) {
  const og2test::Image image = grayImage();
  const OG2CutImage cut = cutOG2Image(image, kBlock);
  // Two blocks of level 0: both carry sub-band 4 (and 5 and 6).
  std::unique_ptr<CVIODynamicMemStream> a = memStream(cut.blocks.at(OG2BlockId(0, 0, 0)));
  std::unique_ptr<CVIODynamicMemStream> b = memStream(cut.blocks.at(OG2BlockId(0, 1, 3)));
  CVIOStreamInf* streams[] = {a.get(), b.get()};
  OG2RasterBlockDBInfo db(streams, 2, nullptr, true, true, false);
  ASSERT_EQ(db.load(), 0u);
  EXPECT_EQ(db.width(), kWidth);
  EXPECT_EQ(db.levelCount(), 2u);
  EXPECT_EQ(db.duplicate(), nullptr);
  EXPECT_EQ(db.subband(0), nullptr);  // no open block carries the low-pass band
  auto* s4 = dynamic_cast<OG2RasterBlockSubbandInfo*>(db.subband(4));
  ASSERT_NE(s4, nullptr);
  ASSERT_EQ(s4->fragmentCount(), 2u);
  // These are running totals: fragment i holds the blocks from entry i up to entry i + 1, and the
  // last entry is the total. Two fragments of one block each give 0, 1, 2.
  EXPECT_EQ(s4->firstBlocks(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(s4->blockCount(), 2u);
  struct {
    int32_t block;
    int32_t x0, y0;
  } want[] = {{0, 0, 0}, {1, 96, 32}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.block);
    OG2BlockBands* bands = nullptr;
    // The call reports through this flag whether the caller has to delete the bands.
    bool owned = false;
    ASSERT_EQ(s4->getBlockBands(w.block, bands, owned), 0u);
    ASSERT_NE(bands, nullptr);
    EXPECT_EQ(bands->block, w.block);
    EXPECT_EQ(bands->rect.x0, w.x0);
    EXPECT_EQ(bands->rect.y0, w.y0);
    if (owned) delete bands;
  }
  // Both cells lie on the joined grid.
  int32_t block = -1;
  EXPECT_TRUE(s4->blockAt(s4->blockTopRow(1), s4->blockLeftCol(1), block));
  EXPECT_EQ(block, 1);
  OG2BlockBands* bands = nullptr;
  bool owned = false;
  // Block 2 is one past the last, as the two fragments hold blocks 0 and 1.
  EXPECT_EQ(s4->getBlockBands(2, bands, owned), 8101u);

  // A block of an image of another width.
  const OG2CutImage other = cutOG2Image(grayImage(kWidth + 40), kBlock);
  std::unique_ptr<CVIODynamicMemStream> c = memStream(other.blocks.at(OG2BlockId(0, 0, 1)));
  // The first source has already read this stream, so it is rewound before a second one loads it.
  a->seek(0, CVIO_SEEK_SET);
  CVIOStreamInf* mixed[] = {a.get(), c.get()};
  OG2RasterBlockDBInfo refused(mixed, 2, nullptr, true, true, false);
  EXPECT_EQ(refused.load(), 8115u);

  // No streams at all is not an error: the load succeeds and every size asked for here is zero.
  OG2RasterBlockDBInfo empty(nullptr, 0, nullptr, true, false, false);
  EXPECT_EQ(empty.load(), 0u);
  EXPECT_EQ(empty.width(), 0u);
  EXPECT_EQ(empty.subbandCount(), 0u);
}

// Both sides of each comparison start from one image: SetUp writes it whole for the plain reader,
// and store() cuts the same image and loads it. A pixel that differs therefore comes from the
// cutting, the storing or the recomposing.
class OG2RecomposerTest : public WaveletRecomposerTest {
 protected:
  void SetUp() override {
    WaveletRecomposerTest::SetUp();
    image = grayImage();
    whole = tmp.path() + "/whole.ovx";
    ASSERT_TRUE(og2test::writeFile(whole, og2test::write(image)));
  }
  // The cut blocks in a folder, stored by the loader as raster id.
  void store(int64_t id, bool withGrids = true) {
    // The id in the folder name keeps the blocks apart when one test stores two rasters.
    const std::string dir = tmp.path() + "/blocks" + std::to_string(id);
    ASSERT_TRUE(writeCutBlocks(cutOG2Image(image, kBlock, withGrids), dir));
    std::string out;
    // The 32x32 repeats kBlock as text, so the two have to change together.
    ASSERT_EQ(runGeoRasterLoad(db, "-i " + std::to_string(id) + " -b 32x32 --og2-blocks '" + dir + "'", &out), 0)
        << out;
    EXPECT_NE(out.find("CV-OG2 blocks"), std::string::npos) << out;
  }
  struct FileReader {
    // The reader holds a pointer to this stream. Members are destroyed in reverse order, so the
    // stream has to stay declared before the reader.
    CVIOFileStream stream;
    ImageRef<OG2ImageReader> reader;
    explicit FileReader(const std::string& path) : reader(OG2ImageReader::create()) {
      EXPECT_EQ(stream.initialize(path.c_str(), "rb"), 0u);
      EXPECT_EQ(reader->initialize(&stream, nullptr, 1, 3), 0u);
    }
  };

  og2test::Image image;
  std::string whole;
};

// Coordinates are in pixels of the scene's own magnification. The 8 x 8 scene at 60,60 spans
// columns 60 to 67, about 30 to 33 in the level-0 bands, and so crosses the block edge at 32. The
// tests pick scenes 0, 2 and 6 by index, so new ones belong at the end.
const CVIScene kScenes[] = {
    CVIScene(0, 0, 300, 200, 1.0),   CVIScene(40, 30, 100, 90, 1.0),  CVIScene(60, 60, 8, 8, 1.0),
    CVIScene(250, 150, 50, 50, 1.0), CVIScene(0, 0, 150, 100, 0.5),   CVIScene(30, 20, 40, 40, 0.5),
    CVIScene(0, 0, 75, 50, 0.25),    CVIScene(20, 10, 30, 30, 0.25),  CVIScene(100, 60, 40, 40, 2.0),
};

TEST_F(OG2RecomposerTest, StoredBlocksDecodeToTheFilesPixelsAtEveryLevel) {
  store(3);
  ImageRef<GeoRasterImage> gri = loaded(3);
  EXPECT_EQ(gri->getCompression(), GeoRasterCompression::OG2);
  EXPECT_EQ(gri->getMaxLevel(), 2);
  ImageRef<OG2Recomposer> r(OG2Recomposer::create());
  ASSERT_EQ(r->initialize(gri.get(), 1, 3), 0u);
  EXPECT_EQ(r->getBlockGrids().size(), 3u);
  FileReader file(whole);
  EXPECT_EQ(r->getWidth(), kWidth);
  EXPECT_EQ(r->getNumLevels(), 2);
  size_t wholeBlocks = 0;
  for (const CVIScene& s : kScenes) {
    SCOPED_TRACE(std::to_string(s.getUpperLeftX()) + "," + std::to_string(s.getUpperLeftY()) + " at " +
                 std::to_string(s.getMagnification()));
    ASSERT_EQ(r->prepareForScene(&s), 0u);
    if (s == kScenes[0]) wholeBlocks = r->getOpenedKeys().size();
    // Both start as failures, so a read that never sets its status is noticed. They are checked
    // before the pixels because two empty results would also compare equal.
    CV_STATUS status = 1, fileStatus = 1;
    const Pixels got = read(r.get(), s, &status);
    const Pixels want = read(file.reader.get(), s, &fileStatus);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(fileStatus, 0u);
    EXPECT_TRUE(got == want);
  }
  ASSERT_EQ(r->prepareForScene(&kScenes[2]), 0u);
  // The small window has to open fewer than a third of the blocks the whole image needed.
  EXPECT_LT(r->getOpenedKeys().size() * 3, wholeBlocks);
  EXPECT_EQ(r->prepareForScene(nullptr), 0u);
  EXPECT_TRUE(r->getOpenedKeys().empty());
}

TEST_F(OG2RecomposerTest, OracleUrlsDecodeToTheFilesPixels) {
  store(4);
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(open(url("4"), content), S_OK);
  FileReader file(whole);
  for (const CVIScene& s : kScenes) {
    // Magnifications above 1 are left to the recomposer test above, which reads them directly.
    if (s.getMagnification() > 1.0) continue;
    SCOPED_TRACE(std::to_string(s.getUpperLeftX()) + " at " + std::to_string(s.getMagnification()));
    HRESULT hr = E_FAIL;
    const Pixels got = decode(content.get(), s.getUpperLeftX(), s.getUpperLeftY(), s.getWidth(), s.getHeight(),
                              s.getMagnification(), &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(got == read(file.reader.get(), s));
  }
}

TEST_F(OG2RecomposerTest, AHeaderWithoutGridsIsRefusedAndMissingBlocksAreSkipped) {
  store(5, false);
  {
    ImageRef<GeoRasterImage> gri = loaded(5);
    ImageRef<OG2Recomposer> r(OG2Recomposer::create());
    ASSERT_EQ(r->initialize(gri.get(), 1, 3), 0u);
    EXPECT_TRUE(r->getBlockGrids().empty());
    EXPECT_EQ(r->prepareForScene(&kScenes[0]), 8101u);
  }
  store(6);
  // The block goes before the raster is loaded. It is a level-0 block, so the header block at
  // level 2 is still there for initialize.
  ASSERT_TRUE(db.exec("DELETE FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterid = 6 AND pyramidlevel = 0 AND "
                      "rowblocknumber = 1 AND columnblocknumber = 1"));
  ImageRef<GeoRasterImage> gri = loaded(6);
  ImageRef<OG2Recomposer> r(OG2Recomposer::create());
  ASSERT_EQ(r->initialize(gri.get(), 1, 3), 0u);
  ASSERT_EQ(r->prepareForScene(&kScenes[0]), 0u);
  CV_STATUS status = 1;
  // Only success and a non-empty result are asked for; with detail missing, the pixels are not
  // compared with the file's.
  EXPECT_FALSE(read(r.get(), kScenes[0], &status).empty());
  EXPECT_EQ(status, 0u);
  // The recomposer was initialized before this deletion, so the refusal comes from the scene: at
  // 0.25 it draws on level 2, where no block is stored any more.
  ASSERT_TRUE(db.exec("DELETE FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterid = 6 AND pyramidlevel = 2"));
  EXPECT_EQ(r->prepareForScene(&kScenes[6]), 53203u);
}

}  // namespace
