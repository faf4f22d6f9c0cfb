// Windows, dialogs and message maps of our MFC-like layer. The dialog mirror
// tool is written against MFC's application, dialog and message-map
// machinery; this platform has no MFC, so the layer gives the classes and
// calls that program uses, with the windows themselves made by a back-end
// (mfcbackend.h): wxWidgets for people (library cvmfcwx), or the scripted
// back-end (mfcscripted.h), which keeps each window as plain state, so that
// the dialog logic runs without a display and a user's session can be
// scripted step by step.
//
// What callers rely on:
// - Windows belong to one thread, the user-interface thread (the one that
//   installed the back-end). A window's members may be called from any
//   other thread while the window exists: the call is carried over to the
//   user-interface thread and waits for it, as Win32 sends a message to a
//   window of another thread. PostMessage never waits, and a message posted
//   to a window that is gone by the time it arrives is dropped.
// - Dialogs are modal. DoModal makes the window and its controls from the
//   dialog template (mfcres.h), sends WM_INITDIALOG (OnInitDialog), shows
//   the dialog and returns the value given to EndDialog (-1 when it cannot
//   be made). The rules of Win32's dialog manager hold: Enter is the default
//   button's command, Escape and the close box are IDCANCEL, and the
//   commands IDOK and IDCANCEL call the virtual OnOK and OnCancel.
// - Messages reach a class through its message map (BEGIN_MESSAGE_MAP ...
//   END_MESSAGE_MAP), searched from the most derived class towards CWnd; a
//   message no map takes gets the default handling (DefWindowProc). The
//   entries are typed: a handler of the wrong signature does not compile.
//   Handlers named by ON_WM_... entries are the class's own non-virtual
//   members, as in MFC; they call the base's member for the default.
// - Message boxes, from this layer or from any code of the process through
//   MessageBoxA, are shown by the back-end on the user-interface thread,
//   owned by the window whose handle they name.
// - Texts are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/winuser.h"
#include "platform/win32/wintypes.h"

// The message types of Win32 (the same definitions as the platform's dialog
// layer, so both headers may be included).
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t INT_PTR;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;

#ifndef LOWORD
#define LOWORD(v) ((WORD)(((ULONG_PTR)(v)) & 0xFFFF))
#endif
#ifndef HIWORD
#define HIWORD(v) ((WORD)((((ULONG_PTR)(v)) >> 16) & 0xFFFF))
#endif
#ifndef MAKEWPARAM
#define MAKEWPARAM(low, high) ((WPARAM)(DWORD)(((WORD)(low)) | (((DWORD)(WORD)(high)) << 16)))
#endif

// Messages.
#ifndef WM_PAINT
#define WM_PAINT 0x000Fu
#endif
#ifndef WM_CLOSE
#define WM_CLOSE 0x0010u
#endif
#ifndef WM_QUERYDRAGICON
#define WM_QUERYDRAGICON 0x0037u
#endif
#ifndef WM_INITDIALOG
#define WM_INITDIALOG 0x0110u
#endif
#ifndef WM_COMMAND
#define WM_COMMAND 0x0111u
#endif
#ifndef WM_SYSCOMMAND
#define WM_SYSCOMMAND 0x0112u
#endif
#ifndef BN_CLICKED
#define BN_CLICKED 0
#endif
// System commands (the low four bits are the system's own).
#ifndef SC_CLOSE
#define SC_CLOSE 0xF060u
#endif
// Menu items.
#ifndef MF_STRING
#define MF_STRING 0x0000u
#endif
#ifndef MF_SEPARATOR
#define MF_SEPARATOR 0x0800u
#endif
// ShowWindow.
#ifndef SW_HIDE
#define SW_HIDE 0
#endif
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif
#ifndef SW_SHOW
#define SW_SHOW 5
#endif
// SetWindowPos.
#ifndef SWP_NOSIZE
#define SWP_NOSIZE 0x0001u
#endif
#ifndef SWP_NOMOVE
#define SWP_NOMOVE 0x0002u
#endif
#ifndef SWP_NOZORDER
#define SWP_NOZORDER 0x0004u
#endif
#ifndef SWP_NOACTIVATE
#define SWP_NOACTIVATE 0x0010u
#endif
// Check boxes.
#ifndef BST_UNCHECKED
#define BST_UNCHECKED 0u
#endif
#ifndef BST_CHECKED
#define BST_CHECKED 1u
#endif
// The id of controls nobody addresses.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

