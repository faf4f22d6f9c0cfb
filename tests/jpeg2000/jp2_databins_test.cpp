// The data-bin side of the kit layer: the cache's append, completion and
// marks; the splitter over files opj_compress wrote (what it makes of them
// and what it refuses); and the assembler, whose codestreams opj_decompress
// decodes to the very samples it decodes from the original files, while
// only the precincts of the window are fetched.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "jpeg2000/Jp2DataBinUtil.h"
#include "platform/jp2kit/JP2KitJPX.h"

using namespace Corvane;
using namespace Corvane::jp2kit;
using namespace j2kbins;

namespace {

// A cache filled from the bins, which counts the scopes set per class.
class CountingCache : public DataBinCache {
 public:
  explicit CountingCache(const std::vector<DataBin>& bins, const std::set<int64_t>& leaveOut = {}) {
    for (const DataBin& b : bins)
      if (!(b.cls == BIN_PRECINCT && leaveOut.count(b.id))) {
        EXPECT_TRUE(addToDataBin(b.cls, b.stream, b.id, b.bytes.data(), 0, int64_t(b.bytes.size()), true));
      }
  }
  int64_t setReadScope(int32_t cls, int64_t stream, int64_t id, int32_t tnum) override {
    ++scopes[cls];
    return DataBinCache::setReadScope(cls, stream, id, tnum);
  }
  std::map<int32_t, int64_t> scopes;
};

std::vector<uint8_t> assemble(DataBinCache& cache, const DecodeWindow* window, CodestreamAssembler** keep = nullptr) {
  static CodestreamAssembler* last = nullptr;
  delete last;
  last = new CodestreamAssembler(&cache, 0);
  std::string error;
  EXPECT_TRUE(last->loadHeaders(error)) << error;
  std::vector<uint8_t> out;
  EXPECT_TRUE(last->assemble(window, out, error)) << error;
  if (keep != nullptr) *keep = last;
  return out;
}

DecodeWindow windowOf(const Region& r, int32_t components) {
  DecodeWindow w;
  w.x0 = r.x0;
  w.y0 = r.y0;
  w.x1 = r.x1;
  w.y1 = r.y1;
  w.discardLevels = r.r;
  w.numComponents = components;
  return w;
}

}  // namespace

