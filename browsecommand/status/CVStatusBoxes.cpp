/*
 * Turns a status into a message box, choosing between Oracle's pending message and the catalogue
 * text. The catalogue decides which codes may show Oracle's words; the connection then supplies
 * them, and the catalogue text is the fallback.
 */
#include "browsecommand/status/CVStatusBoxes.h"

#include <cstdio>
#include <cstdlib>

#include "browsecommand/session/CVBrowseSession.h"
#include "browsecommand/status/CVStatusCatalogue.h"
#include "georaster/db/CVOCIConnection.h"
#include "platform/win32/winsync.h"
#include "platform/win32/winuser.h"

namespace Corvane {

namespace {

constexpr sb4 kOracleNoDataFound = 1403;

}  // namespace

void showStatusError(CV_STATUS code, HWND owner) { showStatusError(code, owner, &browseConnection()); }

void showStatusError(CV_STATUS code, HWND owner, const CVOCIConnection* connection) {
  if (connection != nullptr && statusShowsOracleMessage(code)) {
    sb4 oracleCode = 0;
    char* message = nullptr;
    // For 55003, a pending 1403 is passed over and the catalogue text appears instead.
    if (connection->getLastErrorText(&oracleCode, &message) == CV_OK && oracleCode != 0 && message != nullptr &&
        !(code == CV_BROWSE_LAYER_NOT_CREATED && oracleCode == kOracleNoDataFound)) {
      MessageBoxA(owner, message, "Oracle Error", MB_OK);
      std::free(message);
      return;
    }
    // Reached when a message was fetched but not shown, or with null, which free accepts.
    std::free(message);
  }
  MessageBoxA(owner, formatStatusMessage(code), "Error", MB_OK);
}

void showLastWin32Error(HWND owner) {
  char text[32];
  std::snprintf(text, sizeof text, "error: %d", (int)GetLastError());
  MessageBoxA(owner, text, "GetLastError Result", MB_OK);
}

}  // namespace Corvane
