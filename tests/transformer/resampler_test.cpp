// The resampling filter through the registry only (CoCreateInstance,
// PushContainedImp), over the synthetic content, which records the scenes
// it is asked for, and over the decoder test module reading the Landsat
// sample as gdal_translate wrote it; its resampled decodes are compared with
// gdal_translate -outsize of the same image within a PSNR bound (the
// filter's sample positions, (Ws - 1) / W apart, differ from GDAL's).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "XformComTestUtil.h"
#include "XformFilterTestUtil.h"

using namespace Corvane;
using namespace Corvane::testing;
using xformtest::propsOf;
using xformtest::queried;
using xformtest::sampleValue;
using xformtest::syntheticProbe;

namespace {

// The source index of destination index i when Ws samples are resampled to
// W by nearest neighbour: 8-bit truncates the centre (i + 0.5) x sx, 16-bit
// rounds sx / 2 + i x sx, with sx = (Ws - 1) / W in single precision.
int64_t nearestIndex(int64_t i, int64_t Ws, int64_t W, bool sixteen) {
  const float sx = (float)(Ws - 1) / (float)W;
  if (sixteen) return (int64_t)((double)(sx * 0.5f + (float)i * sx) + 0.5);
  return (int64_t)(((double)i + 0.5) * sx);
}

class Resampler : public xformtest::XformComTest {
 protected:
  static CVvSceneRecord lastScene(const CVComRef<ICVContentImp>& content) {
    CVvSceneRecord s = {};
    EXPECT_EQ(syntheticProbe(content)->GetLastScene(&s), S_OK);
    return s;
  }
  // A record of the filter's layout for the scene, its bytes set to 0xCD.
  static void request(CVvDecodeBufConfig& r, CVvSceneRecord scene, const CVvRasterProps& props, int32_t dataType = -1,
                      bool display = false) {
    r.init(scene, props, display);
    if (dataType >= 0) r.setDataType(dataType);
    ASSERT_GT(r.alloc(), 0u);
    std::memset(r.buffer, 0xCD, (size_t)r.getBufferSize());
  }
};

TEST_F(Resampler, ReportsAnyMagnificationAndWidenedLimits) {
  struct Case {
    uint32_t w, h;
    double minMag, maxMag;
    uint32_t caps;
    double wantMin;
  };
  const uint32_t octaveOnly = kSyntheticDefaultCaps & ~(uint32_t)CVV_CAP_ANY_MAG;
  const Case cases[] = {
      {1000, 400, 0.25, 1.0, kSyntheticDefaultCaps, 1.0 / 1024},
      {1000, 400, 0.25, 1.0, octaveOnly, 1.0 / 1024},
      {10, 3000, 0.5, 2.0, kSyntheticDefaultCaps, 1.0 / 4096},
      {1, 1, 1.0, 1.0, kSyntheticDefaultCaps, 1.0},
      {64, 48, 0.01, 1.0, kSyntheticDefaultCaps, 0.01},  // already small enough
      {64, 48, 1.0, 1.0, kSyntheticDefaultCaps & ~(uint32_t)(CVV_CAP_ANY_MAG | CVV_CAP_OCTAVE_MAG), 1.0 / 64},
  };
  for (const Case& c : cases) {
    CVTestSyntheticSpec s;
    s.width = c.w;
    s.height = c.h;
    s.minMag = c.minMag;
    s.maxMag = c.maxMag;
    s.caps = c.caps;
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, makeSynthetic(s));
    const CVvRasterProps p = propsOf(filter);
    EXPECT_EQ(p.minMag, c.wantMin) << c.w << "x" << c.h;
    EXPECT_EQ(p.maxMag, 8 * c.maxMag) << c.w << "x" << c.h;
    EXPECT_EQ(p.caps, c.caps | CVV_CAP_OCTAVE_MAG | CVV_CAP_ANY_MAG | CVV_CAP_STRIDE | CVV_CAP_ORDER |
                          CVV_CAP_SAMPLE_MAP);
    EXPECT_EQ(p.width, c.w);
    EXPECT_EQ(p.height, c.h);
    EXPECT_EQ(p.samples, 3);
  }
}

