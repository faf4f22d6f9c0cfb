// JPEG 2000 rasters stored as data-bin blocks (tools/georaster-load --jp2),
// read back through the JPEG 2000 recomposer on a private database server,
// in one run:
//   - Init (the object's properties, the recomposer's source, reader and
//     stage: main header, every tile header and metadata data-bin 0
//     fetched) against the tile count;
//   - a 512 x 512 viewport at full resolution: the bytes of the blocks it
//     fetched against the whole codestream, and its decode time beside
//     opj_decompress -d on the original file (a process of its own, as a
//     user would run it) and beside our own file reader on that file.
//   bench_georaster_jp2 [repetitions]   (default 3; --benchmark_* arguments are ignored)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PgTestCluster.h"
#include "georaster/db/CVOCIConnection.h"
#include "georaster/jp2/JP2Recomposer.h"
#include "georaster/model/GeoRasterImage.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"

using namespace Corvane;

namespace {

// size and tile are the side lengths in pixels of the square image and its tiles, and id is the
// object number it is loaded and opened under. The path stays empty until main has built the file
// name.
struct File {
  int size, tile;
  int64_t id;
  std::string path;
};

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Returns the shortest time in seconds, or -1 at the first failed run. Callers that keep their own
// clocks inside the body use only the sign of the result.
double best(int repetitions, const std::function<bool()>& body) {
  double out = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!body()) return -1;
    out = std::min(out, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return out;
}

// Gives the size as the offset of the file's end, or -1 when the file cannot be opened.
int64_t fileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

// Takes any image stage, so the recomposer and the file reader are timed through the same code.
// The buffer is made anew on each call and its allocation is part of the time.
bool readScene(CVIImageStage& stage, const CVIScene& scene) {
  CVISceneBuffer buffer(stage.getPixelProps(), (uint32_t)scene.getNumCols(), (uint32_t)scene.getNumRows());
  return stage.read(scene, buffer) == 0;
}

// The object opened and its recomposer made, as the decoder's Init does.
struct Opened {
  // Both pointers start as null so that the destructor can clean up after an open that stopped
  // halfway.
  GeoRasterImage* image = nullptr;
  JP2Recomposer* recomposer = nullptr;
  bool open(CVOCIConnection& cnx, int64_t id) {
    image = GeoRasterImage::create();
    recomposer = JP2Recomposer::create();
    // The order matters: the image is initialised and its properties loaded before the recomposer
    // is given it, and the first failure skips the rest.
    return image && recomposer && image->initialize(cnx, "IMAGES_RDT", id, 0) == 0 && image->loadProperties() == 0 &&
           recomposer->initialize(image, true) == 0;
  }
  // The recomposer was initialised with the image, so it is released first.
  ~Opened() {
    if (recomposer) recomposer->release();
    if (image) image->release();
  }
};

}  // namespace

