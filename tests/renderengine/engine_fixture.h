// What the engine tests share: a registry of the test's own with the engine
// component and the fake components registered by cvregsvr, the fakes'
// journal, and helpers to steer the fakes and create objects by class id.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVComRegistry.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "platform/win32/combase.h"
#include "support/io_tempdir.h"
#include "testkit/FakeComponents.h"
#include "testkit/PatternImage.h"
#include "testkit/TempRegistry.h"
#ifdef CV_MODULE_cvtest_dtdecoder
#include "CVTestDtDecoder.h"  // tests/com/modules
#endif

namespace Corvane {
namespace testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearFakeSettings();
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
  }
  // Subclasses release what they hold first: every fake made must be gone.
  void TearDown() override {
    EXPECT_TRUE(journal.allDestroyed()) << "a fake component was not released";
    clearFakeSettings();
    CoUninitialize();
  }

  // Registers the engine, then the fakes whose letters are given ("A,S";
  // empty: all of them), as cvregsvr does. Settings of the fakes' values
  // (CVFAKE_EXT_A, ...) must be made before.
  bool registerModules(const std::string& fakeClasses = "") { return registerEngine() && registerFakes(fakeClasses); }
  bool registerEngine() {
    std::string errors;
    const bool ok = reg.regsvr({CV_MODULE_cv_lib_sp_reng}, false, &errors) == 0;
    if (!ok) ADD_FAILURE() << errors;
    return ok;
  }
  bool registerFakes(const std::string& fakeClasses) {
    if (fakeClasses.empty()) unsetenv("CVFAKE_CLASSES");
    else setenv("CVFAKE_CLASSES", fakeClasses.c_str(), 1);
    std::string errors;
    const bool ok = reg.regsvr({CV_MODULE_cvtest_fakes}, false, &errors) == 0;
    if (!ok) ADD_FAILURE() << errors;
    unsetenv("CVFAKE_CLASSES");
    return ok;
  }

#ifdef CV_MODULE_cvtest_dtdecoder
  // The raw decoder component (cvtest_dtdecoder) registered and listed for
  // "raw" and "envi" in the content-imp category, as a decoder component's
  // registration writes it.
  bool registerRawDecoder() {
    std::string errors;
    if (reg.regsvr({CV_MODULE_cvtest_dtdecoder}, false, &errors) != 0) {
      ADD_FAILURE() << errors;
      return false;
    }
    return comRegisterClassInCategory(CLSID_CVTestRawDecoder, CATID_CVContentImpPlugins, "raw;envi",
                                      "application/x-raw") == S_OK;
  }
#endif

  static void set(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
  static void behave(char letter, const std::string& flags) {
    set(std::string("CVFAKE_BEHAVIOUR_") + letter, flags);
  }

  template <class T>
  static HRESULT create(REFCLSID clsid, REFIID iid, T** out) {
    *out = nullptr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(out));
  }

  // The engine by class id, as a host creates it.
  ICVRenderingEngine* newEngine() {
    ICVRenderingEngine* engine = nullptr;
    EXPECT_EQ(create(CLSID_CVRenderingEngine, IID_ICVRenderingEngine, &engine), S_OK);
    return engine;
  }

  // COM identity, for comparing objects reached through different paths.
  static IUnknown* identity(IUnknown* object) {
    if (object == nullptr) return nullptr;
    IUnknown* unknown = nullptr;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (unknown) unknown->Release();
    return unknown;
  }

  // Decodes a scene of the content at magnification 1 in the content's own
  // layout; S_OK and the pattern check when it could.
  static HRESULT decodeScene(ICVContentImp* content, double x, double y, double w, double h, bool* pattern) {
    CVvRasterProps props;
    props.size = sizeof props;
    HRESULT hr = content->GetRasterProps(&props);
    if (FAILED(hr)) return hr;
    CVvDecodeBufConfig config;
    config.init({x, y, w, h, 1.0}, props, false);
    if (config.alloc() == 0) return E_OUTOFMEMORY;
    hr = content->Decode(&config, 1, nullptr);
    if (pattern) *pattern = SUCCEEDED(hr) && showsPattern(config);
    return hr;
  }

  static void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  TempRegistry reg;
  fakes::FakeJournal journal;
  IoTempDir dir;

 private:
  static void clearFakeSettings() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.compare(0, 7, "CVFAKE_") == 0 && entry.compare(0, 15, "CVFAKE_JOURNAL=") != 0)
        names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& n : names) unsetenv(n.c_str());
  }
};

}  // namespace testing
}  // namespace Corvane
