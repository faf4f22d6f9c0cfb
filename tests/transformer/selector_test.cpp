// The multiband selector through the registry: created by class id and
// pushed in front of the synthetic content (whose DecodeBands records the
// list it receives) and in front of the decoder test module over the
// Landsat sample made by gdal_translate -ot Byte and -ot UInt16, whose
// chosen bands are compared with gdal_translate -b of the same window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "XformComTestUtil.h"

using namespace Corvane;
using namespace Corvane::testing;
using xformtest::queried;

namespace {

class Selector : public xformtest::XformComTest {
 protected:
  static CVTestSyntheticSpec spec(int bands, int32_t colorSpace = kSyntheticColorSpaceFromBands) {
    CVTestSyntheticSpec s;
    s.width = 50;
    s.height = 40;
    s.bands = bands;
    s.colorSpace = colorSpace;
    s.bandStep = 40;
    return s;
  }
  static CVComRef<ICVMultibandSelector> bandsOf(const CVComRef<ICVContentImp>& filter) {
    return queried<ICVMultibandSelector>(filter, IID_ICVMultibandSelector);
  }
  static CVvRasterProps propsOf(const CVComRef<ICVContentImp>& imp) {
    CVvRasterProps p = {};
    EXPECT_EQ(imp->GetRasterProps(&p), S_OK);
    return p;
  }
  static std::vector<uint16_t> lastList(const CVComRef<ICVContentImp>& content) {
    CVComRef<ICVTestSyntheticContent> s = queried<ICVTestSyntheticContent>(content, IID_ICVTestSyntheticContent);
    uint16_t list[CVV_MAX_SAMPLES];
    const int32_t n = s->GetLastBandMap(list, CVV_MAX_SAMPLES);
    return n < 0 ? std::vector<uint16_t>() : std::vector<uint16_t>(list, list + n);
  }
  // The request's sample k at (c, r) carries the synthetic band bands[k].
  static void expectBands(const CVvDecodeBufConfig& req, const CVTestSyntheticSpec& s,
                          const std::vector<int>& bands) {
    for (int r = 0; r < (int)req.height; ++r)
      for (int c = 0; c < (int)req.width; ++c)
        for (size_t k = 0; k < bands.size(); ++k)
          ASSERT_EQ(*req.computeSamplePtr((int)k, c, r),
                    syntheticValue(s, bands[k], (int64_t)req.x + c, (int64_t)req.y + r))
              << "c" << c << " r" << r << " k" << k;
  }
};

}  // namespace

TEST_F(Selector, InitCutsAMultispectralContentToItsFirstThreeBands) {
  struct Case {
    int bands;
    int32_t colorSpace;
    bool cut;
  };
  const Case cases[] = {
      {4, 3000, true}, {6, -1, true}, {3, 3000, true},  // multispectral or unknown with 3 or more bands
      {3, 0, false},   {2, 3000, false}, {4, 2, false}, // RGB, too few bands, CMYK
  };
  for (const Case& c : cases) {
    const CVTestSyntheticSpec s = spec(c.bands, c.colorSpace);
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp, makeSynthetic(s));
    ASSERT_EQ(filter->Init(), S_OK);
    const CVvRasterProps props = propsOf(filter);
    EXPECT_EQ(props.samples, c.cut ? 3 : c.bands) << c.bands << " " << c.colorSpace;
    EXPECT_EQ(props.colorSpace, c.cut ? 0 : c.colorSpace) << c.bands << " " << c.colorSpace;
    uint16_t bands[8] = {};
    ASSERT_EQ(bandsOf(filter)->GetBands(bands), S_OK);
    for (int j = 0; j < props.samples; ++j) EXPECT_EQ(bands[j], j);
    CVvRasterProps source = {};
    ASSERT_EQ(bandsOf(filter)->GetSourceRasterProps(&source), S_OK);
    EXPECT_EQ(source.samples, c.bands);
    EXPECT_EQ(source.colorSpace, c.colorSpace);
  }
}

