// cvregsvr [-u] MODULE...
// Registers (or with -u unregisters) each module by calling its
// DllRegisterServer (DllUnregisterServer) against the registry named by
// CV_REGISTRY. Silent on success; one line per failed module on stderr with
// the HRESULT in hex; exit status 1 when any module failed, 2 on bad usage.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/combase.h"

namespace {

typedef HRESULT (*EntryPoint)();

void usage() { std::fprintf(stderr, "usage: cvregsvr [-u] MODULE...\n"); }

void fail(const char* module, const char* what, HRESULT hr, const char* detail) {
  std::fprintf(stderr, "cvregsvr: %s: %s failed (0x%08X)%s%s\n", module, what, unsigned(hr), detail ? ": " : "",
               detail ? detail : "");
}

bool process(const char* module, bool unregister) {
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // A path, never a library search: "x.so" means the file in this folder.
  char resolved[PATH_MAX];
  std::string path = realpath(module, resolved) ? resolved : module;
  if (path.find('/') == std::string::npos) path = "./" + path;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fail(module, "loading", CO_E_DLLNOTFOUND, dlerror());
    return false;
  }
  dlerror();
  EntryPoint entry = reinterpret_cast<EntryPoint>(dlsym(handle, entryName));
  if (!entry) {
    fail(module, entryName, CO_E_ERRORINDLL, "no such entry point");
    dlclose(handle);
    return false;
  }
  HRESULT hr = entry();
  if (FAILED(hr)) fail(module, entryName, hr, nullptr);
  dlclose(handle);
  return SUCCEEDED(hr);
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  std::vector<const char*> modules;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    if (options && std::strcmp(argv[i], "--") == 0) {
      options = false;
    } else if (options && std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (options && argv[i][0] == '-' && argv[i][1]) {
      std::fprintf(stderr, "cvregsvr: unknown option %s\n", argv[i]);
      usage();
      return 2;
    } else {
      modules.push_back(argv[i]);
    }
  }
  if (modules.empty()) {
    usage();
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // registration code may create objects
  bool ok = true;
  for (const char* m : modules) ok = process(m, unregister) && ok;
  CoUninitialize();
  return ok ? 0 : 1;
}
