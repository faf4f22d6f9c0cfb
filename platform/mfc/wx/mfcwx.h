// The wxWidgets back-end of our MFC-like layer (see mfcwx.cpp): windows on
// the display (GTK 3 here), for people, and for tests under Xvfb.
#pragma once

#include <map>
#include <memory>

#include "platform/mfc/mfcbackend.h"


namespace cvmfc {

class BoxDialog;
class FolderDialog;
class TopWindow;

class WxBackend : public Backend {
 public:
  WxBackend();
  ~WxBackend() override;

  // Starts the toolkit on the calling thread; false when there is no
  // display to open (the toolkit says why on standard error). The process's
  // script, when one is set, plays from here on.
  bool start(int& argc, char** argv);
  void stop();

  const char* name() const override { return "wx"; }
  std::unique_ptr<NativeWindow> createDialog(CDialog& dialog, const DialogTemplate& dialogTemplate,
                                             CWnd* owner) override;
  std::unique_ptr<NativeWindow> createControl(NativeWindow& dialog, CWnd& control,
                                              const ControlTemplate& controlTemplate) override;
  int messageBox(const BoxRequest& request) override;
  bool chooseFolder(const FolderRequest& request, std::string& path) override;
  void wake() override;

  // How long the script waits for a step's window before the program gives
  // up (exit code 3).
  void setPatience(int milliseconds) { m_patienceMs = milliseconds; }

 private:
  class Player;
  TopWindow* topOf(const Active& active);

  bool m_started = false;
  int m_patienceMs = 120000;
  std::unique_ptr<Player> m_player;
  std::map<const BoxRequest*, BoxDialog*> m_boxes;
  std::map<const FolderRequest*, FolderDialog*> m_folders;
};

}  // namespace cvmfc
