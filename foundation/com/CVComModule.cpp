/*
 * Carries a module from load to unload, and in and out of the registry. The attachment object runs
 * comDllMain's attach, which stores the file path in the info object; registerServer later writes
 * that path into the class keys, so registration depends on an earlier attach. Both directions
 * walk the same null-terminated tables, but class keys come first when registering and last when
 * unregistering.
 */
#include "foundation/com/CVComModule.h"

#include <cstdlib>
#include <cstring>

#include "foundation/support/CVStatus.h"

namespace Corvane {

CVComDllInfo::~CVComDllInfo() { std::free(m_modulePath); }

void CVComDllInfo::setModulePath(const char* path) {
  // The copy is made before the old path is freed, so a failed allocation leaves the old path
  // intact and path may be m_modulePath itself.
  char* copy = nullptr;
  if (path != nullptr) {
    copy = strdup(path);
    if (copy == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  std::free(m_modulePath);
  m_modulePath = copy;
}

HRESULT CVComDllInfo::getClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return comGetClassObject(m_classes, clsid, iid, out);
}

HRESULT CVComDllInfo::canUnloadNow() { return comCanUnloadNow(); }

HRESULT CVComDllInfo::registerServer() {
  HRESULT first = comRegisterClasses(m_classes, m_modulePath);
  if (FAILED(first)) return first;
  for (const CVComDataSourceEntry* row = m_dataSources; row != nullptr && row->clsid != nullptr; ++row) {
    HRESULT hr = comRegisterDataSourceInCategory(*row->clsid, *row->catid, row->protocol, row->dialect);
    if (SUCCEEDED(first) && FAILED(hr)) first = hr;
  }
  for (const CVComCategoryEntry* row = m_categories; row != nullptr && row->clsid != nullptr; ++row) {
    // The name has to go in here: the join below also creates a missing category, but without a
    // name.
    HRESULT hr = comRegisterCategory(*row->catid, row->categoryName);
    if (SUCCEEDED(hr))
      hr = row->exporter ? comRegisterExporterInCategory(*row->clsid, *row->catid, row->ext, row->desc, row->mime)
                         : comRegisterClassInCategory(*row->clsid, *row->catid, row->ext, row->mimetype);
    if (SUCCEEDED(first) && FAILED(hr)) first = hr;
  }
  return first;
}

HRESULT CVComDllInfo::unregisterServer() {
  HRESULT categoryFailure = S_OK;
  // E_FAIL only says the class was not a member; that is the goal anyway.
  // A category that could not be written back is a real failure.
  auto leave = [&](REFCLSID clsid, REFGUID catid) {
    HRESULT hr = comUnregisterClassFromCategory(clsid, catid);
    if (FAILED(hr) && hr != E_FAIL && SUCCEEDED(categoryFailure)) categoryFailure = hr;
  };
  // Categories come before the class keys because leaving one opens the class's key; with that key
  // gone the call gives E_FAIL, which leave ignores, and the membership would stay.
  for (const CVComDataSourceEntry* row = m_dataSources; row != nullptr && row->clsid != nullptr; ++row)
    leave(*row->clsid, *row->catid);
  for (const CVComCategoryEntry* row = m_categories; row != nullptr && row->clsid != nullptr; ++row)
    leave(*row->clsid, *row->catid);
  HRESULT hr = comUnregisterClasses(m_classes);
  return FAILED(hr) ? hr : categoryFailure;
}

BOOL comDllMain(CVComDllInfo& info, HMODULE module, DWORD reason) {
  if (reason == DLL_PROCESS_ATTACH) {
    char path[512];
    DWORD n = GetModuleFileNameA(module, path, sizeof(path));
    // A result equal to the buffer size means a truncated path, which would be registered as the
    // wrong file.
    if (n == 0 || n >= sizeof(path)) return FALSE;
    try {
      info.setModulePath(path);
      return SUCCEEDED(info.onProcessAttach()) ? TRUE : FALSE;
    } catch (...) {
      return FALSE;  // an exception here would end the loading process
    }
  }
  if (reason == DLL_PROCESS_DETACH) {
    try {
      return SUCCEEDED(info.onProcessDetach()) ? TRUE : FALSE;
    } catch (...) {
      return FALSE;
    }
  }
  return FALSE;
}

CVComModuleAttachment::CVComModuleAttachment(CVComDllInfo& info, const void* addressInModule)
    : m_info(info), m_module(moduleHandleOf(addressInModule)) {
  m_loaded = comDllMain(m_info, m_module, DLL_PROCESS_ATTACH) != FALSE;
}

// Detach runs even when attach failed, so onProcessDetach has to cope with that.
CVComModuleAttachment::~CVComModuleAttachment() { comDllMain(m_info, m_module, DLL_PROCESS_DETACH); }

}  // namespace Corvane
