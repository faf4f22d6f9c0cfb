// The transformer's filters over the wavelet decoder component
// (cv_lib_dt_orvixReader), all through the registry: the decoder by class
// id over an OG3 file that tools/ovxencode wrote losslessly of the Landsat
// sample's bands 3, 2, 1, a filter pushed in front of it. Each chain's
// decode equals tools/ovxdecode's decode of the same file with the
// filter's transform applied here: the nearest-neighbour mapping from the
// octave the decoder serves, the turn, the stamped corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "XformComTestUtil.h"
#include "XformFilterTestUtil.h"
#include "support/ovx_reference.h"
#include "waveletcodec/component/OrvixComponentIds.h"

using namespace Corvane;
using namespace Corvane::testing;
using xformtest::propsOf;
using xformtest::queried;
using xformtest::sampleValue;

namespace {

// rgb.ovx of the sample's bands 3, 2, 1, and ovxdecode's whole image of it
// at 1, 0.5 and 0.25: mag-1.tif, mag-0.5.tif, mag-0.25.tif.
const std::string& waveletDir() {
  static const std::string dir = cvtest::sharedFixtureDir("xform_wavelet", [](const std::string& d) {
    const std::string tif = d + "/rgb.tif", ovx = d + "/rgb.ovx";
    if (!cvtest::run("gdal_translate -q -b 3 -b 2 -b 1 -co PHOTOMETRIC=RGB '" + std::string(CV_SOURCE_DIR) +
                     "/samples/L7_ETMs.tif' '" + tif + "'") ||
        !cvtest::ovxEncode(tif, ovx))
      return false;
    for (const char* mag : {"1", "0.5", "0.25"})
      if (cvtest::ovxDecode(ovx, d + "/mag-" + mag + ".tif", {0, 0, 0, 0, std::stod(mag)}).bands != 3) return false;
    return true;
  });
  return dir;
}

class WaveletChain : public xformtest::XformComTest {
 protected:
  static void SetUpTestSuite() {
    XformComTest::SetUpTestSuite();
    std::string errors;
    s_orvix = s_registry->regsvr({CV_MODULE_cv_lib_dt_orvixReader}, false, &errors) == 0;
    if (!s_orvix) std::fprintf(stderr, "cvregsvr: %s\n", errors.c_str());
  }
  void SetUp() override {
    XformComTest::SetUp();
    ASSERT_TRUE(s_orvix) << "cvregsvr of the wavelet component failed";
    ASSERT_FALSE(waveletDir().empty()) << "the wavelet files could not be made";
  }

