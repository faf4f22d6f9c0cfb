/*
 * Runs the catalogue queries behind the browse dialog and the plug-in check. A builder makes each
 * statement's text, and runBrowseQuery drives every list query: it prepares, binds, executes,
 * defines, counts and reads the rows. Each query function owns the buffers the fetches write into;
 * its row lambda inspects the indicators first, then passes the values to the caller's callback.
 * checkCompressionPlugins chains these queries from tables to columns to compressions, and looks
 * up each distinct compression once. Running out of memory in a list query or its callback becomes
 * a status at the function's edge.
 */
#include "browsecommand/catalogue/CVBrowseCatalogue.h"

#include <cstring>
#include <new>
#include <set>

#include "foundation/support/CVLogger.h"
#include "georaster/db/CVOCILog.h"
#include "georaster/db/CVOCIStatement.h"

namespace Corvane {

namespace {

const char kGeoRasterType[] = "'SDO_GEORASTER'";
// Both the object list and the compression list filter with this pattern, so the plug-in check
// covers the same kind of objects as the list shows.
const char kSystemCompressions[] = "'CV-%'";
const char kRecycledTables[] = "'BIN$%'";  // Oracle's recycle bin renames dropped tables so

}  // namespace

std::string browseTablesSQL(const CVSqlDialect&) {
  // all_tab_columns has one row per column, so without DISTINCT a table with two GeoRaster columns
  // would be listed twice.
  return std::string("SELECT DISTINCT owner, table_name FROM all_tab_columns WHERE data_type = ") + kGeoRasterType +
         "  AND table_name NOT LIKE " + kRecycledTables + " ORDER BY owner, table_name";
}

std::string browseColumnsSQL(const CVSqlDialect&) {
  return std::string("SELECT DISTINCT column_name FROM all_tab_columns WHERE data_type = ") + kGeoRasterType +
         " AND owner = :1 AND table_name = :2 ORDER BY column_name";
}

std::string browseObjectsSQL(const CVSqlDialect& d, const char* owner, const char* table, const char* column) {
  // Oracle reaches attributes and functions of an object column only through a table alias, hence
  // gt. The select order (raster id, raster data table, name) must match the order of the outputs
  // in queryBrowseObjects.
  const std::string id = d.objectAttribute("gt", column, "rasterID");
  const std::string rdt = d.objectAttribute("gt", column, "rasterDataTable");
  const std::string object = "gt." + d.identifier(column);
  return "SELECT " + id + ", " + rdt + ", SDO_GEOR.getID(" + object + ") FROM " + d.qualifiedName(owner, table) +
         " gt WHERE SDO_GEOR.getCompressionType(" + object + ") LIKE " + kSystemCompressions + " ORDER BY " + rdt +
         ", " + id;
}

std::string browseCompressionsSQL(const CVSqlDialect& d, const char* owner, const char* table, const char* column) {
  // The same expression is selected and filtered; ORDER BY 1 sorts by it without writing it a
  // third time.
  const std::string compression = "SDO_GEOR.getCompressionType(gt." + d.identifier(column) + ")";
  return "SELECT DISTINCT " + compression + " FROM " + d.qualifiedName(owner, table) + " gt WHERE " + compression +
         " LIKE " + kSystemCompressions + " ORDER BY 1";
}

std::string pluginCountSQL(const CVSqlDialect&) {
  return "SELECT COUNT(*) FROM MDSYS.sdo_geor_plugin_registry WHERE plugin_name = :1";
}

namespace {

// One bound text, borrowed: the string must stay alive and unchanged until the statement has
// executed.
struct Input {
  const std::string* text;
};

// One select-list column: where its value goes, how many bytes may be written, and its SQLT type.
// For texts the size excludes the byte kept for the terminating zero.
struct Output {
  void* value;
  int32_t size;
  uint16_t type;
};

// A value cut to its buffer is what ORA-01406 reports; the layer answers
// the fetch with 53344, as it does for a real failure.
bool lastFetchWasCut(CVOCIConnection& cnx) { return CVOCIMessage(cnx.getErrorH()).code == 1406; }

// A value cut to its buffer: the indicator holds its full length.
bool isCut(const CVOCIStatement& s, uint32_t position) {
  // OCI sets the indicator to 0 for a whole value, to -1 for NULL, to the full length for a cut
  // one, and to -2 when that length does not fit the indicator. A 130-byte name in a 128-byte
  // define gives 130.
  const int16_t ind = s.indicator(position);
  return ind > 0 || ind == -2;
}
bool isNull(const CVOCIStatement& s, uint32_t position) { return s.indicator(position) == -1; }

// The protocol every list query follows (see the header).
CV_STATUS runBrowseQuery(CVOCIConnection& cnx, const std::function<std::string()>& makeSql,
                         const std::vector<Input>& inputs, const std::vector<Output>& outputs,
                         const std::function<CV_STATUS(CVOCIStatement&)>& row) {
  // Buffers named in outputs belong to the caller and must outlive this statement, since each
  // fetch writes into them.
  CVOCIStatement s(cnx);
  CV_STATUS st = prepareStatement(s, cnx.getLogWriter(), makeSql);
  if (st != CV_OK) return st;
  // Binding goes by position: the first input is :1, the second :2.
  for (const Input& in : inputs) {
    st = s.bindVar(in.text->data(), (int32_t)in.text->size(), SQLT_CHR);
    if (st != CV_OK) return st;
  }
  // Must be set before execute, because fetching the last row and then going back to the first
  // needs a scrollable cursor.
  s.m_scroll = true;
  st = s.execute();
  if (st != CV_OK) return st;
  for (const Output& out : outputs) {
    st = s.defineVar(out.value, out.size, out.type);
    if (st != CV_OK) return st;
  }
  // An empty result answers CV_OCI_NO_MORE_DATA here. That is no failure: the count is then 0, the
  // loop below does not run and the query succeeds.
  st = s.fetch(OCI_FETCH_LAST);
  // Asked straight after the fetch, while the error handle still holds that fetch's error.
  if (st == CV_OCI_FETCH && lastFetchWasCut(cnx)) st = CV_OK;  // the last row is looked at again below
  if (st != CV_OK && st != CV_OCI_NO_MORE_DATA) return st;
  uint32_t n = 0;
  st = s.getRowCount(n);
  if (st != CV_OK) return st;
  // Integer division: 12 rows give a prefetch of 2, fewer than 5 rows give 0.
  st = s.setPrefetch(n / 5, kBrowsePrefetchMemory);
  if (st != CV_OK) return st;
  // The status is judged inside the loop, so with n = 0 the outcome of this fetch does not matter.
  st = s.fetch(OCI_FETCH_FIRST);
  for (uint32_t i = 0; i < n; ++i) {
    if (st == CV_OCI_FETCH && lastFetchWasCut(cnx))
      s.cinchDefineVars();  // terminated at the cut; the row callback decides
    else if (st != CV_OK)
      return st;  // 53347 before n rows, or a failure
    st = row(s);
    if (st != CV_OK) return st;
    // Its status is judged at the top of the next round. After row n there is no next round, so
    // running past the end is not reported.
    st = s.fetch(OCI_FETCH_NEXT);
  }
  return CV_OK;
}

// Names that did not fit their define leave the list, logged.
void logSkipped(CVOCIConnection& cnx, const char* what, const char* start) {
  // Prints at most 40 bytes of the name, enough to find it without flooding the log.
  CVLogger(cnx.getLogWriter())
      .error("browse list: a %s starting \"%.40s\" is longer than %d bytes and is left out", what, start,
             (int)kBrowseNameDefine);
}

// A cut text ends on a whole UTF-8 character.
void endOnCharacter(char* text) {
  // Steps back over the continuation bytes to the last lead byte and compares the bytes present
  // with those its character needs. For "ab" followed by E2 82, n is 4 and keep stops at 3; lead
  // E2 needs 3 bytes but only 2 are there, so the text is ended at 2, leaving "ab". A text ending
  // in a whole character is unchanged.
  size_t n = std::strlen(text);
  size_t keep = n;
  while (keep > 0 && ((unsigned char)text[keep - 1] & 0xC0) == 0x80) --keep;  // continuation bytes
  if (keep > 0) {
    const unsigned char lead = (unsigned char)text[keep - 1];
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (n - (keep - 1) < need) n = keep - 1;  // the last character is incomplete
  }
  text[n] = 0;
}

// Runs f and turns std::bad_alloc into CV_OUT_OF_MEMORY, also when a caller's row callback throws
// it; the statement is destroyed on the way out. Other exceptions pass through.
template <class F>
CV_STATUS guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

}  // namespace

CV_STATUS queryBrowseTables(CVOCIConnection& cnx, const std::function<CV_STATUS(const CVBrowseTable&)>& row) {
  return guarded([&]() -> CV_STATUS {
    char owner[kBrowseNameDefine + 1] = {}, table[kBrowseNameDefine + 1] = {};
    // One object serves all rows and is overwritten by the next, so a callback that wants to keep
    // a row must copy it.
    CVBrowseTable t;
    return runBrowseQuery(
        cnx, [&] { return browseTablesSQL(backendDialect()); }, {},
        {{owner, kBrowseNameDefine, SQLT_CHR}, {table, kBrowseNameDefine, SQLT_CHR}}, [&](CVOCIStatement& s) -> CV_STATUS {
          // Answering CV_OK without calling row drops this row and lets the query go on; any other
          // status would end it.
          if (isNull(s, 0) || isNull(s, 1)) return CV_OK;
          if (isCut(s, 0) || isCut(s, 1)) {
            logSkipped(cnx, "table", isCut(s, 1) ? table : owner);
            return CV_OK;
          }
          t.owner = owner;
          t.table = table;
          return row(t);
        });
  });
}

CV_STATUS queryBrowseColumns(CVOCIConnection& cnx, const CVBrowseTable& table,
                             const std::function<CV_STATUS(const char* column)>& row) {
  return guarded([&]() -> CV_STATUS {
    char column[kBrowseNameDefine + 1] = {};
    // Owner first, then table, to match :1 and :2 in browseColumnsSQL.
    return runBrowseQuery(
        cnx, [&] { return browseColumnsSQL(backendDialect()); }, {{&table.owner}, {&table.table}},
        {{column, kBrowseNameDefine, SQLT_CHR}}, [&](CVOCIStatement& s) -> CV_STATUS {
          if (isNull(s, 0)) return CV_OK;
          if (isCut(s, 0)) {
            logSkipped(cnx, "column", column);
            return CV_OK;
          }
          // The pointer leads into the fetch buffer and holds this name only until the callback
          // returns.
          return row(column);
        });
  });
}

CV_STATUS queryBrowseObjects(CVOCIConnection& cnx, const CVBrowseTable& table, const char* column,
                             const std::function<CV_STATUS(const CVBrowseObject&)>& row) {
  // Answered before any SQL is built, because the builder would otherwise receive the null pointer
  // as a column name.
  if (column == nullptr) return CV_OCI_ORDER;
  return guarded([&]() -> CV_STATUS {
    // Fetched in Oracle's own number form and converted per row, so that an id out of range shows
    // up as a status.
    OCINumber id;
    char rdt[kBrowseNameDefine + 1] = {}, name[kBrowseIdDefine + 1] = {};
    CVBrowseObject o;
    return runBrowseQuery(
        cnx, [&] { return browseObjectsSQL(backendDialect(), table.owner.c_str(), table.table.c_str(), column); },
        {}, {{&id, (int32_t)sizeof id, SQLT_VNU}, {rdt, kBrowseNameDefine, SQLT_CHR}, {name, kBrowseIdDefine, SQLT_CHR}},
        [&](CVOCIStatement& s) -> CV_STATUS {
          // An object without a raster id or raster data table cannot be
          // opened (nor named in a file): it is not listed.
          if (isNull(s, 0) || isNull(s, 1)) return CV_OK;
          if (isCut(s, 1)) {
            logSkipped(cnx, "raster data table", rdt);
            return CV_OK;
          }
          int64_t value = 0;
          // A raster id that does not fit 64 bits ends the whole query, unlike a name that is too
          // long, which only drops its row.
          if (CV_OCI_CALL(cnx.getLogWriter(), cnx.getErrorH(),
                          OCINumberToInt(cnx.getErrorH(), &id, sizeof value, OCI_NUMBER_SIGNED, &value)) != OCI_SUCCESS)
            return CV_OCI_NUMBER_TO_INT;
          // The object name is kept even when cut, unlike the raster data table, which must be
          // complete for the object to be opened.
          if (isCut(s, 2)) endOnCharacter(name);
          o.rasterId = value;
          o.rasterDataTable = rdt;
          // For NULL the buffer may still hold an earlier row's name, so the indicator decides and
          // not the text.
          o.name = isNull(s, 2) ? "" : name;
          return row(o);
        });
  });
}

CV_STATUS queryBrowseCompressions(CVOCIConnection& cnx, const CVBrowseTable& table, const char* column,
                                  const std::function<CV_STATUS(const char* compression)>& row) {
  if (column == nullptr) return CV_OCI_ORDER;
  return guarded([&]() -> CV_STATUS {
    char compression[kBrowseNameDefine + 1] = {};
    return runBrowseQuery(
        cnx,
        [&] { return browseCompressionsSQL(backendDialect(), table.owner.c_str(), table.table.c_str(), column); }, {},
        {{compression, kBrowseNameDefine, SQLT_CHR}}, [&](CVOCIStatement& s) -> CV_STATUS {
          if (isNull(s, 0)) return CV_OK;
          if (isCut(s, 0)) {
            logSkipped(cnx, "compression", compression);
            return CV_OK;
          }
          return row(compression);
        });
  });
}

CV_STATUS checkPluginRegistered(CVOCIConnection& cnx, const char* pluginName) {
  if (pluginName == nullptr) return CV_OUT_OF_MEMORY;  // a name that could not be made
  CVOCIStatement s(cnx);
  CV_STATUS st = prepareStatement(s, cnx.getLogWriter(), [] { return pluginCountSQL(backendDialect()); });
  if (st != CV_OK) return st;
  st = s.bindVar(pluginName, (int32_t)std::strlen(pluginName), SQLT_CHR);
  if (st != CV_OK) return st;
  int32_t count = 0;
  // Defined before execute, the other way round from runBrowseQuery: with m_iters = 1 the execute
  // itself fetches the row and writes count.
  st = s.defineVar(&count, (int32_t)sizeof count, SQLT_INT);
  if (st != CV_OK) return st;
  s.m_iters = 1;  // fetches the one row
  // count starts at 0, so a missing plug-in and an execute that fails both end here with the same
  // status.
  if (s.execute() != CV_OK || count <= 0) return CV_OCI_PLUGIN_MISSING;
  return CV_OK;
}

CV_STATUS checkCompressionPlugins(CVOCIConnection& cnx, std::vector<std::string>* missing) {
  return guarded([&]() -> CV_STATUS {
    // Each list is collected in full before the next query starts, so no cursor stays open while
    // another statement runs on the connection.
    std::vector<CVBrowseTable> tables;
    CV_STATUS st = queryBrowseTables(cnx, [&](const CVBrowseTable& t) -> CV_STATUS {
      tables.push_back(t);
      return CV_OK;
    });
    if (st != CV_OK) return st;
    // A set, so a compression used by many columns is looked up once, and the lookups run in name
    // order, which settles which failure counts as the first.
    std::set<std::string> used;
    for (const CVBrowseTable& t : tables) {
      std::vector<std::string> columns;
      st = queryBrowseColumns(cnx, t, [&](const char* c) -> CV_STATUS {
        columns.push_back(c);
        return CV_OK;
      });
      if (st != CV_OK) return st;
      for (const std::string& c : columns) {
        st = queryBrowseCompressions(cnx, t, c.c_str(), [&](const char* compression) -> CV_STATUS {
          used.insert(compression);
          return CV_OK;
        });
        if (st != CV_OK) return st;
      }
    }
    // Keeps the first failure while the loop goes on. If A and C are missing and B is registered,
    // the result is CV_OCI_PLUGIN_MISSING and missing receives both A and C.
    CV_STATUS result = CV_OK;
    for (const std::string& plugin : used) {
      st = checkPluginRegistered(cnx, plugin.c_str());
      if (st == CV_OK) continue;
      // Other failures say nothing about the plug-in, so they reach the result without a name
      // being recorded.
      if (st == CV_OCI_PLUGIN_MISSING) {
        CVLogger(cnx.getLogWriter()).error("the GeoRaster plug-in \"%s\" is not registered in the database", plugin.c_str());
        if (missing != nullptr) missing->push_back(plugin);
      }
      if (result == CV_OK) result = st;
    }
    return result;
  });
}

}  // namespace Corvane
