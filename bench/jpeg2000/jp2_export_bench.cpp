// Lossless JPEG 2000 export of a large RGB image: our JPX writer manager
// (TIFF stage -> codestream writer -> OpenJPEG's tile encoder) beside
// opj_compress and gdal_translate -of JP2OpenJPEG on the same GeoTIFF, and
// the floor of any export, reading the source's pixels once. Each run is a
// process of its own, so that its peak resident memory (wait4's ru_maxrss)
// is its alone; all run on one thread (GDAL_NUM_THREADS=1, opj_compress
// without -threads).
//
// Then our writer's peak memory for images of two heights and for two tile
// sizes: it holds one row of tiles, so it grows with the tile and the
// image width, not with the image height.
//
//   bench_jp2_export           2048 x 2048 (a short run)
//   bench_jp2_export --full    8192 x 8192
// A --benchmark_filter argument (from scripts/bench) is accepted and ignored.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "jpeg2000/writer/JPCWriterParams.h"
#include "jpeg2000/writer/JPXWriterManager.h"

using namespace Corvane;

namespace {

struct Run {
  bool ok = false;
  double seconds = 0;
  double peakMB = 0;
};

// argv run as a child process with extra environment entries.
Run runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  Run r;
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakMB = double(usage.ru_maxrss) / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

std::string self() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string("bench_jp2_export");
}

double fileMB(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? double(st.st_size) / (1024.0 * 1024.0) : 0.0;
}

// Child: the TIFF written by our writer manager (tile size, layers), or read
// once through the TIFF stage when out is "-".
int childExport(const char* tif, const char* out, int tile, int layers) {
  TIFFXImageReader* reader = TIFFXImageReader::create();
  if (reader == nullptr || reader->initialize(CVFileSpec(tif), false) != CV_OK) return 2;
  CV_STATUS s;
  if (std::strcmp(out, "-") == 0) {
    const uint32_t w = reader->getWidth(), h = reader->getHeight();
    s = reader->readBegin(CVIScene(0, 0, w, h, 1.0));
    std::vector<std::vector<uint8_t>> planes(reader->getNumBands());
    std::vector<void*> pointers;
    for (auto& p : planes) {
      p.resize(size_t(w) * size_t(reader->getStripHeight()));
      pointers.push_back(p.data());
    }
    for (int32_t i = 0; s == CV_OK && i < reader->getNumStrips(); ++i) {
      const CVIScene strip = reader->getStripScene(i);
      CVISceneBuffer buffer(reader->getPixelProps(), uint32_t(strip.getNumCols()), uint32_t(strip.getNumRows()),
                            pointers.data());
      s = reader->readStrip(buffer, strip);
    }
    const CV_STATUS end = reader->readEnd();
    reader->release();
    return s == CV_OK && end == CV_OK ? 0 : 3;
  }
  CVIOFileStream* stream = new CVIOFileStream();
  if (stream->initialize(out, "wb") != CV_OK || stream->open() != CV_OK) return 4;
  {
    JPXWriterManager manager(stream, true);
    s = manager.initialize();
    if (s == CV_OK) s = manager.addImageStage(reader);
    if (s == CV_OK) {
      JPCWriterParams* p = manager.getStageParams(0);
      p->tileWidth = std::min<int32_t>(tile, int32_t(reader->getWidth()));
      p->tileHeight = std::min<int32_t>(tile, int32_t(reader->getHeight()));
      p->qualityLayers = layers;
      s = manager.write();
    }
  }
  reader->release();
  if (s != CV_OK) std::fprintf(stderr, "export failed: %d\n", s);
  return s == CV_OK ? 0 : 5;
}

bool makeSource(const std::string& path, int width, int height) {
  const std::string cmd = "gdal_translate -q -of GTiff -co TILED=NO -r bilinear -outsize " + std::to_string(width) +
                          " " + std::to_string(height) + " -b 1 -b 2 -b 3 -co PHOTOMETRIC=RGB '" CV_SOURCE_DIR
                          "/samples/L7_ETMs.tif' '" + path + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

void printRow(const char* name, const Run& r, double megapixels, double outMB, const Run& ours) {
  if (!r.ok) {
    std::printf("%-44s  failed\n", name);
    return;
  }
  std::printf("%-44s %8.2f s %8.2f MP/s %9.1f MB peak %8.1f MB out   time x%.2f  memory x%.2f\n", name, r.seconds,
              megapixels / r.seconds, r.peakMB, outMB, r.seconds / ours.seconds, r.peakMB / ours.peakMB);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
    return childExport(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  int size = 2048;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--full") == 0) size = 8192;

  char dirTemplate[] = "/tmp/cv_jp2_export_bench_XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate;
  const std::string src = dir + "/source.tif", tall = dir + "/tall.tif";
  if (!makeSource(src, size, size) || !makeSource(tall, size, size / 2)) {
    std::fprintf(stderr, "cannot make the source images\n");
    return 1;
  }
  const double mp = double(size) * size / 1e6;
  const std::string me = self();
  const int levels = defaultLevelCount(uint32_t(size), uint32_t(size));
  std::printf("lossless export of %d x %d RGB (8-bit), tiles of 1024, %d levels, one thread\n", size, size, levels);

  const Run ours = runProcess({me, "--child", src, dir + "/ours.jp2", "1024", "20"});
  const Run oursOne = runProcess({me, "--child", src, dir + "/ours1.jp2", "1024", "1"});
  const Run read = runProcess({me, "--child", src, "-", "1024", "1"});
  const Run opj = runProcess({"opj_compress", "-i", src, "-o", dir + "/opj.jp2", "-t", "1024,1024", "-n",
                              std::to_string(levels + 1)});
  const Run gdal = runProcess({"gdal_translate", "-q", "-of", "JP2OpenJPEG", "-co", "QUALITY=100", "-co",
                               "REVERSIBLE=YES", "-co", "BLOCKXSIZE=1024", "-co", "BLOCKYSIZE=1024", "-co",
                               "RESOLUTIONS=" + std::to_string(levels + 1), src, dir + "/gdal.jp2"},
                              {"GDAL_NUM_THREADS=1"});
  printRow("ours, 20 quality layers (the system default)", ours, mp, fileMB(dir + "/ours.jp2"), ours);
  printRow("ours, 1 quality layer", oursOne, mp, fileMB(dir + "/ours1.jp2"), ours);
  printRow("opj_compress, 1 layer", opj, mp, fileMB(dir + "/opj.jp2"), ours);
  printRow("gdal_translate -of JP2OpenJPEG, 1 layer", gdal, mp, fileMB(dir + "/gdal.jp2"), ours);
  printRow("reading the source once (the floor)", read, mp, 0.0, ours);

  std::printf("\nour peak memory (20 layers):\n");
  const Run half = runProcess({me, "--child", tall, dir + "/half.jp2", "1024", "20"});
  const Run small = runProcess({me, "--child", src, dir + "/tile512.jp2", "512", "20"});
  std::printf("  %d x %d, tiles 1024: %8.1f MB\n", size, size / 2, half.peakMB);
  std::printf("  %d x %d, tiles 1024: %8.1f MB   (height x2: memory x%.2f)\n", size, size, ours.peakMB,
              ours.peakMB / half.peakMB);
  std::printf("  %d x %d, tiles  512: %8.1f MB   (tile x2: memory x%.2f)\n", size, size, small.peakMB,
              ours.peakMB / small.peakMB);

  std::system(("rm -rf '" + dir + "'").c_str());
  return ours.ok && oursOne.ok && opj.ok && gdal.ok && read.ok && half.ok && small.ok ? 0 : 1;
}
