// The catalogue queries of the browse command: their texts in Oracle's form
// and as the test server runs them, the statement's row count and
// prefetch, and what they list from the browse catalogue (owners kept
// apart, the recycle bin left out, objects in raster data table and raster
// id order with 64-bit ids), also when names are longer than the old
// 30-character limit or longer than any define.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogueTestUtil.h"
#include "browsecommand/catalogue/CVBrowseCatalogue.h"
#include "georaster/db/CVOCIStatement.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// A null backend means that the test server is expected to run Oracle's text unchanged. The member
// make is a plain function pointer, so the lambdas in the table must stay without captures to
// convert to it. The name becomes the last part of the test's name, so it must be unique and made
// of letters, digits and underscores.
struct SqlCase {
  const char* name;
  std::string (*make)(const CVSqlDialect&);
  const char* oracle;
  const char* backend;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in SqlCase's namespace;
// without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const SqlCase& c, std::ostream* os) { *os << c.name; }

class CatalogueSql : public ::testing::TestWithParam<SqlCase> {};

// The two forms differ where a field of the object column is read: PostgreSQL would take
// gt."RASTER".rasterID for schema, table and column, so its text puts the column in parentheses. A
// whole column passed to a function, as in SDO_GEOR.getID(gt."RASTER"), needs none. The quoted
// names check that a double quote inside a name is doubled: C" becomes "C""", and the semicolon
// and dashes of the table name stay inside its identifier.
const SqlCase kSqlCases[] = {
    {"tables", browseTablesSQL,
     "SELECT DISTINCT owner, table_name FROM all_tab_columns WHERE data_type = 'SDO_GEORASTER'  AND table_name NOT "
     "LIKE 'BIN$%' ORDER BY owner, table_name",
     nullptr},
    {"columns", browseColumnsSQL,
     "SELECT DISTINCT column_name FROM all_tab_columns WHERE data_type = 'SDO_GEORASTER' AND owner = :1 AND "
     "table_name = :2 ORDER BY column_name",
     nullptr},
    {"objects", [](const CVSqlDialect& d) { return browseObjectsSQL(d, "SCOTT", "IMAGES", "RASTER"); },
     "SELECT gt.\"RASTER\".rasterID, gt.\"RASTER\".rasterDataTable, SDO_GEOR.getID(gt.\"RASTER\") FROM "
     "\"SCOTT\".\"IMAGES\" gt WHERE SDO_GEOR.getCompressionType(gt.\"RASTER\") LIKE 'CV-%' ORDER BY "
     "gt.\"RASTER\".rasterDataTable, gt.\"RASTER\".rasterID",
     "SELECT (gt.\"RASTER\").rasterID, (gt.\"RASTER\").rasterDataTable, SDO_GEOR.getID(gt.\"RASTER\") FROM "
     "\"SCOTT\".\"IMAGES\" gt WHERE SDO_GEOR.getCompressionType(gt.\"RASTER\") LIKE 'CV-%' ORDER BY "
     "(gt.\"RASTER\").rasterDataTable, (gt.\"RASTER\").rasterID"},
    {"objects_quoted_names",
     [](const CVSqlDialect& d) { return browseObjectsSQL(d, "O\"WN", "T\" gt; DELETE FROM x; --", "C\""); },
     "SELECT gt.\"C\"\"\".rasterID, gt.\"C\"\"\".rasterDataTable, SDO_GEOR.getID(gt.\"C\"\"\") FROM "
     "\"O\"\"WN\".\"T\"\" gt; DELETE FROM x; --\" gt WHERE SDO_GEOR.getCompressionType(gt.\"C\"\"\") LIKE 'CV-%' "
     "ORDER BY gt.\"C\"\"\".rasterDataTable, gt.\"C\"\"\".rasterID",
     "SELECT (gt.\"C\"\"\").rasterID, (gt.\"C\"\"\").rasterDataTable, SDO_GEOR.getID(gt.\"C\"\"\") FROM "
     "\"O\"\"WN\".\"T\"\" gt; DELETE FROM x; --\" gt WHERE SDO_GEOR.getCompressionType(gt.\"C\"\"\") LIKE 'CV-%' "
     "ORDER BY (gt.\"C\"\"\").rasterDataTable, (gt.\"C\"\"\").rasterID"},
    {"compressions", [](const CVSqlDialect& d) { return browseCompressionsSQL(d, "TIGER", "IMAGES", "THUMB"); },
     "SELECT DISTINCT SDO_GEOR.getCompressionType(gt.\"THUMB\") FROM \"TIGER\".\"IMAGES\" gt WHERE "
     "SDO_GEOR.getCompressionType(gt.\"THUMB\") LIKE 'CV-%' ORDER BY 1",
     nullptr},
    {"plugin_count", pluginCountSQL, "SELECT COUNT(*) FROM MDSYS.sdo_geor_plugin_registry WHERE plugin_name = :1",
     nullptr},
};

}  // namespace

