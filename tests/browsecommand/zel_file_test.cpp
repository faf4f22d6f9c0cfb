// The reference-list files of GeoRaster objects: exact names and bytes, the
// p value as the engine's database data source (created by class id) reads
// it back and as an independent implementation of the cipher computes it,
// names from the database that try to leave the folder or split the URL,
// files replaced whole with mode 0600, failed writes, and zelwrite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BrowseTestUtil.h"
#include "browsecommand/files/CVZelFile.h"
#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVInterfaces.h"
#include "imagepipeline/GdalTestUtil.h"
#include "platform/win32/combase.h"
#include "renderengine/db/CVvPasswordCipher.h"
#include "support/env_scope.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// Writes reference files through writeZelFile and the zelwrite program, then checks their names,
// their single URL line, their mode and what is left on disk after a refusal or failure. For
// passwords the line takes two routes: EngineReader lets the engine decode it, and keyText with
// independentP recomputes the p value outside the engine. An AppDataScope is set up before
// anything is written, and the expected paths and folder listings are taken from it. The returned
// path is owned by the caller, so this helper copies it, with null as "<null>", and frees it; a
// pointer must be passed in once.
std::string written(char* path) {
  const std::string p = path != nullptr ? path : "<null>";
  std::free(path);
  return p;
}

// What the engine's database data source reads from a URL.
struct EngineView {
  // Starts as a failure, so that a data source that could not be created is not mistaken for one
  // that accepted the URL.
  HRESULT init = E_FAIL;
  std::string user, password, host, instance, connect;
  uint32_t port = 0;
};
// Keeps null apart from the empty string: a URL without p must give no password, one with an empty
// p an empty password.
std::string shown(const char* t) { return t != nullptr ? std::string(t) : std::string("<null>"); }

// Holds COM and the engine's registration for as long as the object lives. Interfaces obtained
// through it must be released before it is destroyed, because its destructor closes COM.
class EngineReader {
 public:
  // The rendering engine, created by class id as a host creates it.
  CVComRef<ICVRenderingEngine> newEngine() {
    // The expectation is not fatal, so a failed creation still returns, with an empty reference;
    // the caller has to test it before use.
    CVComRef<ICVRenderingEngine> engine;
    EXPECT_EQ(CoCreateInstance(CLSID_CVRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_ICVRenderingEngine,
                               engine.outVoid()),
              S_OK);
    return engine;
  }
  // A constructor cannot use the ASSERT macros, which return from the function, so the failure is
  // added by hand. The test on >= 0 also accepts S_FALSE, the answer when COM was already
  // initialised on this thread, and registration is tried only after that.
  EngineReader() {
    std::string errors;
    m_ok = CoInitializeEx(nullptr, COINIT_MULTITHREADED) >= 0 && m_reg.regsvr({CV_MODULE_cv_lib_sp_reng}, false, &errors) == 0;
    if (!m_ok) ADD_FAILURE() << "the engine cannot be registered: " << errors;
  }
  ~EngineReader() { CoUninitialize(); }
  // Takes the line without its newline. The fields are read even when Init fails, so callers check
  // init as well; the texts are copied into strings before the references are released on return.
  EngineView read(const std::string& url) {
    EngineView v;
    CVComRef<ICVDataSourceBase> source;
    if (CoCreateInstance(CLSID_CVDatabaseDataSource, nullptr, CLSCTX_INPROC_SERVER, IID_ICVDataSourceBase,
                         source.outVoid()) != S_OK)
      return v;
    v.init = source->Init(url.c_str(), nullptr);
    CVComRef<ICVDatabaseSpecifier> spec;
    if (source->QueryInterface(IID_ICVDatabaseSpecifier, spec.outVoid()) != S_OK) return v;
    v.user = shown(spec->GetUsername());
    v.password = shown(spec->GetPassword());
    v.host = shown(spec->GetHost());
    v.port = spec->GetPort();
    v.instance = shown(spec->GetInstance());
    v.connect = shown(spec->GetConnectString());
    return v;
  }

