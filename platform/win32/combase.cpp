// COM runtime: per-thread initialisation count, activation of in-process
// servers named in HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, the table of
// loaded modules, task memory and GUID text forms.
#include "platform/win32/combase.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/winreg.h"

namespace {

// Creates COM objects on top of dlopen. CoCreateInstance gets a class factory from
// CoGetClassObject, which looks first among the classes the program registered, then takes a
// module path from the registry, finds or loads that module and calls its entry point. The
// initialisation count and mode belong to each thread, and a thread must initialise before it asks
// for a class. The two tables are shared by the whole process, each under its own mutex, and
// CoFreeUnusedLibraries drops the modules that agree to go.
thread_local int tInitCount = 0;
// Means something only while tInitCount is above zero; the first initialisation after that sets it
// anew.
thread_local DWORD tInitMode = 0;

struct LoadedModule {
  std::string path;  // as the registry names it
  void* handle;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;  // null: the module is never unloaded
};

// Recursive: a module's attach or detach code may itself create objects.
struct ModuleTable {
  std::recursive_mutex mutex;
  std::vector<LoadedModule> modules;
  // Counts dlopen calls, failed ones included, and never goes down when a module is unloaded.
  DWORD loads = 0;
};

// Class objects the program registered itself.
struct ProcessClass {
  CLSID clsid;
  // Carries one reference, taken by CoRegisterClassObject and given back by CoRevokeClassObject.
  IUnknown* object;
  // A bit mask: one bit in common with the requested context is enough for a match.
  DWORD context;
  DWORD cookie;
};
struct ProcessClassTable {
  std::mutex mutex;
  std::vector<ProcessClass> classes;
  DWORD nextCookie = 1;
};

// Allocated once and never destroyed, so the table remains usable while static objects are torn
// down at exit.
ProcessClassTable& processClasses() {
  static ProcessClassTable* t = new ProcessClassTable;
  return *t;
}

// The registered class object of clsid, with a reference; null when none.
IUnknown* findProcessClass(REFCLSID clsid, DWORD context) {
  ProcessClassTable& t = processClasses();
  std::lock_guard<std::mutex> guard(t.mutex);
  for (const ProcessClass& c : t.classes)
    if (c.clsid == clsid && (c.context & context)) {
      // The reference is taken under the lock; otherwise a revoke in another thread could release
      // the object before the caller holds it.
      c.object->AddRef();
      return c.object;
    }
  return nullptr;
}

ModuleTable& table() {
  static ModuleTable* t = new ModuleTable;  // modules may call in during exit
  return *t;
}

void debugLog(const char* what, const std::string& path, const char* detail) {
  if (std::getenv("CV_COM_DEBUG"))
    std::fprintf(stderr, "COM: %s %s: %s\n", what, path.c_str(), detail ? detail : "");
}

HRESULT serverPath(REFCLSID clsid, std::string& path) {
  // The longest key fits: 6 characters of prefix, 38 of GUID, 15 of suffix and the terminator make
  // 60.
  char key[64] = "CLSID\\";
  guidToString(clsid, key + 6);
  std::strcat(key, "\\InprocServer32");
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  DWORD type = 0, size = 0;
  // The first query asks only for type and size, the second reads the text. A missing, empty,
  // non-text or over 8192-byte value ends as REGDB_E_CLASSNOTREG.
  LONG r = RegQueryValueExA(k, nullptr, nullptr, &type, nullptr, &size);
  std::string value;
  if (r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size <= 8192) {
    value.resize(size);
    r = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size);
    // The stored size may count the terminator, so the text is cut at its first zero.
    if (r == ERROR_SUCCESS) value.resize(strnlen(value.data(), size));
  }
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || value.empty()) return REGDB_E_CLASSNOTREG;
  path = value;
  return S_OK;
}

