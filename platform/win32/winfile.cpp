/*
 * Answers Win32 file, directory, search and temporary-name calls with POSIX ones. Wide arguments
 * pass through toUtf8 and then join the narrow path, so the real work is written once. Failed
 * system calls are turned into a Win32 last error, mostly by setErrno, before another call can
 * change errno. statPath supplies attributes both to the attribute queries and to the searches. A
 * search handle is a heap-allocated FindState: findFirst makes it, findNext advances it, and
 * FindClose must release it.
 */
#include "platform/win32/winfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/winnls.h"

namespace {

// The codes tested here take precedence over Win32ErrorFromErrno, which gets the rest.
void setErrno(int err) {
  if (err == EISDIR) {
    SetLastError(ERROR_ACCESS_DENIED);  // what Windows answers for a directory
  } else if (err == ENAMETOOLONG) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
  } else if (err == EXDEV) {
    SetLastError(ERROR_NOT_SAME_DEVICE);
  } else {
    SetLastError(Win32ErrorFromErrno(err));
  }
}

// UTF-16 to UTF-8; false (ERROR_INVALID_NAME / ERROR_INVALID_PARAMETER) when
// the text is null or holds an unpaired surrogate.
bool toUtf8(LPCWSTR text, std::string& out) {
  if (text == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A length of -1 counts the terminator too, so n is at least 1 even for empty text. This first
  // pass only measures.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // The second pass also writes the terminator, so the string has room for it and is cut
  // afterwards: "ab" gives n = 3 and a final size of 2.
  out.assign((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, &out[0], n, nullptr, nullptr);
  out.resize((size_t)n - 1);
  return true;
}

// Moves Unix time to the 1601 epoch in units of 100 ns. For sec 0 and nsec 250 the result is
// 116444736000000000 + 2, as the division drops the remainder.
FILETIME toFileTime(int64_t sec, uint32_t nsec) {
  FILETIME ft = {0, 0};
  // Times before 1601 cannot be told; they read as 0.
  if (sec < -11644473600LL) return ft;
  uint64_t t = (uint64_t)(sec + 11644473600LL) * 10000000ull + nsec / 100;
  ft.dwLowDateTime = (DWORD)t;
  ft.dwHighDateTime = (DWORD)(t >> 32);
  return ft;
}

// Fills the common part of the attribute and find records from the file at path.
bool statPath(const char* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  struct statx sx;
  // Cleared first, so a failed query leaves zeroes and the creation time stays 0 where the file
  // system reports none.
  std::memset(data, 0, sizeof(*data));
  int r = statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx);
  if (r != 0 && errno == ENOENT) {
    // A dangling symbolic link still names an entry.
    r = statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx);
    // Whatever the second call answered, the caller sees the first failure.
    if (r != 0) errno = ENOENT;
  }
  if (r != 0) {
    setErrno(errno);
    return false;
  }
  bool dir = S_ISDIR(sx.stx_mode);
  data->dwFileAttributes = dir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  // A symbolic link is described by its target, and marked as a link as
  // Windows marks its reparse points, so that walkers need not follow it.
  struct stat ls;
  // lstat looks at the entry itself, since statx has already gone through the link. A link to a
  // directory ends up with 0x410, both bits together.
  if (lstat(path, &ls) == 0 && S_ISLNK(ls.st_mode)) data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (sx.stx_mask & STATX_BTIME) data->ftCreationTime = toFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  data->ftLastAccessTime = toFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  data->ftLastWriteTime = toFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // A directory reports size 0. A file of 5 GiB (0x140000000) is split into high 1 and low
  // 0x40000000.
  uint64_t size = dir ? 0 : (uint64_t)sx.stx_size;
  data->nFileSizeHigh = (DWORD)(size >> 32);
  data->nFileSizeLow = (DWORD)size;
  return true;
}

constexpr uint32_t FIND_MAGIC = 0x46494E44u;

// What a search handle points to. magic is compared before a handle is used, and dir is owned by
// the state. dirPath is kept because readdir yields bare names, which statPath would look up in
// the current directory.
struct FindState {
  uint32_t magic = FIND_MAGIC;
  DIR* dir = nullptr;
  std::string dirPath;
  std::string pattern;
};

