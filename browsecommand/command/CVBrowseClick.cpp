/*
 * Carries one click from login to finished layers as a straight run of steps, each of which
 * returns early on failure. The shared BrowseState links them: the login dialog's user, password
 * and database feed the connection, and the browse dialog's selection and options feed the file
 * loop. That loop builds a path list, which addLayersToMap consumes once the focus map has been
 * found. Local guard objects do the clean-up, so each return restores the cursor and wipes the
 * password.
 */
#include "browsecommand/command/CVBrowseClick.h"

#include <cstdlib>

#include "browsecommand/catalogue/CVBrowseCatalogue.h"
#include "browsecommand/command/CVAddLayers.h"
#include "browsecommand/dialogs/CVBrowseDialog.h"
#include "browsecommand/dialogs/CVLoginDialog.h"
#include "browsecommand/files/CVGeoRasterAux.h"
#include "browsecommand/files/CVZelFile.h"
#include "browsecommand/status/CVStatusBoxes.h"
#include "browsecommand/status/CVStatusCatalogue.h"
#include "foundation/com/CVComPtrUtil.h"
#include "georaster/db/CVOCIConnection.h"
#include "platform/win32/winuser.h"

namespace Corvane {

namespace {

void showCursor(LPCSTR which) { SetCursor(LoadCursorA(nullptr, which)); }

// The password goes on every way out of the click.
struct PasswordWipe {
  BrowseState& state;
  CVOCIConnection& cnx;
  // Clears both copies, the one in the state and the one the connection was given; as a destructor
  // it also runs when an exception passes.
  ~PasswordWipe() {
    state.wipePassword();
    cnx.forgetPassword();
  }
};

// Shows a box with the catalogue text of code, titled "Error".
void showCatalogueBox(HWND owner, CV_STATUS code) { MessageBoxA(owner, formatStatusMessage(code), "Error", MB_OK); }

// The Windows dialog calls answer 0 or -1 when no dialog came up, so neither value can serve as a
// button's answer.
bool dialogNotShown(INT_PTR result) { return result == 0 || result == -1; }

// Steps of the login loop: true once the connection is logged on to a
// database with the plug-ins; false with *result set when the click ends.
bool login(HINSTANCE module, HWND owner, BrowseState& state, CVOCIConnection& cnx, HRESULT* result) {
  for (;;) {
    // Needed on each round: after a failed logon the wait cursor is still showing.
    showCursor(IDC_ARROW);
    const INT_PTR answer = runLoginDialog(state, module, owner);
    if (dialogNotShown(answer)) {
      showLastWin32Error(owner);
      *result = E_ABORT;
      return false;
    }
    if (answer != IDOK) {
      *result = E_ABORT;
      return false;
    }
    showCursor(IDC_WAIT);
    // Initialised anew on each round, because the user may have changed any of the three values.
    // Each later step runs only if the one before it succeeded.
    CV_STATUS status = cnx.initialize(state.user.c_str(), state.password.c_str(), state.database.c_str());
    if (status == CV_OK) status = cnx.connect();
    if (status == CV_OK) status = checkCompressionPlugins(cnx);
    if (status == CV_OK) return true;
    // The connection goes along so that the box can draw on its error, then the dialog is shown
    // again.
    showStatusError(status, owner, &cnx);
  }
}

}  // namespace

HRESULT runBrowseClick(IApplication* application, HINSTANCE module, BrowseState& state, CVOCIConnection& cnx) {
  // Declared first and so destroyed last, after the password has been wiped; it also covers the
  // return for a null application.
  struct ArrowAtEnd {
    ~ArrowAtEnd() { showCursor(IDC_ARROW); }
  } arrowAtEnd;
  PasswordWipe wipe{state, cnx};
  showCursor(IDC_WAIT);
  if (!application) return E_POINTER;

  OLE_HANDLE window = 0;
  HRESULT hr = application->get_hWnd(&window);
  if (FAILED(hr) || window == 0 || window == -1) {
    showCatalogueBox(nullptr, CV_BROWSE_NO_WINDOW);
    return FAILED(hr) ? hr : E_HANDLE;
  }
  HWND owner = reinterpret_cast<HWND>(window);

  if (!login(module, owner, state, cnx, &hr)) return hr;

  showCursor(IDC_ARROW);
  const INT_PTR answer = runBrowseDialog(state, cnx, module, owner);
  if (dialogNotShown(answer)) {
    showLastWin32Error(owner);
    return E_ABORT;
  }
  if (answer != IDOK) return E_ABORT;

  showCursor(IDC_WAIT);
  CVLayerPathList paths;
  // Room is made before any file is written, so a shortage of memory here leaves no files behind.
  if (!paths.reserve(size_t(state.selectionCount()) + 1)) {
    showCatalogueBox(owner, CV_OUT_OF_MEMORY);
    return E_OUTOFMEMORY;
  }
  // Null stands for "leave the password out of the file", chosen when the images are to ask for
  // it.
  const char* urlPassword = state.askPassword ? nullptr : state.password.c_str();
  for (const GeoRasterRef& ref : state.selection) {
    char* path = writeZelFile(state.user.c_str(), urlPassword, ref.rasterId, ref.rasterDataTable.c_str(),
                              state.database.c_str());
    // Written only beside a file that exists; the click goes on whatever comes of it.
    if (path && state.writeAux) writeAuxForGeoRaster(cnx, ref.rasterId, ref.rasterDataTable.c_str(), path);
    // A null path is added too, so the list keeps one entry per object picked and addLayersToMap
    // can report the gap. The list makes its own copy, so path is freed at once, before the
    // outcome is looked at.
    const bool added = paths.add(path);
    std::free(path);
    if (!added) {
      showCatalogueBox(owner, CV_OUT_OF_MEMORY);
      return E_OUTOFMEMORY;
    }
  }

  CVComRef<IDocument> document;
  // A call may succeed and still hand back null, so both are tested; E_POINTER then stands in for
  // the success code.
  hr = application->get_Document(document.out());
  if (FAILED(hr) || !document.get()) {
    showStatusError(CV_BROWSE_ARCOBJECT, owner, nullptr);
    return FAILED(hr) ? hr : E_POINTER;
  }
  CVComRef<IMxDocument> mxDocument;
  hr = document->QueryInterface(IID_IMxDocument, mxDocument.outVoid());
  if (FAILED(hr) || !mxDocument.get()) {
    showStatusError(CV_BROWSE_ARCOBJECT, owner, nullptr);
    return FAILED(hr) ? hr : E_POINTER;
  }
  CVComRef<IMap> map;
  hr = mxDocument->get_FocusMap(map.out());
  if (FAILED(hr) || !map.get()) {
    showStatusError(CV_BROWSE_ARCOBJECT, owner, nullptr);
    return FAILED(hr) ? hr : E_POINTER;
  }

  const CV_STATUS status = addLayersToMap(&paths, map.get());
  if (status != CV_OK) {
    showStatusError(status, owner, nullptr);
    // Also reached when an entry merely had no path, although the other layers are already in the
    // map.
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace Corvane
