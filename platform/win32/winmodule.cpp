// Module services: the handle of a loaded module is its load address, as on
// Windows; its file name comes from the dynamic linker.
#include "platform/win32/winmodule.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/win32/winsync.h"

#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122L
#endif
#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif

// Any address inside a loaded module will do; dladdr finds the module around it and gives its
// base.
HMODULE moduleHandleOf(const void* address) {
  Dl_info info;
  if (!address || !dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

namespace {
std::string programPath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}
}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path;
  // The program headers lie inside the main executable, so their address yields the program's own
  // handle.
  HMODULE program = moduleHandleOf(reinterpret_cast<const void*>(getauxval(AT_PHDR)));
  if (!module || module == program) {
    path = programPath();
  } else {
    Dl_info info;
    // An address inside a module but not at its base is no handle and is refused.
    if (!dladdr(module, &info) || info.dli_fbase != module || !info.dli_fname) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      fileName[0] = '\0';
      return 0;
    }
    char resolved[PATH_MAX];
    path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  }
  // The terminator needs a byte too: a path of 10 characters fits in 11, while size 10 stores 9
  // characters and returns 10.
  if (path.size() < size) {
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return DWORD(path.size());
  }
  std::memcpy(fileName, path.data(), size - 1);  // truncated and terminated
  fileName[size - 1] = '\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}
