// JPEG 2000 rasters in the database. Over blocks held in memory: the
// database source decodes regions at several reductions to the samples
// opj_decompress -d -r gives from the original file, fetching only what a
// region needs, and answers the statuses of bad version bytes, tile
// data-bins, absent codestreams and missing blocks. Over objects that
// georaster-load --jp2 stored in the test database: the recomposer's
// delegate, block streams and georeferencing, and oracle URLs decoded
// through the engine to opj_decompress's samples.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "ComponentTestUtil.h"
#include "georaster/jp2/JP2Recomposer.h"
#include "georaster/model/GeoRasterStatus.h"
#include "jpeg2000/Jp2DataBinUtil.h"
#include "jpeg2000/Jp2DecodeUtil.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"

using namespace Corvane;
using namespace Corvane::jp2kit;
using namespace cvtest;
using j2kbins::Region;
using j2kbins::regions;

namespace {

// A block's bytes as a stream that records the size of every read.
class BlockStream : public CVIOStreamInf {
 public:
  BlockStream(const std::vector<uint8_t>& bytes, std::vector<uint32_t>* reads) : m_bytes(bytes), m_reads(reads) {}
  bool isEOF() override { return m_at >= m_bytes.size(); }
  bool isOpen() override { return true; }
  CV_STATUS open() override { return 0; }
  CV_STATUS close() override { return 0; }
  uint32_t read(uint8_t* dest, uint32_t count) override {
    const uint32_t n = (uint32_t)std::min<size_t>(count, m_bytes.size() - m_at);
    std::copy(m_bytes.begin() + (int64_t)m_at, m_bytes.begin() + (int64_t)(m_at + n), dest);
    m_at += n;
    if (m_reads) m_reads->push_back(n);
    return n;
  }
  uint32_t write(const uint8_t*, uint32_t) override { return 0; }
  CV_STATUS seek(int64_t offset, CVIOSeekDir) override {
    m_at = (size_t)offset;
    return 0;
  }
  int64_t tell() override { return (int64_t)m_at; }
  CVIOStreamInf* duplicate() override { return nullptr; }
  CV_STATUS getLastError() override { return 0; }
  const char* getID() override { return "block"; }

 private:
  std::vector<uint8_t> m_bytes;
  std::vector<uint32_t>* m_reads;
  size_t m_at = 0;
};

// Blocks by (band, row, column), as the loader keys them.
class MemoryBlocks : public Jpeg2000DBStreamManager {
 public:
  MemoryBlocks() : Jpeg2000DBStreamManager("memory blocks") {}
  explicit MemoryBlocks(const std::vector<DataBin>& bins) : MemoryBlocks() {
    for (const DataBin& b : bins) {
      std::vector<uint8_t> bytes = b.bytes;
      if (b.cls == BIN_METADATA && b.id == 0) bytes.insert(bytes.begin(), {0, 3});
      put(2 * b.cls, b.id, b.cls == BIN_METADATA ? 0 : b.stream, bytes);
    }
  }
  void put(int64_t band, int64_t row, int64_t column, const std::vector<uint8_t>& bytes) {
    blocks[{band, row, column}] = bytes;
  }
  CV_STATUS openTileStream(int64_t band, int64_t level, int64_t row, int64_t column, CVIOStreamInf** stream) override {
    EXPECT_EQ(level, 0);
    ++opened[band];
    const auto it = blocks.find({band, row, column});
    if (it == blocks.end()) return CV_J2K_DB_NO_RECORD;
    *stream = new BlockStream(it->second, &reads);
    return 0;
  }
  CV_STATUS createTileStream(int64_t, int64_t, int64_t, int64_t, const Jpeg2000BlockRect*, CVIOStreamInf**) override {
    return 1;
  }
  CV_STATUS closeStream(CVIOStreamInf** stream) override {
    delete *stream;
    *stream = nullptr;
    return 0;
  }
  std::map<std::tuple<int64_t, int64_t, int64_t>, std::vector<uint8_t>> blocks;
  std::map<int64_t, int> opened;  // by band
  std::vector<uint32_t> reads;
};

// The reader over a source: manager and the stage of codestream 0.
struct Reader {
  Jpeg2000ReaderManager* manager = nullptr;
  CVIImageStage* stage = nullptr;
  CV_STATUS status = 1;
  explicit Reader(Jpeg2000ReaderDBSource& source) {
    manager = createJpeg2000ReaderManager();
    status = manager->initialize(&source, false);
    if (status == 0) status = manager->setReaderParams(0, true, -1.0f, -1);
    if (status == 0) status = manager->createImageStage(0, stage);
  }
  ~Reader() {
    if (stage) stage->release();
    if (manager) manager->release();
  }
};

CVIScene sceneOf(const Region& r) { return CVIScene(r.col(), r.row(), r.cols(), r.rows(), 1.0 / (1 << r.r)); }

// The reference's planar 8-bit samples as pixel-interleaved ones.
Pixels interleaved(const std::vector<uint8_t>& planes, int bands) {
  Pixels out(planes.size());
  const size_t n = planes.size() / (size_t)bands;
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < bands; ++b) out[i * (size_t)bands + (size_t)b] = planes[(size_t)b * n + i];
  return out;
}