 private:
  // As a member it exists before the constructor's body registers the module, and it is destroyed
  // after the destructor's body has closed COM.
  TempRegistry m_reg;
  bool m_ok = false;
};

// Gives two lower-case digits a byte, "tiger" becoming 7469676572. An empty text becomes "-",
// since the script's input separates its two fields with a blank and an empty field would be lost.
std::string hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out.empty() ? "-" : out;
}

// p values of an independent implementation of the cipher (python3-
// cryptography), for "key text" and password pairs.
std::vector<std::string> independentP(const std::vector<std::pair<std::string, std::string>>& inputs) {
  // One input line for each pair goes to the script's standard input and one output line comes
  // back, in the same order. If the input cannot be written or the script prints nothing, the
  // result is shorter than the inputs, which the caller must check.
  IoTempDir dir;
  std::string lines;
  for (const auto& in : inputs) lines += hex(in.first) + " " + hex(in.second) + "\n";
  if (!dir.write("in", lines)) return {};
  const std::string out = capture("/usr/bin/python3 '" + std::string(CV_SOURCE_DIR) +
                                  "/tests/renderengine/fixtures/password_cipher.py' < '" + dir.file("in") + "'");
  std::vector<std::string> result;
  size_t start = 0;
  // Only lines ended by a newline count; a last piece without one is dropped.
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string w = out.substr(start, end - start);
    result.push_back(w == "-" ? std::string() : w);
  }
  return result;
}

// The key text of the recipe: the built-in secret, then
// user@host:port/instance,rasterDataTable/rasterId, one character short for
// the ports whose digits were always counted one too few.
std::string keyText(const std::string& host, uint32_t port, const std::string& instance, const std::string& user,
                    const std::string& table, const std::string& id) {
  const CVPasswordCipherSettings s = passwordCipherSettings();
  std::string t;
  // The secret is stored with each byte XORed with one value; the same XOR gives it back.
  for (uint8_t b : s.scrambledSecret) t += (char)(b ^ s.scramble);
  t += user + "@" + host + ":" + std::to_string(port) + "/" + instance + "," + table + "/" + id;
  // The character lost is the last of the whole key, so it comes from the raster id and not from
  // the port. With port 1050 and id 47 the key ends in "RDT_1/4"; with port 1522 it stays
  // complete.
  if (port == 10 || (port >= 100 && port <= 109) || (port >= 1000 && port <= 1099) || (port >= 10000 && port <= 10999))
    t.pop_back();
  return t;
}

// Without a port the file name says 1521 while the URL leaves the port out; without a host both
// say no.host. The name keeps the host's case where the URL lowers it, and a port that is not a
// number becomes 0 in both. A null password leaves out the p parameter.
TEST(ZelFile, NamesAndBytes) {
  AppDataScope app;
  const struct {
    const char* database;
    const char* user;
    const char* table;
    int64_t id;
    const char* name;
    const char* line;
  } cases[] = {
      {"dbhost:1522/db1", "user1", "RDT_1", 42, "db-dbhost,1522,db1,RDT_1,42.zel",
       "oracle://user1@dbhost:1522/RDT_1/42.georaster?v=1&i=db1\n"},
      {"dbhost/db1", "user1", "RDT_1", 42, "db-dbhost,1521,db1,RDT_1,42.zel",
       "oracle://user1@dbhost/RDT_1/42.georaster?v=1&i=db1\n"},
      {"db1", "user1", "RDT_1", 42, "db-no.host,1521,db1,RDT_1,42.zel",
       "oracle://user1@no.host/RDT_1/42.georaster?v=1&i=db1\n"},
      {"DBHOST/db1", "user1", "RDT_1", 42, "db-DBHOST,1521,db1,RDT_1,42.zel",
       "oracle://user1@dbhost/RDT_1/42.georaster?v=1&i=db1\n"},
      {"dbhost:1522/db1", "scott", "IMAGES_RDT", 5000000000, "db-dbhost,1522,db1,IMAGES_RDT,5000000000.zel",
       "oracle://scott@dbhost:1522/IMAGES_RDT/5000000000.georaster?v=1&i=db1\n"},
      {"dbhost:1522/db1", "scott", "IMAGES_RDT", -7, "db-dbhost,1522,db1,IMAGES_RDT,-7.zel",
       "oracle://scott@dbhost:1522/IMAGES_RDT/-7.georaster?v=1&i=db1\n"},
      {"h:abc/db1", "u", "R", 1, "db-h,0,db1,R,1.zel", "oracle://u@h:0/R/1.georaster?v=1&i=db1\n"},
      {"Hôte/base_été", "usér", "TÄBLE", 3, "db-Hôte,1521,base_été,TÄBLE,3.zel",
       "oracle://usér@hôte/TÄBLE/3.georaster?v=1&i=base_été\n"},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    const std::string path = written(writeZelFile(c.user, nullptr, c.id, c.table, c.database));
    EXPECT_EQ(path, app.file(c.name));
    EXPECT_EQ(readWholeFile(app.file(c.name)), c.line);
    EXPECT_EQ(fileMode(path), 0600u);
    names.push_back(c.name);
  }
  std::sort(names.begin(), names.end());
  // Folders are listed with a trailing slash. The whole tree is compared, so every row must have a
  // file name of its own, "DBHOST" and "dbhost" counting as two.
  std::vector<std::string> expected{"Corvane/", std::string(kZelFolder) + "/"};
  for (const std::string& n : names) expected.push_back(std::string(kZelFolder) + "/" + n);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(treeOf(app.dataHome()), expected);  // no temporary file left
}

