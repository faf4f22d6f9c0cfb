// A reference list naming an oracle URL, opened the way a raster host opens
// it: the reference-list plug-in (attached as its module attaches it) reads
// the .zel file, makes the engine by class id, and the engine picks the
// GeoRaster decoder for the URL. The host's GeoTIFF of the whole decoded
// image (written by gdal_translate from the decoded samples and the
// decoder's georeferencing) equals the GeoTIFF the object was loaded from:
// the same samples, geotransform and coordinate system by gdalinfo.
#include <gtest/gtest.h>

#include <fstream>

#include "ComponentTestUtil.h"
#include "support/dialog_script.h"
#include "support/env_scope.h"
#include "zelplugin/start/CVZelPlugin.h"

using namespace Corvane;
using namespace cvtest;

namespace {

class ComponentEndToEnd : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    trace.reset(new EnvScope("CV_ARCGIS_LOGFILE", (tmp.path() + "/zel.log").c_str()));
    ASSERT_TRUE(zelDllMain(module(), 1, nullptr));
  }
  void TearDown() override {
    zelReleaseEngine();
    zelDllMain(module(), 0, nullptr);
    trace.reset();
    ComponentTest::TearDown();
  }
  static HMODULE module() {
    static char anchor;
    return &anchor;
  }

  std::unique_ptr<EnvScope> trace;
  DialogScript noDialogs;
};

}  // namespace

TEST_F(ComponentEndToEnd, ReferenceListThroughThePluginGivesTheSourceGeoTiff) {
  ASSERT_TRUE(load("-i 3 -l BSQ"));
  const std::string list = tmp.path() + "/gradient.zel";
  std::ofstream(list) << url("3") << "\r\n";

  CVComRef<ICVContentImp> content;
  ASSERT_TRUE(openZelContentSource(list.c_str(), content.out()));
  CVComRef<ICVContentType> type;
  ASSERT_EQ(content->FindInterface(IID_ICVContentType, type.outVoid()), S_OK);
  EXPECT_STREQ(type->GetExtension(), "NONE");

  HRESULT hr = E_FAIL;
  const Pixels whole = decode(content.get(), 0, 0, kGradientWidth, kGradientHeight, 1.0, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(whole.size(), (size_t)kGradientWidth * kGradientHeight * 3);

  // What the host writes: the samples with the content's georeferencing.
  CVComRef<ICVGeoSpatialInfo> geo;
  ASSERT_EQ(content->FindInterface(IID_ICVGeoSpatialInfo, geo.outVoid()), S_OK);
  CVvSpatialDomain d = {};
  ASSERT_EQ(geo->GetSpatialDomain(&d), S_OK);
  CVComRef<ICVGeoSpatialReference> crs;
  ASSERT_EQ(geo->GetSpatialReference(crs.out()), S_OK);
  ASSERT_NE(crs->GetWKT(), nullptr);
  std::ofstream(tmp.path() + "/out.wkt") << crs->GetWKT();
  writeFile(tmp.path() + "/out.raw", whole);
  std::ofstream(tmp.path() + "/out.hdr") << "ENVI\nsamples = " << kGradientWidth << "\nlines = " << kGradientHeight
                                         << "\nbands = 3\nheader offset = 0\ndata type = 1\ninterleave = bip\n"
                                            "byte order = 0\n";
  char ullr[256];
  // the domain names the centre of the upper-left pixel
  const double left = d.upperLeftX - d.resolutionX / 2, top = d.upperLeftY - d.resolutionY / 2;
  std::snprintf(ullr, sizeof ullr, "%.10f %.10f %.10f %.10f", left, top, left + d.resolutionX * kGradientWidth,
                top + d.resolutionY * kGradientHeight);
  const std::string out = tmp.path() + "/out.tif";
  ASSERT_TRUE(run("gdal_translate -q -of GTiff -a_srs '" + tmp.path() + "/out.wkt' -a_ullr " + ullr + " '" +
                  tmp.path() + "/out.raw' '" + out + "'"));

  double want[6], got[6];
  ASSERT_TRUE(gdalGeoTransform(gradient(), want));
  ASSERT_TRUE(gdalGeoTransform(out, got));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
  EXPECT_TRUE(sameCRS(capture("gdalsrsinfo -o wkt1 '" + out + "'"), capture("gdalsrsinfo -o wkt1 '" + gradient() + "'")));
  ASSERT_TRUE(run("gdal_translate -q -of ENVI -co INTERLEAVE=BIP '" + out + "' '" + tmp.path() + "/back.raw'"));
  ASSERT_TRUE(run("gdal_translate -q -of ENVI -co INTERLEAVE=BIP '" + gradient() + "' '" + tmp.path() + "/src.raw'"));
  EXPECT_TRUE(readFile(tmp.path() + "/back.raw") == readFile(tmp.path() + "/src.raw"));
}
