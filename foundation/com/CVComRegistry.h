// The registry side of the component layer: class keys under
// HKEY_CLASSES_ROOT\CLSID, component categories and the registration helpers
// that DllRegisterServer and DllUnregisterServer are made of.
//
// Layout (all under HKEY_CLASSES_ROOT, GUIDs in upper-case text form):
//   CLSID\{clsid}                 (default) = display name
//   CLSID\{clsid}\InprocServer32  (default) = module path, "ThreadingModel" = "Both"
//   CLSID\{clsid}                 "ext", "mimetype" (decoders, proxies) or
//                                 "ext", "desc", "mime" (export plug-ins) or
//                                 "protocol", "dialect" (data sources)
//   CLSID\{catid}                 (default) = category name (may be empty)
//   CLSID\{catid}                 "value" = REG_BINARY, member CLSIDs of 16
//                                 bytes in GUID memory order, newest first
#pragma once

#include <cstdint>

#include "foundation/com/CVComUnknown.h"
#include "foundation/support/CVStatus.h"
#include "platform/win32/winreg.h"

namespace Corvane {

// "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}" into 39 bytes.
constexpr size_t CV_GUID_TEXT_SIZE = 39;
void comGuidToText(REFGUID guid, char text[CV_GUID_TEXT_SIZE]);

// The registry entry of one class: HKEY_CLASSES_ROOT\CLSID\{clsid}.
class CVComRegEntry {
 public:
  virtual ~CVComRegEntry() {}
  // "name" is the key's default value, "path" the default value of
  // InprocServer32; *size is in/out. E_FAIL when absent or too large.
  virtual HRESULT getValue(const char* name, void* buffer, DWORD* size) = 0;
  // Writes a value (REG_BINARY when binary is set, else REG_SZ); writing
  // "path" also writes "ThreadingModel" = "Both".
  virtual HRESULT setValue(const char* name, const void* data, DWORD size, bool binary) = 0;
  virtual HRESULT addToCategory(REFGUID catid) = 0;
  virtual HRESULT removeFromCategory(REFGUID catid) = 0;
};

class CVComRegEntryWin : public CVComRegEntry {
 public:
  explicit CVComRegEntryWin(REFCLSID clsid) : m_clsid(clsid) {}
  ~CVComRegEntryWin() override;
  CVComRegEntryWin(const CVComRegEntryWin&) = delete;
  CVComRegEntryWin& operator=(const CVComRegEntryWin&) = delete;

  // Creates the key (all access) or opens it for reading; E_FAIL on failure.
  HRESULT open(bool create);
  HRESULT getValue(const char* name, void* buffer, DWORD* size) override;
  HRESULT setValue(const char* name, const void* data, DWORD size, bool binary) override;
  HRESULT addToCategory(REFGUID catid) override;
  HRESULT removeFromCategory(REFGUID catid) override;

 private:
  CLSID m_clsid;
  HKEY m_key = nullptr;
};

// A category as loaded from the registry; written back when released dirty.
class CVComCategory {
 public:
  // Loads the category; with create set an absent key is created and the
  // category marked dirty.
  CVComCategory(REFGUID catid, bool create);
  // As above with creation; a given name replaces the loaded one in memory
  // (an existing category's name is not rewritten).
  CVComCategory(REFGUID catid, const char* name);
  ~CVComCategory();  // release
  CVComCategory(const CVComCategory&) = delete;
  CVComCategory& operator=(const CVComCategory&) = delete;

  bool addMember(REFCLSID clsid);     // false when the list cannot grow
  bool removeMember(REFCLSID clsid);  // false when not a member
  // Writes the category back when dirty; the status of the write (0, or
  // 33101 when the key or a value could not be written).
  CV_STATUS release();

  const GUID& guid() const { return m_guid; }
  const char* name() const { return m_name; }
  const CLSID* members() const { return m_members; }
  uint32_t memberCount() const { return m_count; }
  bool isDirty() const { return m_dirty; }
  // False when the stored member list could not be read whole; such a
  // category is never written back, so no member is ever dropped.
  bool isComplete() const { return m_complete; }

 private:
  void load(bool create);

  GUID m_guid;
  char* m_name = nullptr;
  CLSID* m_members = nullptr;
  uint32_t m_count = 0;
  bool m_dirty = false;
  bool m_complete = true;
};

// Iterates over a copy of a category's members.
class CVComCatEnumerator {
 public:
  virtual ~CVComCatEnumerator() {}
  virtual const CLSID* first() = 0;
  virtual const CLSID* next() = 0;
};

class CVComCatEnumeratorXP : public CVComCatEnumerator {
 public:
  CVComCatEnumeratorXP(CLSID* members, uint32_t count) : m_members(members), m_count(count) {}
  ~CVComCatEnumeratorXP() override;
  CVComCatEnumeratorXP(const CVComCatEnumeratorXP&) = delete;
  CVComCatEnumeratorXP& operator=(const CVComCatEnumeratorXP&) = delete;
  const CLSID* first() override;
  const CLSID* next() override;
  uint32_t count() const { return m_count; }

 private:
  CLSID* m_members;  // owned (malloc)
  uint32_t m_count;
  uint32_t m_cursor = 0;
};

// Class keys of a class table. Registration: 0x800480EA (status 33002) when a
// class key or one of its values cannot be written.
HRESULT comRegisterClasses(const CVComClassEntry* table, const char* modulePath);
// Deletes the key tree of every row; S_OK (an absent key counts as removed)
// or the registry failure as an HRESULT (FACILITY_WIN32), at the first one.
HRESULT comUnregisterClasses(const CVComClassEntry* table);
LONG comDeleteClassKey(REFGUID guid);
// Deletes key\name with all its subkeys; the registry's own error number.
LONG comDeleteRegTree(HKEY key, const char* name);
// A new entry, opened (created when asked); null when either fails.
CVComRegEntryWin* comOpenClassRegEntry(REFCLSID clsid, bool create);

HRESULT comRegisterCategory(REFGUID catid, const char* name);
// Members of a category (an absent category gives an empty enumerator); null
// when out of memory.
CVComCatEnumeratorXP* comOpenCategoryEnumerator(REFGUID catid);
HRESULT comRegisterClassInCategory(REFCLSID clsid, REFGUID catid, const char* ext, const char* mimetype);
HRESULT comRegisterExporterInCategory(REFCLSID clsid, REFGUID catid, const char* ext, const char* desc,
                                      const char* mime);
// A data source's membership with its "protocol" and "dialect" (null: the
// empty text); E_INVALIDARG for a null protocol, 0x8004814D when the class
// key cannot be opened or made.
HRESULT comRegisterDataSourceInCategory(REFCLSID clsid, REFGUID catid, const char* protocol, const char* dialect);
// E_FAIL when the class is not a registered member of the category.
HRESULT comUnregisterClassFromCategory(REFCLSID clsid, REFGUID catid);

}  // namespace Corvane
