/*
 * Checks Win32 file, directory, version, text conversion and message calls against a real
 * temporary folder and fixed strings. Files are mostly made and read back through IoTempDir, so
 * the calls under test are compared with an independent view of the disk. Narrow names are UTF-8,
 * and wide() turns them into UTF-16 for the W forms. Failing calls are usually followed at once by
 * GetLastError, because a later call may replace the code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/winfile.h"
#include "platform/win32/winnls.h"
#include "support/io_tempdir.h"

namespace {

ULONGLONG ticks(const FILETIME& ft) { return ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }

// Each UTF-8 byte yields at most one UTF-16 unit, so size + 1 units hold the text and its NUL. The
// -1 length makes the returned count include that NUL, which the resize drops; a failed conversion
// gives an empty string.
std::u16string wide(const std::string& s) {
  std::u16string w(s.size() + 1, u'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], (int)w.size());
  w.resize(n > 0 ? n - 1 : 0);
  return w;
}

// Collects the matching names, sorted because the order of enumeration is not fixed. An empty
// result also stands for a search that could not start.
std::vector<std::string> findAll(const std::string& pattern) {
  std::vector<std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do out.push_back(fd.cFileName);
  while (FindNextFileA(h, &fd));
  // Read before FindClose, which could change the last error; it tells a normal end from a failure
  // midway.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Win32File, AttributesInHundredNanosecondsSince1601) {
  IoTempDir dir;
  ASSERT_TRUE(dir.write("f.bin", std::string(300, 'x')));
  // The first entry is the access time, the second the write time. FILETIME counts 100 ns units,
  // so 123456700 ns become 1234567 ticks and 500 ns become 5; 11644473600 is the number of seconds
  // from 1601 to 1970.
  struct timespec times[2] = {{1000000000, 123456700}, {1234567890, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("f.bin").c_str(), times, 0), 0);
  WIN32_FILE_ATTRIBUTE_DATA a, w;
  ASSERT_TRUE(GetFileAttributesExA(dir.file("f.bin").c_str(), GetFileExInfoStandard, &a));
  ASSERT_TRUE(GetFileAttributesExW(wide(dir.file("f.bin")).c_str(), GetFileExInfoStandard, &w));
  EXPECT_EQ(a.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(a.nFileSizeLow, 300u);
  EXPECT_EQ(a.nFileSizeHigh, 0u);
  EXPECT_EQ(ticks(a.ftLastAccessTime), (1000000000ull + 11644473600ull) * 10000000ull + 1234567);
  EXPECT_EQ(ticks(a.ftLastWriteTime), (1234567890ull + 11644473600ull) * 10000000ull + 5);
  EXPECT_EQ(ticks(w.ftLastWriteTime), ticks(a.ftLastWriteTime));
  EXPECT_EQ(GetFileAttributesA(dir.path().c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);

  EXPECT_FALSE(GetFileAttributesExA(dir.file("none").c_str(), GetFileExInfoStandard, &a));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  // f.bin is a regular file, so the parent part of this path is at fault, which gives a different
  // error from a missing last name.
  EXPECT_EQ(GetFileAttributesA(dir.file("f.bin/below").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  // A high surrogate with no low one after it has no UTF-8 form, so the name itself is refused.
  const WCHAR unpaired[] = {u'/', 0xD800, 0};
  EXPECT_FALSE(GetFileAttributesExW(unpaired, GetFileExInfoStandard, &a));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
}

TEST(Win32File, FindFirstNextClose) {
  IoTempDir dir;
  ASSERT_TRUE(dir.write("a", "1"));
  ASSERT_TRUE(dir.write("b.txt", "22"));
  ASSERT_TRUE(dir.write("\xc3\xa9.txt", "333"));
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  EXPECT_EQ(findAll(dir.file("*")),
            (std::vector<std::string>{".", "..", "a", "b.txt", "sub", "\xc3\xa9.txt"}));
  // As on Windows, this pattern also matches names without a dot, such as "a" and "sub".
  EXPECT_EQ(findAll(dir.file("*.*")),
            (std::vector<std::string>{".", "..", "a", "b.txt", "sub", "\xc3\xa9.txt"}));
  EXPECT_EQ(findAll(dir.file("*.txt")), (std::vector<std::string>{"b.txt", "\xc3\xa9.txt"}));
  // The backslash serves as a separator, and ? stands for exactly one character, so ".." is left
  // out.
  EXPECT_EQ(findAll(dir.path() + "\\?"), (std::vector<std::string>{".", "a"}));

  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(wide(dir.file("\xc3\xa9*")).c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(fd.cFileName), u"\u00e9.txt");
  EXPECT_EQ(fd.nFileSizeLow, 3u);
  EXPECT_EQ(fd.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));

  // A folder without a match reports a missing file; a missing folder, or a file used as one,
  // reports a missing path.
  WIN32_FIND_DATAA fa;
  EXPECT_EQ(FindFirstFileA(dir.file("none*").c_str(), &fa), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA(dir.file("missing/*").c_str(), &fa), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA(dir.file("a/*").c_str(), &fa), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST(Win32File, DeleteAndMove) {
  IoTempDir dir;
  ASSERT_TRUE(dir.write("x", "x"));
  ASSERT_TRUE(dir.write("y", "y"));
  // Without the replace flag an existing target stops the move and keeps its content; x must
  // survive too, as the next move needs it.
  EXPECT_FALSE(MoveFileExA(dir.file("x").c_str(), dir.file("y").c_str(), 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(dir.read("y"), "y");
  EXPECT_TRUE(MoveFileExA(dir.file("x").c_str(), dir.file("y").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(dir.read("y"), "x");
  EXPECT_TRUE(MoveFileExW(wide(dir.file("y")).c_str(), wide(dir.file("\xc3\xbc")).c_str(), 0));
  EXPECT_EQ(dir.read("\xc3\xbc"), "x");
  EXPECT_FALSE(MoveFileExA(dir.file("gone").c_str(), dir.file("z").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  // The wide call deletes the file and the narrow one then misses it, so both spellings lead to
  // the same name.
  EXPECT_TRUE(DeleteFileW(wide(dir.file("\xc3\xbc")).c_str()));
  EXPECT_FALSE(DeleteFileA(dir.file("\xc3\xbc").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileA(dir.path().c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST(Win32File, TempPathAndNames) {
  IoTempDir dir;
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  setenv("TMPDIR", dir.path().c_str(), 1);
  char buf[MAX_PATH];
  DWORD n = GetTempPathA(sizeof buf, buf);
  EXPECT_EQ(std::string(buf), dir.path() + "/");
  // On success the count covers the path and its added slash but not the NUL; the short buffer
  // below gets one more, for the NUL.
  EXPECT_EQ(n, dir.path().size() + 1);
  EXPECT_EQ(GetTempPathA(3, buf), dir.path().size() + 2);  // size needed
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");

  char name[MAX_PATH];
  // A non-zero number is used as given, in hex, after the first three characters of the prefix:
  // "cvxyz" and 0x1234 make cvx1234.tmp.
  EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "cvxyz", 0x1234, name), 0x1234u);
  EXPECT_EQ(std::string(name), dir.path() + "/cvx1234.tmp");
  EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);  // not created
  // Zero asks the call to pick a number and create the file, so the next call has to find another
  // name.
  UINT u1 = GetTempFileNameA(dir.path().c_str(), "cv", 0, name);
  ASSERT_NE(u1, 0u);
  EXPECT_EQ(GetFileAttributesA(name), (DWORD)FILE_ATTRIBUTE_NORMAL);  // created empty
  std::string first = name;
  UINT u2 = GetTempFileNameA((dir.path() + "/").c_str(), "cv", 0, name);
  ASSERT_NE(u2, 0u);
  EXPECT_NE(first, std::string(name));
  EXPECT_EQ(GetTempFileNameA(dir.file("missing").c_str(), "cv", 0, name), 0u);
}

TEST(Win32File, VersionIsNtFamily) {
  OSVERSIONINFOA v;
  // Clearing the structure makes the size field certainly zero, so the first call fails for that
  // reason and not by chance.
  std::memset(&v, 0, sizeof v);
  EXPECT_FALSE(GetVersionExA(&v));  // the size field must be set
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwPlatformId, (DWORD)VER_PLATFORM_WIN32_NT);
  EXPECT_GE(v.dwMajorVersion, 5u);
}

TEST(Win32File, WideFopen) {
  IoTempDir dir;
  FILE* f = _wfopen(wide(dir.file("\xe6\x97\xa5.txt")).c_str(), u"wb");
  ASSERT_NE(f, nullptr);
  std::fputs("wide", f);
  std::fclose(f);
  // Reading through the UTF-8 name shows which bytes the wide path became on disk.
  EXPECT_EQ(dir.read("\xe6\x97\xa5.txt"), "wide");
  const WCHAR bad[] = {u'x', 0xDFFF, 0};
  EXPECT_EQ(_wfopen(bad, u"wb"), nullptr);
}

TEST(Win32Nls, MultiByteToWideChar) {
  WCHAR buf[16];
  // A null buffer of size 0 only asks for the count: one unit for a, two for the surrogate pair,
  // one for the NUL.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xf0\x9f\x98\x80", -1, nullptr, 0), 4);  // with the NUL
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xf0\x9f\x98\x80", -1, buf, 16), 4);
  EXPECT_EQ(std::u16string(buf), u"a\U0001F600");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", 2, buf, 16), 2);  // no NUL without -1
  // Ill-formed input: one U+FFFD per maximal bad part, or a failure on request.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "x\xe6\x97y\xff", -1, buf, 16), 5);
  // The five units are x, U+FFFD for the cut-off pair e6 97, y, U+FFFD for ff, and the NUL.
  EXPECT_EQ(std::u16string(buf), u"x\uFFFDy\uFFFD");
  // c0 af is an overlong form of the slash, which UTF-8 forbids.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xc0\xaf", -1, buf, 16), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, buf, 2), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", -1, buf, 16), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(Win32Nls, WideCharToMultiByte) {
  char buf[16];
  // In UTF-8 this takes 1 byte for a, 4 for the surrogate pair, 2 for U+00E9 and 1 for the NUL, 8
  // in all.
  const WCHAR text[] = {u'a', 0xD83D, 0xDE00, 0x00E9, 0};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 8);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, buf, 16, nullptr, nullptr), 8);
  EXPECT_STREQ(buf, "a\xf0\x9f\x98\x80\xc3\xa9");
  const WCHAR lone[] = {0xDC00, u'b', 0};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, buf, 16, nullptr, nullptr), 5);
  // The literal is split because a b directly after \xbd would be read as another hex digit.
  EXPECT_STREQ(buf, "\xef\xbf\xbd" "b");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, buf, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

// The cases run in order and depend on it: "existing" fails only because "new" has already made
// the folder.
TEST(WinFile, CreateDirectoryErrors) {
  IoTempDir tmp;
  std::string made = tmp.file("made");
  struct Case {
    const char* what;
    std::string path;
    BOOL ok;
    DWORD error;
  } cases[] = {
      {"new", made, TRUE, 0},
      {"existing", made, FALSE, ERROR_ALREADY_EXISTS},
      {"missing parent", tmp.file("none/sub"), FALSE, ERROR_PATH_NOT_FOUND},
      {"file as parent", tmp.file("made/../f.txt/sub"), FALSE, ERROR_PATH_NOT_FOUND},
  };
  ASSERT_TRUE(tmp.write("f.txt", "x"));
  for (const Case& c : cases) {
    // Clearing the code first lets the successful case prove that it leaves the last error at 0.
    SetLastError(0);
    EXPECT_EQ(CreateDirectoryA(c.path.c_str(), nullptr), c.ok) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_TRUE(CreateDirectoryW(wide(tmp.file("été")).c_str(), nullptr));
  EXPECT_EQ(GetFileAttributesA(tmp.file("été").c_str()) & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(CreateDirectoryA(nullptr, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  const char16_t lone[] = {u'a', 0xD800, 0};
  EXPECT_FALSE(CreateDirectoryW(lone, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
}

TEST(WinSync, FormatMessageGivesTheSystemText) {
  char text[64];
  // The 27 characters are 25 of text plus CR and LF; the NUL is not counted, yet needs room in the
  // buffer.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_PATH_NOT_FOUND, 0, text, sizeof text, nullptr),
            27u);
  EXPECT_STREQ(text, "No such file or directory\r\n");
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 424242, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_PATH_NOT_FOUND, 0, text, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  // Without the system flag the call has no source for the text, so it returns 0 even for a known
  // code.
  EXPECT_EQ(FormatMessageA(0, nullptr, ERROR_PATH_NOT_FOUND, 0, text, sizeof text, nullptr), 0u);
}
