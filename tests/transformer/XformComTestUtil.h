// Helpers of the tests that meet the transformer component as a client does:
// the component, the synthetic content and the decoder test module
// registered by cvregsvr into a registry of the test's own, filters and
// contents created by class id and chained with PushContainedImp, and real
// images made by gdal_translate (ENVI files that the decoder test module
// reads), made once per build and shared by the test processes.
//
//   class MyFilter : public xformtest::XformComTest {};
//   TEST_F(MyFilter, Decodes) {
//     CVTestSyntheticSpec spec;  spec.bands = 4;
//     CVComRef<ICVContentImp> content = makeSynthetic(spec);
//     CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVMultibandSelectorContentImp, content);
//     ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CVTestDtDecoder.h"
#include "CVTestSyntheticContent.h"
#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "platform/win32/combase.h"
#include "support/CVTestDoubles.h"
#include "support/shared_fixture_dir.h"
#include "testkit/TempRegistry.h"

namespace xformtest {

using namespace Corvane;
using namespace Corvane::testing;

// Another interface of the object that p holds; empty when it has none.
template <class J, class I>
CVComRef<J> queried(const CVComRef<I>& p, REFIID iid) {
  CVComRef<J> other;
  if (p) p->QueryInterface(iid, other.outVoid());
  return other;
}

// The Landsat sample (6 bands, 349 x 352) as ENVI files of the decoder test
// module: "l7_byte.raw" (gdal_translate -ot Byte) and "l7_u16.raw"
// (-ot UInt16, the 8-bit values scaled by 257 so that both bytes vary),
// pixel-interleaved. Empty when they could not be made.
inline const std::string& landsatEnviDir() {
  static const std::string dir = cvtest::sharedFixtureDir("xform_landsat", [](const std::string& d) {
    const std::string src = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
    const std::string base = "gdal_translate -q -of ENVI -co INTERLEAVE=BIP ";
    return std::system((base + "-ot Byte '" + src + "' '" + d + "/l7_byte.raw'").c_str()) == 0 &&
           std::system((base + "-ot UInt16 -scale 0 255 0 65535 '" + src + "' '" + d + "/l7_u16.raw'").c_str()) == 0;
  });
  return dir;
}

// The bytes of a window of the sample as gdal_translate writes them
// (pixel-interleaved ENVI), with extra options such as "-b 5 -b 4".
inline std::vector<uint8_t> gdalWindow(const std::string& options, int x, int y, int w, int h) {
  char tmpl[] = "/tmp/cv_xform_win_XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  const std::string out = std::string(tmpl) + "/w.raw";
  const std::string cmd = "gdal_translate -q -of ENVI -co INTERLEAVE=BIP " + options + " -srcwin " +
                          std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                          std::to_string(h) + " '" + std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif' '" + out + "'";
  std::vector<uint8_t> bytes;
  if (std::system(cmd.c_str()) == 0) {
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
      uint8_t buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
      std::fclose(f);
    }
  }
  std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
  return bytes;
}

// A request record for a scene in a layout: colour space, samples, data type
// and bits, pixel order with identity map unless changed afterwards.
inline void initRecord(CVvDecodeBufConfig& r, CVvSceneRecord scene, int32_t colorSpace, int32_t samples,
                       int32_t dataType, int32_t bits) {
  CVvPixelLayout l = {};
  l.colorSpace = colorSpace;
  l.samples = samples;
  l.stride = samples;
  l.dataType = dataType;
  l.order = 0;
  l.alignment = 1;
  l.bitsPerSample = bits;
  r.initFromLayout(scene, l);
}

// Registers the component, the synthetic content, the decoder test module
// and the engine component (which serves the memory objects that data
// sources hand out) once per test process.
class XformComTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    s_registry = new TempRegistry();
    s_registered = s_registry->regsvr({CV_MODULE_cv_lib_sp_xform, CV_MODULE_cvtest_synthetic,
                                       CV_MODULE_cvtest_dtdecoder, CV_MODULE_cv_lib_sp_reng}) == 0;
  }
  static void TearDownTestSuite() {
    delete s_registry;
    s_registry = nullptr;
    CoUninitialize();
  }
  void SetUp() override { ASSERT_TRUE(s_registered) << "cvregsvr failed"; }

  // A synthetic content set up with spec and initialised.
  static CVComRef<ICVContentImp> makeSynthetic(const CVTestSyntheticSpec& spec, bool init = true) {
    CVComRef<ICVContentImp> content;
    EXPECT_EQ(CoCreateInstance(CLSID_CVTestSyntheticContent, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp,
                               content.outVoid()),
              S_OK);
    if (!content) return content;
    CVComRef<ICVTestSyntheticContent> setup = queried<ICVTestSyntheticContent>(content, IID_ICVTestSyntheticContent);
    EXPECT_TRUE(setup);
    if (setup) {
      EXPECT_EQ(setup->Configure(&spec), S_OK);
    }
    if (init) {
      EXPECT_EQ(content->Init(), S_OK);
    }
    return content;
  }

  // The decoder test module over one of the landsatEnviDir() files,
  // initialised; empty (with a test failure) when that cannot be done.
  static CVComRef<ICVContentImp> makeEnviDecoder(const std::string& file, bool init = true) {
    CVComRef<ICVContentImp> imp;
    const std::string& dir = landsatEnviDir();
    EXPECT_FALSE(dir.empty()) << "gdal_translate could not make the ENVI files";
    if (dir.empty()) return imp;
    EXPECT_EQ(
        CoCreateInstance(CLSID_CVTestRawDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp, imp.outVoid()),
        S_OK);
    if (!imp) return imp;
    CVTestDataSource* source = new CVTestDataSource();
    source->Init(("file://" + dir + "/" + file).c_str(), nullptr);
    imp->SetDataSource(source);
    source->Release();
    if (init) {
      EXPECT_EQ(imp->Init(), S_OK);
    }
    return imp;
  }

  // A transformer filter by class id, pushed in front of content when one
  // is given (the push's result goes to *pushResult, else it must succeed).
  static CVComRef<ICVContentImp> makeFilter(REFCLSID clsid, const CVComRef<ICVContentImp>& content = {},
                                          HRESULT* pushResult = nullptr) {
    CVComRef<ICVContentImp> filter;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp, filter.outVoid()), S_OK);
    if (filter && content) {
      const HRESULT hr = filter->PushContainedImp(content.get());
      if (pushResult) {
        *pushResult = hr;
      } else {
        EXPECT_EQ(hr, S_OK);
      }
    }
    return filter;
  }

  static TempRegistry* s_registry;
  static bool s_registered;
};

inline TempRegistry* XformComTest::s_registry = nullptr;
inline bool XformComTest::s_registered = false;

}  // namespace xformtest