TEST_P(CatalogueSql, GoldenTextInOracleFormAndAsTheServerRunsIt) {
  const SqlCase& c = GetParam();
  // The whole text is compared, so blanks count as well, such as the two before AND in the tables
  // case.
  EXPECT_EQ(c.make(oracleDialect()), c.oracle);
  EXPECT_EQ(c.make(backendDialect()), c.backend ? c.backend : c.oracle);
}
// The generator puts the case's name where GoogleTest would otherwise put its index, so a case can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Browse, CatalogueSql, ::testing::ValuesIn(kSqlCases),
                         [](const ::testing::TestParamInfo<SqlCase>& i) { return std::string(i.param.name); });

namespace {

// The helpers collect what the query callbacks receive into lists of strings, so that one
// comparison checks content, order and number of rows together.
class Catalogue : public CatalogueTest {
 protected:
  // With status given, the caller judges the result and still gets the rows read before a failure.
  // Without it, a status other than 0 fails the test and prints the log.
  std::vector<std::string> tables(CVOCIConnection& cnx, CV_STATUS* status = nullptr) {
    std::vector<std::string> out;
    // CV_OK from the callback asks for the next row; another status ends the query, which the
    // failure test below relies on.
    const CV_STATUS st = queryBrowseTables(cnx, [&](const CVBrowseTable& t) -> CV_STATUS {
      out.push_back(t.owner + "." + t.table);
      return CV_OK;
    });
    if (status) *status = st;
    else EXPECT_EQ(st, 0u) << log.all();
    return out;
  }
  // There is no status to ask for here: a failing query marks the test as failed, and the columns
  // read so far are still returned.
  std::vector<std::string> columns(CVOCIConnection& cnx, const CVBrowseTable& t) {
    std::vector<std::string> out;
    EXPECT_EQ(queryBrowseColumns(cnx, t,
                                 [&](const char* c) -> CV_STATUS {
                                   out.push_back(c);
                                   return CV_OK;
                                 }),
              0u)
        << log.all();
    return out;
  }
  // An object becomes one string of raster data table, id and name, such as "TIGER_RDT 2 tiger
  // harbour", so a wrong field shows up as plainly as a wrong order. The status works as in
  // tables.
  std::vector<std::string> objects(CVOCIConnection& cnx, const CVBrowseTable& t, const char* column,
                                   CV_STATUS* status = nullptr) {
    std::vector<std::string> out;
    const CV_STATUS st = queryBrowseObjects(cnx, t, column, [&](const CVBrowseObject& o) -> CV_STATUS {
      out.push_back(o.rasterDataTable + " " + std::to_string(o.rasterId) + " " + o.name);
      return CV_OK;
    });
    if (status) *status = st;
    else EXPECT_EQ(st, 0u) << log.all();
    return out;
  }
  // Passed to logon by address. As a member of the fixture it outlives the connections, which are
  // locals of the test bodies.
  CaptureLog log;
};

}  // namespace

