/*
 * Runs Win32 dialog boxes on a platform without windows. DialogBoxParamA looks a template up among
 * the resources its module registered, builds a Dialog with its controls from it, and then loops:
 * it shows the dialog as a prompt, stores what was typed in the edits and passes the pressed
 * button to the dialog procedure. The procedure works on the same objects through the handle calls
 * below, and EndDialog sets the flag that stops the loop. Handles are object addresses, checked
 * against a set of live windows on each use. Separate locks guard the resources, that set and the
 * running of dialogs.
 */
#include "platform/win32/windlg.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/windialog.h"
#include "platform/win32/winsync.h"

namespace {

// ---------------------------------------------------------------- resources

struct ModuleResources {
  // Both arrays stay the module's property; only the pointers are kept here.
  const CVDialogTemplate* dialogs = nullptr;
  int dialogCount = 0;
  const CVStringResource* strings = nullptr;
  int stringCount = 0;
};

// The mutex and the map below are allocated once and never destroyed, so code that runs during
// process exit can still use them.
std::mutex& resourceLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::map<HINSTANCE, ModuleResources>& resources() {
  static auto* r = new std::map<HINSTANCE, ModuleResources>();
  return *r;
}

// A template number travels in the pointer value itself (MAKEINTRESOURCEA), so anything above
// 0xFFFF is a real name string and is refused. The result points into the module's array and is
// used after the lock is released, so the module must stay registered until the Dialog has been
// built from it.
const CVDialogTemplate* findTemplate(HINSTANCE module, LPCSTR name) {
  const ULONG_PTR id = (ULONG_PTR)name;
  if (id > 0xFFFF) return nullptr;  // only numbered templates
  std::lock_guard<std::mutex> g(resourceLock());
  auto it = resources().find(module);
  if (it == resources().end()) return nullptr;
  for (int i = 0; i < it->second.dialogCount; ++i)
    if (it->second.dialogs[i].id == id) return &it->second.dialogs[i];
  return nullptr;
}

// ------------------------------------------------------------------ windows

// The largest text limit of an edit, and the one it starts with.
constexpr size_t kMaxEditLimit = 0x7FFFFFFE;
constexpr size_t kDefaultEditLimit = 30000;

struct Dialog;

// Common base of dialogs and controls, so one handle type serves both. The text may be a password,
// hence the wipe on destruction.
struct Window {
  explicit Window(Dialog* d) : dialog(d) {}
  virtual ~Window() { cvprompt::wipe(text); }
  Dialog* dialog;  // the dialog itself, or the control's dialog
  std::string text;
};

struct Control : Window {
  Control(Dialog* d, const CVDialogItem& item)
      : Window(d), id(item.id), kind(item.kind), style(item.style), limit(kDefaultEditLimit) {
    text = item.text ? item.text : "";
  }
  WORD id;
  CVDialogControlKind kind;
  DWORD style;
  size_t limit;  // edits: characters that can be typed
};

struct Dialog : Window {
  explicit Dialog(const CVDialogTemplate& t) : Window(this) {
    text = t.caption ? t.caption : "";
    for (int i = 0; i < t.itemCount; ++i) controls.emplace_back(new Control(this, t.items[i]));
  }
  // With duplicate ids the first control in template order is found.
  Control* control(int id) const {
    for (const auto& c : controls)
      if (c->id == id) return c.get();
    return nullptr;
  }
  // Kept in template order; viewOf needs it to pair a label with the edit that follows.
  std::vector<std::unique_ptr<Control>> controls;
  bool ended = false;
  INT_PTR result = -1;
};

// The windows alive now, so that a stale or made-up handle is refused.
std::mutex& windowLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::set<const void*>& liveWindows() {
  static auto* s = new std::set<const void*>();
  return *s;
}

// Makes the handles of a dialog and its controls valid for exactly its own lifetime. The control
// list must not change meanwhile, since the destructor walks it again to remove the same
// addresses.
class LiveDialog {
 public:
  explicit LiveDialog(Dialog* d) : m_dialog(d) {
    std::lock_guard<std::mutex> g(windowLock());
    liveWindows().insert(static_cast<Window*>(d));
    for (const auto& c : d->controls) liveWindows().insert(static_cast<Window*>(c.get()));
  }
  ~LiveDialog() {
    std::lock_guard<std::mutex> g(windowLock());
    liveWindows().erase(static_cast<Window*>(m_dialog));
    for (const auto& c : m_dialog->controls) liveWindows().erase(static_cast<Window*>(c.get()));
  }
  LiveDialog(const LiveDialog&) = delete;
  LiveDialog& operator=(const LiveDialog&) = delete;

