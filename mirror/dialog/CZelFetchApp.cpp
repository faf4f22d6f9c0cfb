#include "mirror/dialog/CZelFetchApp.h"

#include "mirror/dialog/CZelFetchDlg.h"

namespace Corvane {

BOOL CZelFetchApp::InitInstance() {
  CZelFetchDlg dialog;
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  // The program ends when the dialog closes.
  return FALSE;
}

}  // namespace Corvane