TEST_F(Catalogue, TablesOfEveryOwnerStayApartAndTheRecycleBinIsLeftOut) {
  auto scott = logon("scott", &log);
  // One table name under two owners gives two entries, sorted by owner first.
  EXPECT_EQ(tables(*scott), (std::vector<std::string>{"SCOTT.IMAGES", "TIGER.IMAGES"}));
  auto tiger = logon("tiger", &log);
  EXPECT_EQ(tables(*tiger), (std::vector<std::string>{"TIGER.IMAGES"}));  // scott's table is not granted to tiger
  EXPECT_EQ(columns(*scott, {"SCOTT", "IMAGES"}), (std::vector<std::string>{"RASTER"}));
  // THUMB is a column of tiger's table alone; a query that ignored the owner would list it for
  // scott's table as well.
  EXPECT_EQ(columns(*scott, {"TIGER", "IMAGES"}), (std::vector<std::string>{"RASTER", "THUMB"}));
}

TEST_F(Catalogue, ObjectsComeFromTheirOwnersTableInRasterDataTableThenRasterIdOrder) {
  struct Case {
    const char* role;
    CVBrowseTable table;
    const char* column;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // NONE, DEFLATE and an object without a compression element are not the system's
      {"scott", {"SCOTT", "IMAGES"}, "RASTER", scottImages()},
      // same table name, another owner: tiger's objects, not scott's
      {"scott", {"TIGER", "IMAGES"}, "RASTER", {"TIGER_RDT 2 tiger harbour", "TIGER_RDT 5 tiger coast"}},
      {"scott", {"TIGER", "IMAGES"}, "THUMB", {"TIGER_THUMB_RDT 1 tiger harbour preview"}},
      {"tiger", {"TIGER", "IMAGES"}, "RASTER", {"TIGER_RDT 2 tiger harbour", "TIGER_RDT 5 tiger coast"}},
  };
  for (const Case& c : cases) {
    // The cases share one expectation, so the trace tells which role, table and column failed.
    SCOPED_TRACE(std::string(c.role) + " " + c.table.owner + "." + c.table.table + "." + c.column);
    // What can be read depends on the role, so the case logs on for itself.
    auto cnx = logon(c.role, &log);
    EXPECT_EQ(objects(*cnx, c.table, c.column), c.rows);
  }
  auto scott = logon("scott", &log);
  std::vector<std::string> used;
  EXPECT_EQ(queryBrowseCompressions(*scott, {"SCOTT", "IMAGES"}, "RASTER",
                                    [&](const char* c) -> CV_STATUS {
                                      used.push_back(c);
                                      return CV_OK;
                                    }),
            0u);
  // DISTINCT leaves one entry for a type however many objects use it, and ORDER BY 1 sorts the
  // types by their text.
  EXPECT_EQ(used, (std::vector<std::string>{"CV-JP2", "CV-OG2", "CV-OG3"}));
}

TEST_F(Catalogue, AFailingQueryReportsItsStatusAfterTheRowsItRead) {
  // The logon comes before the REVOKE on purpose of the check: PostgreSQL tests table rights when
  // a statement runs, so a session that is already open loses them too.
  auto scott = logon("scott", &log);
  // tiger takes back scott's right to read its table
  ASSERT_TRUE(db.exec("REVOKE SELECT ON \"TIGER\".\"IMAGES\" FROM scott"));
  CV_STATUS st = 0;
  EXPECT_TRUE(objects(*scott, {"TIGER", "IMAGES"}, "RASTER", &st).empty());
  // The refused right and the missing column below both come back as 53318; the ORA number in the
  // log tells what went wrong here.
  EXPECT_EQ(st, 53318u);
  EXPECT_TRUE(log.contains("ORA-01031")) << log.all();
  // a missing column names no attribute
  EXPECT_TRUE(objects(*scott, {"SCOTT", "IMAGES"}, "NO_SUCH_COLUMN", &st).empty());
  EXPECT_EQ(st, 53318u);
  // a row callback's status ends the query at that row
  std::vector<int64_t> ids;
  // The callback answers CV_OK for two rows and CV_OUT_OF_MEMORY, which is 8, for the third. The
  // query must hand that 8 back unchanged and not call again, so exactly three ids are collected.
  st = queryBrowseObjects(*scott, {"SCOTT", "IMAGES"}, "RASTER", [&](const CVBrowseObject& o) -> CV_STATUS {
    ids.push_back(o.rasterId);
    return ids.size() == 3 ? CV_OUT_OF_MEMORY : CV_OK;
  });
  EXPECT_EQ(st, 8u);
  // The raster data table sorts before the id: 7 is first because it lies in ARCHIVE_RDT, and 2
  // and 12 follow from IMAGES_RDT.
  EXPECT_EQ(ids, (std::vector<int64_t>{7, 2, 12}));
}

