// The test database serves the statements the GeoRaster object, the raster
// data table and the browse command run, in Oracle's form as the backend
// dialect renders them: the system data view kept by the GeoRaster tables'
// trigger, object attributes, the metadata document, block rows with their
// geometry and BLOB, the catalogue views and the coordinate systems.
#include <gtest/gtest.h>

#include <cstring>

#include "DbTestUtil.h"
#include "georaster/db/CVOCIStatement.h"
#include "georaster/db/CVSqlDialect.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// The apostrophe in the ID makes sure a quote in bound text survives. The first test expects this
// document back character for character, so reformatting it changes the expected result too.
const char kDocument[] =
    "<georasterMetadata xmlns=\"http://xmlns.oracle.com/spatial/georaster\"><objectInfo><ID>Bob's image</ID>"
    "</objectInfo><rasterInfo><compression><type>CV-OG3</type></compression></rasterInfo></georasterMetadata>";

// Gives each test a logged-on scott connection whose messages go to log, and a helper for queries
// that yield a single text.
class FixtureSchema : public DbTest {
 protected:
  // One bound value.
  struct Value {
    // Only the address is kept, so the bound object has to outlive the execute. Literals passed in
    // a braced list to one() qualify, because such temporaries last until the end of the full
    // expression holding the call.
    const void* value;
    int32_t size;
    uint16_t type;
    Value(const std::string& t) : value(t.c_str()), size((int32_t)t.size()), type(SQLT_CHR) {}
    Value(const char* t) : value(t), size((int32_t)std::strlen(t)), type(SQLT_CHR) {}
    Value(const int& i) : value(&i), size(4), type(SQLT_INT) {}
  };
  // Runs a query with the values bound in order; the first column of the
  // first row as text (or what failed).
  std::string one(const std::string& sql, const std::vector<Value>& values) {
    // Failures come back as text in angle brackets, so a comparison in the caller prints the
    // reason next to the expected value.
    CVOCIStatement s(*cnx);
    EXPECT_EQ(s.initialize(), 0u);
    EXPECT_EQ(s.setSQL(sql.c_str()), 0u) << sql;
    for (const Value& v : values) EXPECT_EQ(s.bindVar(v.value, v.size, v.type), 0u);
    // The array has one byte more than the 4096 given to defineVar. It is shared by all calls,
    // which is harmless to callers because the result is copied into a string before returning.
    static char out[4097];
    out[0] = 0;
    // Here the column is defined after the execute and the row arrives with fetch. The tests that
    // set m_iters to 1 work the other way round: they define first, and the execute itself fills
    // the buffers.
    if (s.execute() != 0) return "<failed: " + log.all() + ">";
    if (s.defineVar(out, 4096, SQLT_CHR) != 0) return "<no column>";
    const CV_STATUS st = s.fetch();
    return st == 0 ? std::string(out) : "<fetch " + std::to_string(st) + ">";
  }
  void SetUp() override {
    DbTest::SetUp();
    cnx = logon("scott", &log);
  }
  // Declared before cnx so that it is destroyed after it, since the connection is given its
  // address in SetUp.
  CaptureLog log;
  std::unique_ptr<CVOCIConnection> cnx;
  const CVSqlDialect& d = backendDialect();
};

}  // namespace

