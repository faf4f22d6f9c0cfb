// The preferences file of zelFetch: its exact bytes, escapes, the validity
// rules of reading, where it lives, and that it is replaced whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "mirror/dialog/CZelFetchPrefs.h"
#include "support/env_scope.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

// 2026-12-20 00:57:38 UTC.
constexpr std::time_t kWhen = 1797728258;

// What the C library's asctime gives, without its line end.
std::string libraryAsctime(std::time_t when) {
  // The zone in force decides the text, so tests comparing it set TZ first. asctime_r ends its
  // text with a line feed, which pop_back drops because the preferences file puts " -->" on the
  // same line.
  std::tm t;
  localtime_r(&when, &t);
  char buf[64];
  std::string s = asctime_r(&t, buf);
  s.pop_back();
  return s;
}

// Expected bytes are put together by hand, without escapePrefsText, so a fault there cannot hide
// itself. Callers therefore pass texts already escaped. An empty server or folder drops its whole
// line, while the port is written even when it is 0.
std::string fileOf(const std::string& server, int port, const std::string& dir, std::time_t when = kWhen) {
  std::string s = "<?xml version='1.0' encoding='utf-8'?>\n<!-- ZelFetch Preferences File -->\n<!-- Modified: " +
                  libraryAsctime(when) + " -->\n<ZelFetch Version='1.0'>\n";
  if (!server.empty()) s += "   <Server>" + server + "</Server>\n";
  s += "   <Port>" + std::to_string(port) + "</Port>\n";
  if (!dir.empty()) s += "   <ImageDir>" + dir + "</ImageDir>\n";
  return s + "</ZelFetch>\n";
}

// Preferences that differ from the defaults everywhere, so a read shows.
CZelFetchPrefs marked() {
  CZelFetchPrefs p;
  p.m_server = "old.example";
  p.m_port = 7;
  p.m_imageDir = "/old";
  return p;
}

// The names in dir, sorted.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  // Directory order is unspecified, hence the sort. Hidden names are listed too, so a leftover
  // temporary file of a save shows up here.
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Goes file to object to text to file. The same kWhen is used for the original and for both
// writings, since the Modified line would otherwise differ.
TEST(ZelFetchPrefs, RoundTripsByteForByte) {
  EnvScope tz("TZ", "UTC");
  EXPECT_EQ(libraryAsctime(kWhen), "Sun Dec 20 00:57:38 2026");
  IoTempDir dir;
  const std::string path = dir.file("zelFetchPrefs.xml");
  const std::string original = fileOf("srv.example", 8080, "/data/images");
  ASSERT_TRUE(dir.write("zelFetchPrefs.xml", original));

  CZelFetchPrefs read;
  read.loadFrom(path);
  EXPECT_TRUE(read.m_loaded);
  EXPECT_EQ(read.m_server, "srv.example");
  EXPECT_EQ(read.m_port, 8080);
  EXPECT_EQ(read.m_imageDir, "/data/images");
  EXPECT_EQ(read.text(kWhen), original);

  ASSERT_TRUE(read.saveTo(path, kWhen));
  EXPECT_EQ(readWholeFile(path), original);
  // The save went over an existing file, so a single name means that no temporary or backup stayed
  // beside it.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"zelFetchPrefs.xml"});
}

TEST(ZelFetchPrefs, TextsAreEscapedAndReadBackUnchanged) {
  EnvScope tz("TZ", "UTC");
  // Each text goes into both the server and the folder, and written is its form in the file. The
  // "&amp;" row shows that text which already looks escaped is escaped again: it becomes
  // "&amp;amp;" and reads back as the same five characters, not as "&". Backslashes, UTF-8 bytes
  // and outer blanks pass unchanged.
  struct Row {
    std::string text, written;
  } rows[] = {
      {"a&b", "a&amp;b"},
      {"it's", "it&apos;s"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"<x>", "&lt;x&gt;"},
      {"&amp;", "&amp;amp;"},
      {"C:\\Users\\me\\Maps & Images", "C:\\Users\\me\\Maps &amp; Images"},
      {"Z\xC3\xBCrich/\xE5\x9C\xB0\xE5\x9B\xBE", "Z\xC3\xBCrich/\xE5\x9C\xB0\xE5\x9B\xBE"},
      {"  blanks  ", "  blanks  "},
  };
  IoTempDir dir;
  const std::string path = dir.file("p.xml");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    CZelFetchPrefs p;
    p.m_server = r.text;
    p.m_port = 81;
    p.m_imageDir = r.text;
    ASSERT_TRUE(p.saveTo(path, kWhen));
    EXPECT_EQ(readWholeFile(path), fileOf(r.written, 81, r.written));
    // Starting from the marked values, a field that loadFrom skipped would still hold its old
    // value and fail below.
    CZelFetchPrefs back = marked();
    back.loadFrom(path);
    EXPECT_TRUE(back.m_loaded);
    EXPECT_EQ(back.m_server, r.text);
    EXPECT_EQ(back.m_imageDir, r.text);
    EXPECT_EQ(back.m_port, 81);
  }
  // With all five together the order of replacement matters: if "&" were replaced after the
  // others, "&apos;" would turn into "&amp;apos;".
  EXPECT_EQ(escapePrefsText("&'\"<>"), "&amp;&apos;&quot;&lt;&gt;");
}

