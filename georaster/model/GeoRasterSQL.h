// The statements of the GeoRaster object and of its raster data table, in
// Oracle's form with the dialect-dependent pieces taken from a dialect
// (CVSqlDialect.h): the backend's renders what runs, Oracle's the text to
// review.
//
// Owner, table and column names enter the text only as quoted identifiers
// (embedded quotes doubled); every value is a placeholder the caller binds,
// in the order listed for each statement.
#pragma once

#include <string>

#include "georaster/db/CVSqlDialect.h"

namespace Corvane {

// table_name, column_name and owner of the object. Binds: raster id, raster
// data table name.
std::string makeSelectSysdataSQL(const CVSqlDialect& d);
// The WKT of a coordinate system. Binds: SRID.
std::string makeSelectWKTSQL(const CVSqlDialect& d);

// The metadata document as text. Binds: raster id, raster data table name.
std::string makeSelectMetadataSQL(const CVSqlDialect& d, const char* owner, const char* table, const char* column);
// Raster type 21001 and a new document. Binds: document text, raster id,
// raster data table name.
std::string makeUpdateMetadataSQL(const CVSqlDialect& d, const char* owner, const char* table, const char* column);
// The spatial extent as a rectangle. Binds: SRID (NULL for none), minimum
// X, minimum Y, maximum X, maximum Y, raster id, raster data table name.
std::string makeUpdateExtentSQL(const CVSqlDialect& d, const char* owner, const char* table, const char* column);

// Raster data table rows. rdt is the raster data table in owner's schema.
// Header level; binds: raster id.
std::string makeSelectHeaderLevelSQL(const CVSqlDialect& d, const char* owner, const char* rdt);
// Header row; binds: raster id, level.
std::string makeInsertHeaderRowSQL(const CVSqlDialect& d, const char* owner, const char* rdt);
// A block's BLOB; binds: raster id, band, row and column block numbers,
// and the pyramid level when matchLevel.
std::string makeSelectBlockSQL(const CVSqlDialect& d, const char* owner, const char* rdt, bool matchLevel);
// A block row with its rectangle and an empty BLOB; binds: raster id,
// level, band, row and column block numbers, x0, y0, x1, y1.
std::string makeInsertBlockSQL(const CVSqlDialect& d, const char* owner, const char* rdt);
// Every row of a raster; binds: raster id.
std::string makeDeleteRasterRowsSQL(const CVSqlDialect& d, const char* owner, const char* rdt);

}  // namespace Corvane
