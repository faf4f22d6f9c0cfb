// The SQL of the component in Oracle's form and as the backend runs it:
// golden texts for both dialects, and quoted names on the test server.
#include <gtest/gtest.h>

#include <functional>

#include "DbTestUtil.h"
#include "georaster/db/CVDbSettings.h"
#include "georaster/db/CVSqlDialect.h"

using namespace Corvane;
using namespace cvtest;

// Each builder runs against both dialects. The expected texts differ only for object attributes:
// Oracle takes the bare alias path, the backend form wraps alias and column in parentheses, and as
// an assignment target drops the alias.
TEST(SqlDialect, GoldenTextsInBothDialects) {
  struct Case {
    // A std::function lets capture-free lambdas and plain functions such as makeInsertLogSQL share
    // one table.
    std::function<std::string(const CVSqlDialect&)> build;
    std::string oracle, postgres;
  } cases[] = {
      {[](const CVSqlDialect& d) { return d.identifier("IMAGES"); }, "\"IMAGES\"", "\"IMAGES\""},
      {[](const CVSqlDialect& d) { return d.identifier("WE\"IRD\"\""); }, "\"WE\"\"IRD\"\"\"\"\"",
       "\"WE\"\"IRD\"\"\"\"\""},
      {[](const CVSqlDialect& d) { return d.identifier(""); }, "\"\"", "\"\""},
      {[](const CVSqlDialect& d) { return d.qualifiedName("SCOTT", "IMAGES_RDT"); }, "\"SCOTT\".\"IMAGES_RDT\"",
       "\"SCOTT\".\"IMAGES_RDT\""},
      {[](const CVSqlDialect& d) { return d.objectAttribute("gt", "RASTER", "rasterID"); }, "gt.\"RASTER\".rasterID",
       "(gt.\"RASTER\").rasterID"},
      {[](const CVSqlDialect& d) { return d.objectAttributeTarget("gt", "RASTER", "metadata"); },
       "gt.\"RASTER\".metadata", "\"RASTER\".metadata"},
      {makeSelectSettingSQL, "SELECT value FROM corvane_environment WHERE variable = :1",
       "SELECT value FROM corvane_environment WHERE variable = :1"},
      {makeInsertLogSQL, "INSERT INTO dborvix_log (message) VALUES (:1)",
       "INSERT INTO dborvix_log (message) VALUES (:1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.build(oracleDialect()), c.oracle);
    EXPECT_EQ(c.build(postgresDialect()), c.postgres);
  }
  // The addresses are compared, so the backend must hand out the very same object and not an equal
  // one. This ties the postgres column above to the SQL that really runs.
  EXPECT_EQ(&backendDialect(), &postgresDialect());
  EXPECT_STREQ(oracleDialect().name(), "Oracle");
}

class QuotedNames : public DbTest {};

TEST_F(QuotedNames, NamesWithQuotesAreIdentifiersNotSql) {
  ASSERT_TRUE(
      db.exec("CREATE TABLE \"SCOTT\".\"WE\"\"IRD\" (a int); ALTER TABLE \"SCOTT\".\"WE\"\"IRD\" OWNER TO scott;"
              "INSERT INTO \"SCOTT\".\"WE\"\"IRD\" VALUES (1), (2)"));
  auto cnx = logon();
  const CVSqlDialect& d = backendDialect();
  // qualifiedName doubles the inner quote, so WE"IRD reaches the server as "WE""IRD", the spelling
  // used to create the table above.
  EXPECT_EQ(runSql(*cnx, "SELECT count(*) FROM " + d.qualifiedName("SCOTT", "WE\"IRD")).rc, OCI_SUCCESS);
  // a name that tries to end the identifier stays one name
  const Executed x = runSql(*cnx, "SELECT count(*) FROM " + d.qualifiedName("SCOTT", "IMAGES\" ; DROP TABLE \"IMAGES"));
  // Code 942 means no such table: the server looked up the whole string as one name.
  EXPECT_EQ(x.code, 942) << x.message;
  // Had the DROP run, this count would fail instead of giving 0.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".\"IMAGES\""), "0");
}
