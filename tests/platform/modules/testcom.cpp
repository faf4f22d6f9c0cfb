// A minimal in-process server with one class, written directly against the
// platform layer.
#include <atomic>
#include <cstring>
#include <string>

#include "counter.h"
#include "platform/win32/winmodule.h"
#include "platform/win32/winreg.h"
#include "testcom.h"

namespace {

// Every Thing and Factory counts here from construction to destruction, so a factory that a client
// still holds also keeps DllCanUnloadNow at S_FALSE.
std::atomic<int> gLiveObjects{0};
std::atomic<int> gLocks{0};
HMODULE gSelf = nullptr;

BOOL attach(HMODULE self) {
  // Kept because DllRegisterServer needs this handle to find the module's own path.
  gSelf = self;
  return TRUE;
}
BOOL detach(HMODULE) { return TRUE; }

template <class Base>
struct Counted : Base {
  // Starts at one: the code that creates the object owns the first reference and must release it.
  std::atomic<ULONG> refs{1};
  Counted() { ++gLiveObjects; }
  virtual ~Counted() { --gLiveObjects; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is copied first, since refs no longer exists after the delete.
    ULONG n = --refs;
    // The delete goes through Counted, so the derived object is destroyed properly only because
    // the destructor is virtual.
    if (n == 0) delete this;
    return n;
  }
};

struct Thing : Counted<ICVTestThing> {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_ICVTestThing) return E_NOINTERFACE;
    *ppv = static_cast<ICVTestThing*>(this);
    AddRef();
    return S_OK;
  }
  int STDMETHODCALLTYPE Value() override { return 42; }
};

struct Factory : Counted<IClassFactory> {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Thing* t = new Thing;
    HRESULT hr = t->QueryInterface(iid, ppv);
    // Drops the creation reference. After a successful query the count goes 1, 2, 1 and the caller
    // owns the object; after a failed one it goes 1, 0 and the object deletes itself.
    t->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? ++gLocks : --gLocks;
    return S_OK;
  }
};

std::string classKey() {
  // 32 hex digits, 4 hyphens, 2 braces and the terminator make 39.
  char text[39];
  guidToString(CLSID_CVTestThing, text);
  return std::string("CLSID\\") + text;
}

LONG setText(HKEY k, const char* name, const char* text) {
  // The size includes the terminator, so "Both" is stored as 5 bytes.
  return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1));
}

}  // namespace

CV_DLL_MAIN(attach, detach)

STDAPI CV_DLL_EXPORT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
  if (clsid != CLSID_CVTestThing) return CLASS_E_CLASSNOTAVAILABLE;
  Factory* f = new Factory;
  HRESULT hr = f->QueryInterface(iid, ppv);
  // Leaves the caller's reference as the only one, or destroys the factory if the query failed.
  f->Release();
  return hr;
}

STDAPI CV_DLL_EXPORT DllCanUnloadNow() { return gLiveObjects == 0 && gLocks == 0 ? S_OK : S_FALSE; }

STDAPI CV_DLL_EXPORT DllRegisterServer() {
  char path[512];
  if (GetModuleFileNameA(gSelf, path, sizeof path) == 0) return SELFREG_E_CLASS;
  HKEY k = nullptr, server = nullptr;
  // Creating the deeper key also creates the class key above it, which is why that one is only
  // opened below.
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, (classKey() + "\\InprocServer32").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &server, nullptr) != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  LONG r = setText(server, nullptr, path);
  if (r == ERROR_SUCCESS) r = setText(server, "ThreadingModel", "Both");
  RegCloseKey(server);
  if (r == ERROR_SUCCESS &&
      (r = RegOpenKeyExA(HKEY_CLASSES_ROOT, classKey().c_str(), 0, KEY_ALL_ACCESS, &k)) == ERROR_SUCCESS) {
    r = setText(k, nullptr, "Corvane test thing");
    RegCloseKey(k);
  }
  return r == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

STDAPI CV_DLL_EXPORT DllUnregisterServer() {
  // The subkey goes first, because RegDeleteKeyA refuses a key that still has subkeys. A key
  // already absent counts as removed, so unregistering twice succeeds.
  LONG r = RegDeleteKeyA(HKEY_CLASSES_ROOT, (classKey() + "\\InprocServer32").c_str());
  if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) r = RegDeleteKeyA(HKEY_CLASSES_ROOT, classKey().c_str());
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(DWORD(r));
}

extern "C" CV_DLL_EXPORT int cvtestCounterBump() { return cvtestCounterIncrement(); }
extern "C" CV_DLL_EXPORT HMODULE cvtestAttachedHandle() { return gSelf; }

// Creates the class through the COM runtime from inside a module, on the
// caller's thread: the module shares the program's initialisation.
extern "C" CV_DLL_EXPORT int cvtestCreateFromModule() {
  ICVTestThing* t = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_CVTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ICVTestThing,
                                reinterpret_cast<void**>(&t));
  // A failure HRESULT is negative, so a caller can tell it from the 42 of Value().
  if (FAILED(hr)) return hr;
  int v = t->Value();
  t->Release();
  return v;
}
