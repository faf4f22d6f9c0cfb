/*
 * Keeps COM classes and categories in the registry, both as keys under CLSID in HKEY_CLASSES_ROOT.
 * A category key holds its name as default value and its members as packed CLSIDs in "value"; a
 * class key holds its module path and descriptive values. A category is changed by loading it
 * whole into a CVComCategory, editing the array in memory and writing it back in release, which
 * deletes and rebuilds the key. For that reason a changed category that could not be read
 * completely is not written.
 */
#include "foundation/com/CVComRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace Corvane {

namespace {

// The category and name values are read with a first buffer of this size and
// then, when the registry reports more data, with one of the reported size.
constexpr DWORD kFirstReadSize = 2048;
// A value larger than this is not a category any registration wrote (a
// million members); it is treated as unreadable rather than allocated.
constexpr DWORD kMaxValueSize = 16u << 20;

// Classes and categories share this naming. out needs kKeyNameSize bytes: 6 for the prefix, the
// rest for the GUID text and its terminator.
void classKeyName(REFGUID guid, char* out) {
  char text[CV_GUID_TEXT_SIZE];
  comGuidToText(guid, text);
  std::snprintf(out, 6 + CV_GUID_TEXT_SIZE, "CLSID\\%s", text);
}
constexpr size_t kKeyNameSize = 6 + CV_GUID_TEXT_SIZE;

bool isNullGuid(REFGUID guid) { return guid == GUID_NULL; }

// Reads a whole value whatever its size. Returns the registry's result;
// ERROR_NOT_ENOUGH_MEMORY when the value is implausibly large or the buffer
// cannot be allocated.
LONG readWholeValue(HKEY key, const char* name, std::vector<uint8_t>& out) {
  try {
    out.assign(kFirstReadSize, 0);
    // size goes in as the capacity and comes back as the value's length. For 200 members, 3200
    // bytes, the first read reports ERROR_MORE_DATA and 3200, and the next round reads with
    // exactly that.
    DWORD size = kFirstReadSize;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, out.data(), &size);
    // The value may change between the two reads; a few rounds settle it.
    for (int round = 0; rc == ERROR_MORE_DATA && round < 4; ++round) {
      if (size > kMaxValueSize) return ERROR_NOT_ENOUGH_MEMORY;
      out.assign(size, 0);
      rc = RegQueryValueExA(key, name, nullptr, &type, out.data(), &size);
    }
    if (rc == ERROR_SUCCESS) out.resize(size);
    return rc;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG setText(HKEY key, const char* name, const char* text, DWORD type) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text), (DWORD)std::strlen(text) + 1);
}

}  // namespace

