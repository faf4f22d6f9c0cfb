/*
 * Drives the COM runtime end to end against real modules: GUID text conversion, per-thread
 * initialisation, creating a class through the registry, loading and unloading its module, and
 * registering with cvregsvr. Tests that need the class registered run regsvr on a TempRegistry
 * first, except the last one, which reads a registry prepared by CTest. CoCreateInstance then
 * finds the module path under the class's InprocServer32 key, loads the module and asks its
 * factory for the object. The module table and its load counter belong to the whole process, so
 * tests compare them with values read beforehand. A thread must initialise COM before it creates
 * anything, and ComInit keeps that balanced within a scope.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "modules/counter.h"
#include "modules/testcom.h"
#include "platform/win32/combase.h"
#include "platform/win32/winmodule.h"
#include "platform/win32/winreg.h"
#include "testkit/TempRegistry.h"

namespace {

// Relative to HKEY_CLASSES_ROOT. RegistersAndUnregisters looks for this key after cvregsvr has
// run, and expects it gone after unregistering.
const char kThingKey[] = "CLSID\\{B3E0A9D1-7C42-4E8F-A1B2-C3D4E5F60718}";

// Widens char by char without decoding, so it suits ASCII text such as GUIDs only; s must not be
// null.
std::u16string wide(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// Absolute path with symbolic links resolved, the form in which the registry text and
// GetModuleFileNameA are expected to name a module. A path that cannot be resolved gives an empty
// string.
std::string realPath(const char* p) {
  char buf[PATH_MAX];
  return realpath(p, buf) ? buf : "";
}

// Registers clsid's server as the given path, as DllRegisterServer would.
void registerServer(const GUID& clsid, const char* path) {
  // A braced GUID has 38 characters, and the terminator makes 39.
  char text[39];
  guidToString(clsid, text);
  HKEY k = nullptr;
  // An ASSERT that fails here returns from this helper only; the calling test records the failure
  // and goes on.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + text + "\\InprocServer32").c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // With a null path the InprocServer32 key exists but has no default value, which is the noPath
  // case of FailuresAnswerHResults.
  if (path) {
    // The size of a REG_SZ value counts the terminator, hence the + 1.
    ASSERT_EQ(RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), DWORD(std::strlen(path) + 1)),
              ERROR_SUCCESS);
  }
  RegCloseKey(k);
}

// Initialises COM on the current thread for one scope. S_FALSE, given when the thread is already
// initialised, also counts as success and needs its own CoUninitialize. EXPECT is used because
// ASSERT returns from the function, which a constructor does not allow.
struct ComInit {
  ComInit() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  ~ComInit() { CoUninitialize(); }
};

// One full round: create the object, call it, release it. Any failure to create gives -1, while a
// working test object answers 42. No reference is left behind, so the module can be unloaded
// afterwards.
int createValue() {
  ICVTestThing* t = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_CVTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ICVTestThing,
                                reinterpret_cast<void**>(&t));
  if (FAILED(hr) || !t) return -1;
  int v = t->Value();
  t->Release();
  return v;
}

// Runs nm on the module and collects the dynamic symbols it defines itself. If nm cannot be
// started the set is empty, and the caller's comparison fails.
std::set<std::string> dynamicExports(const char* module) {
  std::set<std::string> names;
  std::string cmd = std::string(CV_NM) + " -D --defined-only '" + module + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // The name is the last word of an nm line: "0000000000001139 T DllCanUnloadNow" gives
    // "DllCanUnloadNow". In a line without a blank rfind gives npos, and npos + 1 is 0, so the
    // whole line is taken.
    names.insert(s.substr(s.rfind(' ') + 1));
  }
  pclose(p);
  return names;
}

}  // namespace

TEST(ComRuntime, GuidTextForms) {
  const GUID g = {0x0123ABCD, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
  OLECHAR text[39];
  // The result counts the terminator: 38 characters and 1. With room for only 38, as tried below,
  // nothing fits and the answer is 0.
  ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(std::u16string(text), wide("{0123ABCD-4E5F-6071-8293-A4B5C6D7E8F9}"));
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
  GUID back;
  ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, g);
  // Hex digits are accepted in lower case too, though the conversion to text writes upper case.
  ASSERT_EQ(IIDFromString(wide("{0123abcd-4e5f-6071-8293-a4b5c6d7e8f9}").c_str(), &back), S_OK);
  EXPECT_EQ(back, g);
  char narrow[39];
  guidToString(g, narrow);
  EXPECT_STREQ(narrow, "{0123ABCD-4E5F-6071-8293-A4B5C6D7E8F9}");
  GUID n = GUID_NULL;
  EXPECT_TRUE(stringToGuid(narrow, &n));
  EXPECT_EQ(n, g);
  EXPECT_EQ(CLSIDFromString(nullptr, &back), S_OK);  // as Windows: no text, null GUID
  EXPECT_EQ(back, GUID_NULL);

  // Each text breaks one rule: empty, no braces, no closing brace, text after it, a last group too
  // short, a letter beyond F, a group too long, a colon for a dash, round brackets, a blank or a
  // sign in place of a digit. The last two would pass a parser built on strtoul or sscanf, which
  // accept leading blanks and signs.
  for (const char* bad : {"", "0123ABCD-4E5F-6071-8293-A4B5C6D7E8F9", "{0123ABCD-4E5F-6071-8293-A4B5C6D7E8F9",
                          "{0123ABCD-4E5F-6071-8293-A4B5C6D7E8F9}x", "{0123ABCD-4E5F-6071-8293-A4B5C6D7E8F}",
                          "{0123ABCG-4E5F-6071-8293-A4B5C6D7E8F9}", "{0123ABCD-4E5F-6071-82934-A4B5C6D7E8F9}",
                          "{0123ABCD:4E5F-6071-8293-A4B5C6D7E8F9}", "(0123ABCD-4E5F-6071-8293-A4B5C6D7E8F9)",
                          "{ 123ABCD-4E5F-6071-8293-A4B5C6D7E8F9}", "{0123ABCD-4E5F-6071-8293-A4B5C6D7E8+9}"}) {
    // Starts as g because a refused text must leave the caller's GUID as it was.
    GUID out = g;
    EXPECT_EQ(CLSIDFromString(wide(bad).c_str(), &out), CO_E_CLASSSTRING) << bad;
    EXPECT_EQ(IIDFromString(wide(bad).c_str(), &out), CO_E_CLASSSTRING) << bad;
    EXPECT_FALSE(stringToGuid(bad, &out)) << bad;
    EXPECT_EQ(out, g) << bad;
  }
  std::u16string nonAscii = wide("{0123ABCD-4E5F-6071-8293-A4B5C6D7E8F9}");
  nonAscii[1] = u'\uFF10';  // fullwidth digit zero
  EXPECT_EQ(CLSIDFromString(nonAscii.c_str(), &back), CO_E_CLASSSTRING);

  void* p = CoTaskMemAlloc(16);
  ASSERT_NE(p, nullptr);
  // Marks the old block: growing it from 16 to 4096 bytes may move it, and byte 15, the last of
  // the old ones, must come along.
  std::memset(p, 7, 16);
  p = CoTaskMemRealloc(p, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 7);
  CoTaskMemFree(p);
}

TEST(ComRuntime, InitialisationIsPerThread) {
  TempRegistry reg;
  ASSERT_EQ(reg.regsvr({CV_MODULE_cvtest_com}), 0);
  // A new thread starts uninitialised whatever the test's main thread has done before.
  std::thread([] {
    // Points at itself just to be non-null, so the nullptr check below proves that the failing
    // call cleared it.
    void* out = &out;
    EXPECT_EQ(CoCreateInstance(CLSID_CVTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ICVTestThing, &out),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CoGetClassObject(CLSID_CVTestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &out),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE still adds to the thread's count. The refused change of mode that follows does not,
    // so two CoUninitialize calls are enough to end it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(createValue(), 42);
    CoUninitialize();
    EXPECT_EQ(createValue(), 42);  // still once initialised
    CoUninitialize();
    EXPECT_EQ(createValue(), -1);
  }).join();
}

TEST(ComRuntime, CreatesRegisteredClassLoadingItsModuleOnce) {
  TempRegistry reg;
  ASSERT_EQ(reg.regsvr({CV_MODULE_cvtest_com}), 0);
  // The path is stored resolved, as the key's default value, with ThreadingModel directly after
  // it.
  EXPECT_NE(reg.text().find("@=\"" + realPath(CV_MODULE_cvtest_com) + "\"\n\"ThreadingModel\"=\"Both\"\n"),
            std::string::npos)
      << reg.text();
  ComInit com;
  CoFreeUnusedLibraries();  // nothing of an earlier test stays loaded
  // The counter runs on for the life of the process, so only its growth from here means anything.
  DWORD loads = comModuleLoadCount();
  EXPECT_EQ(createValue(), 42);
  EXPECT_EQ(createValue(), 42);
  std::vector<std::thread> threads;
  // Two creations above and 6 * 20 = 120 here make 122 objects, yet the counter may grow by one
  // only. Threads that race for the module must find the one already loaded.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([] {
      ComInit threadCom;
      for (int i = 0; i < 20; ++i) EXPECT_EQ(createValue(), 42);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(comModuleLoadCount(), loads + 1);

  // What the module's factory answers comes back unchanged.
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CVTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &out),
            E_NOINTERFACE);
  // Not an object, only a non-null pointer. That is enough because the factory has to refuse
  // aggregation without calling through it.
  IUnknown* outer = reinterpret_cast<IUnknown*>(&out);
  EXPECT_EQ(CoCreateInstance(CLSID_CVTestThing, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_CVTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_INVALIDARG);

  // A live object keeps its module loaded; once released it may go.
  ICVTestThing* t = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CVTestThing, nullptr, CLSCTX_ALL, IID_ICVTestThing, reinterpret_cast<void**>(&t)),
            S_OK);
  // Taken while t is alive, so the test module is part of the count; after the release it must
  // drop by exactly one.
  DWORD loaded = comLoadedModuleCount();
  CoFreeUnusedLibraries();
  EXPECT_EQ(comLoadedModuleCount(), loaded);
  EXPECT_EQ(t->Value(), 42);
  t->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(comLoadedModuleCount(), loaded - 1);
  // With RTLD_NOLOAD dlopen gives a handle only if the library is already in the process. Null
  // shows that it was really unloaded and not just dropped from the table.
  EXPECT_EQ(dlopen(CV_MODULE_cvtest_com, RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(createValue(), 42);  // loads it again
  EXPECT_EQ(comModuleLoadCount(), loads + 2);
}

// One COM runtime per process: a module creating objects on a thread the
// program initialised is initialised too, and uses the same module table.
TEST(ComRuntime, ModulesShareTheProgramsRuntime) {
  TempRegistry reg;
  ASSERT_EQ(reg.regsvr({CV_MODULE_cvtest_com}), 0);
  void* lib = dlopen(CV_MODULE_cvtest_com, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto create = reinterpret_cast<CreateFromModuleFn>(dlsym(lib, "cvtestCreateFromModule"));
  ASSERT_NE(create, nullptr);
  // This thread must not be initialised yet, so earlier tests have to leave COM balanced. The
  // module passes the HRESULT back as an int.
  EXPECT_EQ(create(), int(CO_E_NOTINITIALIZED));
  {
    // The inner scope ends COM on this thread before the module is closed.
    ComInit com;
    DWORD loads = comModuleLoadCount();
    EXPECT_EQ(create(), 42);
    EXPECT_EQ(createValue(), 42);
    EXPECT_EQ(create(), 42);
    // No load or one, because an earlier test may have left the module in the table.
    EXPECT_LE(comModuleLoadCount(), loads + 1);
  }
  dlclose(lib);
}

TEST(ComRuntime, FailuresAnswerHResults) {
  TempRegistry reg;
  ComInit com;
  // The four GUIDs differ in their last byte only, and each stands for one way to fail: not
  // registered, registered without a path, path without a file, module without the entry point.
  const GUID unknown = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  const GUID noPath = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};
  const GUID missing = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x57}};
  const GUID noEntry = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x58}};
  const std::string gone = reg.dir() + "/libgone.so";
  registerServer(noPath, nullptr);
  registerServer(missing, gone.c_str());
  // The twin module loads but exports no DllGetClassObject, as ModulesKeepTheirStaticsApart
  // verifies.
  registerServer(noEntry, CV_MODULE_cvtest_twin);
  ASSERT_EQ(reg.regsvr({CV_MODULE_cvtest_com}), 0);
  // In the last case the class is registered, but only as an in-process server, so asking for a
  // local server finds nothing.
  struct Case {
    const GUID* clsid;
    DWORD context;
    HRESULT expected;
  } cases[] = {
      {&unknown, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {&noPath, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {&missing, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {&noEntry, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {&CLSID_CVTestThing, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    void* out = &out;
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, c.context, IID_IUnknown, &out), c.expected);
    EXPECT_EQ(out, nullptr);
  }

  // The loader's reason goes to stderr only when asked for.
  unsetenv("CV_COM_DEBUG");
  testing::internal::CaptureStderr();
  void* out = nullptr;
  CoCreateInstance(missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("CV_COM_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  // The same call as before, with only the variable changed in between, so the setting has to take
  // effect without a restart.
  CoCreateInstance(missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out);
  std::string logged = testing::internal::GetCapturedStderr();
  unsetenv("CV_COM_DEBUG");
  EXPECT_NE(logged.find(gone), std::string::npos) << logged;
  EXPECT_NE(logged.find("No such file"), std::string::npos) << logged;
}

TEST(ComRuntime, ModuleHandleAndFileName) {
  void* lib = dlopen(CV_MODULE_cvtest_com, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto attached = reinterpret_cast<AttachedHandleFn>(dlsym(lib, "cvtestAttachedHandle"));
  // Serves only as an address inside the module, from which moduleHandleOf must find the same
  // handle.
  void* entry = dlsym(lib, "DllGetClassObject");
  ASSERT_TRUE(attached && entry);
  HMODULE self = attached();  // what its attach code received
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self, moduleHandleOf(entry));
  // createValue is part of the test program, so its handle has to differ from the module's.
  EXPECT_NE(self, moduleHandleOf(reinterpret_cast<void*>(&createValue)));

  char name[PATH_MAX];
  const std::string expected = realPath(CV_MODULE_cvtest_com);
  EXPECT_EQ(GetModuleFileNameA(self, name, sizeof name), expected.size());
  EXPECT_EQ(std::string(name), expected);
  // Five bytes hold four characters and the terminator. The result is then the buffer size and not
  // a length, which is how a caller notices the cut.
  EXPECT_EQ(GetModuleFileNameA(self, name, 5), 5u);  // truncated, still terminated
  EXPECT_EQ(std::string(name), expected.substr(0, 4));
  EXPECT_GT(GetModuleFileNameA(nullptr, name, sizeof name), 0u);
  EXPECT_EQ(std::string(name), realPath("/proc/self/exe"));
  int local = 0;
  // The address of a local variable belongs to no loaded module, so the lookup has to fail.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), name, sizeof name), 0u);
  dlclose(lib);
}

// Modules that link the same static library keep their own copy of its
// globals, even though the program exports one of its own.
TEST(ComRuntime, ModulesKeepTheirStaticsApart) {
  int mine = cvtestCounterIncrement();
  void* a = dlopen(CV_MODULE_cvtest_com, RTLD_NOW | RTLD_LOCAL);
  void* b = dlopen(CV_MODULE_cvtest_twin, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(a && b) << dlerror();
  auto bumpA = reinterpret_cast<CounterBumpFn>(dlsym(a, "cvtestCounterBump"));
  auto bumpB = reinterpret_cast<CounterBumpFn>(dlsym(b, "cvtestCounterBump"));
  ASSERT_TRUE(bumpA && bumpB);
  // The module's counter is checked by its step only, the twin's by its value: 1 means that
  // neither the program's increment nor the two in the other module reached it.
  int a1 = bumpA(), a2 = bumpA(), b1 = bumpB();
  EXPECT_EQ(a2, a1 + 1);
  EXPECT_EQ(b1, 1);
  EXPECT_EQ(cvtestCounter, mine);
  EXPECT_EQ(dlsym(a, "cvtestCounterIncrement"), dlsym(RTLD_DEFAULT, "cvtestCounterIncrement"));  // only the program's
  dlclose(a);
  dlclose(b);

  // Compares whole sets, so a helper that becomes visible by accident fails the test just as a
  // missing entry point does.
  EXPECT_EQ(dynamicExports(CV_MODULE_cvtest_com),
            (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer",
                                   "cvtestAttachedHandle", "cvtestCounterBump", "cvtestCreateFromModule"}));
  EXPECT_EQ(dynamicExports(CV_MODULE_cvtest_twin), (std::set<std::string>{"DllCanUnloadNow", "cvtestCounterBump"}));
}

TEST(Cvregsvr, RegistersAndUnregisters) {
  TempRegistry reg;
  HKEY k = nullptr;
  ASSERT_EQ(reg.regsvr({CV_MODULE_cvtest_com}), 0);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, kThingKey, 0, KEY_READ, &k), ERROR_SUCCESS);
  char name[64];
  DWORD size = sizeof name;
  EXPECT_EQ(RegQueryValueExA(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Corvane test thing");
  RegCloseKey(k);
  ASSERT_EQ(reg.regsvr({CV_MODULE_cvtest_com}), 0);  // idempotent

  std::string errors;
  EXPECT_EQ(reg.regsvr({CV_MODULE_cvtest_com}, true, &errors), 0);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, kThingKey, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);

  // Each failing module gets one line; the others are still registered.
  const std::string gone = reg.dir() + "/libgone.so";
  // The good module stands between the two bad ones, which shows that a failure neither stops the
  // run nor undoes a registration.
  EXPECT_EQ(reg.regsvr({gone, CV_MODULE_cvtest_com, CV_MODULE_cvtest_twin}, false, &errors), 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
  EXPECT_NE(errors.find(gone + ": loading failed (0x800401F8)"), std::string::npos) << errors;
  EXPECT_NE(errors.find(std::string(CV_MODULE_cvtest_twin) + ": DllRegisterServer failed (0x800401F9)"),
            std::string::npos)
      << errors;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, kThingKey, 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  // No modules at all is a usage error with exit code 2, apart from the 1 for modules that failed.
  EXPECT_EQ(reg.regsvr({}, false, &errors), 2);
  EXPECT_NE(errors.find("usage: cvregsvr [-u] MODULE..."), std::string::npos);
}

// Under CTest the suite reads the registry the platform_com fixture filled
// with cvregsvr; run by hand without CV_REGISTRY there is nothing to read.
TEST(ComFixture, ClassRegisteredByTheFixture) {
  const char* shared = std::getenv("CV_REGISTRY");
  // Any other registry file also skips the test, so it never judges one that the fixture did not
  // fill.
  if (!shared || std::string(shared).find("/registry/platform_com.reg") == std::string::npos)
    GTEST_SKIP() << "run through ctest";
  ComInit com;
  EXPECT_EQ(createValue(), 42);
}
