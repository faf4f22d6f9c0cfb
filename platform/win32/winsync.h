// Kernel synchronisation, counters, tick count and last-error of Win32 over the
// C++ standard library. Mutexes and critical sections are both recursive, as
// they are on Windows.
#pragma once

#include <cstdarg>

#include "platform/win32/wintypes.h"

struct SECURITY_ATTRIBUTES;

// Critical section: a recursive lock that lives in the caller's record.
struct CRITICAL_SECTION {
  alignas(void*) unsigned char storage[64];
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// Unnamed mutexes (named ones are not supported: null is returned for a name).
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);

// Milliseconds since an arbitrary start, wrapping at 2^32 (monotonic clock).
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);

// Per-thread last error. Functions of this layer that fail set it from errno
// translated to the Win32 code when there is one.
DWORD GetLastError();
void SetLastError(DWORD code);
DWORD Win32ErrorFromErrno(int err);

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122L
#endif
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_DISK_FULL 112L
#define ERROR_WRITE_PROTECT 19L

// The system's message text for a Win32 error code (FORMAT_MESSAGE_FROM_SYSTEM
// is required; inserts are never expanded): the C library's text for the
// errno the code stands for, ended by "\r\n" as the system's messages are.
// Returns the characters stored without the terminator; 0 with
// ERROR_MR_MID_NOT_FOUND for a code that stands for no errno, or with
// ERROR_INSUFFICIENT_BUFFER when the text and its terminator do not fit.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
