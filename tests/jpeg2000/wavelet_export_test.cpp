// A decoded wavelet content exported to .jp2 through COM only: the engine,
// the wavelet decoder component (cv_lib_dt_orvixReader) and cv_lib_dt_jp2
// registered with cvregsvr; the content is the engine's content source of
// a file:// URL of an OG3 file that tools/ovxencode wrote losslessly of a
// GeoTIFF made by gdal_translate, and the exporter is created by class id
// and reached through ICVExportPlugin. opj_decompress reads the written
// file back: its pixels are the GeoTIFF's, and gdalinfo finds the
// GeoTIFF's georeferencing in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVInterfaces.h"
#include "jpeg2000/Jp2WriteUtil.h"
#include "jpeg2000/component/Jpeg2000ComponentIds.h"
#include "platform/win32/combase.h"
#include "support/io_tempdir.h"
#include "support/ovx_reference.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;
using namespace j2kwrite;

namespace {

class WaveletToJp2 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    s_registry = new TempRegistry();
    std::string errors;
    s_registered = s_registry->regsvr({CV_MODULE_cv_lib_sp_reng, CV_MODULE_cv_lib_dt_orvixReader,
                                       CV_MODULE_cv_lib_dt_jp2},
                                      false, &errors) == 0;
    if (!s_registered) std::fprintf(stderr, "cvregsvr: %s\n", errors.c_str());
  }
  static void TearDownTestSuite() {
    delete s_registry;
    s_registry = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_registered) << "cvregsvr failed";
    ASSERT_FALSE(sourceDir().empty());
  }

  static TempRegistry* s_registry;
  static bool s_registered;
};

TempRegistry* WaveletToJp2::s_registry = nullptr;
bool WaveletToJp2::s_registered = false;

TEST_F(WaveletToJp2, TheExportDecodesBackToTheSourcePixelsAndPlacement) {
  struct Case {
    const char* source;
    int bands;
  } cases[] = {{"rgb.tif", 3}, {"gray.tif", 1}};
  CVComRef<ICVRenderingEngine> engine;
  ASSERT_EQ(CoCreateInstance(CLSID_CVRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_ICVRenderingEngine,
                             engine.outVoid()),
            S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    IoTempDir dir;
    const std::string tif = source(c.source), ovx = dir.file("image.ovx"), out = dir.file("export.jp2");
    ASSERT_TRUE(cvtest::ovxEncode(tif, ovx));
    {
      CVComRef<ICVContentImp> content;
      ASSERT_EQ(engine->CreateContentSource(("file://" + ovx).c_str(), nullptr, content.out()), S_OK);
      CVComRef<ICVExportPlugin> exporter;
      ASSERT_EQ(CoCreateInstance(CLSID_CVGMLJP2Exporter, nullptr, CLSCTX_INPROC_SERVER, IID_ICVExportPlugin,
                                 exporter.outVoid()),
                S_OK);
      EXPECT_EQ(exporter->Export(0, out.c_str(), nullptr, content.get()), S_OK);
    }
    expectLosslessJp2Of(out, tif, size_t(349) * 352 * c.bands, dir.path());
  }
}

}  // namespace