void comGuidToText(REFGUID g, char text[CV_GUID_TEXT_SIZE]) {
  std::snprintf(text, CV_GUID_TEXT_SIZE, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                (unsigned long)g.Data1, (unsigned)g.Data2, (unsigned)g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// ---------------------------------------------------------------- class entry

CVComRegEntryWin::~CVComRegEntryWin() {
  if (m_key != nullptr) RegCloseKey(m_key);
}

// Reopening closes the earlier handle first. Without create the key is opened for reading only, so
// an entry meant for setValue needs create; removeFromCategory works either way, because
// CVComCategory opens its own handles.
HRESULT CVComRegEntryWin::open(bool create) {
  if (m_key != nullptr) {
    RegCloseKey(m_key);
    m_key = nullptr;
  }
  char name[kKeyNameSize];
  classKeyName(m_clsid, name);
  LONG rc;
  if (create) {
    DWORD disposition = 0;
    rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         &m_key, &disposition);
  } else {
    rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, name, 0, KEY_READ, &m_key);
  }
  if (rc != ERROR_SUCCESS) {
    m_key = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

// Two names are special: "name" is the default value of the class key and "path" that of its
// InprocServer32 subkey. On entry *size is the buffer's capacity; a buffer that is too small gives
// E_FAIL, just as a missing value does.
HRESULT CVComRegEntryWin::getValue(const char* name, void* buffer, DWORD* size) {
  if (m_key == nullptr || name == nullptr || size == nullptr) return E_FAIL;
  HKEY key = m_key;
  HKEY sub = nullptr;
  const char* valueName = name;
  if (std::strcmp(name, "name") == 0) {
    valueName = "";
  } else if (std::strcmp(name, "path") == 0) {
    // Reading never creates the subkey: a class without one has no path.
    if (RegOpenKeyExA(m_key, "InprocServer32", 0, KEY_READ, &sub) != ERROR_SUCCESS) return E_FAIL;
    key = sub;
    valueName = "";
  }
  DWORD type = 0;
  LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, static_cast<BYTE*>(buffer), size);
  if (sub != nullptr) RegCloseKey(sub);
  return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CVComRegEntryWin::setValue(const char* name, const void* data, DWORD size, bool binary) {
  if (m_key == nullptr || name == nullptr) return E_FAIL;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  DWORD type = binary ? REG_BINARY : REG_SZ;
  if (std::strcmp(name, "name") == 0)
    return RegSetValueExA(m_key, "", 0, REG_SZ, bytes, size) == ERROR_SUCCESS ? S_OK : E_FAIL;
  if (std::strcmp(name, "path") == 0) {
    HKEY sub = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(m_key, "InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sub,
                        &disposition) != ERROR_SUCCESS)
      return E_FAIL;
    LONG rcPath = RegSetValueExA(sub, "", 0, type, bytes, size);
    LONG rcModel = setText(sub, "ThreadingModel", "Both", type);
    RegCloseKey(sub);
    return (rcPath == ERROR_SUCCESS && rcModel == ERROR_SUCCESS) ? S_OK : E_FAIL;
  }
  return RegSetValueExA(m_key, name, 0, type, bytes, size) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// The explicit release matters: it does the write and yields its status, which the destructor
// would discard. A category that is missing is created by that write.
HRESULT CVComRegEntryWin::addToCategory(REFGUID catid) {
  CVComCategory category(catid, false);
  if (!category.isComplete()) return statusToHResult(CV_COM_CATEGORY_WRITE);
  if (!category.addMember(m_clsid)) return E_FAIL;
  CV_STATUS status = category.release();
  return statusToHResult(status);
}

HRESULT CVComRegEntryWin::removeFromCategory(REFGUID catid) {
  CVComCategory category(catid, false);
  if (!category.isComplete()) return statusToHResult(CV_COM_CATEGORY_WRITE);
  if (!category.removeMember(m_clsid)) return E_FAIL;
  CV_STATUS status = category.release();
  return statusToHResult(status);
}

// ------------------------------------------------------------------ category

CVComCategory::CVComCategory(REFGUID catid, bool create) : m_guid(catid) { load(create); }

// name replaces the loaded one in memory only and does not set m_dirty. It is therefore written
// when load found no key and marked the object dirty, while an existing category keeps its stored
// name unless a member changes before release.
CVComCategory::CVComCategory(REFGUID catid, const char* name) : m_guid(catid) {
  load(true);
  if (name != nullptr) {
    char* copy = strdup(name);
    if (copy != nullptr) {
      std::free(m_name);
      m_name = copy;
    }
  }
}

// Writes changes still pending but loses the status; after an explicit release it does nothing.
CVComCategory::~CVComCategory() { release(); }

void CVComCategory::load(bool create) {
  if (isNullGuid(m_guid)) return;
  char name[kKeyNameSize];
  classKeyName(m_guid, name);
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, name, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND) {
      // The key may exist but could not be read: rewriting it would drop
      // whatever it holds.
      m_complete = false;
      return;
    }
    if (!create) return;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) == ERROR_SUCCESS)
      RegCloseKey(key);
    // Set even if the key could not be created: release tries again and reports the failure.
    m_dirty = true;
    return;
  }

  std::vector<uint8_t> data;
  rc = readWholeValue(key, "", data);
  if (rc == ERROR_SUCCESS) {
    // A stored string need not end with a terminator, so one is added. The memory comes from
    // malloc because release uses free.
    m_name = static_cast<char*>(std::malloc(data.size() + 1));
    if (m_name != nullptr) {
      std::memcpy(m_name, data.data(), data.size());
      m_name[data.size()] = '\0';
    } else {
      m_complete = false;
    }
  } else if (rc != ERROR_FILE_NOT_FOUND) {
    m_complete = false;
  }

  rc = readWholeValue(key, "value", data);
  if (rc == ERROR_SUCCESS) {
    // Only whole CLSIDs count: at 16 bytes each, 40 bytes give 2 members. A count of zero skips
    // the allocation, since malloc(0) may return null, which would look like a failure.
    uint32_t count = (uint32_t)(data.size() / sizeof(CLSID));
    if (count > 0) {
      m_members = static_cast<CLSID*>(std::malloc(count * sizeof(CLSID)));
      if (m_members != nullptr) {
        std::memcpy(m_members, data.data(), count * sizeof(CLSID));
        m_count = count;
      } else {
        m_complete = false;
      }
    }
  } else if (rc != ERROR_FILE_NOT_FOUND) {
    m_complete = false;
  }
  RegCloseKey(key);
}

