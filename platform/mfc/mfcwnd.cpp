/*
 * Implements windows, system menus, icon drawing and modal dialogs on top of whichever back-end is
 * installed. The calls that read or change a window go through onWindowThread, so other threads
 * may make them too; those threads reach the window by its handle. A message goes from SendMessage
 * to WindowProc, which searches the message maps from the derived class to its bases and falls
 * back on DefWindowProc. DoModal builds the native windows, sends WM_INITDIALOG, runs the
 * back-end's loop and takes everything down again, so controls exist only during that call. Most
 * changes are also noted in the transcript.
 */
#include "platform/mfc/mfcwnd.h"

#include <map>
#include <mutex>

#include "platform/mfc/mfcapp.h"
#include "platform/mfc/mfcbackend.h"
#include "platform/mfc/mfcres.h"
#include "platform/win32/winsync.h"

using cvmfc::NativeWindow;

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

namespace {

// Handles: tokens that name live windows, so that a window of the
// user-interface thread can be addressed from any thread without a pointer
// that may dangle.
struct Handles {
  std::mutex lock;
  // The windows are not owned here; destroyNative removes an entry before the window goes.
  std::map<HWND, CWnd*> windows;
  uintptr_t next = 0x1000;
};

Handles& handles() {
  static Handles h;
  return h;
}

HWND registerHandle(CWnd* window) {
  Handles& h = handles();
  std::lock_guard<std::mutex> g(h.lock);
  // Counting up before use makes the first handle 0x1004 and keeps null free. Numbers are not
  // handed out again, so a stale handle finds nothing instead of a later window.
  h.next += 4;
  HWND handle = reinterpret_cast<HWND>(h.next);
  h.windows[handle] = window;
  return handle;
}

void unregisterHandle(HWND handle) {
  Handles& h = handles();
  std::lock_guard<std::mutex> g(h.lock);
  h.windows.erase(handle);
}

// Runs f on the window's thread: here on the user-interface thread, else
// carried over to it, where the window is looked up again by its handle (it
// may be gone by then; fallback is answered).
template <typename R, typename F>
R onWindowThread(const CWnd* self, R fallback, F&& f) {
  // The cast lets const getters share this helper with the calls that change the window. On
  // another thread, self must still be alive while its handle is read; after that only the handle
  // is used.
  if (cvmfc::onUiThread()) return f(const_cast<CWnd&>(*self));
  HWND handle = self->m_hWnd;
  R result = fallback;
  cvmfc::callOnUiThread([&] {
    if (CWnd* w = CWnd::FromHandle(handle)) result = f(*w);
  });
  return result;
}

std::string iconName(HICON icon) {
  const cvmfc::IconResource* r = cvmfc::iconOf(icon);
  return r != nullptr ? std::to_string(r->id) : std::string("none");
}

}  // namespace

// ---------------------------------------------------------------- CCmdTarget

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // An entry with a null call ends a map's list, and the null base ends the chain that OnWndMsg
  // walks.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// ---------------------------------------------------------------- CWnd

CWnd::CWnd() {}

CWnd::~CWnd() { destroyNative(); }

// The lock is released on return, so the pointer is only dependable on the user-interface thread,
// where windows are destroyed. Other threads should keep the handle and look it up there.
CWnd* CWnd::FromHandle(HWND window) {
  if (window == nullptr) return nullptr;
  Handles& h = handles();
  std::lock_guard<std::mutex> g(h.lock);
  auto it = h.windows.find(window);
  return it == h.windows.end() ? nullptr : it->second;
}

// Each handle is unregistered before its native window is freed, so a call carried over later
// finds no window instead of a half-destroyed one. Running it twice does no harm, as the
// destructor does after DoModal: the handles are null by then.
void CWnd::destroyNative() {
  for (auto& child : m_children) {
    if (child->m_hWnd != nullptr) unregisterHandle(child->m_hWnd);
    child->m_hWnd = nullptr;
    child->m_native.reset();
  }
  m_children.clear();
  if (m_hWnd != nullptr) unregisterHandle(m_hWnd);
  m_hWnd = nullptr;
  m_native.reset();
  m_systemMenu.reset();
  m_icons[0] = m_icons[1] = nullptr;
}

// From another thread this blocks until the handler has returned, and answers 0 if the window is
// gone by then.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return onWindowThread(this, (LRESULT)0, [&](CWnd& w) { return w.WindowProc(message, wParam, lParam); });
}

