// Mosaic benchmarks against GDAL on the same tiles, in the same run:
//  - index search: a 100 x 100 grid of 16 x 16 tiles (10,000 images), 32 x 32
//    scenes read at pseudo-random places (ours: R-tree search, tile opening
//    and merge; GDAL: a VRT made by GDALBuildVRT over the tiles in /vsimem);
//  - a 16-tile mosaic read: 4 x 4 raw tiles of 256 x 256 x 3 bands on disk
//    with world files, read whole (ours: mosaic over raw readers; GDAL: a
//    VRT over the same ENVI files, GDALDatasetRasterIO);
//  - the bare R-tree search over 10,000 rectangles against a linear scan.
// Each pair prints both times and their ratio after the runs.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIImageReader.h"
#include "imagepipeline/core/CVIRawImageReader.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIMosaicFilter.h"
#include "imagepipeline/filters/CVIRTree.h"
#include "imagepipeline/readers/CVIImageStageManager.h"
#include "tests/support/io_tempdir.h"

using namespace Corvane;

namespace {

// Runs three pairs of benchmarks, each pair doing the same work in two ways on the same input. The
// tile managers place tiles on a grid for our mosaic filter, while GDAL gets files with the same
// pixels and positions through a VRT. Scene origins come from one fixed sequence, so both sides of
// a pair visit the same places in the same order. Costly inputs are built on first use and kept
// for the whole process. The reporter at the end gathers the times and matches partners by the
// suffix of their names.
constexpr int kGrid = 100, kTile = 16;        // index search
constexpr int kBig = 4, kBigTile = 256;       // 16-tile read

CVIPixel gray8() { return CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8); }
CVIPixel rgb8() { return CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint8); }

// The sum wraps at 256: tile 9 at column 2, row 1 gives 279 + 14 + 3 = 296, stored as 40. The
// in-memory tiles and the GeoTIFF tiles both use it, so the two sides hold equal pixels.
uint8_t tileValue(int i, int c, int r) { return (uint8_t)(i * 31 + c * 7 + r * 3); }

// An in-memory tile: pixels from tileValue.
class MemTile : public CVIImageReader {
 public:
  MemTile(int index, double x, double y) : m_index(index) {
    initFromImage(nullptr);
    setDimensions(kTile, kTile);
    setPixelProps(gray8());
    setGeoCoord(CVIGeoCoord(x, y, 1, -1, 0, 0, nullptr));
  }
  CV_STATUS decodeBegin(const CVIScene&) override { return CV_OK; }
  CV_STATUS decodeStrip(CVISceneBuffer& b, const CVIScene& s) override {
    uint8_t* d = static_cast<uint8_t*>(b.getWindowBandData(0));
    for (int r = 0; r < s.getNumRows(); ++r)
      for (int c = 0; c < s.getNumCols(); ++c)
        d[(size_t)r * b.getTotalNumCols() + c] = tileValue(m_index, s.getCol() + c, s.getRow() + r);
    return CV_OK;
  }
  CV_STATUS decodeEnd() override { return CV_OK; }

 private:
  int m_index;
};

class GridManager : public CVIImageStageManager {
 public:
  GridManager() { m_numberOfImages = kGrid * kGrid; }
  CV_STATUS createImageStage(int32_t i, CVIImageStage*& stage) override {
    const int gx = i % kGrid, gy = i / kGrid;
    // The position is the centre of the top left pixel, and row 0 of the grid lies at the top.
    // Tile 205 has gx 5 and gy 2, so it sits at x = 80.5 and y = 98 x 16 - 0.5 = 1567.5.
    stage = new MemTile(i, gx * kTile + 0.5, (kGrid - gy) * kTile - 0.5);
    return CV_OK;
  }
};

class RawManager : public CVIImageStageManager {
 public:
  explicit RawManager(std::vector<std::string> paths) : m_paths(std::move(paths)) {
    m_numberOfImages = (int32_t)m_paths.size();
  }
  CV_STATUS createImageStage(int32_t i, CVIImageStage*& stage) override {
    CVIRawImageReader* r = CVIRawImageReader::create();
    CVIOFileStream* f = new CVIOFileStream();
    r->setOwnsStream(true);
    // Has to agree with the INTERLEAVE=BSQ option under which BigTiles writes the files.
    r->setLayout(CVIRawImageReader::LAYOUT_BAND_SEQUENTIAL);
    bool found = false;
    // Each step runs only if the one before it succeeded. On failure the reader is released and
    // stage is left untouched, so the caller sees just the status.
    CV_STATUS s = f->initialize(CVFileSpec(m_paths[i].c_str()), "rb");
    if (s == CV_OK) s = r->initialize(f, rgb8(), kBigTile, kBigTile, true);
    if (s == CV_OK) s = r->readWorldFileFor(CVFileSpec(m_paths[i].c_str()), found, false);
    if (s != CV_OK) {
      r->release();
      return s;
    }
    stage = r;
    return CV_OK;
  }

