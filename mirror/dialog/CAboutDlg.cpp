/*
 * Shows the version in the about box, built from the version constants when the dialog is
 * initialized.
 */
#include "mirror/dialog/CAboutDlg.h"

#include <cstdio>

#include "mirror/common/CVCSVersion.h"
#include "mirror/dialog/CZelFetchIds.h"
#include "mirror/dialog/CZelFetchResources.h"

namespace Corvane {

std::string zelFetchVersion() {
  const std::string parts[] = {std::to_string(CVCS_VERSION_MAJOR), std::to_string(CVCS_VERSION_MINOR),
                               std::to_string(CVCS_VERSION_MICRO), std::to_string(CVCS_BUILD_NUMBER)};
  // Four 32-bit numbers take at most 11 characters each, so with three dots and the terminator 48
  // bytes are enough.
  char text[64];
  std::snprintf(text, sizeof text, "%s.%s.%s.%s", parts[0].c_str(), parts[1].c_str(), parts[2].c_str(),
                parts[3].c_str());
  return text;
}

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) { zelFetchResources(); }

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_VERSION, ("zelFetch Version " + zelFetchVersion()).c_str());
  return TRUE;
}

}  // namespace Corvane
