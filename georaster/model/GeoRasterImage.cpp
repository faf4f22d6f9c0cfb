/*
 * Ties an image to one raster object in the database, named by its raster data table and raster
 * id. After initialize has stored the connection and created the block delegate, the owner, table
 * and column names are looked up on first demand and kept, while fetchWKT runs its own query at
 * each call. The name strings are heap copies made with strdup, so they are released with free,
 * whereas the delegate is an object that is deleted.
 */
#include "georaster/model/GeoRasterImage.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/xml/CVXMLPlatform.h"
#include "georaster/blocks/RasterDataTableDelegate.h"
#include "georaster/db/CVOCIStatement.h"
#include "georaster/model/GeoRasterSQL.h"
#include "georaster/model/GeoRasterStatus.h"

namespace Corvane {

// Changes only the letters a to z, whatever the locale. The result is the caller's to free; null
// means null input or no memory.
char* strdupUpper(const char* text) {
  if (text == nullptr) return nullptr;
  char* copy = strdup(text);
  if (copy == nullptr) return nullptr;
  for (char* p = copy; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
  return copy;
}

GeoRasterImage* GeoRasterImage::create() { return new (std::nothrow) GeoRasterImage(); }

GeoRasterImage::~GeoRasterImage() {
  std::free(m_rasterDataTable);
  std::free(m_owner);
  std::free(m_tableName);
  std::free(m_columnName);
  std::free(m_id);
  delete m_delegate;
  // Only the start this image made is stopped: an image that never started
  // the library must not end it under others.
  if (m_xmlStarted) xmlLibraryStop(logWriter());
}

CV_STATUS GeoRasterImage::initialize(CVOCIConnection& connection, const char* rasterDataTable, int64_t rasterId,
                                     uint32_t srid) {
  if (!m_xmlStarted) {
    m_xmlStarted = true;  // counted even when it failed, so the stop balances it
    xmlLibraryStart(connection.getLogWriter());
  }
  m_connection = &connection;
  char* table = strdupUpper(rasterDataTable);
  // The old name is released only after the new copy exists, so running out of memory here keeps
  // the former table name.
  if (table == nullptr) return CV_OUT_OF_MEMORY;
  std::free(m_rasterDataTable);
  m_rasterDataTable = table;
  m_rasterId = rasterId;
  delete m_delegate;
  m_delegate = new (std::nothrow) RasterDataTableDelegate(&connection, this);
  if (m_delegate == nullptr) return CV_OUT_OF_MEMORY;
  const CV_STATUS s = m_delegate->initialize();
  if (s != CV_OK) return s;
  m_srid = srid;
  // Comes last because it also empties the image's metadata database, leaving it ready for the
  // properties to be loaded.
  return setStreamDelegate(m_delegate);
}

CV_STATUS GeoRasterImage::lookupSysdata() {
  if (m_owner != nullptr && m_tableName != nullptr && m_columnName != nullptr) return CV_OK;
  // Both parts of the object's key come from initialize, so a lookup before it is reported as a
  // call out of order.
  if (m_connection == nullptr || m_rasterDataTable == nullptr) return CV_OCI_ORDER;
  CVOCIStatement st(*m_connection);
  CV_STATUS s = prepareStatement(st, logWriter(), [] { return makeSelectSysdataSQL(backendDialect()); });
  if (s != CV_OK || (s = bindObjectRow(st)) != CV_OK) return s;
  // Each buffer one byte longer than its value, for the terminator.
  char table[33 + 1] = {}, column[1025 + 1] = {}, owner[33 + 1] = {};
  if ((s = st.defineVar(table, 33, SQLT_CHR)) != CV_OK || (s = st.defineVar(column, 1025, SQLT_CHR)) != CV_OK ||
      (s = st.defineVar(owner, 33, SQLT_CHR)) != CV_OK)
    return s;
  // One iteration: the execution fetches the first row; no row fails it.
  st.m_iters = 1;
  if ((s = st.execute()) != CV_OK) return s;
  // All three copies are made before any member changes, so the names are replaced together or not
  // at all. The failure path may free null pointers, which does nothing.
  char* t = strdupUpper(table);
  char* c = strdupUpper(column);
  char* o = strdupUpper(owner);
  if (t == nullptr || c == nullptr || o == nullptr) {
    std::free(t);
    std::free(c);
    std::free(o);
    return CV_OUT_OF_MEMORY;
  }
  std::free(m_tableName);
  std::free(m_columnName);
  std::free(m_owner);
  m_tableName = t;
  m_columnName = c;
  m_owner = o;
  return CV_OK;
}

CV_STATUS GeoRasterImage::bindObjectRow(CVOCIStatement& st) {
  // The raster id is bound first and the table name second; the statement's placeholders have to
  // follow that order.
  const CV_STATUS s = st.bindVar(&m_rasterId, sizeof m_rasterId, SQLT_INT);
  if (s != CV_OK) return s;
  // The length leaves out the terminator: "RDT_1" is bound as 5 bytes.
  return st.bindVar(m_rasterDataTable, (int32_t)std::strlen(m_rasterDataTable), SQLT_CHR);
}

CV_STATUS GeoRasterImage::getRasterDataTable(const char** out) {
  // The name itself is known since initialize, but it is handed out only when the lookup succeeds.
  // The pointer stays the image's property.
  const CV_STATUS s = lookupSysdata();
  if (s != CV_OK) return s;
  *out = m_rasterDataTable;
  return CV_OK;
}

CV_STATUS GeoRasterImage::getOwner(const char** out) {
  const CV_STATUS s = lookupSysdata();
  if (s != CV_OK) return s;
  *out = m_owner;
  return CV_OK;
}

void GeoRasterImage::setID(const char* text) {
  std::free(m_id);
  // Null clears the id.
  m_id = text ? strdup(text) : nullptr;
}

CV_STATUS GeoRasterImage::fetchWKT(uint32_t srid, char** out) {
  if (m_connection == nullptr) return CV_OCI_ORDER;
  CVOCIStatement st(*m_connection);
  CV_STATUS s = prepareStatement(st, logWriter(), [] { return makeSelectWKTSQL(backendDialect()); });
  if (s != CV_OK) return s;
  // The caller owns the buffer from here on, whatever follows.
  char* wkt = static_cast<char*>(std::calloc(CV_GEOR_MAX_WKT + 1, 1));
  // Failures up to here leave the caller's pointer untouched. Later ones leave it set, so the
  // caller must free the buffer even when the status is an error.
  if (wkt == nullptr) return CV_OUT_OF_MEMORY;
  *out = wkt;
  const uint32_t id = srid;
  if ((s = st.bindVar(&id, sizeof id, SQLT_UIN)) != CV_OK) return s;
  // The size given is one less than the allocation, and calloc has zeroed the buffer, so the text
  // stays terminated even at full length.
  if ((s = st.defineVar(wkt, (int32_t)CV_GEOR_MAX_WKT, SQLT_CHR)) != CV_OK) return s;
  st.m_iters = 1;
  return st.execute();
}

}  // namespace Corvane
