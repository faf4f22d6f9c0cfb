// The three filters in one chain, as a client builds it through the
// registry only: a watermarker in front of a transposer in front of a
// resampler in front of a content, over the synthetic content (an
// octave-only one, so that the resampler must resample) and over the
// decoder test module reading the RGB image that gdal_translate wrote,
// against ImageMagick's turn of the same image as a PPM.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "XformComTestUtil.h"
#include "XformFilterTestUtil.h"

using namespace Corvane;
using namespace Corvane::testing;
using xformtest::propsOf;
using xformtest::queried;
using xformtest::syntheticProbe;

namespace {

class FilterChain : public xformtest::XformComTest {
 protected:
  // watermarker -> transposer (angle) -> resampler (mode) -> content.
  static CVComRef<ICVContentImp> chain(const CVComRef<ICVContentImp>& content, int32_t angle,
                                       const CVvDecodeBufConfig& watermark) {
    CVComRef<ICVContentImp> resampler = makeFilter(CLSID_CVResamplerContentImp, content);
    CVComRef<ICVContentImp> transposer = makeFilter(CLSID_CVTransposerContentImp, resampler);
    EXPECT_EQ(queried<ICVTransposerImp>(transposer, IID_ICVTransposerImp)->SetAngle(angle), S_OK);
    CVComRef<ICVContentImp> top = makeFilter(CLSID_CVWatermarkerContentImp, transposer);
    EXPECT_EQ(queried<ICVWatermarkerImp>(top, IID_ICVWatermarkerImp)->SetWatermark(&watermark), S_OK);
    return top;
  }
  static void grayWatermark(CVvDecodeBufConfig& wm, int w, int h, uint8_t value) {
    xformtest::initRecord(wm, {0, 0, (double)w, (double)h, 1.0}, 3, 1, 0, 8);
    ASSERT_GT(wm.alloc(), 0u);
    std::memset(wm.buffer, value, (size_t)wm.getBufferSize());
  }
};

// A 90 x 60 content that serves octaves only, asked through the chain at
// 0.3 turned by 90: the resampler decodes it at 0.25 (23 x 15 pixels) and
// resamples to 27 x 18, the transposer turns that into 18 x 27, and the
// watermarker stamps the bottom-right 5 x 4 pixels.
TEST_F(FilterChain, WatermarkedTurnedResampledSyntheticContent) {
  CVTestSyntheticSpec s;
  s.width = 90;
  s.height = 60;
  s.caps = kSyntheticDefaultCaps & ~(uint32_t)CVV_CAP_ANY_MAG;
  s.minMag = 0.25;
  s.xStep = 1;
  s.yStep = 2;
  CVvDecodeBufConfig wm;
  grayWatermark(wm, 5, 4, 250);
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> top = chain(content, 90, wm);
  CVvRasterProps props = {};
  ASSERT_EQ(top->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.width, 60u);
  EXPECT_EQ(props.height, 90u);
  EXPECT_TRUE(props.caps & CVV_CAP_ANY_MAG);
  CVvDecodeBufConfig r;
  r.init({0, 0, 18, 27, 0.3}, props, false);
  ASSERT_GT(r.alloc(), 0u);
  ASSERT_EQ(top->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
  CVvSceneRecord last = {};
  ASSERT_EQ(syntheticProbe(content)->GetLastScene(&last), S_OK);
  EXPECT_EQ(last.mag, 0.25);
  EXPECT_EQ(last.width, 23);
  EXPECT_EQ(last.height, 15);
  // Nearest neighbour, 8-bit: source index truncate((i + 0.5) (Ws - 1) / W).
  auto nearest = [](int i, int Ws, int W) { return (int)(((double)i + 0.5) * ((float)(Ws - 1) / (float)W)); };
  for (int y = 0; y < 27; ++y)
    for (int x = 0; x < 18; ++x)
      for (int b = 0; b < 3; ++b) {
        const uint8_t got = *r.computeSamplePtr(b, x, y);
        if (x >= 13 && y >= 23) {
          ASSERT_EQ(got, 250) << x << "," << y;
          continue;
        }
        // Turned: column y, row 17 - x of the 27 x 18 resampled image,
        // whose pixel (c, w) is the content's (c', w') at 0.25, that is
        // its full-resolution pixel (4 c', 4 w').
        const int col = nearest(y, 23, 27), row = nearest(17 - x, 15, 18);
        ASSERT_EQ(got, syntheticValue(s, b, 4 * col, 4 * row)) << x << "," << y << " band " << b;
      }
}

// The RGB image through the chain at magnification 1, turned by 90, 180
// and 270: the resampler passes the decodes straight through, and the
// result is ImageMagick's turn of the image's PPM, byte for byte, except
// for the stamped corner.
TEST_F(FilterChain, OverTheDecoderEqualsImageMagicksTurnWithTheStamp) {
  const std::string& dir = xformtest::rotationDir();
  ASSERT_FALSE(dir.empty());
  CVvDecodeBufConfig wm;
  grayWatermark(wm, 30, 20, 17);
  for (int32_t angle : {90, 180, 270}) {
    xformtest::Pnm want;
    ASSERT_TRUE(xformtest::readPnm(dir + "/rgb8_r" + std::to_string(angle) + ".ppm", want));
    CVComRef<ICVContentImp> decoder = xformtest::openRawDecoder(dir + "/rgb8.raw");
    ASSERT_TRUE(decoder);
    CVComRef<ICVContentImp> top = chain(decoder, angle, wm);
    CVvRasterProps props = {};
    ASSERT_EQ(top->GetRasterProps(&props), S_OK);
    ASSERT_EQ((int)props.width, want.width);
    ASSERT_EQ((int)props.height, want.height);
    CVvDecodeBufConfig r;
    r.initWholeImage(props, false);
    ASSERT_GT(r.alloc(), 0u);
    ASSERT_EQ(top->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK) << angle;
    int stamped = 0;
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < want.width; ++x)
        for (int b = 0; b < 3; ++b) {
          const bool in = x >= want.width - 30 && y >= want.height - 20;
          const uint8_t got = r.buffer[(size_t)y * r.layout.rowBytes + x * 3 + b];
          stamped += in;
          ASSERT_EQ(got, in ? 17 : want.data[((size_t)y * want.width + x) * 3 + b])
              << angle << " at " << x << "," << y << " band " << b;
        }
    EXPECT_EQ(stamped, 30 * 20 * 3);
  }
}

}  // namespace
