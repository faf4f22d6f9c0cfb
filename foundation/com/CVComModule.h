// One component module (shared library): its class table, its category
// memberships, its path, and the exported entry points that COM and cvregsvr
// call. A module defines one CVComDllInfo (usually of a subclass) and puts
// CV_COM_MODULE(info) in one source file.
#pragma once

#include "foundation/com/CVComRegistry.h"
#include "foundation/com/CVComUnknown.h"
#include "platform/win32/combase.h"
#include "platform/win32/winmodule.h"

#ifndef DLL_PROCESS_DETACH
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u
#endif

namespace Corvane {

// A class's membership of a category, written at registration. Content
// classes write "ext" and "mimetype"; export plug-ins (exporter set) "ext",
// "desc" and "mime". The table ends with a row whose clsid is null.
struct CVComCategoryEntry {
  const CLSID* clsid;
  const CATID* catid;
  const char* categoryName;  // written only when the category is new
  const char* ext;
  const char* mimetype;
  const char* desc;
  const char* mime;
  bool exporter;
};

// A data source's membership of a category, with the "protocol" and
// "dialect" it serves (null dialect: the empty text). The table ends with a
// row whose clsid is null.
struct CVComDataSourceEntry {
  const CLSID* clsid;
  const CATID* catid;
  const char* protocol;
  const char* dialect;
};

class CVComDllInfo {
 public:
  explicit CVComDllInfo(const CVComClassEntry* classes, const CVComCategoryEntry* categories = nullptr,
                        const CVComDataSourceEntry* dataSources = nullptr)
      : m_classes(classes), m_categories(categories), m_dataSources(dataSources) {}
  virtual ~CVComDllInfo();
  CVComDllInfo(const CVComDllInfo&) = delete;
  CVComDllInfo& operator=(const CVComDllInfo&) = delete;

  virtual HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** out);
  // Class keys, then the data sources' memberships, then the other category
  // memberships, each table in its order (so a category lists the last row
  // first). Nothing more is written when the class keys fail; otherwise
  // every row is tried and the first failure is returned.
  virtual HRESULT registerServer();
  // Leaves the categories (data sources first), then deletes the class keys.
  virtual HRESULT unregisterServer();
  virtual HRESULT canUnloadNow();
  virtual HRESULT onProcessAttach() { return S_OK; }
  virtual HRESULT onProcessDetach() { return S_OK; }

  // Replaces the path by a copy (null clears it); CVUtilException(8) when the
  // copy cannot be allocated.
  void setModulePath(const char* path);
  const char* modulePath() const { return m_modulePath; }
  const CVComClassEntry* classTable() const { return m_classes; }
  const CVComCategoryEntry* categoryTable() const { return m_categories; }
  const CVComDataSourceEntry* dataSourceTable() const { return m_dataSources; }

 private:
  const CVComClassEntry* m_classes;
  const CVComCategoryEntry* m_categories;
  const CVComDataSourceEntry* m_dataSources;
  char* m_modulePath = nullptr;
};

// What DllMain does: on process attach stores the module's file name and
// calls onProcessAttach; on detach calls onProcessDetach. TRUE on success;
// other notifications answer FALSE. A hook that throws answers FALSE: no
// exception leaves a module's load or unload.
BOOL comDllMain(CVComDllInfo& info, HMODULE module, DWORD reason);

// Runs comDllMain's attach when the module's static objects are constructed
// and its detach when they are destroyed. Defined after the DllInfo in the
// same source file, it is constructed after it and destroyed before it.
class CVComModuleAttachment {
 public:
  CVComModuleAttachment(CVComDllInfo& info, const void* addressInModule);
  ~CVComModuleAttachment();
  CVComModuleAttachment(const CVComModuleAttachment&) = delete;
  CVComModuleAttachment& operator=(const CVComModuleAttachment&) = delete;

  // False when the attach failed. dlopen cannot be refused from here, so
  // the module refuses its entry points instead (CO_E_ERRORINDLL), as a DLL
  // whose DllMain answered FALSE is never loaded.
  bool loaded() const { return m_loaded; }

 private:
  CVComDllInfo& m_info;
  HMODULE m_module;
  bool m_loaded;
};

}  // namespace Corvane

#define CV_COM_EXPORT extern "C" CV_DLL_EXPORT

// The four exported entry points of a module over its DllInfo object, and
// the process attach/detach calls. Use once per module, at file scope, after
// the definition of info.
#define CV_COM_MODULE(info)                                                                          \
  static ::Corvane::CVComModuleAttachment cvComModuleAttachment_((info), static_cast<const void*>(&(info))); \
  CV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {                 \
    if (!cvComModuleAttachment_.loaded()) {                                                          \
      if (out) *out = nullptr;                                                                       \
      return CO_E_ERRORINDLL;                                                                        \
    }                                                                                                \
    return (info).getClassObject(clsid, iid, out);                                                   \
  }                                                                                                  \
  CV_COM_EXPORT HRESULT DllCanUnloadNow() {                                                          \
    return cvComModuleAttachment_.loaded() ? (info).canUnloadNow() : S_OK;                           \
  }                                                                                                  \
  CV_COM_EXPORT HRESULT DllRegisterServer() {                                                        \
    return cvComModuleAttachment_.loaded() ? (info).registerServer() : CO_E_ERRORINDLL;              \
  }                                                                                                  \
  CV_COM_EXPORT HRESULT DllUnregisterServer() {                                                      \
    return cvComModuleAttachment_.loaded() ? (info).unregisterServer() : CO_E_ERRORINDLL;            \
  }