// An octave-only content asked at 0.3 is decoded at the octave its
// navigator picks (0.25) and resampled to the requested size.
TEST_F(Resampler, DecodesAnOctaveOnlyContentAtItsOctaveAndResamples) {
  CVTestSyntheticSpec s;
  s.width = 200;
  s.height = 100;
  s.caps = kSyntheticDefaultCaps & ~(uint32_t)CVV_CAP_ANY_MAG;
  s.minMag = 0.125;
  s.xStep = 1;
  s.yStep = 3;
  for (int32_t type : {0, 2}) {
    s.dataType = type;
    CVComRef<ICVContentImp> content = makeSynthetic(s);
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, content);
    CVvDecodeBufConfig r;
    request(r, {0, 0, 60, 30, 0.3}, propsOf(filter));
    ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK) << type;
    const CVvSceneRecord last = lastScene(content);
    EXPECT_EQ(last.mag, 0.25);
    EXPECT_EQ(last.width, 50);
    EXPECT_EQ(last.height, 25);
    const bool sixteen = type == 2;
    for (int j = 0; j < 30; ++j)
      for (int i = 0; i < 60; ++i)
        for (int b = 0; b < 3; ++b)
          ASSERT_EQ(sampleValue(r, b, i, j),
                    syntheticValue(s, b, 4 * nearestIndex(i, 50, 60, sixteen), 4 * nearestIndex(j, 25, 30, sixteen)))
              << type << " at " << i << "," << j;
  }
}

TEST_F(Resampler, GetDimsAtMagScalesTheServedSize) {
  struct Case {
    uint32_t caps;
    uint32_t w, h;
    double mag;
    uint32_t wantW, wantH;
  };
  const uint32_t octaveOnly = kSyntheticDefaultCaps & ~(uint32_t)CVV_CAP_ANY_MAG;
  const Case cases[] = {
      {kSyntheticDefaultCaps, 1000, 400, 1.0, 1000, 400},
      {kSyntheticDefaultCaps, 1000, 400, 0.1, 100, 40},   // served at 0.25: 250 x 100
      {kSyntheticDefaultCaps, 1000, 400, 3.0, 3000, 1200},
      {kSyntheticDefaultCaps, 1000, 400, 0.3, 300, 120},
      {octaveOnly, 333, 111, 0.3, 101, 34},  // served at 0.25: 84 x 28
      {octaveOnly, 333, 111, 0.5, 167, 56},
  };
  for (const Case& c : cases) {
    CVTestSyntheticSpec s;
    s.width = c.w;
    s.height = c.h;
    s.caps = c.caps;
    s.minMag = 0.25;
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, makeSynthetic(s));
    CVComRef<ICVDimsAtMag> dims = queried<ICVDimsAtMag>(filter, IID_ICVDimsAtMag);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(dims->GetDimsAtMag(c.mag, &w, &h), S_OK) << c.mag;
    EXPECT_EQ(w, c.wantW) << c.w << " at " << c.mag;
    EXPECT_EQ(h, c.wantH) << c.h << " at " << c.mag;
    EXPECT_EQ(dims->GetDimsAtMag(c.mag, nullptr, &h), E_INVALIDARG);
    EXPECT_EQ(dims->GetDimsAtMag(0.0, &w, &h), E_INVALIDARG);
  }
  CVComRef<ICVContentImp> empty = makeFilter(CLSID_CVResamplerContentImp);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(queried<ICVDimsAtMag>(empty, IID_ICVDimsAtMag)->GetDimsAtMag(1.0, &w, &h), E_FAIL);
}

