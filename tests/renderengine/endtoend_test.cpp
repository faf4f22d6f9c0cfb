// The whole road through COM only, on a real image: the engine component and
// a decoder component (the raw decoder on the decode-stage base) registered
// by cvregsvr, the decoder listed for "raw" in the content-imp category. A
// file URL of the Landsat sample (as ENVI, made by gdal_translate, with a
// world file made from GDAL's geotransform), and a reference list naming it,
// become content sources whose decodes and georeferencing equal GDAL's.
#include <gdal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CVTestDtDecoder.h"
#include "engine_fixture.h"
#include "foundation/com/CVComRegistry.h"
#include "imagepipeline/GdalTestUtil.h"
#include "support/ovx_reference.h"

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

// ---------------------------------------------------------------------------
// The same road with the wavelet decoder component: the Landsat sample
// written by tools/ovxencode, opened by file URL and through a reference
// list, decodes as tools/ovxdecode decodes it, and a scene written as a
// GeoTIFF from what the content says of its place reads back in gdalinfo as
// ovxdecode's scene does.
// ---------------------------------------------------------------------------

namespace {

// What gdalinfo -json says of a file's placement: the geotransform's six
// numbers and the coordinate system.
struct Placement {
  double gt[6] = {};
  std::string wkt;
};
Placement placementOf(const std::string& path) {
  Placement p;
  EXPECT_TRUE(cvtest::gdalGeoTransform(path, p.gt)) << path;
  GDALAllRegister();
  if (GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly)) {
    p.wkt = GDALGetProjectionRef(ds);
    GDALClose(ds);
  }
  return p;
}

class WaveletEndToEnd : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!cvtest::run("command -v gdal_translate") || !cvtest::run("command -v gdalinfo"))
      GTEST_SKIP() << "no GDAL tools";
    ASSERT_TRUE(cvtest::run("gdal_translate -q -b 3 -b 2 -b 1 -co PHOTOMETRIC=RGB '" + kSample + "' '" +
                            dir.file("l7.tif") + "'"));
    ASSERT_TRUE(cvtest::ovxEncode(dir.file("l7.tif"), dir.file("x.ovx")));
    ASSERT_TRUE(registerEngine());
    std::string errors;
    ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_dt_orvixReader}, false, &errors), 0) << errors;
    engine.reset(newEngine());
    ASSERT_TRUE(engine);
  }
  void TearDown() override {
    engine.reset();
    EngineTest::TearDown();
  }

  // A scene as ovxdecode writes it, and the same scene through the content,
  // written as a GeoTIFF from the content's domain and coordinate system.
  void checkScene(ICVContentImp* content, double x, double y, double w, double h, double mag) {
    SCOPED_TRACE("scene " + std::to_string(x) + "," + std::to_string(y) + " mag " + std::to_string(mag));
    const std::string want = dir.file("want.tif"), got = dir.file("got.tif");
    const cvtest::BytePixels reference = cvtest::ovxDecode(dir.file("x.ovx"), want, {x, y, w, h, mag});
    const int ww = reference.width, wh = reference.height;
    const std::vector<uint8_t>& expected = reference.bytes;
    ASSERT_EQ(reference.bands, 3);

    CVvRasterProps props;
    props.size = sizeof props;
    ASSERT_EQ(content->GetRasterProps(&props), S_OK);
    CVvDecodeBufConfig request;
    request.init({x, y, w, h, mag}, props, false);
    ASSERT_GT(request.alloc(), 0u);
    ASSERT_EQ(content->Decode(&request, CVV_BEST_QUALITY, nullptr), S_OK);
    ASSERT_EQ((int)w, ww);
    ASSERT_EQ((int)h, wh);
    for (int r = 0; r < wh; ++r)
      ASSERT_EQ(std::memcmp(request.buffer + (size_t)r * request.layout.rowBytes, expected.data() + (size_t)r * ww * 3,
                            (size_t)ww * 3),
                0)
          << "row " << r;

    CVComRef<ICVGeoSpatialInfo> geo;
    ASSERT_EQ(content->FindInterface(IID_ICVGeoSpatialInfo, geo.outVoid()), S_OK);
    CVvSpatialDomain d;
    ASSERT_EQ(geo->GetSpatialDomain(&d), S_OK);
    CVComRef<ICVGeoSpatialReference> srs;
    ASSERT_EQ(geo->GetSpatialReference(srs.out()), S_OK);
    ASSERT_NE(srs->GetWKT(), nullptr);
    // The domain names the centre of the upper-left full-resolution pixel.
    const double gt[6] = {d.upperLeftX - d.resolutionX / 2 + x / mag * d.resolutionX, d.resolutionX / mag, 0,
                          d.upperLeftY - d.resolutionY / 2 + y / mag * d.resolutionY, 0, d.resolutionY / mag};
    GDALAllRegister();
    GDALDatasetH out = GDALCreate(GDALGetDriverByName("GTiff"), got.c_str(), ww, wh, 3, GDT_Byte, nullptr);
    ASSERT_TRUE(out);
    GDALSetGeoTransform(out, const_cast<double*>(gt));
    GDALSetProjection(out, srs->GetWKT());
    ASSERT_EQ(GDALDatasetRasterIO(out, GF_Write, 0, 0, ww, wh, request.buffer, ww, wh, GDT_Byte, 3, nullptr, 3,
                                  request.layout.rowBytes, 1),
              CE_None);
    GDALClose(out);
    const Placement a = placementOf(want), b = placementOf(got);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.gt[i], b.gt[i], 1e-6) << i;
    EXPECT_TRUE(cvtest::sameCRS(a.wkt, b.wkt));
  }

  CVComRef<ICVRenderingEngine> engine;
};

}  // namespace

TEST_F(WaveletEndToEnd, FileUrlAndReferenceListDecodeAsOvxdecodeWithItsPlacement) {
  const std::string image = "file://" + dir.file("x.ovx");
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(engine->CreateContentSource(image.c_str(), nullptr, content.out()), S_OK);
  checkScene(content.get(), 37, 91, 123, 45, 1.0);
  checkScene(content.get(), 10, 20, 80, 60, 0.5);
  checkScene(content.get(), 0, 0, 88, 88, 0.25);

  ASSERT_TRUE(dir.write("x.zel", image + "\n"));
  CVComRef<ICVContentImp> viaList;
  ASSERT_EQ(engine->CreateContentSource(("file://" + dir.file("x.zel")).c_str(), nullptr, viaList.out()), S_OK);
  EXPECT_EQ(viaList->Init(), S_OK);
  checkScene(viaList.get(), 37, 91, 123, 45, 1.0);
  checkScene(viaList.get(), 3, 5, 40, 30, 0.125);
}
