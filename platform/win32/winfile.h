// The Win32 file calls the foundation uses, over POSIX. The W forms convert
// their UTF-16 arguments to UTF-8 (an unpaired surrogate fails with
// ERROR_INVALID_NAME) and make the same POSIX calls as the A forms. Paths are
// handed to the system as they are: no separator is rewritten.
#pragma once

#include <cstdio>

#include "platform/win32/winsync.h"

#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_SHARING_VIOLATION
#define ERROR_SHARING_VIOLATION 32L
#endif
#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

// 100-nanosecond intervals since 1601-01-01 00:00 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel };

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};

// Offset between the FILETIME epoch (1601) and the Unix epoch, in 100 ns.
constexpr ULONGLONG FILETIME_UNIX_EPOCH = 116444736000000000ull;

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info);
DWORD GetFileAttributesA(LPCSTR path);
DWORD GetFileAttributesW(LPCWSTR path);

// The pattern's last component may hold '*' and '?'; entries come in the
// order of readdir, "." and ".." included.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);  // ERROR_NO_MORE_FILES at the end
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

BOOL DeleteFileA(LPCSTR path);
BOOL DeleteFileW(LPCWSTR path);
// With MOVEFILE_REPLACE_EXISTING the target is replaced atomically (rename);
// without it an existing target makes the call fail with ERROR_ALREADY_EXISTS.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);

// Copies the bytes (and permission bits) of an existing file; with
// failIfExists an existing target makes the call fail with
// ERROR_FILE_EXISTS, otherwise it is overwritten. A source that is the target
// fails with ERROR_SHARING_VIOLATION and is left untouched.
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
// Makes one directory (its parent must exist; mode 0777 less the umask). An
// existing entry of that name fails with ERROR_ALREADY_EXISTS.
BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* attributes);
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* attributes);
// Removes an empty directory.
BOOL RemoveDirectoryA(LPCSTR path);
BOOL RemoveDirectoryW(LPCWSTR path);
// The C library's current directory into buffer (size units); null when it
// does not fit or cannot be read.
WCHAR* _wgetcwd(WCHAR* buffer, int size);
// freopen of a UTF-16 path and mode.
FILE* _wfreopen(const WCHAR* path, const WCHAR* mode, FILE* stream);

// $TMPDIR (or /tmp) with a trailing '/'. Returns the length without the
// terminator, or the size needed (terminator included) when buffer is too small.
DWORD GetTempPathA(DWORD bufferSize, LPSTR buffer);
// path + up to 3 prefix characters + hex number + ".tmp" into name (MAX_PATH
// bytes). unique 0: a fresh number and the file is created empty; otherwise
// only the name is built. Returns the number used, 0 on failure.
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name);

// Reports the NT family.
BOOL GetVersionExA(OSVERSIONINFOA* info);

// fopen of a UTF-16 path and mode.
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
