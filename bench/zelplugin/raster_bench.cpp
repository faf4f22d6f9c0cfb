// A whole image read block by block through the module zel, as a raster
// host reads it: 256 x 256 blocks of each band's layer, blocks shared out
// over several threads, each block's bands read one after the other (the
// plug-in's decode-buffer cache serves the second and third band of a block
// from the first band's decode). Beside it, in the same run, GDAL reads the
// same pixels in the same blocks from a tiled GeoTIFF (256 x 256 tiles,
// Deflate), one dataset per thread; the engine's content of the same file
// decodes the same block scenes, all bands at once, on as many threads
// (the decoder without the plug-in: what the plug-in adds is the
// difference); and tools/ovxdecode decodes the whole image at the level in
// one process, strip by strip (the decoder without block access, start-up
// included).
//
// The image is the Landsat sample (bands 3, 2, 1) tiled through a VRT to
// SIZE x SIZE, written losslessly by tools/ovxencode; the files are kept in
// the build's benchdata folder and reused by later runs. The plug-in finds
// the engine and the wavelet decoder in a registry of the benchmark's own,
// filled by cvregsvr.
//
//   bench_zelraster [--size 2048] [--threads 4] [--levels 0]
//   (the figures of the 8k x 8k image: --size 8192)
#include <gdal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "bench/waveletcodec/og3_bench_common.h"
#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvNavigator.h"
#include "foundation/support/CVUtils.h"
#include "platform/rasterhost/CVRasterHost.h"
#include "platform/win32/combase.h"

using namespace Corvane;
using namespace Corvane::rasterhost;
using og3bench::now;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct Figures {
  double seconds = 0;
  bool ok = false;
};

// Runs work on threads threads at once; the seconds until all are done.
template <class Work>
double onThreads(int threads, const Work& work) {
  const double t0 = now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  return now() - t0;
}

// Every block of the image's three layers at level through the plug-in.
Figures readThroughPlugin(const PluginModule& plugin, const std::string& list, int32_t level, int threads,
                          uint64_t& checksum) {
  Figures f;
  RasterFormatFile file(plugin);
  if (!file.open(list)) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    return f;
  }
  LayerInfo layers[3];
  for (int b = 0; b < 3; ++b) {
    const std::string name = "Layer_" + std::to_string(b + 1) + (level ? ":_level_" + std::to_string(level) : "");
    if (!file.openLayer(name, layers[b])) {
      std::fprintf(stderr, "%s\n", file.error().c_str());
      return f;
    }
  }
  const int32_t across = (layers[0].width + 255) / 256, down = (layers[0].height + 255) / 256;
  std::atomic<int32_t> next(0);
  std::atomic<bool> ok(true);
  std::atomic<uint64_t> sum(0);
  f.seconds = onThreads(threads, [&] {
    std::vector<uint8_t> block(256 * 256);
    uint64_t local = 0;
    for (int32_t i; (i = next++) < across * down;)
      for (int b = 0; b < 3; ++b) {
        if (!file.readBlock(layers[b], i / across, i % across, block.data())) ok = false;
        local += block[(i * 7 + b) % block.size()];
      }
    sum += local;
  });
  f.ok = ok;
  checksum = sum;
  file.close();
  return f;
}

