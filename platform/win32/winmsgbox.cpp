/*
 * Maps a message box onto a cvprompt::Prompt: the type bits pick the buttons and the default,
 * cvprompt::run asks, and the id of the button taken is returned.
 */
#include "platform/win32/winmsgbox.h"

#include "platform/win32/winprompt.h"
#include "platform/win32/winsync.h"

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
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
  cvprompt::Row message;
  message.label = text ? text : "";
  p.rows.push_back(message);
  // 0x100 gives index 1, the second button; with MB_OK that is past the only button, so the next
  // line falls back to 0.
  p.defaultButton = (type & MB_DEFMASK) >> 8;
  if (p.defaultButton >= p.buttons.size()) p.defaultButton = 0;
  // Without this, a box that finds no terminal would come back as NOT_SHOWN instead of its default
  // button.
  p.unattendedTakesDefault = true;
  cvprompt::Answer a = cvprompt::run(p);
  if (a.kind == cvprompt::Answer::BUTTON) return a.buttonId;
  // Closed (end of input): as Escape, Cancel when the box has one, else
  // its default button.
  for (const cvprompt::Button& b : p.buttons)
    if (b.id == IDCANCEL) return IDCANCEL;
  return p.buttons[p.defaultButton].id;
}