namespace cvmfc {
class NativeWindow;
struct ControlTemplate;
class WindowAccess;
}  // namespace cvmfc

class CMenu;

// A rectangle in pixels; right and bottom lie outside it.
class CRect {
 public:
  CRect() {}
  CRect(LONG l, LONG t, LONG r, LONG b) : left(l), top(t), right(r), bottom(b) {}
  int Width() const { return (int)(right - left); }
  int Height() const { return (int)(bottom - top); }
  bool operator==(const CRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }

  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};

struct CSize {
  LONG cx = 0;
  LONG cy = 0;
};

// --------------------------------------------------------------- message maps

class CCmdTarget;
typedef LRESULT (*AFX_MSG_CALL)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

// One entry: the message, and for WM_COMMAND the notification code and the
// range of control or command ids it takes.
struct AFX_MSGMAP_ENTRY {
  UINT message;
  UINT code;
  UINT firstId;
  UINT lastId;
  AFX_MSG_CALL call;  // null ends the table
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*base)();  // the base class's map, null for none
  const AFX_MSGMAP_ENTRY* entries;
};

#define DECLARE_MESSAGE_MAP()                     \
 protected:                                       \
  static const AFX_MSGMAP* GetThisMessageMap();   \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    typedef theClass ThisClass;                                                     \
    typedef baseClass TheBaseClass;                                                 \
    static_assert(sizeof(ThisClass) > 0, "the class is complete");                 \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                        \
  {0, 0, 0, 0, nullptr}};                                                        \
  static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries};     \
  return &map;                                                                   \
  }

// A command (menu item, button or posted command id): void handler().
#define ON_COMMAND(id, memberFxn)                                                    \
  {WM_COMMAND, 0, (UINT)(id), (UINT)(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     (static_cast<ThisClass*>(t)->*(memberFxn))();                                   \
     return 0;                                                                       \
   }},
// A range of commands: void handler(UINT id).
#define ON_COMMAND_RANGE(firstId, lastId, memberFxn)                                          \
  {WM_COMMAND, 0, (UINT)(firstId), (UINT)(lastId), [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { \
     (static_cast<ThisClass*>(t)->*(memberFxn))((UINT)LOWORD(w));                             \
     return 0;                                                                                \
   }},
// A button pressed: void handler().
#define ON_BN_CLICKED(id, memberFxn)                                                          \
  {WM_COMMAND, BN_CLICKED, (UINT)(id), (UINT)(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     (static_cast<ThisClass*>(t)->*(memberFxn))();                                            \
     return 0;                                                                                \
   }},
// void OnSysCommand(UINT id, LPARAM lParam).
#define ON_WM_SYSCOMMAND()                                               \
  {WM_SYSCOMMAND, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
     static_cast<ThisClass*>(t)->OnSysCommand((UINT)w, l);               \
     return 0;                                                           \
   }},
// void OnPaint().
#define ON_WM_PAINT()                                                \
  {WM_PAINT, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     static_cast<ThisClass*>(t)->OnPaint();                          \
     return 0;                                                       \
   }},
// HCURSOR OnQueryDragIcon().
#define ON_WM_QUERYDRAGICON()                                                \
  {WM_QUERYDRAGICON, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     return (LRESULT)static_cast<ThisClass*>(t)->OnQueryDragIcon();          \
   }},

