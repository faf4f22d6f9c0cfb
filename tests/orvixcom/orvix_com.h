// What the wavelet component's tests share: a registry of the test's own
// with the engine component (memory objects, streams) and the wavelet
// component registered by cvregsvr; decoders made by class id over the
// data-source doubles; decodes into native-layout requests; GDAL's and
// tools/ovxdecode's view of the same files as the reference.
#pragma once

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "orvix_fixtures.h"
#include "platform/win32/combase.h"
#include "support/CVTestDoubles.h"
#include "support/io_tempdir.h"
#include "testkit/TempRegistry.h"
#include "waveletcodec/component/OrvixComponentIds.h"

namespace orvixtest {

using namespace Corvane::testing;

// Pixels of a scene, pixel-interleaved, each sample as a number.
struct Pixels {
  int width = 0, height = 0, bands = 0;
  std::vector<int32_t> samples;
  int32_t at(int c, int r, int b) const { return samples[((size_t)r * width + c) * bands + b]; }
  bool operator==(const Pixels& o) const {
    return width == o.width && height == o.height && bands == o.bands && samples == o.samples;
  }
};

// Where the first difference lies, for failure messages.
inline std::string firstDifference(const Pixels& a, const Pixels& b) {
  if (a.width != b.width || a.height != b.height || a.bands != b.bands)
    return "shape " + std::to_string(a.width) + "x" + std::to_string(a.height) + "x" + std::to_string(a.bands) +
           " vs " + std::to_string(b.width) + "x" + std::to_string(b.height) + "x" + std::to_string(b.bands);
  for (size_t i = 0; i < a.samples.size(); ++i)
    if (a.samples[i] != b.samples[i]) {
      const size_t px = i / a.bands;
      return "pixel (" + std::to_string(px % a.width) + ", " + std::to_string(px / a.width) + ") band " +
             std::to_string(i % a.bands) + ": " + std::to_string(a.samples[i]) + " vs " +
             std::to_string(b.samples[i]);
    }
  return "none";
}

// A whole raster file as GDAL reads it.
inline Pixels readWithGdal(const std::string& path, double gt[6] = nullptr, std::string* wkt = nullptr) {
  Pixels p;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!ds) return p;
  p.width = GDALGetRasterXSize(ds);
  p.height = GDALGetRasterYSize(ds);
  p.bands = GDALGetRasterCount(ds);
  p.samples.resize((size_t)p.width * p.height * p.bands);
  std::vector<int> bandList(p.bands);
  for (int b = 0; b < p.bands; ++b) bandList[b] = b + 1;
  if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, p.width, p.height, p.samples.data(), p.width, p.height, GDT_Int32,
                          p.bands, bandList.data(), 4 * p.bands, 4 * p.bands * p.width, 4) != CE_None)
    p = Pixels();
  if (gt) GDALGetGeoTransform(ds, gt);
  if (wkt) *wkt = GDALGetProjectionRef(ds);
  GDALClose(ds);
  return p;
}

// tools/ovxdecode's decode of a scene (x, y, w, h in pixels at mag; w 0:
// the whole image), read back.
inline Pixels ovxdecode(const std::string& file, const std::string& out, double x, double y, double w, double h,
                        double mag, const char* password = nullptr) {
  char args[256];
  std::snprintf(args, sizeof args, " --mag %.17g", mag);
  std::string cmd = kTools + "ovxdecode '" + file + "' '" + out + "'" + args;
  if (w > 0) {
    std::snprintf(args, sizeof args, " --scene %.17g,%.17g,%.17g,%.17g", x, y, w, h);
    cmd += args;
  }
  if (password) cmd += std::string(" --password '") + password + "'";
  if (!cvtest::run(cmd)) return Pixels();
  return readWithGdal(out);
}

class OrvixComTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    s_registry = new TempRegistry();
    std::string errors;
    s_registered = s_registry->regsvr({CV_MODULE_cv_lib_sp_reng, CV_MODULE_cv_lib_dt_orvixReader}, false, &errors) == 0;
    if (!s_registered) std::fprintf(stderr, "cvregsvr: %s\n", errors.c_str());
  }
  static void TearDownTestSuite() {
    delete s_registry;
    s_registry = nullptr;
  }
  void SetUp() override {
    if (!cvtest::run("command -v gdal_translate")) GTEST_SKIP() << "gdal_translate is not installed";
    ASSERT_TRUE(s_registered) << "cvregsvr failed";
    ASSERT_FALSE(fixtures().empty()) << "the fixtures could not be made";
  }

  template <class T>
  static HRESULT create(REFCLSID clsid, REFIID iid, CVComRef<T>& out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out.outVoid());
  }

  // A data source double over path: with a byte stream, or naming the file
  // only.
  static CVComRef<ICVDataSourceBase> source(const std::string& path, bool byteStream) {
    if (byteStream) {
      CVTestDataSource* s = new CVTestDataSource();
      s->Init(("file://" + path).c_str(), nullptr);
      return CVComRef<ICVDataSourceBase>(static_cast<ICVSimpleDataSource*>(s));
    }
    return CVComRef<ICVDataSourceBase>(static_cast<ICVSimpleDataSource*>(new CVTestFileSource(path)));
  }

  // A decoder of class clsid over the source; Init's result in *init.
  static CVComRef<ICVContentImp> decoder(ICVDataSourceBase* src, HRESULT* init = nullptr,
                                         REFCLSID clsid = Corvane::CLSID_CVDtOrvixReader) {
    CVComRef<ICVContentImp> imp;
    EXPECT_EQ(create(clsid, IID_ICVContentImp, imp), S_OK);
    if (!imp) return imp;
    EXPECT_EQ(imp->SetDataSource(src), S_OK);
    const HRESULT hr = imp->Init();
    if (init) *init = hr;
    else EXPECT_EQ(hr, S_OK);
    return imp;
  }
  static CVComRef<ICVContentImp> open(const std::string& path, bool byteStream = true) {
    return decoder(source(path, byteStream).get());
  }

  // A scene in the content's native layout.
  static Pixels decode(ICVContentImp* imp, double x, double y, double w, double h, double mag,
                       HRESULT expected = S_OK) {
    Pixels p;
    CVvRasterProps props;
    props.size = sizeof props;
    if (imp->GetRasterProps(&props) != S_OK) return p;
    CVvDecodeBufConfig request;
    request.init({x, y, w, h, mag}, props, false);
    if (request.alloc() == 0) return p;
    const HRESULT hr = imp->Decode(&request, CVV_BEST_QUALITY, nullptr);
    EXPECT_EQ(hr, expected);
    if (hr != S_OK) return p;
    p.width = (int)std::floor(w + 0.5);
    p.height = (int)std::floor(h + 0.5);
    p.bands = request.layout.samples;
    const bool wide = request.layout.dataType == 2;
    p.samples.resize((size_t)p.width * p.height * p.bands);
    for (int r = 0; r < p.height; ++r)
      for (int c = 0; c < p.width; ++c)
        for (int b = 0; b < p.bands; ++b) {
          const uint8_t* s = request.getSamplePtr(b, c, r);
          int32_t v;
          if (wide) {
            uint16_t u;
            std::memcpy(&u, s, 2);
            v = u;
          } else {
            v = *s;
          }
          p.samples[((size_t)r * p.width + c) * p.bands + b] = v;
        }
    return p;
  }

  static TempRegistry* s_registry;
  static bool s_registered;
  IoTempDir dir;
};

inline TempRegistry* OrvixComTest::s_registry = nullptr;
inline bool OrvixComTest::s_registered = false;

}  // namespace orvixtest