// Half outside, the outside part holds the background pixel and the inside
// part the resampled pixels; wholly outside, every pixel is the background
// and the answer S_OK. Both in every data type (the content's own, so the
// filter's native layout differs from the request for the signed and float
// ones), with and without a background pixel. Float data cannot be
// resampled: half outside answers 0x80040001 after the fill.
TEST_F(Resampler, ScenesOutsideTheImageGetTheBackgroundInEveryDataType) {
  for (int32_t type : {0, 1, 2, 3, 10}) {
    for (bool hasBackground : {true, false}) {
      CVTestSyntheticSpec s;
      s.width = 40;
      s.height = 30;
      s.dataType = type;
      s.caps = kSyntheticDefaultCaps | CVV_CAP_DATA_TYPE;
      s.hasBackground = hasBackground;
      const bool isSigned = type == 1 || type == 3;
      for (int b = 0; b < 3; ++b) s.background[b] = type == 10 ? 2.5 + b : (isSigned ? -5 - b : 7 + b);
      CVComRef<ICVContentImp> content = makeSynthetic(s);
      CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, content);
      const CVvRasterProps props = propsOf(filter);
      auto background = [&](int b) { return hasBackground ? s.background[b] : 0.0; };

      CVvDecodeBufConfig whole;
      request(whole, {100, 50, 10, 10, 1.0}, props, type);
      ASSERT_EQ(filter->Decode(&whole, CVV_BEST_QUALITY, nullptr), S_OK) << type;
      for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i)
          for (int b = 0; b < 3; ++b)
            ASSERT_EQ(sampleValue(whole, b, i, j), background(b)) << "type " << type << " " << hasBackground;

      // (-20, -10, 40, 30): the image's part is its (0, 0, 20, 20), which
      // lands at (20, 10) of the record.
      CVvDecodeBufConfig half;
      request(half, {-20, -10, 40, 30, 1.0}, props, type);
      const HRESULT hr = filter->Decode(&half, CVV_BEST_QUALITY, nullptr);
      EXPECT_EQ(hr, type == 10 ? (HRESULT)0x80040001 : S_OK) << type;
      const CVvSceneRecord last = lastScene(content);
      EXPECT_EQ(last.x, 0);
      EXPECT_EQ(last.width, 20);
      EXPECT_EQ(last.height, 20);
      const bool sixteen = getSampleSize(type) == 2;
      for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 40; ++i)
          for (int b = 0; b < 3; ++b) {
            const bool inImage = i >= 20 && j >= 10;
            if (inImage && type == 10) continue;  // not resampled
            const double want = inImage ? syntheticValue(s, b, nearestIndex(i - 20, 20, 20, sixteen),
                                                         nearestIndex(j - 10, 20, 20, sixteen))
                                        : background(b);
            ASSERT_EQ(sampleValue(half, b, i, j), want) << "type " << type << " at " << i << "," << j << " band " << b;
          }
    }
  }
}

// A display record (BGR, rows aligned to 4) half outside: the window that
// receives the image's part starts at a pixel of the record, so every band
// keeps its own sample; the last pixels of the rows stay inside them.
TEST_F(Resampler, ADisplayRecordHalfOutsideKeepsEveryColourInItsPlace) {
  CVTestSyntheticSpec s;
  s.width = 41;
  s.height = 30;
  s.hasBackground = 1;
  s.background[0] = 1;
  s.background[1] = 2;
  s.background[2] = 3;
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, makeSynthetic(s));
  CVvDecodeBufConfig r;
  request(r, {-10, -5, 41, 30, 1.0}, propsOf(filter), -1, true);
  ASSERT_EQ(r.layout.sampleMap[0], 2);  // BGR
  ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
  for (int j = 0; j < 30; ++j)
    for (int i = 0; i < 41; ++i)
      for (int b = 0; b < 3; ++b) {
        const bool inImage = i >= 10 && j >= 5;
        const double want =
            inImage ? syntheticValue(s, b, nearestIndex(i - 10, 31, 31, false), nearestIndex(j - 5, 25, 25, false))
                    : s.background[b];
        ASSERT_EQ(sampleValue(r, b, i, j), want) << "at " << i << "," << j << " band " << b;
      }
  // The row padding after the last pixel is not written.
  for (int j = 0; j < 30; ++j) EXPECT_EQ(r.buffer[(size_t)j * r.layout.rowBytes + 123], 0xCD) << j;
}

