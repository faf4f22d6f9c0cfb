// What a click on the browse command does: the login (until a logon works
// and the database has the plug-ins of the system's compressions), the
// browse dialog, a reference-list file (and, when asked, an .aux file) for
// each object picked, and a raster layer of each file added to the focus
// map of the application's document. Failures are shown in message boxes
// owned by the application's main window:
//
//   no main window                      box "Error" (55005) without owner; the call's failure, or E_HANDLE
//   a dialog cannot be shown            "GetLastError Result"; E_ABORT
//   a dialog cancelled                  nothing; E_ABORT
//   logon or plug-in check fails        the status's box, and the login dialog comes back
//   the path list cannot be allocated   box "Error" (8); E_OUTOFMEMORY
//   no document, map document or map    the box of 55002; the call's failure, or E_POINTER
//   a layer is not added                the box of the status (55002 to 55004); E_FAIL
//
// The layer boxes show the catalogue's own text, never an Oracle message
// that an earlier call left on the connection. The password is handed on
// (to the logon and, unless the images ask for it, to the reference
// lists) and then wiped: neither the state nor the connection keeps it
// after the click. Each click initialises the connection again, which ends
// the logon of the click before.
#pragma once

#include "browsecommand/dialogs/CVBrowseState.h"
#include "platform/arcobjects/ArcObjects.h"
#include "platform/win32/wingdi.h"

namespace Corvane {

class CVOCIConnection;

// module: the command's module (its string table). Shows the wait cursor
// while it works and the arrow cursor while a dialog waits, and ends with
// the arrow cursor.
HRESULT runBrowseClick(IApplication* application, HINSTANCE module, BrowseState& state, CVOCIConnection& cnx);

}  // namespace Corvane
