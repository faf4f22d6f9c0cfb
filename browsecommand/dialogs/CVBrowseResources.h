// The string table of the browse command's module: the texts of its two
// dialogs and its caption, under their resource numbers. The module
// registers the table under its module handle when it is attached
// (windlg.h); the dialogs load each text through a 100-byte buffer and use
// a built-in literal when the string cannot be loaded.
#pragma once

#include <string>

#include "platform/win32/windlg.h"

namespace Corvane {

enum : UINT {
  IDS_BROWSE_DATABASE = 101,         // "Database:"
  IDS_BROWSE_USER = 102,             // "User Name:"
  IDS_BROWSE_PASSWORD = 103,         // "Password:"
  IDS_BROWSE_ASK_PASSWORD = 104,     // "Prompt for Password Before Opening Images"
  IDS_BROWSE_TABLES = 105,           // "GeoRaster Tables:"
  IDS_BROWSE_COLUMNS = 106,          // "GeoRaster Columns:"
  IDS_BROWSE_OBJECTS = 107,          // "GeoRaster Objects:"
  IDS_BROWSE_COL_RDT = 108,          // "Raster Data Table"
  IDS_BROWSE_COL_ID = 109,           // "Raster ID"
  IDS_BROWSE_COL_NAME = 110,         // "Name"
  IDS_BROWSE_TITLE = 111,            // "Browse GeoRasters"
  IDS_BROWSE_LOGIN_TITLE = 112,      // "Login"
  IDS_BROWSE_COMMAND_CAPTION = 113,  // "Add Spatial Tessel Data..."
  IDS_BROWSE_WRITE_AUX = 114,        // "Write (overwrite) Aux file"
};

// The module's table, in resource-number order.
const CVStringResource* browseCommandStrings(int* count);
// Registers the table (and no dialog templates: the dialogs are models)
// under the module handle; FALSE for a null handle.
BOOL registerBrowseCommandResources(HINSTANCE module);
void unregisterBrowseCommandResources(HINSTANCE module);

// String id of the module through a 100-byte buffer, else fallback.
std::string loadBrowseString(HINSTANCE module, UINT id, const char* fallback);

}  // namespace Corvane