// What goes straight through (the content's own decode of the request, one
// decode of exactly that scene) and what is decoded clipped and resampled.
TEST_F(Resampler, GoesStraightThroughOnlyForScenesTheContentServesInsideTheImage) {
  CVTestSyntheticSpec s;
  s.width = 64;
  s.height = 48;
  s.minMag = 0.25;
  s.hasBackground = 1;
  s.background[0] = s.background[1] = s.background[2] = 200;
  struct Case {
    const char* name;
    CVvSceneRecord scene;
    bool direct;
    CVvSceneRecord decoded;  // when not direct
  };
  const Case cases[] = {
      {"inside at 1", {5, 6, 20, 10, 1.0}, true, {}},
      {"whole at 0.5", {0, 0, 32, 24, 0.5}, true, {}},
      {"inside at 0.3", {1, 2, 10, 7, 0.3}, true, {}},
      {"leaves by 10 rows", {0, -10, 64, 48, 1.0}, false, {0, 0, 64, 38, 1.0}},
      {"leaves by 10 columns", {10, 0, 64, 48, 1.0}, false, {10, 0, 54, 48, 1.0}},
      {"above the largest", {0, 0, 40, 30, 2.0}, false, {0, 0, 20, 15, 1.0}},
  };
  for (const Case& c : cases) {
    CVComRef<ICVContentImp> content = makeSynthetic(s);
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, content);
    CVvDecodeBufConfig got, plain;
    request(got, c.scene, propsOf(filter));
    ASSERT_EQ(filter->Decode(&got, CVV_BEST_QUALITY, nullptr), S_OK) << c.name;
    EXPECT_EQ(syntheticProbe(content)->GetDecodeCount(), 1) << c.name;
    const CVvSceneRecord last = lastScene(content);
    const CVvSceneRecord want = c.direct ? c.scene : c.decoded;
    EXPECT_EQ(last.x, want.x) << c.name;
    EXPECT_EQ(last.y, want.y) << c.name;
    EXPECT_EQ(last.width, want.width) << c.name;
    EXPECT_EQ(last.height, want.height) << c.name;
    EXPECT_EQ(last.mag, want.mag) << c.name;
    if (c.direct) {
      request(plain, c.scene, propsOf(content));
      ASSERT_EQ(content->Decode(&plain, CVV_BEST_QUALITY, nullptr), S_OK);
      EXPECT_EQ(std::memcmp(got.buffer, plain.buffer, (size_t)plain.getBufferSize()), 0) << c.name;
    }
  }
}