const std::vector<DataBin>& rpclBins() {
  static const std::vector<DataBin> bins = j2kbins::split(j2kbins::fixture("rpcl.jp2"));
  return bins;
}

}  // namespace

TEST(Jp2DatabaseSource, RegionsDecodeAsOpjDecompressDecodesTheFile) {
  ASSERT_FALSE(rpclBins().empty());
  size_t total = 0;
  for (const DataBin& b : rpclBins()) total += b.bytes.size();
  for (const Region& r : regions()) {
    SCOPED_TRACE(r.name());
    MemoryBlocks blocks(rpclBins());
    Jpeg2000ReaderDBSource source(&blocks);
    ASSERT_EQ(source.initialize(), 0u);
    EXPECT_STREQ(source.getID(), "memory blocks");
    EXPECT_EQ(source.getLength(), 0);
    Reader reader(source);
    ASSERT_EQ(reader.status, 0u);
    EXPECT_EQ(reader.stage->getWidth(), 1100u);
    EXPECT_EQ(reader.stage->getHeight(), 900u);
    // Opening read the main header and all six tile headers, and nothing else
    // of the codestream.
    EXPECT_EQ(blocks.opened[6], 1);
    EXPECT_EQ(blocks.opened[2], 6);
    EXPECT_EQ(blocks.opened[0], 0);
    std::vector<uint8_t> got;
    ASSERT_EQ(j2kdecode::readPlanes(*reader.stage, sceneOf(r), got), 0u);
    EXPECT_TRUE(got == readFile(j2kbins::fixture(j2kbins::referenceName("rpcl", r))));
    const int64_t fetched = source.getCache()->getBytesRead();
    if (r.x1 - r.x0 <= 400 && r.y1 - r.y0 <= 400) { EXPECT_LT(fetched, (int64_t)total / 2); }
    // A second read of the same region fetches nothing again.
    const int precincts = blocks.opened[0];
    ASSERT_EQ(j2kdecode::readPlanes(*reader.stage, sceneOf(r), got), 0u);
    EXPECT_EQ(blocks.opened[0], precincts);
    EXPECT_EQ(source.getCache()->getBytesRead(), fetched);
    // Every stream was given back.
    EXPECT_EQ(blocks.getOpenMainHeaders() + blocks.getOpenTileHeaders() + blocks.getOpenPrecincts() +
                  blocks.getOpenMetadata(),
              0);
  }
}

TEST(Jp2DatabaseSource, MissingPrecinctBlocksAreEmptyPrecincts) {
  MemoryBlocks blocks(rpclBins());
  // Every precinct block of the lowest resolutions is gone.
  size_t removed = 0;
  for (auto it = blocks.blocks.begin(); it != blocks.blocks.end();)
    if (std::get<0>(it->first) == 0 && std::get<1>(it->first) < 6 * 3 * 4) {
      it = blocks.blocks.erase(it);
      ++removed;
    } else {
      ++it;
    }
  ASSERT_GT(removed, 10u);
  Jpeg2000ReaderDBSource source(&blocks);
  ASSERT_EQ(source.initialize(), 0u);
  Reader reader(source);
  ASSERT_EQ(reader.status, 0u);
  std::vector<uint8_t> got;
  const Region whole{0, 0, 1100, 900, 2};
  ASSERT_EQ(j2kdecode::readPlanes(*reader.stage, sceneOf(whole), got), 0u);
  EXPECT_EQ(got.size(), readFile(j2kbins::fixture(j2kbins::referenceName("rpcl", whole))).size());
  EXPECT_FALSE(got == readFile(j2kbins::fixture(j2kbins::referenceName("rpcl", whole))));
  // A missing block is asked for once: it is held as an empty precinct.
  const int asked = blocks.opened[0];
  ASSERT_EQ(j2kdecode::readPlanes(*reader.stage, sceneOf(whole), got), 0u);
  EXPECT_EQ(blocks.opened[0], asked);
}

