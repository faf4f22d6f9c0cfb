// The transposer's turn by 90 degrees of a 4096 x 4096 image, 8-bit RGB and
// 16-bit gray, in megapixels per second, beside what a user would compare
// it with, in one run:
//   - ours: ICVTransposer::Transpose of the transposing filter (the
//     transform library's Transposer<T>, walking the output in blocks);
//   - plain: the same walk row by row without blocks (block side 0), whose
//     bytes the blocked walk must equal;
//   - memcpy of the same bytes, the bound of any pass over the image;
//   - ImageMagick: `convert in -rotate 90 null:` less `convert in null:`
//     (reading the file), the fastest of three runs each, single-threaded
//     (-limit thread 1) as ours is; its turned file must equal ours byte
//     for byte.
// Counters: ours_MPps, plain_MPps, memcpy_MPps, magick_MPps and the ratios
// to ours (> 1: the other is faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "foundation/com/CVComPtrUtil.h"
#include "transformer/CVvBufferUtils.h"
#include "transformer/CVvTransposerImp.h"
#include "transformer/transforms/Transposer.h"

using namespace Corvane;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr int kSide = 4096;

struct Image {
  int32_t colorSpace;  // component codes
  int32_t samples;
  int32_t dataType;
  const char* ext;
};

void record(CVvDecodeBufConfig& r, const Image& im) {
  CVvPixelLayout l = {};
  l.colorSpace = im.colorSpace;
  l.samples = l.stride = im.samples;
  l.dataType = im.dataType;
  l.alignment = 1;
  l.bitsPerSample = getSampleSize(im.dataType) * 8;
  r.initFromLayout({0, 0, (double)kSide, (double)kSide, 1.0}, l);
}

// The samples as a PPM or PGM (16-bit samples big-endian).
bool writePnm(const std::string& path, const CVvDecodeBufConfig& r, const Image& im) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool sixteen = im.dataType == 2;
  std::fprintf(f, "P%d\n%d %d\n%d\n", im.samples == 3 ? 6 : 5, kSide, kSide, sixteen ? 65535 : 255);
  std::vector<uint8_t> row((size_t)r.layout.rowBytes);
  for (int y = 0; y < kSide; ++y) {
    std::memcpy(row.data(), r.buffer + (size_t)y * r.layout.rowBytes, row.size());
    if (sixteen)
      for (size_t i = 0; i + 1 < row.size(); i += 2) std::swap(row[i], row[i + 1]);
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

double commandSeconds(const std::string& cmd) {
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const auto t1 = Clock::now();
  return rc == 0 ? seconds(t0, t1) : -1.0;
}

void BM_Turn90(benchmark::State& state, Image im) {
  CVvDecodeBufConfig src, dst, plain;
  record(src, im);
  record(dst, im);
  record(plain, im);
  if (src.alloc() == 0 || dst.alloc() == 0 || plain.alloc() == 0) {
    state.SkipWithError("allocation failed");
    return;
  }
  std::mt19937 rng(7);
  for (uint64_t i = 0; i < src.getBufferSize(); ++i) src.buffer[i] = (uint8_t)rng();
  std::memset(dst.buffer, 0, (size_t)dst.getBufferSize());
  std::memset(plain.buffer, 0, (size_t)plain.getBufferSize());
  std::vector<uint8_t> copy((size_t)src.getBufferSize(), 0);

  IUnknown* unknown = nullptr;
  if (FAILED(comCreateInstance<CVvTransposerImp>(nullptr, &unknown))) {
    state.SkipWithError("no transposer");
    return;
  }
  CVComRef<ICVTransposer> tool;
  unknown->QueryInterface(IID_ICVTransposer, tool.outVoid());
  unknown->Release();
  ImageBufferInfo info;
  bufferInfoFromConfig(src, info);

  double ours = 0, plainWalk = 0, bound = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (tool->Transpose(&src, &dst, 90) != S_OK) {
      state.SkipWithError("Transpose failed");
      return;
    }
    auto t1 = Clock::now();
    ours += seconds(t0, t1);

    t0 = Clock::now();
    if (im.dataType == 2) {
      Transposer<uint16_t> t(CV_XFORM_TURN_90);
      t.setBlockSide(0);
      t.setInput(src.buffer, kSide, kSide, src.layout.rowBytes, info);
      t.setOutput(plain.buffer, kSide, kSide, plain.layout.rowBytes, info);
      t.transform();
    } else {
      Transposer<uint8_t> t(CV_XFORM_TURN_90);
      t.setBlockSide(0);
      t.setInput(src.buffer, kSide, kSide, src.layout.rowBytes, info);
      t.setOutput(plain.buffer, kSide, kSide, plain.layout.rowBytes, info);
      t.transform();
    }
    t1 = Clock::now();
    plainWalk += seconds(t0, t1);

    t0 = Clock::now();
    std::memcpy(copy.data(), src.buffer, copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    bound += seconds(t0, Clock::now());
  }
  if (std::memcmp(dst.buffer, plain.buffer, (size_t)dst.getBufferSize()) != 0) {
    state.SkipWithError("the blocked walk differs from the plain one");
    return;
  }

  // ImageMagick on the same pixels, outside the timed loop of ours.
  char dir[] = "/tmp/cv_transposer_bench_XXXXXX";
  double magick = -1.0;
  bool sameAsMagick = false;
  if (mkdtemp(dir) != nullptr) {
    const std::string in = std::string(dir) + "/in." + im.ext, turned = std::string(dir) + "/r90." + im.ext;
    const std::string ours90 = std::string(dir) + "/ours." + im.ext;
    if (writePnm(in, src, im) && writePnm(ours90, dst, im)) {
      const std::string convert = "convert -limit thread 1 '" + in + "' ";
      commandSeconds(convert + "null:");  // warm the file cache
      // The fastest of three runs each: a loaded machine only adds time.
      double read = 1e30, rotate = 1e30;
      for (int k = 0; k < 3; ++k) {
        const double a = commandSeconds(convert + "null:"), b = commandSeconds(convert + "-rotate 90 null:");
        if (a > 0 && a < read) read = a;
        if (b > 0 && b < rotate) rotate = b;
      }
      if (rotate < 1e30 && rotate > read) magick = rotate - read;
      if (commandSeconds(convert + "-rotate 90 '" + turned + "'") > 0) {
        std::ifstream a(turned, std::ios::binary), b(ours90, std::ios::binary);
        const std::vector<char> x((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
        const std::vector<char> y((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
        sameAsMagick = !x.empty() && x == y;
      }
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  }

  const double mp = (double)kSide * kSide * (double)state.iterations() / 1e6;
  state.counters["ours_MPps"] = mp / ours;
  state.counters["plain_MPps"] = mp / plainWalk;
  state.counters["memcpy_MPps"] = mp / bound;
  state.counters["plain/ours"] = ours / plainWalk;
  state.counters["memcpy/ours"] = ours / bound;
  if (magick > 0) {
    const double perRun = (double)kSide * kSide / 1e6;
    state.counters["magick_MPps"] = perRun / magick;
    state.counters["magick/ours"] = (ours / (double)state.iterations()) / magick;
  }
  state.SetLabel(sameAsMagick ? "same bytes as convert -rotate 90" : "DIFFERS from convert -rotate 90");
}

BENCHMARK_CAPTURE(BM_Turn90, rgb8, Image{0, 3, 0, "ppm"})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Turn90, gray16, Image{3, 1, 2, "pgm"})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
