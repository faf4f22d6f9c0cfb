// The watermarking filter through the registry only (CoCreateInstance,
// PushContainedImp), over the synthetic content and over the decoder test
// module reading the Landsat sample as gdal_translate wrote it, with a
// watermark taken from the PGM that gdal_translate wrote of another band.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

// A watermark record of w x h pixels whose sample b at (x, y) is
// value(b, x, y).
void makeWatermark(CVvDecodeBufConfig& wm, int w, int h, int32_t colorSpace, int32_t samples, int32_t dataType,
                   const std::function<uint32_t(int, int, int)>& value) {
  xformtest::initRecord(wm, {0, 0, (double)w, (double)h, 1.0}, colorSpace, samples, dataType,
                        getSampleSize(dataType) * 8);
  ASSERT_GT(wm.alloc(), 0u);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < samples; ++b) {
        uint8_t* p = wm.computeSamplePtr(b, x, y);
        if (getSampleSize(dataType) == 2) *reinterpret_cast<uint16_t*>(p) = (uint16_t)value(b, x, y);
        else *p = (uint8_t)value(b, x, y);
      }
}

uint32_t pattern(int b, int x, int y) { return (uint32_t)(x * 3 + y * 5 + b * 7 + 1) % 251; }

class Watermarker : public xformtest::XformComTest {
 protected:
  static CVComRef<ICVContentImp> stamped(const CVComRef<ICVContentImp>& content, const CVvDecodeBufConfig* wm) {
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVWatermarkerContentImp, content);
    if (filter && wm) {
      EXPECT_EQ(queried<ICVWatermarkerImp>(filter, IID_ICVWatermarkerImp)->SetWatermark(wm), S_OK);
    }
    return filter;
  }
  static int32_t decodes(const CVComRef<ICVContentImp>& content) {
    return syntheticProbe(content)->GetDecodeCount();
  }
  // Every pixel of r: the watermark's inside [x0, x0 + w) x [y0, y0 + h)
  // of the record, the content's elsewhere.
  static void expectStamp(const CVvDecodeBufConfig& r, const CVTestSyntheticSpec& s, int x0, int y0, int w, int h,
                          const std::function<uint32_t(int, int, int)>& stamp, const char* name) {
    for (int y = 0; y < (int)r.height; ++y)
      for (int x = 0; x < (int)r.width; ++x)
        for (int b = 0; b < r.layout.samples; ++b) {
          const bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
          const uint32_t want = in ? stamp(b, x - x0, y - y0)
                                   : (uint32_t)syntheticValue(s, b, (int64_t)r.x + x, (int64_t)r.y + y);
          ASSERT_EQ(sampleValue(r, b, x, y), want) << name << " band " << b << " at " << x << "," << y;
        }
  }
};