// Only the first argument is looked at; one that starts with "--" leaves the default of 3.
int main(int argc, char** argv) {
  int repetitions = 3;
  if (argc > 1 && std::strncmp(argv[1], "--", 2) != 0) repetitions = std::max(1, std::atoi(argv[1]));
  const std::string dir = std::string(CV_BINARY_DIR) + "/benchdata/georaster_jp2";
  run("mkdir -p '" + dir + "'");
  const std::string sample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
  // The first three entries share one picture cut into 4, 16 and 64 tiles, and the last has 256,
  // so the cost of Init can be followed as the tile count grows.
  std::vector<File> files = {{2048, 1024, 1, ""}, {2048, 512, 2, ""}, {2048, 256, 3, ""}, {4096, 256, 4, ""}};
  for (File& f : files) {
    const std::string png = dir + "/rgb" + std::to_string(f.size) + ".png";
    f.path = dir + "/rgb" + std::to_string(f.size) + "_t" + std::to_string(f.tile) + ".jp2";
    // A file that exists and is not empty is kept from an earlier run, and the 2048 picture is
    // made once for its three entries.
    if (!run("test -s '" + png + "'") &&
        !run("gdal_translate -q -of PNG -r bilinear -outsize " + std::to_string(f.size) + " " + std::to_string(f.size) +
             " -b 1 -b 2 -b 3 '" + sample + "' '" + png + "'")) {
      std::fprintf(stderr, "gdal_translate failed\n");
      return 1;
    }
    // The last rate of 1 makes the third layer lossless. The table's heading repeats these
    // settings as fixed text, so change both together, and delete the old .jp2 files or they are
    // used again.
    if (!run("test -s '" + f.path + "'") &&
        !run("opj_compress -i '" + png + "' -o '" + f.path + "' -p RPCL -c [64,64],[64,64] -t " +
             std::to_string(f.tile) + "," + std::to_string(f.tile) + " -n 5 -r 40,10,1 -PLT")) {
      std::fprintf(stderr, "opj_compress failed\n");
      return 1;
    }
  }
  cvtest::PgTestDatabase db;
  if (!db.ok()) {
    std::fprintf(stderr, "no database server\n");
    return 1;
  }
  for (const File& f : files)
    if (!run("CV_GEORASTER_PASSWORD='" + cvtest::pgPassword("scott") + "' '" CV_BINARY_DIR "/bin/georaster-load' -q --jp2 -d '" +
             db.hostPortInstance() + "' -i " + std::to_string(f.id) + " '" + f.path + "'")) {
      std::fprintf(stderr, "georaster-load --jp2 failed for %s\n", f.path.c_str());
      return 1;
    }
  CVOCIConnection cnx;
  // One logon serves every object below, so its cost is in none of the times.
  if (cnx.initialize("scott", cvtest::pgPassword("scott").c_str(), db.hostPortInstance().c_str()) != 0 ||
      cnx.connect() != 0) {
    std::fprintf(stderr, "no logon\n");
    return 1;
  }

  std::printf("JPEG 2000 in the database: RGB, RPCL, precincts 64, 5 resolutions, 3 layers; best of %d, ms\n",
              repetitions);
  std::printf("%-10s %6s %9s %9s | %7s %12s %12s %7s | %9s %9s %9s %9s %8s %8s\n", "image", "tiles", "Init",
              "Init/tile", "blocks", "fetched B", "file B", "share", "ours", "cached", "opj_dec", "file rdr", "/opj", "/file");
  for (const File& f : files) {
    // Tiles per side are rounded up, then squared: 2048 with tiles of 1024 gives 3071 / 1024 = 2,
    // so 4 tiles.
    const int tiles = ((f.size + f.tile - 1) / f.tile) * ((f.size + f.tile - 1) / f.tile);
    // The object is built and released within each run, so every Init starts with a new recomposer
    // and the release is timed too.
    const double init = best(repetitions, [&] {
      Opened o;
      return o.open(cnx, f.id);
    });
    // The viewport across a tile corner near the middle.
    const int x = f.size / 2 - 200, y = f.size / 2 - 300;
    // For size 2048 the corner is (824, 724) and the window ends at (1336, 1236), around the tile
    // corner at (1024, 1024). It touches 4 tiles of 1024 or 512 and 9 tiles of 256.
    const CVIScene scene(x, y, 512, 512, 1.0);
    int64_t fetched = 0, blocks = 0;
    double ours = 1e30, cached = 1e30;
    // The time best() measures includes opening the object, so only its sign is used; the two
    // decodes are timed separately inside.
    const bool decoded = best(repetitions, [&] {
      Opened o;
      if (!o.open(cnx, f.id)) return false;
      // The counters are read after the open, which leaves the blocks Init fetched out of the
      // viewport's figures.
      const int64_t before = o.recomposer->getSource()->getCache()->getBytesRead();
      const int64_t blocksBefore = o.recomposer->getSource()->getCache()->getBlocksRead();
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = readScene(*o.recomposer, scene);
      ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      // Taken before the second decode, so only the first one counts. Each repetition overwrites
      // the figures, while the times keep their minimum.
      fetched = o.recomposer->getSource()->getCache()->getBytesRead() - before;
      blocks = o.recomposer->getSource()->getCache()->getBlocksRead() - blocksBefore;
      // Again, with every block the viewport needs in the cache.
      const auto t1 = std::chrono::steady_clock::now();
      const bool again = readScene(*o.recomposer, scene);
      cached = std::min(cached, std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
      return ok && again;
    }) >= 0;
    if (init < 0 || !decoded) {
      std::printf("%-10s FAILED\n", f.path.c_str());
      continue;
    }
    // The -d option takes two corners, not a corner and a size, hence the added 512. One thread is
    // set, and each run overwrites the same output file.
    const std::string opj = "opj_decompress -threads 1 -i '" + f.path + "' -d " + std::to_string(x) + "," +
                            std::to_string(y) + "," + std::to_string(x + 512) + "," + std::to_string(y + 512) +
                            " -o '" + dir + "/out.rawl'";
    const double opjDec = best(repetitions, [&] { return run(opj); });
    // Source, manager and stage are made again in each run, so opening the file is counted. The
    // manager works on the source, which is declared first and so outlives the release below.
    const double fileReader = best(repetitions, [&] {
      Jpeg2000ReaderStreamSource source;
      if (source.initializeFromFile(CVFileSpec(f.path.c_str()), false) != 0) return false;
      Jpeg2000ReaderManager* manager = Jpeg2000ReaderManager::create();
      // Null until createImageStage succeeds, so the cleanup can tell whether there is a stage to
      // release.
      CVIImageStage* stage = nullptr;
      bool ok = manager && manager->initialize(&source, false) == 0 && manager->createImageStage(0, stage) == 0 &&
                readScene(*stage, scene);
      if (stage) stage->release();
      if (manager) manager->release();
      return ok;
    });
    const int64_t whole = fileSize(f.path);
    // The last two columns divide our time by the other reader's, so below 1 means the database
    // decode was faster: 30 ms against 60 ms prints 0.50.
    std::printf("%-10s %6d %9.1f %9.2f | %7lld %12lld %12lld %6.1f%% | %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f\n",
                (std::to_string(f.size) + "/" + std::to_string(f.tile)).c_str(), tiles, 1000 * init,
                1000 * init / tiles, (long long)blocks, (long long)fetched, (long long)whole, 100.0 * fetched / whole, 1000 * ours,
                1000 * cached, 1000 * opjDec, 1000 * fileReader, ours / opjDec, ours / fileReader);
  }
  std::printf("Init: logon kept; object properties, recomposer, reader and stage. ours: the viewport's decode\n"
              "after Init (blocks fetched on demand); cached: the same decode again; opj_dec: the whole process; file rdr: our reader on the\n"
              "file, opening included.\n");
  cnx.disconnect();
  return 0;
}