TEST_F(Resampler, ModesAndRefusals) {
  CVTestSyntheticSpec s;
  s.width = 64;
  s.height = 48;
  s.minMag = 0.25;
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, content);
  CVComRef<ICVResamplerImp> imp = queried<ICVResamplerImp>(filter, IID_ICVResamplerImp);
  CVComRef<ICVResamplerConfig> config = queried<ICVResamplerConfig>(filter, IID_ICVResamplerConfig);
  CVComRef<ICVResampler> tool = queried<ICVResampler>(filter, IID_ICVResampler);
  ASSERT_TRUE(imp && config && tool);
  EXPECT_EQ(config->GetResamplingMode(), 0);
  ASSERT_EQ(config->SetResamplingMode(7), S_OK);
  EXPECT_EQ(config->GetResamplingMode(), 7);
  ASSERT_EQ(imp->SetResamplingMode(2), S_OK);
  EXPECT_EQ(config->GetResamplingMode(), 2);
  EXPECT_EQ(imp->SetOption(99), S_OK);

  // Mode 2 refuses every decode, the direct and the resampled; another
  // unknown mode is an invalid argument; no decode reaches the content.
  const CVvRasterProps props = propsOf(filter);
  CVvDecodeBufConfig direct, resampled;
  request(direct, {0, 0, 10, 10, 1.0}, props);
  request(resampled, {0, 0, 100, 80, 1.5}, props);
  EXPECT_EQ(filter->Decode(&direct, CVV_BEST_QUALITY, nullptr), E_NOTIMPL);
  EXPECT_EQ(filter->Decode(&resampled, CVV_BEST_QUALITY, nullptr), E_NOTIMPL);
  ASSERT_EQ(imp->SetResamplingMode(7), S_OK);
  EXPECT_EQ(filter->Decode(&direct, CVV_BEST_QUALITY, nullptr), E_INVALIDARG);
  EXPECT_EQ(syntheticProbe(content)->GetDecodeCount(), 0);
  // The modes given to DecodeResampled win over the stored one.
  EXPECT_EQ(imp->DecodeResampled(&resampled, 0, 1, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(imp->DecodeResampled(&resampled, 0, 2, CVV_BEST_QUALITY, nullptr), E_NOTIMPL);
  EXPECT_EQ(imp->DecodeResampled(nullptr, 0, 0, CVV_BEST_QUALITY, nullptr), E_INVALIDARG);

  // Resample as a tool.
  struct Case {
    const char* name;
    int32_t srcType, dstType, srcSamples, mode;
    HRESULT want;
  };
  const Case cases[] = {
      {"nearest", 0, 0, 3, 0, S_OK},
      {"bilinear 16-bit", 2, 2, 3, 1, S_OK},
      {"types differ", 0, 2, 3, 0, E_INVALIDARG},
      {"mode 2", 0, 0, 3, 2, E_NOTIMPL},
      {"mode 5", 0, 0, 3, 5, E_INVALIDARG},
      {"float", 10, 10, 3, 0, (HRESULT)0x80040001},
      {"samples differ", 0, 0, 1, 0, (HRESULT)0x80040003},
  };
  for (const Case& c : cases) {
    CVvDecodeBufConfig src, dst;
    xformtest::initRecord(src, {0, 0, 8, 6, 1}, c.srcSamples == 1 ? 3 : 0, c.srcSamples, c.srcType,
                          getSampleSize(c.srcType) * 8);
    xformtest::initRecord(dst, {0, 0, 5, 4, 1}, 0, 3, c.dstType, getSampleSize(c.dstType) * 8);
    ASSERT_GT(src.alloc(), 0u);
    ASSERT_GT(dst.alloc(), 0u);
    EXPECT_EQ(tool->Resample(&src, &dst, 0, c.mode), c.want) << c.name;
  }
  CVvDecodeBufConfig rec;
  EXPECT_EQ(tool->Resample(nullptr, &rec, 0, 0), E_INVALIDARG);
  EXPECT_EQ(tool->Resample(&rec, nullptr, 0, 0), E_INVALIDARG);
}

// A content pushed before its Init: the push answers its failure and so
// does GetRasterProps; after Init through the filter the widened
// properties are there and decodes work, until the content is popped.
TEST_F(Resampler, PushedBeforeTheContentsInitAsksAgain) {
  CVTestSyntheticSpec s;
  s.width = 100;
  s.height = 50;
  CVComRef<ICVContentImp> content = makeSynthetic(s, false);
  HRESULT pushed = S_OK;
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, content, &pushed);
  EXPECT_EQ(pushed, E_FAIL);
  CVvRasterProps props = {};
  EXPECT_EQ(filter->GetRasterProps(&props), E_FAIL);
  EXPECT_EQ(filter->GetRasterProps(nullptr), E_INVALIDARG);
  ASSERT_EQ(filter->Init(), S_OK);
  props = propsOf(filter);
  EXPECT_EQ(props.width, 100u);
  EXPECT_EQ(props.minMag, 1.0 / 128);
  CVvDecodeBufConfig r;
  request(r, {0, 0, 50, 25, 0.5}, props);
  EXPECT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
  // Popped, it holds nothing to decode from.
  CVComRef<ICVContentImp> popped;
  ASSERT_EQ(filter->PopContainedImp(popped.out()), S_OK);
  EXPECT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), E_FAIL);
  EXPECT_EQ(filter->GetRasterProps(&props), E_FAIL);
}

// Quality 0 agrees the records with the content and writes no pixel, on
// the resampling road as on the direct one.
TEST_F(Resampler, QualityZeroWritesNoPixels) {
  CVTestSyntheticSpec s;
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, content);
  for (CVvSceneRecord scene : {CVvSceneRecord{0, 0, 100, 80, 1.5}, CVvSceneRecord{-10, 0, 40, 30, 1.0},
                               CVvSceneRecord{500, 0, 10, 10, 1.0}}) {
    CVvDecodeBufConfig r;
    request(r, scene, propsOf(filter));
    ASSERT_EQ(filter->Decode(&r, 0, nullptr), S_OK);
    for (uint64_t i = 0; i < r.getBufferSize(); ++i) ASSERT_EQ(r.buffer[i], 0xCD) << scene.x << " at " << i;
  }
  EXPECT_EQ(syntheticProbe(content)->GetDecodeCount(), 0);
}

