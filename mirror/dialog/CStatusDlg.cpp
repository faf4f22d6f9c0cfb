/*
 * Runs one import on a worker thread behind a modal dialog. OnInitDialog starts the worker and
 * passes it the dialog, from which it reads the server and flags. The worker reports the outcome
 * and posts a command, which the message map routes to a handler that ends the dialog.
 */
#include "mirror/dialog/CStatusDlg.h"

#include <unistd.h>

#include <new>

#include "foundation/io/CVFileHelpers.h"
#include "foundation/support/CVLogger.h"
#include "mirror/common/CVCSMirror.h"
#include "mirror/dialog/CZelFetchResources.h"
#include "mirror/dialog/Dialogger.h"
#include "platform/mfc/mfcapp.h"

namespace Corvane {

const char* const CVZF_IMPORT_COMPLETE_TEXT = "You can now use these images within ArcGIS and ArcIMS applications.";

std::string importFailureText(const std::string& server, const std::string& lastMessage) {
  return "There has been an error communicating with " + server +
         ".\nPlease verify that the host and port are specified correctly." + "\n" + "Error detail: " + lastMessage;
}

BEGIN_MESSAGE_MAP(CStatusDlg, CDialog)
  ON_COMMAND(ID_IMPORT_SUCCEEDED, &CStatusDlg::OnImportSucceeded)
  ON_COMMAND(ID_IMPORT_FAILED, &CStatusDlg::OnImportFailed)
END_MESSAGE_MAP()

CStatusDlg::CStatusDlg(CWnd* parent, const std::string& server, uint8_t flags)
    : CDialog(IDD_STATUS, parent), m_server(server), m_flags(flags) {
  zelFetchResources();
}

BOOL CStatusDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (m_pParentWnd != nullptr) {
    CRect main, own;
    m_pParentWnd->GetWindowRect(&main);
    GetWindowRect(&own);
    // Half the difference in width is the offset both across and down: for a parent 500 wide at
    // (100, 50) and a dialog 300 wide, d is 100 and the dialog goes to (200, 150).
    const int d = (main.Width() - own.Width()) / 2;
    SetWindowPos(nullptr, main.left + d, main.top + d, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }
  if (AfxBeginThread(importThreadProc, this, THREAD_PRIORITY_NORMAL) == nullptr) {
    // Without its worker the dialog would never end.
    MessageBox(importFailureText(m_server, "no worker thread could be started").c_str(), "Error", MB_ICONWARNING);
    EndDialog(IDCANCEL);
  }
  return TRUE;
}

// Reached through the posted command, so EndDialog runs on the thread that owns the dialog and not
// on the worker.
void CStatusDlg::OnImportSucceeded() { EndDialog(IDOK); }

void CStatusDlg::OnImportFailed() { EndDialog(IDCANCEL); }

UINT importThreadProc(LPVOID parameter) {
  CStatusDlg* dialog = static_cast<CStatusDlg*>(parameter);
  CVFileSpec target;
  // The current directory belongs to the whole process, not to this thread, so it is noted before
  // the mirror runs.
  getCurrentDirectory(target);

  CV_STATUS status;
  Dialogger log(dialog, IDC_STATUS_TEXT, CV_LOG_INFO);
  {
    CVCSMirror mirror;
    // Both handlers turn the exception into a status, so the steps below still run: without the
    // posted command the status dialog would stay up.
    try {
      status = mirror.init(dialog->serverText().c_str(), &log);
      if (status == CV_OK) {
        mirror.setFlags(dialog->flags());
        status = mirror.mirror(nullptr, nullptr, true);
      }
    } catch (const CVUtilException& e) {
      // The run ends as any failed run does, not the program.
      status = e.getStatus() != CV_OK ? e.getStatus() : CV_FAILURE;
      // Logged before the failure box below asks the log for its last message.
      CVLogger(&log).logStatusText(status, "mirroring the server");
    } catch (const std::bad_alloc&) {
      status = CV_OUT_OF_MEMORY;
      CVLogger(&log).logStatusText(status, "mirroring the server");
    }

    // A failed return to the directory is ignored and does not change the import's outcome.
    if (target.getPath() != nullptr) (void)!::chdir(target.getPath());
    dialog->ShowWindow(SW_HIDE);
    if (status == CV_OK) {
      dialog->MessageBox(CVZF_IMPORT_COMPLETE_TEXT, "Import Complete", MB_ICONINFORMATION);
      dialog->PostMessage(WM_COMMAND, MAKEWPARAM(ID_IMPORT_SUCCEEDED, 0), 0);
    } else {
      dialog->MessageBox(importFailureText(dialog->serverText(), log.lastMessage()).c_str(), "Error", MB_ICONWARNING);
      dialog->PostMessage(WM_COMMAND, MAKEWPARAM(ID_IMPORT_FAILED, 0), 0);
    }
  }  // the mirror goes first (it releases the connection), then the log
  return 0;
}

}  // namespace Corvane