TEST(Jp2DatabaseSource, StatusesOfTheSource) {
  // Metadata block 0 starting 00 02: the first load fails.
  {
    MemoryBlocks blocks(rpclBins());
    blocks.blocks[{8, 0, 0}][1] = 2;
    Jpeg2000ReaderDBSource source(&blocks);
    EXPECT_EQ(source.initialize(), 50960u);
    EXPECT_EQ(blocks.getOpenMetadata(), 0);
  }
  // No metadata block, or a metadata data-bin that is no JP2 family file.
  {
    MemoryBlocks blocks;
    Jpeg2000ReaderDBSource source(&blocks);
    EXPECT_EQ(source.initialize(), 50963u);
    blocks.put(8, 0, 0, {0, 3, 'n', 'o', 't', ' ', 'J', 'P', '2', ' ', 'a', 't', ' ', 'a', 'l', 'l'});
    EXPECT_EQ(source.initialize(), 50952u);
  }
  MemoryBlocks blocks(rpclBins());
  Jpeg2000ReaderDBSource source(&blocks);
  ASSERT_EQ(source.initialize(), 0u);
  EXPECT_EQ(source.getCodestreamCount(), 1);
  // A single-codestream raster has no codestream 1.
  EXPECT_EQ(source.openCodestream(1), 50954u);
  EXPECT_EQ(source.openCodestream(-1), 50954u);
  EXPECT_EQ(source.openCodestream(0), 0u);
  EXPECT_EQ(source.openCodestream(0), 0u);
  EXPECT_EQ(blocks.opened[6], 1);  // opened once
  Jpeg2000CompressedDBSource* cache = source.getCache();
  // Tile data-bins have no storage; classes outside the model neither.
  for (int32_t cls : {2, 5, -1}) {
    try {
      cache->setReadScope(cls, 0, 0);
      ADD_FAILURE() << "class " << cls << " loaded";
    } catch (const CVUtilException& e) {
      EXPECT_EQ(e.getStatus(), 50963u) << cls;
    }
  }
  // A missing tile header is an error, not an empty one.
  try {
    cache->setReadScope(BIN_TILE_HEADER, 0, 99);
    ADD_FAILURE() << "a missing tile header loaded";
  } catch (const CVUtilException& e) {
    EXPECT_EQ(e.getStatus(), 50963u);
  }
  // A data-bin of exactly the buffer's size is read as one full chunk and
  // one empty final chunk; a longer one in chunks, complete to its last
  // byte.
  struct Case {
    int64_t id;
    size_t size;
    std::vector<uint32_t> reads;
  } cases[] = {
      {1, 131072, {131072, 0}},
      {2, 300000, {131072, 131072, 37856}},
      {3, 0, {0}},
      {4, 131071, {131071}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.size);
    for (size_t i = 0; i < c.size; ++i) bytes[i] = (uint8_t)(i * 31 + c.id);
    blocks.put(8, c.id, 0, bytes);
    blocks.reads.clear();
    EXPECT_EQ(cache->setReadScope(BIN_METADATA, 0, c.id), (int64_t)c.size);
    EXPECT_EQ(blocks.reads, c.reads) << c.size;
    bool complete = false;
    EXPECT_EQ(cache->getDataBinLength(BIN_METADATA, 0, c.id, complete), (int64_t)c.size);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(cache->isMarked(BIN_METADATA, 0, c.id));
    if (c.size) { EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), cache->getScopeBytes())); }
    // Complete in the cache: not read again.
    blocks.reads.clear();
    cache->setReadScope(BIN_METADATA, 0, c.id);
    EXPECT_TRUE(blocks.reads.empty());
  }
}

