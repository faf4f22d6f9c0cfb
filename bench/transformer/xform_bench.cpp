// The transformer component's buffer operations, in megapixels per second,
// each beside what a user would compare it with, in the same run:
//   - ReplacePixels and mergeBuffers (modes 3, 7 and 10) on 4096 x 4096
//     8-bit RGB records, beside memcpy of the same bytes (the bound of any
//     pass over the buffer);
//   - resampleBuffer, nearest and bilinear, at 0.5x, 0.3x and 2x of a
//     2048 x 2048 RGB source (8-bit, and 16-bit for bilinear), beside GDAL's
//     GDALDatasetRasterIOEx with the same resampling (GRIORA_NearestNeighbour,
//     GRIORA_Bilinear) from an in-memory (MEM) dataset of the same pixels
//     into the same pixel-interleaved buffer.
// Figures are megapixels of output. Counters: ours_MPps, peer_MPps and
// peer/ours (> 1: the peer is faster).
#include <benchmark/benchmark.h>
#include <gdal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "transformer/CVvBufferUtils.h"
#include "transformer/CVvMergeBuffers.h"
#include "transformer/CVvPixelReplacerImp.h"

using namespace Corvane;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::unique_ptr<CVvDecodeBufConfig> rgbRecord(int w, int h, int32_t type, double mag = 1.0) {
  auto r = std::make_unique<CVvDecodeBufConfig>();
  CVvPixelLayout l = {};
  l.colorSpace = 0;
  l.samples = l.stride = 3;
  l.dataType = type;
  l.alignment = 1;
  l.bitsPerSample = getSampleSize(type) * 8;
  r->initFromLayout({0, 0, (double)w, (double)h, mag}, l);
  if (r->alloc() == 0) return nullptr;
  // alloc's zeroed pages arrive on first touch: touch them now, so that no
  // timed pass pays for them.
  std::memset(r->buffer, 0, (size_t)r->getBufferSize());
  return r;
}

// Every byte random, except that one pixel in `keyEvery` is black (the key
// of the merges and the value the replacer looks for).
void fillRandom(CVvDecodeBufConfig& r, uint32_t seed, int keyEvery) {
  std::mt19937 rng(seed);
  const size_t bytes = (size_t)r.getBufferSize();
  for (size_t i = 0; i < bytes; ++i) r.buffer[i] = (uint8_t)rng();
  const int s = getSampleSize(r.layout.dataType);
  for (size_t p = 0; p + 3 * s <= bytes; p += (size_t)3 * s * keyEvery) std::memset(r.buffer + p, 0, (size_t)3 * s);
}

void report(benchmark::State& state, double pixels, double ours, double peer, const char* peerName) {
  const double mp = pixels * (double)state.iterations() / 1e6;
  state.counters["ours_MPps"] = mp / ours;
  state.counters["peer_MPps"] = mp / peer;
  state.counters["peer/ours"] = ours / peer;
  state.SetLabel(peerName);
}

// memcpy of a record's bytes, the peer of the passes over one buffer.
double memcpySeconds(const CVvDecodeBufConfig& r, std::vector<uint8_t>& scratch) {
  scratch.resize((size_t)r.getBufferSize());
  const auto t0 = Clock::now();
  std::memcpy(scratch.data(), r.buffer, scratch.size());
  benchmark::DoNotOptimize(scratch.data());
  benchmark::ClobberMemory();
  return seconds(t0, Clock::now());
}

constexpr int kPassSide = 4096;

void BM_ReplacePixels(benchmark::State& state) {
  auto rec = rgbRecord(kPassSide, kPassSide, 0);
  if (!rec) return state.SkipWithError("allocation failed");
  fillRandom(*rec, 1, 64);
  CVvPixelReplacerImp* replacer = new CVvPixelReplacerImp();
  const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
  std::vector<uint8_t> scratch;
  double ours = 0, peer = 0;
  for (auto _ : state) {
    fillRandom(*rec, 1, 64);  // the replaced pixels come back
    const auto t0 = Clock::now();
    if (replacer->ReplacePixels(rec.get(), black, white) != S_OK) state.SkipWithError("ReplacePixels failed");
    ours += seconds(t0, Clock::now());
    peer += memcpySeconds(*rec, scratch);
  }
  replacer->Release();
  report(state, (double)kPassSide * kPassSide, ours, peer, "memcpy");
}