// The key is made of the values the engine reads from the URL, not of those in the file name: a
// missing port counts as 0 rather than 1521, a missing host as empty, and "DBHOST" as "dbhost".
// For "h:1:2/db1" the port is 1.
TEST(ZelFile, TheEngineReadsThePasswordBack) {
  AppDataScope app;
  EngineReader engine;
  const struct {
    const char* database;
    const char* user;
    const char* table;
    int64_t id;
    const char* password;
    // the key fields as the engine derives them
    const char* keyHost;
    uint32_t keyPort;
    const char* connect;
  } cases[] = {
      {"dbhost:1522/db1", "user1", "RDT_1", 42, "tiger", "dbhost", 1522, "user1/tiger@dbhost:1522/db1"},
      {"DBHOST:1522/db1", "user1", "RDT_1", 42, "tiger", "dbhost", 1522, "user1/tiger@dbhost:1522/db1"},
      {"db1", "user1", "RDT_1", 42, "tiger", "", 0, "user1/tiger@db1"},
      {"dbhost/db1", "user1", "RDT_1", 42, "tiger", "dbhost", 0, "user1/tiger@dbhost/db1"},
      {"dbhost:1050/db1", "user1", "RDT_1", 47, "p@ss/w:rd&x=1", "dbhost", 1050,
       "user1/p@ss/w:rd&x=1@dbhost:1050/db1"},
      {"dbhost:1522/db1", "scott", "IMAGES_RDT", 5000000000, "long password with blanks, é and ü", "dbhost", 1522,
       "scott/long password with blanks, é and ü@dbhost:1522/db1"},
      {"dbhost:1522/db1", "user1", "RDT_1", 42, "", "dbhost", 1522, "user1/@dbhost:1522/db1"},
      // names the URL carries as they are, the key made of them
      {"h:1:2/db1", "u", "R#x", 1, "pw", "h", 1, "u/pw@h:1/db1"},
      {"h/db1", "u", "R?x", 1, "pw", "h", 0, "u/pw@h/db1"},
      {"h/db1", "u", "a/b/c", 1, "pw", "h", 0, "u/pw@h/db1"},
  };
  // Both lists grow by one entry a row, and the fatal checks in the loop end the test, so index i
  // below means the same row in inputs, ps and cases.
  std::vector<std::pair<std::string, std::string>> inputs;
  std::vector<std::string> ps;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database + std::string(" ") + c.password);
    const std::string path = written(writeZelFile(c.user, c.password, c.id, c.table, c.database));
    ASSERT_NE(path, "<null>");
    std::string line = readWholeFile(path);
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    // The p parameter is the last one in the line, so everything behind its three characters is
    // the value.
    const size_t p = line.rfind("&p=");
    ASSERT_NE(p, std::string::npos) << line;
    ps.push_back(line.substr(p + 3));
    // Searching for an empty password would match at once, so a control character that does not
    // occur in the line is searched for instead.
    EXPECT_EQ(line.find(c.password[0] ? c.password : "\x01"), std::string::npos) << "the password in clear";
    const EngineView v = engine.read(line);
    EXPECT_EQ(v.init, S_OK);
    EXPECT_EQ(v.password, c.password);
    EXPECT_EQ(v.user, c.user);
    EXPECT_EQ(v.port, c.keyPort);
    EXPECT_EQ(v.connect, c.connect);
    // The instance can be fixed because every row's database ends in db1.
    inputs.push_back({keyText(c.keyHost, c.keyPort, "db1", c.user, c.table, std::to_string(c.id)), c.password});
  }
  // The script runs once for all rows. The sizes are compared first, as the loop below indexes
  // both lists.
  const std::vector<std::string> expected = independentP(inputs);
  ASSERT_EQ(expected.size(), inputs.size()) << "python3 with python3-cryptography is needed";
  for (size_t i = 0; i < ps.size(); ++i) EXPECT_EQ(ps[i], expected[i]) << cases[i].database;
  // the empty password still gives its (empty) p
  EXPECT_EQ(ps[6], "");
}

