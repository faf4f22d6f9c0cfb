// Settings and the diagnostic log of the GeoRaster component.
//
// A setting comes from the process environment; when the environment lacks
// it and DBORVIX_CHECK_DB_FOR_CONFIG is exactly "TRUE", from the first row
// of the table corvane_environment (variable, value) that the connection's
// login sees. Nothing is cached. Values hold at most 1023 characters: a
// longer one, from the environment or the table, is cut to 1023.
//
// The log (dbLog) goes to the given stdio stream when DBORVIX_LOGGING is
// exactly "FILE", into the table dborvix_log (message) when it is exactly
// "TABLE" (not committed: the line stays in the connection's transaction),
// nowhere otherwise. Messages are cut at 1023 characters. Callers ignore
// dbLog's status: a log line never stops an operation.
//
// Both run statements on the connection, which must be logged on for the
// table lookups; the caller holds the connection's mutex.
#pragma once

#include <cstdio>
#include <string>

#include "foundation/support/CVLogger.h"
#include "georaster/db/CVOCIConnection.h"
#include "georaster/db/CVSqlDialect.h"

namespace Corvane {

constexpr size_t CV_DB_SETTING_SIZE = 1024;  // the value buffer, terminator included

// value: null when the setting is not set (left untouched), else a new
// 1024-byte buffer the caller frees. 0, 8, 53318, 53322, 53323, 53315,
// 53320, 3001 for a null name or out pointer.
CV_STATUS getDbSetting(CVOCIConnection& cnx, const char* name, char** value);

// 0, or the failure of the DBORVIX_LOGGING lookup, 8, 53318, 53322, 53323.
CV_STATUS dbLog(CVOCIConnection& cnx, FILE* stream, const char* format, ...) CV_PRINTF_FORMAT(3, 4);

// The statements, in the dialect given.
std::string makeSelectSettingSQL(const CVSqlDialect& dialect);
std::string makeInsertLogSQL(const CVSqlDialect& dialect);

}  // namespace Corvane