// 64 x 32 RGB on a 512 x 512 RGB scene: columns 448 to 511 and rows 480 to
// 511 hold the watermark, every other pixel the content's. A sub-scene gets
// it in its own bottom-right corner.
TEST_F(Watermarker, StampsTheBottomRightCornerOfEveryScene) {
  CVTestSyntheticSpec s;
  s.width = 512;
  s.height = 512;
  CVvDecodeBufConfig wm;
  makeWatermark(wm, 64, 32, 0, 3, 0, pattern);
  CVComRef<ICVContentImp> filter = stamped(makeSynthetic(s), &wm);
  struct Case {
    CVvSceneRecord scene;
    int x0, y0;
  };
  for (const Case& c : {Case{{0, 0, 512, 512, 1.0}, 448, 480}, Case{{100, 100, 200, 150, 1.0}, 136, 118}}) {
    CVvDecodeBufConfig r;
    r.init(c.scene, propsOf(filter), false);
    ASSERT_GT(r.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
    expectStamp(r, s, c.x0, c.y0, 64, 32, pattern, "RGB");
  }
}

// The watermark is converted into the scene's colour space and sample type
// by the registry's transformer for the pair, into the record's own layout.
TEST_F(Watermarker, ConvertsTheWatermarkIntoTheScenesLayout) {
  struct Case {
    const char* name;
    int bands;
    int32_t sceneSpace, sceneType;
    int order, stride;  // of the scene record
    bool display;
    int32_t wmSpace, wmSamples, wmType;
    std::function<uint32_t(int, int, int)> wmValue;
    std::function<uint32_t(int, int, int)> stamp;  // what the scene shows
  };
  auto gray = [](int, int x, int y) { return (uint32_t)(x * 7 + y * 11) % 256; };
  const Case cases[] = {
      {"gray on RGB", 3, 0, 0, 0, 3, false, 3, 1, 0, gray, gray},
      {"YIQ on gray: the luminance", 1, 3, 0, 0, 1, false, 10, 3, 0,
       [](int b, int x, int) { return b == 0 ? (uint32_t)(100 + x) : 77u; },
       [](int, int x, int) { return (uint32_t)(100 + x); }},
      {"RGB on CMYK", 4, 2, 0, 0, 4, false, 0, 3, 0,
       [](int b, int, int) { return b == 0 ? 200u : b == 1 ? 100u : 50u; },
       [](int b, int, int) { return b == 0 ? 0u : b == 1 ? 100u : b == 2 ? 150u : 55u; }},
      {"8-bit gray on 16-bit gray", 1, 3, 2, 0, 1, false, 3, 1, 0, gray,
       [&](int b, int x, int y) { return gray(b, x, y) * 256; }},
      {"RGB on a display record", 3, 0, 0, 0, 3, true, 0, 3, 0, pattern, pattern},
      {"RGB on RGBX", 3, 0, 0, 0, 4, false, 0, 3, 0, pattern, pattern},
      {"RGB on band-sequential RGB", 3, 0, 0, 2, 1, false, 0, 3, 0, pattern, pattern},
      {"RGB on line-interleaved RGB", 3, 0, 0, 1, 1, false, 0, 3, 0, pattern, pattern},
      {"6 bands on 6 bands", 6, 3000, 0, 0, 6, false, 3000, 6, 0, pattern, pattern},
  };
  for (const Case& c : cases) {
    CVTestSyntheticSpec s;
    s.width = 90;
    s.height = 70;
    s.bands = c.bands;
    s.colorSpace = c.sceneSpace;
    s.dataType = c.sceneType;
    s.caps |= CVV_CAP_DATA_TYPE;
    CVvDecodeBufConfig wm;
    makeWatermark(wm, 20, 10, c.wmSpace, c.wmSamples, c.wmType, c.wmValue);
    CVComRef<ICVContentImp> content = makeSynthetic(s);
    CVComRef<ICVContentImp> filter = stamped(content, &wm);
    CVvDecodeBufConfig r;
    r.init({3, 4, 50, 40, 1.0}, propsOf(filter), c.display);
    r.setDataType(c.sceneType);
    r.setOrder(c.order);
    if (c.stride != r.layout.stride) r.setStride(c.stride);
    ASSERT_EQ(r.layout.stride, c.stride) << c.name;
    ASSERT_GT(r.alloc(), 0u);
    std::memset(r.buffer, 0xCD, (size_t)r.getBufferSize());
    ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK) << c.name;
    expectStamp(r, s, 30, 30, 20, 10, c.stamp, c.name);
    if (c.stride > c.bands) {  // the spare slot of RGBX
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) ASSERT_EQ(r.buffer[y * r.layout.rowBytes + 4 * x + 3], 0xCD) << c.name;
    }
  }
}

// A watermark larger than the scene fills it with its own top-left part.
TEST_F(Watermarker, ALargerWatermarkFillsTheSceneFromItsTopLeft) {
  CVTestSyntheticSpec s;
  s.width = 50;
  s.height = 40;
  CVvDecodeBufConfig wm;
  makeWatermark(wm, 80, 60, 0, 3, 0, pattern);
  CVComRef<ICVContentImp> filter = stamped(makeSynthetic(s), &wm);
  CVvDecodeBufConfig r;
  r.initWholeImage(propsOf(filter), false);
  ASSERT_GT(r.alloc(), 0u);
  ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
  expectStamp(r, s, 0, 0, 50, 40, pattern, "larger");
}

