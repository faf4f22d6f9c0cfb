// File-spec additions, file and directory helpers, temporary files and the
// whole-stream helpers, on real files in per-test folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/CVFileHelpers.h"
#include "support/env_scope.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

// A spec without a path returns null, which std::string can't be built from; the marker also keeps
// it distinct from an empty path.
std::string pathOf(const CVFileSpec& s) { return s.getPath() ? s.getPath() : "<null>"; }

// Keeps the order of the list, so a comparison checks the order of a directory walk as well as its
// contents.
std::vector<std::string> paths(const std::vector<CVFileSpec>& specs) {
  std::vector<std::string> out;
  for (const CVFileSpec& s : specs) out.push_back(pathOf(s));
  return out;
}

// The caller owns the stream, and the tests put it in a CVStreamHolder. After the write the
// position is at the end, not the start.
CVIODynamicMemStream* memStream(const std::string& bytes) {
  CVIODynamicMemStream* s = openDynamicMemStream();
  s->write(reinterpret_cast<const uint8_t*>(bytes.data()), (uint32_t)bytes.size());
  return s;
}

}  // namespace

// A trailing separator doesn't count as a component: "c:\data\" gives "c:\". A root is its own
// directory, and a bare name, even with a drive letter in front, gives ".".
TEST(FileSpecDirectory, DirectoryPartTable) {
  struct Row {
    const char* path;
    const char* directory;
  };
  const Row rows[] = {
      {"c:\\data\\x.ovx", "c:\\data"},
      {"c:\\x.ovx", "c:\\"},
      {"c:\\data\\", "c:\\"},
      {"c:\\", "c:\\"},
      {"\\\\server\\share\\x.ovx", "\\\\server\\share"},
      {"\\x.ovx", "\\"},
      {"x.ovx", "."},
      {"c:x.ovx", "."},
      {"\\\\\\", "\\"},
      // this platform's paths
      {"/data/x.ovx", "/data"},
      {"/data/sub/", "/data"},
      {"/x.ovx", "/"},
      {"/", "/"},
      {"rel/dir/x.tif", "rel/dir"},
      {"mixed/dir\\x.tif", "mixed/dir"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(pathOf(CVFileSpec(r.path).getDirectory()), r.directory);
  }
  // A spec with no path at all is treated like a bare file name.
  EXPECT_EQ(pathOf(CVFileSpec().getDirectory()), ".");
}

// Only the last component's dot starts an extension: cutting at a dot in a
// folder name would name another folder.
TEST(FileSpecDirectory, RemoveExtensionTable) {
  struct Row {
    const char* path;
    const char* after;
  };
  // Only the last extension goes, so "x.tar.gz" becomes "x.tar". A dot at the very end counts as
  // an empty extension and is removed too.
  const Row rows[] = {
      {"c:\\data\\x.ovx", "c:\\data\\x"},
      {"c:\\data.old\\x", "c:\\data.old\\x"},
      {"c:\\data.old\\x.tar.gz", "c:\\data.old\\x.tar"},
      {"/srv/img.d/scene.tif", "/srv/img.d/scene"},
      {"/srv/img.d/scene", "/srv/img.d/scene"},
      {"name.", "name"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    CVFileSpec s(r.path);
    ASSERT_STREQ(s.getAnsiPath(), r.path);  // a cached copy that must be dropped
    s.removeExtension();
    EXPECT_EQ(pathOf(s), r.after);
    EXPECT_STREQ(s.getAnsiPath(), r.after);
  }
  // Nothing is left of this name, and the spec then holds null, not an empty string.
  CVFileSpec dotOnly(".ovx");
  dotOnly.removeExtension();
  EXPECT_EQ(dotOnly.getPath(), nullptr);
}

TEST(FileSpecDirectory, EqualityAndThreePartJoins) {
  EXPECT_TRUE(CVFileSpec() == CVFileSpec());
  // Specs are compared by the resulting path, however they were put together; the last check below
  // shows that letter case counts.
  EXPECT_TRUE(CVFileSpec("/a/b") == CVFileSpec("/a", "b"));
  EXPECT_FALSE(CVFileSpec("/a/b") == CVFileSpec());
  EXPECT_TRUE(CVFileSpec("/a/b") != CVFileSpec("/a/B"));

  // Both folder parts end in a separator on purpose: the joins must not double it. The Windows
  // pair shows that a path written with backslashes is continued with one.
  const CVFileSpec dir("/data/"), sub("img/"), win("C:\\data"), winSub("sub\\");
  EXPECT_EQ(pathOf(CVFileSpec(dir, sub)), "/data/img/");  // only the text so far loses its separators
  EXPECT_EQ(pathOf(CVFileSpec(dir, sub, "x.ovx")), "/data/img/x.ovx");
  // The UTF-16 name is stored as UTF-8, so each U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(pathOf(CVFileSpec(dir, sub, u"\u00e9t\u00e9.ovx")), "/data/img/\xc3\xa9t\xc3\xa9.ovx");
  EXPECT_EQ(pathOf(CVFileSpec(dir, sub, CVFileSpec("x.ovx"))), "/data/img/x.ovx");
  EXPECT_EQ(pathOf(CVFileSpec(win, winSub, "x.ovx")), "C:\\data\\sub\\x.ovx");
}

TEST(FileHelpers, PlainPathFunctions) {
  IoTempDir tmp;
  ASSERT_TRUE(tmp.write("a.txt", "alpha"));
  // A null path counts as a file that isn't there, both for this check and for the deletion below.
  EXPECT_FALSE(fileExistsAnsi(nullptr));
  EXPECT_TRUE(fileExistsAnsi(tmp.file("a.txt").c_str()));
  EXPECT_FALSE(fileExistsAnsi(tmp.file("none").c_str()));
  EXPECT_EQ(deleteFileAnsi(nullptr), CV_UTIL_FILE_DELETE);
  EXPECT_EQ(deleteFileAnsi(tmp.file("none").c_str()), CV_UTIL_FILE_DELETE);

  // Appending creates a missing file and keeps an existing one's bytes.
  EXPECT_EQ(canOpenForAppend(CVFileSpec(tmp.file("new.log").c_str())), CV_OK);
  EXPECT_EQ(tmp.read("new.log"), "");
  EXPECT_EQ(canOpenForAppend(CVFileSpec(tmp.file("a.txt").c_str())), CV_OK);
  EXPECT_EQ(tmp.read("a.txt"), "alpha");
  // Only the file itself is created when missing; missing folders are not.
  EXPECT_EQ(canOpenForAppend(CVFileSpec(tmp.file("no/such/dir/f").c_str())), CV_FAILURE);

  struct stat st;
  ASSERT_EQ(stat(tmp.file("a.txt").c_str(), &st), 0);
  // Whole seconds since 1970, the same scale as st_atime. A missing file gives 0 rather than an
  // error code.
  EXPECT_EQ(getLastAccessTime(CVFileSpec(tmp.file("a.txt").c_str())), (uint64_t)st.st_atime);
  EXPECT_EQ(getLastAccessTime(CVFileSpec(tmp.file("none").c_str())), 0u);
  EXPECT_EQ(deleteFileAnsi(tmp.file("a.txt").c_str()), CV_OK);
  EXPECT_FALSE(fileExistsAnsi(tmp.file("a.txt").c_str()));

  // File times count 100 ns steps from 1601, and 116444736000000000 of them reach 1970. The fourth
  // row lies 19999999 steps after that, or 1.9999999 s, and is cut to 1. The time 0, before 1970,
  // gives 0 instead of wrapping round.
  const struct {
    uint64_t fileTime;
    uint64_t seconds;
  } times[] = {{0, 0}, {116444736000000000ull, 0}, {116444736010000000ull, 1}, {116444736019999999ull, 1},
               {133000000000000000ull, 1655526400}};
  for (auto& t : times) EXPECT_EQ(fileTimeToSeconds(t.fileTime), t.seconds) << t.fileTime;

  char text[] = "a/b\\c/d";
  slashesToBackslashes(text);
  EXPECT_STREQ(text, "a\\b\\c\\d");
  std::string s = "/srv/x";
  slashesToBackslashes(s);
  EXPECT_EQ(s, "\\srv\\x");
}

TEST(FileHelpers, CopyFileReplacesTheTargetAndRefusesMissingOrSelf) {
  IoTempDir tmp;
  // The length is given because the content starts with a zero byte, where a plain C string would
  // end: 2 bytes, 7 letters and 1 byte make 10.
  ASSERT_TRUE(tmp.write("src.bin", std::string("\x00\x01payload\xff", 10)));
  // Longer than the source, so a target that is overwritten but not cut would keep a visible tail.
  ASSERT_TRUE(tmp.write("dst.bin", "older and longer content"));
  chmod(tmp.file("src.bin").c_str(), 0640);
  const CVFileSpec src(tmp.file("src.bin").c_str()), dst(tmp.file("dst.bin").c_str());
  EXPECT_EQ(copyFile(src, dst), CV_OK);
  EXPECT_EQ(tmp.read("dst.bin"), std::string("\x00\x01payload\xff", 10));
  EXPECT_EQ(copyFile(src, CVFileSpec(tmp.file("fresh.bin").c_str())), CV_OK);
  struct stat st;
  ASSERT_EQ(stat(tmp.file("fresh.bin").c_str(), &st), 0);
  // A newly made target takes over the permission bits of the source, set to 0640 above.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  EXPECT_EQ(copyFile(CVFileSpec(tmp.file("none").c_str()), dst), CV_FAILURE);
  EXPECT_EQ(copyFile(src, CVFileSpec(tmp.file("no/dir/x").c_str())), CV_FAILURE);
  // Copying a file onto itself must not truncate it.
  EXPECT_EQ(copyFile(src, src), CV_FAILURE);
  // The content is checked as well as the status, since opening the target for writing could have
  // emptied the source before the failure was noticed.
  EXPECT_EQ(tmp.read("src.bin"), std::string("\x00\x01payload\xff", 10));
}

TEST(FileHelpers, CurrentDirectoryAndReopen) {
  IoTempDir tmp;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The current folder belongs to the whole process, so the old one is saved first and restored
  // before the test goes on.
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  CVFileSpec cwd("stale");
  getCurrentDirectory(cwd);
  char real[4096];
  ASSERT_NE(getcwd(real, sizeof real), nullptr);
  // Compared with what getcwd() reports, not with the temporary path, because the two texts may
  // differ when a link is part of the path.
  EXPECT_EQ(pathOf(cwd), real);
  ASSERT_EQ(chdir(old), 0);

  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // A null mode must be refused before the C library sees the stream, since freopen() closes the
  // old file even when it fails. The next call relies on f still being usable.
  EXPECT_EQ(reopenFile(CVFileSpec(tmp.file("r.txt").c_str()), nullptr, f), nullptr);
  FILE* r = reopenFile(CVFileSpec(tmp.file("r.txt").c_str()), "wb", f);
  // Reopening returns the same FILE, so the one fclose() below closes both names.
  ASSERT_EQ(r, f);
  std::fputs("reopened", r);
  std::fclose(r);
  EXPECT_EQ(tmp.read("r.txt"), "reopened");
}

TEST(TempFiles, MadeExclusivelyWithMode0600AndDistinctNames) {
  IoTempDir tmp;
  CVFileSpec a, b;
  const CVFileSpec dir(tmp.path().c_str());
  ASSERT_EQ(makeTempFile(dir, "cvvcnx", a), CV_OK);
  ASSERT_EQ(makeTempFile(dir, "cvvcnx", b), CV_OK);
  // Same folder and same prefix, yet two names: the first file still exists when the second is
  // made.
  EXPECT_NE(pathOf(a), pathOf(b));
  for (const CVFileSpec* f : {&a, &b}) {
    SCOPED_TRACE(pathOf(*f));
    const std::string name = f->getFileName();
    EXPECT_EQ(name.substr(0, 3), "cvv");  // the prefix's first three characters
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    EXPECT_EQ(pathOf(f->getDirectory()), tmp.path());
    struct stat st;
    // The file already exists, empty, when the call returns. That reserves the name, and mode 0600
    // keeps other users out from the start.
    ASSERT_EQ(stat(f->getPath(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  CVFileSpec c;
  // Without a prefix the name starts with "cvi".
  ASSERT_EQ(makeTempFile(dir, nullptr, c), CV_OK);
  EXPECT_EQ(std::string(c.getFileName()).substr(0, 3), "cvi");
}

TEST(TempFiles, FolderComesFromTheEnvironmentThenTmpThenTheCurrentFolder) {
  IoTempDir tmp, other;
  CVFileSpec out;
  {
    // Both variables name existing folders, so the result shows that TMPDIR is preferred to TEMP.
    EnvScope t("TMPDIR", tmp.path().c_str()), e("TEMP", other.path().c_str());
    ASSERT_EQ(makeTempFile(CVFileSpec(), "abc", out), CV_OK);
    EXPECT_EQ(pathOf(out.getDirectory()), tmp.path());
  }
  {
    // An empty TMPDIR counts as not set, and the search moves on to TEMP.
    EnvScope t("TMPDIR", ""), e("TEMP", other.path().c_str());
    ASSERT_EQ(makeTempFile(CVFileSpec(), "abc", out), CV_OK);
    EXPECT_EQ(pathOf(out.getDirectory()), other.path());
  }
  {
    EnvScope t("TMPDIR", nullptr), e("TEMP", nullptr);
    ASSERT_EQ(makeTempFile(CVFileSpec(), "abc", out), CV_OK);
    EXPECT_EQ(pathOf(out.getDirectory()), "/tmp");
    // This file lies outside the test's own folders, so it has to be removed by hand.
    unlink(out.getPath());
  }
  // A folder that is not there gives way to the current one.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // Moves into the test folder first, so that the file made in the current folder lands there.
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  EXPECT_EQ(makeTempFile(CVFileSpec(tmp.file("missing").c_str()), "abc", out), CV_OK);
  // The result is relative to the current folder, so the next check puts the test folder in front
  // of the name.
  EXPECT_EQ(pathOf(out.getDirectory()), ".");
  EXPECT_TRUE(fileExistsAnsi((tmp.path() + "/" + out.getFileName()).c_str()));
  ASSERT_EQ(chdir(old), 0);
  // A folder that cannot take a file gives 3037.
  if (geteuid() != 0) {
    // Mode 0500 allows entering the folder but not writing to it. Root is not held back by these
    // bits, hence the geteuid() condition.
    ASSERT_EQ(mkdir(other.file("ro").c_str(), 0500), 0);
    EXPECT_EQ(makeTempFile(CVFileSpec(other.file("ro").c_str()), "abc", out), CV_UTIL_TEMP_FILE);
  }
}

TEST(DirectoryWalk, ListsFilesFirstThenSubfoldersDepthFirst) {
  IoTempDir tmp;
  const std::string a = tmp.file("a");
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((a + "/b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((a + "/c").c_str(), 0755), 0);
  ASSERT_TRUE(tmp.write("a/1.txt", "1"));
  ASSERT_TRUE(tmp.write("a/b/2.txt", "2"));
  ASSERT_TRUE(tmp.write("a/c/3.txt", "3"));
  // A link back to the top must not loop the walk.
  ASSERT_EQ(symlink(a.c_str(), (a + "/c/loop").c_str()), 0);

  std::vector<CVFileSpec> files;
  ASSERT_EQ(listFilesRecursive(CVFileSpec(a.c_str()), files), CV_OK);
  std::vector<CVFileSpec> topFiles, subdirs;
  // The system may list b and c in either order, so the expected result follows the order that
  // listDirectory() reports.
  ASSERT_EQ(listDirectory(CVFileSpec(a.c_str()), topFiles, subdirs), CV_OK);
  ASSERT_EQ(subdirs.size(), 2u);
  std::vector<std::string> expected = {a + "/1.txt"};
  for (const CVFileSpec& d : subdirs)
    expected.push_back(pathOf(d) + (std::string(d.getFileName()) == "b" ? "/2.txt" : "/3.txt"));
  // The list holds just the three regular files: the link is neither followed nor reported as a
  // file.
  EXPECT_EQ(paths(files), expected);

  // Emptied first, so the check below shows that the failed walk added nothing.
  files.clear();
  EXPECT_EQ(listFilesRecursive(CVFileSpec(tmp.file("none").c_str()), files), CV_UTIL_INVALID_FILE_SPEC);
  EXPECT_TRUE(files.empty());
}

TEST(DirectoryWalk, RemovalNeedsRecursionAndNeverFollowsLinks) {
  IoTempDir tmp, outside;
  ASSERT_TRUE(outside.write("keep.txt", "precious"));
  const std::string a = tmp.file("a");
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((a + "/b").c_str(), 0755), 0);
  ASSERT_TRUE(tmp.write("a/1.txt", "1"));
  ASSERT_TRUE(tmp.write("a/b/2.txt", "2"));
  ASSERT_EQ(symlink(outside.path().c_str(), (a + "/b/elsewhere").c_str()), 0);

  // Without recursion a folder that still has entries is refused, and the reads below show that
  // nothing was deleted on the way.
  EXPECT_EQ(deleteDirectory(CVFileSpec(a.c_str()), false), CV_UTIL_FILE_DELETE);
  EXPECT_EQ(tmp.read("a/1.txt"), "1");
  EXPECT_EQ(tmp.read("a/b/2.txt"), "2");

  EXPECT_EQ(deleteDirectory(CVFileSpec(a.c_str()), true), CV_OK);
  struct stat st;
  // lstat() looks at the name itself; stat() would follow a link and could report its target
  // instead.
  EXPECT_NE(lstat(a.c_str(), &st), 0);
  EXPECT_EQ(outside.read("keep.txt"), "precious");

  // A link named as the folder to remove goes itself.
  ASSERT_EQ(symlink(outside.path().c_str(), tmp.file("link").c_str()), 0);
  EXPECT_EQ(deleteDirectory(CVFileSpec(tmp.file("link").c_str()), true), CV_OK);
  EXPECT_NE(lstat(tmp.file("link").c_str(), &st), 0);
  EXPECT_EQ(outside.read("keep.txt"), "precious");

  // A missing folder gives a different code in each mode, so callers that test for one code must
  // know which mode they used.
  EXPECT_EQ(deleteDirectory(CVFileSpec(tmp.file("none").c_str()), true), CV_UTIL_INVALID_FILE_SPEC);
  EXPECT_EQ(deleteDirectory(CVFileSpec(tmp.file("none").c_str()), false), CV_UTIL_FILE_DELETE);
}

TEST(StreamHelpers, CompareStreamsReadsFromTheStartAndPutsBothBack) {
  CVStreamHolder a(memStream("the same bytes")), b(memStream("the same bytes")), c(memStream("the same byteZ")),
      d(memStream("the same bytes and more"));
  // The two positions differ, so comparing from where the streams stand would pair unlike bytes
  // and fail.
  a->seek(3, CVIO_SEEK_SET);
  b->seek(9, CVIO_SEEK_SET);
  EXPECT_EQ(compareStreams(*a.get(), *b.get()), CV_OK);
  EXPECT_EQ(a->tell(), 3);
  EXPECT_EQ(b->tell(), 9);
  EXPECT_EQ(compareStreams(*a.get(), *c.get()), CV_FAILURE);
  // The longer stream begins with exactly the same bytes, so only its length tells the two apart.
  EXPECT_EQ(compareStreams(*a.get(), *d.get()), CV_FAILURE);
  EXPECT_EQ(a->tell(), 3);
  CVIOFileStream closed;  // position unknown
  EXPECT_EQ(compareStreams(*a.get(), closed), CV_FAILURE);
}

TEST(StreamHelpers, CopyStreamToFileWritesEveryByteOrSaysWhyNot) {
  IoTempDir tmp;
  // The factor 131 is odd, so the bytes run through all 256 values before repeating (7, 138, 13
  // and so on), and a lost or shifted piece shows up in the comparison.
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 131 + 7);
  CVStreamHolder s(memStream(bytes));
  // The copy must start at the beginning whatever the position, and put the position back
  // afterwards, also when it fails.
  s->seek(12345, CVIO_SEEK_SET);
  EXPECT_EQ(copyStreamToFile(*s.get(), tmp.file("copy.bin").c_str()), CV_OK);
  EXPECT_EQ(tmp.read("copy.bin"), bytes);
  EXPECT_EQ(s->tell(), 12345);

  EXPECT_EQ(copyStreamToFile(*s.get(), tmp.file("no/dir/copy.bin").c_str()), CV_FAILURE);
  EXPECT_EQ(s->tell(), 12345);
  // A full disk is a failure, not a copy.
  EXPECT_NE(copyStreamToFile(*s.get(), "/dev/full"), CV_OK);
  // Here the target did open and the writing failed, so this covers the restore on the later error
  // path.
  EXPECT_EQ(s->tell(), 12345);
}

TEST(StreamHelpers, AnsiOpenersPrintfAndHolder) {
  IoTempDir tmp;
  const std::string path = tmp.file("log.txt");
  {
    // The block ends the holder's life and closes the stream, so the text is in the file before it
    // is opened again.
    CVStreamHolder w(openFileStreamAnsiForWriting(path.c_str()));
    ASSERT_NE(w.get(), nullptr);
    // The result is the number of bytes written: "level=7;" has 8.
    EXPECT_EQ(streamPrintf(*w.get(), "%s=%d;", "level", 7), 8);
  }
  {
    CVStreamHolder w(openFileStreamAnsiForAppending(path.c_str()));
    ASSERT_NE(w.get(), nullptr);
    // Width 5 with zero padding and one decimal turns 2.5 into "002.5", which is 5 bytes.
    EXPECT_EQ(streamPrintf(*w.get(), "%05.1f", 2.5), 5);
  }
  EXPECT_EQ(tmp.read("log.txt"), "level=7;002.5");
  CVStreamHolder r(openFileStreamAnsiForReading(path.c_str()));
  ASSERT_NE(r.get(), nullptr);
  uint8_t buf[8];
  EXPECT_EQ(r->read(buf, 5), 5u);
  EXPECT_EQ(openFileStreamAnsiForReading(tmp.file("none").c_str()), nullptr);
  EXPECT_EQ(openFileStreamAnsiForReading(nullptr), nullptr);

  // release() gives the stream up without closing it, so the caller must pass it on. Here
  // reset(kept) hands it back, and the empty reset() then lets it go for good.
  CVIOStreamInf* kept = r.release();
  EXPECT_EQ(r.get(), nullptr);
  r.reset(kept);
  EXPECT_EQ(r.get(), kept);
  r.reset();
  EXPECT_EQ(r.get(), nullptr);
}

TEST(MutexTryLock, TellsWhetherTheMutexWasTaken) {
  CVMutex m;
  ASSERT_EQ(m.tryLock(), CV_OK);
  EXPECT_EQ(m.tryLock(), CV_OK);  // the owner may take it again
  // Starts at a value that is not expected from tryLock(), so a thread that stored nothing would
  // be noticed.
  std::atomic<int> other{-1};
  // The attempt has to come from a second thread, since the owner's own attempts succeed.
  std::thread t([&] { other = (int)m.tryLock(); });
  t.join();
  EXPECT_EQ(other.load(), (int)CV_UTIL_MUTEX_LOCK);
  // One unlock for each of the two successful locks; after only one the mutex would still belong
  // to this thread.
  EXPECT_EQ(m.unlock(), CV_OK);
  EXPECT_EQ(m.unlock(), CV_OK);
  std::thread u([&] {
    other = (int)m.tryLock();
    // The thread that took the mutex must also release it, before it ends and before m is
    // destroyed.
    if (other == (int)CV_OK) m.unlock();
  });
  u.join();
  EXPECT_EQ(other.load(), (int)CV_OK);
}
