// The transform library on a 4096 x 4096 image, in megapixels per second,
// each case beside what a user would compare it with, in the same run:
//   - the identity, by its raw shortcut and by the general walk, beside
//     memcpy of the same bytes (the bound of any copy);
//   - RGB to YIQ, to gray and to CMYK (8-bit) and plain CMYK to RGB (16-bit)
//     beside a hand-written scalar loop of the same formula;
//   - colour-managed CMYK to RGB (8-bit) beside the same road evaluated
//     plainly (three power evaluations per pixel) and beside lcms2
//     (cmsDoTransform, CMYK to sRGB, 8-bit) with a profile built from the
//     same curves and grid.
// Every case checks that ours gives exactly the scalar loop's bytes; the
// lcms2 figure is for speed only (its interpolation and colour maths are
// its own). Counters: ours_MPps, peer_MPps and peer/ours (> 1: the peer is
// faster).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "transformer/transforms/CmykColorManagement.h"
#include "transformer/transforms/ColorPixelTransformers.h"
#include "transformer/transforms/TransformerFactories.h"

using namespace Corvane;

namespace {

constexpr int kSide = 4096;
constexpr size_t kPixels = (size_t)kSide * kSide;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

ImageBufferInfo desc(int32_t colorSpace, int32_t sampleType, int32_t bits) {
  ImageBufferInfo d;
  d.setColorSpace(colorSpace);
  d.setSampleType(sampleType);
  d.setBitsPerSample(bits);
  return d;
}

template <class T>
std::vector<T> randomSamples(size_t n, uint32_t max, uint32_t seed) {
  std::vector<T> v(n);
  std::mt19937 rng(seed);
  for (auto& s : v) s = (T)(rng() % (max + 1));
  return v;
}

void report(benchmark::State& state, double ours, double peer, const char* peerName) {
  const double mp = (double)kPixels * (double)state.iterations() / 1e6;
  state.counters["ours_MPps"] = mp / ours;
  state.counters["peer_MPps"] = mp / peer;
  state.counters["peer/ours"] = ours / peer;
  state.SetLabel(peerName);
}

// Runs t over the whole image; out is written in place.
template <class D, class S>
void runTransformer(ImageTransformer& t, std::vector<D>& out, const ImageBufferInfo& dst, std::vector<S>& in,
                    const ImageBufferInfo& src) {
  t.setInput(in.data(), kSide, kSide, kSide * src.getSamplesPerPixel() * (int)sizeof(S), src);
  t.setOutput(out.data(), kSide, kSide, kSide * dst.getSamplesPerPixel() * (int)sizeof(D), dst);
  t.transform();
}

// Ours against a peer loop that must give the same bytes.
template <class D, class S, class Peer>
void versus(benchmark::State& state, ImageTransformer& t, const ImageBufferInfo& dst, const ImageBufferInfo& src,
            uint32_t maxSample, Peer peer, const char* peerName) {
  std::vector<S> in = randomSamples<S>(kPixels * src.getSamplesPerPixel(), maxSample, 7);
  // Different starting bytes: a side that writes nothing cannot match.
  std::vector<D> ours(kPixels * dst.getSamplesPerPixel()), theirs(ours.size());
  std::fill(ours.begin(), ours.end(), (D)0);
  std::fill(theirs.begin(), theirs.end(), (D)1);
  double tOurs = 0, tPeer = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    runTransformer(t, ours, dst, in, src);
    benchmark::DoNotOptimize(ours.data());
    auto t1 = Clock::now();
    peer(theirs.data(), in.data());
    benchmark::DoNotOptimize(theirs.data());
    auto t2 = Clock::now();
    tOurs += seconds(t0, t1);
    tPeer += seconds(t1, t2);
  }
  if (ours != theirs) state.SkipWithError("output differs from the scalar loop");
  report(state, tOurs, tPeer, peerName);
}

// Truncated toward zero and limited to 0..255.
inline uint8_t clamp8(double v) { return v <= 0 ? 0 : (v >= 255 ? 255 : (uint8_t)v); }