TEST_F(FixtureSchema, GeoRasterObjectRowsFeedTheSystemDataViewAndTheMetadataStatements) {
  const std::string insert =
      "INSERT INTO " + d.qualifiedName("SCOTT", "IMAGES") +
      " (\"ID\", \"NAME\", \"RASTER\") VALUES (1, 'first', SDO_GEORASTER(21001, NULL, 'IMAGES_RDT', 12, XMLType(:1)))";
  {
    CVOCIStatement ins(*cnx);
    ASSERT_EQ(ins.initialize(), 0u);
    ASSERT_EQ(ins.setSQL(insert.c_str()), 0u);
    ASSERT_EQ(ins.bindVar(kDocument, (int32_t)std::strlen(kDocument), SQLT_CHR), 0u);
    // For a statement that is not a query, the iteration count is how often it runs, so this
    // inserts one row.
    ins.m_iters = 1;
    ASSERT_EQ(ins.execute(), 0u) << log.all();
  }
  CVOCIStatement s(*cnx);
  ASSERT_EQ(s.initialize(), 0u);
  // The test wrote only to IMAGES; a row found here was put there by the table's trigger.
  ASSERT_EQ(s.setSQL("SELECT table_name, column_name, owner FROM all_sdo_geor_sysdata "
                     "WHERE raster_id = :1 AND rdt_table_name = :2"),
            0u);
  const int rid = 12;
  ASSERT_EQ(s.bindVar(&rid, 4, SQLT_INT), 0u);
  ASSERT_EQ(s.bindVar("IMAGES_RDT", 10, SQLT_CHR), 0u);
  char table[34], column[1026], owner[34];
  ASSERT_EQ(s.defineVar(table, 33, SQLT_CHR), 0u);
  ASSERT_EQ(s.defineVar(column, 1025, SQLT_CHR), 0u);
  ASSERT_EQ(s.defineVar(owner, 33, SQLT_CHR), 0u);
  // One iteration makes the execute deliver the first row into the three buffers, so they are read
  // below without a fetch.
  s.m_iters = 1;
  ASSERT_EQ(s.execute(), 0u) << log.all();
  EXPECT_STREQ(table, "IMAGES");
  EXPECT_STREQ(column, "RASTER");
  EXPECT_STREQ(owner, "SCOTT");

  // Renders for example (gt."RASTER").rasterID; the alias gt must match the one in the FROM and
  // UPDATE texts below.
  auto attr = [&](const char* a) { return d.objectAttribute("gt", "RASTER", a); };
  const std::string from = " FROM " + d.qualifiedName("SCOTT", "IMAGES") + " gt WHERE " + attr("rasterID") +
                           " = :1 AND " + attr("rasterDataTable") + " = :2";
  // The values bind to :1 and :2 in list order, the raster id first and then the table name. The
  // lambda refers to rid, so the id must stay in scope.
  auto byRaster = [&](const std::string& select) { return one(select, {rid, "IMAGES_RDT"}); };
  EXPECT_EQ(byRaster("SELECT XMLSERIALIZE(DOCUMENT " + attr("metadata") + " AS CLOB)" + from), kDocument);
  EXPECT_EQ(byRaster("SELECT SDO_GEOR.getID(gt.\"RASTER\")" + from), "Bob's image");
  EXPECT_EQ(byRaster("SELECT SDO_GEOR.getCompressionType(gt.\"RASTER\")" + from), "CV-OG3");

  // the metadata update sets attributes of the object column
  CVOCIStatement u(*cnx);
  ASSERT_EQ(u.initialize(), 0u);
  // SET needs the target form without the alias, while WHERE reads the same column through the
  // alias, hence the two different helpers in one statement.
  const std::string update = "UPDATE " + d.qualifiedName("SCOTT", "IMAGES") + " gt SET " +
                             d.objectAttributeTarget("gt", "RASTER", "rasterType") + " = 21001, " +
                             d.objectAttributeTarget("gt", "RASTER", "metadata") + " = XMLType(:1) WHERE " +
                             attr("rasterID") + " = :2 AND " + attr("rasterDataTable") + " = :3";
  ASSERT_EQ(u.setSQL(update.c_str()), 0u);
  // The offset is the length of the text up to and including <ID>, and 11 is the length of "Bob's
  // image". Changing the start of kDocument or its ID means changing these as well.
  const std::string doc2 =
      std::string(kDocument).replace(std::strlen("<georasterMetadata xmlns=\"http://xmlns."
                                                 "oracle.com/spatial/georaster\"><objectInfo><ID>"),
                                     11, "it's 'new'");
  ASSERT_EQ(u.bindVar(doc2.c_str(), (int32_t)doc2.size(), SQLT_CHR), 0u);
  ASSERT_EQ(u.bindVar(&rid, 4, SQLT_INT), 0u);
  ASSERT_EQ(u.bindVar("IMAGES_RDT", 10, SQLT_CHR), 0u);
  u.m_iters = 1;
  ASSERT_EQ(u.execute(), 0u) << log.all();
  EXPECT_EQ(byRaster("SELECT SDO_GEOR.getID(gt.\"RASTER\")" + from), "it's 'new'");

  // deleting the object removes its system data
  EXPECT_EQ(runSql(*cnx, "DELETE FROM " + d.qualifiedName("SCOTT", "IMAGES")).code, 0);
  // The test issues no commit itself; it ends the session before db looks at the outcome.
  EXPECT_EQ(cnx->disconnect(), 0u);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM mdsys.sdo_geor_sysdata_table"), "0");
}

