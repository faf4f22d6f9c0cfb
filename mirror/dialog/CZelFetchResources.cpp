// The resources of zelFetch: its dialog templates (in dialog units of
// "MS Sans Serif" 8, control ids as the code uses them), the application
// icon (a globe with an arrow down to the local disk, drawn for this
// program) and the string table. Each dialog of the program adds them to
// the layer's resources when it is made, so they are there whatever made it.
#include "mirror/dialog/CZelFetchResources.h"

#include "mirror/dialog/CZelFetchIds.h"

namespace Corvane {

namespace {

using cvmfc::ControlKind;
using cvmfc::ControlTemplate;
using cvmfc::DialogTemplate;

const char* const kFont = "MS Sans Serif";

// A row holds id, kind, text, x, y, width, height and an icon id (0 for none). Full-width rows
// start at 7 and are 226 wide, ending at 233, which leaves a margin of 7 in the 240 wide dialog.
// The check boxes step by 18 and the last ends at 205, inside the group box that ends at 216; a
// fifth would end at 223, so the box and the buttons at 232 would have to move too.
const ControlTemplate kMainControls[] = {
    {IDC_STATIC, ControlKind::Static,
     "This dialog allows you to import image information from an Tessel Server to your local hard drive. It saves "
     "the information in small files, called \"ZEL\" files. These files can be used directly within ArcGIS and "
     "ArcIMS.",
     7, 7, 226, 40, 0},
    {IDC_STATIC, ControlKind::Static, "Tessel Server from which to import:", 7, 52, 226, 9, 0},
    {IDC_HOST_LABEL, ControlKind::Static, "host:", 15, 67, 19, 9, 0},
    {IDC_HOST, ControlKind::Edit, nullptr, 35, 65, 118, 13, 0},
    {IDC_PORT_LABEL, ControlKind::Static, "port:", 161, 67, 19, 9, 0},
    {IDC_PORT, ControlKind::Edit, nullptr, 181, 65, 52, 13, 0},
    {IDC_STATIC, ControlKind::Static, "Local directory to save images:", 7, 88, 226, 9, 0},
    {IDC_IMAGEDIR, ControlKind::Edit, nullptr, 15, 101, 160, 13, 0},
    {IDC_BROWSE, ControlKind::Button, "Browse...", 181, 100, 52, 15, 0},
    {IDC_STATIC, ControlKind::GroupBox, "Options", 7, 124, 226, 92, 0},
    {IDC_GEOREF_ONLY, ControlKind::CheckBox, "Only import georeferenced images", 17, 139, 206, 12, 0},
    {IDC_AUX, ControlKind::CheckBox, "Write AUX files (recommended for ArcGIS)", 17, 157, 206, 12, 0},
    {IDC_AXL, ControlKind::CheckBox, "Write AXL files (required for ArcIMS)", 17, 175, 206, 12, 0},
    {IDC_WORLD, ControlKind::CheckBox, "Write World files (used by ArcIMS)", 17, 193, 206, 12, 0},
    {IDOK, ControlKind::DefButton, "OK", 71, 232, 50, 16, 0},
    {IDCANCEL, ControlKind::Button, "Cancel", 127, 232, 50, 16, 0},
    {IDC_DEBUG, ControlKind::Button, "Debug", 183, 232, 50, 16, 0},
};

// The text stands until a Dialogger writes to the control, whose id is that class's default
// target.
const ControlTemplate kStatusControls[] = {
    {IDC_STATUS_TEXT, ControlKind::Static, "status", 7, 7, 172, 52, 0},
};

// The icon row has no text and names its picture in the last field; the id must match the entry in
// kIcons.
const ControlTemplate kAboutControls[] = {
    {IDC_STATIC, ControlKind::Icon, nullptr, 11, 17, 21, 20, IDR_MAINFRAME},
    {IDC_VERSION, ControlKind::Static, "zelFetch Version 6", 40, 10, 119, 9, 0},
    {IDC_STATIC, ControlKind::Static, "Copyright (C) Corvane", 40, 25, 119, 9, 0},
    {IDOK, ControlKind::DefButton, "OK", 141, 39, 50, 14, 0},
};

// A row holds id, title, width, height, font, font size, controls and their count. The count is
// written by hand and must follow the array when a control is added or removed.
const DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, "About zelFetch", 198, 60, kFont, 8, kAboutControls, 4},
    {IDD_ZELFETCH_DIALOG, " Import from Tessel Server", 240, 257, kFont, 8, kMainControls, 17},
    {IDD_STATUS, "Status", 186, 66, kFont, 8, kStatusControls, 1},
};