// A class already listed keeps its place, though the category is still marked for rewriting. A new
// one goes to the front: adding A to B, C gives A, B, C. The old array is freed only after the
// copy, so a failed allocation leaves the list as it was.
bool CVComCategory::addMember(REFCLSID clsid) {
  char wanted[CV_GUID_TEXT_SIZE];
  char member[CV_GUID_TEXT_SIZE];
  comGuidToText(clsid, wanted);
  for (uint32_t i = 0; i < m_count; ++i) {
    comGuidToText(m_members[i], member);
    if (std::strcmp(wanted, member) == 0) {
      m_dirty = true;
      return true;
    }
  }
  CLSID* grown = static_cast<CLSID*>(std::malloc(((size_t)m_count + 1) * sizeof(CLSID)));
  if (grown == nullptr) return false;
  grown[0] = clsid;  // newest first
  if (m_count > 0) std::memcpy(grown + 1, m_members, (size_t)m_count * sizeof(CLSID));
  std::free(m_members);
  m_members = grown;
  ++m_count;
  m_dirty = true;
  return true;
}

bool CVComCategory::removeMember(REFCLSID clsid) {
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_members[i] == clsid) {
      // The last member fills the hole, so order is not kept: removing B from A, B, C, D gives A,
      // D, C.
      m_members[i] = m_members[m_count - 1];
      --m_count;
      m_dirty = true;
      return true;
    }
  }
  return false;
}

// Writes the category if it changed, then empties the object whatever the outcome; a failed write
// is not retried. Members added after this call would replace the stored list instead of extending
// it, so a further change needs a new object.
CV_STATUS CVComCategory::release() {
  CV_STATUS status = CV_OK;
  if (m_dirty && !isNullGuid(m_guid)) {
    if (!m_complete) {
      status = CV_COM_CATEGORY_WRITE;
    } else {
      char name[kKeyNameSize];
      classKeyName(m_guid, name);
      // Deleting also removes the old "value", which nothing below clears when m_count is 0.
      comDeleteRegTree(HKEY_CLASSES_ROOT, name);
      HKEY key = nullptr;
      DWORD disposition = 0;
      if (RegCreateKeyExA(HKEY_CLASSES_ROOT, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &key, &disposition) != ERROR_SUCCESS) {
        status = CV_COM_CATEGORY_WRITE;
      } else {
        if (setText(key, "", m_name ? m_name : "", REG_SZ) != ERROR_SUCCESS) status = CV_COM_CATEGORY_WRITE;
        if (m_count > 0 &&
            RegSetValueExA(key, "value", 0, REG_BINARY, reinterpret_cast<const BYTE*>(m_members),
                           (DWORD)(m_count * sizeof(CLSID))) != ERROR_SUCCESS)
          status = CV_COM_CATEGORY_WRITE;
        RegCloseKey(key);
      }
    }
  }
  m_dirty = false;
  std::free(m_name);
  m_name = nullptr;
  std::free(m_members);
  m_members = nullptr;
  m_count = 0;
  return status;
}

