// A 512 x 512 scene of a large generation-3 image stored in the database
// (CV-OG3 blocks of 256 x 256, stored by tools/georaster-load) at
// magnifications 1 and 1/8, decoded through the generation-3 recomposer,
// beside the same scene decoded by the generation-3 reader from the file: the
// time of each, their ratio, and the bytes the scene fetched from the
// database against the file's size, in one run. The image is the Landsat
// sample's bands 3, 2, 1 enlarged to 4096 x 4096 by gdal_translate and
// written losslessly by tools/ovxencode; the server is the test fixture's,
// on a Unix socket of this machine.
//   bench_georaster_og3 [repetitions]   (default 2; --benchmark_* arguments are ignored)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PgTestCluster.h"
#include "georaster/db/CVOCIConnection.h"
#include "georaster/model/GeoRasterImage.h"
#include "georaster/recompose/OG3Recomposer.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "waveletcodec/og3/OG3Container.h"

using namespace Corvane;

namespace {

// Makes its own input with external tools, loads it into a temporary test database, then times the
// same scenes through two image stages, one fed by the database and one by the file. The steps
// depend on their order: the file is written before it is loaded, and the loader finishes before
// the connection opens the stored image. Both stages go through readScene, so each side pays for
// the same buffer and export. Timings are printed only for a scene whose two pixel arrays are
// equal.
constexpr uint32_t kSide = 4096;

// Returns the shortest of the runs, the one least disturbed by other work on the machine, or -1 as
// soon as a run fails. The caller passes at least 1; with 0 the result would stay 1e30.
double seconds(const std::function<bool()>& run, int repetitions) {
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

bool readScene(CVIImageStage& stage, const CVIScene& scene, std::vector<uint8_t>& out) {
  CVISceneBuffer buffer(stage.getPixelProps(), (uint32_t)scene.getNumCols(), (uint32_t)scene.getNumRows());
  if (stage.read(scene, buffer) != CV_OK) return false;
  // Samples are exported interleaved, one byte each: 512 columns of 3 bands give steps of 3
  // between pixels, 1536 between rows and 1 between bands, 786,432 bytes in all.
  out.resize(buffer.getNumPixels() * stage.getNumBands());
  return buffer.exportData(out.data(), stage.getNumBands(), (int32_t)buffer.getNumCols() * stage.getNumBands(),
                           1) == CV_OK;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 2;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark", 11) != 0) repetitions = std::max(1, std::atoi(argv[i]));

  cvtest::PgTestDatabase db;
  if (!db.ok()) {
    std::fprintf(stderr, "no database server\n");
    return 1;
  }
  char dirTemplate[] = "/tmp/cv-og3-bench-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate, tif = dir + "/big.tif", ovx = dir + "/big.ovx";
  const std::string bin = std::string(CV_BINARY_DIR) + "/bin/";
  // The || chain stops at the first failure, and each command reads what the one before it wrote.
  if (!shell("gdal_translate -q -b 3 -b 2 -b 1 -outsize " + std::to_string(kSide) + " " + std::to_string(kSide) +
             " -r bilinear '" + CV_SOURCE_DIR + "/samples/L7_ETMs.tif' '" + tif + "'") ||
      !shell("'" + bin + "ovxencode' '" + tif + "' '" + ovx + "'") ||
      !shell("CV_GEORASTER_PASSWORD='" + cvtest::pgPassword("scott") + "' '" + bin + "georaster-load' -q -d '" +
             db.hostPortInstance() + "' -i 1 -b 256x256 '" + ovx + "'")) {
    std::fprintf(stderr, "cannot make or store the image\n");
    return 1;
  }
  struct stat st = {};
  stat(ovx.c_str(), &st);
  const uint64_t fileSize = (uint64_t)st.st_size;

  CVOCIConnection cnx;
  if (cnx.initialize("scott", cvtest::pgPassword("scott").c_str(), db.instance().c_str()) != 0 || cnx.connect() != 0) {
    std::fprintf(stderr, "cannot log on\n");
    return 1;
  }
  GeoRasterImage* image = GeoRasterImage::create();
  OG3Recomposer* recomposer = OG3Recomposer::create();
  if (image->initialize(cnx, "IMAGES_RDT", 1, 0) != 0 || image->loadProperties() != 0 ||
      recomposer->initialize(image, 1, 3) != 0) {
    std::fprintf(stderr, "cannot open the stored image\n");
    return 1;
  }
  CVIOFileStream file;
  file.initialize(ovx.c_str(), "rb");
  OG3FileSimpleContainer* container = new OG3FileSimpleContainer(&file, 1);
  OG3SingleImageReader* reader = OG3SingleImageReader::create();
  // The reader takes over the container, so only the reader is released at the end. The container
  // points at the local variable file, which has to outlive it.
  reader->setOwnsContainer(true);
  if (container->open() != 0 || reader->initialize(container, 0, nullptr, 1, 3) != 0) {
    std::fprintf(stderr, "cannot open the file\n");
    return 1;
  }

  std::printf("OG3 image %u x %u, 3 bands, lossless, %llu bytes; blocks of 256 x 256; best of %d\n", kSide, kSide,
              (unsigned long long)fileSize, repetitions);
  std::printf("%-22s %12s %12s %8s %14s %10s\n", "scene", "database s", "file s", "ratio", "bytes fetched",
              "of file");
  struct Case {
    // The first scene starts at (4096 - 512) / 2 = 1792, which is also 7 x 256, so it covers
    // exactly 2 x 2 blocks in the middle. At 1/8 the image is 4096 / 8 = 512 wide, so the second
    // scene is all of it.
    const char* name;
    CVIScene scene;
  } cases[] = {{"512 x 512 at 1", CVIScene(1792, 1792, 512, 512, 1.0)},
               {"512 x 512 at 1/8", CVIScene(0, 0, 512, 512, 0.125)}};
  for (const Case& c : cases) {
    std::vector<uint8_t> fromDb, fromFile;
    const double tDb = seconds(
        [&] {
          // Preparing the scene counts as part of the database time; the file reader has no such
          // step.
          const bool ok = recomposer->prepareForScene(&c.scene) == 0 && readScene(*recomposer, c.scene, fromDb);
          return ok;
        },
        repetitions);
    const uint64_t fetched = recomposer->getOpenedBytes();
    recomposer->prepareForScene(nullptr);
    const double tFile = seconds([&] { return readScene(*reader, c.scene, fromFile); }, repetitions);
    if (tDb < 0 || tFile < 0 || fromDb != fromFile) {
      std::printf("%-22s FAILED%s\n", c.name, fromDb != fromFile ? " (pixels differ)" : "");
      continue;
    }
    std::printf("%-22s %12.4f %12.4f %8.2f %14llu %9.1f%%\n", c.name, tDb, tFile, tDb / tFile,
                (unsigned long long)fetched, 100.0 * (double)fetched / (double)fileSize);
  }
  // Users go before what they use: the recomposer before its image, and the image before the
  // connection closes.
  reader->release();
  recomposer->release();
  image->release();
  cnx.disconnect();
  shell("rm -rf '" + dir + "'");
  return 0;
}