// In XPM form the first string gives width, height, number of colours and characters per pixel:
// 32, 32, 6 and 1. So six colour strings and then 32 rows of 32 characters must follow, 39 strings
// in all. The blank character is the transparent colour.
const char* const kIconXpm[] = {
    "32 32 6 1",
    "  c None",
    ". c #1B3A6B",
    "b c #2F6FB5",
    "l c #A9D2F5",
    "o c #F28C28",
    "k c #6B3303",
    "                                ",
    "                                ",
    "          .........             ",
    "        ...lbblbbl...           ",
    "       .bblbbblbbblbb.          ",
    "     ..bblbbbblbbbblbb..        ",
    "     .bbllbbbblbbbbllbb.        ",
    "    .bbblbbbbblbbbbblbbb.       ",
    "   .lllllllllllllllllllll.      ",
    "   .bbbllbbbbblbbbbbllbbb.      ",
    "  ..bbblbbbbbblbbbbbblbbb..     ",
    "  .bbbblbbbbbblbbbbbblbbbb.     ",
    "  .bbbblbbbbbblbbbbbblbbbb.     ",
    "  .bbbblbbbbbblbbbbbblbbbb.     ",
    "  .lllllllllllllllllkkkkkkk     ",
    "  .bbbblbbbbbblbbbbkoooooook    ",
    "  .bbbblbbbbbblbbbbkoooooook    ",
    "  .bbbblbbbbbblbbbbkoooooook    ",
    "  ..bbblbbbbbblbbbbkoooooook    ",
    "   .bbbllbbbbblbbbbkoooooook    ",
    "   .lllllllllllllllkoooooook    ",
    "    .bbblbbbbblbkkkkoooooookkkk ",
    "     .bbllbbbblkoooooooooooooook",
    "     ..bblbbbblbkoooooooooooook ",
    "       .bblbbblbbkoooooooooook  ",
    "        ...lbblbblkoooooooook   ",
    "          .........koooooook    ",
    "                    koooook     ",
    "                     koook      ",
    "                      kok       ",
    "                       k        ",
    "                                "
};

const cvmfc::IconResource kIcons[] = {{IDR_MAINFRAME, kIconXpm}};

// In Windows menu text the & makes the next letter, here A, the access key.
const cvmfc::StringResource kStrings[] = {{IDS_ABOUTBOX, "&About zelFetch..."}};

// The build stops when the array changes size; the number here and the one in the kDialogs row
// have to be changed together.
static_assert(sizeof kMainControls / sizeof kMainControls[0] == 17, "the main dialog's controls");
static_assert(sizeof kAboutControls / sizeof kAboutControls[0] == 4, "the about box's controls");

// Each array is followed by its number of entries: three dialogs, one icon, one string.
const cvmfc::ResourceTable kResources = {kDialogs, 3, kIcons, 1, kStrings, 1};

}  // namespace

const cvmfc::ResourceTable& zelFetchResources() {
  // A local static is initialised once, even with several threads calling, so the table is added a
  // single time. The comma expression only turns the call into a value to initialise with.
  static const bool added = (cvmfc::addResources(kResources), true);
  (void)added;
  return kResources;
}

}  // namespace Corvane