TEST_F(FixtureSchema, BlockRowsCarryTheirRectangleAndBlobAndDeletingThemFreesTheBlob) {
  const std::string rdt = d.qualifiedName("SCOTT", "IMAGES_RDT");
  CVOCIStatement ins(*cnx);
  ASSERT_EQ(ins.initialize(), 0u);
  const std::string insert = "INSERT INTO " + rdt +
                             " VALUES (:1, :2, :3, :4, :5, SDO_GEOMETRY(2003, NULL, NULL, "
                             "SDO_ELEM_INFO_ARRAY(1,1003,3), SDO_ORDINATE_ARRAY(:6,:7,:8,:9)), EMPTY_BLOB())";
  ASSERT_EQ(ins.setSQL(insert.c_str()), 0u);
  // In column order: raster 12, pyramid level 0, band block 0, row block 1, column block 2, then
  // the rectangle with x first. With blocks of 256, column 2 spans 512 to 767 and row 1 spans 256
  // to 511.
  const int values[9] = {12, 0, 0, 1, 2, 512, 256, 767, 511};
  // The loop variable is a reference so that each bound address points into the array; a copy
  // would be gone by the time of the execute.
  for (const int& v : values) ASSERT_EQ(ins.bindVar(&v, 4, SQLT_INT), 0u);
  ins.m_iters = 1;
  ASSERT_EQ(ins.execute(), 0u) << log.all();
  // A row may have neither rectangle nor BLOB; this one, at level 3, is found again below by its
  // band block of -1.
  EXPECT_EQ(runSql(*cnx, "INSERT INTO " + rdt + " VALUES (12, 3, -1, -1, -1, NULL, NULL)").code, 0);

  OCILobLocator* loc = nullptr;
  ASSERT_EQ(OCIDescriptorAlloc(cnx->getEnvH(), reinterpret_cast<void**>(&loc), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
  CVOCIStatement sel(*cnx);
  ASSERT_EQ(sel.initialize(), 0u);
  const std::string select = "SELECT rasterBlock FROM " + rdt +
                             " WHERE rasterID = :1 AND bandBlockNumber = :2 AND rowBlockNumber = :3 AND "
                             "columnBlockNumber = :4 AND pyramidLevel = :5";
  ASSERT_EQ(sel.setSQL(select.c_str()), 0u);
  // The order follows this WHERE clause, with the pyramid level last, not second as in the insert.
  const int key[5] = {12, 0, 1, 2, 0};
  for (const int& v : key) ASSERT_EQ(sel.bindVar(&v, 4, SQLT_INT), 0u);
  // For a LOB the address of the locator pointer is defined, so the locator must be allocated
  // before this.
  ASSERT_EQ(sel.defineVar(&loc, 0, SQLT_BLOB), 0u);
  sel.m_iters = 1;
  ASSERT_EQ(sel.execute(), 0u) << log.all();
  // amt is the number of bytes to write, and the 1 in the call is the offset, which OCI counts
  // from one.
  ub4 amt = 5;
  ASSERT_EQ(OCILobWrite(cnx->getSvcCtxH(), cnx->getErrorH(), loc, &amt, 1, const_cast<char*>("block"), 5, OCI_ONE_PIECE,
                        nullptr, nullptr, 0, SQLCS_IMPLICIT),
            OCI_SUCCESS);
  ASSERT_EQ(cnx->disconnect(), 0u);

  // The backend stores the id of a large object in the column. It is kept as text because the row
  // that holds it is deleted later.
  const std::string blob = db.scalar("SELECT rasterblock FROM \"SCOTT\".\"IMAGES_RDT\" WHERE pyramidlevel = 0");
  const std::vector<uint8_t> bytes = db.loGet((uint32_t)std::stoul(blob));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "block");
  EXPECT_EQ(db.scalar("SELECT (blockmbr).sdo_ordinates::text || (blockmbr).sdo_elem_info::text || "
                      "(blockmbr).sdo_gtype FROM \"SCOTT\".\"IMAGES_RDT\" WHERE pyramidlevel = 0"),
            "{512,256,767,511}{1,1003,3}2003");
  EXPECT_EQ(db.scalar("SELECT pyramidlevel FROM \"SCOTT\".\"IMAGES_RDT\" WHERE bandblocknumber = -1"), "3");

  // The same connection object is opened again, as it was closed for the checks above.
  ASSERT_EQ(cnx->connect(), 0u);
  EXPECT_EQ(runSql(*cnx, "DELETE FROM " + rdt + " WHERE rasterID = 12").code, 0);
  ASSERT_EQ(cnx->disconnect(), 0u);
  // Deleting the row must also remove the large object, which would otherwise stay behind with
  // nothing referring to it.
  EXPECT_FALSE(db.loExists((uint32_t)std::stoul(blob)));
  OCIDescriptorFree(loc, OCI_DTYPE_LOB);
}

TEST_F(FixtureSchema, CataloguesAndCoordinateSystems) {
  // Names starting with BIN$ are those Oracle gives to dropped tables in its recycle bin.
  EXPECT_EQ(one("SELECT DISTINCT table_name FROM all_tab_columns WHERE data_type = 'SDO_GEORASTER'  AND "
                "table_name NOT LIKE 'BIN$%'",
                {}),
            "IMAGES");
  EXPECT_EQ(one("SELECT DISTINCT column_name FROM all_tab_columns WHERE data_type = 'SDO_GEORASTER' AND "
                "table_name = :1",
                {"IMAGES"}),
            "RASTER");
  EXPECT_EQ(one("SELECT COUNT(*) FROM MDSYS.sdo_geor_plugin_registry WHERE plugin_name = :1", {"CV-JP2"}), "1");
  const std::string wkt = one("SELECT wktext FROM MDSYS.cs_srs WHERE srid = :1", {32725});
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(wkt.rfind("PROJCS[\"WGS 84 / UTM zone 25S\"", 0), 0u) << wkt;
  EXPECT_NE(wkt.find("AUTHORITY[\"EPSG\",\"32725\"]"), std::string::npos);
  // the system's own tables are scott's; tiger has none
  EXPECT_EQ(one("SELECT count(*) FROM corvane_environment", {}), "0");
  auto tiger = logon("tiger");
  // The table is out of tiger's reach, reported as 942, whereas the system data view in the next
  // line answers for every user tested here.
  EXPECT_EQ(runSql(*tiger, "SELECT count(*) FROM corvane_environment").code, 942);
  EXPECT_EQ(runSql(*tiger, "SELECT count(*) FROM all_sdo_geor_sysdata").code, 0);
}
