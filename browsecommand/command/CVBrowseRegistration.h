// The registry entries of the browse command's module, as its registry
// script writes them under HKEY_CLASSES_ROOT ("%MODULE%" is the module's
// full path):
//
//   AddTesselData.BrowseCommand.1          "BrowseCommand Class"
//     CLSID                                "{B38397A2-517B-40f2-A4E0-7C3C58435671}"
//   AddTesselData.BrowseCommand            "BrowseCommand Class"
//     CLSID                                "{B38397A2-517B-40f2-A4E0-7C3C58435671}"
//     CurVer                               "AddTesselData.BrowseCommand.1"
//   CLSID\{B38397A2-517B-40f2-A4E0-7C3C58435671}   "BrowseCommand Class"
//     Implemented Categories\{B56A7C42-83D4-11D2-A2E9-080009B6F22B}
//     ProgID                               "AddTesselData.BrowseCommand.1"
//     VersionIndependentProgID             "AddTesselData.BrowseCommand"
//     InprocServer32                       "%MODULE%", ThreadingModel "Apartment"
//     TypeLib                              "{42532163-FED4-4fd2-9D60-C0D17325C981}"
//
// The GUID texts stay as written (the registry compares keys without
// regard to case). This platform has no type libraries: the TypeLib value
// names the command's library, and no library of its own is registered.
// Removal deletes the two ProgID keys and the class key with everything
// under them; the CLSID key itself always stays.
#pragma once

#include "platform/win32/wintypes.h"

namespace Corvane {

// S_OK, or the first failure (FACILITY_WIN32, or E_INVALIDARG for a null
// path); keys written before a failure are removed again.
HRESULT registerBrowseCommand(const char* modulePath);
// S_OK (keys already absent count as removed) or the registry's failure.
HRESULT unregisterBrowseCommand();

}  // namespace Corvane