// The user is not part of the file name, so two users of the same object share one file. The
// second write has no password: no p from the first may remain, and the mode must return to 0600
// instead of keeping the 0644 set in between.
TEST(ZelFile, WritingAgainReplacesTheFileWhole) {
  AppDataScope app;
  const std::string first = written(writeZelFile("user1", "tiger", 42, "RDT_1", "dbhost:1522/db1"));
  ASSERT_EQ(first, app.file("db-dbhost,1522,db1,RDT_1,42.zel"));
  EXPECT_NE(readWholeFile(first).find("&p="), std::string::npos);
  // an earlier file that others could read, and a second user of the object
  ASSERT_EQ(chmod(first.c_str(), 0644), 0);
  const std::string second = written(writeZelFile("user2", nullptr, 42, "RDT_1", "dbhost:1522/db1"));
  EXPECT_EQ(second, first);
  EXPECT_EQ(readWholeFile(second), "oracle://user2@dbhost:1522/RDT_1/42.georaster?v=1&i=db1\n");
  EXPECT_EQ(fileMode(second), 0600u);
  EXPECT_EQ(treeOf(app.folder()), (std::vector<std::string>{"db-dbhost,1522,db1,RDT_1,42.zel"}));
}

// In the file name "/" becomes %2F, "\" becomes %5C and "%" itself becomes %25, so an escaped name
// cannot coincide with one that already contained such a sequence. Dots may stay, because the name
// always begins with "db-" and ".." is then only part of it. The database is split at its first
// slash: "../../db" gives the host ".." and the instance "../db".
TEST(ZelFile, NamesFromTheDatabaseStayInTheFolder) {
  AppDataScope app;
  const struct {
    const char* database;
    const char* table;
    const char* name;
  } cases[] = {
      {"dbhost:1522/db1", "../../escaped", "db-dbhost,1522,db1,..%2F..%2Fescaped,1.zel"},
      {"dbhost:1522/db1", "tmp/abs", "db-dbhost,1522,db1,tmp%2Fabs,1.zel"},
      {"dbhost:1522/db1", "..\\up", "db-dbhost,1522,db1,..%5Cup,1.zel"},
      {"dbhost:1522/db1", "..", "db-dbhost,1522,db1,..,1.zel"},
      {"dbhost:1522/db1", "100%", "db-dbhost,1522,db1,100%25,1.zel"},
      {"dbhost:1522/../../x", "RDT", "db-dbhost,1522,..%2F..%2Fx,RDT,1.zel"},
      {"../../db", "RDT", "db-..,1521,..%2Fdb,RDT,1.zel"},
      {".hidden/db", "RDT", "db-.hidden,1521,db,RDT,1.zel"},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string path = written(writeZelFile("u", nullptr, 1, c.table, c.database));
    EXPECT_EQ(path, app.file(c.name));
    EXPECT_NE(readWholeFile(app.file(c.name)), "<missing>");
    names.push_back(std::string(kZelFolder) + "/" + c.name);
  }
  names.push_back("Corvane/");
  names.push_back(std::string(kZelFolder) + "/");
  std::sort(names.begin(), names.end());
  // The listing starts at the root above the data home, so a file that landed outside the folder
  // but still under the root would show up. A common prefix does not change the sorted order, and
  // "data/" itself sorts before the rest.
  EXPECT_EQ(treeOf(app.root()), [&] {
    std::vector<std::string> all{"data/"};
    for (const std::string& n : names) all.push_back("data/" + n);
    return all;
  }());
  // the engine reads the table name as it was
  EngineReader engine;
  // Only the file name is escaped; the URL keeps the table's slashes and dots.
  const std::string line = readWholeFile(app.file("db-dbhost,1522,db1,..%2F..%2Fescaped,1.zel"));
  EXPECT_EQ(line, "oracle://u@dbhost:1522/../../escaped/1.georaster?v=1&i=db1\n");
}