// The queued call keeps the handle, not this, so a message whose window closes in the meantime is
// dropped. TRUE means queued, not handled.
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND handle = m_hWnd;
  if (FromHandle(handle) == nullptr) return FALSE;
  cvmfc::postToUiThread([handle, message, wParam, lParam] {
    if (CWnd* w = CWnd::FromHandle(handle)) w->SendMessage(message, wParam, lParam);
  });
  return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (OnWndMsg(message, wParam, lParam, &result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

// The first match wins, so an entry of a derived class hides one of its base for the same message.
// Maps are tried from the class's own up to the one with a null base.
bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr; map = map->base ? map->base() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->entries; e->call != nullptr; ++e) {
      if (e->message != message) continue;
      // A command must also fit the entry's notification code and id range. MAKEWPARAM(IDOK,
      // BN_CLICKED) carries id 1 in the low word and code 0 in the high word, which reaches
      // CDialog's OnOK entry unless a derived map takes it first.
      if (message == WM_COMMAND) {
        UINT id = LOWORD(wParam);
        if (e->code != HIWORD(wParam) || id < e->firstId || id > e->lastId) continue;
      }
      *result = e->call(this, wParam, lParam);
      return true;
    }
  }
  return false;
}

// The low four bits of a system command are not part of its id, so 0xF063 counts as SC_CLOSE
// (0xF060) too. WM_CLOSE is sent as a message of its own, so that a handler in the maps can take
// it and keep the window open.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0u) == SC_CLOSE) return SendMessage(WM_CLOSE);
  return 0;
}

void CWnd::OnSysCommand(UINT id, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, id, lParam); }
void CWnd::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }
HCURSOR CWnd::OnQueryDragIcon() { return (HCURSOR)DefWindowProc(WM_QUERYDRAGICON, 0, 0); }

// Null clears the text. Before the native window exists the call does nothing and notes nothing;
// the zeros are there only because onWindowThread needs a result.
void CWnd::SetWindowText(LPCSTR text) {
  onWindowThread(this, 0, [&](CWnd& w) {
    if (w.m_native == nullptr) return 0;
    const std::string t = text != nullptr ? text : "";
    w.m_native->setText(t);
    cvmfc::note("text " + cvmfc::windowName(&w) + " " + cvmfc::quoted(t));
    return 0;
  });
}

// The text is copied on the window's thread and handed back by value, so the caller holds no
// reference into the window.
int CWnd::GetWindowText(std::string& text) const {
  text = onWindowThread(this, std::string(), [&](CWnd& w) {
    return w.m_native != nullptr ? w.m_native->text() : std::string();
  });
  return (int)text.size();
}

// Controls that share an id, as static ones often do, yield the first in template order. The
// dialog owns the result, which is gone once DoModal returns.
CWnd* CWnd::GetDlgItem(int id) const {
  return onWindowThread(this, (CWnd*)nullptr, [&](CWnd& w) -> CWnd* {
    for (const auto& c : w.m_children)
      if (c->m_id == id) return c.get();
    return nullptr;
  });
}

void CWnd::SetDlgItemText(int id, LPCSTR text) {
  onWindowThread(this, 0, [&](CWnd& w) {
    if (CWnd* c = w.GetDlgItem(id)) c->SetWindowText(text);
    return 0;
  });
}

// Cleared first, so a missing control gives an empty text and length 0.
int CWnd::GetDlgItemText(int id, std::string& text) const {
  text.clear();
  if (CWnd* c = GetDlgItem(id)) return c->GetWindowText(text);
  return 0;
}

// Only BST_CHECKED sets the mark; other values clear it. Unlike a user's click, this sends the
// dialog no WM_COMMAND.
void CWnd::CheckDlgButton(int id, UINT check) {
  onWindowThread(this, 0, [&](CWnd& w) {
    CWnd* c = w.GetDlgItem(id);
    if (c == nullptr || c->m_native == nullptr) return 0;
    c->m_native->setChecked(check == BST_CHECKED);
    cvmfc::note("check " + cvmfc::windowName(c) + (check == BST_CHECKED ? " on" : " off"));
    return 0;
  });
}

UINT CWnd::IsDlgButtonChecked(int id) const {
  return onWindowThread(this, (UINT)BST_UNCHECKED, [&](CWnd& w) -> UINT {
    CWnd* c = w.GetDlgItem(id);
    return c != nullptr && c->m_native != nullptr && c->m_native->checked() ? BST_CHECKED : BST_UNCHECKED;
  });
}

// Answers whether the window was visible before, not whether the call worked. Commands other than
// SW_HIDE all just show it.
BOOL CWnd::ShowWindow(int command) {
  return onWindowThread(this, (BOOL)FALSE, [&](CWnd& w) -> BOOL {
    if (w.m_native == nullptr) return FALSE;
    BOOL was = w.m_native->visible() ? TRUE : FALSE;
    const bool show = command != SW_HIDE;
    w.m_native->show(show);
    cvmfc::note(std::string(show ? "show " : "hide ") + cvmfc::windowName(&w));
    return was;
  });
}

