// The whole road through COM only, on a real image: the engine component and
// a decoder component (the raw decoder on the decode-stage base) registered
// by cvregsvr, the decoder listed for "raw" in the content-imp category. A
// file URL of the Landsat sample (as ENVI, made by gdal_translate, with a
// world file made from GDAL's geotransform), and a reference list naming it,
// become content sources whose decodes and georeferencing equal GDAL's.
#include <cstring>
#include <string>
#include <vector>

#include "CVTestDtDecoder.h"
#include "engine_fixture.h"
#include "foundation/com/CVComRegistry.h"
#include "imagepipeline/GdalTestUtil.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

const std::string kSample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";

class EndToEnd : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!cvtest::run("command -v gdal_translate") || !cvtest::run("command -v gdalinfo"))
      GTEST_SKIP() << "no GDAL tools";
    ASSERT_TRUE(cvtest::run("gdal_translate -q -of ENVI -co INTERLEAVE=BIP '" + kSample + "' '" +
                            dir.file("l7.raw") + "'"));
    ASSERT_TRUE(cvtest::gdalGeoTransform(kSample, gt));
    // The world file names the centre of the upper-left pixel.
    char world[512];
    std::snprintf(world, sizeof world, "%.12f\n%.12f\n%.12f\n%.12f\n%.12f\n%.12f\n", gt[1], gt[4], gt[2], gt[5],
                  gt[0] + gt[1] / 2 + gt[2] / 2, gt[3] + gt[4] / 2 + gt[5] / 2);
    ASSERT_TRUE(dir.write("l7.rww", world));
    ASSERT_TRUE(registerEngine());
    ASSERT_TRUE(registerRawDecoder());
    engine.reset(newEngine());
    ASSERT_TRUE(engine);
  }
  void TearDown() override {
    engine.reset();
    EngineTest::TearDown();
  }

  // GDAL's read of a window, pixel-interleaved.
  std::vector<uint8_t> gdalWindow(int x, int y, int w, int h) {
    const std::string out = dir.file("window.raw");
    EXPECT_TRUE(cvtest::run("gdal_translate -q -of ENVI -co INTERLEAVE=BIP -srcwin " + std::to_string(x) + " " +
                            std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) + " '" + kSample +
                            "' '" + out + "'"));
    return cvtest::readFile(out);
  }

  // The content's properties, a decoded window and its georeferencing,
  // each checked against GDAL.
  void checkAgainstGdal(ICVContentImp* content) {
    CVvRasterProps props;
    props.size = sizeof props;
    ASSERT_EQ(content->GetRasterProps(&props), S_OK);
    EXPECT_EQ(props.width, 349u);
    EXPECT_EQ(props.height, 352u);
    EXPECT_EQ(props.samples, 6);
    const int x = 37, y = 91, w = 123, h = 45;
    CVvDecodeBufConfig request;
    request.init({(double)x, (double)y, (double)w, (double)h, 1.0}, props, false);
    ASSERT_GT(request.alloc(), 0u);
    ASSERT_EQ(content->Decode(&request, CVV_BEST_QUALITY, nullptr), S_OK);
    const std::vector<uint8_t> expected = gdalWindow(x, y, w, h);
    ASSERT_EQ(expected.size(), (size_t)w * h * 6);
    for (int r = 0; r < h; ++r)
      ASSERT_EQ(std::memcmp(request.buffer + (size_t)r * request.layout.rowBytes, expected.data() + (size_t)r * w * 6,
                            (size_t)w * 6),
                0)
          << "row " << r;
    CVComRef<ICVGeoSpatialInfo> geo;
    ASSERT_EQ(content->FindInterface(IID_ICVGeoSpatialInfo, geo.outVoid()), S_OK);
    CVvSpatialDomain d;
    ASSERT_EQ(geo->GetSpatialDomain(&d), S_OK);
    EXPECT_NEAR(d.upperLeftX, gt[0] + gt[1] / 2, 1e-6);
    EXPECT_NEAR(d.upperLeftY, gt[3] + gt[5] / 2, 1e-6);
    EXPECT_NEAR(d.resolutionX, gt[1], 1e-9);
    EXPECT_NEAR(d.resolutionY, gt[5], 1e-9);
  }

  double gt[6] = {};
  CVComRef<ICVRenderingEngine> engine;
};

}  // namespace

TEST_F(EndToEnd, FileUrlAndReferenceListGiveGdalsPixelsAndPlacement) {
  const std::string image = "file://" + dir.file("l7.raw");
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(engine->CreateContentSource(image.c_str(), nullptr, content.out()), S_OK);
  checkAgainstGdal(content.get());

  // A reference list (as the mirror tools write it, with a line feed) and
  // one without a line end, beside and away from the image.
  ASSERT_TRUE(dir.write("scene.zel", image + "\n"));
  IoTempDir elsewhere;
  ASSERT_TRUE(elsewhere.write("scene.zel", image));
  for (const std::string& list : {dir.file("scene.zel"), elsewhere.file("scene.zel")}) {
    SCOPED_TRACE(list);
    CVComRef<ICVContentImp> viaList;
    ASSERT_EQ(engine->CreateContentSource(("file://" + list).c_str(), nullptr, viaList.out()), S_OK);
    EXPECT_EQ(viaList->Init(), S_OK);  // as the plug-in does after setting the transport format
    checkAgainstGdal(viaList.get());
  }
}