// The next entry that matches, with its attributes; false at the end.
bool nextEntry(FindState* f, std::string& name, WIN32_FILE_ATTRIBUTE_DATA& data) {
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    struct dirent* e = readdir(f->dir);
    if (e == nullptr) {
      SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : Win32ErrorFromErrno(errno));
      return false;
    }
    // FNM_NOESCAPE makes a backslash in the pattern an ordinary character. Leading dots get no
    // special treatment, so "*" also matches hidden names.
    if (fnmatch(f->pattern.c_str(), e->d_name, FNM_NOESCAPE) != 0) continue;
    name = e->d_name;
    std::string full = f->dirPath;
    // The root folder "/" already ends in a slash; "/tmp" needs one before the name.
    if (full.empty() || full.back() != '/') full += '/';
    full += name;
    // The entry can vanish between readdir and the query. It is still reported, with zero times
    // and size and the type readdir gave.
    if (!statPath(full.c_str(), &data)) {
      std::memset(&data, 0, sizeof(data));
      data.dwFileAttributes = e->d_type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    }
    return true;
  }
}

template <class FindData>
void fillFind(FindData* out, const WIN32_FILE_ATTRIBUTE_DATA& d) {
  // Clearing the whole record also empties the reserved fields, the alternate name and cFileName,
  // which fillName writes next.
  std::memset(out, 0, sizeof(*out));
  out->dwFileAttributes = d.dwFileAttributes;
  out->ftCreationTime = d.ftCreationTime;
  out->ftLastAccessTime = d.ftLastAccessTime;
  out->ftLastWriteTime = d.ftLastWriteTime;
  out->nFileSizeHigh = d.nFileSizeHigh;
  out->nFileSizeLow = d.nFileSizeLow;
}

bool fillName(WIN32_FIND_DATAA* out, const std::string& name) {
  // The terminator must fit as well, so the longest name taken has MAX_PATH - 1 bytes.
  if (name.size() >= MAX_PATH) return false;
  std::memcpy(out->cFileName, name.c_str(), name.size() + 1);
  return true;
}

// The conversion returns 0 when the name and its terminator need more than MAX_PATH units;
// findNext then tries the next entry.
bool fillName(WIN32_FIND_DATAW* out, const std::string& name) {
  // Bytes that are not UTF-8 become U+FFFD, as a foreign name does on Windows.
  int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, out->cFileName, MAX_PATH);
  return n > 0;
}