// Finds or loads the module; caller holds the table's mutex.
HRESULT loadModule(ModuleTable& t, const std::string& path, LPFNGETCLASSOBJECT* entry) {
  for (const LoadedModule& m : t.modules)
    if (m.path == path) {
      *entry = m.getClassObject;
      return S_OK;
    }
  // RTLD_NOW makes an unresolved symbol fail here and not in a later call; RTLD_LOCAL keeps
  // modules that export the same entry names apart.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ++t.loads;
  if (!handle) {
    debugLog("cannot load", path, dlerror());
    return CO_E_DLLNOTFOUND;
  }
  for (const LoadedModule& m : t.modules)
    if (m.handle == handle) {  // the same file under another name
      // dlopen returned the known handle with its count raised. Giving that count back leaves one
      // per table entry, so the single dlclose in CoFreeUnusedLibraries balances it.
      dlclose(handle);
      *entry = m.getClassObject;
      return S_OK;
    }
  // Clears any older error, so that the message logged below belongs to this dlsym.
  dlerror();
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    debugLog("no DllGetClassObject in", path, dlerror());
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
  t.modules.push_back(LoadedModule{path, handle, getClassObject, canUnloadNow});
  *entry = getClassObject;
  return S_OK;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly the given number of digits, most significant first: "1F" gives 1 * 16 + 15 = 31. A
// terminator is no digit, so it stops there too.
bool hexField(const char* s, int digits, uint64_t& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    int d = hexValue(s[i]);
    if (d < 0) return false;
    out = out * 16 + uint64_t(d);
  }
  return true;
}

HRESULT guidFromWide(LPCOLESTR text, GUID* guid) {
  if (!guid) return E_INVALIDARG;
  if (!text) {  // as Windows: no text is the null GUID
    *guid = GUID_NULL;
    return S_OK;
  }
  // Room for 39 characters and a terminator, one more than a GUID has: an overlong text keeps its
  // extra character and is refused by stringToGuid instead of being cut to a valid one.
  char narrow[40];
  int n = 0;
  for (; n < 39 && text[n]; ++n) {
    // Tested before narrowing, which could turn a foreign character into a digit: 0x0141 would
    // become 0x41, an "A".
    if (text[n] > 0x7F) return CO_E_CLASSSTRING;
    narrow[n] = char(text[n]);
  }
  narrow[n] = '\0';
  return stringToGuid(narrow, guid) ? S_OK : CO_E_CLASSSTRING;
}

}  // namespace

void guidToString(const GUID& g, char out[39]) {
  std::snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
}

bool stringToGuid(const char* s, GUID* guid) {
  if (!s || !guid) return false;
  // Proves that 38 characters exist before the fixed positions below are read.
  for (int i = 0; i < 38; ++i)
    if (!s[i]) return false;
  if (s[38] || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-')
    return false;
  // Parsed into a local, so a bad digit late in the text leaves the caller's GUID as it was.
  GUID g;
  uint64_t v;
  if (!hexField(s + 1, 8, v)) return false;
  g.Data1 = uint32_t(v);
  if (!hexField(s + 10, 4, v)) return false;
  g.Data2 = uint16_t(v);
  if (!hexField(s + 15, 4, v)) return false;
  g.Data3 = uint16_t(v);
  // Positions of the eight byte pairs; the gap from 22 to 25 steps over the hyphen at 24.
  static const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hexField(s + offsets[i], 2, v)) return false;
    g.Data4[i] = uint8_t(v);
  }
  *guid = g;
  return true;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int size) {
  if (!text || size < 39) return 0;
  char narrow[39];
  guidToString(guid, narrow);
  for (int i = 0; i < 39; ++i) text[i] = OLECHAR(narrow[i]);
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) { return guidFromWide(text, clsid); }
HRESULT IIDFromString(LPCOLESTR text, IID* iid) { return guidFromWide(text, iid); }

