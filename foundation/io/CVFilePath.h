// File names as UTF-8 paths with lazily built ANSI and UTF-16 copies, the file
// operations of the utilities library and the text conversions they rest on.
//
// Path rule on Linux: parts join with '/', and a path that starts with '/' is
// absolute. Windows-style paths (a drive letter prefix, or backslashes and no
// '/') still join with '\', and "\\server\share" and "C:\..." still count as
// absolute, because URLs, reference lists and stored files carry such paths.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "foundation/support/CVUtils.h"

namespace Corvane {

class CVFileSpec {
 public:
  // Guarded by the process-wide mutex.
  CVFileSpec();
  // Guarded by the given mutex; null means no locking (a spec used by one thread).
  explicit CVFileSpec(CVMutex* guard);
  // Copies only the UTF-8 path; a failed copy leaves the path null.
  CVFileSpec(const CVFileSpec& other);
  // Up to three parts in the ANSI code page (later ones may be null).
  explicit CVFileSpec(const char* first, const char* second = nullptr, const char* third = nullptr);
  // Up to three UTF-16 parts.
  explicit CVFileSpec(const char16_t* first, const char16_t* second = nullptr,
                      const char16_t* third = nullptr);
  // A directory spec and up to two ANSI parts below it.
  CVFileSpec(const CVFileSpec& dir, const char* second, const char* third = nullptr);
  CVFileSpec& operator=(const CVFileSpec& other);
  ~CVFileSpec();

  // Two specs and a third part (ANSI, UTF-16 or a spec; null leaves it out),
  // joined as setParts joins.
  CVFileSpec(const CVFileSpec& first, const CVFileSpec& second, const char* third = nullptr);
  CVFileSpec(const CVFileSpec& first, const CVFileSpec& second, const char16_t* third);
  CVFileSpec(const CVFileSpec& first, const CVFileSpec& second, const CVFileSpec& third);
  // The directory part: "c:\data\x.ovx" gives "c:\data", "c:\x.ovx" and
  // "c:\data\" give "c:\", "/x.ovx" gives "/", and a bare name gives ".".
  // Throws CVUtilException(8).
  CVFileSpec getDirectory() const;
  // The same directory part, into out (the parent of a folder).
  void getParent(CVFileSpec& out) const;
  // Cuts the last component's extension with its dot; a dot in a folder name
  // is no extension. Throws CVUtilException(8).
  void removeExtension();
  // Equal when both paths are null or both are the same bytes.
  bool operator==(const CVFileSpec& other) const;
  bool operator!=(const CVFileSpec& other) const { return !(*this == other); }

  // Replaces the path by first joined with second and third (UTF-8; third is
  // ignored without second). Throws CVUtilException(8) when out of memory.
  void setParts(const char* first, const char* second = nullptr, const char* third = nullptr);

  const char* getPath() const { return m_path; }  // UTF-8, null for an empty spec
  bool isAbsolute() const;
  const char* getFileName() const;
  // Text after the last '.' of the last path component, or "".
  const char* getExtension() const;
  const char* getAnsiPath() const;
  const char16_t* getWidePath() const;
  // ext in the ANSI code page; null counts as "". Throws CVUtilException(8).
  void replaceExtension(const char* ext);

  CVMutex* getGuard() const { return m_guard; }

 private:
  void dropCopies();

