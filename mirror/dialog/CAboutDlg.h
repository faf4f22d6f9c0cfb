// The about box of zelFetch: the icon and "zelFetch Version 6.1.2.2248".
#pragma once

#include <string>

#include "platform/mfc/mfcwnd.h"

namespace Corvane {

// "6.1.2.2248"
std::string zelFetchVersion();

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();

 protected:
  BOOL OnInitDialog() override;
};

}  // namespace Corvane
