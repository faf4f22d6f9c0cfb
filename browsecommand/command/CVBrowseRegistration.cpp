/*
 * Registers and removes one in-process COM class from a table of registry rows. Registration walks
 * the table in order, creating each row's key and storing its value if it has one. The first row
 * that fails ends the walk and starts the full removal, which deletes whole key trees rather than
 * single rows.
 */
#include "browsecommand/command/CVBrowseRegistration.h"

#include <cstring>
#include <initializer_list>

#include "foundation/com/CVComRegistry.h"
#include "platform/win32/winreg.h"

namespace Corvane {

namespace {

const char kClassKey[] = "CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}";
const char kProgId[] = "AddTesselData.BrowseCommand.1";
const char kIndependentProgId[] = "AddTesselData.BrowseCommand";
const char kModule[] = "%MODULE%";

struct ScriptRow {
  const char* key;
  const char* valueName;  // null: the key's default value
  const char* value;      // null: the key alone
};

const ScriptRow kScript[] = {
    {"AddTesselData.BrowseCommand.1", nullptr, "BrowseCommand Class"},
    {"AddTesselData.BrowseCommand.1\\CLSID", nullptr, "{B38397A2-517B-40f2-A4E0-7C3C58435671}"},
    {"AddTesselData.BrowseCommand", nullptr, "BrowseCommand Class"},
    {"AddTesselData.BrowseCommand\\CLSID", nullptr, "{B38397A2-517B-40f2-A4E0-7C3C58435671}"},
    {"AddTesselData.BrowseCommand\\CurVer", nullptr, "AddTesselData.BrowseCommand.1"},
    {kClassKey, nullptr, "BrowseCommand Class"},
    {"CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\Implemented Categories\\{B56A7C42-83D4-11D2-A2E9-080009B6F22B}",
     nullptr, nullptr},
    {"CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\ProgID", nullptr, "AddTesselData.BrowseCommand.1"},
    {"CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\VersionIndependentProgID", nullptr, "AddTesselData.BrowseCommand"},
    {"CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\InprocServer32", nullptr, kModule},
    {"CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\InprocServer32", "ThreadingModel", "Apartment"},
    {"CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\TypeLib", nullptr, "{42532163-FED4-4fd2-9D60-C0D17325C981}"},
};

LONG writeRow(const ScriptRow& row, const char* modulePath) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, row.key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  if (row.value) {
    // The placeholder is matched against the whole value, so a row that held it inside a longer
    // text would be stored as it stands.
    const char* value = std::strcmp(row.value, kModule) == 0 ? modulePath : row.value;
    // REG_SZ data counts its terminating null, hence the + 1: "Apartment" is passed as 10 bytes.
    rc = RegSetValueExA(key, row.valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                        DWORD(std::strlen(value) + 1));
  }
  RegCloseKey(key);
  return rc;
}

LONG removeTree(const char* key) {
  const LONG rc = comDeleteRegTree(HKEY_CLASSES_ROOT, key);
  // A missing key counts as removed, so the rollback also succeeds for keys that registration had
  // not reached yet.
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace

HRESULT registerBrowseCommand(const char* modulePath) {
  if (!modulePath) return E_INVALIDARG;
  for (const ScriptRow& row : kScript) {
    const LONG rc = writeRow(row, modulePath);
    if (rc != ERROR_SUCCESS) {
      unregisterBrowseCommand();
      return HRESULT_FROM_WIN32(uint32_t(rc));
    }
  }
  return S_OK;
}

HRESULT unregisterBrowseCommand() {
  LONG first = ERROR_SUCCESS;
  // Each row of the table lies at or under one of these three keys; a row added elsewhere would
  // need its root added here. A failed deletion doesn't stop the remaining ones, and the first
  // failure is the one returned.
  for (const char* key : {kProgId, kIndependentProgId, kClassKey}) {
    const LONG rc = removeTree(key);
    if (first == ERROR_SUCCESS) first = rc;
  }
  return first == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(uint32_t(first));
}

}  // namespace Corvane