void BM_IdentityShortcut(benchmark::State& state) {
  IdentityTransformer<uint8_t, uint8_t> t;
  const ImageBufferInfo rgb = desc(769, 0, 8);
  versus<uint8_t, uint8_t>(state, t, rgb, rgb, 255,
                           [](uint8_t* o, const uint8_t* i) { std::memcpy(o, i, kPixels * 3); }, "memcpy");
}

void BM_IdentityGeneralPath(benchmark::State& state) {
  ColorSpaceTransformer<PixelCopier<uint8_t, uint8_t>> t;
  const ImageBufferInfo rgb = desc(769, 0, 8);
  versus<uint8_t, uint8_t>(state, t, rgb, rgb, 255,
                           [](uint8_t* o, const uint8_t* i) { std::memcpy(o, i, kPixels * 3); }, "memcpy");
}

void BM_RgbToYiq(benchmark::State& state) {
  ColorSpaceTransformer<RGBtoYIQPixelTransformer<uint8_t, uint8_t>> t;
  versus<uint8_t, uint8_t>(
      state, t, desc(771, 0, 8), desc(769, 0, 8), 255,
      [](uint8_t* o, const uint8_t* in) {
        using namespace XformDetail;
        for (size_t p = 0; p < kPixels; ++p, in += 3, o += 3) {
          const double R = in[0], G = in[1], B = in[2];
          o[0] = clamp8(kYr * R + kYg * G + kYb * B);
          o[1] = clamp8(kIr * R - kIg * G - kIb * B);
          o[2] = clamp8(kQr * R - kQg * G + kQb * B);
        }
      },
      "scalar loop");
}

void BM_RgbToGray(benchmark::State& state) {
  ColorSpaceTransformer<RGBtoGrayscalePixelTransformer<uint8_t, uint8_t>> t;
  versus<uint8_t, uint8_t>(
      state, t, desc(257, 0, 8), desc(769, 0, 8), 255,
      [](uint8_t* o, const uint8_t* in) {
        for (size_t p = 0; p < kPixels; ++p, in += 3)
          o[p] = clamp8(0.6 * in[1] + 0.3 * in[0] + 0.1 * in[2]);
      },
      "scalar loop");
}

void BM_RgbToCmyk(benchmark::State& state) {
  ColorSpaceTransformer<RGBtoCMYKPixelTransformer<uint8_t, uint8_t>> t;
  versus<uint8_t, uint8_t>(
      state, t, desc(1026, 0, 8), desc(769, 0, 8), 255,
      [](uint8_t* o, const uint8_t* in) {
        for (size_t p = 0; p < kPixels; ++p, in += 3, o += 4) {
          const int c = 255 - in[0], m = 255 - in[1], y = 255 - in[2];
          const int k = std::min(std::min(c, m), y);
          o[0] = (uint8_t)(c - k), o[1] = (uint8_t)(m - k), o[2] = (uint8_t)(y - k), o[3] = (uint8_t)k;
        }
      },
      "scalar loop");
}

void BM_CmykToRgbPlain16(benchmark::State& state) {
  ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint16_t, uint16_t>> t;
  versus<uint16_t, uint16_t>(
      state, t, desc(769, 1, 16), desc(1026, 1, 16), 65535,
      [](uint16_t* o, const uint16_t* in) {
        const double F = 65535;
        for (size_t p = 0; p < kPixels; ++p, in += 4, o += 3) {
          const double K = in[3];
          const float tk = (float)(1.0 - K / F);
          for (int ch = 0; ch < 3; ++ch) {
            const double X = in[ch];
            const float add = (float)(F - (double)(float)((K + X) * 0.5));
            const float mul = (float)(F - (double)(float)(K + X * (double)tk));
            const double v = 0.5 * (double)add + 0.5 * (double)mul;
            o[ch] = (uint16_t)(v <= 0 ? 0 : (v >= 65535 ? 65535 : v));
          }
        }
      },
      "scalar loop");
}