BOOL CWnd::IsWindowVisible() const {
  return onWindowThread(this, (BOOL)FALSE, [&](CWnd& w) -> BOOL {
    return w.m_native != nullptr && w.m_native->visible() ? TRUE : FALSE;
  });
}

void CWnd::GetWindowRect(CRect* rect) const {
  if (rect == nullptr) return;
  *rect = onWindowThread(this, CRect(), [&](CWnd& w) { return w.m_native ? w.m_native->rect() : CRect(); });
}

void CWnd::GetClientRect(CRect* rect) const {
  if (rect == nullptr) return;
  CSize size = onWindowThread(this, CSize(), [&](CWnd& w) { return w.m_native ? w.m_native->clientSize() : CSize(); });
  *rect = CRect(0, 0, size.cx, size.cy);
}

// The stacking order is ignored. The place noted is read back from the native window, so it shows
// what the back-end made of the request, and it is noted even when both flags leave the window as
// it was.
BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT flags) {
  return onWindowThread(this, (BOOL)FALSE, [&](CWnd& w) -> BOOL {
    if (w.m_native == nullptr) return FALSE;
    if ((flags & SWP_NOMOVE) == 0) w.m_native->moveTo(x, y);
    if ((flags & SWP_NOSIZE) == 0) w.m_native->resize(cx, cy);
    CRect r = w.m_native->rect();
    cvmfc::note("place " + cvmfc::windowName(&w) + " at " + std::to_string(r.left) + "," + std::to_string(r.top) +
                " " + std::to_string(r.Width()) + "x" + std::to_string(r.Height()));
    return TRUE;
  });
}

BOOL CWnd::IsIconic() const {
  return onWindowThread(this, (BOOL)FALSE, [&](CWnd& w) -> BOOL {
    return w.m_native != nullptr && w.m_native->iconic() ? TRUE : FALSE;
  });
}

// Slot 1 is the big icon and slot 0 the small one. The slots are kept here, so GetIcon works
// whatever the native window does with the icon, and they accept one before that window exists.
HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return onWindowThread(this, (HICON) nullptr, [&](CWnd& w) -> HICON {
    HICON& slot = w.m_icons[bigIcon ? 1 : 0];
    HICON previous = slot;
    slot = icon;
    if (w.m_native != nullptr) w.m_native->setIcon(icon, bigIcon != FALSE);
    cvmfc::note("icon " + cvmfc::windowName(&w) + (bigIcon ? " big " : " small ") + iconName(icon));
    return previous;
  });
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
  return onWindowThread(this, (HICON) nullptr, [&](CWnd& w) { return w.m_icons[bigIcon ? 1 : 0]; });
}

// The menu is made on first use with just its Close item. Reverting replaces it with a fresh one
// and answers null, so pointers from earlier calls must not be used after that.
CMenu* CWnd::GetSystemMenu(BOOL revert) {
  return onWindowThread(this, (CMenu*)nullptr, [&](CWnd& w) -> CMenu* {
    if (revert || w.m_systemMenu == nullptr) {
      w.m_systemMenu.reset(new CMenu);
      w.m_systemMenu->m_items.push_back({MF_STRING, SC_CLOSE, "&Close"});
      // The menu keeps the handle, so AppendMenu can look up the window's name for the transcript
      // and simply notes nothing if the window is gone.
      w.m_systemMenu->m_owner = w.m_hWnd;
    }
    return revert ? nullptr : w.m_systemMenu.get();
  });
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
  return MessageBoxA(m_hWnd, text, caption != nullptr ? caption : "Error", type);
}

// ---------------------------------------------------------------- CMenu

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text) {
  // A separator drops its id and text; a command without text is refused.
  const bool separator = (flags & MF_SEPARATOR) != 0;
  if (!separator && (text == nullptr || *text == '\0')) return FALSE;
  m_items.push_back({flags, separator ? 0u : (UINT)id, separator ? std::string() : std::string(text)});
  if (CWnd* w = CWnd::FromHandle(m_owner))
    cvmfc::note("menu " + cvmfc::windowName(w) + " system + " +
                (separator ? std::string("separator") : std::to_string((UINT)id) + " " + cvmfc::quoted(text)));
  return TRUE;
}

bool CMenu::hasCommand(UINT id) const {
  for (const Item& i : m_items)
    if ((i.flags & MF_SEPARATOR) == 0 && i.id == id) return true;
  return false;
}