// A repeated call in the same mode succeeds with S_FALSE and still needs its own CoUninitialize.
// Asking for the other mode while the count is above zero fails and leaves the count alone.
HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  DWORD mode = coInit & COINIT_APARTMENTTHREADED;
  if (tInitCount > 0 && mode != tInitMode) return RPC_E_CHANGED_MODE;
  tInitMode = mode;
  return ++tInitCount == 1 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// Surplus calls are ignored, and reaching zero unloads no module.
void CoUninitialize() {
  if (tInitCount > 0) --tInitCount;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID iid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (tInitCount == 0) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;  // in-process servers only
  // The lookup's reference is released once QueryInterface has answered; the caller keeps only the
  // one obtained through ppv.
  if (IUnknown* own = findProcessClass(clsid, context)) {
    HRESULT hr = own->QueryInterface(iid, ppv);
    own->Release();
    return hr;
  }
  std::string path;
  HRESULT hr = serverPath(clsid, path);
  if (FAILED(hr)) return hr;
  ModuleTable& t = table();
  // Held across DllGetClassObject so that CoFreeUnusedLibraries cannot unload
  // the module before the class object (a live object) exists.
  std::lock_guard<std::recursive_mutex> guard(t.mutex);
  LPFNGETCLASSOBJECT entry = nullptr;
  hr = loadModule(t, path, &entry);
  if (FAILED(hr)) return hr;
  return entry(clsid, iid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_NOINTERFACE;
  hr = factory->CreateInstance(outer, iid, ppv);
  // Released whether or not CreateInstance succeeded, as the factory was needed for this one call.
  factory->Release();
  return hr;
}

// Registering a class twice adds a second entry; lookups return the earliest one whose context
// matches.
HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN object, DWORD context, DWORD, DWORD* cookie) {
  if (!object || !cookie) return E_INVALIDARG;
  *cookie = 0;
  ProcessClassTable& t = processClasses();
  std::lock_guard<std::mutex> guard(t.mutex);
  object->AddRef();
  t.classes.push_back(ProcessClass{clsid, object, context, t.nextCookie});
  *cookie = t.nextCookie++;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    ProcessClassTable& t = processClasses();
    std::lock_guard<std::mutex> guard(t.mutex);
    for (size_t i = 0; i < t.classes.size(); ++i)
      if (t.classes[i].cookie == cookie) {
        object = t.classes[i].object;
        t.classes.erase(t.classes.begin() + long(i));
        break;
      }
  }
  if (!object) return CO_E_OBJNOTREG;
  object->Release();  // outside the lock: its destructor may call back
  return S_OK;
}

void CoFreeUnusedLibraries() {
  ModuleTable& t = table();
  std::lock_guard<std::recursive_mutex> guard(t.mutex);
  for (size_t i = 0; i < t.modules.size();) {
    // A copy, because the erase below destroys the entry while its handle is still needed.
    LoadedModule m = t.modules[i];
    if (m.canUnloadNow && m.canUnloadNow() == S_OK) {
      // Removed before dlclose, so that code running during the unload cannot find the departing
      // module in the table.
      t.modules.erase(t.modules.begin() + long(i));
      dlclose(m.handle);  // detach code may re-enter and change the table
      // Indexes may be stale after such a change, so the scan starts over.
      i = 0;
    } else {
      ++i;
    }
  }
}

DWORD comLoadedModuleCount() {
  ModuleTable& t = table();
  std::lock_guard<std::recursive_mutex> guard(t.mutex);
  return DWORD(t.modules.size());
}

DWORD comModuleLoadCount() {
  ModuleTable& t = table();
  std::lock_guard<std::recursive_mutex> guard(t.mutex);
  return t.loads;
}

// A size of zero becomes one byte, so null means only that memory ran out; in the realloc below it
// also avoids realloc's special treatment of size zero.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size) { return std::realloc(p, size ? size : 1); }
void CoTaskMemFree(LPVOID p) { std::free(p); }