// ---------------------------------------------------------------- enumerator

CVComCatEnumeratorXP::~CVComCatEnumeratorXP() { std::free(m_members); }

// The pointers that first and next return point into the enumerator's own array and end with it.
// Call first to start or restart a walk.
const CLSID* CVComCatEnumeratorXP::first() {
  m_cursor = 1;
  return m_count > 0 ? &m_members[0] : nullptr;
}

const CLSID* CVComCatEnumeratorXP::next() {
  if (m_cursor >= m_count) return nullptr;
  return &m_members[m_cursor++];
}

// ------------------------------------------------------------------- helpers

HRESULT comRegisterClasses(const CVComClassEntry* table, const char* modulePath) {
  // The first failing row ends the loop; keys written for earlier rows stay.
  for (const CVComClassEntry* row = table; row != nullptr && row->clsid != nullptr; ++row) {
    CVComRegEntryWin* entry = comOpenClassRegEntry(*row->clsid, true);
    if (entry == nullptr) return statusToHResult(CV_COM_REGISTRY_WRITE);
    // A class without its module path cannot be loaded: that is a failed
    // registration, not a detail.
    HRESULT hr = modulePath ? entry->setValue("path", modulePath, (DWORD)std::strlen(modulePath) + 1, false) : E_FAIL;
    if (SUCCEEDED(hr) && row->name != nullptr)
      hr = entry->setValue("name", row->name, (DWORD)std::strlen(row->name) + 1, false);
    delete entry;
    if (FAILED(hr)) return statusToHResult(CV_COM_REGISTRY_WRITE);
  }
  return S_OK;
}

HRESULT comUnregisterClasses(const CVComClassEntry* table) {
  for (const CVComClassEntry* row = table; row != nullptr && row->clsid != nullptr; ++row) {
    LONG rc = comDeleteClassKey(*row->clsid);
    // Registry results are positive error numbers; as such they would read as
    // success, so they become failure HRESULTs. A key that is already gone is
    // what unregistration wants.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32((uint32_t)rc);
  }
  return S_OK;
}

LONG comDeleteClassKey(REFGUID guid) {
  char name[kKeyNameSize];
  classKeyName(guid, name);
  return comDeleteRegTree(HKEY_CLASSES_ROOT, name);
}

// Deletes the children before the key itself, since RegDeleteKeyA refuses a key that still has
// subkeys.
LONG comDeleteRegTree(HKEY key, const char* name) {
  HKEY sub = nullptr;
  LONG rc = RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &sub);
  if (rc != ERROR_SUCCESS) return rc;
  for (;;) {
    char child[257];
    DWORD childSize = sizeof(child);
    // The index stays 0 because each deleted child moves the others down, and a rising index would
    // skip some. A child that cannot be deleted must end the loop, or index 0 would return it
    // forever.
    rc = RegEnumKeyExA(sub, 0, child, &childSize, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    rc = comDeleteRegTree(sub, child);
    if (rc != ERROR_SUCCESS) {
      RegCloseKey(sub);
      return rc;
    }
  }
  RegCloseKey(sub);
  if (rc != ERROR_NO_MORE_ITEMS) return rc;
  return RegDeleteKeyA(key, name);
}

// The caller deletes the entry. Null stands alike for a failed allocation and for a key that could
// not be opened.
CVComRegEntryWin* comOpenClassRegEntry(REFCLSID clsid, bool create) {
  CVComRegEntryWin* entry = new (std::nothrow) CVComRegEntryWin(clsid);
  if (entry == nullptr) return nullptr;
  if (FAILED(entry->open(create))) {
    delete entry;
    return nullptr;
  }
  return entry;
}