// ---------------------------------------------------------------------------
// Against GDAL
// ---------------------------------------------------------------------------

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, double peak) {
  double se = 0.0;
  const bool sixteen = peak > 255;
  const size_t n = sixteen ? a.size() / 2 : a.size();
  for (size_t i = 0; i < n; ++i) {
    double x, y;
    if (sixteen) {
      uint16_t u, v;
      std::memcpy(&u, &a[2 * i], 2);
      std::memcpy(&v, &b[2 * i], 2);
      x = u, y = v;
    } else {
      x = a[i], y = b[i];
    }
    se += (x - y) * (x - y);
  }
  const double mse = se / (double)n;
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(peak * peak / mse);
}

// The six-band sample in 8 and 16 bits through the filter at 0.5, 0.3 and
// 1.7, by nearest neighbour and bilinear, against gdal_translate -outsize
// -r nearest / bilinear of the same file: the same picture within a PSNR
// bound.
TEST_F(Resampler, AgreesWithGdalTranslateOutsizeWithinAPsnrBound) {
  struct Case {
    const char* file;
    const char* type;
    double mag;
    int32_t mode;
    double minPsnr;
  };
  // The bounds lie about 3 dB under what the filter gives; a sample
  // shifted by one pixel, a swapped band or a wrong mode falls far below.
  const Case cases[] = {
      {"l7_byte.raw", "-ot Byte", 0.5, 0, 45.0},  // measured 48.6 dB
      {"l7_byte.raw", "-ot Byte", 0.5, 1, 26.0},  // 29.4 (GDAL's bilinear widens its kernel when it shrinks)
      {"l7_byte.raw", "-ot Byte", 0.3, 0, 21.0},  // 24.1
      {"l7_byte.raw", "-ot Byte", 0.3, 1, 23.0},  // 25.9
      {"l7_byte.raw", "-ot Byte", 1.7, 0, 24.5},  // 27.5
      {"l7_byte.raw", "-ot Byte", 1.7, 1, 33.5},  // 36.5
      {"l7_u16.raw", "-ot UInt16 -scale 0 255 0 65535", 0.5, 1, 26.0},  // 29.4
      {"l7_u16.raw", "-ot UInt16 -scale 0 255 0 65535", 1.7, 0, 27.5},  // 30.5
  };
  for (const Case& c : cases) {
    CVComRef<ICVContentImp> decoder = makeEnviDecoder(c.file);
    ASSERT_TRUE(decoder);
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, decoder);
    ASSERT_EQ(queried<ICVResamplerImp>(filter, IID_ICVResamplerImp)->SetResamplingMode(c.mode), S_OK);
    const CVvRasterProps props = propsOf(filter);
    uint32_t W = 0, H = 0;
    ASSERT_EQ(queried<ICVDimsAtMag>(filter, IID_ICVDimsAtMag)->GetDimsAtMag(c.mag, &W, &H), S_OK);
    CVvDecodeBufConfig r;
    r.init({0, 0, (double)W, (double)H, c.mag}, props, false);
    ASSERT_GT(r.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK) << c.file << " " << c.mag;
    const std::string options = std::string(c.type) + " -outsize " + std::to_string(W) + " " + std::to_string(H) +
                                (c.mode == 0 ? " -r nearest" : " -r bilinear");
    const std::vector<uint8_t> gdal = xformtest::gdalWindow(options, 0, 0, (int)props.width, (int)props.height);
    ASSERT_EQ(gdal.size(), (size_t)r.getBufferSize()) << options;
    const std::vector<uint8_t> ours(r.buffer, r.buffer + r.getBufferSize());
    const double p = psnr(ours, gdal, c.file[3] == 'u' ? 65535.0 : 255.0);
    EXPECT_GE(p, c.minPsnr) << c.file << " at " << c.mag << " mode " << c.mode;
  }
}

}  // namespace
