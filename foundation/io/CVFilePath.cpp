/*
 * Holds a path as one UTF-8 string and runs file-system operations on it. Constructors convert
 * ANSI or UTF-16 parts and join them in setParts, which stores an empty result as a null path. The
 * ANSI and wide forms are made on first request and cached until the path changes; changes and the
 * making of these copies run under m_guard. openFile, deleteFile, moveFile and readAttributes
 * check the UTF-8 first and then use the form that usesAnsiFileCalls selects. Queries for
 * existence, size, type and times all rest on readAttributes.
 */
#include "foundation/io/CVFilePath.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "foundation/io/CVFileHelpers.h"
#include "foundation/io/CVTextHelpers.h"
#include "platform/win32/winfile.h"

namespace Corvane {

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

// A failed strdup also gives null, so a copied spec can come out empty without an exception.
char* copyText(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

// The last path component starts after the last separator.
const char* lastComponent(const char* path) {
  // For a path that ends in a separator the result is the empty text at its end, so "a.b/" has no
  // extension.
  const char* c = path;
  for (const char* p = path; *p; ++p)
    if (isSep(*p)) c = p + 1;
  return c;
}

bool readAttributes(const CVFileSpec& spec, WIN32_FILE_ATTRIBUTE_DATA& data) {
  if (!isUsablePath(spec.getPath())) {
    // Sets an error code because getFileInfo answers with GetLastError, which would otherwise
    // still hold that of some earlier call.
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (usesAnsiFileCalls()) {
    const char* p = spec.getAnsiPath();
    return p != nullptr && GetFileAttributesExA(p, GetFileExInfoStandard, &data);
  }
  const char16_t* w = spec.getWidePath();
  return w != nullptr && GetFileAttributesExW(w, GetFileExInfoStandard, &data);
}

uint64_t unixSeconds(const FILETIME& ft) {
  return fileTimeToSeconds(((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
}

}  // namespace

bool isUsablePath(const char* path) {
  if (path == nullptr) return false;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(path);
  const uint8_t* end = s + std::strlen(path);
  while (s < end) {
    if (!isLegalUtf8Sequence(s, end)) return false;
    // The sequence was found legal, so its first byte tells its length: 0xC3 0xA9 moves on by 2. A
    // byte below 0xC0 can only be ASCII here.
    s += *s < 0xC0 ? 1 : *s < 0xE0 ? 2 : *s < 0xF0 ? 3 : 4;
  }
  return true;
}

bool usesAnsiFileCalls() {
  int32_t p = getWindowsPlatform();
  return p == CV_PLATFORM_WIN95 || p == CV_PLATFORM_WIN98 || p == CV_PLATFORM_WINME;
}

// ------------------------------------------------------------------- CVFileSpec

CVFileSpec::CVFileSpec() : m_guard(&processMutex()) {}

CVFileSpec::CVFileSpec(CVMutex* guard) : m_guard(guard) {}

// The copy takes the text only. The guard is the process-wide one, and the cached forms are made
// anew when asked for.
CVFileSpec::CVFileSpec(const CVFileSpec& other) : m_guard(&processMutex()), m_path(copyText(other.m_path)) {}

CVFileSpec::CVFileSpec(const char* first, const char* second, const char* third) : m_guard(&processMutex()) {
  // Without a first part the spec stays empty, and the other parts are ignored.
  if (first == nullptr) return;
  CVMallocBlock a(ansiToUtf8(first)), b(ansiToUtf8(second)), c(ansiToUtf8(third));
  throwIfNull(a.block);
  // A null part is allowed and converts to null; null for a part that was given means the
  // conversion failed.
  if (second != nullptr) throwIfNull(b.block);
  if (third != nullptr) throwIfNull(c.block);
  setParts(static_cast<char*>(a.block), static_cast<char*>(b.block), static_cast<char*>(c.block));
}

CVFileSpec::CVFileSpec(const char16_t* first, const char16_t* second, const char16_t* third)
    : m_guard(&processMutex()) {
  if (first == nullptr) return;
  CVMallocBlock a(utf16ToUtf8(first)), b(utf16ToUtf8(second)), c(utf16ToUtf8(third));
  throwIfNull(a.block);
  if (second != nullptr) throwIfNull(b.block);
  if (third != nullptr) throwIfNull(c.block);
  setParts(static_cast<char*>(a.block), static_cast<char*>(b.block), static_cast<char*>(c.block));
}

CVFileSpec::CVFileSpec(const CVFileSpec& dir, const char* second, const char* third)
    : m_guard(&processMutex()) {
  CVMallocBlock b(ansiToUtf8(second)), c(ansiToUtf8(third));
  if (second != nullptr) throwIfNull(b.block);
  if (third != nullptr) throwIfNull(c.block);
  // An empty dir adds no separator: joined with "x" it gives "x", not "/x".
  setParts(dir.m_path != nullptr ? dir.m_path : "", static_cast<char*>(b.block), static_cast<char*>(c.block));
}

CVFileSpec::CVFileSpec(const CVFileSpec& first, const CVFileSpec& second, const char* third)
    : m_guard(&processMutex()) {
  CVMallocBlock c(ansiToUtf8(third));
  if (third != nullptr) throwIfNull(c.block);
  setParts(first.m_path != nullptr ? first.m_path : "", second.m_path != nullptr ? second.m_path : "",
           static_cast<char*>(c.block));
}

CVFileSpec::CVFileSpec(const CVFileSpec& first, const CVFileSpec& second, const char16_t* third)
    : m_guard(&processMutex()) {
  CVMallocBlock c(utf16ToUtf8(third));
  if (third != nullptr) throwIfNull(c.block);
  setParts(first.m_path != nullptr ? first.m_path : "", second.m_path != nullptr ? second.m_path : "",
           static_cast<char*>(c.block));
}

CVFileSpec::CVFileSpec(const CVFileSpec& first, const CVFileSpec& second, const CVFileSpec& third)
    : m_guard(&processMutex()) {
  // An empty spec is passed as an empty part, not as an absent one: "a" joined with an empty
  // second and third gives "a/".
  setParts(first.m_path != nullptr ? first.m_path : "", second.m_path != nullptr ? second.m_path : "",
           third.m_path != nullptr ? third.m_path : "");
}

CVFileSpec& CVFileSpec::operator=(const CVFileSpec& other) {
  if (this == &other) return *this;
  // Copied before the lock is taken and before the old text is freed. The guard of this object
  // stays its own and is not taken from other.
  char* copy = copyText(other.m_path);
  CVMutexLock lock(m_guard);
  dropCopies();
  std::free(m_path);
  m_path = copy;
  return *this;
}

CVFileSpec::~CVFileSpec() {
  std::free(m_path);
  std::free(m_ansiPath.load());
  std::free(m_widePath.load());
}

void CVFileSpec::dropCopies() {
  // Every change of m_path has to come with this call, or getAnsiPath and getWidePath would go on
  // answering the old path. Pointers they returned earlier end here.
  std::free(m_ansiPath.exchange(nullptr));
  std::free(m_widePath.exchange(nullptr));
}

void CVFileSpec::setParts(const char* first, const char* second, const char* third) {
  if (first == nullptr) first = "";
  // A third part counts only when there is a second.
  if (second == nullptr) third = nullptr;
  // The 3 covers two separators and the terminator, since appendPathPart adds at most one
  // separator for each part.
  size_t n = std::strlen(first) + (second ? std::strlen(second) : 0) + (third ? std::strlen(third) : 0) + 3;
  CVMutexLock lock(m_guard);
  dropCopies();
  // A part may point into the old path: it is freed only after the join.
  char* old = m_path;
  char* p = static_cast<char*>(std::malloc(n));
  // Thrown before m_path changes, so the old path stays in place; its dropped copies are made
  // again on request.
  if (p == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  std::strcpy(p, first);
  if (second != nullptr) {
    appendPathPart(p, second);
    if (third != nullptr) appendPathPart(p, third);
  }
  // An empty path is always kept as null, the one form of "no path" that the other methods test
  // for.
  if (*p == '\0') {
    std::free(p);
    p = nullptr;
  }
  m_path = p;
  std::free(old);
}

bool CVFileSpec::isAbsolute() const {
  const char* p = m_path;
  if (p == nullptr) return false;
  // The tests run from left to right, so p[1] and p[2] are read only when the characters before
  // them are not the terminator.
  if (p[0] == '/') return true;                   // Linux
  if (p[0] == '\\' && p[1] == '\\') return true;  // UNC name
  return p[0] >= 'A' && p[0] <= 'z' && p[1] == ':' && p[2] == '\\';
}

const char* CVFileSpec::getFileName() const {
  const char* p = m_path;
  if (p == nullptr) return "";
  size_t end = std::strlen(p);
  // Trailing separators are passed over, except one right after a colon.
  while (end > 0 && isSep(p[end - 1]) && !(end >= 2 && p[end - 2] == ':')) --end;
  // The result runs to the end of the stored text, trailing separators included: "/a/b/" has end 4
  // and start 3 and gives "b/". For "c:\" nothing is passed over, start equals end, and the whole
  // path is returned.
  size_t start = end;
  while (start > 0 && !isSep(p[start - 1])) --start;
  if (start == end && start >= 2 && isSep(p[start - 1]) && p[start - 2] == ':') return p;  // drive root
  return p + start;
}

const char* CVFileSpec::getExtension() const {
  if (m_path == nullptr) return "";
  // Only the last component: a dot in a folder name is no extension.
  const char* dot = std::strrchr(lastComponent(m_path), '.');
  // "a.tar.gz" gives "gz"; "dir.d/file" and "file." both give the empty text.
  return dot != nullptr ? dot + 1 : "";
}

const char* CVFileSpec::getAnsiPath() const {
  // The acquire pairs with the release store below: a thread that sees the pointer also sees the
  // finished text. The spec owns the text, and the caller must not free it.
  char* c = m_ansiPath.load(std::memory_order_acquire);
  if (c != nullptr || m_path == nullptr) return c;
  CVMutexLock lock(m_guard);
  // Looked at again under the lock, because another thread may have made the copy meanwhile; a
  // second one would replace it and leak the first.
  c = m_ansiPath.load(std::memory_order_acquire);
  if (c == nullptr && m_path != nullptr) {
    c = utf8ToAnsi(m_path);
    // A failed conversion stores null, so the next call tries again.
    m_ansiPath.store(c, std::memory_order_release);
  }
  return c;
}

const char16_t* CVFileSpec::getWidePath() const {
  char16_t* c = m_widePath.load(std::memory_order_acquire);
  if (c != nullptr || m_path == nullptr) return c;
  CVMutexLock lock(m_guard);
  c = m_widePath.load(std::memory_order_acquire);
  // The same scheme as in getAnsiPath, with a cache of its own.
  if (c == nullptr && m_path != nullptr) {
    c = utf8ToUtf16(m_path);
    m_widePath.store(c, std::memory_order_release);
  }
  return c;
}

void CVFileSpec::replaceExtension(const char* ext) {
  // ext comes without its dot, and null counts as empty: "a.b" then becomes "a.".
  CVMallocBlock e(ansiToUtf8(ext != nullptr ? ext : ""));
  throwIfNull(e.block);
  const char* utf8Ext = static_cast<char*>(e.block);
  CVMutexLock lock(m_guard);
  const char* path = m_path != nullptr ? m_path : "";
  // Only a dot in the last component starts the extension.
  const char* dot = std::strrchr(lastComponent(path), '.');
  // With a dot, keep includes it: "a.b" and "txt" give keep 2 and n 6. For "a", keep is 1 and the
  // extra byte in n is for the dot added below.
  size_t keep = dot != nullptr ? (size_t)(dot - path) + 1 : std::strlen(path);
  size_t n = keep + (dot != nullptr ? 0 : 1) + std::strlen(utf8Ext) + 1;
  CVMallocBlock out(std::malloc(n));
  throwIfNull(out.block);
  char* o = static_cast<char*>(out.block);
  std::memcpy(o, path, keep);
  if (dot == nullptr) o[keep++] = '.';
  std::strcpy(o + keep, utf8Ext);
  // setParts takes m_guard again while it is held here, so the mutex has to allow a second lock by
  // the same thread.
  setParts(o);
}

CVFileSpec CVFileSpec::getDirectory() const {
  CVFileSpec dir;
  const char* p = m_path != nullptr ? m_path : "";
  size_t end = std::strlen(p);
  while (end > 0 && isSep(p[end - 1]) && !(end >= 2 && p[end - 2] == ':')) --end;
  if (end == 0) {
    // Nothing but separators: the root they name.
    if (*p != '\0') {
      // "//" comes down to "/", in the separator the path itself uses.
      char root[2] = {p[0], '\0'};
      dir.setParts(root);
    } else {
      // An empty path and a bare name such as "a" both have "." as their directory.
      dir.setParts(".");
    }
    return dir;
  }
  size_t sep = end;
  while (sep > 0 && !isSep(p[sep - 1])) --sep;
  if (sep == 0) {
    dir.setParts(".");
    return dir;
  }
  --sep;  // the separator that ends the directory part
  size_t keep = sep;
  // For "/a/b" keep is 2, giving "/a". For "/a" sep is 0 and keep becomes 1, giving "/"; for
  // "c:\x" sep is 2 and keep 3, giving "c:\".
  if (sep == 0 || p[sep - 1] == ':') ++keep;  // a root such as "/" or "c:\" stays whole
  CVMallocBlock text(std::malloc(keep + 1));
  throwIfNull(text.block);
  char* t = static_cast<char*>(text.block);
  std::memcpy(t, p, keep);
  t[keep] = '\0';
  dir.setParts(t);
  return dir;
}

void CVFileSpec::getParent(CVFileSpec& out) const { out = getDirectory(); }

void CVFileSpec::removeExtension() {
  CVMutexLock lock(m_guard);
  if (m_path == nullptr) return;
  char* dot = std::strrchr(const_cast<char*>(lastComponent(m_path)), '.');
  if (dot == nullptr) return;
  // The cached forms still carry the extension, so they go before the text is cut in place.
  dropCopies();
  *dot = '\0';
  // A name such as ".x" leaves nothing, which becomes null as in setParts.
  if (*m_path == '\0') {
    std::free(m_path);
    m_path = nullptr;
  }
}

bool CVFileSpec::operator==(const CVFileSpec& other) const {
  // Two empty specs are equal, and an empty one differs from any path. Otherwise the bytes decide:
  // case counts, and "a/b" differs from "a\b".
  if (m_path == nullptr || other.m_path == nullptr) return m_path == other.m_path;
  return std::strcmp(m_path, other.m_path) == 0;
}

// ------------------------------------------------------------------------ paths

bool isWindowsStylePath(const char* path) {
  if (path == nullptr) return false;
  if (std::isalpha((unsigned char)path[0]) && path[1] == ':') return true;
  // Without a drive letter only backslashes may occur: "a\b" is Windows style, while "a\b/c" and
  // "a" are not.
  return std::strchr(path, '\\') != nullptr && std::strchr(path, '/') == nullptr;
}

void appendPathPart(char* path, const char* part) {
  size_t n = std::strlen(path);
  if (n != 0) {
    // The style is judged before the trailing separators are cut, since they may be the only sign
    // of it. The buffer must have room for the part, one separator and the terminator.
    char sep = isWindowsStylePath(path) ? '\\' : '/';
    while (n > 0 && isSep(path[n - 1])) --n;
    path[n++] = sep;
  }
  // "a//" and "b" give "a/b", and "/" and "x" give "/x". Separators at the start of part are kept.
  std::strcpy(path + n, part);
}

void backslashesToSlashes(char* text) {
  if (text == nullptr) return;
  for (; *text; ++text)
    if (*text == '\\') *text = '/';
}

// ------------------------------------------------------------- file operations

int32_t getWindowsPlatform() {
  // Asked once for the process; C++ makes the first call of a static initializer wait-free of
  // races, and later calls read the stored answer.
  static const int32_t platform = [] {
    OSVERSIONINFOA v;
    std::memset(&v, 0, sizeof v);
    // GetVersionExA reads this size to tell which structure it was given, so it must be set before
    // the call.
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return (int32_t)CV_PLATFORM_OTHER;
    switch (v.dwPlatformId) {
      case VER_PLATFORM_WIN32s: return (int32_t)CV_PLATFORM_WIN32S;
      case VER_PLATFORM_WIN32_WINDOWS:
        return (int32_t)(v.dwMinorVersion == 0 ? CV_PLATFORM_WIN95
                         : v.dwMinorVersion == 10 ? CV_PLATFORM_WIN98
                         : v.dwMinorVersion == 90 ? CV_PLATFORM_WINME
                                                  : CV_PLATFORM_OTHER);
      case VER_PLATFORM_WIN32_NT: return (int32_t)CV_PLATFORM_NT;
      default: return (int32_t)CV_PLATFORM_OTHER;
    }
  }();
  return platform;
}

bool fileExists(const CVFileSpec& spec) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  // True for folders as well as files: only the reading of the attributes counts.
  return readAttributes(spec, d);
}

FILE* openFile(const CVFileSpec& spec, const char* mode) {
  if (mode == nullptr || !isUsablePath(spec.getPath())) return nullptr;
  if (usesAnsiFileCalls()) {
    const char* p = spec.getAnsiPath();
    return p != nullptr ? std::fopen(p, mode) : nullptr;
  }
  const char16_t* w = spec.getWidePath();
  if (w == nullptr) return nullptr;
  // Room for nine mode characters and the terminator; a longer mode is cut.
  char16_t wmode[10];
  size_t i = 0;
  // The step through unsigned char keeps a character above 127 from being sign-extended.
  for (; i < 9 && mode[i] != '\0'; ++i) wmode[i] = (char16_t)(unsigned char)mode[i];
  wmode[i] = 0;
  return _wfopen(w, wmode);
}

CV_STATUS deleteFile(const CVFileSpec& spec) {
  if (!isUsablePath(spec.getPath())) return CV_UTIL_FILE_DELETE;
  BOOL ok;
  if (usesAnsiFileCalls()) {
    const char* p = spec.getAnsiPath();
    ok = p != nullptr && DeleteFileA(p);
  } else {
    const char16_t* w = spec.getWidePath();
    ok = w != nullptr && DeleteFileW(w);
  }
  return ok ? CV_OK : CV_UTIL_FILE_DELETE;
}

// The target is never deleted first: the move replaces it atomically, so a
// failed move leaves both files as they were.
CV_STATUS moveFile(const CVFileSpec& from, const CVFileSpec& to) {
  if (!isUsablePath(from.getPath()) || !isUsablePath(to.getPath())) return CV_UTIL_FILE_MOVE;
  BOOL ok;
  if (usesAnsiFileCalls()) {
    const char *f = from.getAnsiPath(), *t = to.getAnsiPath();
    ok = f != nullptr && t != nullptr && MoveFileExA(f, t, MOVEFILE_REPLACE_EXISTING);
  } else {
    const char16_t *f = from.getWidePath(), *t = to.getWidePath();
    ok = f != nullptr && t != nullptr && MoveFileExW(f, t, MOVEFILE_REPLACE_EXISTING);
  }
  return ok ? CV_OK : CV_UTIL_FILE_MOVE;
}

CV_STATUS getFileInfo(const CVFileSpec& spec, CVFileInfo& info) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!readAttributes(spec, d)) {
    CV_STATUS e = GetLastError();
    // On failure the status is the system's error code and info is left as it was. An error code
    // of 0 would read as CV_OK, so CV_FAILURE stands in for it.
    return e != 0 ? e : CV_FAILURE;
  }
  info.size = ((uint64_t)d.nFileSizeHigh << 32) | d.nFileSizeLow;
  info.lastAccessTime = unixSeconds(d.ftLastAccessTime);
  info.lastWriteTime = unixSeconds(d.ftLastWriteTime);
  info.creationTime = unixSeconds(d.ftCreationTime);
  info.isDirectory = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return CV_OK;
}

int64_t getFileSize(const CVFileSpec& spec) {
  CVFileInfo info;
  // An empty file gives 0, so only -1 means that the size could not be read.
  return getFileInfo(spec, info) == CV_OK ? (int64_t)info.size : -1;
}

bool isDirectory(const CVFileSpec& spec) {
  CVFileInfo info;
  return getFileInfo(spec, info) == CV_OK && info.isDirectory;
}

bool isValidPath(const CVFileSpec& spec) {
  const char* p = spec.getPath();
  if (p == nullptr) return false;
  bool ansiCalls = usesAnsiFileCalls();
  if (ansiCalls && p[0] == ':') return false;
  for (size_t i = 0; p[i] != '\0'; ++i) {
    unsigned char c = (unsigned char)p[i];
    // The loop stops before the terminator, which strchr would otherwise find in the list.
    if (std::strchr("*?\"<>|", c) != nullptr) return false;
    if (!ansiCalls && (c < 31 || (c == ':' && i != 1))) return false;
  }
  // The C runtime's splitter takes "x:" at the start as the drive part.
  bool hasDrive = p[0] != '\0' && p[1] == ':';
  return !hasDrive;
}

CV_STATUS createDirectory(const CVFileSpec& spec, bool parents) {
  if (!isValidPath(spec)) return CV_UTIL_CREATE_DIRECTORY;
  // An existing folder is a success, so repeated calls do no harm.
  if (isDirectory(spec)) return CV_OK;
  if (parents) {
    CVFileSpec parent;
    spec.getParent(parent);
    // A path made of separators only is its own parent.
    if (parent != spec && !isDirectory(parent)) {
      // The recursion makes the topmost missing folder first: for "/a/b/c" with only "/a" there,
      // it makes "/a/b" and then "/a/b/c".
      CV_STATUS status = createDirectory(parent, true);
      if (status != CV_OK) return status;
    }
  }
  BOOL ok;
  if (usesAnsiFileCalls()) {
    const char* a = spec.getAnsiPath();
    ok = a != nullptr && CreateDirectoryA(a, nullptr);
  } else {
    const char16_t* w = spec.getWidePath();
    ok = w != nullptr && CreateDirectoryW(w, nullptr);
  }
  if (ok) return CV_OK;
  // Another thread or process may have made it meanwhile.
  DWORD error = GetLastError();
  if (isDirectory(spec)) return CV_OK;
  // isDirectory may have changed the last error, so the one from the failed creation is put back
  // for the caller, for instance for getLastErrorText.
  SetLastError(error);
  return CV_UTIL_CREATE_DIRECTORY;
}

void getLastErrorText(char* buffer, uint32_t& length) {
  // Read before any other call can change it, and set again at the end so that the caller can
  // still ask for it.
  DWORD code = GetLastError();
  char text[2048];
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                     sizeof text, nullptr) == 0)
    text[0] = '\0';
  // System messages end in a line break; the text is cut at the first one.
  char* cr = std::strchr(text, '\r');
  if (cr != nullptr) *cr = '\0';
  size_t n = std::strlen(text);
  if (buffer != nullptr && length > 0) {
    // One byte is left for the terminator: a text of 5 characters and a length of 3 copy 2
    // characters.
    size_t copy = n < (size_t)length - 1 ? n : (size_t)length - 1;
    std::memcpy(buffer, text, copy);
    buffer[copy] = '\0';
  }
  // Answers the size the full text needs with its terminator, even if it was cut or buffer is
  // null; a first call can thus ask for the size.
  length = (uint32_t)(n + 1);
  SetLastError(code);
}

CV_STATUS listDirectory(const CVFileSpec& dir, std::vector<CVFileSpec>& files, std::vector<CVFileSpec>& subdirs) {
  // Also makes sure that dir has a path, which the entries below are joined to.
  if (!isDirectory(dir)) return CV_UTIL_INVALID_FILE_SPEC;
  CVFileSpec pattern(dir, "*");
  auto add = [&](const char* name, bool isDir) {
    CVFileSpec entry;
    entry.setParts(dir.getPath(), name);
    if (isDir) {
      // "." and ".." must not get into subdirs, or a recursive walk would return to this folder or
      // climb out of it.
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) subdirs.push_back(entry);
    } else {
      files.push_back(entry);
    }
  };
  if (usesAnsiFileCalls()) {
    const char* p = pattern.getAnsiPath();
    WIN32_FIND_DATAA fd;
    HANDLE h = p != nullptr ? FindFirstFileA(p, &fd) : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) return CV_UTIL_INVALID_FILE_SPEC;
    do {
      CVMallocBlock name(ansiToUtf8(fd.cFileName));
      // An entry whose name cannot be converted is left out, and the listing goes on.
      if (name.block != nullptr)
        add(static_cast<char*>(name.block), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  } else {
    const char16_t* w = pattern.getWidePath();
    WIN32_FIND_DATAW fd;
    HANDLE h = w != nullptr ? FindFirstFileW(w, &fd) : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) return CV_UTIL_INVALID_FILE_SPEC;
    do {
      CVMallocBlock name(utf16ToUtf8(fd.cFileName));
      if (name.block != nullptr)
        add(static_cast<char*>(name.block), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  return CV_OK;
}

}  // namespace Corvane
