/*
 * Holds the dialogs' texts in one constant table, registers that table under a module handle, and
 * loads single texts back through the same handle with a literal to fall back on.
 */
#include "browsecommand/dialogs/CVBrowseResources.h"

namespace Corvane {

namespace {

const CVStringResource kStrings[] = {
    {IDS_BROWSE_DATABASE, "Database:"},
    {IDS_BROWSE_USER, "User Name:"},
    {IDS_BROWSE_PASSWORD, "Password:"},
    {IDS_BROWSE_ASK_PASSWORD, "Prompt for Password Before Opening Images"},
    {IDS_BROWSE_TABLES, "GeoRaster Tables:"},
    {IDS_BROWSE_COLUMNS, "GeoRaster Columns:"},
    {IDS_BROWSE_OBJECTS, "GeoRaster Objects:"},
    {IDS_BROWSE_COL_RDT, "Raster Data Table"},
    {IDS_BROWSE_COL_ID, "Raster ID"},
    {IDS_BROWSE_COL_NAME, "Name"},
    {IDS_BROWSE_TITLE, "Browse GeoRasters"},
    {IDS_BROWSE_LOGIN_TITLE, "Login"},
    {IDS_BROWSE_COMMAND_CAPTION, "Add Spatial Tessel Data..."},
    {IDS_BROWSE_WRITE_AUX, "Write (overwrite) Aux file"},
};

}  // namespace

const CVStringResource* browseCommandStrings(int* count) {
  // The count comes from the array itself, so an added row is included without further change; a
  // null count is allowed.
  if (count != nullptr) *count = (int)(sizeof kStrings / sizeof kStrings[0]);
  return kStrings;
}

BOOL registerBrowseCommandResources(HINSTANCE module) {
  return registerModuleResources(module, nullptr, 0, kStrings, (int)(sizeof kStrings / sizeof kStrings[0]));
}

void unregisterBrowseCommandResources(HINSTANCE module) { unregisterModuleResources(module); }

std::string loadBrowseString(HINSTANCE module, UINT id, const char* fallback) {
  char text[100];
  // LoadStringA returns the number of characters copied, so a failed load and an empty string both
  // give the fallback. Longer texts are cut to 99 characters and a null.
  return LoadStringA(module, id, text, sizeof text) > 0 ? std::string(text) : std::string(fallback);
}

}  // namespace Corvane