TEST(DataBinCache, AppendsCompletesAndMarks) {
  DataBinCache cache;
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  bool complete = true;
  EXPECT_EQ(cache.getDataBinLength(BIN_PRECINCT, 0, 7, complete), 0);
  EXPECT_FALSE(complete);
  // A piece past the held bytes leaves a gap: refused.
  EXPECT_FALSE(cache.addToDataBin(BIN_PRECINCT, 0, 7, bytes, 2, 2, false));
  EXPECT_TRUE(cache.addToDataBin(BIN_PRECINCT, 0, 7, bytes, 0, 3, false));
  // An overlapping piece keeps the bytes held and adds the rest.
  const uint8_t other[4] = {9, 9, 4, 5};
  EXPECT_TRUE(cache.addToDataBin(BIN_PRECINCT, 0, 7, other, 1, 4, false));
  EXPECT_EQ(cache.getDataBinLength(BIN_PRECINCT, 0, 7, complete), 5);
  EXPECT_FALSE(complete);
  EXPECT_EQ(cache.setReadScope(BIN_PRECINCT, 0, 7), 5);
  EXPECT_EQ(cache.getLength(), -1);  // not complete yet
  EXPECT_TRUE(cache.markDataBin(BIN_PRECINCT, 0, 7));
  EXPECT_TRUE(cache.isMarked(BIN_PRECINCT, 0, 7));
  // The final piece completes it; an augmenting piece clears the mark.
  EXPECT_TRUE(cache.addToDataBin(BIN_PRECINCT, 0, 7, bytes + 5, 5, 1, true));
  EXPECT_FALSE(cache.isMarked(BIN_PRECINCT, 0, 7));
  EXPECT_EQ(cache.getDataBinLength(BIN_PRECINCT, 0, 7, complete), 6);
  EXPECT_TRUE(complete);
  EXPECT_EQ(cache.getLength(), 6);
  uint8_t got[8] = {};
  EXPECT_EQ(cache.read(got, 8), 6);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 6), std::vector<uint8_t>({1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(cache.seek(4));
  EXPECT_EQ(cache.read(got, 8), 2);
  EXPECT_FALSE(cache.seek(7));
  // Nothing grows past a known end.
  EXPECT_FALSE(cache.addToDataBin(BIN_PRECINCT, 0, 7, bytes, 5, 2, true));
  // Names and sizes outside the model.
  EXPECT_FALSE(cache.addToDataBin(5, 0, 0, bytes, 0, 1, true));
  EXPECT_FALSE(cache.addToDataBin(-1, 0, 0, bytes, 0, 1, true));
  EXPECT_FALSE(cache.addToDataBin(BIN_METADATA, -1, 0, bytes, 0, 1, true));
  EXPECT_FALSE(cache.addToDataBin(BIN_METADATA, 0, -3, bytes, 0, 1, true));
  EXPECT_FALSE(cache.addToDataBin(BIN_METADATA, 0, 0, bytes, 0, DataBinCache::kMaxDataBinBytes + 1, true));
  EXPECT_FALSE(cache.addToDataBin(BIN_METADATA, 0, 0, nullptr, 0, 1, true));
  EXPECT_EQ(cache.getTransferredBytes(), 6);
  // An empty final piece: a complete, empty data-bin.
  EXPECT_TRUE(cache.addToDataBin(BIN_PRECINCT, 0, 8, nullptr, 0, 0, true));
  EXPECT_EQ(cache.getDataBinLength(BIN_PRECINCT, 0, 8, complete), 0);
  EXPECT_TRUE(complete);
  // A bound source reads its data-bin whatever the scope is.
  DataBinSource source(&cache, BIN_PRECINCT, 0, 7);
  cache.setReadScope(BIN_PRECINCT, 0, 8);
  EXPECT_TRUE(source.seek(3));
  EXPECT_EQ(source.read(got, 2), 2);
  EXPECT_EQ(got[0], 4);
  EXPECT_EQ(source.getLength(), 6);
}

TEST(DataBinSplit, CutsAFileIntoHeadersPrecinctsAndMetadata) {
  const std::string path = fixture("rpcl.jp2");
  std::string error;
  const std::vector<DataBin> bins = split(path, &error);
  ASSERT_FALSE(bins.empty()) << error;
  std::map<int32_t, int> perClass;
  std::set<int64_t> ids;
  size_t bytes = 0;
  for (const DataBin& b : bins) {
    ++perClass[b.cls];
    EXPECT_EQ(b.stream, 0);
    if (b.cls == BIN_PRECINCT) { EXPECT_TRUE(ids.insert(b.id).second) << "precinct id " << b.id << " twice"; }
    bytes += b.bytes.size();
  }
  EXPECT_EQ(perClass[BIN_METADATA], 1);
  EXPECT_EQ(perClass[BIN_MAIN_HEADER], 1);
  EXPECT_EQ(perClass[BIN_TILE_HEADER], 6);
  EXPECT_EQ(perClass.count(BIN_TILE), 0u);
  // 1100 x 900 in tiles of 512, 5 resolutions, precincts of 64 at the two
  // highest resolutions and halved below, three components: each id once,
  // numbered t + (c + s * 3) * 6.
  CodestreamLayout layout;
  ASSERT_TRUE(layout.parseMainHeader(bins[1].bytes.data(), bins[1].bytes.size(), error)) << error;
  EXPECT_EQ(layout.getNumTiles(), 6);
  EXPECT_EQ(layout.getMainCoding().order, ORDER_RPCL);
  EXPECT_EQ(layout.getMainCoding().layers, 3);
  size_t expected = 0;
  for (int32_t t = 0; t < 6; ++t) {
    std::vector<PrecinctRef> precincts;
    ASSERT_TRUE(layout.listPrecincts(t, layout.getMainCoding(), precincts, error)) << error;
    expected += precincts.size();
    for (const PrecinctRef& p : precincts) {
      EXPECT_EQ(p.uniqueId % 6, t);
      EXPECT_EQ((p.uniqueId / 6) % 3, p.component);
      EXPECT_TRUE(ids.count(p.uniqueId)) << p.uniqueId;
    }
  }
  EXPECT_EQ(ids.size(), expected);
  // Tile 0 at full resolution: 512 / 64 = 8 x 8 precincts per component.
  std::vector<PrecinctRef> tile0;
  ASSERT_TRUE(layout.listPrecincts(0, layout.getMainCoding(), tile0, error));
  int top = 0;
  for (const PrecinctRef& p : tile0) top += p.resolution == 4;
  EXPECT_EQ(top, 3 * 64);
  // Only markers, SOT/SOD and PLT are dropped: the bins hold nearly the
  // whole file.
  const size_t size = cvtest::readFile(path).size();
  EXPECT_LE(bytes, size);
  EXPECT_GT(bytes, size * 99 / 100);

  // Metadata data-bin 0 holds the boxes with a placeholder for jp2c, which
  // the JPX layer counts as the codestream.
  const DataBin& meta = bins[0];
  ASSERT_EQ(meta.cls, BIN_METADATA);
  DataBinCache cache;
  ASSERT_TRUE(cache.addToDataBin(BIN_METADATA, 0, 0, meta.bytes.data(), 0, int64_t(meta.bytes.size()), true));
  DataBinSource source(&cache, BIN_METADATA, 0, 0);
  FamilySource family;
  family.open(&source);
  InputBox box;
  std::vector<uint32_t> types;
  for (bool more = box.open(&family); more; more = box.openNext()) types.push_back(box.getBoxType());
  EXPECT_FALSE(box.hasError()) << box.getError();
  EXPECT_NE(std::find(types.begin(), types.end(), BOX_PLACEHOLDER), types.end());
  EXPECT_EQ(std::find(types.begin(), types.end(), BOX_CODESTREAM), types.end());
  JpxSource jpx;
  EXPECT_EQ(jpx.open(&family, true), JpxSource::OPEN_OK);
  EXPECT_EQ(jpx.getNumCodestreams(), 1);
}

TEST(DataBinSplit, RefusesFilesItCannotCut) {
  struct Case {
    std::string file;
    const char* reason;
  } cases[] = {
      {fixture("lrcp.jp2"), "not in RPCL order"},
      {fixture("noplt.jp2"), "without PLT markers"},
      {std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif", "not a JP2-family file"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_TRUE(split(c.file, &error).empty()) << c.file;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.file << ": " << error;
  }
  // Cut short anywhere: a reason, never a crash.
  const std::vector<uint8_t> file = cvtest::readFile(fixture("rpcl.jp2"));
  for (size_t cut : {size_t(10), size_t(60), size_t(200), file.size() / 2, file.size() - 3}) {
    std::vector<DataBin> bins;
    std::string error;
    EXPECT_FALSE(splitJP2File(file.data(), cut, bins, error)) << cut;
    EXPECT_FALSE(error.empty());
  }
  // A last SOT of open length whose own final bytes read as EOC: refused,
  // never read past the end.
  {
    const uint8_t soc[] = {0xFF, 0x4F, 0xFF, 0x51};
    const auto start = std::search(file.begin(), file.end(), soc, soc + 4);
    ASSERT_NE(start, file.end());
    std::vector<uint8_t> cs(start, file.end());
    CodestreamLayout layout;
    std::string error;
    ASSERT_TRUE(layout.parseMainHeader(cs.data(), cs.size(), error)) << error;
    cs.resize(layout.getMainHeaderLength());
    const uint8_t sot[] = {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xD9};
    cs.insert(cs.end(), sot, sot + sizeof sot);
    std::vector<DataBin> bins;
    EXPECT_FALSE(splitCodestream(cs.data(), cs.size(), 0, bins, error));
    EXPECT_FALSE(error.empty());
  }
}

// What opj_decompress decodes from the assembled codestream equals what it
// decodes from the original, for every region and reduction, although
// only the window's precincts are in it.
TEST(DataBinAssembler, WindowsDecodeAsTheOriginalDoes) {
  const std::vector<DataBin> bins = split(fixture("rpcl.jp2"));
  ASSERT_FALSE(bins.empty());
  size_t precinctBytes = 0;
  for (const DataBin& b : bins) precinctBytes += b.cls == BIN_PRECINCT ? b.bytes.size() : 0;
  const std::string dir = cvtest::makeTempDir("databins");
  for (const Region& r : regions()) {
    SCOPED_TRACE(r.name());
    CountingCache cache(bins);
    const DecodeWindow w = windowOf(r, 3);
    CodestreamAssembler* assembler = nullptr;
    cvtest::writeFile(dir + "/a.j2k", assemble(cache, &w, &assembler));
    ASSERT_TRUE(cvtest::run("cd '" + dir + "' && opj_decompress -i a.j2k " + r.opjArguments() + " -o got.rawl"));
    EXPECT_TRUE(cvtest::readFile(dir + "/got.rawl") == cvtest::readFile(fixture(referenceName("rpcl", r))));
    EXPECT_EQ(cache.scopes[BIN_PRECINCT], assembler->getPrecinctsRequested());
    if (r.x1 - r.x0 <= 400 && r.y1 - r.y0 <= 400) {
      EXPECT_LT(assembler->getPrecinctBytes(), int64_t(precinctBytes / 2));
    }
  }
  cvtest::run("rm -rf '" + dir + "'");
}

// Precincts the cache does not hold and precincts outside the window are
// empty packets: the codestream still decodes (with EPH markers after each
// empty header where the file has them), and a window that needs none of
// the left-out precincts decodes as before.
TEST(DataBinAssembler, MissingPrecinctsAreEmptyPackets) {
  const std::string dir = cvtest::makeTempDir("databins");
  for (const char* file : {"rpcl.jp2", "grey.jp2"}) {
    SCOPED_TRACE(file);
    const std::vector<DataBin> bins = split(fixture(file));
    ASSERT_FALSE(bins.empty());
    CodestreamLayout layout;
    std::string error;
    ASSERT_TRUE(layout.parseMainHeader(bins[1].bytes.data(), bins[1].bytes.size(), error));
    // Leave out every precinct of the last tile.
    std::vector<PrecinctRef> last;
    ASSERT_TRUE(layout.listPrecincts(layout.getNumTiles() - 1, layout.getMainCoding(), last, error));
    std::set<int64_t> leaveOut;
    for (const PrecinctRef& p : last) leaveOut.insert(p.uniqueId);
    CountingCache cache(bins, leaveOut);
    const DecodeWindow whole = windowOf({0, 0, 1100, 900, 0}, layout.getNumComponents());
    cvtest::writeFile(dir + "/a.j2k", assemble(cache, &whole));
    EXPECT_TRUE(cvtest::run("cd '" + dir + "' && opj_decompress -i a.j2k -o whole.rawl"));
    // Without any window at all: headers and empty packets only.
    cvtest::writeFile(dir + "/b.j2k", assemble(cache, nullptr));
    EXPECT_TRUE(cvtest::run("cd '" + dir + "' && opj_decompress -i b.j2k -o none.rawl"));
    EXPECT_EQ(cache.scopes[BIN_PRECINCT], int64_t(bins.size()) - 2 - layout.getNumTiles());
    if (std::string(file) == "rpcl.jp2") {
      const Region away = regions()[1];  // ends 300 columns left of the last tile
      const DecodeWindow w = windowOf(away, 3);
      cvtest::writeFile(dir + "/c.j2k", assemble(cache, &w));
      ASSERT_TRUE(cvtest::run("cd '" + dir + "' && opj_decompress -i c.j2k " + away.opjArguments() + " -o c.rawl"));
      EXPECT_TRUE(cvtest::readFile(dir + "/c.rawl") == cvtest::readFile(fixture(referenceName("rpcl", away))));
    }
  }
  cvtest::run("rm -rf '" + dir + "'");
}