// The rows hold separators that would shift the URL's parts, control characters, an empty host and
// a table with a leading slash. A lone "?" or an inner slash in the table is accepted, as the
// engine test above shows with "R?x" and "a/b/c".
TEST(ZelFile, ValuesTheUrlCannotCarryWriteNothing) {
  AppDataScope app;
  const struct {
    const char* user;
    const char* table;
    const char* database;
  } cases[] = {
      {"a@b", "RDT", "h/db"},     {"a:b", "RDT", "h/db"},          {"u", "R?i=other", "h/db"},
      {"u", "R=x", "h/db"},       {"u", "RDT", "h/db1&p=x"},       {"u", "R\nx", "h/db"},
      {"u", "RDT", "h/db\r"},     {"u\t", "RDT", "h/db"},          {"u", "RDT", "/db"},
      {"u", "/tmp/abs", "h/db"},  {"u/x", "RDT", "h/db"},          {"u", "RDT", "h/db\x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.table + " " + c.database);
    EXPECT_EQ(written(writeZelFile(c.user, "pw", 1, c.table, c.database)), "<null>");
    std::string url;
    // The URL is refused without a password too, so the refusal comes from the names alone.
    EXPECT_FALSE(zelUrl(c.user, nullptr, 1, c.table, c.database, url));
  }
  EXPECT_EQ(written(writeZelFile("u", nullptr, 1, nullptr, "h/db")), "<null>");
  EXPECT_EQ(written(writeZelFile("u", nullptr, 1, "RDT", nullptr)), "<null>");
  // Folders may have been created, so the listing is searched for a file instead of being expected
  // empty.
  const std::string tree = testing::PrintToString(treeOf(app.root()));
  EXPECT_EQ(tree.find(".zel"), std::string::npos) << tree;
}

TEST(ZelFile, APathTooLongOrAFolderThatCannotBeMadeWritesNothing) {
  {
    AppDataScope app;
    const std::string ok = written(writeZelFile("u", nullptr, 1, "R", "h/db"));
    ASSERT_NE(ok, "<null>");
    // The limit is 259 bytes for the whole path, and the path in ok already contains a table name
    // of one character. If ok has 100 bytes, room is 160 and the path becomes 99 + 160 = 259; one
    // more "T" is refused.
    const size_t room = 259 - ok.size() + 1;  // the table name that just fits
    EXPECT_NE(written(writeZelFile("u", nullptr, 1, std::string(room, 'T').c_str(), "h/db")), "<null>");
    EXPECT_EQ(written(writeZelFile("u", nullptr, 1, std::string(room + 1, 'T').c_str(), "h/db")), "<null>");
  }
  {
    // Nothing exists at the data home until something is written, so a plain file can take its
    // place and the folders below it cannot be made.
    AppDataScope app;
    // the data home is a file
    std::ofstream(app.dataHome()) << "x";
    EXPECT_EQ(written(writeZelFile("u", nullptr, 1, "R", "h/db")), "<null>");
  }
  {
    AppDataScope app;
    // the product folder's name is taken by a file
    ASSERT_EQ(mkdir(app.dataHome().c_str(), 0700), 0);
    // The parents are made by hand, so that the file created next sits exactly where the last
    // folder should be.
    ASSERT_EQ(mkdir((app.dataHome() + "/Corvane").c_str(), 0700), 0);
    std::ofstream(app.folder()) << "x";
    EXPECT_EQ(written(writeZelFile("u", nullptr, 1, "R", "h/db")), "<null>");
  }
}

// A write that fails (here: the process may write no more than 20 bytes to
// a file) is a failure: no path, and an earlier file is kept as it was.
TEST(ZelFile, AFailedWriteIsNoFile) {
  AppDataScope app;
  const std::string earlier = written(writeZelFile("u", nullptr, 1, "R", "h/db"));
  ASSERT_NE(earlier, "<null>");
  const std::string before = readWholeFile(earlier);
  // The size limit is set in a child process, because it would otherwise stay in force for the
  // tests that follow.
  const pid_t pid = fork();
  if (pid == 0) {
    // By default this signal ends the process when the limit is passed; ignored, it lets the write
    // return an error, which is the case under test.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {20, 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The first call would replace the earlier file and the second would create a new one. Both
    // URL lines are longer than 20 bytes, so neither fits.
    char* path = writeZelFile("u", "a password", 1, "R", "h/db");
    char* other = writeZelFile("u", nullptr, 2, "R", "h/db");
    // Leaves without running destructors or exit handlers, so the child does not tear down the
    // scope that the parent still uses.
    _exit(path == nullptr && other == nullptr ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a path was returned for a file that could not be written";
  EXPECT_EQ(readWholeFile(earlier), before);
  // Neither a file for object 2 nor a partly written temporary file may remain.
  EXPECT_EQ(treeOf(app.folder()), (std::vector<std::string>{"db-h,1521,db,R,1.zel"}));
}

// Opened by the engine (logging everything), the file's password reaches no
// log line: neither in clear nor as its p value.
TEST(ZelFile, ThePasswordReachesNoLogLine) {
  AppDataScope app;
  EngineReader reader;
  const std::string path = written(writeZelFile("user1", "Sesame-Open-42", 42, "RDT_1", "dbhost:1522/db1"));
  std::string line = readWholeFile(path);
  ASSERT_EQ(line.back(), '\n');
  line.pop_back();
  const std::string p = line.substr(line.rfind("&p=") + 3);
  // A very short p could turn up in the log by chance and make the search below meaningless.
  ASSERT_GE(p.size(), 8u);
  IoTempDir dir;
  {
    // The log settings are in place before the engine is created. At the end of the block the
    // content and the engine are released first, then the settings are restored, and only after
    // that is the log read.
    EnvScope log("CV_GLIMMER_LOG", dir.file("engine.log").c_str());
    EnvScope level("CV_GLIMMER_LOG_LEVEL", "7");
    CVComRef<ICVRenderingEngine> engine = reader.newEngine();
    ASSERT_TRUE(engine);
    CVComRef<ICVContentImp> content;
    // no GeoRaster decoder is registered: the data source is made, the content is not
    EXPECT_NE(engine->CreateContentSource(("file://" + path).c_str(), nullptr, content.out()), S_OK);
    EXPECT_NE(engine->CreateContentSource(line.c_str(), nullptr, content.out()), S_OK);
  }
  const std::string text = dir.read("engine.log");
  // Shows that the URL was logged up to "&p="; without this an empty log would pass the two checks
  // that follow.
  EXPECT_NE(text.find("oracle://user1@dbhost:1522/RDT_1/42.georaster?v=1&i=db1&p="), std::string::npos) << text;
  EXPECT_EQ(text.find(p), std::string::npos) << text;
  EXPECT_EQ(text.find("Sesame"), std::string::npos) << text;
}

// Exit code 2 stands for a wrong command line and 1 for values or a password file that cannot be
// used. The id 99999999999999999999 is beyond the 64-bit maximum of 9223372036854775807, so it is
// refused like "4x".
TEST(ZelWrite, TheProgram) {
  AppDataScope app;
  IoTempDir dir;
  // Only the first line is the password, without its newline; the blank inside it is kept.
  ASSERT_TRUE(dir.write("password", "secret one\nnot this line\n"));
  const struct {
    std::vector<std::string> args;
    // The file given as standard input; the row with "--password-file -" reads its password from
    // there.
    std::string input;
    int exitCode;
    const char* out;  // relative to the folder; "" for none
    const char* err;  // a part of standard error
  } cases[] = {
      {{"--db", "dbhost:1522/db1", "--user", "user1", "--rdt", "RDT_1", "--id", "42"}, "/dev/null", 0,
       "db-dbhost,1522,db1,RDT_1,42.zel", ""},
      {{"--db", "db1", "--user", "u", "--rdt", "R", "--id", "5000000000", "--password", "tiger"}, "/dev/null", 0,
       "db-no.host,1521,db1,R,5000000000.zel", ""},
      {{"--db", "h/db", "--user", "u", "--rdt", "R", "--id", "3", "--password-file", dir.file("password")},
       "/dev/null", 0, "db-h,1521,db,R,3.zel", ""},
      {{"--db", "h/db", "--user", "u", "--rdt", "R", "--id", "4", "--password-file", "-"},
       dir.file("password"), 0, "db-h,1521,db,R,4.zel", ""},
      {{"--db", "h/db", "--user", "u", "--rdt", "R"}, "/dev/null", 2, "", "--db, --user, --rdt and --id are needed"},
      {{"--db", "h/db", "--user", "u", "--rdt", "R", "--id", "4x"}, "/dev/null", 2, "",
       "--id takes a whole number (64-bit)"},
      {{"--db", "h/db", "--user", "u", "--rdt", "R", "--id", "99999999999999999999"}, "/dev/null", 2, "",
       "--id takes a whole number"},
      {{"--db", "h/db", "--user", "u", "--rdt", "R", "--id"}, "/dev/null", 2, "", "missing value after --id"},
      {{"--db", "h/db", "--bogus", "x"}, "/dev/null", 2, "", "unknown option --bogus"},
      {{"--db", "h/db", "--user", "u", "--rdt", "R=x", "--id", "1"}, "/dev/null", 1, "",
       "cannot be written into an oracle URL"},
      {{"--db", "h/db", "--user", "u", "--rdt", "R", "--id", "1", "--password-file", dir.file("none")}, "/dev/null",
       1, "", "cannot read the password"},
  };
  EngineReader engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramRun run = runProgram(CV_ZELWRITE, c.args, c.input);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // For the successful rows the expected part is empty, which any output contains, so the
    // message is really checked only for the failures.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // A failed run must print no path, and there is no file to read back.
    if (*c.out == '\0') {
      EXPECT_EQ(run.out, "");
      continue;
    }
    EXPECT_EQ(run.out, app.file(c.out) + "\n");
    const std::string line = readWholeFile(app.file(c.out));
    EXPECT_EQ(line.find("tiger"), std::string::npos);
    EXPECT_EQ(line.find("secret"), std::string::npos);
    const EngineView v = engine.read(line.substr(0, line.size() - 1));
    EXPECT_EQ(v.init, S_OK);
    // The four required options take up the first eight arguments, so a password option, where
    // there is one, is at index 8. Without it the engine must report no password at all.
    const std::string password = c.args.size() > 8 ? (c.args[8] == "--password" ? "tiger" : "secret one") : "<null>";
    EXPECT_EQ(v.password, password);
  }
  EXPECT_EQ(readWholeFile(app.file("db-dbhost,1522,db1,RDT_1,42.zel")),
            "oracle://user1@dbhost:1522/RDT_1/42.georaster?v=1&i=db1\n");
}

}  // namespace
