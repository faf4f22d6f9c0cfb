/*
 * Turns a Win32 message box call into a terminal prompt. An installed handler takes the whole call
 * first; otherwise the type bits choose the buttons and the default, and the prompt's answer is
 * mapped back to a button id.
 */
#include "platform/win32/winuser.h"

#include "platform/win32/windialog.h"
#include "platform/win32/winsync.h"

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (DialogMessageBoxHandler handler = dialogMessageBoxHandler()) return handler(owner, text, caption, type);
  cvprompt::Prompt p;
  switch (type & MB_TYPEMASK) {
    case MB_OK: p.buttons = {{IDOK, "OK"}}; break;
    case MB_OKCANCEL: p.buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}}; break;
    case MB_ABORTRETRYIGNORE: p.buttons = {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}}; break;
    case MB_YESNOCANCEL: p.buttons = {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}}; break;
    case MB_YESNO: p.buttons = {{IDYES, "Yes"}, {IDNO, "No"}}; break;
    case MB_RETRYCANCEL: p.buttons = {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}}; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  p.caption = caption ? caption : "Error";
  p.noun = "box";
  cvprompt::Row message;
  message.label = text ? text : "";
  p.rows.push_back(message);
  // MB_DEFBUTTON2 is 0x100, which shifts down to index 1.
  p.defaultButton = (type & MB_DEFMASK) >> 8;
  // MB_OKCANCEL with MB_DEFBUTTON3 gives index 2 of two buttons; the fallback to 0 keeps the
  // indexing in the return below in range.
  if (p.defaultButton >= p.buttons.size()) p.defaultButton = 0;
  p.unattendedTakesDefault = true;  // a program never waits for nobody
  const cvprompt::Answer a = cvprompt::run(p);
  return a.kind == cvprompt::Answer::BUTTON ? a.buttonId : p.buttons[p.defaultButton].id;
}
