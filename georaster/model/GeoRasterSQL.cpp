/*
 * Builds the SQL text that finds a GeoRaster object, reads and updates its attributes, and reads,
 * adds and deletes rows of its raster data table. The builders keep no state and run nothing: they
 * join fixed text with names rendered by the dialect. Statements on the object table share the
 * alias gt, which objectTable declares and objectRow relies on. Placeholders are numbered in
 * textual order, so moving a clause means renumbering them and the caller's binds.
 */
#include "georaster/model/GeoRasterSQL.h"

namespace Corvane {

namespace {

// The condition naming one object row by both attributes of its GeoRaster
// object, with the two placeholders given.
std::string objectRow(const CVSqlDialect& d, const char* column, const char* idSlot, const char* rdtSlot) {
  // The slots are parameters because SET binds come first: the pair is :1 and :2 in the select, :2
  // and :3 after the document, :6 and :7 after the five extent values.
  return " WHERE " + d.objectAttribute("gt", column, "rasterID") + " = " + idSlot + " AND " +
         d.objectAttribute("gt", column, "rasterDataTable") + " = " + rdtSlot;
}

std::string objectTable(const CVSqlDialect& d, const char* owner, const char* table) {
  return d.qualifiedName(owner, table) + " gt";
}

// One exterior ring (1003) given as a rectangle (3), so the ordinates that follow are two opposite
// corners, four numbers.
const char kRectangle[] = "SDO_ELEM_INFO_ARRAY(1, 1003, 3), ";

}  // namespace

std::string makeSelectSysdataSQL(const CVSqlDialect&) {
  return "SELECT table_name, column_name, owner FROM all_sdo_geor_sysdata WHERE raster_id = :1 AND "
         "rdt_table_name = :2";
}

std::string makeSelectWKTSQL(const CVSqlDialect&) { return "SELECT wktext FROM MDSYS.cs_srs WHERE srid = :1"; }

std::string makeSelectMetadataSQL(const CVSqlDialect& d, const char* owner, const char* table, const char* column) {
  return "SELECT XMLSERIALIZE(DOCUMENT " + d.objectAttribute("gt", column, "metadata") + " AS CLOB) FROM " +
         objectTable(d, owner, table) + objectRow(d, column, ":1", ":2");
}

// 21001 is a literal and takes no bind. The SET side uses objectAttributeTarget, since a dialect
// may write an assigned attribute differently from one it reads.
std::string makeUpdateMetadataSQL(const CVSqlDialect& d, const char* owner, const char* table, const char* column) {
  return "UPDATE " + objectTable(d, owner, table) + " SET " + d.objectAttributeTarget("gt", column, "rasterType") +
         " = 21001, " + d.objectAttributeTarget("gt", column, "metadata") + " = XMLType(:1)" +
         objectRow(d, column, ":2", ":3");
}

std::string makeUpdateExtentSQL(const CVSqlDialect& d, const char* owner, const char* table, const char* column) {
  return "UPDATE " + objectTable(d, owner, table) + " SET " + d.objectAttributeTarget("gt", column, "spatialExtent") +
         " = SDO_GEOMETRY(2003, :1, NULL, " + kRectangle + "SDO_ORDINATE_ARRAY(:2, :3, :4, :5))" +
         objectRow(d, column, ":6", ":7");
}

// Block numbers of -1 in all three columns mark the header row, as makeInsertHeaderRowSQL writes
// it.
std::string makeSelectHeaderLevelSQL(const CVSqlDialect& d, const char* owner, const char* rdt) {
  return "SELECT pyramidLevel FROM " + d.qualifiedName(owner, rdt) +
         " WHERE rasterID = :1 AND bandBlockNumber = -1 AND rowBlockNumber = -1 AND columnBlockNumber = -1";
}

std::string makeInsertHeaderRowSQL(const CVSqlDialect& d, const char* owner, const char* rdt) {
  return "INSERT INTO " + d.qualifiedName(owner, rdt) +
         " (rasterID, pyramidLevel, bandBlockNumber, rowBlockNumber, columnBlockNumber, blockMBR, rasterBlock) "
         "VALUES (:1, :2, -1, -1, -1, NULL, NULL)";
}

// Without matchLevel the caller binds four values, not five, and blocks with the same numbers at
// different levels all match.
std::string makeSelectBlockSQL(const CVSqlDialect& d, const char* owner, const char* rdt, bool matchLevel) {
  return "SELECT rasterBlock FROM " + d.qualifiedName(owner, rdt) +
         " WHERE rasterID = :1 AND bandBlockNumber = :2 AND rowBlockNumber = :3 AND columnBlockNumber = :4" +
         (matchLevel ? " AND pyramidLevel = :5" : "");
}

// EMPTY_BLOB() rather than NULL gives the row a locator through which the block data can then be
// written.
std::string makeInsertBlockSQL(const CVSqlDialect& d, const char* owner, const char* rdt) {
  return "INSERT INTO " + d.qualifiedName(owner, rdt) +
         " (rasterID, pyramidLevel, bandBlockNumber, rowBlockNumber, columnBlockNumber, blockMBR, rasterBlock) "
         "VALUES (:1, :2, :3, :4, :5, SDO_GEOMETRY(2003, NULL, NULL, " +
         kRectangle + "SDO_ORDINATE_ARRAY(:6, :7, :8, :9)), EMPTY_BLOB())";
}

// With no condition on block numbers, the header row goes too.
std::string makeDeleteRasterRowsSQL(const CVSqlDialect& d, const char* owner, const char* rdt) {
  return "DELETE FROM " + d.qualifiedName(owner, rdt) + " WHERE rasterID = :1";
}

}  // namespace Corvane