void BM_MergeBuffers(benchmark::State& state) {
  const int32_t mode = (int32_t)state.range(0);
  auto primary = rgbRecord(kPassSide, kPassSide, 0), secondary = rgbRecord(kPassSide, kPassSide, 0);
  auto dst = rgbRecord(kPassSide, kPassSide, 0);
  if (!primary || !secondary || !dst) return state.SkipWithError("allocation failed");
  fillRandom(*primary, 2, 4);
  fillRandom(*secondary, 3, 4);
  const uint8_t key[3] = {0, 0, 0};
  std::vector<uint8_t> scratch;
  double ours = 0, peer = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (mergeBuffers(dst.get(), primary.get(), secondary.get(), key, mode, 4.0f) != 0)
      state.SkipWithError("mergeBuffers failed");
    benchmark::ClobberMemory();
    ours += seconds(t0, Clock::now());
    peer += memcpySeconds(*dst, scratch);
  }
  report(state, (double)kPassSide * kPassSide, ours, peer, "memcpy");
}

constexpr int kSourceSide = 2048;

// range(0): output scale in percent; range(1): mode; range(2): data type.
void BM_ResampleBuffer(benchmark::State& state) {
  const double scale = (double)state.range(0) / 100.0;
  const int mode = (int)state.range(1);
  const int32_t type = (int32_t)state.range(2);
  const int W = (int)(kSourceSide * scale), H = W;
  auto src = rgbRecord(kSourceSide, kSourceSide, type);
  auto dst = rgbRecord(W, H, type, scale);
  if (!src || !dst) return state.SkipWithError("allocation failed");
  fillRandom(*src, 4, 1 << 30);
  // The same pixels in a MEM dataset, pixel-interleaved like ours.
  GDALAllRegister();
  const GDALDataType gdalType = type == 2 ? GDT_UInt16 : GDT_Byte;
  const int s = getSampleSize(type);
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", kSourceSide, kSourceSide, 3, gdalType, nullptr);
  if (ds == nullptr ||
      GDALDatasetRasterIO(ds, GF_Write, 0, 0, kSourceSide, kSourceSide, src->buffer, kSourceSide, kSourceSide,
                          gdalType, 3, nullptr, 3 * s, src->layout.rowBytes, s) != CE_None)
    return state.SkipWithError("GDAL MEM dataset failed");
  std::vector<uint8_t> theirs((size_t)dst->getBufferSize());
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.eResampleAlg = mode == CVV_RESAMPLE_BILINEAR ? GRIORA_Bilinear : GRIORA_NearestNeighbour;
  double ours = 0, peer = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (resampleBuffer(*dst, *src, mode) != 0) state.SkipWithError("resampleBuffer failed");
    benchmark::ClobberMemory();
    ours += seconds(t0, Clock::now());
    t0 = Clock::now();
    if (GDALDatasetRasterIOEx(ds, GF_Read, 0, 0, kSourceSide, kSourceSide, theirs.data(), W, H, gdalType, 3,
                              nullptr, 3 * s, dst->layout.rowBytes, s, &extra) != CE_None)
      state.SkipWithError("GDALDatasetRasterIOEx failed");
    benchmark::ClobberMemory();
    peer += seconds(t0, Clock::now());
  }
  GDALClose(ds);
  report(state, (double)W * H, ours, peer, mode == CVV_RESAMPLE_BILINEAR ? "GDAL bilinear" : "GDAL nearest");
}

}  // namespace

BENCHMARK(BM_ReplacePixels)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeBuffers)->Arg(3)->Arg(7)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResampleBuffer)
    ->ArgNames({"pct", "mode", "type"})
    ->Args({50, 0, 0})
    ->Args({30, 0, 0})
    ->Args({200, 0, 0})
    ->Args({50, 1, 0})
    ->Args({30, 1, 0})
    ->Args({200, 1, 0})
    ->Args({50, 1, 2})
    ->Args({200, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
