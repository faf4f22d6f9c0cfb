// The pixel replacer through the registry: created by class id, pushed in
// front of the synthetic content and of the decoder test module over the
// Landsat sample made by gdal_translate (8 and 16 bits), it changes exactly
// the pixels that match; its merges through ICVPixelReplacer2; and the
// records and values it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "XformComTestUtil.h"

using namespace Corvane;
using namespace Corvane::testing;
using xformtest::queried;

namespace {

class Replacer : public xformtest::XformComTest {
 protected:
  static CVComRef<ICVPixelReplacerImp> impOf(const CVComRef<ICVContentImp>& f) {
    return queried<ICVPixelReplacerImp>(f, IID_ICVPixelReplacerImp);
  }
  static CVComRef<ICVPixelReplacer2> toolOf(const CVComRef<ICVContentImp>& f) {
    return queried<ICVPixelReplacer2>(f, IID_ICVPixelReplacer2);
  }
  static int32_t decodesOf(const CVComRef<ICVContentImp>& content) {
    return queried<ICVTestSyntheticContent>(content, IID_ICVTestSyntheticContent)->GetDecodeCount();
  }
  static CVvPixelLayout layoutOf(int32_t samples, int32_t bits) {
    CVvPixelLayout l = {};
    l.samples = samples;
    l.bitsPerSample = bits;
    return l;
  }
};

}  // namespace

// A gray ramp in three equal bands, black wherever x + 2y is a multiple of
// 256, decoded into a display record (rows padded to 4 bytes).
TEST_F(Replacer, BlackBecomesWhiteAndNothingElseChanges) {
  CVTestSyntheticSpec s;
  s.width = 301;
  s.height = 190;
  s.bandStep = 0;
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVPixelReplacerContentImp, content);
  const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
  const CVvPixelLayout rgb = layoutOf(3, 8);
  ASSERT_EQ(impOf(filter)->SetReplacement(&rgb, black, white), S_OK);
  CVvRasterProps props = {};
  ASSERT_EQ(filter->GetRasterProps(&props), S_OK);
  CVvDecodeBufConfig req;
  req.init({0, 0, 301, 190, 1}, props, true);
  ASSERT_EQ(req.layout.rowBytes, 904);
  ASSERT_GT(req.alloc(), 0u);
  ASSERT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  int changed = 0;
  for (int y = 0; y < 190; ++y)
    for (int x = 0; x < 301; ++x) {
      const int v = (int)syntheticValue(s, 0, x, y);
      changed += v == 0;
      for (int b = 0; b < 3; ++b)
        ASSERT_EQ(req.buffer[y * 904 + x * 3 + b], v == 0 ? 255 : v) << "x" << x << " y" << y;
    }
  EXPECT_GT(changed, 100);
}

// The most frequent pixel of a window of the real sample becomes all ones;
// every other pixel keeps GDAL's value.
TEST_F(Replacer, OnGdalImagesExactlyTheMatchingPixelsChange) {
  struct Case {
    const char* file;
    const char* options;
    int bytes;
  };
  const Case cases[] = {{"l7_byte.raw", "-ot Byte", 1}, {"l7_u16.raw", "-ot UInt16 -scale 0 255 0 65535", 2}};
  const int x = 100, y = 120, w = 90, h = 70;
  for (const Case& c : cases) {
    const std::vector<uint8_t> gdal = xformtest::gdalWindow(c.options, x, y, w, h);
    const size_t pixelBytes = (size_t)6 * c.bytes;
    ASSERT_EQ(gdal.size(), (size_t)w * h * pixelBytes);
    std::map<std::vector<uint8_t>, int> counts;
    for (size_t p = 0; p < gdal.size(); p += pixelBytes)
      ++counts[std::vector<uint8_t>(gdal.begin() + (long)p, gdal.begin() + (long)(p + pixelBytes))];
    std::vector<uint8_t> from;
    int most = 0;
    for (const auto& e : counts)
      if (e.second > most) {
        most = e.second;
        from = e.first;
      }
    ASSERT_GT(most, 1);
    const std::vector<uint8_t> to(pixelBytes, 0xFF);

    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVPixelReplacerContentImp, makeEnviDecoder(c.file));
    const CVvPixelLayout six = layoutOf(6, 8 * c.bytes);
    ASSERT_EQ(impOf(filter)->SetReplacement(&six, from.data(), to.data()), S_OK);
    CVvRasterProps props = {};
    ASSERT_EQ(filter->GetRasterProps(&props), S_OK);
    EXPECT_EQ(props.samples, 6);
    CVvDecodeBufConfig req;
    req.init({(double)x, (double)y, (double)w, (double)h, 1}, props, false);
    ASSERT_GT(req.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK) << c.file;
    int replaced = 0;
    for (size_t p = 0; p < gdal.size(); p += pixelBytes) {
      const bool match = std::memcmp(gdal.data() + p, from.data(), pixelBytes) == 0;
      replaced += match;
      ASSERT_EQ(std::memcmp(req.buffer + p, match ? to.data() : gdal.data() + p, pixelBytes), 0)
          << c.file << " pixel " << p / pixelBytes;
    }
    EXPECT_EQ(replaced, most);
  }
}