// ---------------------------------------------------------------- CDC

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
  if (m_window == nullptr || icon == nullptr) return FALSE;
  return onWindowThread(m_window, (BOOL)FALSE, [&](CWnd& w) -> BOOL {
    NativeWindow* n = cvmfc::WindowAccess::native(w);
    if (n == nullptr) return FALSE;
    n->drawIcon(x, y, icon);
    cvmfc::note("paint " + cvmfc::windowName(&w) + " icon " + iconName(icon) + " at " + std::to_string(x) + "," +
                std::to_string(y));
    return TRUE;
  });
}

// Stays 0 x 0 when the icon is unknown or its picture's size cannot be read.
CSize CDC::GetIconSize(HICON icon) {
  CSize size;
  const cvmfc::IconResource* r = cvmfc::iconOf(icon);
  int w = 0, h = 0;
  if (r != nullptr && cvmfc::xpmSize(r->xpm, w, h)) {
    size.cx = w;
    size.cy = h;
  }
  return size;
}

// ---------------------------------------------------------------- CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), m_templateId(templateId) {}

CDialog::~CDialog() {}

// Answers -1 without a back-end, on a thread other than the user-interface one, for a dialog that
// is already open, for an unknown template or when a window cannot be created. Only the unknown
// template sets the last error.
INT_PTR CDialog::DoModal() {
  cvmfc::Backend* b = cvmfc::backend();
  if (b == nullptr || !cvmfc::onUiThread() || m_native != nullptr) return -1;
  const cvmfc::DialogTemplate* t = cvmfc::findDialogTemplate(m_templateId);
  if (t == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  CWnd* owner = m_pParentWnd;
  if (owner == nullptr && AfxGetApp() != nullptr) owner = AfxGetApp()->m_pMainWnd;
  // The main window may be this very dialog, or may have no native window yet; the dialog then
  // opens without an owner.
  if (owner == this || (owner != nullptr && cvmfc::WindowAccess::native(*owner) == nullptr)) owner = nullptr;
  m_parent = owner;

  m_native = b->createDialog(*this, *t, owner);
  if (m_native == nullptr) return -1;
  m_hWnd = registerHandle(this);
  for (int i = 0; i < t->controlCount; ++i) {
    const cvmfc::ControlTemplate& ct = t->controls[i];
    std::unique_ptr<CWnd> child(new CWnd);
    child->m_parent = this;
    child->m_id = ct.id;
    // Points into the template's table, which must therefore outlive the control.
    child->m_control = &ct;
    child->m_native = b->createControl(*m_native, *child, ct);
    // One control that fails takes down the whole dialog. This child has no handle yet and is not
    // in the list, so it is freed on return.
    if (child->m_native == nullptr) {
      destroyNative();
      return -1;
    }
    child->m_hWnd = registerHandle(child.get());
    m_children.push_back(std::move(child));
  }

  // Reset before WM_INITDIALOG, because OnInitDialog may already call EndDialog. The loop is then
  // skipped: the dialog is not put in front of the user, and the transcript has its end line
  // without the show line.
  m_ended = false;
  m_result = -1;
  SendMessage(WM_INITDIALOG, 0, 0);
  if (!m_ended) {
    CRect r = m_native->rect();
    cvmfc::note("show " + cvmfc::windowName(this) + " " + cvmfc::quoted(t->caption ? t->caption : "") + " at " +
                std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.Width()) + "x" +
                std::to_string(r.Height()) + (owner != nullptr ? " owner " + cvmfc::windowName(owner) : ""));
    cvmfc::Active active;
    active.kind = cvmfc::Active::DIALOG;
    active.dialog = this;
    // Must come before runModal, whose script steps go to the window on top of the stack.
    cvmfc::pushActive(active);
    INT_PTR r2 = m_native->runModal();
    cvmfc::popActive();
    // A result from EndDialog takes precedence; the loop's own value counts only when the back-end
    // left the loop without that call.
    if (!m_ended) {
      m_ended = true;
      m_result = r2;
    }
  }
  cvmfc::note("end " + cvmfc::windowName(this) + " " + std::to_string((long long)m_result));
  destroyNative();
  return m_result;
}

// Marks the dialog as ended and tells the native loop to stop, but destroys nothing. The calling
// handler can still use the controls until it returns, and DoModal takes them down after the loop.
void CDialog::EndDialog(int result) {
  onWindowThread(this, 0, [&](CWnd& w) {
    CDialog& d = static_cast<CDialog&>(w);
    d.m_ended = true;
    d.m_result = result;
    if (cvmfc::NativeWindow* n = cvmfc::WindowAccess::native(d)) n->endModal(result);
    return 0;
  });
}

