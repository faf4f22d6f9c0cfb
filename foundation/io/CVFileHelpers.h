// File, directory and stream helpers over CVFileSpec and CVIOStreamInf:
// functions on plain paths, temporary files, recursive listing and removal,
// whole-stream copy and comparison, and an owner of one stream.
//
// Symbolic links to directories are never followed by the walkers: a
// listing does not descend into them and a removal deletes the link, not
// what it points to, so that a link inside a tree can neither loop a walk
// nor lead a removal outside the tree.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"

namespace Corvane {

// path in the ANSI code page; false for null.
bool fileExistsAnsi(const char* path);
// 3030 for null or when the file cannot be deleted.
CV_STATUS deleteFileAnsi(const char* path);
// Opens the file for appending (creating it when missing) and closes it: 0,
// or 1 when it cannot be opened.
CV_STATUS canOpenForAppend(const CVFileSpec& file);
// Seconds since 1970-01-01 UTC; 0 when the file's information cannot be read.
uint64_t getLastAccessTime(const CVFileSpec& file);
// Copies from over to (an existing target is replaced): 0, or 1 when from
// does not exist or the copy fails.
CV_STATUS copyFile(const CVFileSpec& from, const CVFileSpec& to);
// A new, empty file beside target (target + ".tmp-<pid>-<n>") that nobody
// else can have opened, with the usual mode of new files (0666 less the
// umask), which the file keeps when it is renamed over target. A file is
// replaced without ever being half written by writing it here and renaming
// it over target once complete; the destructor removes it unless
// release() says it became the target. path() is empty when no file could
// be made.
class CVSiblingTempFile {
 public:
  explicit CVSiblingTempFile(const std::string& target);
  ~CVSiblingTempFile();
  CVSiblingTempFile(const CVSiblingTempFile&) = delete;
  CVSiblingTempFile& operator=(const CVSiblingTempFile&) = delete;

  const std::string& path() const { return m_path; }
  // Renames the file over target: true when done (the file is then kept).
  bool replaceTarget();
  // The file is no longer this object's to remove.
  void release() { m_path.clear(); }

 private:
  std::string m_target;
  std::string m_path;
};
// The process's current directory; out is emptied when it cannot be read.
void getCurrentDirectory(CVFileSpec& out);
// freopen of stream onto the file; null for a null mode or on failure.
FILE* reopenFile(const CVFileSpec& file, const char* mode, FILE* stream);
// A Windows file time (100 ns units since 1601) as seconds since 1970, in
// unsigned arithmetic; 0 for 0.
uint64_t fileTimeToSeconds(uint64_t fileTime);
// Every '/' becomes '\' in place.
void slashesToBackslashes(char* path);
void slashesToBackslashes(std::string& path);

// A new, empty file named from the first three characters of prefix ("cvi"
// when null), a hexadecimal number and ".tmp", created exclusively with mode
// 0600 in dir, or, when dir is empty, in $TMPDIR, $TEMP or /tmp (the first
// that is set); "." when that directory does not exist. out names it; the
// caller deletes it. 0, 3037 when no file can be made, 1 when it does not
// open for appending, 8 when out of memory.
CV_STATUS makeTempFile(const CVFileSpec& dir, const char* prefix, CVFileSpec& out);

// Appends the files of dir, then those of each subdirectory in listing order,
// depth first. The first failure (3033 for a folder that cannot be listed)
// ends the walk.
CV_STATUS listFilesRecursive(const CVFileSpec& dir, std::vector<CVFileSpec>& files);
// Removes dir; with recursive its contents first (the first failure ends it
// and is returned). 3030 when dir cannot be removed, so a folder that is not
// empty stays without recursive.
CV_STATUS deleteDirectory(const CVFileSpec& dir, bool recursive);

// Opened file streams on an ANSI path; null when they cannot be opened.
CVIOFileStream* openFileStreamAnsiForReading(const char* path);    // "rb"
CVIOFileStream* openFileStreamAnsiForWriting(const char* path);    // "wb"
CVIOFileStream* openFileStreamAnsiForAppending(const char* path);  // "ab"
// Writes the whole stream into the file at path ("wb") and puts the stream
// back where it was: 0, 1 when the position is unknown or the file cannot be
// opened, or the failing seek's, copy's or close's status.
CV_STATUS copyStreamToFile(CVIOStreamInf& stream, const char* path);
// 0 when both streams hold the same bytes from their starts; 1 when they
// differ or a position is unknown or a stream cannot seek to its start.
// Both are put back where they were (a failing seek's status is answered).
CV_STATUS compareStreams(CVIOStreamInf& a, CVIOStreamInf& b);
// Writes the text's bytes (not its terminator): true when the stream took
// them all. A null text writes nothing and is true; a null stream is false.
bool writeString(CVIOStreamInf* stream, const char* text);
// printf into the stream; the length written, or -1.
int32_t streamPrintf(CVIOStreamInf& stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Owns one stream.
class CVStreamHolder {
 public:
  CVStreamHolder() {}
  explicit CVStreamHolder(CVIOStreamInf* stream) : m_stream(stream) {}
  ~CVStreamHolder() { reset(); }
  CVStreamHolder(const CVStreamHolder&) = delete;
  CVStreamHolder& operator=(const CVStreamHolder&) = delete;

  // Deletes the held stream and holds stream instead.
  void reset(CVIOStreamInf* stream = nullptr) {
    if (stream == m_stream) return;
    delete m_stream;
    m_stream = stream;
  }
  // Gives the stream up without deleting it.
  CVIOStreamInf* release() {
    CVIOStreamInf* s = m_stream;
    m_stream = nullptr;
    return s;
  }
  CVIOStreamInf* get() const { return m_stream; }
  CVIOStreamInf* operator->() const { return m_stream; }

 private:
  CVIOStreamInf* m_stream = nullptr;
};

}  // namespace Corvane