 private:
  std::vector<std::string> m_paths;
};

// Scene origins shared by both sides of the index search.
std::vector<std::pair<int, int>> scenePlaces() {
  std::vector<std::pair<int, int>> p;
  uint32_t seed = 12345;
  for (int i = 0; i < 256; ++i) {
    // Unsigned arithmetic wraps at 2^32, which this generator relies on. The low 8 bits are
    // dropped because they repeat after short periods. The remainder is at most 1600 - 32 - 1 =
    // 1567, so a 32-pixel scene ends at 1599 at the latest and stays inside the grid.
    seed = seed * 1103515245u + 12345u;
    const int x = (int)((seed >> 8) % (kGrid * kTile - 32));
    seed = seed * 1103515245u + 12345u;
    const int y = (int)((seed >> 8) % (kGrid * kTile - 32));
    p.emplace_back(x, y);
  }
  return p;
}

// ------------------------------------------------------------ index search

CVIMosaicFilter* gridMosaic() {
  // The benchmark library may call a benchmark function several times while it settles the
  // iteration count; the static keeps the mosaic from being built again for each call.
  static CVIMosaicFilter* mosaic = nullptr;
  if (mosaic == nullptr) {
    GridManager* manager = new GridManager();
    mosaic = CVIMosaicFilter::create();
    if (mosaic->initialize(manager, nullptr, false, false) != CV_OK) std::abort();
    // Equal to the scene height, so a 32-row scene fits in one strip.
    mosaic->setStripHeight(32);
    manager->release();
  }
  return mosaic;
}

GDALDatasetH gridVrt() {
  static GDALDatasetH vrt = nullptr;
  if (vrt == nullptr) {
    GDALDriverH gtiff = GDALGetDriverByName("GTiff");
    std::vector<std::string> names;
    std::vector<uint8_t> px(kTile * kTile);
    for (int i = 0; i < kGrid * kGrid; ++i) {
      const int gx = i % kGrid, gy = i / kGrid;
      names.push_back("/vsimem/grid/t" + std::to_string(i) + ".tif");
      GDALDatasetH ds = GDALCreate(gtiff, names.back().c_str(), kTile, kTile, 1, GDT_Byte, nullptr);
      // GDAL wants the outer corner of the top left pixel, not its centre: tile 205 gets 80 and
      // 1568, half a unit from the 80.5 and 1567.5 of its in-memory twin.
      double gt[6] = {(double)gx * kTile, 1, 0, (double)(kGrid - gy) * kTile, 0, -1};
      GDALSetGeoTransform(ds, gt);
      for (int r = 0; r < kTile; ++r)
        for (int c = 0; c < kTile; ++c) px[r * kTile + c] = tileValue(i, c, r);
      if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, kTile, kTile, px.data(), kTile, kTile, GDT_Byte, 0,
                       0) != CE_None)
        std::abort();
      // Closing writes the tile out completely, which must happen before GDALBuildVRT opens it by
      // name.
      GDALClose(ds);
    }
    std::vector<const char*> list;
    // The pointers refer to strings inside names, so names must not grow between here and the call
    // that uses the list.
    for (auto& n : names) list.push_back(n.c_str());
    int err = 0;
    GDALDatasetH built = GDALBuildVRT("/vsimem/grid.vrt", (int)list.size(), nullptr, list.data(), nullptr, &err);
    if (built == nullptr) std::abort();
    vrt = built;
  }
  return vrt;
}