TEST(ZelFetchPrefs, EmptyTextsLeaveTheirLinesOut) {
  EnvScope tz("TZ", "UTC");
  CZelFetchPrefs p;
  // A new object has a server and perhaps a folder by default, so both must be cleared to see
  // their lines vanish. Port 0 still gets its line.
  p.m_server.clear();
  p.m_imageDir.clear();
  p.m_port = 0;
  EXPECT_EQ(p.text(kWhen), fileOf("", 0, ""));
  p.m_server = "s";
  EXPECT_EQ(p.text(kWhen), fileOf("s", 0, ""));
}

TEST(ZelFetchPrefs, OnlyAValidDocumentIsRead) {
  const std::string head = "<?xml version='1.0' encoding='utf-8'?>\n";
  // The fields and loaded are checked apart, because values are stored as their elements are met,
  // while loaded tells whether the document was valid to its end. The cut-off document keeps "s"
  // and 81 yet is not loaded; a refused port keeps 7 in a document that is loaded. 4294967376 is
  // 2^32 + 80, so a reader that cut it to 32 bits would wrongly take port 80.
  struct Row {
    const char* what;
    std::string document;
    std::string server;
    int port;
    std::string dir;
    bool loaded;
  } rows[] = {
      {"all three", head + "<ZelFetch Version='1.0'><Server>s</Server><Port>81</Port><ImageDir>/d</ImageDir></ZelFetch>",
       "s", 81, "/d", true},
      {"order and blanks do not matter",
       "<ZelFetch Version=\"1.0\">\n <ImageDir>/d</ImageDir>\n <Port> 82 </Port><Server>s</Server></ZelFetch>", "s",
       82, "/d", true},
      {"version 2.0 is ignored entirely",
       "<ZelFetch Version='2.0'><Server>s</Server><Port>81</Port><ImageDir>/d</ImageDir></ZelFetch>", "old.example",
       7, "/old", false},
      {"another root", "<zelFetch Version='1.0'><Server>s</Server></zelFetch>", "old.example", 7, "/old", false},
      {"Version is not the first attribute", "<ZelFetch Other='x' Version='1.0'><Server>s</Server></ZelFetch>",
       "old.example", 7, "/old", false},
      {"no attribute", "<ZelFetch><Server>s</Server></ZelFetch>", "old.example", 7, "/old", false},
      {"names are case-sensitive", "<ZelFetch Version='1.0'><server>s</server><Port>81</Port></ZelFetch>",
       "old.example", 7, "/old", false},
      {"an unknown element ends what is read",
       "<ZelFetch Version='1.0'><Server>s</Server><Extra/><Port>81</Port><ImageDir>/d</ImageDir></ZelFetch>", "s", 7,
       "/old", false},
      {"a new valid root inside takes over",
       "<ZelFetch Version='1.0'><Extra><ZelFetch Version='1.0'><Port>83</Port></ZelFetch></Extra></ZelFetch>",
       "old.example", 83, "/old", true},
      {"not well-formed: what came before stays",
       "<ZelFetch Version='1.0'><Server>s</Server><Port>81</Port><ImageDir>/d", "s", 81, "/old", false},
      {"a negative port is not taken", "<ZelFetch Version='1.0'><Port>-5</Port></ZelFetch>", "old.example", 7,
       "/old", true},
      {"a port without digits is not taken", "<ZelFetch Version='1.0'><Port>http</Port></ZelFetch>", "old.example",
       7, "/old", true},
      {"an empty port is not taken", "<ZelFetch Version='1.0'><Port></Port></ZelFetch>", "old.example", 7, "/old",
       true},
      {"a port too large is not taken", "<ZelFetch Version='1.0'><Port>4294967376</Port></ZelFetch>", "old.example",
       7, "/old", true},
      {"leading digits are the port", "<ZelFetch Version='1.0'><Port>8080abc</Port></ZelFetch>", "old.example",
       8080, "/old", true},
      {"entities and character references",
       "<ZelFetch Version='1.0'><Server>a&amp;b&#x20;&#233;</Server></ZelFetch>", "a&b \xC3\xA9", 7, "/old", true},
      {"an empty server is taken", "<ZelFetch Version='1.0'><Server></Server></ZelFetch>", "", 7, "/old", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Fresh for every row, so that nothing read from one document can pass for the result of the
    // next.
    CZelFetchPrefs p = marked();
    p.parse(r.document);
    EXPECT_EQ(p.m_server, r.server);
    EXPECT_EQ(p.m_port, r.port);
    EXPECT_EQ(p.m_imageDir, r.dir);
    EXPECT_EQ(p.m_loaded, r.loaded);
  }
}

TEST(ZelFetchPrefs, MissingOrEmptyFilesKeepTheDefaults) {
  IoTempDir dir;
  ASSERT_TRUE(dir.write("empty.xml", ""));
  ASSERT_TRUE(dir.write("junk.xml", "\x01\x02 not xml"));
  // Besides the missing, empty and unparsable files, this tries a folder in place of a file and an
  // empty path. Each must leave the object as it was before the call, here the marked values and
  // not those of a new object.
  for (const std::string& path : {dir.file("missing.xml"), dir.file("empty.xml"), dir.file("junk.xml"), dir.path(),
                                  std::string()}) {
    SCOPED_TRACE(path);
    CZelFetchPrefs p = marked();
    p.loadFrom(path);
    EXPECT_EQ(p.m_server, "old.example");
    EXPECT_EQ(p.m_port, 7);
    EXPECT_EQ(p.m_imageDir, "/old");
    EXPECT_FALSE(p.m_loaded);
  }
}

TEST(ZelFetchPrefs, DefaultsComeFromTheUsersProfile) {
  // USERPROFILE wins over HOME, an empty USERPROFILE counts as none, and with neither the folder
  // stays empty.
  struct Row {
    const char* userProfile;
    const char* home;
    std::string dir;
  } rows[] = {
      {nullptr, "/home/u", "/home/u"},
      {"/profile", "/home/u", "/profile"},
      {"", "/home/u", "/home/u"},
      {nullptr, nullptr, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dir);
    EnvScope profile("USERPROFILE", r.userProfile);
    EnvScope home("HOME", r.home);
    // Must come after both scopes, as the default folder is taken from the environment during
    // construction.
    CZelFetchPrefs p;
    EXPECT_EQ(p.m_server, "localhost");
    EXPECT_EQ(p.m_port, 80);
    EXPECT_EQ(p.m_imageDir, r.dir);
    EXPECT_FALSE(p.m_loaded);
  }
}

TEST(ZelFetchPrefs, TheFileLivesBesideTheProgramFile) {
  // The path is what stands between a leading quote and the next one, cut after its last slash or
  // backslash, with the file name added. So "/zelFetch" in quotes gives "/zelFetchPrefs.xml", and
  // the backslash in the argument "a\b" plays no part. An empty result means that there is no
  // preferences file.
  struct Row {
    const char* commandLine;
    std::string path;
  } rows[] = {
      {"\"C:\\Program Files\\Corvane\\zelFetch.exe\"", "C:\\Program Files\\Corvane\\zelFetchPrefs.xml"},
      {"\"C:\\Program Files\\Corvane\\zelFetch.exe\" -x \"a\\b\"", "C:\\Program Files\\Corvane\\zelFetchPrefs.xml"},
      {"\"/opt/corvane/bin/zelFetch\"", "/opt/corvane/bin/zelFetchPrefs.xml"},
      {"\"/opt/my tools/zelFetch\" arg", "/opt/my tools/zelFetchPrefs.xml"},
      {"\"/zelFetch\"", "/zelFetchPrefs.xml"},
      // Without quotes: neither read nor written.
      {"zelFetch", ""},
      {"C:\\Corvane\\zelFetch.exe", ""},
      {"/opt/corvane/bin/zelFetch", ""},
      {" \"/opt/zelFetch\"", ""},
      // No closing quote, or no folder inside the quotes.
      {"\"C:\\Corvane\\zelFetch.exe", ""},
      {"\"zelFetch.exe\" C:\\x\\y", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.commandLine ? r.commandLine : "(null)");
    EXPECT_EQ(prefsFilePath(r.commandLine), r.path);
  }
}

TEST(ZelFetchPrefs, PortNumbers) {
  // Leading blanks and one sign are skipped, then digits are read up to the first other character,
  // so "8080/x" gives 8080. 2147483647 is the largest value taken and one more is refused. "-0"
  // passes because its value is not negative, but "- 5" fails as the sign must touch the digits.
  struct Row {
    const char* text;
    bool taken;
    int32_t port;
  } rows[] = {
      {"80", true, 80},       {"0", true, 0},           {"  8080", true, 8080},     {"+81", true, 81},
      {"8080/x", true, 8080}, {"2147483647", true, INT32_MAX},
      {"2147483648", false, -1}, {"99999999999999999999", false, -1}, {"-1", false, -1}, {"-0", true, 0},
      {"", false, -1},        {"   ", false, -1},        {"x80", false, -1},         {"- 5", false, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // No accepted port is negative, so -1 still standing after the call shows that a refused text
    // leaves the output alone.
    int32_t port = -1;
    EXPECT_EQ(readPortNumber(r.text, port), r.taken);
    EXPECT_EQ(port, r.port);
  }
}

TEST(ZelFetchPrefs, ModifiedLineIsTheCLibrarysAsctime) {
  // Zones on both sides of UTC move some of these times over a date line: time 0 falls in 1969 in
  // Sao Paulo, and 4102444799, the last second of 2099 in UTC, falls in 2100 in Kolkata. That last
  // value also needs more than 32 signed bits.
  for (const char* zone : {"UTC", "America/Sao_Paulo", "Asia/Kolkata"}) {
    EnvScope tz("TZ", zone);
    for (std::time_t t : {(std::time_t)0, (std::time_t)951782400, (std::time_t)1701734400, kWhen,
                          (std::time_t)1780000005, (std::time_t)4102444799}) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string((long long)t));
      EXPECT_EQ(asctimeText(t), libraryAsctime(t));
    }
  }
  // Fixed texts from here on, since asctime is undefined for years past 9999 and libraryAsctime
  // cannot serve as the measure there.
  EnvScope tz("TZ", "UTC");
  EXPECT_EQ(asctimeText(1701734400), "Tue Dec  5 00:00:00 2023");  // the day is padded with a blank
  // Beyond the library's four-digit years the text is still whole.
  EXPECT_EQ(asctimeText(253402300800), "Sat Jan  1 00:00:00 10000");
}