TEST_F(Replacer, WithoutAFromValueEveryPixelIsOverwritten) {
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVPixelReplacerContentImp);
  CVvDecodeBufConfig req;
  xformtest::initRecord(req, {0, 0, 5, 4, 1}, 0, 3, 2, 16);
  req.setStride(4);  // a spare slot after each pixel stays
  ASSERT_GT(req.alloc(), 0u);
  std::memset(req.buffer, 0x11, (size_t)req.getBufferSize());
  const uint16_t to[3] = {1, 2, 3};
  ASSERT_EQ(toolOf(filter)->ReplacePixels(&req, nullptr, to), S_OK);
  const uint16_t* p = reinterpret_cast<const uint16_t*>(req.buffer);
  for (int i = 0; i < 5 * 4; ++i) {
    EXPECT_EQ(p[i * 4 + 0], 1);
    EXPECT_EQ(p[i * 4 + 2], 3);
    EXPECT_EQ(p[i * 4 + 3], 0x1111);
  }
}

TEST_F(Replacer, RecordsAndValuesThatDoNotFitAreRefused) {
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVPixelReplacerContentImp);
  CVComRef<ICVPixelReplacer2> tool = toolOf(filter);
  const uint8_t value[8] = {};
  auto record = [](int32_t order, int32_t type, int32_t bits) {
    auto r = std::make_unique<CVvDecodeBufConfig>();
    xformtest::initRecord(*r, {0, 0, 4, 4, 1}, 0, 3, type, bits);
    r->setOrder(order);
    r->alloc();
    return r;
  };
  auto bands = record(2, 0, 8), wideType = record(0, 2, 8);
  auto okRecord = record(0, 0, 8);
  CVvDecodeBufConfig& ok = *okRecord;
  EXPECT_EQ(tool->ReplacePixels(bands.get(), nullptr, value), E_INVALIDARG);  // not pixel-interleaved
  EXPECT_EQ(tool->ReplacePixels(&ok, value, nullptr), E_INVALIDARG);
  EXPECT_EQ(tool->ReplacePixels(nullptr, value, value), E_INVALIDARG);
  // 8-bit values in 16-bit samples would be compared against the wrong bytes.
  EXPECT_EQ(tool->ReplacePixels(wideType.get(), value, value), E_INVALIDARG);
  CVvDecodeBufConfig overlapping(ok);
  overlapping.layout.stride = 2;  // pixels of three samples two apart
  EXPECT_EQ(tool->ReplacePixels(&overlapping, value, value), E_INVALIDARG);
  CVvDecodeBufConfig noPixels(ok);
  noPixels.buffer = nullptr;
  EXPECT_EQ(tool->ReplacePixels(&noPixels, value, value), E_INVALIDARG);
  EXPECT_EQ(tool->ReplacePixels(&ok, value, value), S_OK);

  CVComRef<ICVPixelReplacerImp> imp = impOf(filter);
  const CVvPixelLayout empty = layoutOf(3, 0);
  EXPECT_EQ(imp->SetReplacement(&empty, value, value), E_INVALIDARG);
  EXPECT_EQ(imp->SetReplacement(nullptr, value, value), E_INVALIDARG);
  EXPECT_EQ(imp->SetReplacement(&empty, nullptr, value), E_INVALIDARG);
}