void BM_IndexSearch10000_ours(benchmark::State& state) {
  CVIMosaicFilter* mosaic = gridMosaic();
  const auto places = scenePlaces();
  CVISceneBuffer buf(gray8(), 32, 32);
  size_t k = 0;
  for (auto _ : state) {
    // The 256 places repeat in a cycle. A scene aligned to the tiles touches 2 x 2 of them, but
    // one starting at column 8 spans columns 8 to 39 and so three tiles across, up to 9 in all.
    const auto& p = places[k++ % places.size()];
    if (mosaic->read(CVIScene(p.first, p.second, 32, 32, 1), buf) != CV_OK) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf.getWindowBandData(0));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IndexSearch10000_gdal(benchmark::State& state) {
  GDALDatasetH vrt = gridVrt();
  const auto places = scenePlaces();
  std::vector<uint8_t> buf(32 * 32);
  size_t k = 0;
  for (auto _ : state) {
    const auto& p = places[k++ % places.size()];
    if (GDALDatasetRasterIO(vrt, GF_Read, p.first, p.second, 32, 32, buf.data(), 32, 32, GDT_Byte, 1, nullptr, 0, 0,
                            0) != CE_None)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Pure index: R-tree search against a linear scan of the same boxes.
struct Count : CVIRTree::SearchBBoxCallback {
  int n = 0;
  CV_STATUS hit(int32_t, const CVIRTree::Rectangle&, const CVIRTree::Rectangle&) override {
    ++n;
    return CV_OK;
  }
};

std::vector<CVIRTree::Rectangle> gridRects() {
  std::vector<CVIRTree::Rectangle> v;
  for (int i = 0; i < kGrid * kGrid; ++i) {
    // Rows are not flipped as in the mosaic, which makes no difference to a count of hits.
    // Neighbouring boxes share their edges: box 205 is 80, 32 to 96, 48.
    const double x = (i % kGrid) * kTile, y = (i / kGrid) * kTile;
    v.push_back(CVIRTree::Rectangle{x, y, x + kTile, y + kTile});
  }
  return v;
}

void BM_RTreeQuery10000_ours(benchmark::State& state) {
  CVIRTree tree;
  const auto rects = gridRects();
  // The tree is filled before the timed loop, so only searches are measured.
  for (size_t i = 0; i < rects.size(); ++i) tree.insert(rects[i], (int32_t)i);
  const auto places = scenePlaces();
  size_t k = 0;
  for (auto _ : state) {
    const auto& p = places[k++ % places.size()];
    // A new counter for each search, so n starts from 0 every time.
    Count c;
    tree.search(CVIRTree::Rectangle{(double)p.first, (double)p.second, p.first + 32.0, p.second + 32.0}, c);
    benchmark::DoNotOptimize(c.n);
  }
}

void BM_RTreeQuery10000_scan(benchmark::State& state) {
  const auto rects = gridRects();
  const auto places = scenePlaces();
  size_t k = 0;
  for (auto _ : state) {
    const auto& p = places[k++ % places.size()];
    const CVIRTree::Rectangle q{(double)p.first, (double)p.second, p.first + 32.0, p.second + 32.0};
    int n = 0;
    // Boxes that only touch count as hits. A query from 16 to 48 on both axes meets boxes 0 to 3
    // each way, 16 hits, though its pixels lie in just 4 tiles.
    for (const auto& e : rects) n += !(q.x1 < e.x0 || e.x1 < q.x0 || q.y1 < e.y0 || e.y1 < q.y0);
    benchmark::DoNotOptimize(n);
  }
}

// ---------------------------------------------------------- 16-tile read

struct BigTiles {
  IoTempDir dir;
  std::vector<std::string> paths;
  BigTiles() {
    GDALDriverH envi = GDALGetDriverByName("ENVI");
    const char* bsq[] = {"INTERLEAVE=BSQ", nullptr};
    std::vector<uint8_t> px((size_t)kBigTile * kBigTile * 3);
    for (int i = 0; i < kBig * kBig; ++i) {
      const int gx = i % kBig, gy = i / kBig;
      paths.push_back(dir.file("big" + std::to_string(i) + ".raw"));
      GDALDatasetH ds = GDALCreate(envi, paths.back().c_str(), kBigTile, kBigTile, 3, GDT_Byte, (char**)bsq);
      // A pixel is 2 units wide, so a tile spans 512 units. Tile 6 has gx 2 and gy 1 and gets its
      // corner at x = 1024, y = 3 x 512 = 1536.
      double gt[6] = {(double)gx * kBigTile * 2, 2, 0, (double)(kBig - gy) * kBigTile * 2, 0, -2};
      GDALSetGeoTransform(ds, gt);
      for (size_t j = 0; j < px.size(); ++j) px[j] = (uint8_t)(j * 13 + i);
      if (GDALDatasetRasterIO(ds, GF_Write, 0, 0, kBigTile, kBigTile, px.data(), kBigTile, kBigTile, GDT_Byte, 3,
                              nullptr, 0, 0, 0) != CE_None)
        std::abort();
      GDALClose(ds);
      // The world file is what places the tile for our raw reader. By convention it holds the
      // centre of the top left pixel, so the corner 1024, 1536 of tile 6 corresponds to 1025,
      // 1535.
      CVIGeoCoord g;
      g.setFromGdalGeoTransform(gt);
      if (g.writeWorldFile(CVFileSpec(paths.back().c_str()), true) != CV_OK) std::abort();
    }
  }
};

BigTiles& bigTiles() {
  // Created on first use and never deleted, so the files and the path strings stay valid for both
  // benchmarks that read them.
  static BigTiles* t = new BigTiles();
  return *t;
}

void BM_Mosaic16Read_ours(benchmark::State& state) {
  RawManager* manager = new RawManager(bigTiles().paths);
  CVIMosaicFilter* mosaic = CVIMosaicFilter::create();
  if (mosaic->initialize(manager, nullptr, false, false) != CV_OK) std::abort();
  // The 1024 rows are read in 16 strips, and each row of tiles is crossed by 4 of them. Only the
  // read is timed here; the GDAL counterpart also times building its VRT.
  mosaic->setStripHeight(64);
  const uint32_t n = kBig * kBigTile;
  CVISceneBuffer buf(rgb8(), n, n);
  for (auto _ : state) {
    if (mosaic->read(CVIScene(0, 0, n, n, 1), buf) != CV_OK) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf.getWindowBandData(0));
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)n * n * 3);
  mosaic->release();
  manager->release();
}

void BM_Mosaic16Read_gdal(benchmark::State& state) {
  const auto& paths = bigTiles().paths;
  std::vector<const char*> list;
  for (auto& p : paths) list.push_back(p.c_str());
  const uint32_t n = kBig * kBigTile;
  std::vector<uint8_t> buf((size_t)n * n * 3);
  for (auto _ : state) {
    // gdalbuildvrt and a whole read, as a user would do each time.
    int err = 0;
    GDALDatasetH vrt = GDALBuildVRT("/vsimem/big.vrt", (int)list.size(), nullptr, list.data(), nullptr, &err);
    if (vrt == nullptr ||
        GDALDatasetRasterIO(vrt, GF_Read, 0, 0, n, n, buf.data(), n, n, GDT_Byte, 3, nullptr, 0, 0, 0) != CE_None)
      state.SkipWithError("read failed");
    // Closing inside the loop drops the blocks GDAL cached for this dataset, so the next iteration
    // has to read the tiles again.
    GDALClose(vrt);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)n * n * 3);
}

