// Raw GeoRaster objects decoded block by block through the GeoRaster
// component (made by the engine for an oracle URL, as a host opens it),
// beside GDAL reading the same windows of the GeoTIFF the objects were
// loaded from, in one run. The database layer's share is measured on its
// own: the same logons and block reads (every block of level 0 opened,
// read whole and closed for each decode, as the raw recomposer does) with
// no decoding.
//   1000 x 600, 3 bands, BIP, 256 x 256 blocks: the whole raster, 12 decodes
//   8192 x 8192, 1 band,  BIP, 256 x 256 blocks: the first 2 rows of blocks
//                                                 (64 decodes), or all 1024
//                                                 with --all
//   bench_dborvix [--all]   (--benchmark_* arguments are ignored)
// The server is a private one the benchmark starts, on a Unix socket of this
// machine; the objects are loaded by tools/georaster-load.
#include <gdal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "PgTestCluster.h"
#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/io/CVIOStream.h"
#include "georaster/blocks/StreamDelegate.h"
#include "georaster/blocks/TileIterator.h"
#include "georaster/db/CVOCIConnection.h"
#include "georaster/model/GeoRasterImage.h"
#include "platform/win32/combase.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;

namespace {

constexpr uint32_t kBlock = 256;

struct Raster {
  const char* name;
  uint32_t width, height, bands;
  int64_t id;
  std::string tif;
};

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

double seconds(const std::function<bool()>& body) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!body()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A gradient GeoTIFF made through an ENVI file by gdal_translate.
bool makeTiff(const std::string& dir, Raster& r) {
  r.tif = dir + "/" + r.name + ".tif";
  if (run("test -s '" + r.tif + "'")) return true;
  std::vector<uint8_t> raw((size_t)r.width * r.height * r.bands);
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x)
      for (uint32_t b = 0; b < r.bands; ++b)
        raw[((size_t)y * r.width + x) * r.bands + b] = (uint8_t)(b == 0 ? x : b == 1 ? y : x + y);
  const std::string base = dir + "/" + r.name;
  std::ofstream(base + ".raw", std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), raw.size());
  std::ofstream(base + ".hdr") << "ENVI\nsamples = " << r.width << "\nlines = " << r.height << "\nbands = "
                               << r.bands << "\nheader offset = 0\ndata type = 1\ninterleave = bip\nbyte order = 0\n";
  return run("gdal_translate -q -of GTiff -co TILED=YES -a_srs EPSG:32633 -a_ullr 500000 4600000 " +
             std::to_string(500000 + 10 * r.width) + " " + std::to_string(4600000 - 10 * (int64_t)r.height) + " '" +
             base + ".raw' '" + r.tif + ".part' && mv '" + r.tif + ".part' '" + r.tif + "' && rm -f '" + base +
             ".raw' '" + base + ".hdr'");
}

bool load(const cvtest::PgTestDatabase& db, const Raster& r) {
  return run("CV_GEORASTER_PASSWORD='" + cvtest::pgPassword("scott") + "' '" CV_BINARY_DIR "/bin/georaster-load' -q -d '" +
             db.hostPortInstance() + "' -i " + std::to_string(r.id) + " -b 256x256 -l BIP '" + r.tif + "'");
}

// The windows decoded: the first blocks of the raster, row by row.
std::vector<CVvSceneRecord> windows(const Raster& r, uint32_t count) {
  std::vector<CVvSceneRecord> out;
  for (uint32_t y = 0; y < r.height && out.size() < count; y += kBlock)
    for (uint32_t x = 0; x < r.width && out.size() < count; x += kBlock)
      out.push_back({(double)x, (double)y, (double)std::min(kBlock, r.width - x),
                     (double)std::min(kBlock, r.height - y), 1.0});
  return out;
}

bool decodeAll(ICVContentImp* content, const std::vector<CVvSceneRecord>& scenes, uint64_t& check) {
  CVvRasterProps props = {};
  props.size = sizeof props;
  if (content->GetRasterProps(&props) != S_OK) return false;
  for (const CVvSceneRecord& s : scenes) {
    CVvDecodeBufConfig config;
    config.init(s, props, false);
    if (config.alloc() == 0 || content->Decode(&config, 1, nullptr) != S_OK) return false;
    check += static_cast<const uint8_t*>(config.buffer)[0];
  }
  return true;
}

// What the database layer does for the same decodes: log on, open every
// level-0 block and ask its size, read the blocks the scene covers whole,
// close them all, log off.
bool databaseOnly(const cvtest::PgTestDatabase& db, const Raster& r, const std::vector<CVvSceneRecord>& scenes,
                  uint64_t& bytes) {
  CVOCIConnection cnx;
  if (cnx.initialize("scott", cvtest::pgPassword("scott").c_str(), db.hostPortInstance().c_str()) != 0 ||
      cnx.connect() != 0)
    return false;
  GeoRasterImage* image = GeoRasterImage::create();
  const bool ready = image && image->initialize(cnx, "IMAGES_RDT", r.id, 0) == 0 && image->loadProperties() == 0;
  cnx.disconnect();
  bool ok = ready;
  std::vector<uint8_t> buffer(1 << 16);
  for (const CVvSceneRecord& scene : scenes) {
    if (!ok) break;
    if (cnx.connect() != 0) {
      ok = false;
      break;
    }
    SimpleTileIterator blocks(kBlock, kBlock, image->getBandBlockSize(), r.width, r.height, (uint16_t)r.bands, 0, true);
    for (CV_STATUS s = blocks.first(); ok && s == 0 && !blocks.isDone(); s = blocks.next()) {
      CVIOStreamInf* stream = nullptr;
      if (image->getStreamDelegate()->openTileStream(*blocks.getTileKey(), &stream) != 0) {
        ok = false;
        break;
      }
      // the size check each block reader makes
      if ((!stream->isOpen() && stream->open() != 0) || stream->seek(0, CVIO_SEEK_END) != 0 || stream->tell() <= 0 ||
          stream->seek(0, CVIO_SEEK_SET) != 0) {
        image->getStreamDelegate()->closeStream(&stream);
        ok = false;
        break;
      }
      const RasterBlockKey& key = *blocks.getTileKey();
      const bool covered = key.x0 < scene.x + scene.width && key.x1 >= scene.x && key.y0 < scene.y + scene.height &&
                           key.y1 >= scene.y;
      for (uint32_t n; covered && (n = stream->read(buffer.data(), (uint32_t)buffer.size())) > 0;) bytes += n;
      image->getStreamDelegate()->closeStream(&stream);
    }
    cnx.disconnect();
  }
  if (image) image->release();
  return ok;
}