TEST_F(Selector, AChosenListIsWhatTheContentDecodes) {
  const CVTestSyntheticSpec s = spec(5);
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp, content);
  ASSERT_EQ(filter->Init(), S_OK);
  struct Case {
    std::vector<uint16_t> list;
    int32_t colorSpace;
  };
  const Case cases[] = {{{4}, 3}, {{2, 1, 0}, 0}, {{4, 0}, 3000}, {{1, 3, 0, 2}, 3000}, {{4, 4, 4}, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(bandsOf(filter)->SetBands(c.list.data(), (uint16_t)c.list.size()), S_OK);
    const CVvRasterProps props = propsOf(filter);
    EXPECT_EQ(props.samples, (int32_t)c.list.size());
    EXPECT_EQ(props.colorSpace, c.colorSpace);
    EXPECT_EQ(props.bitsPerSample, 8);
    EXPECT_EQ(props.width, 50u);
    uint16_t got[8] = {};
    ASSERT_EQ(bandsOf(filter)->GetBands(got), S_OK);
    EXPECT_EQ(std::vector<uint16_t>(got, got + c.list.size()), c.list);
    CVvDecodeBufConfig req;
    req.init({7, 3, 20, 9, 1}, props, false);
    ASSERT_GT(req.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
    EXPECT_EQ(lastList(content), c.list);
    expectBands(req, s, std::vector<int>(c.list.begin(), c.list.end()));
  }
}

// A display record holds red last: the content still gets red's band for
// red's sample (the list goes by position in memory).
TEST_F(Selector, ADisplayRecordGetsEachBandInItsSample) {
  const CVTestSyntheticSpec s = spec(5);
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp, content);
  const uint16_t list[3] = {4, 2, 1};
  ASSERT_EQ(bandsOf(filter)->SetBands(list, 3), S_OK);
  CVvDecodeBufConfig req;
  req.init({0, 0, 16, 8, 1}, propsOf(filter), true);
  ASSERT_EQ(req.layout.sampleMap[0], 2);  // red lies last
  ASSERT_GT(req.alloc(), 0u);
  ASSERT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(lastList(content), (std::vector<uint16_t>{1, 2, 4}));
  expectBands(req, s, {4, 2, 1});
}

TEST_F(Selector, AnRgbContentPassesThroughUnchanged) {
  const CVTestSyntheticSpec s = spec(3);
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp, content);
  ASSERT_EQ(filter->Init(), S_OK);
  const CVvRasterProps props = propsOf(filter);
  EXPECT_EQ(props.samples, 3);
  EXPECT_EQ(props.colorSpace, 0);
  CVvDecodeBufConfig req;
  req.init({1, 2, 30, 20, 1}, props, true);
  ASSERT_GT(req.alloc(), 0u);
  ASSERT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_TRUE(lastList(content).empty());  // a plain Decode, no list
  expectBands(req, s, {0, 1, 2});
}

TEST_F(Selector, RefusedListsAndRecords) {
  CVComRef<ICVContentImp> content = makeSynthetic(spec(6));
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp, content);
  ASSERT_EQ(filter->Init(), S_OK);
  CVComRef<ICVMultibandSelector> bands = bandsOf(filter);
  const uint16_t beyond[2] = {1, 6};  // index equal to the band count
  EXPECT_EQ(bands->SetBands(beyond, 2), E_INVALIDARG);
  EXPECT_EQ(propsOf(filter).samples, 3);  // the first three from Init stay
  EXPECT_EQ(bands->SetBands(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(bands->GetBands(nullptr), E_INVALIDARG);
  EXPECT_EQ(bands->GetSourceRasterProps(nullptr), E_INVALIDARG);

  const uint16_t five[1] = {5};
  ASSERT_EQ(bands->SetBands(five, 1), S_OK);
  CVvRasterProps props = propsOf(filter);
  EXPECT_EQ(props.samples, 1);
  EXPECT_EQ(props.colorSpace, 3);
  CVvDecodeBufConfig rgb;
  xformtest::initRecord(rgb, {0, 0, 8, 8, 1}, 0, 3, 0, 8);
  ASSERT_GT(rgb.alloc(), 0u);
  EXPECT_EQ(filter->Decode(&rgb, CVV_BEST_QUALITY, nullptr), E_INVALIDARG);
}

TEST_F(Selector, InitKeepsAListSetBeforeIt) {
  const CVTestSyntheticSpec s = spec(6);
  CVComRef<ICVContentImp> content = makeSynthetic(s, false);
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp, content);
  const uint16_t list[2] = {5, 1};
  // The content cannot tell its bands before its Init: the list is kept
  // unchecked and the content's answer returned.
  EXPECT_EQ(bandsOf(filter)->SetBands(list, 2), E_FAIL);
  ASSERT_EQ(filter->Init(), S_OK);
  CVvRasterProps props = propsOf(filter);
  EXPECT_EQ(props.samples, 2);
  CVvDecodeBufConfig req;
  req.init({0, 0, 10, 10, 1}, props, false);
  ASSERT_GT(req.alloc(), 0u);
  ASSERT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  expectBands(req, s, {5, 1});
  // Init ran once; the content was initialised once.
  EXPECT_EQ(filter->Init(), S_OK);
  EXPECT_EQ(queried<ICVTestSyntheticContent>(content, IID_ICVTestSyntheticContent)->GetInitCount(), 1);

  // A list that names a band the content turns out not to have is dropped
  // by Init, and the first three bands are taken instead.
  CVComRef<ICVContentImp> other = makeFilter(CLSID_CVMultibandSelectorContentImp, makeSynthetic(s, false));
  const uint16_t beyond[1] = {6};
  EXPECT_EQ(bandsOf(other)->SetBands(beyond, 1), E_FAIL);
  ASSERT_EQ(other->Init(), S_OK);
  EXPECT_EQ(propsOf(other).samples, 3);
}