BOOL CDialog::OnInitDialog() { return TRUE; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// With no handler in between, the close box runs WM_SYSCOMMAND, WM_CLOSE, WM_COMMAND with
// IDCANCEL, then OnCancel. Each is a separate message that a derived class can take to stop the
// chain.
LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  // The dialog manager: closing a dialog is its Cancel.
  if (message == WM_CLOSE) return SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  return CWnd::DefWindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- access

namespace cvmfc {

CMenu* WindowAccess::systemMenu(CWnd& window) { return window.GetSystemMenu(FALSE); }

// Enter clicks the template's first default button, whatever its id. Without one it is an IDOK
// command with a null control handle.
void WindowAccess::pressEnter(CDialog& dialog) {
  int id = IDOK;
  HWND control = nullptr;
  for (const auto& c : dialog.m_children)
    if (c->m_control != nullptr && c->m_control->kind == ControlKind::DefButton) {
      id = c->m_id;
      control = c->m_hWnd;
      break;
    }
  dialog.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)control);
}

void WindowAccess::pressEscape(CDialog& dialog) {
  dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

void WindowAccess::pressCloseBox(CDialog& dialog) { dialog.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); }

// The box is toggled before the command is sent, so the handler already reads the new state
// through IsDlgButtonChecked. Other controls only send the command.
void WindowAccess::click(CWnd& control) {
  if (control.m_control != nullptr && control.m_control->kind == ControlKind::CheckBox && control.m_native)
    control.m_native->setChecked(!control.m_native->checked());
  if (control.m_parent != nullptr)
    control.m_parent->SendMessage(WM_COMMAND, MAKEWPARAM(control.m_id, BN_CLICKED), (LPARAM)control.m_hWnd);
}

// A control is named after its parent, as in "102 1005", or "102 -" for a static one. The dialog
// test comes first, so an owned dialog is still just its template id.
std::string windowName(const CWnd* window) {
  if (window == nullptr) return "none";
  if (const CDialog* d = dynamic_cast<const CDialog*>(window)) return std::to_string(d->GetTemplateId());
  if (window->GetParent() != nullptr) {
    const int id = window->GetDlgCtrlID();
    return windowName(window->GetParent()) + " " + (id == IDC_STATIC ? std::string("-") : std::to_string(id));
  }
  return "window";
}

// Writes one line for the window, then one for each control in template order, such as "1005 edit
// text" with its kind and quoted text. States are added only where they differ from the usual:
// hidden, iconic. Icons show their image number instead of a text.
std::string describeWindow(CWnd& window) {
  NativeWindow* n = WindowAccess::native(window);
  if (n == nullptr) return windowName(&window) + " (no window)";
  CRect r = n->rect();
  std::string out = windowName(&window) + " " + quoted(n->text()) + " at " + std::to_string(r.left) + "," +
                    std::to_string(r.top) + " " + std::to_string(r.Width()) + "x" + std::to_string(r.Height()) +
                    (n->visible() ? "" : " hidden") + (n->iconic() ? " iconic" : "");
  for (const auto& c : WindowAccess::children(window)) {
    const ControlTemplate* t = WindowAccess::controlTemplate(*c);
    NativeWindow* cn = WindowAccess::native(*c);
    if (t == nullptr || cn == nullptr) continue;
    out += "\n  " + (t->id == IDC_STATIC ? std::string("-") : std::to_string(t->id)) + " " + kindName(t->kind);
    if (t->kind == ControlKind::Icon)
      out += " " + std::to_string(t->image);
    else
      out += " " + quoted(cn->text());
    if (t->kind == ControlKind::CheckBox) out += cn->checked() ? " on" : " off";
    if (!cn->visible()) out += " hidden";
  }
  HICON big = window.GetIcon(TRUE), small = window.GetIcon(FALSE);
  if (big != nullptr || small != nullptr) out += "\n  icons big " + iconName(big) + " small " + iconName(small);
  // Asking for the menu creates it if need be, so the listing has at least the Close item even for
  // a dialog that has not touched its menu.
  if (CMenu* menu = window.GetSystemMenu(FALSE)) {
    out += "\n  system menu:";
    bool first = true;
    for (const CMenu::Item& i : menu->items()) {
      out += first ? " " : ", ";
      first = false;
      if ((i.flags & MF_SEPARATOR) != 0)
        out += "separator";
      else
        out += quoted(i.text) + " " + std::to_string(i.id);
    }
  }
  return out;
}

}  // namespace cvmfc
