// The catalogue queries of the browse command: which tables hold GeoRaster
// columns, which GeoRaster columns a table has, which GeoRaster objects of a
// column are compressed with one of the system's types ("CV-%"), and
// whether the database has the GeoRaster plug-ins of those compressions.
//
// Each statement is written once, in Oracle's form, by a builder that takes
// its dialect-dependent pieces from a dialect (CVSqlDialect.h): oracleDialect
// gives the reviewable text, backendDialect what runs. Owner, table and
// column names are the ones the catalogue itself listed; they enter a
// statement only as quoted identifiers, every other value is bound.
//
// Tables are listed with their owner and read as "OWNER"."TABLE", so a
// table of another schema is read from that schema, and equal names of two
// owners stay two entries. Names are fetched into buffers for identifiers
// of up to 128 bytes (today's Oracle limit); a row whose name does not fit
// even so is left out and logged, and the rows after it are still listed.
// An object name (SDO_GEOR.getID) longer than 1024 bytes is shown cut.
//
// Every list query runs the same way: as a scrollable read-only cursor, it
// fetches the last row to learn the row count n, sets the prefetch to n / 5
// rows within 112640 bytes, then reads rows 1 to n; it succeeds when it has
// read n rows. The row callbacks are called in order; a callback's non-zero
// status ends the query with that status. A failed query has called back
// the rows it read before the failure.
//
// Failures are the statement's statuses (53322, 53323, 53320, 53318, 53315,
// 53316, 53345, 53344, 53347 for fewer rows than counted), 8 when a text
// cannot be made, 53342 when a raster id is not a 64-bit integer. The
// connection's log writer, when it has one, receives the statement logs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "georaster/db/CVSqlDialect.h"

namespace Corvane {

class CVOCIConnection;

// Sizes of the fetched values in bytes: names up to 128 (identifiers of
// today's Oracle), object ids up to 1024; the buffers hold one byte more,
// for the terminating zero.
constexpr int32_t kBrowseNameDefine = 128;
constexpr int32_t kBrowseIdDefine = 1024;
constexpr uint32_t kBrowsePrefetchMemory = 112640;

// The statements, in the dialect's form.
std::string browseTablesSQL(const CVSqlDialect& d);
std::string browseColumnsSQL(const CVSqlDialect& d);
std::string browseObjectsSQL(const CVSqlDialect& d, const char* owner, const char* table, const char* column);
std::string browseCompressionsSQL(const CVSqlDialect& d, const char* owner, const char* table, const char* column);
std::string pluginCountSQL(const CVSqlDialect& d);

// One table with GeoRaster columns, and one listed GeoRaster object.
struct CVBrowseTable {
  std::string owner;
  std::string table;
};
struct CVBrowseObject {
  int64_t rasterId = 0;
  std::string rasterDataTable;
  std::string name;  // SDO_GEOR.getID; "" when the object has none
};

// Tables (owner, then name, in order); columns of one table (in name
// order); the "CV-%" objects of one column, ordered by raster data table,
// then raster id; the distinct "CV-%" compressions of one column.
CV_STATUS queryBrowseTables(CVOCIConnection& cnx, const std::function<CV_STATUS(const CVBrowseTable&)>& row);
CV_STATUS queryBrowseColumns(CVOCIConnection& cnx, const CVBrowseTable& table,
                             const std::function<CV_STATUS(const char* column)>& row);
CV_STATUS queryBrowseObjects(CVOCIConnection& cnx, const CVBrowseTable& table, const char* column,
                             const std::function<CV_STATUS(const CVBrowseObject&)>& row);
CV_STATUS queryBrowseCompressions(CVOCIConnection& cnx, const CVBrowseTable& table, const char* column,
                                  const std::function<CV_STATUS(const char* compression)>& row);

// 0 when the GeoRaster plug-in of that name is registered in the database
// (MDSYS.sdo_geor_plugin_registry); 53333 when it is not or the count
// cannot be read; 53322, 53323, 53320, 53315 from the statement; 8.
CV_STATUS checkPluginRegistered(CVOCIConnection& cnx, const char* pluginName);

// The plug-ins the browse command needs: one per "CV-%" compression that
// the objects it can list use (the plug-in of a compression has the
// compression's name). 0 when each is registered, also when no such object
// exists; 53333 for the first one missing (logged with its name); the
// status of a catalogue query that fails. missing, when given, receives the
// names of every missing plug-in.
CV_STATUS checkCompressionPlugins(CVOCIConnection& cnx, std::vector<std::string>* missing = nullptr);

}  // namespace Corvane