// The filter keeps its own copy: rows of the caller's record padded beyond
// its width, a band-sequential record (all its planes), and a caller's
// buffer changed or freed afterwards make no difference. A new watermark
// replaces the old.
TEST_F(Watermarker, KeepsItsOwnCopyOfTheWatermark) {
  CVTestSyntheticSpec s;
  s.width = 60;
  s.height = 40;
  for (int order : {0, 2}) {
    CVComRef<ICVContentImp> filter = stamped(makeSynthetic(s), nullptr);
    CVComRef<ICVWatermarkerImp> setter = queried<ICVWatermarkerImp>(filter, IID_ICVWatermarkerImp);
    {
      CVvDecodeBufConfig wm;
      makeWatermark(wm, 16, 8, 0, 3, 0, pattern);
      std::vector<uint8_t> padded;
      if (order == 0) {
        // The same pixels in rows of 16 x 3 + 9 bytes.
        padded.assign((size_t)(16 * 3 + 9) * 8, 0xEE);
        for (int y = 0; y < 8; ++y) std::memcpy(&padded[(size_t)y * 57], wm.buffer + y * 48, 48);
        CVvDecodeBufConfig view(wm);
        view.buffer = padded.data();
        view.layout.rowBytes = 57;
        ASSERT_EQ(setter->SetWatermark(&view), S_OK);
        std::memset(padded.data(), 0, padded.size());
      } else {
        CVvDecodeBufConfig planes(wm);
        planes.buffer = nullptr;
        planes.setOrder(2);
        ASSERT_GT(planes.alloc(), 0u);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 16; ++x)
            for (int b = 0; b < 3; ++b) *planes.computeSamplePtr(b, x, y) = (uint8_t)pattern(b, x, y);
        ASSERT_EQ(setter->SetWatermark(&planes), S_OK);
      }
    }
    CVvDecodeBufConfig r;
    r.initWholeImage(propsOf(filter), false);
    ASSERT_GT(r.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
    expectStamp(r, s, 44, 32, 16, 8, pattern, order == 0 ? "padded rows" : "band-sequential");

    CVvDecodeBufConfig other;
    makeWatermark(other, 4, 4, 3, 1, 0, [](int, int, int) { return 9u; });
    ASSERT_EQ(setter->SetWatermark(&other), S_OK);
    ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
    expectStamp(r, s, 56, 36, 4, 4, [](int, int, int) { return 9u; }, "replaced");
  }
}

TEST_F(Watermarker, RefusesWhatItCannotStamp) {
  CVTestSyntheticSpec s;
  s.width = 40;
  s.height = 30;
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> filter = stamped(content, nullptr);
  CVComRef<ICVWatermarkerImp> setter = queried<ICVWatermarkerImp>(filter, IID_ICVWatermarkerImp);
  CVComRef<ICVWatermarker> tool = queried<ICVWatermarker>(filter, IID_ICVWatermarker);
  ASSERT_TRUE(setter && tool);
  EXPECT_EQ(setter->SetWatermark(nullptr), E_FAIL);
  EXPECT_EQ(setter->SetStampMode(1), E_INVALIDARG);
  EXPECT_EQ(setter->SetStampMode(0), S_OK);

  // Without a watermark a decode passes through.
  CVvDecodeBufConfig r, plain;
  r.initWholeImage(propsOf(filter), false);
  plain.initWholeImage(propsOf(content), false);
  ASSERT_GT(r.alloc(), 0u);
  ASSERT_GT(plain.alloc(), 0u);
  ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
  ASSERT_EQ(content->Decode(&plain, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(std::memcmp(r.buffer, plain.buffer, (size_t)plain.getBufferSize()), 0);

  // A record without pixels is refused and the watermark set before stays.
  CVvDecodeBufConfig gray;
  makeWatermark(gray, 5, 5, 3, 1, 0, [](int, int, int) { return 200u; });
  ASSERT_EQ(setter->SetWatermark(&gray), S_OK);
  CVvDecodeBufConfig empty(gray);
  empty.buffer = nullptr;
  EXPECT_EQ(setter->SetWatermark(&empty), E_INVALIDARG);
  ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(r.buffer[(29 * 40 + 39) * 3], 200);

  // RGBK onto RGB: no transformer, every decode fails after the contained
  // decode filled the buffer.
  CVvDecodeBufConfig rgbk;
  makeWatermark(rgbk, 5, 5, 4, 4, 0, pattern);
  ASSERT_EQ(setter->SetWatermark(&rgbk), S_OK);
  const int32_t before = decodes(content);
  std::memset(r.buffer, 0xCD, (size_t)r.getBufferSize());
  EXPECT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), E_FAIL);
  EXPECT_EQ(decodes(content), before + 1);
  EXPECT_EQ(std::memcmp(r.buffer, plain.buffer, (size_t)plain.getBufferSize()), 0);

  // ApplyWatermark as a tool.
  CVvDecodeBufConfig six, four;
  makeWatermark(six, 5, 5, 3000, 6, 0, pattern);
  xformtest::initRecord(four, {0, 0, 10, 10, 1}, 3000, 4, 0, 8);
  ASSERT_GT(four.alloc(), 0u);
  EXPECT_EQ(tool->ApplyWatermark(&four, &six, 0), E_FAIL);  // 6 bands onto 4
  EXPECT_EQ(tool->ApplyWatermark(&r, &gray, 1), E_FAIL);
  EXPECT_EQ(tool->ApplyWatermark(nullptr, &gray, 0), E_INVALIDARG);
  CVvDecodeBufConfig noPixels(r);
  noPixels.buffer = nullptr;
  EXPECT_EQ(tool->ApplyWatermark(&noPixels, &gray, 0), E_INVALIDARG);
  std::memset(r.buffer, 0xCD, (size_t)r.getBufferSize());
  EXPECT_EQ(tool->ApplyWatermark(&r, nullptr, 0), S_OK);
  EXPECT_EQ(tool->ApplyWatermark(&r, &empty, 0), S_OK);
  for (uint64_t i = 0; i < r.getBufferSize(); ++i) ASSERT_EQ(r.buffer[i], 0xCD);
  CVvDecodeBufConfig shortRows(r);
  shortRows.layout.rowBytes = 40;
  EXPECT_EQ(tool->ApplyWatermark(&shortRows, &gray, 0), E_INVALIDARG);
}