// The same block scenes decoded by the engine's content of the file (made
// by class id, as the plug-in makes it), every band at once.
Figures readThroughContent(const std::string& ovx, int32_t level, int threads) {
  Figures f;
  CVComRef<ICVContentEngine> engine;
  if (FAILED(CoCreateInstance(CLSID_CVRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentEngine,
                              engine.outVoid())))
    return f;
  CVComRef<ICVContentImp> content;
  if (FAILED(engine->CreateContentSource(("file://" + ovx).c_str(), nullptr, content.out())) ||
      FAILED(content->Init()))
    return f;
  CVvRasterProps props = {};
  props.size = sizeof props;
  if (FAILED(content->GetRasterProps(&props))) return f;
  CVvNavigator whole;
  whole.init(props);
  whole.setMag(magAtLevel(level), CVV_SPACE_NORMALIZED, 0.5);
  CVvSceneRecord image;
  whole.getScene(image, CVV_SPACE_MAG, true);
  const int32_t across = ((int32_t)image.width + 255) / 256, down = ((int32_t)image.height + 255) / 256;
  std::atomic<int32_t> next(0);
  std::atomic<bool> ok(true);
  f.seconds = onThreads(threads, [&] {
    for (int32_t i; (i = next++) < across * down;) {
      CVvNavigator navigator;
      navigator.init(props);
      navigator.setMag(magAtLevel(level), CVV_SPACE_NORMALIZED, 0.5);
      navigator.setRect({(i % across) * 256.0, (i / across) * 256.0, 256, 256}, CVV_SPACE_MAG);
      CVvSceneRecord scene;
      navigator.getScene(scene, CVV_SPACE_MAG, true);
      CVvDecodeBufConfig buf;
      buf.init(scene, props, false);
      buf.setDataType(0);
      buf.setOrder(2);
      if (buf.alloc() == 0 || FAILED(content->Decode(&buf, CVV_BEST_QUALITY, nullptr))) ok = false;
    }
  });
  f.ok = ok;
  return f;
}