// The two names of a pair must differ only in the ending _ours against _gdal or _scan, and must
// share a time unit, or the summary cannot compare them. Setting a fixed iteration count adds text
// after the ending, and the partner would no longer be found.
BENCHMARK(BM_IndexSearch10000_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexSearch10000_gdal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RTreeQuery10000_ours)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RTreeQuery10000_scan)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Mosaic16Read_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mosaic16Read_gdal)->Unit(benchmark::kMillisecond);

// Prints the console table and then, per pair, both times and the ratio.
class PairReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %14s %14s %8s\n", "pair", "ours", "other", "ratio");
    for (const auto& t : times) {
      const std::string& name = t.first;
      const size_t cut = name.rfind("_ours");
      if (cut == std::string::npos) continue;
      const std::string base = name.substr(0, cut);
      // The ratio is the other time divided by ours, so above 1 means ours is faster: 20 against
      // 50 prints 2.50. A partner that was filtered out or failed is skipped.
      for (const char* other : {"_gdal", "_scan"}) {
        auto it = times.find(base + other);
        if (it == times.end()) continue;
        std::printf("%-22s %14.3f %14.3f %8.2f  (%s / ours)\n", base.c_str(), t.second, it->second,
                    it->second / t.second, other + 1);
      }
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // Drivers must be registered before any benchmark runs, since the tile builders look up GTiff
  // and ENVI by name.
  GDALAllRegister();
  benchmark::Initialize(&argc, argv);
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