TEST_F(Catalogue, LongNamesAreListedWholeAndOnlyWhatFitsNoDefineIsLeftOut) {
  // Names past the old 30-character limit (PostgreSQL allows 63 bytes);
  // raster data tables of 128 bytes, today's Oracle limit; an object name
  // longer than its 1024 bytes, cut on a whole character.
  const std::string table(63, 'L'), column = "C" + std::string(62, 'c');
  // 1 + 127 = 128 bytes, which must still come back whole.
  const std::string rdt128 = "R" + std::string(127, 'r');
  // The leading one-byte "a" puts the two-byte characters at odd offsets. The name has 1 + 600 * 2
  // = 1201 bytes, and a plain cut at 1024 would keep the first half of the 512th é, so the cut has
  // to step back to 1023.
  const std::string longName = "a" + [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  // The table is created under scott's role so that scott owns it; after RESET ROLE the test's own
  // database user inserts the two rows, one with the long names and one with short ones.
  ASSERT_TRUE(db.exec("SET ROLE scott; CREATE TABLE \"SCOTT\".\"" + table + "\" (\"" + column +
                      "\" mdsys.sdo_georaster); RESET ROLE; INSERT INTO \"SCOTT\".\"" + table +
                      "\" VALUES (mdsys.sdo_georaster(20001, NULL, '" + rdt128 +
                      "', 3, XMLPARSE(DOCUMENT '<georasterMetadata><objectInfo><ID>" + longName +
                      "</ID></objectInfo><rasterInfo><compression><type>CV-OG3</type></compression></rasterInfo>"
                      "</georasterMetadata>'))), (mdsys.sdo_georaster(20001, NULL, 'SHORT_RDT', 4, "
                      "XMLPARSE(DOCUMENT '<georasterMetadata><objectInfo><ID>short</ID></objectInfo><rasterInfo>"
                      "<compression><type>CV-JP2</type></compression></rasterInfo></georasterMetadata>')))"));
  auto scott = logon("scott", &log);
  EXPECT_EQ(tables(*scott), (std::vector<std::string>{"SCOTT.IMAGES", "SCOTT." + table, "TIGER.IMAGES"}));
  EXPECT_EQ(columns(*scott, {"SCOTT", table}), (std::vector<std::string>{column}));
  const std::vector<std::string> rows = objects(*scott, {"SCOTT", table}, column.c_str());
  ASSERT_EQ(rows.size(), 2u);
  const std::string cut = rdt128 + " 3 " + longName.substr(0, 1023);  // 1 + 511 whole characters
  // The long raster data table starts with R and so comes before SHORT_RDT. Its row is listed with
  // a shortened object name instead of being dropped.
  EXPECT_EQ(rows[0], cut);
  // The short row after the cut one shows that nothing of the longer values is left over in it.
  EXPECT_EQ(rows[1], "SHORT_RDT 4 short");

  // A table name beyond every define: that row alone is left out, logged.
  ASSERT_TRUE(db.exec(
      "ALTER VIEW mdsys.all_tab_columns RENAME TO all_tab_columns_base; "
      "CREATE VIEW mdsys.all_tab_columns AS SELECT owner::text AS owner, table_name::text AS table_name, "
      "column_name::text AS column_name, data_type::text AS data_type FROM mdsys.all_tab_columns_base "
      "UNION ALL SELECT 'SCOTT', repeat('T', 129), 'RASTER', 'SDO_GEORASTER'; "
      "GRANT SELECT ON mdsys.all_tab_columns TO PUBLIC"));
  // The widened view adds a table name of 129 bytes, one more than fits. The list must equal the
  // one from before, and since no status is asked for, the query must also end with 0.
  EXPECT_EQ(tables(*scott), (std::vector<std::string>{"SCOTT.IMAGES", "SCOTT." + table, "TIGER.IMAGES"}));
  EXPECT_TRUE(log.contains("browse list: a table starting \"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\" is "
                           "longer than 128 bytes and is left out"))
      << log.all();
}

TEST_F(Catalogue, RowCountAndPrefetchOfTheStatement) {
  auto scott = logon("scott", &log);
  {
    CVOCIStatement s(*scott);
    s.setLogWriter(&log);
    // A value that no count here gives, so that the check after the failing call shows the output
    // was left untouched.
    uint32_t n = 99;
    // Without initialize there is no statement handle, and both calls answer 4 and log their
    // reason instead of reaching OCI.
    EXPECT_EQ(s.getRowCount(n), 4u);
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(s.setPrefetch(1, 2), 4u);
    EXPECT_TRUE(log.contains("no rows to count without a statement handle (m_pstm)")) << log.all();
    EXPECT_TRUE(log.contains("prefetch being set without a statement handle (m_pstm)")) << log.all();
  }
  CVOCIStatement q(*scott);
  ASSERT_EQ(q.initialize(), 0u);
  ASSERT_EQ(q.setSQL("SELECT (\"RASTER\").rasterid FROM \"SCOTT\".\"IMAGES\" ORDER BY 1"), 0u);
  // Scrolling is chosen when the statement is executed, so this has to be set before execute; the
  // fetches of the last and then the first row below depend on it.
  q.m_scroll = true;
  ASSERT_EQ(q.execute(), 0u);
  int64_t id = 0;
  // Eight bytes are needed: the largest id, 1099511627776, is 2 to the power of 40 and would not
  // fit in four.
  ASSERT_EQ(q.defineVar(&id, 8, SQLT_INT), 0u);
  uint32_t n = 99;
  EXPECT_EQ(q.getRowCount(n), 0u);
  EXPECT_EQ(n, 0u);  // nothing fetched yet
  // The row count of a query follows the rows fetched, so going to the last row of a scrollable
  // result gives the total.
  ASSERT_EQ(q.fetch(OCI_FETCH_LAST), 0u);
  EXPECT_EQ(q.getRowCount(n), 0u);
  EXPECT_EQ(n, 9u);  // every object of the table
  EXPECT_EQ(id, 1099511627776);
  // n is 9 here, so the integer division 9 / 5 asks for a prefetch of 1 row.
  EXPECT_EQ(q.setPrefetch(n / 5, kBrowsePrefetchMemory), 0u);
  ub4 rows = 0, memory = 0;
  // The values are read back from the OCI handle itself, which shows that setPrefetch reached it.
  ASSERT_EQ(OCIAttrGet(q.getStmtH(), OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_PREFETCH_ROWS, scott->getErrorH()),
            OCI_SUCCESS);
  ASSERT_EQ(OCIAttrGet(q.getStmtH(), OCI_HTYPE_STMT, &memory, nullptr, OCI_ATTR_PREFETCH_MEMORY, scott->getErrorH()),
            OCI_SUCCESS);
  EXPECT_EQ(rows, 1u);
  EXPECT_EQ(memory, 112640u);
  // Back to the first row, after the count and the prefetch: the define still points to id, and
  // the smallest id is 1.
  ASSERT_EQ(q.fetch(OCI_FETCH_FIRST), 0u);
  EXPECT_EQ(id, 1);

  // DML: the rows it changed
  CVOCIStatement u(*scott);
  ASSERT_EQ(u.initialize(), 0u);
  ASSERT_EQ(u.setSQL("UPDATE \"SCOTT\".\"IMAGES\" SET \"NAME\" = 'x' WHERE \"ID\" < 4"), 0u);
  // A statement that is not a query runs as many times as its iteration count says, so it needs 1
  // here; the query above did without it.
  u.m_iters = 1;
  ASSERT_EQ(u.execute(), 0u);
  EXPECT_EQ(u.getRowCount(n), 0u);
  // The ids 1, 2 and 3 are below 4. The count replaces the 9 left in n by the query.
  EXPECT_EQ(n, 3u);
}
