// Registry transformers on real rasters read by GDAL (samples/): layout
// changes and sample-type changes compared with GDAL's own reads and
// translations, and a real float raster with a NaN cell.
#include <gtest/gtest.h>
#include <gdal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "XformTestUtil.h"
#include "transformer/transforms/TransformerRegistry.h"

using namespace Corvane;
using xformtest::info;

namespace {

// Runs registry transformers over whole rasters and checks every output sample against GDAL or,
// for floats, against a formula computed in the test. Each test reads its pixels, looks up a
// transformer by output description first and input description second, hands over both buffers,
// and calls transform last. The lookups depend on the factories that the fixture registers before
// each test and clears afterwards.
const std::string kLandsat = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
const std::string kFloatNaN = std::string(CV_SOURCE_DIR) + "/samples/na.tif";

class RealImages : public ::testing::Test {
 protected:
  void SetUp() override {
    GDALAllRegister();
    registerColorSpaceTransformerFactories();
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/cv_xform_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    clearColorSpaceTransformerFactories();
    // With an error_code, remove_all reports a failure instead of throwing, so a leftover folder
    // does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  // Bands 3, 2, 1 (red, green, blue) of a file as GDAL reads them, with the
  // given spacings in samples.
  template <class T>
  static std::vector<T> readRgb(const std::string& path, GDALDataType type, int pixelSpace, int lineSpace,
                                int bandSpace, int& w, int& h) {
    // An unopened file gives an empty vector and leaves w and h untouched. A failed read gives an
    // empty vector too, so callers need just one check.
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr) return {};
    w = GDALGetRasterXSize(ds);
    h = GDALGetRasterYSize(ds);
    // Zero asks for packed spacing. Pixel spacing 3 with band spacing 1 gives interleaved rows of
    // 3 * w samples; pixel spacing 1 with zeros gives three planes of w * h.
    if (lineSpace == 0) lineSpace = w * pixelSpace;
    if (bandSpace == 0) bandSpace = w * h;
    std::vector<T> buf((size_t)w * h * 3);
    int bands[3] = {3, 2, 1};
    // GDAL takes spacings in bytes, hence the factor sizeof(T).
    const CPLErr err = GDALDatasetRasterIO(ds, GF_Read, 0, 0, w, h, buf.data(), w, h, type, 3, bands,
                                           pixelSpace * (int)sizeof(T), lineSpace * (int)sizeof(T),
                                           bandSpace * (int)sizeof(T));
    GDALClose(ds);
    return err == CE_None ? buf : std::vector<T>();
  }