TEST(ZelFetchPrefs, SavingReplacesTheFileWhole) {
  EnvScope tz("TZ", "UTC");
  IoTempDir dir;
  const std::string path = dir.file("zelFetchPrefs.xml");
  const std::string old = fileOf("old.example", 7, "/old");
  ASSERT_TRUE(dir.write("zelFetchPrefs.xml", old));

  CZelFetchPrefs p;
  p.m_server = std::string(4000, 's');  // a file larger than the limit below
  p.m_imageDir = "/new";
  // A write that fails half way (the file-size limit of a child process)
  // leaves the old file as it was and no other file behind.
  pid_t pid = fork();
  if (pid == 0) {
    // By default SIGXFSZ would kill the child at the limit. Ignored, it makes the write fail with
    // an error instead, which saveTo has to notice and report.
    signal(SIGXFSZ, SIG_IGN);
    // 1000 bytes is less than the 4000 of the server name alone. The limit is set in a child
    // because it holds for the whole process and an ordinary user cannot raise a lowered hard
    // limit again.
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit skips the exit handlers and buffered output copied from the parent, so the child
    // cannot repeat the test program's own output. The exit code carries the result of saveTo
    // back.
    _exit(p.saveTo(path, kWhen) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Tells a refused save from a child killed by a signal, for which WEXITSTATUS would mean
  // nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the write should have failed";
  EXPECT_EQ(readWholeFile(path), old);
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"zelFetchPrefs.xml"});

  // Without the limit it is replaced, with the usual mode of new files.
  const mode_t mask = umask(022);
  ASSERT_TRUE(p.saveTo(path, kWhen));
  umask(mask);
  // The port is 80 because p never set one and keeps the default.
  EXPECT_EQ(readWholeFile(path), fileOf(std::string(4000, 's'), 80, "/new"));
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"zelFetchPrefs.xml"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // No folder, no path: nothing written, nothing made.
  EXPECT_FALSE(p.saveTo(dir.file("missing/zelFetchPrefs.xml"), kWhen));
  EXPECT_FALSE(p.saveTo(std::string(), kWhen));
  // The earlier file is still the only name, so neither refused save left a folder or a stray file
  // behind.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"zelFetchPrefs.xml"});
}