// An existing category is loaded but not dirty, so release writes nothing. An unreadable one
// passes here too and is refused later by addToCategory.
HRESULT comRegisterCategory(REFGUID catid, const char* name) {
  CVComCategory category(catid, name);
  return statusToHResult(category.release());
}

// Hands out a copy, because the category frees its members when this function ends; a caller may
// thus change the category during the walk. A missing category gives an empty enumerator, while
// null means a failed allocation. The caller deletes the result.
CVComCatEnumeratorXP* comOpenCategoryEnumerator(REFGUID catid) {
  CVComCategory category(catid, false);
  uint32_t count = category.memberCount();
  CLSID* copy = nullptr;
  if (count > 0) {
    copy = static_cast<CLSID*>(std::malloc((size_t)count * sizeof(CLSID)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, category.members(), (size_t)count * sizeof(CLSID));
  }
  CVComCatEnumeratorXP* enumerator = new (std::nothrow) CVComCatEnumeratorXP(copy, count);
  if (enumerator == nullptr) std::free(copy);
  return enumerator;
}

namespace {

// Makes sure the category exists, adds the class, then writes the values to the class's key, not
// the category's. Null values are skipped, so an older value stays. A class joined to two
// categories with the same value names keeps those of the last join. A failure stops the rest but
// undoes nothing.
HRESULT joinCategory(REFCLSID clsid, REFGUID catid, const char* const* names, const char* const* values, int n) {
  HRESULT hr = comRegisterCategory(catid, nullptr);
  if (FAILED(hr)) return hr;
  CVComRegEntryWin* entry = comOpenClassRegEntry(clsid, true);
  if (entry == nullptr) return statusToHResult(CV_COM_CATEGORY_WRITE);
  hr = entry->addToCategory(catid);
  for (int i = 0; SUCCEEDED(hr) && i < n; ++i)
    if (values[i] != nullptr) hr = entry->setValue(names[i], values[i], (DWORD)std::strlen(values[i]) + 1, false);
  delete entry;
  return hr;
}

}  // namespace

HRESULT comRegisterClassInCategory(REFCLSID clsid, REFGUID catid, const char* ext, const char* mimetype) {
  const char* names[] = {"ext", "mimetype"};
  const char* values[] = {ext, mimetype};
  return joinCategory(clsid, catid, names, values, 2);
}

HRESULT comRegisterExporterInCategory(REFCLSID clsid, REFGUID catid, const char* ext, const char* desc,
                                      const char* mime) {
  const char* names[] = {"ext", "desc", "mime"};
  const char* values[] = {ext, desc, mime};
  return joinCategory(clsid, catid, names, values, 3);
}

HRESULT comRegisterDataSourceInCategory(REFCLSID clsid, REFGUID catid, const char* protocol, const char* dialect) {
  if (protocol == nullptr) return E_INVALIDARG;
  const char* names[] = {"protocol", "dialect"};
  // A null dialect is replaced because joinCategory skips nulls, which would leave an older
  // dialect in place.
  const char* values[] = {protocol, dialect != nullptr ? dialect : ""};
  return joinCategory(clsid, catid, names, values, 2);
}

HRESULT comUnregisterClassFromCategory(REFCLSID clsid, REFGUID catid) {
  CVComCatEnumeratorXP* members = comOpenCategoryEnumerator(catid);
  if (members == nullptr) return E_OUTOFMEMORY;
  // This result stands when the class is not listed or its key cannot be opened.
  HRESULT hr = E_FAIL;
  for (const CLSID* member = members->first(); member != nullptr; member = members->next()) {
    if (*member != clsid) continue;
    CVComRegEntryWin* entry = comOpenClassRegEntry(clsid, false);
    if (entry == nullptr) continue;
    hr = entry->removeFromCategory(catid);
    delete entry;
    break;
  }
  delete members;
  return hr;
}

}  // namespace Corvane
