// Dialog boxes of Win32 over the dialog layer (windialog.h). A module's
// dialog templates and string table are its resources: on Windows they are
// compiled into the DLL; here the module registers them under its module
// handle when it is attached and removes them when it is detached.
//
// DialogBoxParamA runs a dialog procedure as Windows does (WM_INITDIALOG
// with the caller's parameter, WM_COMMAND when a button is pressed, until
// the procedure calls EndDialog), and between the two shows the dialog as a
// prompt: each static text with the edit after it is one row (an edit with
// ES_READONLY cannot be typed into, one with ES_PASSWORD is secret), the
// push buttons are its buttons (BS_DEFPUSHBUTTON the default). What the user
// typed is in the edits when WM_COMMAND arrives. A dialog closed by the
// user (Escape, end of input, no script line left) gets WM_COMMAND IDCANCEL;
// one that still does not end, or cannot be shown at all, answers -1.
//
// Dialogs are modal on the calling thread and shown one at a time in the
// process; a dialog procedure may show a message box or another dialog.
//
// The owner window: this platform has no windows of other programs, so
// EnumThreadWindows finds none and the owner of every dialog is null.
#pragma once

#include "platform/win32/winuser.h"
#include "platform/win32/wintypes.h"

typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t INT_PTR;
typedef intptr_t LRESULT;
#define CALLBACK
typedef INT_PTR (*DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
typedef BOOL (*WNDENUMPROC)(HWND window, LPARAM lParam);

#define MAKEINTRESOURCEA(id) ((LPCSTR)(ULONG_PTR)(WORD)(id))
#define LOWORD(v) ((WORD)(((ULONG_PTR)(v)) & 0xFFFF))
#define HIWORD(v) ((WORD)((((ULONG_PTR)(v)) >> 16) & 0xFFFF))
#define MAKEWPARAM(low, high) ((WPARAM)(DWORD)(((WORD)(low)) | (((DWORD)(WORD)(high)) << 16)))

// Messages.
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define EM_LIMITTEXT 0x00C5u
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5u
#define BN_CLICKED 0

// Styles that change how a control is shown.
#define ES_PASSWORD 0x0020u
#define ES_AUTOHSCROLL 0x0080u
#define ES_READONLY 0x0800u
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define DS_MODALFRAME 0x0080u
#define WS_POPUP 0x80000000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u

#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L

// ---------------------------------------------------------------- resources

enum CVDialogControlKind { CV_DLG_STATIC, CV_DLG_EDIT, CV_DLG_BUTTON };

// One control of a template; positions and sizes in dialog units.
struct CVDialogItem {
  WORD id;
  CVDialogControlKind kind;
  DWORD style;
  short x, y, cx, cy;
  LPCSTR text;  // the template text (null: empty)
};

struct CVDialogTemplate {
  WORD id;  // the resource number
  DWORD style;
  short cx, cy;
  LPCSTR caption;
  LPCSTR font;
  WORD pointSize;
  const CVDialogItem* items;  // in tab order
  int itemCount;
};

struct CVStringResource {
  UINT id;
  LPCSTR text;
};

// Registers a module's templates and strings (the arrays must outlive the
// registration); a second call for the module replaces the first. FALSE
// for a null module.
BOOL registerModuleResources(HINSTANCE module, const CVDialogTemplate* dialogs, int dialogCount,
                             const CVStringResource* strings, int stringCount);
void unregisterModuleResources(HINSTANCE module);

// The string into buffer (at most size - 1 characters and the NUL); its
// length, 0 when the module has no such string.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

// ------------------------------------------------------------------ dialogs

// The dialog's EndDialog result; -1 when the template is missing
// (ERROR_RESOURCE_NAME_NOT_FOUND), the procedure is null or the dialog could
// not be shown.
INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM parameter);
BOOL EndDialog(HWND dialog, INT_PTR result);

HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
// At most size - 1 characters and the NUL; the count copied (0 on failure).
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
// A dialog's caption or a control's text.
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR buffer, int size);
// EM_LIMITTEXT (characters, 0 for the largest limit) and EM_GETLIMITTEXT
// for edits; 0 for other messages and controls.
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// The focus is where the next prompt starts; no effect on the answer here.
HWND SetFocus(HWND window);

// --------------------------------------------------------- other windows

// Finds no window (there are none of other programs here): TRUE, the
// callback never called.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM lParam);
// 0: no window has a class here.
UINT RealGetWindowClassA(HWND window, LPSTR className, UINT size);
