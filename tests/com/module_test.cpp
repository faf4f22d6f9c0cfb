// The test component modules as a user meets them: registered by cvregsvr,
// created by class id, unregistered again; and two modules that both carry
// the foundation, loaded into one process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CVTestComponent.h"
#include "foundation/com/CVComModule.h"
#include "foundation/com/CVInterfaces.h"
#include "support/CVTestDoubles.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

const std::string kComponent = CV_MODULE_cvtest_component;
const std::string kMemobj = CV_MODULE_cv_lib_sp_reng;  // also serves the memory object

// A module loaded directly, as the COM runtime loads it.
struct Module {
  explicit Module(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle) {
      getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
      canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
      registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
      unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllUnregisterServer"));
    }
  }
  // Never unloaded, as the COM runtime keeps its modules: a module's own
  // statics (its registry store among them) stay reachable until exit.
  void* handle;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
};

// COM is initialised by whoever creates objects by class id, as a host does.
struct ComScope {
  ComScope() { EXPECT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0); }
  ~ComScope() { CoUninitialize(); }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ComModule, CvregsvrRegistersCreatesAndRemovesBothClasses) {
  ComScope com;
  TempRegistry reg;
  ASSERT_EQ(reg.regsvr({kComponent}), 0);
  ASSERT_EQ(reg.regsvr({kComponent}), 0);  // idempotent
  std::string text = reg.text();
  EXPECT_TRUE(contains(text,
                       "[HKEY_CLASSES_ROOT\\CLSID\\{78816167-BA60-47AA-B102-B78E26FA3489}]\n"
                       "@=\"Corvane test decoder\"\n"
                       "\"ext\"=\"tst;tsx\"\n"
                       "\"mimetype\"=\"image/x-cvtest\"\n"))
      << text;
  EXPECT_TRUE(contains(text,
                       "[HKEY_CLASSES_ROOT\\CLSID\\{78816167-BA60-47AA-B102-B78E26FA3489}\\InprocServer32]\n"
                       "@=\"" + kComponent + "\"\n"
                       "\"ThreadingModel\"=\"Both\"\n"))
      << text;
  EXPECT_TRUE(contains(text,
                       "[HKEY_CLASSES_ROOT\\CLSID\\{9DACEEDE-8DAA-4620-A7F3-33A4500FCB41}]\n"
                       "@=\"Corvane test exporter\"\n"
                       "\"ext\"=\"tsx\"\n"
                       "\"mime\"=\"image/x-cvtsx\"\n"))
      << text;
  EXPECT_FALSE(contains(text, "\"desc\""));
  // One copy of each member, the exporter (registered last) first.
  EXPECT_TRUE(contains(text,
                       "[HKEY_CLASSES_ROOT\\CLSID\\{C60067B8-E31C-42EC-B096-7CA3BAA4ECAF}]\n"
                       "@=\"Corvane test components\"\n"
                       "\"value\"=hex:de,ee,ac,9d,aa,8d,20,46,a7,f3,33,a4,50,0f,cb,41,67,61,81,78,60,ba,\\\n"
                       "  aa,47,b1,02,b7,8e,26,fa,34,89\n"))
      << text;

  ICVTransportFormat* format = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CVTestDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ICVTransportFormat,
                             reinterpret_cast<void**>(&format)),
            S_OK);
  EXPECT_EQ(format->SetTransportFormat("png"), S_OK);
  ICVDataSourceInfo* info = nullptr;
  ASSERT_EQ(format->QueryInterface(IID_ICVDataSourceInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_STREQ(info->GetName(), "png");
  info->Release();
  format->Release();

  ICVKeychain* exporter = nullptr;
  ASSERT_EQ(CVComAdaptor::CreateInstance(CLSID_CVTestExporter, nullptr, IID_ICVKeychain,
                                         reinterpret_cast<void**>(&exporter)),
            S_OK);
  EXPECT_EQ(exporter->GetCredentials(nullptr), E_NOTIMPL);
  exporter->Release();
  void* none = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CVTestExporter, nullptr, CLSCTX_INPROC_SERVER, IID_ICVMemoryObject, &none),
            E_NOINTERFACE);

  ASSERT_EQ(reg.regsvr({kComponent}, true), 0);
  text = reg.text();
  EXPECT_FALSE(contains(text, "{78816167-BA60-47AA-B102-B78E26FA3489}")) << text;
  EXPECT_FALSE(contains(text, "{9DACEEDE-8DAA-4620-A7F3-33A4500FCB41}")) << text;
  EXPECT_FALSE(contains(text, "\"value\"")) << text;
  EXPECT_EQ(CoCreateInstance(CLSID_CVTestDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &none),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(reg.regsvr({kComponent}, true), 0);  // nothing left to remove is no failure
}

