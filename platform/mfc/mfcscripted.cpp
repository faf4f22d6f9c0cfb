/*
 * Plays dialogs, message boxes and folder choosers to their end without a display, with the
 * script's steps in the user's place. The layer's calls change the plain state of a
 * ScriptedWindow, while runModal and the two choosers hand the back-end to Script::runHead as the
 * actor. The actor's methods turn a step into a state change or a message to the dialog. A
 * dialog's loop stops once EndDialog has reached endModal; a box or chooser stops once its step
 * has filled the answer fields of the back-end. Those fields are shared by nested boxes and
 * choosers, so each use saves and restores them.
 */
#include "platform/mfc/mfcscripted.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "platform/mfc/mfcapp.h"

namespace cvmfc {

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

// Dialog units to pixels for an 8-point font at 96 dpi (average character
// 6 x 13 pixels).
int unitsToX(int units) { return (int)std::lround(units * 6 / 4.0); }
// Rounds to the nearest pixel, halves away from zero: 100 units down are 162.5 pixels and become
// 163.
int unitsToY(int units) { return (int)std::lround(units * 13 / 8.0); }

class ScriptedWindow : public NativeWindow {
 public:
  ScriptedWindow(CWnd& window, ScriptedBackend& backend, const CRect& rect, const std::string& text)
      : NativeWindow(window), m_backend(backend), m_rect(rect), m_text(text) {}

  void setText(const std::string& text) override { m_text = text; }
  std::string text() const override { return m_text; }
  void setChecked(bool checked) override { m_checked = checked; }
  bool checked() const override { return m_checked; }
  void show(bool visible) override { m_visible = visible; }
  bool visible() const override { return m_visible; }
  CRect rect() const override { return m_rect; }
  // No frame or caption is modelled, so the client area is as large as the whole window.
  CSize clientSize() const override {
    CSize s;
    s.cx = m_rect.Width();
    s.cy = m_rect.Height();
    return s;
  }
  void moveTo(int x, int y) override {
    const int w = m_rect.Width(), h = m_rect.Height();
    m_rect = CRect(x, y, x + w, y + h);
  }
  void resize(int cx, int cy) override { m_rect.right = m_rect.left + cx, m_rect.bottom = m_rect.top + cy; }
  bool iconic() const override { return m_iconic; }
  void setIconic(bool iconic) { m_iconic = iconic; }

  INT_PTR runModal() override;
  // Only records the end: the handler that called EndDialog runs on to its return, and runModal
  // sees the flag at its next turn. A second call replaces the result.
  void endModal(INT_PTR result) override {
    m_ended = true;
    m_result = result;
  }

 private:
  ScriptedBackend& m_backend;
  CRect m_rect;
  std::string m_text;
  bool m_checked = false;
  bool m_visible = true;
  bool m_iconic = false;
  // Not reset after a run, so a window serves one modal loop; DoModal creates a new one each time.
  bool m_ended = false;
  INT_PTR m_result = -1;
};

INT_PTR ScriptedWindow::runModal() {
  CDialog& dialog = static_cast<CDialog&>(window());
  const std::string name = windowName(&dialog);
  m_visible = true;
  bool triedToClose = false;
  while (!m_ended) {
    // Calls go before steps, so what a worker has sent is handled before the user's next act. Each
    // turn does one thing and then tests m_ended again, because that call or step may have ended
    // the dialog.
    if (runPendingCall()) continue;
    Active active;
    Script* s = script();
    if (s != nullptr && activeWindow(active) && s->runHead(m_backend, active)) continue;
    // With no worker running nothing can arrive from outside, so the loop goes straight to closing
    // instead of sitting out the patience.
    if (AfxRunningThreadCount() > 0) {
      // A worker is busy: what it sends or posts comes next.
      if (waitForCall(m_backend.patience())) continue;
      note("script: dialog " + name + " waited " + std::to_string(m_backend.patience()) +
           " ms for its worker threads");
    }
    const ScriptStep* next = s != nullptr ? s->head() : nullptr;
    // The close box comes first, so that the dialog's own handlers get their say. The flag stays
    // set: a dialog that survives the attempt and runs dry again is ended with -1.
    if (!triedToClose) {
      triedToClose = true;
      note("script: nothing more can happen in dialog " + name + " (" +
           (next != nullptr ? "next step " + quoted(next->text) : std::string("no step left")) + "): closing it");
      WindowAccess::pressCloseBox(dialog);
      continue;
    }
    note("script: dialog " + name + " does not close: it ends with -1");
    dialog.EndDialog(-1);
  }
  m_visible = false;
  return m_result;
}

}  // namespace

// Without an owner, a template of 200 x 100 units becomes 300 x 163 pixels at (1280 - 300) / 2 =
// 490 and (1024 - 163) / 2 = 430. The window starts hidden, and runModal shows it.
std::unique_ptr<NativeWindow> ScriptedBackend::createDialog(CDialog& dialog, const DialogTemplate& t, CWnd* owner) {
  const int w = unitsToX(t.cx), h = unitsToY(t.cy);
  int x = (kScreenWidth - w) / 2, y = (kScreenHeight - h) / 2;
  if (owner != nullptr) {
    CRect o;
    owner->GetWindowRect(&o);
    x = o.left + (o.Width() - w) / 2;
    y = o.top + (o.Height() - h) / 2;
  }
  std::unique_ptr<ScriptedWindow> n(new ScriptedWindow(dialog, *this, CRect(x, y, x + w, y + h), t.caption ? t.caption : ""));
  n->show(false);
  return n;
}

