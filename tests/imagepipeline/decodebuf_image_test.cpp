// The decode request seen from the imaging library: pixel properties through
// the code maps, geo coordinates of a navigator's scene, and pixels moved
// between scene buffers and callers' buffers in every order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imagepipeline/core/CVvDecodeBufConfigImage.h"

using namespace Corvane;

namespace {

// The zeroed record leaves every field not set below at 0. Colour space 0 is read back as RGB by
// the tests, and a depth of 16 bits selects the uint16 data type.
CVvRasterProps rgb(uint32_t width, uint32_t height, int32_t bits = 8) {
  CVvRasterProps p = {};
  p.size = sizeof(p);
  p.caps = CVV_CAP_SUBSCENE | CVV_CAP_OCTAVE_MAG;
  p.width = width;
  p.height = height;
  p.colorSpace = 0;
  p.samples = 3;
  p.bitsPerSample = bits;
  p.minMag = 0.25;
  p.maxMag = 1.0;
  return p;
}

// A 3-band uint8 buffer whose sample (c, r, b) is 100 b + 10 r + c.
std::unique_ptr<CVISceneBuffer> pattern(uint32_t cols, uint32_t rows) {
  // Values must fit a byte and stay distinct within a band, so this suits small images with fewer
  // than 10 columns: the largest sample of a 5 x 3 buffer is 200 + 20 + 4 = 224.
  CVIPixel px(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  auto buf = std::make_unique<CVISceneBuffer>(px, cols, rows);
  for (uint16_t b = 0; b < 3; ++b) {
    uint8_t* plane = static_cast<uint8_t*>(buf->getWindowBandData(b));
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) plane[r * cols + c] = (uint8_t)(100 * b + 10 * r + c);
  }
  return buf;
}

}  // namespace

TEST(DecodeBufImage, PixelPropsAndScene) {
  CVvDecodeBufConfig cfg;
  // The rectangle is x, y, width, height and magnification, which is why the scene below reports 2
  // for its upper y and 4 for its height.
  cfg.init({1, 2, 3, 4, 0.5}, rgb(10, 10, 16), false);
  CVIPixel* px = nullptr;
  // On success the function hands over a new pixel object that the caller must delete.
  ASSERT_EQ(pixelPropsOf(cfg, px), CV_OK);
  EXPECT_EQ(px->getColorSpace(), CVIColorSpace::RGB);
  EXPECT_EQ(px->getNumBands(), 3);
  EXPECT_EQ(px->getDataType(), CVIDataType::Uint16);
  delete px;
  CVIScene s = sceneOf(cfg);
  EXPECT_EQ(s.getUpperLeftY(), 2);
  EXPECT_EQ(s.getMagnification(), 0.5);
  EXPECT_EQ(sceneRecordOf(s).height, 4);

  // One field is spoiled at a time, and the data type is put back to an accepted value before the
  // colour space is changed, so each refusal has a single cause.
  cfg.layout.dataType = 7;
  EXPECT_EQ(pixelPropsOf(cfg, px), CV_IMG_UNSUPPORTED_DATA_TYPE);
  cfg.layout.dataType = 0;
  cfg.layout.colorSpace = 1;
  EXPECT_EQ(pixelPropsOf(cfg, px), CV_IMG_COLOR_SPACE_MISMATCH);
  cfg.layout.colorSpace = 2;  // CMYK needs four samples
  EXPECT_EQ(pixelPropsOf(cfg, px), CV_IMG_BAND_COUNT_MISMATCH);
}

TEST(DecodeBufImage, GeoCoordinatesOfTheScene) {
  CVvGeoNavigator nav;
  nav.init(rgb(1000, 800));
  setSpatialDomain(nav, CVIGeoCoord(500000, 4200000, 10, -10, 0, 0, nullptr));
  nav.setMag(0.5, CVV_SPACE_NORMALIZED, 0.5);
  nav.setRect({100, 50, 200, 100}, CVV_SPACE_MAG);
  CVIGeoCoord g = sceneGeoCoord(nav, "LOCAL_CS[\"x\"]");
  // The rectangle is in pixels at magnification 0.5, so it is scaled up before the resolution
  // applies: x = 500000 + 100 / 0.5 x 10 = 502000 and y = 4200000 - 50 / 0.5 x 10 = 4199000. The
  // pixel size grows likewise, 10 / 0.5 = 20.
  EXPECT_DOUBLE_EQ(g.getX(), 502000);
  EXPECT_DOUBLE_EQ(g.getY(), 4199000);
  EXPECT_DOUBLE_EQ(g.getXResolution(), 20);
  EXPECT_DOUBLE_EQ(g.getYResolution(), -20);
  EXPECT_STREQ(g.getWKT(), "LOCAL_CS[\"x\"]");

  // A domain with a positive y resolution still gives a negative one.
  CVvGeoNavigator plain;
  plain.init(rgb(1000, 800));
  plain.setSpatialDomain(0, 0, 1, 1);
  plain.setMag(0.5, CVV_SPACE_NORMALIZED, 0.5);
  CVIGeoCoord p = sceneGeoCoord(plain, nullptr);
  EXPECT_EQ(p.getXResolution(), 2);
  EXPECT_EQ(p.getYResolution(), -2);
  EXPECT_EQ(p.getWKT(), nullptr);
}