TEST(ComModule, TwoModulesKeepTheirOwnTablesAndCounters) {
  Module component(kComponent);
  Module memobj(kMemobj);
  ASSERT_NE(component.handle, nullptr) << dlerror();
  ASSERT_NE(memobj.handle, nullptr) << dlerror();
  ASSERT_NE(component.getClassObject, memobj.getClassObject);

  void* out = nullptr;
  EXPECT_EQ(component.getClassObject(CLSID_CVTestDecoder, IID_ICVKeychain, &out), E_NOINTERFACE);
  EXPECT_EQ(component.getClassObject(CLSID_CVMemoryObject, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(memobj.getClassObject(CLSID_CVTestDecoder, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(component.canUnloadNow(), S_OK);
  EXPECT_EQ(memobj.canUnloadNow(), S_OK);
  int32_t ownLive = comLiveObjectCount();

  IClassFactory* factory = nullptr;
  ASSERT_EQ(component.getClassObject(CLSID_CVTestDecoder, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(component.canUnloadNow(), S_FALSE);  // the factory holds its module
  EXPECT_EQ(memobj.canUnloadNow(), S_OK);        // not the other one
  EXPECT_EQ(comLiveObjectCount(), ownLive);      // nor the program's foundation

  IUnknown* decoder = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&decoder)), S_OK);
  factory->Release();
  EXPECT_EQ(component.canUnloadNow(), S_FALSE);  // an object of it is alive
  decoder->Release();
  EXPECT_EQ(component.canUnloadNow(), S_OK);

  ASSERT_EQ(memobj.getClassObject(CLSID_CVMemoryObject, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(memobj.canUnloadNow(), S_FALSE);  // a server lock
  EXPECT_EQ(component.canUnloadNow(), S_OK);
  ASSERT_EQ(memobj.getClassObject(CLSID_CVMemoryObject, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(memobj.canUnloadNow(), S_OK);
}

// A registry that cannot be written or read makes the entry points fail with
// failure HRESULTs, never with a positive number that reads as success.
TEST(ComModule, RegistrationFailuresAreFailures) {
  Module component(kComponent);
  ASSERT_NE(component.handle, nullptr) << dlerror();
  TempRegistry reg;
  reg.write("");
  setenv("CV_REGISTRY", (reg.path() + "/under-a-file.reg").c_str(), 1);
  EXPECT_EQ(component.registerServer(), (HRESULT)0x800480EA);
  setenv("CV_REGISTRY", reg.dir().c_str(), 1);  // a folder cannot be read as a store
  HRESULT hr = component.unregisterServer();
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_CANTREAD));
  setenv("CV_REGISTRY", reg.path().c_str(), 1);
  unlink(reg.path().c_str());
  EXPECT_EQ(component.registerServer(), S_OK);
  EXPECT_EQ(component.unregisterServer(), S_OK);
}

// The fixture's registry serves the memory object by class id.
TEST(ComModule, MemoryObjectsAndDoublesByClassId) {
  ComScope com;
  ICVMemoryObject* m = nullptr;
  ASSERT_EQ(newTextObject("file:///data/x.ovx", &m, true), S_OK);
  EXPECT_STREQ(static_cast<const char*>(m->GetDataPtr()), "file:///data/x.ovx");
  m->Release();

  CVTestKeychain* keychain = new CVTestKeychain("pw");
  ICVMemoryObject* password = nullptr;
  ASSERT_EQ(keychain->GetCredentials(&password), S_OK);
  EXPECT_STREQ(static_cast<const char*>(password->GetDataPtr()), "pw");
  password->Release();
  keychain->Release();
}