namespace {

class Jp2Recomposer : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    cnx = logon("scott");
  }
  std::unique_ptr<CVOCIConnection> cnx;
  // rpcl.jp2 with a world file, so that the stored object has
  // georeferencing that the codestream lacks.
  std::string georeferenced() {
    const std::string path = tmp.path() + "/rpcl.jp2";
    EXPECT_TRUE(run("cp '" + j2kbins::fixture("rpcl.jp2") + "' '" + path + "'"));
    writeFile(tmp.path() + "/rpcl.j2w", {});
    const std::string world = "30\n0\n0\n-30\n500015\n4300015\n";
    writeFile(tmp.path() + "/rpcl.j2w", std::vector<uint8_t>(world.begin(), world.end()));
    return path;
  }
};

}  // namespace

TEST_F(Jp2Recomposer, ReadsTheStoredCodestreamWithTheObjectsGeoreferencing) {
  ASSERT_TRUE(load("--jp2 -i 5", georeferenced()));
  ImageRef<GeoRasterImage> image(GeoRasterImage::create());
  ASSERT_EQ(image->initialize(*cnx, "IMAGES_RDT", 5, 0), 0u);
  ASSERT_EQ(image->loadProperties(), 0u);
  EXPECT_EQ(image->getCompression(), GeoRasterCompression::JP2);
  EXPECT_TRUE(image->getDelegate()->getMatchPyramidLevel());
  ImageRef<JP2Recomposer> r(JP2Recomposer::create());
  ASSERT_EQ(r->initialize(image.get(), true), 0u);
  EXPECT_FALSE(image->getDelegate()->getMatchPyramidLevel());
  EXPECT_EQ(r->getWidth(), 1100u);
  EXPECT_EQ(r->getHeight(), 900u);
  EXPECT_EQ(r->getNumBands(), 3);
  EXPECT_DOUBLE_EQ(r->getMinMagnification(), 1.0 / 16);
  EXPECT_STREQ(r->getSource()->getID(), "(dbspec)");
  // The georeferencing is the object's, not the codestream's (it has none).
  EXPECT_FALSE(r->isGeoCoordImplicit());
  EXPECT_TRUE(r->getGeoCoord().equals(image->getGeoCoord()));
  EXPECT_NEAR(r->getGeoCoord().getXResolution(), 30.0, 1e-9);
  EXPECT_NEAR(r->getGeoCoord().getYResolution(), -30.0, 1e-9);
  // prepareForScene opens nothing.
  const int64_t before = r->getSource()->getCache()->getBlocksRead();
  CVIScene scene(0, 0, 10, 10, 1.0);
  EXPECT_EQ(r->prepareForScene(&scene), 0u);
  EXPECT_EQ(r->prepareForScene(nullptr), 0u);
  EXPECT_EQ(r->getSource()->getCache()->getBlocksRead(), before);
  for (const Region& reg : {regions()[1], regions()[2], regions()[5]}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(j2kdecode::readPlanes(*r, sceneOf(reg), got), 0u) << reg.name();
    EXPECT_TRUE(got == readFile(j2kbins::fixture(j2kbins::referenceName("rpcl", reg)))) << reg.name();
  }
  // A block the table does not hold: 50965, not 53203.
  JP2TileStreamManager* streams = r->getTileStreams();
  CVIOStreamInf* stream = nullptr;
  EXPECT_EQ(streams->openTileStream(0, 0, 999999, 0, &stream), 50965u);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(streams->openTileStream(6, 0, 0, 0, &stream), 0u);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(streams->closeStream(&stream), 0u);
  // A new block with a rectangle record takes the record's level and
  // rectangle, whatever level it is asked for.
  const Jpeg2000BlockRect rect{10, 20, 30, 40, 2};
  ASSERT_EQ(streams->createTileStream(12, 7, 3, 4, &rect, &stream), 0u);
  EXPECT_EQ(stream->write((const uint8_t*)"abc", 3), 3u);
  EXPECT_EQ(streams->closeStream(&stream), 0u);
  ASSERT_EQ(streams->createTileStream(14, 7, 3, 4, nullptr, &stream), 0u);
  EXPECT_EQ(streams->closeStream(&stream), 0u);
  ASSERT_EQ(OCITransCommit(cnx->getSvcCtxH(), cnx->getErrorH(), 0), OCI_SUCCESS);
  EXPECT_EQ(db.scalar("SELECT pyramidlevel || ' ' || rowblocknumber || ' ' || columnblocknumber || ' ' || "
                      "(blockmbr).sdo_ordinates::text FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterid = 5 AND "
                      "bandblocknumber = 12"),
            "2 3 4 {10,20,30,40}");
  EXPECT_EQ(db.scalar("SELECT pyramidlevel || ' ' || (blockmbr).sdo_ordinates::text FROM \"SCOTT\".\"IMAGES_RDT\" "
                      "WHERE rasterid = 5 AND bandblocknumber = 14"),
            "0 {0,0,0,0}");
}

