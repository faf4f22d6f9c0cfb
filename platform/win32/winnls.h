// Code-page conversion of Win32. The ANSI code page (CP_ACP and its kin) is
// UTF-8 on this platform, so both directions are UTF-8 <-> UTF-16.
#pragma once

#include "platform/win32/wintypes.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122L
#endif
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

// A length of -1 means a NUL-terminated source, terminator included in the
// result. A target size of 0 asks for the size needed. Ill-formed input becomes
// U+FFFD (or, with the *_ERR_INVALID_CHARS flag, fails with 1113). Returns the
// units written (or needed), 0 on failure with GetLastError set.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstUnits);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcUnits, LPSTR dst, int dstBytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);

// The OEM code page: UTF-8 here, like the ANSI one.
UINT GetOEMCP();
