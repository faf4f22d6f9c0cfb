// What a back-end of our MFC-like layer implements, and the services the
// layer gives back-ends: the native windows behind CWnd objects, message
// boxes and the folder chooser, the calls other threads carry over to the
// user-interface thread, the stack of windows in front of the user, and
// the transcript of what the user was shown.
//
// The layer keeps the logic (message maps, the dialog manager, modal
// bookkeeping); a back-end only draws windows and delivers what the user
// does as window messages (CWnd::SendMessage on the user-interface thread).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/mfcres.h"
#include "platform/mfc/mfcwnd.h"

namespace cvmfc {

// One window of the toolkit: a dialog or one of its controls. Its CWnd owns
// it; it lives and is used on the user-interface thread only.
class NativeWindow {
 public:
  explicit NativeWindow(CWnd& window) : m_window(window) {}
  virtual ~NativeWindow() {}
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  CWnd& window() const { return m_window; }

  virtual void setText(const std::string& text) = 0;
  virtual std::string text() const = 0;
  virtual void setChecked(bool) {}
  virtual bool checked() const { return false; }
  virtual void show(bool visible) = 0;
  virtual bool visible() const = 0;
  // Dialogs in screen pixels, controls relative to the dialog's client area.
  virtual CRect rect() const = 0;
  virtual CSize clientSize() const = 0;
  virtual void moveTo(int x, int y) = 0;
  virtual void resize(int cx, int cy) = 0;
  virtual bool iconic() const { return false; }
  virtual void setIcon(HICON, bool /*big*/) {}
  virtual void drawIcon(int /*x*/, int /*y*/, HICON) {}

  // Dialogs: shows the dialog and runs until endModal (which may come
  // first, from OnInitDialog); answers the result.
  virtual INT_PTR runModal() { return -1; }
  virtual void endModal(INT_PTR /*result*/) {}

 private:
  CWnd& m_window;
};

// A message box: the Win32 type's buttons, icon and default button.
struct BoxRequest {
  HWND owner = nullptr;
  CWnd* ownerWindow = nullptr;  // null: owned by no window
  std::string text;
  std::string caption;
  UINT type = MB_OK;
};

struct BoxButton {
  const char* name;
  int id;
};
// The buttons of a box type, in their order; empty for an unknown set.
std::vector<BoxButton> boxButtons(UINT type);
// The index of the button Enter takes.
size_t boxDefaultButton(UINT type);
// "warning", "information", "error", "question" or "none".
const char* boxIconName(UINT type);
// The button an answer names (its name or first letter in any case, or its
// id); -1 for none.
int boxButtonNamed(UINT type, const std::string& answer);
const char* boxButtonName(UINT type, int id);

struct FolderRequest {
  CWnd* owner = nullptr;
  std::string title;
  UINT flags = 0;
};

// The window in front of the user (the innermost modal one).
struct Active {
  enum Kind { DIALOG, BOX, FOLDER } kind = DIALOG;
  CDialog* dialog = nullptr;
  const BoxRequest* box = nullptr;
  const FolderRequest* folder = nullptr;
  // What the script calls the window: the dialog's template id, "box" or
  // "folder".
  std::string name() const;
};

class Backend {
 public:
  virtual ~Backend() {}
  virtual const char* name() const = 0;
  // The dialog's window, hidden, from its template; null when it cannot be
  // made. owner may be null.
  virtual std::unique_ptr<NativeWindow> createDialog(CDialog& dialog, const DialogTemplate& dialogTemplate,
                                                     CWnd* owner) = 0;
  virtual std::unique_ptr<NativeWindow> createControl(NativeWindow& dialog, CWnd& control,
                                                      const ControlTemplate& controlTemplate) = 0;
  // Modal, on the user-interface thread: the button chosen.
  virtual int messageBox(const BoxRequest& request) = 0;
  // Modal: false when cancelled, else path holds the folder.
  virtual bool chooseFolder(const FolderRequest& request, std::string& path) = 0;
  // Calls wait for the user-interface thread (runPendingCalls). Any thread.
  virtual void wake() = 0;
};

// The calling thread becomes the user-interface thread and the back-end
// shows every window, message boxes of MessageBoxA included; null removes
// it (and gives MessageBoxA back to the platform's dialog layer).
void installBackend(Backend* backend);
Backend* backend();
bool onUiThread();

// Runs call on the user-interface thread and waits for it (at once when
// called there, or when no back-end is installed).
void callOnUiThread(const std::function<void()>& call);
// Queues call for the user-interface thread.
void postToUiThread(std::function<void()> call);
// On the user-interface thread: runs one pending call; false when none.
bool runPendingCall();
int runPendingCalls();
// On the user-interface thread: waits until a call is pending or a thread
// begun with AfxBeginThread ends (true), or the time passes (false).
bool waitForCall(int milliseconds);
// Wakes waitForCall (a thread ended).
void signalUiThread();
// The threads begun with AfxBeginThread: counted under the same lock as the
// calls, so that a thread that has ended touches nothing of the layer
// after the user-interface thread can see that it has (and end the
// program).
void workerStarted();
void workerEnded();
int runningWorkers();

// The stack of windows in front of the user.
void pushActive(const Active& active);
void popActive();
bool activeWindow(Active& out);

// The transcript: one line (or several, the later indented) per thing the
// user was shown or did. It goes to the sink set here, else appended to the
// file CV_MFC_TRANSCRIPT names, else nowhere.
void note(const std::string& line);
void setTranscript(std::function<void(const std::string&)> sink);
// text in double quotes, with \\, \", \n, \t and \xNN escapes.
std::string quoted(const std::string& text);
// A dialog's template id, a control's "<dialog> <id>", or "none".
std::string windowName(const CWnd* window);
// What the window shows, as "look" writes it: the dialog, then one
// indented line per control.
std::string describeWindow(CWnd& window);

// What back-ends may reach inside the layer's objects.
class WindowAccess {
 public:
  static NativeWindow* native(const CWnd& window) { return window.m_native.get(); }
  static const ControlTemplate* controlTemplate(const CWnd& window) { return window.m_control; }
  static const std::vector<std::unique_ptr<CWnd>>& children(const CWnd& window) { return window.m_children; }
  static CMenu* systemMenu(CWnd& window);
  static bool ended(const CDialog& dialog) { return dialog.m_ended; }
  static LRESULT send(CWnd& window, UINT message, WPARAM wParam, LPARAM lParam) {
    return window.SendMessage(message, wParam, lParam);
  }
  // What the dialog manager does with a key: Enter gives the default
  // button's command (IDOK without one), Escape IDCANCEL.
  static void pressEnter(CDialog& dialog);
  static void pressEscape(CDialog& dialog);
  // What the close box does: SC_CLOSE through the system menu's handling.
  static void pressCloseBox(CDialog& dialog);
  // The user clicks the button or check box: its state flips (check box)
  // and the dialog gets BN_CLICKED.
  static void click(CWnd& control);
};

// The whole program on a back-end: installs it on the calling thread, runs
// the application (InitInstance, then ExitInstance), waits for the threads
// begun with AfxBeginThread and removes the back-end. The exit code is
// ExitInstance's; 3 when the script had failures; 1 without an application.
int runApplication(Backend& backend);

// The folder chooser and the message box of the layer, on any thread.
int showMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
bool showFolderChooser(const FolderRequest& request, std::string& path);

}  // namespace cvmfc
