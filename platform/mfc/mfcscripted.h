// The scripted back-end of our MFC-like layer: windows without a display.
// Each window is plain state (texts, check marks, visibility, places) that
// the layer's calls read and change as the toolkit's would; the user is the
// script (mfcscript.h). Tests install it to run dialog logic headless; a
// program runs on it with CV_MFC_BACKEND=scripted.
//
// Places follow the metrics of the templates' font on a 96 dpi screen of
// 1280 x 1024 pixels: a dialog unit is 6/4 pixels across and 13/8 pixels
// down; a dialog without owner opens centred on the screen, one with an
// owner centred on it.
//
// A modal loop does, in turn, the calls other threads carry over, then the
// next step of the script when it is for the dialog. When neither can
// come (no step is left for the dialog, no call is pending and no worker
// thread is running), the user is gone: the dialog is closed as with its
// close box, and ended with -1 if it will not close; waiting for a worker
// gives up after two minutes the same way. The transcript says each time.
#pragma once

#include "platform/mfc/mfcbackend.h"
#include "platform/mfc/mfcscript.h"

namespace cvmfc {

class ScriptedBackend : public Backend, public ScriptActor {
 public:
  const char* name() const override { return "scripted"; }
  std::unique_ptr<NativeWindow> createDialog(CDialog& dialog, const DialogTemplate& dialogTemplate,
                                             CWnd* owner) override;
  std::unique_ptr<NativeWindow> createControl(NativeWindow& dialog, CWnd& control,
                                              const ControlTemplate& controlTemplate) override;
  int messageBox(const BoxRequest& request) override;
  bool chooseFolder(const FolderRequest& request, std::string& path) override;
  void wake() override { signalUiThread(); }

  // How long a modal loop waits for a worker's call before it gives up.
  void setPatience(int milliseconds) { m_patienceMs = milliseconds; }
  int patience() const { return m_patienceMs; }

  // ScriptActor
  bool typeText(CWnd& edit, const std::string& text, std::string& why) override;
  bool clickControl(CWnd& control, std::string& why) override;
  bool pressKey(CDialog& dialog, bool enter, std::string& why) override;
  bool clickCloseBox(CDialog& dialog, std::string& why) override;
  bool chooseSystemCommand(CDialog& dialog, UINT id, std::string& why) override;
  bool setIconic(CDialog& dialog, bool iconic, std::string& why) override;
  bool repaint(CDialog& dialog, std::string& why) override;
  bool shoot(const Active& active, const std::string& file, std::string& why) override;
  bool answerBox(const Active& active, int buttonId, std::string& why) override;
  bool answerFolder(const Active& active, const std::string* path, std::string& why) override;

 private:
  int m_patienceMs = 120000;
  // What the box or chooser in front was answered by the script.
  int m_boxAnswer = 0;
  bool m_folderAnswered = false;
  bool m_folderChosen = false;
  std::string m_folderPath;
};

}  // namespace cvmfc