TEST_F(Selector, AFailedInitIsRememberedAndNotRetried) {
  CVTestSyntheticSpec s = spec(4);
  s.initResult = E_ACCESSDENIED;
  CVComRef<ICVContentImp> content = makeSynthetic(s, false);
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp, content);
  EXPECT_EQ(filter->Init(), E_ACCESSDENIED);
  EXPECT_EQ(filter->Init(), S_OK);
  EXPECT_EQ(queried<ICVTestSyntheticContent>(content, IID_ICVTestSyntheticContent)->GetInitCount(), 1);
}

TEST_F(Selector, WithoutABandSubsetDecoderADecodeFails) {
  CVTestSyntheticSpec s = spec(4);
  s.offerMultiband = 0;
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp, content);
  ASSERT_EQ(filter->Init(), S_OK);  // the first three bands
  CVvDecodeBufConfig req;
  req.init({0, 0, 8, 8, 1}, propsOf(filter), false);
  ASSERT_GT(req.alloc(), 0u);
  std::memset(req.buffer, 0xAB, (size_t)req.getBufferSize());
  EXPECT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), E_NOINTERFACE);
  EXPECT_EQ(req.buffer[0], 0xAB);
  EXPECT_EQ(queried<ICVTestSyntheticContent>(content, IID_ICVTestSyntheticContent)->GetDecodeCount(), 0);
}

TEST_F(Selector, WithoutAContainedContent) {
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp);
  CVvRasterProps props = {};
  EXPECT_EQ(filter->GetRasterProps(&props), E_FAIL);
  EXPECT_EQ(filter->Init(), E_FAIL);
  CVvDecodeBufConfig req;
  EXPECT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);  // nothing to decode
  EXPECT_EQ(bandsOf(filter)->GetSourceRasterProps(&props), E_FAIL);
}

// Over the decoder test module: chosen bands of the Landsat sample at 8 and
// 16 bits equal gdal_translate -b of the same bands (one, three and other
// counts: gray, RGB and multispectral records).
TEST_F(Selector, ChosenBandsOfGdalImagesEqualGdalsOwnSelection) {
  struct File {
    const char* name;
    const char* options;
    int bytes;
  };
  const File files[] = {{"l7_byte.raw", "-ot Byte", 1}, {"l7_u16.raw", "-ot UInt16 -scale 0 255 0 65535", 2}};
  const std::vector<std::vector<uint16_t>> lists = {{4, 3, 2}, {5}, {5, 0}, {1, 5, 2, 4}};
  const int x = 31, y = 47, w = 120, h = 66;
  for (const File& f : files) {
    CVComRef<ICVContentImp> decoder = makeEnviDecoder(f.name);
    ASSERT_TRUE(decoder);
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp, decoder);
    ASSERT_EQ(filter->Init(), S_OK);
    EXPECT_EQ(propsOf(filter).samples, 3);  // six multispectral bands cut to three
    for (const std::vector<uint16_t>& list : lists) {
      ASSERT_EQ(bandsOf(filter)->SetBands(list.data(), (uint16_t)list.size()), S_OK);
      const CVvRasterProps props = propsOf(filter);
      ASSERT_EQ(props.bitsPerSample, 8 * f.bytes);
      CVvDecodeBufConfig req;
      req.init({(double)x, (double)y, (double)w, (double)h, 1}, props, false);
      ASSERT_GT(req.alloc(), 0u);
      ASSERT_EQ(filter->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK) << f.name;
      std::string options = f.options;
      for (uint16_t b : list) options += " -b " + std::to_string(b + 1);
      const std::vector<uint8_t> want = xformtest::gdalWindow(options, x, y, w, h);
      const size_t rowBytes = (size_t)w * list.size() * f.bytes;
      ASSERT_EQ(want.size(), rowBytes * h);
      for (int r = 0; r < h; ++r)
        ASSERT_EQ(std::memcmp(req.buffer + (size_t)r * req.layout.rowBytes, want.data() + (size_t)r * rowBytes,
                              rowBytes),
                  0)
            << f.name << " " << options << " row " << r;
    }
  }
}