template <class FindData>
BOOL findNext(HANDLE h, FindData* data) {
  FindState* f = static_cast<FindState*>(h);
  // The null and INVALID_HANDLE_VALUE tests must come before magic is read, as neither value
  // points to a FindState.
  if (h == nullptr || h == INVALID_HANDLE_VALUE || f->magic != FIND_MAGIC || data == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string name;
  WIN32_FILE_ATTRIBUTE_DATA d;
  // An entry whose name does not fit the record is passed over. When the loop ends, the last error
  // is the one nextEntry set.
  while (nextEntry(f, name, d)) {
    fillFind(data, d);
    if (fillName(data, name)) return TRUE;
  }
  return FALSE;
}

// Splits the pattern into a folder and a last component, opens the folder and fetches the first
// match through findNext. On success the caller holds the state until FindClose; the failing
// returns below delete it.
template <class FindData>
HANDLE findFirst(const char* pattern, FindData* data) {
  if (pattern == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string p(pattern);
  size_t sep = p.find_last_of("/\\");
  auto* f = new FindState();
  // Either slash ends the folder part: "/tmp/a*" becomes "/tmp" and "a*", "/a*" becomes "/" and
  // "a*", and a bare "a*" searches the current directory.
  if (sep == std::string::npos) {
    f->dirPath = ".";
    f->pattern = p;
  } else {
    f->dirPath = sep == 0 ? std::string("/") : p.substr(0, sep);
    f->pattern = p.substr(sep + 1);
  }
  if (f->pattern == "*.*") f->pattern = "*";  // matches names without a dot too
  if (f->pattern.empty()) {
    delete f;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  f->dir = opendir(f->dirPath.c_str());
  if (f->dir == nullptr) {
    // A folder that is not there is a missing path, as on Windows.
    if (errno == ENOENT) SetLastError(ERROR_PATH_NOT_FOUND);
    else setErrno(errno);
    delete f;
    return INVALID_HANDLE_VALUE;
  }
  // No handle is given out without a first entry. Whatever code nextEntry left, the caller reads
  // ERROR_FILE_NOT_FOUND.
  if (!findNext(f, data)) {
    closedir(f->dir);
    f->magic = 0;
    delete f;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

// MOVEFILE_REPLACE_EXISTING is the one flag examined. A rename cannot cross file systems, so such
// a move fails with ERROR_NOT_SAME_DEVICE and copies nothing.
BOOL moveFile(const char* from, const char* to, DWORD flags) {
  if (from == nullptr || to == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (flags & MOVEFILE_REPLACE_EXISTING) {
    // rename replaces the target atomically: a failed move leaves it intact.
    if (rename(from, to) != 0) {
      setErrno(errno);
      return FALSE;
    }
    return TRUE;
  }
  // The kernel tests for an existing target and renames in a single step.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return TRUE;
  // EINVAL and ENOSYS can mean that the flag or the call is not supported, which leads to the
  // fallback; other errors are final.
  if (errno != EINVAL && errno != ENOSYS) {
    setErrno(errno);
    return FALSE;
  }
  // A file system without RENAME_NOREPLACE: test, then rename.
  struct stat st;
  // lstat rather than stat, so that a dangling link at the target also counts as existing.
  if (lstat(to, &st) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (rename(from, to) != 0) {
    setErrno(errno);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (path == nullptr || info == nullptr || level != GetFileExInfoStandard) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return statPath(path, static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info)) ? TRUE : FALSE;
}

// A null path is refused by toUtf8, a wrong level or null info by the A form.
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  std::string p;
  if (!toUtf8(path, p)) return FALSE;
  return GetFileAttributesExA(p.c_str(), level, info);
}

DWORD GetFileAttributesA(LPCSTR path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  return GetFileAttributesExA(path, GetFileExInfoStandard, &d) ? d.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  return GetFileAttributesExW(path, GetFileExInfoStandard, &d) ? d.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) { return findFirst(pattern, data); }

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  std::string p;
  if (!toUtf8(pattern, p)) return INVALID_HANDLE_VALUE;
  return findFirst(p.c_str(), data);
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) { return findNext(find, data); }
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) { return findNext(find, data); }

// Closes the directory stream and frees the state, so the handle must not be used afterwards.
BOOL FindClose(HANDLE find) {
  FindState* f = static_cast<FindState*>(find);
  if (find == nullptr || find == INVALID_HANDLE_VALUE || f->magic != FIND_MAGIC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  closedir(f->dir);
  f->magic = 0;
  delete f;
  return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // unlink removes a symbolic link itself, not its target. For a directory Linux answers EISDIR,
  // which setErrno turns into ERROR_ACCESS_DENIED.
  if (unlink(path) != 0) {
    setErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  std::string p;
  if (!toUtf8(path, p)) return FALSE;
  return DeleteFileA(p.c_str());
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) { return moveFile(from, to, flags); }

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  std::string f, t;
  if (!toUtf8(from, f) || !toUtf8(to, t)) return FALSE;
  return moveFile(f.c_str(), t.c_str(), flags);
}

namespace {

// Opens and checks the source before touching the target, because O_TRUNC empties an existing
// target as soon as it is opened.
BOOL copyFile(const char* from, const char* to, BOOL failIfExists) {
  if (from == nullptr || to == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    setErrno(errno);
    return FALSE;
  }
  struct stat src, dst;
  if (fstat(in, &src) != 0 || S_ISDIR(src.st_mode)) {
    setErrno(S_ISDIR(src.st_mode) ? EISDIR : errno);
    ::close(in);
    return FALSE;
  }
  // Truncating the target first would destroy a source that is the target.
  if (::stat(to, &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    ::close(in);
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  // With O_EXCL the existence test and the creation are one step, and an existing target fails
  // before it is truncated.
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
  // The mode counts only when open creates the file, and the umask is taken from it; an existing
  // target keeps its own bits.
  int out = ::open(to, flags, src.st_mode & 07777);
  if (out < 0) {
    if (errno == EEXIST) SetLastError(ERROR_FILE_EXISTS);
    else setErrno(errno);
    ::close(in);
    return FALSE;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    // A signal can interrupt the read before any byte arrives, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      // write may take fewer bytes than asked: if 40000 of 65536 go out, done becomes 40000 and
      // the next pass sends the remaining 25536.
      ssize_t w = ::write(out, buf + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  // Saved before the closes, which may change errno.
  int err = errno;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    setErrno(err != 0 ? err : EIO);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) { return copyFile(from, to, failIfExists); }

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  std::string f, t;
  if (!toUtf8(from, f) || !toUtf8(to, t)) return FALSE;
  return copyFile(f.c_str(), t.c_str(), failIfExists);
}

// The security attributes have no effect; the mode and the umask decide the permissions.
BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES*) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::mkdir(path, 0777) != 0) {
    // A missing parent is a missing path, as Windows reports it.
    if (errno == ENOENT)
      SetLastError(ERROR_PATH_NOT_FOUND);
    else
      setErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* attributes) {
  std::string p;
  if (!toUtf8(path, p)) return FALSE;
  return CreateDirectoryA(p.c_str(), attributes);
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::rmdir(path) != 0) {
    setErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  std::string p;
  if (!toUtf8(path, p)) return FALSE;
  return RemoveDirectoryA(p.c_str());
}

WCHAR* _wgetcwd(WCHAR* buffer, int size) {
  if (buffer == nullptr || size <= 0) return nullptr;
  std::string dir(4096, '\0');
  while (::getcwd(&dir[0], dir.size()) == nullptr) {
    // ERANGE means the path did not fit, so the buffer doubles from 4096 bytes. The last size
    // tried is 2 MiB, the first one above the limit.
    if (errno != ERANGE || dir.size() > (1u << 20)) {
      setErrno(errno);
      return nullptr;
    }
    dir.resize(dir.size() * 2);
  }
  // size counts WCHARs, terminator included. When the path needs more, the conversion returns 0
  // and the caller gets null.
  int n = MultiByteToWideChar(CP_UTF8, 0, dir.c_str(), -1, buffer, size);
  return n > 0 ? buffer : nullptr;
}

FILE* _wfreopen(const WCHAR* path, const WCHAR* mode, FILE* stream) {
  std::string p, m;
  // Both conversions come first because freopen closes the stream even when it fails; text that
  // cannot be converted leaves the stream as it was.
  if (!toUtf8(path, p) || !toUtf8(mode, m)) return nullptr;
  FILE* f = std::freopen(p.c_str(), m.c_str(), stream);
  if (f == nullptr) setErrno(errno);
  return f;
}

DWORD GetTempPathA(DWORD bufferSize, LPSTR buffer) {
  const char* env = std::getenv("TMPDIR");
  std::string p = env != nullptr && *env != '\0' ? env : "/tmp";
  if (p.back() != '/') p += '/';
  // With "/tmp/" a buffer of 6 bytes is filled and 5 is returned; a buffer of 5 is left alone and
  // 6 is returned.
  if (buffer == nullptr || bufferSize < p.size() + 1) return (DWORD)(p.size() + 1);
  std::memcpy(buffer, p.c_str(), p.size() + 1);
  return (DWORD)p.size();
}

// Path "/tmp", prefix "abcd" and unique 0x1A give "/tmp/abc1A.tmp". Zero is kept for failure, so
// it never serves as a number.
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name) {
  if (path == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string base(path);
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
  if (prefix != nullptr) base.append(prefix, strnlen(prefix, 3));
  auto build = [&](UINT n, std::string& out) -> bool {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X.tmp", n);
    out = base + hex;
    if (out.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    return true;
  };
  std::string out;
  if (unique != 0) {
    // Only the low 16 bits count: 0x10000 would become 0 and is replaced by 1.
    unique &= 0xFFFF;
    if (unique == 0) unique = 1;
    if (!build(unique, out)) return 0;
    std::memcpy(name, out.c_str(), out.size() + 1);
    return unique;
  }
  // Mixing the tick count with the process id makes processes likely to start at different
  // numbers. The loop wraps at 0xFFFF, so it can try each number from 1 to 0xFFFF once.
  UINT start = (UINT)(GetTickCount() ^ ((UINT)getpid() << 4)) & 0xFFFF;
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT n = (start + i) & 0xFFFF;
    if (n == 0) continue;
    if (!build(n, out)) return 0;
    // O_EXCL makes creation itself the test for a free name, so two callers cannot both get the
    // same file.
    int fd = ::open(out.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      std::memcpy(name, out.c_str(), out.size() + 1);
      return n;
    }
    // Only a taken name is worth another number; an error such as a missing folder would repeat
    // for each one.
    if (errno != EEXIST) {
      setErrno(errno);
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  // The caller must set dwOSVersionInfoSize beforehand; a smaller value fails before any field is
  // written.
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = '\0';
  return TRUE;
}

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  std::string p, m;
  if (!toUtf8(path, p) || !toUtf8(mode, m)) return nullptr;
  FILE* f = std::fopen(p.c_str(), m.c_str());
  if (f == nullptr) setErrno(errno);
  return f;
}
