/*
 * Builds file, folder and stream work on CVFileSpec and CVIOStreamInf. Calls that hand a path to
 * the platform, such as copyFile and reopenFile, first test it with isUsablePath and then take its
 * ANSI or wide form as usesAnsiFileCalls decides. The functions on plain ANSI paths build a
 * CVFileSpec and turn its exceptions into an ordinary failure result. Tree walks list one folder
 * at a time and test isLink before they go down into it. copyStreamToFile and compareStreams note
 * the position, rewind, work and seek back.
 */
#include "foundation/io/CVFileHelpers.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "platform/win32/winfile.h"

namespace Corvane {

namespace {

constexpr uint32_t CHUNK = 65536;

// A symbolic link (Windows: a reparse point), judged by the link itself.
bool isLink(const CVFileSpec& spec) {
  if (!isUsablePath(spec.getPath())) return false;
  DWORD a;
  if (usesAnsiFileCalls()) {
    const char* p = spec.getAnsiPath();
    a = p != nullptr ? GetFileAttributesA(p) : INVALID_FILE_ATTRIBUTES;
  } else {
    const char16_t* w = spec.getWidePath();
    a = w != nullptr ? GetFileAttributesW(w) : INVALID_FILE_ATTRIBUTES;
  }
  // Attributes that cannot be read count as "no link", so the caller goes on and meets the error
  // in its own call.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

CV_STATUS removeDirectory(const CVFileSpec& dir) {
  if (!isUsablePath(dir.getPath())) return CV_UTIL_FILE_DELETE;
  BOOL ok;
  if (usesAnsiFileCalls()) {
    const char* p = dir.getAnsiPath();
    ok = p != nullptr && RemoveDirectoryA(p);
  } else {
    const char16_t* w = dir.getWidePath();
    ok = w != nullptr && RemoveDirectoryW(w);
  }
  return ok ? CV_OK : CV_UTIL_FILE_DELETE;
}

const char* envDirectory(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset, so makeTempFile goes on to its next choice.
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

bool fileExistsAnsi(const char* path) {
  if (path == nullptr) return false;
  try {
    // Building the spec can throw when the text cannot be converted; that is answered as a missing
    // file.
    return fileExists(CVFileSpec(path));
  } catch (const CVUtilException&) {
    return false;
  }
}

CV_STATUS deleteFileAnsi(const char* path) {
  if (path == nullptr) return CV_UTIL_FILE_DELETE;
  try {
    return deleteFile(CVFileSpec(path));
  } catch (const CVUtilException&) {
    return CV_UTIL_FILE_DELETE;
  }
}

CV_STATUS canOpenForAppend(const CVFileSpec& file) {
  // "a+b" keeps the content of an existing file, but a file that was missing stays behind, empty,
  // after the close.
  FILE* f = openFile(file, "a+b");
  if (f == nullptr) return CV_FAILURE;
  std::fclose(f);
  return CV_OK;
}

uint64_t getLastAccessTime(const CVFileSpec& file) {
  CVFileInfo info;
  return getFileInfo(file, info) == CV_OK ? info.lastAccessTime : 0;
}

CV_STATUS copyFile(const CVFileSpec& from, const CVFileSpec& to) {
  if (!fileExists(from) || !isUsablePath(to.getPath())) return CV_FAILURE;
  BOOL ok;
  if (usesAnsiFileCalls()) {
    const char *f = from.getAnsiPath(), *t = to.getAnsiPath();
    // FALSE is the "fail if the target exists" argument: an existing target is overwritten.
    ok = f != nullptr && t != nullptr && CopyFileA(f, t, FALSE);
  } else {
    const char16_t *f = from.getWidePath(), *t = to.getWidePath();
    ok = f != nullptr && t != nullptr && CopyFileW(f, t, FALSE);
  }
  return ok ? CV_OK : CV_FAILURE;
}

void getCurrentDirectory(CVFileSpec& out) {
  // Emptied first, so that each failure below can simply return or swallow its exception.
  out.setParts(nullptr);
  if (usesAnsiFileCalls()) {
    // With a null buffer getcwd allocates the text itself; it is freed below, once the spec has
    // its own converted copy.
    char* dir = getcwd(nullptr, 0);
    if (dir == nullptr) return;
    try {
      out = CVFileSpec(dir);
    } catch (const CVUtilException&) {
    }
    std::free(dir);
    return;
  }
  char16_t buffer[4096];
  if (_wgetcwd(buffer, 4096) == nullptr) return;
  try {
    out = CVFileSpec(buffer);
  } catch (const CVUtilException&) {
  }
}

FILE* reopenFile(const CVFileSpec& file, const char* mode, FILE* stream) {
  if (mode == nullptr || stream == nullptr || !isUsablePath(file.getPath())) return nullptr;
  if (usesAnsiFileCalls()) {
    const char* p = file.getAnsiPath();
    return p != nullptr ? std::freopen(p, mode, stream) : nullptr;
  }
  const char16_t* w = file.getWidePath();
  if (w == nullptr) return nullptr;
  // Room for three mode characters and the terminator: "r+b" fits whole, anything longer is cut
  // after the third.
  char16_t wmode[4];
  size_t i = 0;
  for (; i < 3 && mode[i] != '\0'; ++i) wmode[i] = (char16_t)(unsigned char)mode[i];
  wmode[i] = 0;
  return _wfreopen(w, wmode, stream);
}

uint64_t fileTimeToSeconds(uint64_t fileTime) {
  // Zero is answered apart because the unsigned subtraction would wrap to a huge number.
  // FILETIME_UNIX_EPOCH + 20000000 gives 2.
  return fileTime == 0 ? 0 : (fileTime - FILETIME_UNIX_EPOCH) / 10000000ull;
}

void slashesToBackslashes(char* path) {
  if (path == nullptr) return;
  for (; *path; ++path)
    if (*path == '/') *path = '\\';
}

void slashesToBackslashes(std::string& path) {
  for (char& c : path)
    if (c == '/') c = '\\';
}

CV_STATUS makeTempFile(const CVFileSpec& dir, const char* prefix, CVFileSpec& out) {
  try {
    std::string pre = prefix != nullptr ? prefix : "cvi";
    // An empty spec and one without an ANSI form both leave folder empty, which leads to the
    // environment's folders.
    const char* d = dir.getPath() != nullptr ? dir.getAnsiPath() : nullptr;
    std::string folder = d != nullptr ? d : "";
    if (folder.empty()) {
      const char* env = envDirectory("TMPDIR");
      if (env == nullptr) env = envDirectory("TEMP");
      folder = env != nullptr ? env : "/tmp";
    }
    if (!fileExistsAnsi(folder.c_str())) folder = ".";
    // The platform creates the name with O_EXCL and mode 0600: no other
    // process can have made or opened it first.
    char name[MAX_PATH];
    // The 0 asks the call to choose a number itself and create the file, not merely to propose a
    // name.
    if (GetTempFileNameA(folder.c_str(), pre.c_str(), 0, name) == 0) return CV_UTIL_TEMP_FILE;
    CVFileSpec made(name);
    CV_STATUS s = canOpenForAppend(made);
    if (s != CV_OK) {
      deleteFile(made);  // no empty file left behind for a failed call
      return s;
    }
    out = made;
    // Assigning a spec does not throw when memory runs out but leaves a null path, so the result
    // is tested here.
    return out.getPath() != nullptr ? CV_OK : CV_OUT_OF_MEMORY;
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

CV_STATUS listFilesRecursive(const CVFileSpec& dir, std::vector<CVFileSpec>& files) {
  std::vector<CVFileSpec> subdirs;
  // listDirectory appends to files, so one vector collects the whole walk; subdirs is local to
  // each level.
  CV_STATUS s = listDirectory(dir, files, subdirs);
  if (s != CV_OK) return s;
  for (const CVFileSpec& sub : subdirs) {
    if (isLink(sub)) continue;
    s = listFilesRecursive(sub, files);
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

CV_STATUS deleteDirectory(const CVFileSpec& dir, bool recursive) {
  // A link to a folder goes, never what it points to.
  if (isLink(dir)) return deleteFile(dir);
  if (recursive) {
    std::vector<CVFileSpec> files, subdirs;
    CV_STATUS s = listDirectory(dir, files, subdirs);
    if (s != CV_OK) return s;
    for (const CVFileSpec& sub : subdirs) {
      // A link among the subdirectories is caught by the test at the top of this call, which
      // deletes the link alone.
      s = deleteDirectory(sub, true);
      if (s != CV_OK) return s;
    }
    for (const CVFileSpec& f : files) {
      s = deleteFile(f);
      if (s != CV_OK) return s;
    }
  }
  // The platform removes only an empty folder, so the contents must be gone by now. After an
  // earlier failure this is not reached, and what was deleted until then stays deleted.
  return removeDirectory(dir);
}

namespace {
CVIOFileStream* openAnsi(const char* path, const char* mode) {
  if (path == nullptr) return nullptr;
  try {
    return openFileStream(CVFileSpec(path), mode);
  } catch (const CVUtilException&) {
    return nullptr;
  }
}
}  // namespace

CVIOFileStream* openFileStreamAnsiForReading(const char* path) { return openAnsi(path, "rb"); }
CVIOFileStream* openFileStreamAnsiForWriting(const char* path) { return openAnsi(path, "wb"); }
CVIOFileStream* openFileStreamAnsiForAppending(const char* path) { return openAnsi(path, "ab"); }

CV_STATUS copyStreamToFile(CVIOStreamInf& stream, const char* path) {
  // The position is read and the stream rewound before the file is opened: "wb" truncates, so a
  // stream that fails here leaves an existing file untouched.
  int64_t here = stream.tell();
  if (here < 0) return CV_FAILURE;
  CV_STATUS s = stream.seek(0, CVIO_SEEK_SET);
  if (s != CV_OK) return s;
  CVIOStreamInf* file = openFileStreamAnsiForWriting(path);
  if (file == nullptr) {
    stream.seek(here, CVIO_SEEK_SET);
    return CV_FAILURE;
  }
  // A short write (a full disk) is reported, not taken for a copy.
  CV_STATUS copied = copyStream(*file, stream);
  CV_STATUS closed = closeAndDeleteStream(file);
  CV_STATUS back = stream.seek(here, CVIO_SEEK_SET);
  // The earliest failure wins: a failed copy is reported even when the close or the seek back
  // fails too.
  if (copied != CV_OK) return copied;
  if (closed != CV_OK) return closed;
  return back;
}

CV_STATUS compareStreams(CVIOStreamInf& a, CVIOStreamInf& b) {
  int64_t pa = a.tell(), pb = b.tell();
  if (pa < 0 || pb < 0) return CV_FAILURE;
  if (a.seek(0, CVIO_SEEK_SET) != CV_OK || b.seek(0, CVIO_SEEK_SET) != CV_OK) {
    // One stream may have moved before the other failed, so both are put back.
    a.seek(pa, CVIO_SEEK_SET);
    b.seek(pb, CVIO_SEEK_SET);
    return CV_FAILURE;
  }
  CVMallocBlock bufA(std::malloc(CHUNK)), bufB(std::malloc(CHUNK));
  // Stays a failure when a buffer cannot be allocated, when the counts differ and when the bytes
  // differ.
  CV_STATUS result = CV_FAILURE;
  if (bufA.block != nullptr && bufB.block != nullptr) {
    uint8_t* x = static_cast<uint8_t*>(bufA.block);
    uint8_t* y = static_cast<uint8_t*>(bufB.block);
    for (;;) {
      uint32_t na = a.read(x, CHUNK), nb = b.read(y, CHUNK);
      if (na != nb || std::memcmp(x, y, na) != 0) break;
      // Equal counts of zero mean both streams ended together. Two equal streams of 70000 bytes
      // that fill each request give 65536, 4464 and then 0.
      if (na == 0) {
        result = CV_OK;
        break;
      }
    }
  }
  CV_STATUS sa = a.seek(pa, CVIO_SEEK_SET);
  CV_STATUS sb = b.seek(pb, CVIO_SEEK_SET);
  if (sa != CV_OK) return sa;
  if (sb != CV_OK) return sb;
  return result;
}

bool writeString(CVIOStreamInf* stream, const char* text) {
  if (stream == nullptr) return false;
  if (text == nullptr) return true;
  size_t n = std::strlen(text);
  while (n > 0) {
    // write takes a 32-bit count, so a longer text goes in pieces of at most 1 GiB: 2.5 GiB is
    // written as 1, 1 and 0.5.
    uint32_t piece = n > 0x40000000u ? 0x40000000u : (uint32_t)n;
    if (stream->write(reinterpret_cast<const uint8_t*>(text), piece) != piece) return false;
    text += piece;
    n -= piece;
  }
  return true;
}

int32_t streamPrintf(CVIOStreamInf& stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = streamVPrintf(stream, format, args);
  va_end(args);
  return n;
}

CVSiblingTempFile::CVSiblingTempFile(const std::string& target) : m_target(target) {
  // Shared by all objects of the process, so their names differ; the process id keeps other
  // processes apart.
  static std::atomic<unsigned> counter{0};
  if (target.empty()) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target + ".tmp-" + std::to_string((long)getpid()) + "-" + std::to_string(counter++);
    // O_EXCL makes the call fail on an existing name, so a file found there is never taken over.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      // Set only once the file exists: the destructor removes nothing that this object did not
      // create.
      m_path = name;
      return;
    }
    // Only a taken name is worth another number; an error such as a missing folder would come back
    // each time.
    if (errno != EEXIST) return;
  }
}

CVSiblingTempFile::~CVSiblingTempFile() {
  if (!m_path.empty()) std::remove(m_path.c_str());
}

bool CVSiblingTempFile::replaceTarget() {
  // A failed rename keeps m_path, so the destructor still removes the temporary file. After a
  // success a second call returns false.
  if (m_path.empty() || std::rename(m_path.c_str(), m_target.c_str()) != 0) return false;
  m_path.clear();  // it is the target now
  return true;
}

}  // namespace Corvane
