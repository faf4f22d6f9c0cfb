// Environments shared by name within the process (see cvoci.h). The table
// lives in this library because the library is loaded once per process, so
// every module that publishes or looks up an entry sees the same one.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/oci/ociimpl.h"

namespace cvoci {

namespace {

struct SharedEnvironment {
  OCIEnv* env;
  OCIError* err;
  OCICPool* pool;
  void* guard;
};

std::mutex& tableMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: handles may be freed at exit
  return *m;
}

std::map<std::string, SharedEnvironment>& table() {
  static auto* t = new std::map<std::string, SharedEnvironment>;
  return *t;
}

bool validName(const char* name) {
  if (name == nullptr) return false;
  const size_t n = std::strlen(name);
  if (n == 0 || n > CVOCI_SHARED_NAME_MAX) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = (unsigned char)name[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void forgetSharedHandle(const Header* h) {
  std::lock_guard<std::mutex> lock(tableMutex());
  auto& t = table();
  for (auto it = t.begin(); it != t.end();) {
    const SharedEnvironment& e = it->second;
    if (e.env == h || e.err == h || (e.pool != nullptr && e.pool == h)) it = t.erase(it);
    else ++it;
  }
}

}  // namespace cvoci

using namespace cvoci;

extern "C" {

sword CVOCIShareEnvironment(const char* name, OCIEnv* envhp, OCIError* errhp, OCICPool* poolhp, void* guard) {
  if (!isHandle(envhp, OCI_HTYPE_ENV) || !isHandle(errhp, OCI_HTYPE_ERROR) || errhp->env != envhp)
    return OCI_INVALID_HANDLE;
  if (poolhp != nullptr && (!isHandle(poolhp, OCI_HTYPE_CPOOL) || poolhp->env != envhp)) return OCI_INVALID_HANDLE;
  if (!validName(name)) return OCI_ERROR;
  std::lock_guard<std::mutex> lock(tableMutex());
  auto inserted = table().emplace(name, SharedEnvironment{envhp, errhp, poolhp, guard});
  return inserted.second ? OCI_SUCCESS : OCI_ERROR;
}

sword CVOCIWithdrawEnvironment(const char* name) {
  if (name == nullptr) return OCI_NO_DATA;
  std::lock_guard<std::mutex> lock(tableMutex());
  return table().erase(name) != 0 ? OCI_SUCCESS : OCI_NO_DATA;
}

sword CVOCIFindSharedEnvironment(const char* name, OCIEnv** envhp, OCIError** errhp, OCICPool** poolhp,
                                 void** guard) {
  if (name == nullptr) return OCI_NO_DATA;
  std::lock_guard<std::mutex> lock(tableMutex());
  auto it = table().find(name);
  if (it == table().end()) return OCI_NO_DATA;
  if (envhp != nullptr) *envhp = it->second.env;
  if (errhp != nullptr) *errhp = it->second.err;
  if (poolhp != nullptr) *poolhp = it->second.pool;
  if (guard != nullptr) *guard = it->second.guard;
  return OCI_SUCCESS;
}

}  // extern "C"
