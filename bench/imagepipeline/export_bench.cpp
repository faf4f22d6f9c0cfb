// Export of a decoded scene into the caller's buffer layout (the last step of
// every decode): 4096 x 4096 RGB from the band planes of a scene buffer into
// BGR rows aligned to 4, line and band order, for uint8, uint16 and float32.
// Each run times our export, GDAL's GDALCopyWords doing the same moves (one
// strided copy per band and row, what RasterIO does with pixel, line and
// band spacing) and a plain memcpy of the same bytes, and reports all three
// in MB/s of the caller's buffer with the ratios.
#include <benchmark/benchmark.h>
#include <gdal.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/com/CVvDecodeBufConfig.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/core/CVvDecodeBufConfigImage.h"

using namespace Corvane;

namespace {

constexpr uint32_t kSize = 4096;

struct Layout {
  int32_t dataType;  // component code
  int32_t order;
  bool bgr;
};

GDALDataType gdalType(int32_t code) {
  switch (code) {
    case 2: return GDT_UInt16;
    case 10: return GDT_Float32;
    default: return GDT_Byte;
  }
}

void exportLayout(benchmark::State& state, Layout layout) {
  CVvRasterProps props = {};
  props.size = 48;
  props.width = props.height = kSize;
  props.colorSpace = 0;
  props.samples = 3;
  props.bitsPerSample = 8;
  props.minMag = props.maxMag = 1.0;
  CVvDecodeBufConfig req;
  req.init({0, 0, (double)kSize, (double)kSize, 1.0}, props, layout.bgr);  // display: BGR, rows aligned to 4
  req.setDataType(layout.dataType);
  if (layout.order) req.setOrder(layout.order);
  if (layout.bgr && layout.order) {
    const uint8_t bgr[3] = {2, 1, 0};
    req.setSampleMap(bgr);
  }
  if (req.alloc() == 0) {
    state.SkipWithError("allocation failed");
    return;
  }
  const CVIDataType type = layout.dataType == 2 ? CVIDataType::Uint16
                                                : (layout.dataType == 10 ? CVIDataType::Float32 : CVIDataType::Uint8);
  CVISceneBuffer planes(CVIPixel(CVIColorSpace::RGB, 3, type), kSize, kSize);
  const int s = CVvDecodeBufConfig::getSampleSize(layout.dataType);
  for (uint16_t b = 0; b < 3; ++b) {
    uint8_t* p = static_cast<uint8_t*>(planes.getWindowBandData(b));
    for (size_t i = 0; i < (size_t)kSize * kSize * s; ++i) p[i] = (uint8_t)(i * 7 + b);
  }
  const size_t bytes = (size_t)req.getBufferSize();
  std::vector<uint8_t> source(bytes, 1);
  const GDALDataType gt = gdalType(layout.dataType);
  const int pixelStep = req.layout.stride * s;
  std::memset(req.buffer, 0, bytes);  // no first-touch page faults inside the timings

  using Clock = std::chrono::steady_clock;
  double ours = 0, gdal = 0, copy = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (exportToDecodeBuf(planes, req) != CV_OK) state.SkipWithError("export failed");
    benchmark::DoNotOptimize(req.buffer);
    auto t1 = Clock::now();
    for (int b = 0; b < 3; ++b) {
      const uint8_t* plane = static_cast<const uint8_t*>(planes.getWindowBandData((uint16_t)b));
      for (uint32_t r = 0; r < kSize; ++r)
        GDALCopyWords(plane + (size_t)r * kSize * s, gt, s, req.computeSamplePtr(b, 0, r), gt, pixelStep, kSize);
    }
    benchmark::DoNotOptimize(req.buffer);
    auto t2 = Clock::now();
    std::memcpy(req.buffer, source.data(), bytes);
    benchmark::DoNotOptimize(req.buffer);
    auto t3 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    gdal += std::chrono::duration<double>(t2 - t1).count();
    copy += std::chrono::duration<double>(t3 - t2).count();
  }
  const double mb = (double)bytes * state.iterations() / 1e6;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["gdal_MBps"] = mb / gdal;
  state.counters["memcpy_MBps"] = mb / copy;
  state.counters["gdal/ours"] = ours / gdal;    // > 1: GDAL faster
  state.counters["memcpy/ours"] = ours / copy;  // how far from the copy bound
}

void BM_ExportU8BgrAlign4(benchmark::State& s) { exportLayout(s, {0, 0, true}); }
void BM_ExportU8Line(benchmark::State& s) { exportLayout(s, {0, 1, false}); }
void BM_ExportU8Band(benchmark::State& s) { exportLayout(s, {0, 2, false}); }
void BM_ExportU16Pixel(benchmark::State& s) { exportLayout(s, {2, 0, false}); }
void BM_ExportU16Band(benchmark::State& s) { exportLayout(s, {2, 2, false}); }
void BM_ExportF32Pixel(benchmark::State& s) { exportLayout(s, {10, 0, false}); }
void BM_ExportF32Line(benchmark::State& s) { exportLayout(s, {10, 1, false}); }

}  // namespace

BENCHMARK(BM_ExportU8BgrAlign4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportU8Line)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportU8Band)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportU16Pixel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportU16Band)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportF32Pixel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportF32Line)->Unit(benchmark::kMillisecond)->Iterations(5);