// The same blocks of a tiled GeoTIFF through GDAL, one dataset per thread.
Figures readThroughGdal(const std::string& tif, int32_t level, int threads, uint64_t& checksum) {
  Figures f;
  GDALAllRegister();
  GDALDatasetH probe = GDALOpen(tif.c_str(), GA_ReadOnly);
  if (probe == nullptr) return f;
  const int32_t fullW = GDALGetRasterXSize(probe), fullH = GDALGetRasterYSize(probe);
  GDALClose(probe);
  const int32_t width = (fullW + (1 << level) - 1) >> level, height = (fullH + (1 << level) - 1) >> level;
  const int32_t across = (width + 255) / 256, down = (height + 255) / 256;
  std::atomic<int32_t> next(0);
  std::atomic<bool> ok(true);
  std::atomic<uint64_t> sum(0);
  f.seconds = onThreads(threads, [&] {
    GDALDatasetH ds = GDALOpen(tif.c_str(), GA_ReadOnly);
    if (ds == nullptr) {
      ok = false;
      return;
    }
    std::vector<uint8_t> block(256 * 256);
    uint64_t local = 0;
    for (int32_t i; (i = next++) < across * down;) {
      const int32_t x = (i % across) * 256, y = (i / across) * 256;
      const int32_t w = std::min(256, width - x), h = std::min(256, height - y);
      for (int b = 0; b < 3; ++b) {
        // Levels above 0 read the GeoTIFF's overviews, as GDAL picks them.
        if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, x << level, y << level,
                         std::min(w << level, fullW - (x << level)), std::min(h << level, fullH - (y << level)),
                         block.data(), w, h, GDT_Byte, 0, 256) != CE_None)
          ok = false;
        local += block[(i * 7 + b) % block.size()];
      }
    }
    sum += local;
    GDALClose(ds);
  });
  f.ok = ok;
  checksum = sum;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t size = 2048;
  int threads = 4;
  std::vector<int32_t> levels = {0};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--size") size = (uint32_t)std::max(512, std::atoi(argv[i + 1]));
    else if (a == "--threads") threads = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--levels") {
      levels.clear();
      for (const char* p = argv[i + 1]; *p;) {
        levels.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p) ++p;
      }
    }
  }
  const std::string bin = og3bench::selfDir();
  const std::string data = bin + "/../benchdata/zelraster";
  std::system(("mkdir -p '" + data + "'").c_str());
  const std::string stem = data + "/l7_" + std::to_string(size);
  const std::string vrt = stem + ".vrt", tif = stem + "_tiled.tif", ovx = stem + ".ovx", list = stem + ".zel";
  const uint32_t across = (size + og3bench::kTileW - 1) / og3bench::kTileW,
                 down = (size + og3bench::kTileH - 1) / og3bench::kTileH;
  if (!exists(tif)) {
    std::printf("making %u x %u test images in %s (kept for later runs)\n", size, size, data.c_str());
    const std::string src = stem + "_src.tif";
    if (!og3bench::writeVrt(vrt, across, down) ||
        !og3bench::gdal("-srcwin 0 0 " + std::to_string(size) + " " + std::to_string(size) + " '" + vrt + "' '" +
                        src + "'") ||
        !og3bench::spawn({bin + "/ovxencode", src, ovx}).ok ||
        !og3bench::gdal("-co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 -co COMPRESS=DEFLATE '" + src + "' '" +
                        tif + "'") ||
        std::system(("gdaladdo -q -r average '" + tif + "' 2 4 8 >/dev/null 2>&1").c_str()) != 0) {
      std::fprintf(stderr, "could not make the test images\n");
      std::remove(tif.c_str());
      return 1;
    }
    std::remove(src.c_str());
  }
  std::ofstream(list) << "file://" << ovx << "\n";

  const std::string registry = stem + ".reg";
  std::remove(registry.c_str());
  setenv("CV_REGISTRY", registry.c_str(), 1);
  if (!og3bench::spawn({bin + "/cvregsvr", bin + "/../lib/libcv_lib_sp_reng.so", bin + "/../lib/libcv_lib_dt_orvixReader.so"})
           .ok) {
    std::fprintf(stderr, "cvregsvr failed\n");
    return 1;
  }
  std::string error;
  std::unique_ptr<PluginModule> plugin = PluginModule::load(bin + "/../lib/libzel.so", "", error);
  if (!plugin) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  std::printf("%u x %u RGB, 256 x 256 blocks, %d threads; OG3 %.1f MB, tiled GeoTIFF %.1f MB\n", size, size, threads,
              og3bench::sizeMB(ovx), og3bench::sizeMB(tif));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::printf("Mpx/s (seconds); ratios of speeds, over 1 when zel is faster\n");
  std::printf("%-6s %16s %16s %16s %16s %9s %9s %9s\n", "level", "zel", "GDAL", "content", "ovxdecode", "zel/GDAL",
              "zel/cont", "zel/ovxd");
  int rv = 0;
  for (int32_t level : levels) {
    uint64_t a = 0, b = 0;
    const Figures zel = readThroughPlugin(*plugin, list, level, threads, a);
    const Figures gdal = readThroughGdal(tif, level, threads, b);
    const Figures direct = readThroughContent(ovx, level, threads);
    const og3bench::Run whole = og3bench::spawn(
        {bin + "/ovxdecode", ovx, stem + "_whole.tif", "--mag", std::to_string(1.0 / (1 << level))});
    std::remove((stem + "_whole.tif").c_str());
    const double mpx = ((double)size / (1 << level)) * ((double)size / (1 << level)) / 1e6;
    if (!zel.ok || !gdal.ok || !direct.ok || !whole.ok) {
      std::printf("%-6d %16s %16s %16s %16s\n", level, zel.ok ? "ok" : "FAILED", gdal.ok ? "ok" : "FAILED",
                  direct.ok ? "ok" : "FAILED", whole.ok ? "ok" : "FAILED");
      rv = 1;
      continue;
    }
    auto cell = [&](const Figures& x) {
      char t[32];
      std::snprintf(t, sizeof t, "%7.2f (%6.2f)", mpx / x.seconds, x.seconds);
      return std::string(t);
    };
    Figures w;
    w.seconds = whole.seconds;
    std::printf("%-6d %16s %16s %16s %16s %9.4f %9.2f %9.2f\n", level, cell(zel).c_str(), cell(gdal).c_str(),
                cell(direct).c_str(), cell(w).c_str(), gdal.seconds / zel.seconds, direct.seconds / zel.seconds,
                whole.seconds / zel.seconds);
  }
  plugin.reset();
  CoUninitialize();
  return rv;
}
