// AfxWinMain: the program on the back-end CV_MFC_BACKEND names ("scripted"
// or "wx", the default), with the script CV_MFC_SCRIPT names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/mfc/mfcapp.h"
#include "platform/mfc/mfcscripted.h"
#include "platform/mfc/wx/mfcwx.h"

// The script is parsed and installed before a back-end is chosen, because WxBackend::start makes
// its player only if a script is already set. The result is 3 for a script that cannot be parsed,
// 1 for an unknown back-end or a window system that does not start, and otherwise what
// runApplication returns.
int AfxWinMain(int argc, char** argv) {
  CWinApp* app = AfxGetApp();
  const char* name = app != nullptr && app->m_pszAppName != nullptr ? app->m_pszAppName : (argc > 0 ? argv[0] : "");
  if (const char* path = std::getenv("CV_MFC_SCRIPT")) {
    if (*path != '\0') {
      std::unique_ptr<cvmfc::Script> script(new cvmfc::Script);
      std::string error;
      if (!script->parseFile(path, error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return 3;
      }
      cvmfc::setScript(std::move(script));
    }
  }
  const char* which = std::getenv("CV_MFC_BACKEND");
  // An unset and an empty variable both mean wx.
  if (which == nullptr || *which == '\0' || std::strcmp(which, "wx") == 0) {
    cvmfc::WxBackend wx;
    if (!wx.start(argc, argv)) {
      std::fprintf(stderr, "%s: the window system cannot be started (is DISPLAY set?)\n", name);
      return 1;
    }
    const int code = cvmfc::runApplication(wx);
    // The destructor calls stop again, which then returns at once.
    wx.stop();
    return code;
  }
  if (std::strcmp(which, "scripted") == 0) {
    cvmfc::ScriptedBackend scripted;
    return cvmfc::runApplication(scripted);
  }
  std::fprintf(stderr, "%s: CV_MFC_BACKEND names no back-end (\"wx\" or \"scripted\")\n", name);
  return 1;
}
