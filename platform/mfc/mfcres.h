// The resources of a program of our MFC-like layer: what a Windows program
// keeps in its resource script (dialog templates, icons, the string table),
// here constant tables that the program registers at start. The back-ends
// make their windows from them.
//
// Positions and sizes are in dialog units, as in a resource script: a
// quarter of the dialog font's average character width across, an eighth
// of its height down. Each back-end turns them into pixels with its font.
#pragma once

#include "platform/mfc/mfcwnd.h"

namespace cvmfc {

enum class ControlKind {
  Static,      // a text
  Edit,        // a one-line text field
  Button,      // a push button
  DefButton,   // the default push button (Enter)
  CheckBox,    // an automatic check box
  GroupBox,    // a frame with a title around other controls
  Icon,        // an icon resource (image)
};

struct ControlTemplate {
  int id;  // IDC_STATIC for controls nobody addresses
  ControlKind kind;
  const char* text;  // null: empty
  short x, y, cx, cy;
  UINT image;  // Icon: the icon resource
};

struct DialogTemplate {
  UINT id;
  const char* caption;
  short cx, cy;  // the client area
  const char* font;
  WORD pointSize;
  const ControlTemplate* controls;  // in tab order
  int controlCount;
};

// An icon: an image in XPM form (rows of text), the only form the program's
// own drawings need; the size is the image's.
struct IconResource {
  UINT id;
  const char* const* xpm;
};

struct StringResource {
  UINT id;
  const char* text;
};

struct ResourceTable {
  const DialogTemplate* dialogs;
  int dialogCount;
  const IconResource* icons;
  int iconCount;
  const StringResource* strings;
  int stringCount;
};

// Adds a program's resources (the table must outlive the program); later
// tables are searched first, so a test can stand in for one resource.
void addResources(const ResourceTable& table);
void removeResources(const ResourceTable& table);

const DialogTemplate* findDialogTemplate(UINT id);
const IconResource* findIcon(UINT id);
const char* findString(UINT id);

// An icon's handle is its resource; null for none.
inline HICON iconHandle(const IconResource* icon) {
  return reinterpret_cast<HICON>(const_cast<IconResource*>(icon));
}
inline const IconResource* iconOf(HICON icon) { return reinterpret_cast<const IconResource*>(icon); }
// An XPM image's width and height; false when its header cannot be read.
bool xpmSize(const char* const* xpm, int& width, int& height);

// What a resource's text says in a transcript or a script: its kind name.
const char* kindName(ControlKind kind);

}  // namespace cvmfc

// The string resource into text; FALSE (text emptied) when there is none.
BOOL AfxLoadString(UINT id, std::string& text);
