// getDbSetting and dbLog against the test server: the environment before
// the table, the exact switch word, missing tables and NULL values, values
// at and past the 1023-character limit, and log lines in a stream or a
// table (visible once the connection logs off).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DbTestUtil.h"
#include "georaster/db/CVDbSettings.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// Tables of cases are run against getDbSetting and dbLog, each case in a database of its own. A
// case first runs its setup SQL, then sets the environment, logs on under its role and makes the
// calls. The role matters because the settings and log tables exist for scott and not for tiger.
// After the calls a plain SELECT shows that the session still works, whatever the lookup or log
// line ran into.
const char kName[] = "CV_OCISTREAM_READTYPE";

// The duplicate name shows that one row is enough for an answer, the NULL stands for a name
// without a value, and the two long values lie on either side of the length limit.
const char kRows[] =
    "INSERT INTO \"SCOTT\".corvane_environment VALUES ('CV_OCISTREAM_READTYPE', '2'),"
    " ('CV_OCISTREAM_READTYPE', '3'), ('CV_OCISTREAM_BUFFERSIZE', NULL),"
    " ('LONG1023', repeat('a', 1023)), ('LONG1024', repeat('b', 1024))";

class Settings : public DbTest {};

}  // namespace

TEST_F(Settings, EnvironmentFirstThenTheTableOnlyWhenSwitchedOnExactly) {
  const std::string e1023(1023, 'e'), e1024(1024, 'f');
  // Renaming the column leaves a table that exists but cannot be queried as expected. That is
  // reported as 53318, whereas a missing table just counts as "not set".
  const char* broken = "ALTER TABLE \"SCOTT\".corvane_environment RENAME value TO v";
  struct Case {
    const char* name;
    // An empty string differs from null here: a variable that is set but empty is an answer,
    // returned as "" with the table left out.
    const char* environment;  // the setting's own variable, null: unset
    const char* check;        // DBORVIX_CHECK_DB_FOR_CONFIG
    const char* role;
    const char* setup;  // SQL run first (as the superuser)
    CV_STATUS status;
    // Status 0 does not mean that a value was found. When this is false the output pointer must
    // still be null, so callers have to test the pointer too.
    bool set;
    std::string value;
  } cases[] = {
      {kName, "1", "TRUE", "scott", nullptr, 0, true, "1"},  // the environment wins
      {kName, "1", "TRUE", "scott", broken, 0, true, "1"},   // and the table is not even asked
      {kName, "", nullptr, "scott", nullptr, 0, true, ""},
      {kName, nullptr, "TRUE", "scott", nullptr, 0, true, "2"},  // the first row found
      {kName, nullptr, nullptr, "scott", nullptr, 0, false, ""},
      {kName, nullptr, "true", "scott", nullptr, 0, false, ""},
      {kName, nullptr, "TRUE ", "scott", nullptr, 0, false, ""},
      {kName, nullptr, "TRUE", "tiger", nullptr, 0, false, ""},                      // no table for tiger: ORA-942
      {"CV_OCISTREAM_BUFFERSIZE", nullptr, "TRUE", "scott", nullptr, 0, false, ""},  // NULL value: ORA-1405
      {"NO_SUCH_SETTING", nullptr, "TRUE", "scott", nullptr, 0, false, ""},
      {kName, nullptr, "TRUE", "scott", broken, 53318, false, ""},
      {"LONG1023", nullptr, "TRUE", "scott", nullptr, 0, true, std::string(1023, 'a')},
      {"LONG1024", nullptr, "TRUE", "scott", nullptr, 0, true, std::string(1023, 'b')},  // cut to 1023
      {"LONG_ENV", e1023.c_str(), nullptr, "scott", nullptr, 0, true, e1023},
      {"LONG_ENV", e1024.c_str(), nullptr, "scott", nullptr, 0, true, std::string(1023, 'f')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " env " + (c.environment ? "set" : "unset") + " check " +
                 (c.check ? c.check : "unset") + " " + c.role + (c.setup ? " broken table" : ""));
    PgTestDatabase own;  // a table a case breaks stays broken for that case alone
    ASSERT_TRUE(own.ok());
    ASSERT_TRUE(own.exec(kRows));
    if (c.setup) {
      ASSERT_TRUE(own.exec(c.setup));
    }
    EnvVars env;
    env.set(c.name, c.environment);
    env.set("DBORVIX_CHECK_DB_FOR_CONFIG", c.check);
    CVOCIConnection cnx;
    ASSERT_EQ(cnx.initialize(c.role, pgPassword(c.role).c_str(), own.instance().c_str()), 0u);
    ASSERT_EQ(cnx.connect(), 0u);
    char* value = nullptr;
    EXPECT_EQ(getDbSetting(cnx, c.name, &value), c.status);
    if (c.set) {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(std::string(value), c.value);
    } else {
      EXPECT_EQ(value, nullptr);
    }
    // The value is allocated for the caller, who releases it with free; in the cases without a
    // value this frees null, which does nothing.
    std::free(value);
    EXPECT_EQ(runSql(cnx, "SELECT 1").rc, OCI_SUCCESS);  // a failed lookup never breaks the session
  }
  char* value = nullptr;
  // This connection was never initialized, so 3001 comes from the check of the arguments and needs
  // no session.
  CVOCIConnection cnx;
  EXPECT_EQ(getDbSetting(cnx, nullptr, &value), 3001u);
  EXPECT_EQ(getDbSetting(cnx, kName, nullptr), 3001u);
}

