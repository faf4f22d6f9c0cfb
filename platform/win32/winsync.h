// Kernel synchronisation, counters, tick count and last-error of Win32 over the
// C++ standard library. Mutexes and critical sections are both recursive, as
// they are on Windows.
#pragma once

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
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
