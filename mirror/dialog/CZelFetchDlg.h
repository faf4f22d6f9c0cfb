// The main dialog of zelFetch: the server, port and target directory of an
// import and its options. OK saves the preferences, enters the target
// directory and runs the import in the status dialog; when it succeeds the
// program ends, when it fails the dialog stays for another try. Cancel ends
// the program without saving anything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mirror/dialog/CZelFetchPrefs.h"
#include "platform/mfc/mfcwnd.h"

namespace Corvane {

// The host field's text as a host: a leading scheme ("http:") and the slashes
// after it go, and so does a path after the host. A colon followed by a port
// number is not a scheme: "srv:8080" stays "srv:8080" (the host is kept).
std::string cleanHostName(const std::string& text);
// The server text of an import: the cleaned host, then ":" and the port
// field's text (as typed) when that is not empty and the host names no port.
std::string zelFetchServerText(const std::string& hostField, const std::string& portField);

class CZelFetchDlg : public CDialog {
 public:
  explicit CZelFetchDlg(CWnd* parent = nullptr);
  ~CZelFetchDlg() override;

  const CZelFetchPrefs* prefs() const { return m_prefs.get(); }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnBrowse();
  // The fields into the preferences, and the preferences into their file.
  void savePrefs();

  HICON m_hIcon;
  std::unique_ptr<CZelFetchPrefs> m_prefs;

  DECLARE_MESSAGE_MAP()
};

}  // namespace Corvane
