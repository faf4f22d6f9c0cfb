// The application of zelFetch, the dialog catalog mirror tool: it runs the
// main dialog and ends when the dialog closes.
#pragma once

#include "platform/mfc/mfcapp.h"

namespace Corvane {

class CZelFetchApp : public CWinApp {
 public:
  CZelFetchApp() : CWinApp("zelFetch") {}
  BOOL InitInstance() override;
};

}  // namespace Corvane
