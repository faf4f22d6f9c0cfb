// Making directories (with their parents), the path check they rest on, and
// the system's text for the last error, as the logger uses it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/CVFileHelpers.h"
#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVLogger.h"
#include "platform/win32/winsync.h"
#include "support/CVTestDoubles.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(ValidPath, Table) {
  struct Case {
    const char* path;
    bool valid;
  } cases[] = {
      {"/data/tiles", true},
      {"relative/dir", true},
      {"", false},  // an empty spec
      {"name with spaces/é", true},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\x01" "b", false},
      {"a\x1e" "b", false},
      {"a\x1f" "b", true},  // only characters below 31 are refused
      {"srv:8080", false},  // ':' only as a drive letter's
      {":x", false},
      {"c:\\data", false},  // a drive, and this platform has none
      {"c:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidPath(CVFileSpec(c.path)), c.valid) << c.path;
  EXPECT_FALSE(isValidPath(CVFileSpec()));
}

TEST(CreateDirectory, ParentsFirstWhenAsked) {
  IoTempDir tmp;
  std::string deep = tmp.file("a/b/c");
  EXPECT_EQ(createDirectory(CVFileSpec(deep.c_str()), false), 3032);
  EXPECT_FALSE(isDir(tmp.file("a")));
  EXPECT_EQ(createDirectory(CVFileSpec(deep.c_str()), true), 0);
  EXPECT_TRUE(isDir(deep));
  // Existing directories and a trailing separator are fine.
  EXPECT_EQ(createDirectory(CVFileSpec(deep.c_str()), false), 0);
  EXPECT_EQ(createDirectory(CVFileSpec(deep.c_str()), true), 0);
  EXPECT_EQ(createDirectory(CVFileSpec((tmp.file("a/d") + "/").c_str()), false), 0);
  EXPECT_TRUE(isDir(tmp.file("a/d")));
  EXPECT_EQ(createDirectory(CVFileSpec("/"), true), 0);

  struct Case {
    std::string path;
    bool parents;
  } refused[] = {
      {tmp.file("x/y"), false},              // missing parent
      {tmp.file("file.txt/sub"), true},      // a file in the way
      {tmp.file("file.txt"), false},         // a file of that name
      {tmp.file("bad*name"), true},          // not a valid path
      {tmp.file("p:q/r"), true},
  };
  ASSERT_TRUE(tmp.write("file.txt", "x"));
  for (const Case& c : refused) {
    EXPECT_EQ(createDirectory(CVFileSpec(c.path.c_str()), c.parents), 3032) << c.path;
    EXPECT_FALSE(isDir(c.path)) << c.path;
  }
  EXPECT_EQ(createDirectory(CVFileSpec(), true), 3032);
  EXPECT_EQ(createDirectory(CVFileSpec(""), true), 3032);
  EXPECT_FALSE(isDir(tmp.file("x")));
  EXPECT_FALSE(isDir(tmp.file("p:q")));

  // Why it failed is in the last error.
  EXPECT_EQ(createDirectory(CVFileSpec(tmp.file("x/y").c_str()), false), 3032);
  char text[256];
  uint32_t length = sizeof text;
  getLastErrorText(text, length);
  EXPECT_STREQ(text, "No such file or directory");
}

// Threads that make the same tree at once all succeed: a directory that
// another thread made first counts as made.
TEST(CreateDirectory, ConcurrentCallsForOneTree) {
  IoTempDir tmp;
  std::string deep = tmp.file("t/u/v/w/x/y/z");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (createDirectory(CVFileSpec(deep.c_str()), true) != 0) ++failures;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(isDir(deep));
}

TEST(FileSpec, ParentIsTheDirectoryPart) {
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {
      {"/data/tiles/x.ovx", "/data/tiles"}, {"/data/tiles/", "/data"}, {"/x", "/"},       {"x", "."},
      {"c:\\data\\x", "c:\\data"},          {"c:\\x", "c:\\"},         {"c:\\", "c:\\"}, {"//", "/"},
  };
  for (const Case& c : cases) {
    CVFileSpec parent;
    CVFileSpec(c.path).getParent(parent);
    EXPECT_STREQ(parent.getPath(), c.parent) << c.path;
  }
}

TEST(LastErrorText, CutAtTheCarriageReturnAndTruncated) {
  struct Case {
    DWORD code;
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_ACCESS_DENIED, "Permission denied"},
      {ERROR_ALREADY_EXISTS, "File exists"},
      {ERROR_DISK_FULL, "No space left on device"},
      {99999, ""},  // a code without a text
  };
  for (const Case& c : cases) {
    SetLastError(c.code);
    char text[2048];
    uint32_t length = sizeof text;
    getLastErrorText(text, length);
    EXPECT_STREQ(text, c.text) << c.code;
    EXPECT_EQ(length, std::strlen(c.text) + 1) << c.code;
    EXPECT_EQ(GetLastError(), c.code);  // kept for the caller
  }
  // The system's own text ends with CR LF; the copy does not.
  char raw[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_FILE_NOT_FOUND,
                           0, raw, sizeof raw, nullptr);
  EXPECT_EQ(std::string(raw, n), "No such file or directory\r\n");

  SetLastError(ERROR_FILE_NOT_FOUND);
  char small[5];
  uint32_t length = sizeof small;
  getLastErrorText(small, length);
  EXPECT_STREQ(small, "No s");
  EXPECT_EQ(length, 26u);  // what a whole copy needs
}

TEST(Logger, LogLastErrorAddsCodeAndSystemText) {
  Corvane::testing::CVTestLogWriter* writer = new Corvane::testing::CVTestLogWriter(CV_LOG_ERROR);
  CVLogger logger(static_cast<ICVLogWriter*>(writer));
  SetLastError(ERROR_ACCESS_DENIED);
  logger.logLastError("creating output directory /srv/out");
  ASSERT_EQ(writer->accepted().size(), 1u);
  EXPECT_EQ(writer->calls()[0].level, 3u);
  EXPECT_EQ(writer->accepted()[0], "[5] creating output directory /srv/out (Permission denied)");
  writer->setLevel(CV_LOG_CRITICAL);
  logger.logLastError("dropped");
  EXPECT_EQ(writer->calls().size(), 1u);
  writer->Release();
}

TEST(WriteString, TakesEveryByteOrSaysSo) {
  CVIODynamicMemStream s;
  ASSERT_EQ(s.initialize(16, 2.0f), 0);
  ASSERT_EQ(s.open(), 0);
  EXPECT_TRUE(writeString(&s, "line one\n"));
  EXPECT_TRUE(writeString(&s, ""));
  EXPECT_TRUE(writeString(&s, nullptr));
  EXPECT_EQ(std::string((const char*)s.getBuffer(), s.getLength()), "line one\n");
  EXPECT_FALSE(writeString(nullptr, "x"));
  uint8_t block[4];
  CVIOMemStream fixed;
  ASSERT_EQ(fixed.initialize(block, sizeof block), 0);
  ASSERT_EQ(fixed.open(), 0);
  EXPECT_FALSE(writeString(&fixed, "too long"));
}
