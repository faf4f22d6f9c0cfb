// Pixels per second of the colour-space conversions on a 1024 x 1024
// buffer, against a copy of the same bytes (the floor any conversion pays).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIColorConversions.h"

using namespace Corvane;

namespace {

// Times one conversion per registered benchmark by filling a source buffer with fixed
// pseudo-random samples and converting the whole image in each iteration. The conversion itself
// decides the colour spaces and band counts of both buffers, and the template argument decides the
// sample type. All benchmarks count pixels as items, so their rates can be compared directly with
// the plain copy.
constexpr uint32_t kSide = 1024;

// Declared without a general body, so convert builds only for the three sample types specialised
// below.
template <class T>
CVIDataType typeOf();
template <>
CVIDataType typeOf<uint8_t>() { return CVIDataType::Uint8; }
template <>
CVIDataType typeOf<uint16_t>() { return CVIDataType::Uint16; }
template <>
CVIDataType typeOf<float>() { return CVIDataType::Float32; }

template <class T>
void convert(benchmark::State& state, CVIColorConversion c) {
  const CVIColorSpace src = CVIColorConversions::sourceSpace(c), dst = CVIColorConversions::targetSpace(c);
  CVISceneBuffer in(CVIPixel(src, colorSpaceNumSamples(src), typeOf<T>()), kSide, kSide);
  CVISceneBuffer out(CVIPixel(dst, colorSpaceNumSamples(dst), typeOf<T>()), kSide, kSide);
  std::mt19937 rng(3);
  for (uint16_t b = 0; b < in.getNumBands(); ++b) {
    T* p = static_cast<T*>(in.getWindowBandData(b));
    // Samples stay within 0 to 255 for every type, so the 16-bit and float runs use only that part
    // of their values.
    for (size_t i = 0; i < (size_t)kSide * kSide; ++i) p[i] = (T)(rng() & 0xFF);
  }
  const double S = CVIColorConversions::fullScale(typeOf<T>());
  for (auto _ : state) {
    CVIColorConversions::convertRows(c, typeOf<T>(), kSide, out, in, kSide, S);
    benchmark::DoNotOptimize(out.getWindowBandData(0));
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kSide * kSide);
}

void copyBaseline(benchmark::State& state) {
  // Three bytes per pixel, 3,145,728 in all, match 8-bit RGB; a float CMYK source holds 16 bytes
  // per pixel, so its conversion moves far more than this copy.
  std::vector<uint8_t> a((size_t)kSide * kSide * 3, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kSide * kSide);
}

// These wrappers give BENCHMARK_CAPTURE a plain function name, which becomes part of the printed
// name, as in convertU8/rgb_to_yiq_u8.
void convertU8(benchmark::State& state, CVIColorConversion c) { convert<uint8_t>(state, c); }
void convertU16(benchmark::State& state, CVIColorConversion c) { convert<uint16_t>(state, c); }
void convertF32(benchmark::State& state, CVIColorConversion c) { convert<float>(state, c); }

}  // namespace

BENCHMARK(copyBaseline)->Name("copy_rgb8");
BENCHMARK_CAPTURE(convertU8, rgb_to_yiq_u8, CVIColorConversion::RgbToYiq);
BENCHMARK_CAPTURE(convertU16, rgb_to_yiq_u16, CVIColorConversion::RgbToYiq);
BENCHMARK_CAPTURE(convertU8, yiq_to_rgb_u8, CVIColorConversion::YiqToRgb);
BENCHMARK_CAPTURE(convertU8, rgb_to_gray_u8, CVIColorConversion::RgbToGray);
BENCHMARK_CAPTURE(convertU8, cmyk_to_rgb_u8, CVIColorConversion::CmykToRgb);
BENCHMARK_CAPTURE(convertU16, cmyk_to_rgb_u16, CVIColorConversion::CmykToRgb);
BENCHMARK_CAPTURE(convertF32, cmyk_to_rgb_f32, CVIColorConversion::CmykToRgb);
BENCHMARK_CAPTURE(convertU8, yiqk_to_cmyk_u8, CVIColorConversion::YiqkToCmyk);