// The colour-managed road against itself evaluated plainly.
void BM_CmykToRgbManagedVsPlainRoad(benchmark::State& state) {
  ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, uint8_t>> t;
  versus<uint8_t, uint8_t>(
      state, t, desc(769, 0, 8), desc(1026, 0, 8), 255,
      [](uint8_t* o, const uint8_t* in) {
        for (size_t p = 0; p < kPixels; ++p, in += 4, o += 3) {
          int L, a, b, R, G, B;
          cmykToLab(in[0], in[1], in[2], in[3], L, a, b);
          labToRgb(L, a, b, R, G, B);
          o[0] = (uint8_t)R, o[1] = (uint8_t)G, o[2] = (uint8_t)B;
        }
      },
      "plain road (pow)");
}

// An ICC profile (v2, CMYK to Lab) holding the same curves and grid.
cmsHPROFILE cmykProfile() {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsToneCurve* curves[4];
  for (int ch = 0; ch < 4; ++ch) {
    cmsUInt16Number v[256];
    for (int i = 0; i < 256; ++i) v[i] = cmykCurves[4 * i + ch];
    curves[ch] = cmsBuildTabulatedToneCurve16(nullptr, 256, v);
  }
  std::vector<cmsUInt16Number> grid;
  for (int c = 0; c < 6; ++c)
    for (int m = 0; m < 6; ++m)
      for (int y = 0; y < 6; ++y)
        for (int k = 0; k < 6; ++k) {
          const uint16_t* n = cmykLabGrid + ((((c * 7 + m) * 7 + y) * 7 + k) * 3);
          grid.insert(grid.end(), n, n + 3);
        }
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, curves));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 6, 4, 3, grid.data()));
  cmsWriteTag(p, cmsSigAToB0Tag, lut);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(lut);
  for (auto* c : curves) cmsFreeToneCurve(c);
  // Through its file form, so that lcms2 reads the tag as any profile's.
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  std::vector<char> bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return cmsOpenProfileFromMem(bytes.data(), size);
}

void BM_CmykToRgbManagedVsLcms2(benchmark::State& state) {
  cmsHPROFILE cmyk = cmykProfile();
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM x = cmyk && srgb ? cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0)
                                 : nullptr;
  if (x == nullptr) {
    state.SkipWithError("lcms2 transform not made");
    return;
  }
  ColorSpaceTransformer<CMYKtoRGBPixelTransformer<uint8_t, uint8_t>> t;
  const ImageBufferInfo dst = desc(769, 0, 8), src = desc(1026, 0, 8);
  std::vector<uint8_t> in = randomSamples<uint8_t>(kPixels * 4, 255, 7);
  std::vector<uint8_t> ours(kPixels * 3), theirs(kPixels * 3);
  double tOurs = 0, tPeer = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    runTransformer(t, ours, dst, in, src);
    benchmark::DoNotOptimize(ours.data());
    auto t1 = Clock::now();
    cmsDoTransform(x, in.data(), theirs.data(), (cmsUInt32Number)kPixels);
    benchmark::DoNotOptimize(theirs.data());
    auto t2 = Clock::now();
    tOurs += seconds(t0, t1);
    tPeer += seconds(t1, t2);
  }
  // How far lcms2's rendering lies from ours (information only).
  double diff = 0;
  for (size_t i = 0; i < ours.size(); ++i) diff += std::abs((int)ours[i] - (int)theirs[i]);
  state.counters["mean_abs_diff"] = diff / (double)ours.size();
  report(state, tOurs, tPeer, "lcms2");
  cmsDeleteTransform(x);
  cmsCloseProfile(cmyk);
  cmsCloseProfile(srgb);
}

}  // namespace

BENCHMARK(BM_IdentityShortcut)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IdentityGeneralPath)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RgbToYiq)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RgbToGray)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RgbToCmyk)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CmykToRgbPlain16)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CmykToRgbManagedVsPlainRoad)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CmykToRgbManagedVsLcms2)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