TEST_F(Settings, LogLinesGoToTheStreamOrTheTableAsTheSettingSays) {
  // Longer than the 1023 characters a log line keeps, so both destinations must show it cut.
  const std::string longText(1500, 'x');
  struct Case {
    const char* logging;  // DBORVIX_LOGGING in the environment
    const char* role;
    const char* setup;
    // As with settings, a missing log table gives 0 and drops the line, while a table whose insert
    // fails gives 53318.
    CV_STATUS status;
    bool toFile;
    bool toTable;
  } cases[] = {
      {nullptr, "scott", nullptr, 0, false, false},
      {"FILE", "scott", nullptr, 0, true, false},
      {"file", "scott", nullptr, 0, false, false},
      {"TABLE", "scott", nullptr, 0, false, true},
      {"TABLE", "tiger", nullptr, 0, false, false},  // no log table: nothing, and no failure
      {"TABLE", "scott", "ALTER TABLE \"SCOTT\".dborvix_log RENAME message TO m", 53318, false, false},
      {"OTHER", "scott", nullptr, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.logging ? c.logging : "unset") + " " + c.role);
    PgTestDatabase own;
    ASSERT_TRUE(own.ok());
    if (c.setup) {
      ASSERT_TRUE(own.exec(c.setup));
    }
    EnvVars env;
    env.set("DBORVIX_LOGGING", c.logging);
    env.set("DBORVIX_CHECK_DB_FOR_CONFIG", nullptr);
    CVOCIConnection cnx;
    ASSERT_EQ(cnx.initialize(c.role, pgPassword(c.role).c_str(), own.instance().c_str()), 0u);
    ASSERT_EQ(cnx.connect(), 0u);
    // Passed in all the cases, so those that log to the table or nowhere also prove that nothing
    // is written to the stream.
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(dbLog(cnx, stream, "%s using OCIStream%d", "RasterDataTableDelegate::openTileStream()", 2), c.status);
    EXPECT_EQ(dbLog(cnx, stream, "%s", longText.c_str()), c.status);
    EXPECT_EQ(runSql(cnx, "SELECT 1").rc, OCI_SUCCESS);
    if (c.toTable) {  // not committed yet
      // own looks from outside the session under test and so cannot see its uncommitted lines.
      EXPECT_EQ(own.scalar("SELECT count(*) FROM \"SCOTT\".dborvix_log"), "0");
    }
    ASSERT_EQ(cnx.disconnect(), 0u);  // the logoff commits the lines
    // C requires a repositioning between writing to a stream and reading from it; this also
    // flushes what is still buffered.
    std::rewind(stream);
    std::string file;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stream)) > 0) file.append(buf, n);
    std::fclose(stream);
    const std::string first = "RasterDataTableDelegate::openTileStream() using OCIStream2";
    // The newline comes on top of the limit: the long line takes 1023 characters plus one in the
    // stream, and the table rows hold no newline.
    EXPECT_EQ(file, c.toFile ? first + "\n" + std::string(1023, 'x') + "\n" : "");
    // Converting to std::string compares the text instead of two addresses. The case with a setup
    // is left out because its message column has been renamed and this query would fail.
    if (c.role == std::string("scott") && !c.setup) {
      const std::vector<std::string> rows =
          c.toTable ? std::vector<std::string>{first, std::string(1023, 'x')} : std::vector<std::string>();
      EXPECT_EQ(own.column("SELECT message FROM \"SCOTT\".dborvix_log"), rows);
    }
  }
}

TEST_F(Settings, TheLogSwitchMayComeFromTheTable) {
  ASSERT_TRUE(db.exec("INSERT INTO \"SCOTT\".corvane_environment VALUES ('DBORVIX_LOGGING', 'TABLE')"));
  EnvVars env;
  env.set("DBORVIX_LOGGING", nullptr);
  // With the variable itself unset, this switch sends the lookup of DBORVIX_LOGGING to the table,
  // where the row inserted above answers TABLE.
  env.set("DBORVIX_CHECK_DB_FOR_CONFIG", "TRUE");
  auto cnx = logon();
  EXPECT_EQ(dbLog(*cnx, stderr, "line %d", 1), 0u);
  ASSERT_EQ(cnx->disconnect(), 0u);
  EXPECT_EQ(db.column("SELECT message FROM \"SCOTT\".dborvix_log"), std::vector<std::string>{"line 1"});
}