// Quality 0 agrees the record with the content; nothing is stamped.
TEST_F(Watermarker, QualityZeroStampsNothing) {
  CVTestSyntheticSpec s;
  CVvDecodeBufConfig wm;
  makeWatermark(wm, 8, 8, 0, 3, 0, pattern);
  CVComRef<ICVContentImp> filter = stamped(makeSynthetic(s), &wm);
  CVvDecodeBufConfig r;
  r.initWholeImage(propsOf(filter), false);
  ASSERT_GT(r.alloc(), 0u);
  std::memset(r.buffer, 0xCD, (size_t)r.getBufferSize());
  ASSERT_EQ(filter->Decode(&r, 0, nullptr), S_OK);
  for (uint64_t i = 0; i < r.getBufferSize(); ++i) ASSERT_EQ(r.buffer[i], 0xCD) << i;
  CVvDecodeBufConfig bare;
  bare.initWholeImage(propsOf(filter), false);
  EXPECT_EQ(filter->Decode(&bare, 0, nullptr), S_OK);
}

// The RGB image from gdal_translate, stamped with a 60 x 40 window of its
// band 4 that gdal_translate wrote as a PGM: the stamped decode equals the
// PPM of the RGB bands everywhere but in the corner, where every sample is
// the PGM's gray.
TEST_F(Watermarker, StampsAGrayPgmWindowOntoTheRgbImage) {
  const std::string& dir = xformtest::rotationDir();
  ASSERT_FALSE(dir.empty());
  xformtest::Pnm rgb, gray;
  ASSERT_TRUE(xformtest::readPnm(dir + "/rgb8.ppm", rgb));
  ASSERT_TRUE(xformtest::readPnm(dir + "/gray8.pgm", gray));
  const int w = 60, h = 40, gx = 100, gy = 150;  // the window of the PGM
  CVvDecodeBufConfig wm;
  makeWatermark(wm, w, h, 3, 1, 0,
                [&](int, int x, int y) { return (uint32_t)gray.data[(size_t)(gy + y) * gray.width + gx + x]; });
  CVComRef<ICVContentImp> filter = stamped(xformtest::openRawDecoder(dir + "/rgb8.raw"), &wm);
  CVvDecodeBufConfig r;
  r.initWholeImage(propsOf(filter), false);
  ASSERT_EQ((int)r.width, rgb.width);
  ASSERT_GT(r.alloc(), 0u);
  ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
  const int x0 = rgb.width - w, y0 = rgb.height - h;
  for (int y = 0; y < rgb.height; ++y)
    for (int x = 0; x < rgb.width; ++x)
      for (int b = 0; b < 3; ++b) {
        const bool in = x >= x0 && y >= y0;
        const uint8_t want = in ? gray.data[(size_t)(gy + y - y0) * gray.width + gx + x - x0]
                                : rgb.data[((size_t)y * rgb.width + x) * 3 + b];
        ASSERT_EQ(r.buffer[(size_t)y * r.layout.rowBytes + x * 3 + b], want) << x << "," << y << " band " << b;
      }
}

}  // namespace
