// The status dialog of one import: placed over the main dialog, it starts
// the worker (importThreadProc), shows the mirror's progress and cannot be
// closed by the user (Enter, Escape and the close box do nothing). The
// worker ends it by posting ID_IMPORT_SUCCEEDED (DoModal answers IDOK) or
// ID_IMPORT_FAILED (IDCANCEL), after its own message box.
#pragma once

#include <cstdint>
#include <string>

#include "mirror/dialog/CZelFetchIds.h"
#include "platform/mfc/mfcwnd.h"

namespace Corvane {

class CStatusDlg : public CDialog {
 public:
  // server: host, or host ":" port; flags: the mirror's.
  CStatusDlg(CWnd* parent, const std::string& server, uint8_t flags);

  const std::string& serverText() const { return m_server; }
  uint8_t flags() const { return m_flags; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void OnImportSucceeded();
  void OnImportFailed();

  DECLARE_MESSAGE_MAP()

 private:
  std::string m_server;
  uint8_t m_flags;
};

// The worker of an import (parameter: its CStatusDlg): mirrors the whole
// server (every catalog, recursively) into the current directory, which it
// restores afterwards, then hides the status dialog, shows the outcome in a
// message box owned by it and posts the command that ends it.
UINT importThreadProc(LPVOID parameter);

// The failure box's text: the server and the last message of the run.
std::string importFailureText(const std::string& server, const std::string& lastMessage);
extern const char* const CVZF_IMPORT_COMPLETE_TEXT;

}  // namespace Corvane