  CVMutex* m_guard;
  char* m_path = nullptr;
  // Read without the guard first, so the pointers themselves are atomic.
  mutable std::atomic<char*> m_ansiPath{nullptr};
  mutable std::atomic<char16_t*> m_widePath{nullptr};
};

// Joins part to the heap path in place (path must have room): strips trailing
// separators of a non-empty path, adds one separator ('\' for a Windows-style
// path, else '/'), then part. An empty path takes part as it is.
void appendPathPart(char* path, const char* part);
// A drive letter prefix, or backslashes without any '/'.
bool isWindowsStylePath(const char* path);

struct CVFileInfo {
  uint64_t size = 0;
  uint64_t lastAccessTime = 0;  // seconds since 1970-01-01 00:00 UTC
  uint64_t lastWriteTime = 0;
  uint64_t creationTime = 0;
  bool isDirectory = false;
};

enum CVWindowsPlatform : int32_t {
  CV_PLATFORM_OTHER = 0,
  CV_PLATFORM_WIN32S = 1,
  CV_PLATFORM_WIN95 = 2,
  CV_PLATFORM_WIN98 = 3,
  CV_PLATFORM_WINME = 4,
  CV_PLATFORM_NT = 5,
};

bool fileExists(const CVFileSpec& spec);
FILE* openFile(const CVFileSpec& spec, const char* mode);
CV_STATUS deleteFile(const CVFileSpec& spec);              // 3030 on failure
CV_STATUS moveFile(const CVFileSpec& from, const CVFileSpec& to);  // 3031 on failure
CV_STATUS getFileInfo(const CVFileSpec& spec, CVFileInfo& info);   // OS error on failure
int64_t getFileSize(const CVFileSpec& spec);                       // -1 on failure
bool isDirectory(const CVFileSpec& spec);
// Appends the entries of dir to files and subdirs ("." and ".." skipped).
CV_STATUS listDirectory(const CVFileSpec& dir, std::vector<CVFileSpec>& files,
                        std::vector<CVFileSpec>& subdirs);  // 3033 for a non-directory
int32_t getWindowsPlatform();
// File calls take ANSI paths on the Windows 95 family, UTF-16 paths elsewhere.
bool usesAnsiFileCalls();
// Well-formed UTF-8 throughout: a path that is not would be cut short by its
// UTF-16 copy and could name a parent folder, so file operations refuse it.
bool isUsablePath(const char* path);
void backslashesToSlashes(char* text);

// Whether the path can name a file at all: false for a spec without a path,
// for any of * ? " < > |, for control characters below 31 and for a ':'
// anywhere but right after the first character (on the Windows 95 family:
// for those six characters and a leading ':'). A drive part ("c:") names a
// drive, and this platform has none, so such a path is not valid here.
bool isValidPath(const CVFileSpec& spec);
// Makes the directory, with parents its missing parents first: 0, also when
// it is already a directory; 3032 when the path is not valid (an empty spec
// included) or the directory cannot be made (then the last error tells why).
CV_STATUS createDirectory(const CVFileSpec& spec, bool parents);
// The system's text for the calling thread's last Win32 error, cut at its
// first carriage return, into buffer (cut to length - 1 characters and
// terminated); length receives the whole text's length plus one. The last
// error itself is kept.
void getLastErrorText(char* buffer, uint32_t& length);

// Text conversion. Each result is a new heap block (free it with free); a null
// argument gives null. Illegal input ends the text where it starts.
char* utf16ToUtf8(const char16_t* text);
char16_t* utf8ToUtf16(const char* text);
char* ansiToUtf8(const char* text);
char* utf8ToAnsi(const char* text);

enum CVConversionResult : int32_t {
  CV_CONVERSION_OK = 0,
  CV_SOURCE_EXHAUSTED = 1,  // the source ends inside a character
  CV_TARGET_EXHAUSTED = 2,  // no room for the whole character
  CV_SOURCE_ILLEGAL = 3,
};
enum CVConversionMode : int32_t { CV_STRICT_CONVERSION = 0, CV_LENIENT_CONVERSION = 1 };

// Both cursors advance past what was converted and stop at the offending unit.
int32_t convertUtf16ToUtf8(const uint16_t** src, const uint16_t* srcEnd, char** dst, char* dstEnd,
                           int32_t mode);
int32_t convertUtf8ToUtf16(const uint8_t** src, const uint8_t* srcEnd, uint16_t** dst, uint16_t* dstEnd,
                           int32_t mode);
bool isLegalUtf8(const uint8_t* seq, int32_t length);

}  // namespace Corvane