// The stored values hold one pixel of their own layout: a request of
// another pixel size is refused, not compared past them.
TEST_F(Replacer, StoredValuesOnlyMeetRequestsOfTheirPixelSize) {
  CVTestSyntheticSpec s;
  s.bands = 4;
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVPixelReplacerContentImp, content);
  CVvRasterProps props = {};
  ASSERT_EQ(filter->GetRasterProps(&props), S_OK);
  CVvDecodeBufConfig req;
  req.init({0, 0, 16, 16, 1}, props, false);
  ASSERT_GT(req.alloc(), 0u);

  // Never given a replacement: decodes, then answers E_INVALIDARG.
  EXPECT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), E_INVALIDARG);
  EXPECT_EQ(decodesOf(content), 1);
  // Quality 0 only agrees the record: no pixels, nothing to replace.
  CVvDecodeBufConfig ask;
  ask.init({0, 0, 16, 16, 1}, props, false);
  EXPECT_EQ(filter->Decode(&ask, 0, nullptr), S_OK);

  const uint8_t three[3] = {0, 0, 0};
  const CVvPixelLayout rgb = layoutOf(3, 8);
  ASSERT_EQ(impOf(filter)->SetReplacement(&rgb, three, three), S_OK);
  EXPECT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), E_INVALIDARG);
  EXPECT_EQ(decodesOf(content), 1);  // refused before the decode

  const uint8_t four[4] = {0, 64, 128, 192}, marked[4] = {9, 9, 9, 9};
  const CVvPixelLayout cmyk = layoutOf(4, 8);
  ASSERT_EQ(impOf(filter)->SetReplacement(&cmyk, four, marked), S_OK);
  ASSERT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(std::memcmp(req.buffer, marked, 4), 0);  // pixel (0, 0) is (0, 64, 128, 192)
  EXPECT_EQ(req.buffer[4], 1);
}

// Pushed onto a content that is not initialised, the replacer reports the
// content's failure and no properties; once the content is initialised it
// reports the content's.
TEST_F(Replacer, PushedBeforeTheContentsInitItReportsNoEmptyProperties) {
  CVTestSyntheticSpec s;
  s.width = 33;
  s.height = 22;
  CVComRef<ICVContentImp> content = makeSynthetic(s, false);
  HRESULT pushed = S_OK;
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVPixelReplacerContentImp, content, &pushed);
  EXPECT_EQ(pushed, E_FAIL);
  CVvRasterProps props = {};
  EXPECT_EQ(filter->GetRasterProps(&props), E_FAIL);
  EXPECT_EQ(props.width, 0u);
  ASSERT_EQ(filter->Init(), S_OK);  // the content's Init, through the filter
  ASSERT_EQ(filter->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.width, 33u);
  EXPECT_EQ(props.height, 22u);
  EXPECT_EQ(props.samples, 3);

  CVComRef<ICVContentImp> alone = makeFilter(CLSID_CVPixelReplacerContentImp);
  EXPECT_EQ(alone->GetRasterProps(&props), E_FAIL);
  EXPECT_EQ(alone->GetRasterProps(nullptr), E_INVALIDARG);
}

TEST_F(Replacer, MergesThroughTheToolInterface) {
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVPixelReplacerContentImp);
  CVComRef<ICVPixelReplacer2> tool = toolOf(filter);
  auto gray = [](std::vector<uint8_t> values) {
    auto r = std::make_unique<CVvDecodeBufConfig>();
    xformtest::initRecord(*r, {0, 0, (double)values.size(), 1, 1}, 3, 1, 0, 8);
    r->alloc();
    std::memcpy(r->buffer, values.data(), values.size());
    return r;
  };
  // Mode 10 at magnification 1 with the scale 4: T = 5.
  auto primary = gray({106, 105, 100}), secondary = gray({0, 0, 40}), dst = gray({7, 7, 7});
  const uint8_t key = 100;
  ASSERT_EQ(tool->MergeBuffers(dst.get(), primary.get(), secondary.get(), &key, 10), S_OK);
  EXPECT_EQ(std::vector<uint8_t>(dst->buffer, dst->buffer + 3), (std::vector<uint8_t>{106, 0, 40}));
  // Overlay: dst keeps its sample where src shows the key.
  auto under = gray({1, 2, 3}), over = gray({100, 50, 100});
  ASSERT_EQ(tool->OverlayPixels(under.get(), over.get(), &key), S_OK);
  EXPECT_EQ(std::vector<uint8_t>(under->buffer, under->buffer + 3), (std::vector<uint8_t>{1, 50, 3}));
  // Float records are not merged: a failure the caller can see.
  CVvDecodeBufConfig f;
  xformtest::initRecord(f, {0, 0, 3, 1, 1}, 3, 1, 10, 32);
  f.alloc();
  EXPECT_EQ(tool->MergeBuffers(&f, &f, &f, &key, 7), (HRESULT)0x80040001);
  EXPECT_EQ(tool->MergeBuffers(dst.get(), primary.get(), secondary.get(), &key, 12), E_INVALIDARG);
}
