// Lossless encode of a large RGB image: tools/ovxencode (our writer) beside
// opj_compress (OpenJPEG, lossless 5/3, one thread) on the same pixels, and
// the size of a Deflate-compressed tiled GeoTIFF of them. Each encoder runs
// as its own process, so its wall time and peak memory (the kernel's
// maximum resident set) are what a user sees. The physical limit is one read
// of the source through our TIFF reader.
//
// The image is the Landsat sample's bands 3, 2, 1 tiled N x N times through
// a VRT (no large file is stored). A second image of half the height shows
// that the encoder's memory grows with the width, not the height.
//
// Usage: bench_og3_encode [N] (default 6: 2094 x 2112; 24 gives
// 8376 x 8448). Other arguments (such as scripts/bench's filter) are
// ignored.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "og3_bench_common.h"

using namespace Corvane;
using namespace og3bench;

namespace {

// One read of the whole source through our TIFF reader, strip by strip.
double readOnly(const std::string& tif) {
  TIFFXImageReader* r = TIFFXImageReader::create();
  if (r->initialize(CVFileSpec(tif.c_str()), false) != CV_OK) return -1;
  const uint32_t w = r->getWidth(), h = r->getHeight();
  const double t0 = now();
  r->setStripHeight(64);
  r->readBegin(CVIScene(0, 0, w, h, 1.0));
  for (int32_t i = 0; i < r->getNumStrips(); ++i) {
    const CVIScene s = r->getStripScene(i);
    CVISceneBuffer b(r->getPixelProps(), (uint32_t)s.getNumCols(), (uint32_t)s.getNumRows());
    r->readStrip(b, s);
  }
  r->readEnd();
  const double t = now() - t0;
  r->release();
  return t;
}


}  // namespace

int main(int argc, char** argv) {
  uint32_t n = 6;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') n = (uint32_t)std::max(2, std::atoi(argv[i]));
  const std::string tool = selfDir() + "/ovxencode";
  const char* tmpRoot = std::getenv("TMPDIR");
  std::string dir = std::string(tmpRoot && *tmpRoot ? tmpRoot : "/tmp") + "/og3_encode_bench_XXXXXX";
  if (!mkdtemp(&dir[0])) return 1;
  const uint32_t W = kTileW * n, H = kTileH * n;
  std::printf("image: the Landsat sample tiled %ux%u: %ux%u RGB (%.1f Mpixels)\n", n, n, W, H, W * (double)H / 1e6);

  const std::string vrt = dir + "/big.vrt", vrtHalf = dir + "/half.vrt";
  const std::string tif = dir + "/big.tif", tifHalf = dir + "/half.tif", ppm = dir + "/big.ppm";
  if (!writeVrt(vrt, n, n) || !writeVrt(vrtHalf, n, n / 2) ||
      !gdal("-co TILED=YES -co PHOTOMETRIC=RGB '" + vrt + "' '" + tif + "'") ||
      !gdal("-co TILED=YES -co PHOTOMETRIC=RGB '" + vrtHalf + "' '" + tifHalf + "'") ||
      !gdal("-of PNM '" + vrt + "' '" + ppm + "'")) {
    std::fprintf(stderr, "cannot make the source images in %s (gdal_translate)\n", dir.c_str());
    return 1;
  }
  const double mp = W * (double)H / 1e6;

  const double read = readOnly(tif);
  const Run ours = spawn({tool, tif, dir + "/big.ovx"});
  const Run half = spawn({tool, tifHalf, dir + "/half.ovx"});
  const Run opj = spawn({"opj_compress", "-i", ppm, "-o", dir + "/big.jp2", "-threads", "1"});
  const bool deflate = gdal("-co TILED=YES -co COMPRESS=DEFLATE '" + vrt + "' '" + dir + "/deflate.tif'");
  if (!ours.ok || !half.ok) {
    std::fprintf(stderr, "ovxencode failed (%s)\n", tool.c_str());
    return 1;
  }
  const double oursMB = sizeMB(dir + "/big.ovx"), opjMB = opj.ok ? sizeMB(dir + "/big.jp2") : -1;
  const double deflateMB = deflate ? sizeMB(dir + "/deflate.tif") : -1;

  std::printf("\n%-34s %9s %9s %10s %9s %10s\n", "lossless encode", "seconds", "cpu s", "Mpixel/s", "peak MB",
              "file MB");
  std::printf("%-34s %9.2f %9s %10.2f %9s %10s\n", "read only (our TIFF reader)", read, "-", mp / read, "-", "-");
  std::printf("%-34s %9.2f %9.2f %10.2f %9.1f %10.2f\n", "ovxencode", ours.seconds, ours.cpu, mp / ours.seconds,
              ours.peakMB, oursMB);
  std::printf("%-34s %9.2f %9.2f %10.2f %9.1f %10s\n", "ovxencode, half the height", half.seconds, half.cpu,
              mp / 2 / half.seconds, half.peakMB, "-");
  if (opj.ok)
    std::printf("%-34s %9.2f %9.2f %10.2f %9.1f %10.2f\n", "opj_compress -threads 1", opj.seconds, opj.cpu,
                mp / opj.seconds, opj.peakMB, opjMB);
  if (deflate) std::printf("%-34s %9s %9s %10s %9s %10.2f\n", "GeoTIFF, Deflate, tiled", "-", "-", "-", "-", deflateMB);
  std::printf("\nratios\n");
  if (opj.ok) {
    std::printf("  speed ours / OpenJPEG:        %.2f wall, %.2f cpu (aim >= 1.5)\n", opj.seconds / ours.seconds,
                opj.cpu / ours.cpu);
    std::printf("  size ours / OpenJPEG:         %.3f (aim <= 1)\n", oursMB / opjMB);
    std::printf("  peak memory OpenJPEG / ours:  %.1f\n", opj.peakMB / ours.peakMB);
  }
  if (deflate) std::printf("  size ours / Deflate GeoTIFF:  %.3f\n", oursMB / deflateMB);
  std::printf("  peak memory full / half height: %.2f (1 when memory does not grow with the height)\n",
              ours.peakMB / half.peakMB);
  std::printf("  encode / read only:           %.1f\n", ours.seconds / read);
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
