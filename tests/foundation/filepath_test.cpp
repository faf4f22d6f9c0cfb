/*
 * Checks how path parts become one path and how the basic file operations behave on a real disk.
 * The first tests work on strings: they join parts, split off name and extension, convert between
 * UTF-8 and UTF-16 and compare the results with literal texts. The later ones share a fixture with
 * a temporary folder, where a test creates files, turns their names into specs, runs an operation
 * and then looks at the disk again. For refused calls they check the status and, where data could
 * be lost, that the files are still intact.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

// Sorts the paths because a directory scan has no fixed order. A null path becomes a visible
// "<null>", since building a std::string from a null pointer is undefined.
std::vector<std::string> names(const std::vector<CVFileSpec>& specs) {
  std::vector<std::string> out;
  for (auto& s : specs) out.push_back(s.getPath() ? s.getPath() : "<null>");
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Linux paths join with '/' and are absolute from a leading '/'; Windows-style
// paths keep '\' joins and their own absolute forms.
TEST(FileSpec, PathTable) {
  // The parts a, b and c go to the constructor in that order, and a null ends the list: {"a",
  // nullptr, "ignored"} gives just "a".
  struct Row {
    const char* a;
    const char* b;
    const char* c;
    const char* path;
    const char* fileName;
    const char* extension;
    bool absolute;
  };
  // Only the end of the path built so far decides whether a separator is added; a leading one in
  // the next part stays. So "C:\a" plus "\b" gives two backslashes, while "C:\a\" plus "b/" plus
  // "c" gives "C:\a\b\c" with the slash turned round. A trailing separator stays part of the file
  // name, as in "dir/".
  const Row rows[] = {
      // Windows-style
      {"C:\\a\\", "b/", "c", "C:\\a\\b\\c", "c", "", true},
      {"C:\\a", "\\b", nullptr, "C:\\a\\\\b", "b", "", true},
      {"C:\\data\\", "a.ovx", nullptr, "C:\\data\\a.ovx", "a.ovx", "ovx", true},
      {"C:\\data", "a.ovx", nullptr, "C:\\data\\a.ovx", "a.ovx", "ovx", true},
      {"C:\\dir\\sub\\", nullptr, nullptr, "C:\\dir\\sub\\", "sub\\", "", true},
      {"C:\\", nullptr, nullptr, "C:\\", "C:\\", "", true},
      {"C:\\rel.2\\readme", nullptr, nullptr, "C:\\rel.2\\readme", "readme", "", true},
      {"\\\\server\\share\\f", nullptr, nullptr, "\\\\server\\share\\f", "f", "", true},
      {"\\\\server", "share", nullptr, "\\\\server\\share", "share", "", true},
      {"c:\\f", nullptr, nullptr, "c:\\f", "f", "", true},
      {"c:f", nullptr, nullptr, "c:f", "c:f", "", false},
      {"c:/f", nullptr, nullptr, "c:/f", "f", "", false},
      {"img\\sub", "x.tif", nullptr, "img\\sub\\x.tif", "x.tif", "tif", false},
      {"D:", "x", nullptr, "D:\\x", "x", "", true},
      // Linux
      {"/f", nullptr, nullptr, "/f", "f", "", true},
      {"/data", "x.ovx", nullptr, "/data/x.ovx", "x.ovx", "ovx", true},
      {"/data/", "sub/", "x.tif", "/data/sub/x.tif", "x.tif", "tif", true},
      {"/", "etc", nullptr, "/etc", "etc", "", true},
      {"rel", "a.tar.gz", nullptr, "rel/a.tar.gz", "a.tar.gz", "gz", false},
      {"/tmp/dir/", nullptr, nullptr, "/tmp/dir/", "dir/", "", true},
      {"/home/u/.cache/img", nullptr, nullptr, "/home/u/.cache/img", "img", "", true},
      {"/srv/a\\b", "c", nullptr, "/srv/a\\b/c", "c", "", true},
      {"", "x", nullptr, "x", "x", "", false},
      {"name", nullptr, nullptr, "name", "name", "", false},
      {"dir", "*", nullptr, "dir/*", "*", "", false},
      {"a", nullptr, "ignored", "a", "a", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    CVFileSpec s(r.a, r.b, r.c);
    // ASSERT ends the whole test at the first null path, so later rows do not run.
    ASSERT_NE(s.getPath(), nullptr);
    EXPECT_STREQ(s.getPath(), r.path);
    EXPECT_STREQ(s.getFileName(), r.fileName);
    EXPECT_STREQ(s.getExtension(), r.extension);
    EXPECT_EQ(s.isAbsolute(), r.absolute);
  }
  // A spec without a path has a null path, but its file name and extension are empty strings, so
  // these two can be compared without a null check.
  CVFileSpec empty;
  EXPECT_EQ(empty.getPath(), nullptr);
  EXPECT_STREQ(empty.getFileName(), "");
  EXPECT_STREQ(empty.getExtension(), "");
  EXPECT_FALSE(empty.isAbsolute());
}

// The extension comes from the last component only, so a world file next to a
// file in a dotted folder never lands in the parent folder.
TEST(FileSpec, ReplaceExtension) {
  // Only the text after the last dot of the last component is replaced: "a.b.tif" with "tfw"
  // becomes "a.b.tfw". An empty or null extension removes the old one but leaves the dot.
  struct {
    const char* path;
    const char* ext;
    const char* expect;
  } rows[] = {
      {"C:\\x\\img", "jpg", "C:\\x\\img.jpg"},
      {"C:\\x\\img.tif", "jpg", "C:\\x\\img.jpg"},
      {"C:\\rel.2\\readme", "jpg", "C:\\rel.2\\readme.jpg"},
      {"/data/.cache/img", "tfw", "/data/.cache/img.tfw"},
      {"/data/v1.2/a.b.tif", "tfw", "/data/v1.2/a.b.tfw"},
      {"a.tif", "", "a."},
      {"a.tif", nullptr, "a."},
  };
  for (auto& r : rows) {
    CVFileSpec s(r.path);
    s.replaceExtension(r.ext);
    EXPECT_STREQ(s.getPath(), r.expect) << r.path;
  }
}

TEST(FileSpec, ConstructorsCopiesAndLazyPaths) {
  CVFileSpec dir("/data/imgs");
  CVFileSpec f(dir, "sub", "x.ovx");
  EXPECT_STREQ(f.getPath(), "/data/imgs/sub/x.ovx");
  // A spec built without naming a mutex is guarded by the process-wide one.
  EXPECT_EQ(f.getGuard(), &processMutex());
  // U+1F600 lies outside the 16-bit range, so it is a surrogate pair in UTF-16 and four bytes in
  // UTF-8. A conversion that treats code units one by one would fail here.
  CVFileSpec w(u"/d\u00e9j\u00e0", u"\U0001F600.tif");
  EXPECT_STREQ(w.getPath(), "/d\xc3\xa9j\xc3\xa0/\xf0\x9f\x98\x80.tif");
  EXPECT_EQ(std::u16string(w.getWidePath()), u"/d\u00e9j\u00e0/\U0001F600.tif");
  EXPECT_STREQ(w.getAnsiPath(), w.getPath());  // the ANSI code page is UTF-8
  const char16_t* cached = w.getWidePath();
  // The wide copy is built once and kept, so the same pointer comes back until the path changes.
  EXPECT_EQ(w.getWidePath(), cached);

  CVFileSpec copy(w);
  EXPECT_STREQ(copy.getPath(), w.getPath());
  // Equal text at different addresses shows that a copied spec has its own buffer.
  EXPECT_NE(copy.getPath(), w.getPath());
  // The cast selects the constructor that takes a mutex. Assignment then brings over the path but
  // leaves the guard of the target as it was, here null.
  CVFileSpec unguarded(static_cast<CVMutex*>(nullptr));
  unguarded = f;
  EXPECT_EQ(unguarded.getGuard(), nullptr);
  EXPECT_STREQ(unguarded.getPath(), "/data/imgs/sub/x.ovx");

  // A change of path drops the copies; a part may point into the old path.
  w.setParts(w.getPath(), "more");
  EXPECT_EQ(std::u16string(w.getWidePath()), u"/d\u00e9j\u00e0/\U0001F600.tif/more");
  w.replaceExtension("x");
  EXPECT_STREQ(w.getAnsiPath(), "/d\xc3\xa9j\xc3\xa0/\xf0\x9f\x98\x80.tif/more.x");

  // Many threads building the copy at once all get the one copy.
  CVFileSpec shared("/srv/shared/path.ovx");
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<const char16_t*> got(8);
  std::vector<std::thread> ts;
  // The index is captured by value because the loop goes on changing i while the threads run.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { got[i] = shared.getWidePath(); });
  for (auto& t : ts) t.join();
  for (auto* p : got) EXPECT_EQ(p, got[0]);

  EXPECT_EQ(getWindowsPlatform(), CV_PLATFORM_NT);
  // A writable array is needed, since the slashes are replaced in place.
  char text[] = "a\\b\\c/d";
  backslashesToSlashes(text);
  EXPECT_STREQ(text, "a/b/c/d");
}

// Googletest builds a new fixture object for each test, so every test starts with its own
// temporary folder.
class FileOps : public ::testing::Test {
 protected:
  CVFileSpec spec(const std::string& name) { return CVFileSpec(dir.file(name).c_str()); }
  IoTempDir dir;
};

TEST_F(FileOps, ExistsDeleteAndInfo) {
  ASSERT_TRUE(dir.write("a.txt", "12345"));
  EXPECT_TRUE(fileExists(spec("a.txt")));
  EXPECT_FALSE(fileExists(spec("none")));
  // A folder counts as existing too; isDirectory tells the two apart.
  EXPECT_TRUE(fileExists(CVFileSpec(dir.path().c_str())));

  // utimensat takes the access time first and the modification time second. Two different values
  // reveal swapped fields.
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("a.txt").c_str(), times, 0), 0);
  CVFileInfo info;
  ASSERT_EQ(getFileInfo(spec("a.txt"), info), CV_OK);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.lastAccessTime, 1000000000u);
  EXPECT_EQ(info.lastWriteTime, 1234567890u);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(getFileInfo(spec("none"), info), (CV_STATUS)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(getFileSize(spec("a.txt")), 5);
  // Failure is -1 and not 0, which is the valid size of an empty file.
  EXPECT_EQ(getFileSize(spec("none")), -1);
  EXPECT_FALSE(isDirectory(spec("a.txt")));
  EXPECT_TRUE(isDirectory(CVFileSpec(dir.path().c_str())));

  EXPECT_EQ(deleteFile(spec("a.txt")), CV_OK);
  EXPECT_FALSE(fileExists(spec("a.txt")));
  // Deleting a file that is already gone is reported as an error.
  EXPECT_EQ(deleteFile(spec("a.txt")), CV_UTIL_FILE_DELETE);
  EXPECT_EQ(deleteFile(CVFileSpec()), CV_UTIL_FILE_DELETE);
}

// The target is never deleted before the move: a failed move loses nothing.
TEST_F(FileOps, MoveReplacesAtomically) {
  ASSERT_TRUE(dir.write("from", "new"));
  ASSERT_TRUE(dir.write("to", "old"));
  EXPECT_EQ(moveFile(spec("from"), spec("to")), CV_OK);
  EXPECT_EQ(dir.read("to"), "new");
  EXPECT_FALSE(fileExists(spec("from")));
  EXPECT_EQ(moveFile(spec("to"), spec("fresh")), CV_OK);
  EXPECT_EQ(dir.read("fresh"), "new");

  // With no source to move, the existing target must keep its content.
  EXPECT_EQ(moveFile(spec("missing"), spec("fresh")), CV_UTIL_FILE_MOVE);
  EXPECT_EQ(dir.read("fresh"), "new");
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  ASSERT_TRUE(dir.write("folder/inside", "kept"));
  // A file cannot replace a folder, so the move fails and both sides stay as they were.
  EXPECT_EQ(moveFile(spec("fresh"), spec("folder")), CV_UTIL_FILE_MOVE);
  EXPECT_EQ(dir.read("fresh"), "new");
  EXPECT_EQ(dir.read("folder/inside"), "kept");
}

// A path that is not UTF-8 would be cut at the bad byte by the UTF-16 copy and
// name its folder instead; the operations refuse it.
TEST_F(FileOps, NonUtf8PathIsRefused) {
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0700), 0);
  // The byte 0xFF never occurs in UTF-8, yet Linux accepts it in a file name, so the file really
  // exists and the refusals below are not due to a missing file.
  ASSERT_TRUE(dir.write("d/\xff", "x"));
  CVFileSpec bad((dir.file("d") + "/\xff").c_str());
  EXPECT_FALSE(fileExists(bad));
  EXPECT_EQ(openFile(bad, "rb"), nullptr);
  EXPECT_EQ(deleteFile(bad), CV_UTIL_FILE_DELETE);
  EXPECT_EQ(moveFile(bad, spec("elsewhere")), CV_UTIL_FILE_MOVE);
  EXPECT_TRUE(isDirectory(spec("d")));
  EXPECT_EQ(dir.read("d/\xff"), "x");
}

TEST_F(FileOps, OpenFileWithUnicodeName) {
  CVFileSpec s(dir.path().c_str(), "h\xc3\xa4user \xe6\x97\xa5.txt");
  FILE* f = openFile(s, "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("ok", f);
  std::fclose(f);
  EXPECT_EQ(dir.read("h\xc3\xa4user \xe6\x97\xa5.txt"), "ok");
  // A null mode and a spec without a path both give a null FILE.
  EXPECT_EQ(openFile(s, nullptr), nullptr);
  EXPECT_EQ(openFile(CVFileSpec(), "rb"), nullptr);
}

TEST_F(FileOps, ListDirectory) {
  std::vector<CVFileSpec> files, subdirs;
  // Entries placed beforehand show that listDirectory appends: neither a refused call nor an empty
  // folder may remove them.
  files.push_back(CVFileSpec("keep-file"));
  subdirs.push_back(CVFileSpec("keep-dir"));

  ASSERT_TRUE(dir.write("plain", ""));
  EXPECT_EQ(listDirectory(spec("plain"), files, subdirs), CV_UTIL_INVALID_FILE_SPEC);
  EXPECT_EQ(listDirectory(spec("missing"), files, subdirs), CV_UTIL_INVALID_FILE_SPEC);
  ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0700), 0);
  EXPECT_EQ(listDirectory(spec("empty"), files, subdirs), CV_OK);
  EXPECT_EQ(names(files), std::vector<std::string>{"keep-file"});
  EXPECT_EQ(names(subdirs), std::vector<std::string>{"keep-dir"});

  ASSERT_EQ(mkdir(dir.file("full").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("full/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("full/.hidden").c_str(), 0700), 0);
  ASSERT_TRUE(dir.write("full/a.txt", "a"));
  ASSERT_TRUE(dir.write("full/\xc3\xa9.bin", "b"));
  ASSERT_TRUE(dir.write("full/.dot", "c"));
  files.clear();
  subdirs.clear();
  EXPECT_EQ(listDirectory(spec("full"), files, subdirs), CV_OK);
  std::string d = dir.file("full/");
  // Strings compare by unsigned byte, so '.' (0x2E) sorts before 'a' (0x61) and 0xC3 comes last.
  // Hidden entries are listed, but "." and ".." are not.
  EXPECT_EQ(names(files), (std::vector<std::string>{d + ".dot", d + "a.txt", d + "\xc3\xa9.bin"}));
  EXPECT_EQ(names(subdirs), (std::vector<std::string>{d + ".hidden", d + "sub"}));
  // A trailing separator on the folder does not double in the entries.
  files.clear();
  subdirs.clear();
  EXPECT_EQ(listDirectory(CVFileSpec(d.c_str()), files, subdirs), CV_OK);
  EXPECT_EQ(names(subdirs), (std::vector<std::string>{d + ".hidden", d + "sub"}));
}
