// The browse command's error boxes: a status shown to the user in a message
// box (OK button) owned by the given window.
//
// For the statuses of failing Oracle calls (statusShowsOracleMessage) the
// box shows Oracle's own message, titled "Oracle Error", when the
// connection holds one; every other status, and those without a pending
// Oracle error, shows its catalogue text with the code ("Layer could not be
// created. [55003]") titled "Error". Oracle's "no data found" (ORA-01403,
// what every finished query leaves behind) never explains a layer that
// could not be created, so 55003 shows its own text then.
#pragma once

#include "foundation/support/CVStatus.h"
#include "platform/win32/wintypes.h"

namespace Corvane {

class CVOCIConnection;

// Shows the box of code against the process's connection (browseConnection).
void showStatusError(CV_STATUS code, HWND owner);
// The same against a connection of the caller's (null: none).
void showStatusError(CV_STATUS code, HWND owner, const CVOCIConnection* connection);
// "error: %d" with the calling thread's last Win32 error, titled
// "GetLastError Result".
void showLastWin32Error(HWND owner);

}  // namespace Corvane