// The decoder picks the JPEG 2000 recomposer for "CV-JP2": the oracle URL
// decodes, at every reduction, to what opj_decompress decodes from the file.
TEST_F(Jp2Recomposer, OracleUrlsDecodeAsOpjDecompress) {
  ASSERT_TRUE(load("--jp2 -i 7", j2kbins::fixture("rpcl.jp2")));
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(open(url("7"), content), S_OK);
  Corvane::CVvRasterProps p;
  p.size = sizeof p;
  ASSERT_EQ(content->GetRasterProps(&p), S_OK);
  EXPECT_EQ(p.width, 1100u);
  EXPECT_EQ(p.height, 900u);
  EXPECT_EQ(p.samples, 3);
  EXPECT_DOUBLE_EQ(p.minMag, 1.0 / 16);
  for (const Region& r : regions()) {
    SCOPED_TRACE(r.name());
    HRESULT hr = E_FAIL;
    const Pixels got = decode(content.get(), r.col(), r.row(), r.cols(), r.rows(), 1.0 / (1 << r.r), &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(got == interleaved(readFile(j2kbins::fixture(j2kbins::referenceName("rpcl", r))), 3));
  }
}

// georaster-load --jp2 stores one block per data-bin, keyed band 2 x class,
// and the two version bytes ahead of metadata data-bin 0; files it cannot
// split are refused with the splitter's reason and nothing stored.
TEST_F(Jp2Recomposer, TheLoaderStoresOneBlockPerDataBin) {
  std::string out;
  ASSERT_EQ(runGeoRasterLoad(db, "--jp2 -i 9 '" + j2kbins::fixture("rpcl.jp2") + "'", &out), 0) << out;
  EXPECT_NE(out.find("CV-JP2"), std::string::npos) << out;
  std::map<int32_t, size_t> perClass;
  for (const DataBin& b : rpclBins()) ++perClass[b.cls];
  for (const auto& [cls, count] : perClass)
    EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterid = 9 AND pyramidlevel = 0 AND "
                        "bandblocknumber = " + std::to_string(2 * cls)),
              std::to_string(count))
        << "class " << cls;
  const std::vector<uint8_t> meta = db.loGet((uint32_t)std::stoul(db.scalar(
      "SELECT rasterblock FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterid = 9 AND bandblocknumber = 8 AND "
      "rowblocknumber = 0 AND columnblocknumber = 0")));
  ASSERT_GT(meta.size(), 14u);
  EXPECT_EQ(meta[0], 0);
  EXPECT_EQ(meta[1], 3);
  EXPECT_TRUE(std::equal(meta.begin() + 2, meta.end(), rpclBins()[0].bytes.begin(), rpclBins()[0].bytes.end()));
  EXPECT_EQ(db.scalar("SELECT (xpath('//g:compression/g:type/text()', (\"RASTER\").metadata, ARRAY[ARRAY['g', '" +
                      std::string(kGeoRasterNamespace) +
                      "']]))[1]::text FROM \"SCOTT\".\"IMAGES\" WHERE (\"RASTER\").rasterid = 9"),
            "CV-JP2");

  for (const char* refused : {"lrcp.jp2", "noplt.jp2"}) {
    ASSERT_EQ(runGeoRasterLoad(db, "--jp2 -i 11 '" + j2kbins::fixture(refused) + "'", &out), 1) << refused;
    EXPECT_NE(out.find(refused), std::string::npos) << out;
    EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".\"IMAGES_RDT\" WHERE rasterid = 11"), "0");
  }
}
