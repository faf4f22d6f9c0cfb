// Message boxes of Win32, shown through the platform's dialog layer
// (windialog.h): this platform has no window system for them, so a box is
// written to standard error and answered by the user on the terminal, or by
// a script in tests. Owner windows are accepted and ignored.
#pragma once

#include "platform/win32/wintypes.h"

// Buttons (the low four bits of the type).
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
// Icons.
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u
// The button taken by Enter (the first unless one of these says otherwise).
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFMASK 0x00000F00u

// Answers.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Shows the box and answers the button chosen. It never waits without a
// terminal: a box of several buttons is then answered by its default button.
// 0 (with ERROR_INVALID_PARAMETER) for an unknown button set.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