  // The wavelet decoder over rgb.ovx, initialised.
  static CVComRef<ICVContentImp> waveletDecoder() {
    CVComRef<ICVContentImp> imp;
    EXPECT_EQ(CoCreateInstance(CLSID_CVDtOrvixReader, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp, imp.outVoid()),
              S_OK);
    if (!imp) return imp;
    CVTestDataSource* source = new CVTestDataSource();
    source->Init(("file://" + waveletDir() + "/rgb.ovx").c_str(), nullptr);
    EXPECT_EQ(imp->SetDataSource(source), S_OK);
    source->Release();
    EXPECT_EQ(imp->Init(), S_OK);
    return imp;
  }
  // ovxdecode's whole image at mag.
  static cvtest::BytePixels reference(const char* mag) {
    return cvtest::gdalBytes(waveletDir() + "/mag-" + mag + ".tif");
  }
  // A decode of the filter's scene in the filter's own layout.
  static void decode(const CVComRef<ICVContentImp>& filter, CVvDecodeBufConfig& r, const CVvSceneRecord& scene) {
    r.init(scene, propsOf(filter), false);
    ASSERT_GT(r.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
  }

  static bool s_orvix;
};

bool WaveletChain::s_orvix = false;

// The filter's sample b at (x, y) of the record equals want(b, x, y).
template <class F>
void expectPixels(const CVvDecodeBufConfig& r, int bands, F want, const char* name) {
  for (int y = 0; y < (int)r.height; ++y)
    for (int x = 0; x < (int)r.width; ++x)
      for (int b = 0; b < bands; ++b)
        ASSERT_EQ(sampleValue(r, b, x, y), want(b, x, y)) << name << " band " << b << " at " << x << "," << y;
}

// An octave passes straight through; between octaves the decoder is asked
// for the nearest octave and each pixel is its nearest source pixel: 8-bit
// truncates the centre (i + 0.5) x (Ws - 1) / W in single precision.
TEST_F(WaveletChain, TheResamplerMapsTheDecodersOctaveByNearestNeighbour) {
  struct Case {
    const char* name;
    CVvSceneRecord scene;
    const char* octave;
    double sceneOnOctave[4];  // x, y, width, height of the decoded scene at the octave
  };
  const Case cases[] = {
      {"octave 0.5", {20, 30, 100, 60, 0.5}, "0.5", {20, 30, 100, 60}},
      {"0.3 from 0.25", {0, 0, 60, 30, 0.3}, "0.25", {0, 0, 50, 25}},
      {"0.3 inside from 0.25", {36, 24, 48, 42, 0.3}, "0.25", {30, 20, 40, 35}},
      // The nearest octave may lie above: reduced from 1.
      {"0.75 from 1", {30, 15, 120, 90, 0.75}, "1", {40, 20, 160, 120}},
  };
  for (const Case& c : cases) {
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVResamplerContentImp, waveletDecoder());
    ASSERT_EQ(queried<ICVResamplerImp>(filter, IID_ICVResamplerImp)->SetResamplingMode(0), S_OK);
    CVvDecodeBufConfig r;
    decode(filter, r, c.scene);
    const cvtest::BytePixels src = reference(c.octave);
    const int64_t Ws = (int64_t)c.sceneOnOctave[2], Hs = (int64_t)c.sceneOnOctave[3];
    const int64_t W = (int64_t)c.scene.width, H = (int64_t)c.scene.height;
    const bool direct = Ws == W;
    auto index = [](int64_t i, int64_t from, int64_t to) {
      return (int64_t)(((double)i + 0.5) * (double)((float)(from - 1) / (float)to));
    };
    expectPixels(
        r, 3,
        [&](int b, int x, int y) {
          const int64_t sx = direct ? x : index(x, Ws, W), sy = direct ? y : index(y, Hs, H);
          return (double)src.at((int)c.sceneOnOctave[0] + (int)sx, (int)c.sceneOnOctave[1] + (int)sy, b);
        },
        c.name);
  }
}

// Turned by 90, 180 and 270, whole at magnification 1 and a scene at 0.5:
// each pixel is the turned pixel of ovxdecode's image.
TEST_F(WaveletChain, TheTransposerTurnsTheDecodedImage) {
  struct Case {
    int32_t angle;
    const char* mag;
    CVvSceneRecord scene;  // width 0: the whole turned image
  };
  const Case cases[] = {
      {90, "1", {0, 0, 0, 0, 1.0}},
      {180, "1", {0, 0, 0, 0, 1.0}},
      {270, "1", {0, 0, 0, 0, 1.0}},
      {90, "0.5", {10, 20, 100, 50, 0.5}},
      {180, "0.5", {17, 3, 64, 80, 0.5}},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.angle) + " at " + c.mag;
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVTransposerContentImp, waveletDecoder());
    ASSERT_EQ(queried<ICVTransposerImp>(filter, IID_ICVTransposerImp)->SetAngle(c.angle), S_OK);
    const cvtest::BytePixels src = reference(c.mag);
    const int W = src.width, H = src.height;  // of the unturned image at the magnification
    const CVvRasterProps props = propsOf(filter);
    EXPECT_EQ(props.width, c.angle == 180 ? 349u : 352u) << name;
    CVvSceneRecord scene = c.scene;
    if (scene.width == 0) {
      scene.width = c.angle == 180 ? W : H;
      scene.height = c.angle == 180 ? H : W;
    }
    CVvDecodeBufConfig r;
    decode(filter, r, scene);
    expectPixels(
        r, 3,
        [&](int b, int x, int y) {
          const int tx = (int)scene.x + x, ty = (int)scene.y + y;  // in the turned image
          switch (c.angle) {
            case 90: return (double)src.at(ty, H - 1 - tx, b);
            case 180: return (double)src.at(W - 1 - tx, H - 1 - ty, b);
            default: return (double)src.at(W - 1 - ty, tx, b);
          }
        },
        name.c_str());
  }
}

// A 60 x 40 watermark in the bottom-right corner of each scene, the decoded
// image everywhere else; a scene smaller than the watermark is all
// watermark.
TEST_F(WaveletChain, TheWatermarkerStampsTheDecodedScenesCorner) {
  const int w = 60, h = 40;
  auto mark = [](int b, int x, int y) { return (uint32_t)(x * 3 + y * 5 + b * 7 + 1) % 251; };
  CVvDecodeBufConfig wm;
  xformtest::initRecord(wm, {0, 0, (double)w, (double)h, 1.0}, 0, 3, 0, 8);
  ASSERT_GT(wm.alloc(), 0u);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < 3; ++b) *wm.computeSamplePtr(b, x, y) = (uint8_t)mark(b, x, y);
  struct Case {
    const char* mag;
    CVvSceneRecord scene;
  };
  const Case cases[] = {{"1", {37, 91, 123, 45, 1.0}}, {"0.5", {0, 0, 175, 176, 0.5}}, {"0.25", {40, 50, 48, 38, 0.25}}};
  for (const Case& c : cases) {
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVWatermarkerContentImp, waveletDecoder());
    ASSERT_EQ(queried<ICVWatermarkerImp>(filter, IID_ICVWatermarkerImp)->SetWatermark(&wm), S_OK);
    CVvDecodeBufConfig r;
    decode(filter, r, c.scene);
    const cvtest::BytePixels src = reference(c.mag);
    // A scene smaller than the watermark holds its top-left part.
    const int x0 = std::max(0, (int)c.scene.width - w), y0 = std::max(0, (int)c.scene.height - h);
    expectPixels(
        r, 3,
        [&](int b, int x, int y) {
          if (x >= x0 && y >= y0) return (double)mark(b, x - x0, y - y0);
          return (double)src.at((int)c.scene.x + x, (int)c.scene.y + y, b);
        },
        c.mag);
  }
}

}  // namespace