 private:
  Dialog* m_dialog;
};

// Handles are the addresses of Window objects; null for one that is not alive.
Window* windowOf(HWND handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> g(windowLock());
  if (liveWindows().count(handle) == 0) return nullptr;
  return static_cast<Window*>(handle);
}
HWND handleOf(Window* w) { return static_cast<void*>(w); }

// Only a dialog's own dialog pointer refers to itself, so a control's handle is refused here just
// like a stale one.
Dialog* dialogOf(HWND handle) {
  Window* w = windowOf(handle);
  if (w == nullptr || w->dialog != w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w->dialog;
}

Control* controlOf(HWND dialog, int id) {
  Dialog* d = dialogOf(dialog);
  if (d == nullptr) return nullptr;
  Control* c = d->control(id);
  if (c == nullptr) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return c;
}

// Cuts the text to fit: "password" with size 5 gives "pass" and returns 4. The size test must come
// first, because size - 1 is computed unsigned and would wrap for 0.
UINT copyText(const std::string& text, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  size_t n = text.size() < (size_t)size - 1 ? text.size() : (size_t)size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return (UINT)n;
}

// The dialog as a prompt: a static text with the edit after it is one row.
// rowControls receives the edit (or null) of each row.
cvprompt::Prompt viewOf(const Dialog& d, std::vector<Control*>& rowControls) {
  cvprompt::Prompt p;
  p.caption = d.text;
  p.noun = "dialog";
  rowControls.clear();
  bool defaultFound = false;
  for (size_t i = 0; i < d.controls.size(); ++i) {
    Control* c = d.controls[i].get();
    if (c->kind == CV_DLG_BUTTON) {
      if ((c->style & BS_DEFPUSHBUTTON) != 0 && !defaultFound) {
        // Taken before the push, so it is the index this button is about to get. The first button
        // with the style wins; with none, index 0 stays the default.
        p.defaultButton = p.buttons.size();
        defaultFound = true;
      }
      p.buttons.push_back({c->id, c->text});
      continue;
    }
    cvprompt::Row row;
    Control* edit = nullptr;
    if (c->kind == CV_DLG_STATIC) {
      row.label = c->text;
      // Advancing i consumes the edit, so it does not get a second row. Static, edit, static,
      // button gives two rows, the second a text alone, and one button.
      if (i + 1 < d.controls.size() && d.controls[i + 1]->kind == CV_DLG_EDIT) edit = d.controls[++i].get();
    } else {
      edit = c;
    }
    if (edit != nullptr) {
      row.id = edit->id;
      row.hasField = true;
      row.editable = (edit->style & ES_READONLY) == 0;
      row.secret = (edit->style & ES_PASSWORD) != 0;
      row.limit = edit->limit;
      row.text = edit->text;
    }
    p.rows.push_back(row);
    // Pushed for text-only rows too (as null), so one index fits rowControls, the prompt's rows
    // and the answer's texts.
    rowControls.push_back(edit);
  }
  return p;
}

// Recursive because a dialog procedure may open another dialog on the same thread; a plain mutex
// would deadlock there.
std::recursive_mutex& dialogLock() {
  static std::recursive_mutex* m = new std::recursive_mutex();
  return *m;
}

}  // namespace

BOOL registerModuleResources(HINSTANCE module, const CVDialogTemplate* dialogs, int dialogCount,
                             const CVStringResource* strings, int stringCount) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(resourceLock());
  ModuleResources& r = resources()[module];
  r.dialogs = dialogs;
  // A null array forces the count to 0, so the lookup loops never touch it.
  r.dialogCount = dialogs ? dialogCount : 0;
  r.strings = strings;
  r.stringCount = strings ? stringCount : 0;
  return TRUE;
}

void unregisterModuleResources(HINSTANCE module) {
  std::lock_guard<std::mutex> g(resourceLock());
  resources().erase(module);
}

// The lock is held through the copy, so the module cannot be unregistered midway. An entry with a
// null text counts as not found.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
  std::lock_guard<std::mutex> g(resourceLock());
  auto it = resources().find(module);
  if (it != resources().end())
    for (int i = 0; i < it->second.stringCount; ++i)
      if (it->second.strings[i].id == id && it->second.strings[i].text != nullptr)
        return (int)copyText(it->second.strings[i].text, buffer, size);
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return 0;
}

INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR templateName, HWND, DLGPROC procedure, LPARAM parameter) {
  const CVDialogTemplate* t = findTemplate(module, templateName);
  if (t == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  if (procedure == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::lock_guard<std::recursive_mutex> one(dialogLock());
  Dialog dialog(*t);
  // Declared after dialog so that it is destroyed first: the handles turn invalid before the
  // objects behind them go away.
  LiveDialog live(&dialog);
  const HWND self = handleOf(&dialog);
  // Runs before the first prompt, so texts and limits set here are already shown. If the procedure
  // calls EndDialog now, no prompt appears at all.
  procedure(self, WM_INITDIALOG, 0, parameter);
  // Each round shows the dialog once; a procedure that never ends it gets
  // as many rounds as the user or the script gives answers.
  for (int round = 0; !dialog.ended && round < 1000; ++round) {
    std::vector<Control*> rowControls;
    // Rebuilt each round, since the procedure may have changed texts or limits.
    const cvprompt::Prompt view = viewOf(dialog, rowControls);
    const cvprompt::Answer answer = cvprompt::run(view);
    if (answer.kind == cvprompt::Answer::NOT_SHOWN) break;
    for (size_t i = 0; i < rowControls.size() && i < answer.texts.size(); ++i)
      if (rowControls[i] != nullptr && view.rows[i].editable) {
        // Wiped before the assignment, which may move to new storage and leave the old text
        // behind. Typed text is stored for a closed dialog too.
        cvprompt::wipe(rowControls[i]->text);
        rowControls[i]->text = answer.texts[i];
      }
    if (answer.kind == cvprompt::Answer::CLOSED) {
      Control* cancel = dialog.control(IDCANCEL);
      // Sent even if the dialog has no cancel control; lParam is then null.
      procedure(self, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)(cancel ? handleOf(cancel) : nullptr));
      break;  // closed: nothing more will come
    }
    Control* button = dialog.control(answer.buttonId);
    procedure(self, WM_COMMAND, MAKEWPARAM(answer.buttonId, BN_CLICKED),
              (LPARAM)(button ? handleOf(button) : nullptr));
  }
  return dialog.ended ? dialog.result : -1;
}

// Only records the result. The dialog stays alive until the procedure returns, so its controls can
// still be read after this call; a later call replaces the result.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  Dialog* d = dialogOf(dialog);
  if (d == nullptr) return FALSE;
  d->ended = true;
  d->result = result;
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  Control* c = controlOf(dialog, id);
  return c ? handleOf(c) : nullptr;
}

// The edit's limit is not applied here; it is only handed to the prompt, for typing.
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  Control* c = controlOf(dialog, id);
  if (c == nullptr) return FALSE;
  cvprompt::wipe(c->text);
  c->text = text ? text : "";
  return TRUE;
}

// An empty field and a failure both return 0, but only the failure sets the last error.
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
  Control* c = controlOf(dialog, id);
  if (c == nullptr) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  return copyText(c->text, buffer, size);
}

// Works on captions, labels and button texts alike; the next prompt shows the change.
BOOL SetWindowTextA(HWND window, LPCSTR text) {
  Window* w = windowOf(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  cvprompt::wipe(w->text);
  w->text = text ? text : "";
  return TRUE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
  Window* w = windowOf(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  return (int)copyText(w->text, buffer, size);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM) {
  Control* c = controlOf(dialog, id);
  if (c == nullptr || c->kind != CV_DLG_EDIT) return 0;
  switch (message) {
    // 16 sets a limit of 16; 0 or anything too large becomes kMaxEditLimit. Text already in the
    // edit is not cut.
    case EM_LIMITTEXT: c->limit = wParam == 0 || wParam > kMaxEditLimit ? kMaxEditLimit : (size_t)wParam; return 0;
    case EM_GETLIMITTEXT: return (LRESULT)c->limit;
    default: return 0;
  }
}

// No focus is stored: a live handle is simply handed back, any other gives null.
HWND SetFocus(HWND window) { return windowOf(window) ? window : nullptr; }

BOOL EnumThreadWindows(DWORD, WNDENUMPROC, LPARAM) { return TRUE; }

// The buffer is emptied so that a caller comparing the name reads a valid string.
UINT RealGetWindowClassA(HWND, LPSTR className, UINT size) {
  if (className != nullptr && size > 0) className[0] = '\0';
  return 0;
}
