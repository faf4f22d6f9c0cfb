/*
 * Collects the settings of an import and starts it. OnInitDialog creates the preferences and fills
 * the fields from them, so savePrefs relies on it having run. OnOK stores the fields, builds the
 * server text, enters the target directory and passes the chosen flags to the status dialog, whose
 * answer decides whether this dialog closes.
 */
#include "mirror/dialog/CZelFetchDlg.h"

#include <unistd.h>

#include "mirror/common/CVCSMirror.h"
#include "mirror/dialog/CAboutDlg.h"
#include "mirror/dialog/CStatusDlg.h"
#include "mirror/dialog/CZelFetchIds.h"
#include "mirror/dialog/CZelFetchResources.h"
#include "platform/mfc/mfcapp.h"
#include "platform/mfc/mfcres.h"
#include "platform/mfc/mfcshell.h"
#include "platform/win32/combase.h"

namespace Corvane {

namespace {

// A port number right after pos: digits up to the end or a '/'.
bool portFollows(const std::string& s, size_t pos) {
  size_t end = pos;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  // At least one digit is needed, and nothing but a slash may follow: "8080" and "8080/maps" pass,
  // while "80a" and an empty rest do not.
  return end > pos && (end == s.size() || s[end] == '/');
}

}  // namespace

std::string cleanHostName(const std::string& text) {
  std::string s = text;
  const size_t colon = s.find(':');
  if (colon != std::string::npos && !portFollows(s, colon + 1)) s.erase(0, colon + 1);
  const size_t host = s.find_first_not_of('/');
  s.erase(0, host == std::string::npos ? s.size() : host);
  const size_t slash = s.find('/');
  if (slash != std::string::npos) s.erase(slash);
  return s;
}

std::string zelFetchServerText(const std::string& hostField, const std::string& portField) {
  std::string server = cleanHostName(hostField);
  if (!portField.empty() && server.find(':') == std::string::npos) server += ":" + portField;
  return server;
}

BEGIN_MESSAGE_MAP(CZelFetchDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_BROWSE, &CZelFetchDlg::OnBrowse)
END_MESSAGE_MAP()

CZelFetchDlg::CZelFetchDlg(CWnd* parent) : CDialog(IDD_ZELFETCH_DIALOG, parent) {
  zelFetchResources();
  CWinApp* app = AfxGetApp();
  // Without an application object there is no icon to load, and the handle stays null.
  m_hIcon = app != nullptr ? app->LoadIcon(IDR_MAINFRAME) : nullptr;
}

CZelFetchDlg::~CZelFetchDlg() {}

BOOL CZelFetchDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // FALSE asks for this window's own copy of the system menu, which may be changed; TRUE would
  // reset it.
  if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
    std::string about;
    if (AfxLoadString(IDS_ABOUTBOX, about) && !about.empty()) {
      systemMenu->AppendMenu(MF_SEPARATOR);
      systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about.c_str());
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  m_prefs.reset(new CZelFetchPrefs);
  m_prefs->load();
  SetDlgItemText(IDC_HOST, m_prefs->m_server.c_str());
  SetDlgItemText(IDC_PORT, std::to_string(m_prefs->m_port).c_str());
  SetDlgItemText(IDC_IMAGEDIR, m_prefs->m_imageDir.c_str());
  // The check boxes start in these fixed states each time; savePrefs does not store them.
  CheckDlgButton(IDC_GEOREF_ONLY, BST_CHECKED);
  CheckDlgButton(IDC_AXL, BST_CHECKED);
  CheckDlgButton(IDC_AUX, BST_CHECKED);
  CheckDlgButton(IDC_WORLD, BST_UNCHECKED);
  if (CWnd* debug = GetDlgItem(IDC_DEBUG)) debug->ShowWindow(SW_HIDE);
  return TRUE;
}

void CZelFetchDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of a system command itself, so they are masked off: 0x0013
  // still matches 0x0010.
  if ((id & 0xFFF0u) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(id, lParam);
  }
}

void CZelFetchDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    const CSize icon = CDC::GetIconSize(m_hIcon);
    // Centres the icon, rounding an odd gap up: a client width of 37 and an icon of 32 give (37 -
    // 32 + 1) / 2 = 3.
    dc.DrawIcon((client.Width() - icon.cx + 1) / 2, (client.Height() - icon.cy + 1) / 2, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HCURSOR CZelFetchDlg::OnQueryDragIcon() { return (HCURSOR)m_hIcon; }

void CZelFetchDlg::OnBrowse() {
  char name[MAX_PATH];
  // Zeroed so that the members not set below, such as the root folder and the callback, keep their
  // defaults.
  BROWSEINFOA info = {};
  info.hwndOwner = m_hWnd;
  info.pszDisplayName = name;
  info.lpszTitle = "Choose folder to populate...";
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  if (LPITEMIDLIST item = SHBrowseForFolderA(&info)) {
    char path[MAX_PATH];
    // Fails for an item that has no file system path; the field then keeps its text.
    if (SHGetPathFromIDListA(item, path)) SetDlgItemText(IDC_IMAGEDIR, path);
    // The caller owns the returned item list, so it is freed whether or not a path was found.
    CoTaskMemFree(item);
  }
}

void CZelFetchDlg::savePrefs() {
  std::string host, port, directory;
  GetDlgItemText(IDC_HOST, host);
  GetDlgItemText(IDC_PORT, port);
  GetDlgItemText(IDC_IMAGEDIR, directory);
  m_prefs->m_server = host;
  readPortNumber(port, m_prefs->m_port);  // a field that is no port keeps the old one
  m_prefs->m_imageDir = directory;
  m_prefs->save();
}

void CZelFetchDlg::OnOK() {
  // Saved before the directory is checked, so the typed values are kept even when the import
  // cannot start.
  savePrefs();

  std::string host, port, directory;
  GetDlgItemText(IDC_HOST, host);
  GetDlgItemText(IDC_PORT, port);
  GetDlgItemText(IDC_IMAGEDIR, directory);
  const std::string server = zelFetchServerText(host, port);

  // The import writes into the current directory, so this must succeed before the status dialog
  // starts its worker. An empty field fails here too.
  if (::chdir(directory.c_str()) != 0) {
    MessageBox(("Invalid directory: " + directory).c_str(), "Error", MB_ICONWARNING);
    return;
  }

  // ZEL output has no check box and is part of every import; the boxes only add to it.
  uint8_t flags = CVCS_MIRROR_ZEL;
  if (IsDlgButtonChecked(IDC_WORLD) == BST_CHECKED) flags |= CVCS_MIRROR_WORLD;
  if (IsDlgButtonChecked(IDC_AXL) == BST_CHECKED) flags |= CVCS_MIRROR_AXL;
  if (IsDlgButtonChecked(IDC_AUX) == BST_CHECKED) flags |= CVCS_MIRROR_AUX;
  if (IsDlgButtonChecked(IDC_GEOREF_ONLY) == BST_CHECKED) flags |= CVCS_MIRROR_GEOREF_ONLY;

  CStatusDlg status(this, server, flags);
  if (status.DoModal() == IDOK) EndDialog(IDOK);
}

}  // namespace Corvane