  std::string m_dir;
};

TEST_F(RealImages, PixelInterleavedToBandSequentialMatchesGdal) {
  int w = 0, h = 0;
  const std::vector<uint8_t> pix = readRgb<uint8_t>(kLandsat, GDT_Byte, 3, 0, 1, w, h);
  const std::vector<uint8_t> seq = readRgb<uint8_t>(kLandsat, GDT_Byte, 1, 0, 0, w, h);
  ASSERT_FALSE(pix.empty());
  ASSERT_EQ(w, 349);
  ASSERT_EQ(h, 352);

  // The offsets place the planes one after another in a single buffer: at 349 x 352 they start at
  // 0, 122848 and 245696. The line step is then w, against 3 * w for interleaved pixels.
  ImageBufferInfo planes = info(769, 0, 8, 1, {0, w * h, 2 * w * h});
  planes.setOrder(2);
  std::unique_ptr<ImageTransformer> t(findColorSpaceTransformer(planes, info(769, 0, 8)));
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> out(pix.size(), 0);
  t->setInput(const_cast<uint8_t*>(pix.data()), w, h, 3 * w, info(769, 0, 8));
  t->setOutput(out.data(), w, h, w, planes);
  t->transform();
  EXPECT_TRUE(out == seq);

  // And back, through the general walk (the descriptions differ).
  std::vector<uint8_t> back(pix.size(), 0);
  std::unique_ptr<ImageTransformer> r(findColorSpaceTransformer(info(769, 0, 8), planes));
  r->setInput(out.data(), w, h, w, planes);
  r->setOutput(back.data(), w, h, 3 * w, info(769, 0, 8));
  r->transform();
  EXPECT_TRUE(back == pix);
}

// 8 to 16 bits per sample is gdal_translate -scale 0 255 0 65280.
TEST_F(RealImages, EightToSixteenBitsMatchesGdalTranslate) {
  const std::string wide = m_dir + "/wide.tif";
  // 65280 / 255 is 256, so 200 becomes 51200. The -b options write red, green, blue as bands 1, 2,
  // 3, which is why the read below does not reverse them.
  const std::string cmd = "gdal_translate -q -ot UInt16 -scale 0 255 0 65280 -b 3 -b 2 -b 1 '" + kLandsat + "' '" +
                          wide + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  int w = 0, h = 0;
  const std::vector<uint8_t> pix = readRgb<uint8_t>(kLandsat, GDT_Byte, 3, 0, 1, w, h);
  ASSERT_FALSE(pix.empty());

  std::unique_ptr<ImageTransformer> t(findColorSpaceTransformer(info(769, 1, 16), info(769, 0, 8)));
  ASSERT_NE(t, nullptr);
  std::vector<uint16_t> out(pix.size(), 0);
  t->setInput(const_cast<uint8_t*>(pix.data()), w, h, 3 * w, info(769, 0, 8));
  // Line steps are in bytes: three 2-byte samples make 6 per pixel.
  t->setOutput(out.data(), w, h, 6 * w, info(769, 1, 16));
  t->transform();

  GDALDatasetH ds = GDALOpen(wide.c_str(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  // Filled with 1 where out holds 0, so two buffers left unwritten could not match.
  std::vector<uint16_t> gdal(pix.size(), 1);
  int bands[3] = {1, 2, 3};
  ASSERT_EQ(GDALDatasetRasterIO(ds, GF_Read, 0, 0, w, h, gdal.data(), w, h, GDT_UInt16, 3, bands, 6,
                                6 * w, 2),
            CE_None);
  GDALClose(ds);
  EXPECT_TRUE(out == gdal);
}

// A real float raster with values in (0, 1) and one NaN cell, read as float
// data with 0 bits (range 0..1), into 8-bit gray: NaN gives 0.
TEST_F(RealImages, FloatRasterWithNaNIntoEightBits) {
  GDALDatasetH ds = GDALOpen(kFloatNaN.c_str(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  std::vector<float> in((size_t)w * h);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, in.data(), w, h, GDT_Float32, 0, 0), CE_None);
  GDALClose(ds);
  int nans = 0;
  for (float v : in) nans += std::isnan(v);
  // Makes sure that the sample really exercises the NaN branch below.
  ASSERT_EQ(nans, 1);

  std::unique_ptr<ImageTransformer> t(findColorSpaceTransformer(info(257, 0, 8), info(257, 10, 0)));
  ASSERT_NE(t, nullptr);
  // 99 makes a skipped pixel visible, above all at the NaN cell, where 0 is expected.
  std::vector<uint8_t> out(in.size(), 99);
  t->setInput(in.data(), w, h, w * 4, info(257, 10, 0));
  t->setOutput(out.data(), w, h, w, info(257, 0, 8));
  t->transform();
  // 0.5 gives 128, while 0.999 gives 255.744, rounds to 256 and is capped at 255. NaN is sorted
  // out first because converting it to int is undefined.
  for (size_t i = 0; i < in.size(); ++i) {
    // 0..1 onto 0..255 with scale 256, half up.
    const int want = std::isnan(in[i]) ? 0 : std::min(255, (int)((float)(in[i] * 256.0) + 0.5f));
    EXPECT_EQ(out[i], want) << i << " " << in[i];
  }
}

}  // namespace
