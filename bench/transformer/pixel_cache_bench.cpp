// The persistent pixel cache on a 1024 x 1024 RGB scene at magnification 1
// of a 4096 x 4096 image, in one run:
//   - none:  the decode without the cache (the imaging library's TIFF reader
//            on the decode-stage base over an uncompressed, stripped TIFF);
//   - cold:  through the cache into an empty root (the decode plus the
//            writing of its tile files);
//   - warm:  through the cache with every tile on disk (tile file reads);
//   - gdal:  GDAL reading the same window of a 512 x 512 tiled uncompressed
//            GeoTIFF of the same pixels (GDALDatasetRasterIO,
//            pixel-interleaved), what a user would read cached tiles with:
//            "gdal" on a dataset kept open with GDAL's block cache off (so
//            every read goes to the file, as the cache's do), "gdal_open"
//            opening the file for each read;
//   - memcpy of the scene's bytes, the bound of any of them.
// The scene (0, 0, 1024, 1024) covers 4 tiles; "offgrid" (256, 256, 1024,
// 1024) touches 9. Every case's pixels are checked against the others.
// Counters: milliseconds per decode and the ratios (> 1: the other side
// is faster).
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/com/CVComPtrUtil.h"
#include "support/CVTestDoubles.h"
#include "transformer/CVvPersistantPixelCache.h"
#include "transformer/GeoTiffContent.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr int kImage = 4096;
constexpr int kScene = 1024;

template <class T>
CVComRef<ICVContentImp> contentOf() {
  IUnknown* unknown = nullptr;
  CVComRef<ICVContentImp> imp;
  if (FAILED(comCreateInstance<T>(nullptr, &unknown))) return imp;
  unknown->QueryInterface(IID_ICVContentImp, imp.outVoid());
  unknown->Release();
  return imp;
}