// The place stays relative to the dialog, whose own position is not added: units 7,7 become pixels
// 11,11.
std::unique_ptr<NativeWindow> ScriptedBackend::createControl(NativeWindow&, CWnd& control, const ControlTemplate& t) {
  const int x = unitsToX(t.x), y = unitsToY(t.y);
  return std::unique_ptr<NativeWindow>(new ScriptedWindow(
      control, *this, CRect(x, y, x + unitsToX(t.cx), y + unitsToY(t.cy)), t.text ? t.text : ""));
}

// An answer of 0 means that none has come yet. The outer value is put aside because a step played
// here may itself open another box, whose answer must not count for this one.
int ScriptedBackend::messageBox(const BoxRequest& request) {
  Active active;
  activeWindow(active);
  const int saved = m_boxAnswer;
  m_boxAnswer = 0;
  Script* s = script();
  while (m_boxAnswer == 0 && s != nullptr && s->runHead(*this, active)) {
  }
  int answer = m_boxAnswer;
  m_boxAnswer = saved;
  if (answer == 0) {
    std::vector<BoxButton> buttons = boxButtons(request.type);
    const BoxButton& def = buttons[boxDefaultButton(request.type)];
    note(std::string("script: no answer for the box: its default button ") + def.name);
    answer = def.id;
  }
  return answer;
}

// Cancelling is an answer too, hence one flag for answered and one for chosen. The path comes back
// empty unless a folder was chosen.
bool ScriptedBackend::chooseFolder(const FolderRequest&, std::string& path) {
  Active active;
  activeWindow(active);
  const bool savedAnswered = m_folderAnswered, savedChosen = m_folderChosen;
  const std::string savedPath = m_folderPath;
  m_folderAnswered = m_folderChosen = false;
  m_folderPath.clear();
  Script* s = script();
  while (!m_folderAnswered && s != nullptr && s->runHead(*this, active)) {
  }
  if (!m_folderAnswered) note("script: no answer for the folder chooser: cancelled");
  const bool chosen = m_folderChosen;
  path = chosen ? m_folderPath : std::string();
  m_folderAnswered = savedAnswered;
  m_folderChosen = savedChosen;
  m_folderPath = savedPath;
  return chosen;
}

// Changes the text directly; the dialog gets no message about it.
bool ScriptedBackend::typeText(CWnd& edit, const std::string& text, std::string&) {
  WindowAccess::native(edit)->setText(text);
  return true;
}

bool ScriptedBackend::clickControl(CWnd& control, std::string&) {
  WindowAccess::click(control);
  return true;
}

bool ScriptedBackend::pressKey(CDialog& dialog, bool enter, std::string&) {
  if (enter)
    WindowAccess::pressEnter(dialog);
  else
    WindowAccess::pressEscape(dialog);
  return true;
}

bool ScriptedBackend::clickCloseBox(CDialog& dialog, std::string&) {
  WindowAccess::pressCloseBox(dialog);
  return true;
}

bool ScriptedBackend::chooseSystemCommand(CDialog& dialog, UINT id, std::string&) {
  dialog.SendMessage(WM_SYSCOMMAND, id, 0);
  return true;
}

bool ScriptedBackend::setIconic(CDialog& dialog, bool iconic, std::string&) {
  // The cast relies on the dialog's window having been made by createDialog of this back-end.
  static_cast<ScriptedWindow*>(WindowAccess::native(dialog))->setIconic(iconic);
  return true;
}

bool ScriptedBackend::repaint(CDialog& dialog, std::string&) {
  dialog.SendMessage(WM_PAINT, 0, 0);
  return true;
}

bool ScriptedBackend::shoot(const Active& active, const std::string& file, std::string& why) {
  std::string text;
  if (active.kind == Active::DIALOG)
    text = describeWindow(*active.dialog);
  else if (active.kind == Active::BOX)
    text = "box " + quoted(active.box->caption) + " text " + quoted(active.box->text);
  else
    text = "folder " + quoted(active.folder->title);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text << "\n";
  // A file that could not be opened leaves the stream failed, so this one test covers opening as
  // well as writing.
  if (!out.flush()) {
    why = "cannot write " + file;
    return false;
  }
  note("shot " + active.name() + " " + quoted(file));
  return true;
}

bool ScriptedBackend::answerBox(const Active&, int buttonId, std::string&) {
  m_boxAnswer = buttonId;
  return true;
}

bool ScriptedBackend::answerFolder(const Active&, const std::string* path, std::string& why) {
  if (path == nullptr) {
    m_folderAnswered = true;
    m_folderChosen = false;
    return true;
  }
  struct stat st;
  // stat follows links, so a link to a folder is accepted. On failure the flags stay unset and the
  // chooser goes on to the next step.
  if (::stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "no folder " + *path;
    return false;
  }
  m_folderAnswered = m_folderChosen = true;
  m_folderPath = *path;
  return true;
}

}  // namespace cvmfc