bool gdalAll(const Raster& r, const std::vector<CVvSceneRecord>& scenes, uint64_t& check) {
  GDALDatasetH ds = GDALOpen(r.tif.c_str(), GA_ReadOnly);
  if (ds == nullptr) return false;
  std::vector<uint8_t> buffer((size_t)kBlock * kBlock * r.bands);
  bool ok = true;
  for (const CVvSceneRecord& s : scenes) {
    const int w = (int)s.width, h = (int)s.height;
    if (GDALDatasetRasterIO(ds, GF_Read, (int)s.x, (int)s.y, w, h, buffer.data(), w, h, GDT_Byte, (int)r.bands,
                            nullptr, (int)r.bands, (int)r.bands * w, 1) != CE_None) {
      ok = false;
      break;
    }
    check += buffer[0];
  }
  GDALClose(ds);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool all = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--all") == 0) all = true;

  const std::string dir = std::string(CV_BINARY_DIR) + "/benchdata/georaster";
  run("mkdir -p '" + dir + "'");
  Raster rasters[] = {{"gradient1000x600", 1000, 600, 3, 1, ""}, {"gradient8192", 8192, 8192, 1, 2, ""}};
  for (Raster& r : rasters)
    if (!makeTiff(dir, r)) {
      std::fprintf(stderr, "gdal_translate could not make %s\n", r.name);
      return 1;
    }

  cvtest::PgTestDatabase db;
  if (!db.ok()) {
    std::fprintf(stderr, "no database server\n");
    return 1;
  }
  for (const Raster& r : rasters)
    if (!load(db, r)) {
      std::fprintf(stderr, "georaster-load failed for %s\n", r.name);
      return 1;
    }

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  TempRegistry registry;
  if (registry.regsvr({CV_MODULE_cv_lib_sp_reng, CV_MODULE_cv_lib_dt_dborvix}) != 0) {
    std::fprintf(stderr, "cvregsvr failed\n");
    return 1;
  }
  CVComRef<ICVRenderingEngine> engine;
  if (FAILED(CoCreateInstance(CLSID_CVRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_ICVRenderingEngine,
                              engine.outVoid()))) {
    std::fprintf(stderr, "no engine\n");
    return 1;
  }
  GDALAllRegister();

  std::printf("Raw GeoRaster decode, 256 x 256 blocks, scenes of one block each (server on a Unix socket)\n");
  std::printf("%-22s %8s %12s %12s %12s %10s %10s\n", "raster", "decodes", "component s", "database s", "GDAL s",
              "db share", "vs GDAL");
  for (const Raster& r : rasters) {
    const uint32_t blocksTotal = ((r.width + kBlock - 1) / kBlock) * ((r.height + kBlock - 1) / kBlock);
    const uint32_t count = r.width > 4096 && !all ? 2 * ((r.width + kBlock - 1) / kBlock) : blocksTotal;
    const std::vector<CVvSceneRecord> scenes = windows(r, count);
    const std::string url = "oracle://scott:" + cvtest::pgPassword("scott") + "@127.0.0.1:" +
                            cvtest::testPgCluster().port + "/IMAGES_RDT/" + std::to_string(r.id) +
                            ".georaster?v=1&i=" + db.name();
    CVComRef<ICVContentImp> content;
    if (FAILED(engine->CreateContentSource(url.c_str(), nullptr, content.out()))) {
      std::fprintf(stderr, "the component does not open %s\n", r.name);
      return 1;
    }
    uint64_t check = 0, bytes = 0, gdalCheck = 0;
    const double component = seconds([&] { return decodeAll(content.get(), scenes, check); });
    const double database = seconds([&] { return databaseOnly(db, r, scenes, bytes); });
    const double gdal = seconds([&] { return gdalAll(r, scenes, gdalCheck); });
    if (component < 0 || database < 0 || gdal < 0){
      std::printf("%-22s FAILED (component %g, database %g, GDAL %g)\n", r.name, component, database, gdal);
      continue;
    }
    std::printf("%-22s %8zu %12.3f %12.3f %12.4f %9.0f%% %9.0fx\n", r.name, scenes.size(), component, database,
                gdal, 100.0 * database / component, component / gdal);
    std::printf("%-22s %8s %12.2f ms per decode; %u blocks opened, %.2f MB read per decode\n", "", "",
                1000.0 * component / scenes.size(), blocksTotal, bytes / (double)scenes.size() / 1048576.0);
  }
  engine.reset();
  CoUninitialize();
  return 0;
}