// The image's files: a stripped TIFF for our reader and a 512-tiled
// GeoTIFF of the same pixels for GDAL, uncompressed both.
struct Files {
  std::string dir, stripped, tiled;
  bool ok = false;
  Files() {
    char tmpl[] = "/tmp/cv_cache_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    stripped = dir + "/strips.tif";
    tiled = dir + "/tiles.tif";
    GDALAllRegister();
    GDALDriverH gtiff = GDALGetDriverByName("GTiff");
    char* interleave[] = {const_cast<char*>("INTERLEAVE=PIXEL"), nullptr};
    GDALDatasetH ds = GDALCreate(gtiff, stripped.c_str(), kImage, kImage, 3, GDT_Byte, interleave);
    if (ds == nullptr) return;
    std::vector<uint8_t> row((size_t)kImage * 3);
    bool written = true;
    for (int y = 0; y < kImage && written; ++y) {
      for (int x = 0; x < kImage; ++x)
        for (int b = 0; b < 3; ++b) row[(size_t)x * 3 + b] = (uint8_t)((x * 7 + y * 3 + b * 85) ^ (x >> 5));
      written = GDALDatasetRasterIO(ds, GF_Write, 0, y, kImage, 1, row.data(), kImage, 1, GDT_Byte, 3, nullptr, 3,
                                    (GSpacing)kImage * 3, 1) == CE_None;
    }
    char* tiling[] = {const_cast<char*>("TILED=YES"), const_cast<char*>("BLOCKXSIZE=512"),
                      const_cast<char*>("BLOCKYSIZE=512"), const_cast<char*>("INTERLEAVE=PIXEL"), nullptr};
    GDALDatasetH copy = written ? GDALCreateCopy(gtiff, tiled.c_str(), ds, FALSE, tiling, nullptr, nullptr) : nullptr;
    if (copy) GDALClose(copy);
    GDALClose(ds);
    ok = copy != nullptr;
  }
  ~Files() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

const Files& files() {
  static Files f;
  return f;
}

void sceneCase(benchmark::State& state, int x0, int y0) {
  const Files& f = files();
  if (!f.ok) {
    state.SkipWithError("the image files could not be made");
    return;
  }
  CVComRef<ICVContentImp> content = makeTiffContent(f.stripped, false);
  if (!content) {
    state.SkipWithError("the TIFF does not open");
    return;
  }
  CVTestDataSource* source = new CVTestDataSource();
  source->Init(("file://" + f.stripped).c_str(), nullptr);
  content->SetDataSource(source);
  source->Release();
  CVComRef<ICVContentImp> cache = contentOf<CVvPersistantPixelCache>();
  cache->PushContainedImp(content.get());
  CVComRef<ICVPersistantPixelCache> settings;
  cache->QueryInterface(IID_ICVPersistantPixelCache, settings.outVoid());
  const std::string root = f.dir + "/root";

  CVvRasterProps props = {};
  cache->GetRasterProps(&props);
  CVvDecodeBufConfig req;
  req.init({(double)x0, (double)y0, kScene, kScene, 1.0}, props, false);
  if (req.alloc() == 0) {
    state.SkipWithError("no memory");
    return;
  }
  const size_t bytes = (size_t)req.getBufferSize();
  std::vector<uint8_t> reference(bytes), gdalPixels(bytes), copy(bytes);
  bool same = true;
  double none = 0, cold = 0, warm = 0, gdal = 0, gdalOpen = 0, mem = 0;
  int bands[3] = {1, 2, 3};
  GDALSetCacheMax64(0);
  GDALDatasetH kept = GDALOpen(f.tiled.c_str(), GA_ReadOnly);
  if (kept == nullptr) {
    state.SkipWithError("GDAL cannot open the tiled file");
    return;
  }
  for (auto _ : state) {
    settings->SetCacheRoot(nullptr);
    auto t0 = Clock::now();
    if (cache->Decode(&req, CVV_BEST_QUALITY, nullptr) != S_OK) state.SkipWithError("decode failed");
    auto t1 = Clock::now();
    std::memcpy(reference.data(), req.buffer, bytes);

    std::filesystem::remove_all(root);
    settings->SetCacheRoot(root.c_str());
    std::memset(req.buffer, 0, bytes);
    auto t2 = Clock::now();
    if (cache->Decode(&req, CVV_BEST_QUALITY, nullptr) != S_OK) state.SkipWithError("cold decode failed");
    auto t3 = Clock::now();
    same = same && std::memcmp(req.buffer, reference.data(), bytes) == 0;

    std::memset(req.buffer, 0, bytes);
    auto t4 = Clock::now();
    if (cache->Decode(&req, CVV_BEST_QUALITY, nullptr) != S_OK) state.SkipWithError("warm decode failed");
    auto t5 = Clock::now();
    same = same && std::memcmp(req.buffer, reference.data(), bytes) == 0;

    auto t6 = Clock::now();
    GDALDatasetH ds = GDALOpen(f.tiled.c_str(), GA_ReadOnly);
    const bool read = ds && GDALDatasetRasterIO(ds, GF_Read, x0, y0, kScene, kScene, gdalPixels.data(), kScene, kScene,
                                                GDT_Byte, 3, bands, 3, (GSpacing)kScene * 3, 1) == CE_None;
    if (ds) GDALClose(ds);
    auto t7 = Clock::now();
    if (!read) state.SkipWithError("GDAL read failed");
    same = same && std::memcmp(gdalPixels.data(), reference.data(), bytes) == 0;

    std::memset(gdalPixels.data(), 0, bytes);
    auto t8 = Clock::now();
    const bool keptRead = GDALDatasetRasterIO(kept, GF_Read, x0, y0, kScene, kScene, gdalPixels.data(), kScene, kScene,
                                              GDT_Byte, 3, bands, 3, (GSpacing)kScene * 3, 1) == CE_None;
    auto t9 = Clock::now();
    if (!keptRead) state.SkipWithError("GDAL read failed");
    same = same && std::memcmp(gdalPixels.data(), reference.data(), bytes) == 0;

    auto t10 = Clock::now();
    std::memcpy(copy.data(), reference.data(), bytes);
    benchmark::DoNotOptimize(copy.data());
    auto t11 = Clock::now();

    none += seconds(t0, t1);
    cold += seconds(t2, t3);
    warm += seconds(t4, t5);
    gdalOpen += seconds(t6, t7);
    gdal += seconds(t8, t9);
    mem += seconds(t10, t11);
  }
  GDALClose(kept);
  if (!same) state.SkipWithError("the cases' pixels differ");
  const double n = (double)state.iterations();
  state.counters["none_ms"] = 1e3 * none / n;
  state.counters["cold_ms"] = 1e3 * cold / n;
  state.counters["warm_ms"] = 1e3 * warm / n;
  state.counters["gdal_ms"] = 1e3 * gdal / n;
  state.counters["gdal_open_ms"] = 1e3 * gdalOpen / n;
  state.counters["memcpy_ms"] = 1e3 * mem / n;
  state.counters["cold/none"] = cold / none;  // what writing the tiles costs
  state.counters["none/warm"] = none / warm;  // what the cache saves
  state.counters["warm/gdal"] = warm / gdal;  // > 1: GDAL faster
  state.counters["warm/gdal_open"] = warm / gdalOpen;
}

void BM_Cache1024Aligned(benchmark::State& s) { sceneCase(s, 0, 0); }
void BM_Cache1024OffGrid(benchmark::State& s) { sceneCase(s, 256, 256); }

}  // namespace

BENCHMARK(BM_Cache1024Aligned)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Cache1024OffGrid)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