TEST(DecodeBufImage, ExportAndImportInEveryOrder) {
  // Five pixels of three samples make 15 bytes, so the display case with its rows of 16 has a
  // padding byte per row, which a copy that ignores the row stride would get wrong.
  const uint32_t W = 5, H = 3;
  auto src = pattern(W, H);
  struct Case {
    const char* name;
    int32_t order;
    bool display;
  } cases[] = {{"BGR pixels, rows of 16", 0, true}, {"pixels", 0, false}, {"lines", 1, false}, {"bands", 2, false}};
  for (const Case& c : cases) {
    CVvDecodeBufConfig cfg;
    // A fractional width: every offset uses the same whole-pixel count.
    cfg.init({0, 0, W - 0.4, H, 1.0}, rgb(W, H), c.display);
    // The order is set before the allocation and the export, since both work from the finished
    // layout.
    cfg.setOrder(c.order);
    ASSERT_GT(cfg.alloc(), 0u) << c.name;
    ASSERT_EQ(exportToDecodeBuf(*src, cfg), CV_OK) << c.name;
    for (uint32_t r = 0; r < H; ++r)
      for (uint32_t col = 0; col < W; ++col)
        for (int b = 0; b < 3; ++b)
          ASSERT_EQ(*cfg.getSamplePtr(b, col, r), 100 * b + 10 * r + col) << c.name << " " << col << "," << r;
    if (c.display) {
      // The first byte is 100 x 2 + 0 + 0, the band 2 sample of pixel (0, 0). The loop above
      // cannot show this, because getSamplePtr already looks up where a band lies.
      EXPECT_EQ(cfg.buffer[0], 200) << "blue first";
    }

    auto back = pattern(W, H);
    // The buffer starts with the very pattern that is expected back, so it is cleared first;
    // otherwise an import that wrote nothing would pass.
    for (uint16_t b = 0; b < 3; ++b) std::memset(back->getWindowBandData(b), 0, W * H);
    ASSERT_EQ(importFromDecodeBuf(*back, cfg), CV_OK) << c.name;
    for (uint16_t b = 0; b < 3; ++b)
      EXPECT_EQ(std::memcmp(back->getWindowBandData(b), src->getWindowBandData(b), W * H), 0) << c.name;
  }
}

TEST(DecodeBufImage, ExportRefusesWhatDoesNotFit) {
  auto src = pattern(5, 3);
  CVvDecodeBufConfig cfg;
  cfg.init({0, 0, 5, 3, 1.0}, rgb(5, 3), false);
  // Before alloc the configuration has a layout but no memory, which is reported as a null
  // pointer.
  EXPECT_EQ(exportToDecodeBuf(*src, cfg), CV_UTIL_NULL_POINTER);
  ASSERT_GT(cfg.alloc(), 0u);
  EXPECT_EQ(exportToDecodeBuf(*src, cfg), CV_OK);

  CVvDecodeBufConfig small;
  small.init({0, 0, 4, 3, 1.0}, rgb(5, 3), false);
  ASSERT_GT(small.alloc(), 0u);
  EXPECT_EQ(exportToDecodeBuf(*src, small), CV_IMG_SCENE_BUFFER_SIZE);

  // A caller's sample map that points past its own buffer.
  cfg.layout.sampleMap[2] = 40;
  EXPECT_EQ(exportToDecodeBuf(*src, cfg), CV_IMG_SCENE_BUFFER_SIZE);
  cfg.layout.sampleMap[2] = 2;

  CVvDecodeBufConfig wide;
  wide.init({0, 0, 5, 3, 1.0}, rgb(5, 3, 16), false);
  ASSERT_GT(wide.alloc(), 0u);
  EXPECT_EQ(exportToDecodeBuf(*src, wide), CV_IMG_DATA_TYPE_MISMATCH);

  CVvDecodeBufConfig gray;
  CVvRasterProps g = rgb(5, 3);
  g.colorSpace = 3;
  g.samples = 1;
  gray.init({0, 0, 5, 3, 1.0}, g, false);
  ASSERT_GT(gray.alloc(), 0u);
  EXPECT_EQ(exportToDecodeBuf(*src, gray), CV_IMG_BAND_COUNT_MISMATCH);
}