class CCmdTarget {
 public:
  virtual ~CCmdTarget() {}

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

// ---------------------------------------------------------------- windows

class CWnd : public CCmdTarget {
 public:
  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The live window of a handle; null for a handle of no window. Any thread
  // may ask; only the user-interface thread may use the window.
  static CWnd* FromHandle(HWND window);

  // The message through the class's message map (waits for the window's
  // thread when called from another).
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Queues the message for the window's thread; FALSE for a window that
  // does not exist.
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // A dialog's caption or a control's text.
  void SetWindowText(LPCSTR text);
  int GetWindowText(std::string& text) const;
  // A control of the dialog; null when it has none of that id.
  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const { return m_id; }
  void SetDlgItemText(int id, LPCSTR text);
  // The control's text (empty for none); its length.
  int GetDlgItemText(int id, std::string& text) const;
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;
  // SW_HIDE or SW_SHOW...; whether it was visible before.
  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  // In screen pixels; a control's relative to its dialog's client area.
  void GetWindowRect(CRect* rect) const;
  // (0, 0, width, height) of the client area.
  void GetClientRect(CRect* rect) const;
  // Moves (unless SWP_NOMOVE) and resizes (unless SWP_NOSIZE); the z-order
  // is the toolkit's.
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  // Minimised.
  BOOL IsIconic() const;
  // The window's big (title bar, task switcher) or small icon; the previous.
  HICON SetIcon(HICON icon, BOOL bigIcon);
  HICON GetIcon(BOOL bigIcon) const;
  // The window's system menu (it starts with "&Close"); revert TRUE gives it
  // back its first state and answers null.
  CMenu* GetSystemMenu(BOOL revert);
  CWnd* GetParent() const { return m_parent; }
  // MessageBoxA owned by this window.
  int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

 protected:
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default handling: SC_CLOSE closes the window (WM_CLOSE).
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  // Destroys the native window and the controls.
  void destroyNative();

 private:
  friend class cvmfc::WindowAccess;
  friend class CDialog;  // makes the window and its controls
  bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  std::unique_ptr<cvmfc::NativeWindow> m_native;
  CWnd* m_parent = nullptr;
  int m_id = 0;
  const cvmfc::ControlTemplate* m_control = nullptr;  // controls: their template
  std::vector<std::unique_ptr<CWnd>> m_children;
  std::unique_ptr<CMenu> m_systemMenu;
  HICON m_icons[2] = {nullptr, nullptr};
};

// A menu: the system menu of a window.
class CMenu {
 public:
  struct Item {
    UINT flags;
    UINT id;
    std::string text;
  };
  // MF_STRING with an id and a text, or MF_SEPARATOR.
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
  int GetMenuItemCount() const { return (int)m_items.size(); }
  const std::vector<Item>& items() const { return m_items; }
  bool hasCommand(UINT id) const;

 private:
  friend class CWnd;
  HWND m_owner = nullptr;
  std::vector<Item> m_items;
};

// Drawing on a window.
class CDC {
 public:
  explicit CDC(CWnd* window) : m_window(window) {}
  // The icon with its upper-left corner at (x, y) of the client area.
  BOOL DrawIcon(int x, int y, HICON icon);
  // An icon's size in pixels (0 for null).
  static CSize GetIconSize(HICON icon);

 protected:
  CWnd* m_window;
};

// Drawing in answer to WM_PAINT.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window) : CDC(window) {}
};

// ---------------------------------------------------------------- dialogs

class CDialog : public CWnd {
 public:
  // parent null: the application's main window owns the dialog.
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  virtual INT_PTR DoModal();
  // Ends the modal loop with result (any thread).
  void EndDialog(int result);
  UINT GetTemplateId() const { return m_templateId; }

 protected:
  // TRUE: the focus goes to the first control.
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  CWnd* m_pParentWnd;

  DECLARE_MESSAGE_MAP()

 private:
  friend class cvmfc::WindowAccess;
  UINT m_templateId;
  bool m_ended = false;
  INT_PTR m_result = -1;
};
