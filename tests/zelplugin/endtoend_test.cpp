// A reference list opened through the plug-in on a real image: the engine
// component and a decoder component (the raw decoder on the decode-stage
// base) registered by cvregsvr; the Landsat sample made into ENVI by
// gdal_translate. The decode-buffer cache goes in front of the content
// source, and every band of every 256 x 256 block is read as the raster
// host reads it (the block's scene from the navigator, clipped at the
// image's edge, decoded band-sequential, one band's plane copied out): each
// plane equals GDAL's read of that window and band, and each block is
// decoded once for all its bands.
#include <algorithm>
#include <cstring>

#include "foundation/com/CVvNavigator.h"
#include "imagepipeline/GdalTestUtil.h"
#include "zel_fixture.h"
#include "zelplugin/cache/CVvSimpleDecodeCacheImp.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

const std::string kSample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";

class EndToEnd : public ZelTest {
 protected:
  void SetUp() override {
    ZelTest::SetUp();
    if (!cvtest::run("command -v gdal_translate")) GTEST_SKIP() << "no GDAL tools";
    ASSERT_TRUE(cvtest::run("gdal_translate -q -of ENVI -co INTERLEAVE=BIP '" + kSample + "' '" +
                            dir.file("l7.raw") + "'"));
    ASSERT_TRUE(registerEngine());
    ASSERT_TRUE(registerRawDecoder());
    attach();
  }

  // GDAL's read of a window of one band (1-based).
  std::vector<uint8_t> gdalPlane(int band, const CVvSceneRecord& s) {
    const std::string out = dir.file("window.raw");
    EXPECT_TRUE(cvtest::run("gdal_translate -q -of ENVI -b " + std::to_string(band) + " -srcwin " +
                            std::to_string((int)s.x) + " " + std::to_string((int)s.y) + " " +
                            std::to_string((int)s.width) + " " + std::to_string((int)s.height) + " '" + kSample +
                            "' '" + out + "'"));
    return cvtest::readFile(out);
  }
};

TEST_F(EndToEnd, EveryBandOfEveryBlockEqualsGdalsRead) {
  const std::string list = referenceList("l7.zel", "file://" + dir.file("l7.raw") + "\r\n");
  CVComRef<ICVContentImp> source;
  ASSERT_TRUE(openZelContentSource(list.c_str(), source.out()));
  CVComRef<CVvSimpleDecodeCacheImp> cache(CVvSimpleDecodeCacheImp::create());
  ASSERT_EQ(cache->PushContainedImp(source.get()), S_OK);

  CVvRasterProps props = {};
  props.size = sizeof props;
  ASSERT_EQ(cache->GetRasterProps(&props), S_OK);
  ASSERT_EQ(props.width, 349u);
  ASSERT_EQ(props.height, 352u);
  ASSERT_EQ(props.samples, 6);
  const int blocks = 2;  // 256-pixel blocks per side
  for (int row = 0; row < blocks; ++row)
    for (int col = 0; col < blocks; ++col) {
      const uint32_t entriesBefore = cache->GetNumEntries();
      for (int band = 0; band < props.samples; ++band) {
        SCOPED_TRACE("block " + std::to_string(row) + "," + std::to_string(col) + " band " + std::to_string(band));
        CVvNavigator nav;
        nav.init(props);
        nav.setMag(1.0, CVV_SPACE_NORMALIZED, 0.5);
        nav.setRect({col * 256.0, row * 256.0, 256, 256}, CVV_SPACE_MAG);
        CVvSceneRecord scene;
        nav.getScene(scene, CVV_SPACE_MAG, true);
        // The decoder serves scenes beyond the image, so the navigator does
        // not clip: the last blocks reach past the edge.
        ASSERT_NE(props.caps & CVV_CAP_BEYOND_IMAGE, 0u);
        EXPECT_EQ(scene.width, 256.0);
        EXPECT_EQ(scene.height, 256.0);
        CVvDecodeBufConfig buf;
        buf.init(scene, props, false);
        buf.setDataType(0);
        buf.setOrder(2);
        ASSERT_GT(buf.alloc(), 0u);
        ASSERT_EQ(cache->Decode(&buf, CVV_BEST_QUALITY, nullptr), S_OK);
        const size_t planeBytes = (size_t)(buf.getBufferSize() / (uint64_t)props.samples);
        const std::vector<uint8_t> plane(buf.getSamplePtr(band, 0, 0), buf.getSamplePtr(band, 0, 0) + planeBytes);
        ASSERT_EQ(planeBytes, 256u * 256u);
        // The part inside the image is GDAL's window, row by row.
        CVvSceneRecord inside = scene;
        inside.width = std::min(256.0, props.width - scene.x);
        inside.height = std::min(256.0, props.height - scene.y);
        const std::vector<uint8_t> expected = gdalPlane(band + 1, inside);
        ASSERT_EQ(expected.size(), (size_t)(inside.width * inside.height));
        for (int r = 0; r < (int)inside.height; ++r)
          ASSERT_EQ(std::memcmp(plane.data() + (size_t)r * 256, expected.data() + (size_t)r * (size_t)inside.width,
                                (size_t)inside.width),
                    0)
              << "row " << r;
      }
      EXPECT_EQ(cache->GetNumEntries(), entriesBefore + 1);  // one decode served all six bands
    }
}

}  // namespace
