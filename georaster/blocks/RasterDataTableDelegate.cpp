/*
 * Stores and finds the BLOBs of one raster through SQL on its raster data table and turns each
 * into an open stream. Creating a block inserts its row, selects the row back for its LOB locator,
 * picks a stream kind and wraps the locator; opening a block skips the insert, and a temporary
 * stream skips the SQL. The metadata calls only build a key and take the same paths. A locator
 * lives in a LocatorHolder until makeStream takes it over, so an early return before that frees
 * it. The kinds and exponent last chosen are remembered so that only changes are logged.
 */
#include "georaster/blocks/RasterDataTableDelegate.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "georaster/db/CVDbSettings.h"
#include "georaster/db/CVOCIStatement.h"
#include "georaster/db/OCIStream.h"
#include "georaster/model/GeoRasterImage.h"
#include "georaster/model/GeoRasterSQL.h"
#include "georaster/model/GeoRasterStatus.h"

namespace Corvane {

namespace {

// Frees a LOB locator unless it was handed on.
class LocatorHolder {
 public:
  LocatorHolder() {}
  ~LocatorHolder() {
    if (m_locator != nullptr) OCIDescriptorFree(m_locator, OCI_DTYPE_LOB);
  }
  LocatorHolder(const LocatorHolder&) = delete;
  LocatorHolder& operator=(const LocatorHolder&) = delete;
  CV_STATUS allocate(OCIEnv* env) {
    if (OCIDescriptorAlloc(env, reinterpret_cast<void**>(&m_locator), OCI_DTYPE_LOB, 0, nullptr) != OCI_SUCCESS) {
      m_locator = nullptr;
      return CV_GEOR_DESCRIPTOR_ALLOC;
    }
    return CV_OK;
  }
  OCILobLocator* get() const { return m_locator; }
  OCILobLocator* release() {
    // Clearing the member is what hands the locator over: the destructor then finds null and frees
    // nothing.
    OCILobLocator* l = m_locator;
    m_locator = nullptr;
    return l;
  }

 private:
  OCILobLocator* m_locator = nullptr;
};

// The kind a setting's value names: 1 when it begins with the digit one, 2
// when it begins with two, otherwise the default (also when not set).
int32_t kindOf(const char* value, int32_t fallback) {
  // Only the first character counts, so "10" gives kind 1, while " 1" with a leading blank gives
  // the fallback.
  if (value != nullptr && value[0] == '1') return RasterDataTableDelegate::KIND_OCISTREAM;
  if (value != nullptr && value[0] == '2') return RasterDataTableDelegate::KIND_OCISTREAM2;
  return fallback;
}

}  // namespace

RasterDataTableDelegate::RasterDataTableDelegate(CVOCIConnection* connection, GeoRasterImage* image)
    : m_connection(connection), m_image(image) {}

CV_STATUS RasterDataTableDelegate::initialize() { return CV_OK; }

CV_STATUS RasterDataTableDelegate::tableNames(const char** owner, const char** rdt) {
  if (m_image == nullptr || m_connection == nullptr) return CV_OCI_ORDER;
  CV_STATUS s = m_image->getOwner(owner);
  if (s == CV_OK) s = m_image->getRasterDataTable(rdt);
  return s;
}

CV_STATUS RasterDataTableDelegate::readHeaderLevel(int32_t* level) {
  const char *owner = nullptr, *rdt = nullptr;
  CV_STATUS s = tableNames(&owner, &rdt);
  if (s != CV_OK) return s;
  CVOCIStatement st(*m_connection);
  if ((s = prepareStatement(st, m_connection->getLogWriter(),
                            [&] { return makeSelectHeaderLevelSQL(backendDialect(), owner, rdt); })) != CV_OK)
    return s;
  const int64_t id = m_image->getRasterId();
  if ((s = st.bindVar(&id, sizeof id, SQLT_INT)) != CV_OK) return s;
  if ((s = st.execute()) != CV_OK) return s;  // a failing query is reported, not read as level 0
  // Read into a local first, so that *level stays as the caller had it when the define or the
  // fetch fails.
  int32_t value = 0;
  if ((s = st.defineVar(&value, sizeof value, SQLT_INT)) != CV_OK) return s;
  s = st.fetch(OCI_FETCH_NEXT);
  if (s == CV_OCI_NO_MORE_DATA)
    value = 0;  // no header row: level 0
  else if (s != CV_OK)
    return s;
  *level = value;
  return CV_OK;
}

CV_STATUS RasterDataTableDelegate::writeHeaderRow(int32_t level) {
  const char *owner = nullptr, *rdt = nullptr;
  CV_STATUS s = tableNames(&owner, &rdt);
  if (s != CV_OK) return s;
  CVOCIStatement st(*m_connection);
  if ((s = prepareStatement(st, m_connection->getLogWriter(),
                            [&] { return makeInsertHeaderRowSQL(backendDialect(), owner, rdt); })) != CV_OK)
    return s;
  const int64_t id = m_image->getRasterId();
  if ((s = st.bindVar(&id, sizeof id, SQLT_INT)) != CV_OK || (s = st.bindVar(&level, sizeof level, SQLT_INT)) != CV_OK)
    return s;
  // OCI runs an INSERT or DELETE as many times as its iteration count says, so the count has to be
  // 1 here; the SELECTs in this class leave m_iters alone and fetch their rows afterwards.
  st.m_iters = 1;
  return st.execute();
}

CV_STATUS RasterDataTableDelegate::selectBlock(const RasterBlockKey& key, bool matchLevel, OCILobLocator* locator) {
  const char *owner = nullptr, *rdt = nullptr;
  if (tableNames(&owner, &rdt) != CV_OK) return CV_OUT_OF_MEMORY;
  CVOCIStatement st(*m_connection);
  CV_STATUS s = prepareStatement(st, m_connection->getLogWriter(),
                                 [&] { return makeSelectBlockSQL(backendDialect(), owner, rdt, matchLevel); });
  if (s != CV_OK) return s;
  const int64_t id = m_image->getRasterId();
  // The order is band, row, column, which is not the field order of RasterBlockKey (row, column,
  // band). It must match the placeholders of makeSelectBlockSQL: all are numbers, and a swap would
  // quietly select another block.
  if ((s = st.bindVar(&id, sizeof id, SQLT_INT)) != CV_OK ||
      (s = st.bindVar(&key.bandBlockNumber, sizeof key.bandBlockNumber, SQLT_INT)) != CV_OK ||
      (s = st.bindVar(&key.rowBlockNumber, sizeof key.rowBlockNumber, SQLT_INT)) != CV_OK ||
      (s = st.bindVar(&key.columnBlockNumber, sizeof key.columnBlockNumber, SQLT_INT)) != CV_OK)
    return s;
  // The level comes last because its placeholder is wanted only when matchLevel is true; the same
  // flag went into the statement text, and the two must agree.
  if (matchLevel && (s = st.bindVar(&key.pyramidLevel, sizeof key.pyramidLevel, SQLT_INT)) != CV_OK) return s;
  if ((s = st.execute()) != CV_OK) return s;
  // OCI defines a LOB column through the address of the locator pointer, hence &locator and no
  // size; the fetch then fills the caller's descriptor, which must already be allocated.
  if ((s = st.defineVar(&locator, 0, SQLT_BLOB)) != CV_OK) return s;
  s = st.fetch(OCI_FETCH_NEXT);
  return s == CV_OCI_NO_MORE_DATA ? (CV_STATUS)CV_GEOR_NO_TILE : s;
}

void RasterDataTableDelegate::recordKind(int32_t* field, int32_t kind, const char* label) {
  // Each use has a field of its own that starts as KIND_NONE, so the first choice is logged and
  // later ones only when they differ, for example after the setting went from 2 to 1.
  if (*field != kind)
    dbLog(*m_connection, stderr, kind == KIND_OCISTREAM ? "%s using OCIStream1" : "%s using OCIStream2", label);
  *field = kind;
}

CV_STATUS RasterDataTableDelegate::makeStream(int32_t kind, OCILobLocator* locator, uint8_t openMode, const char* label,
                                              CVIOStreamInf** stream) {
  std::unique_ptr<OCILobStreamBase> made;
  if (kind == KIND_OCISTREAM2) {
    char* value = nullptr;
    const CV_STATUS s = getDbSetting(*m_connection, "CV_OCISTREAM_BUFFERSIZE", &value);
    if (s != CV_OK) {
      OCIDescriptorFree(locator, OCI_DTYPE_LOB);
      return s;
    }
    // The setting may come from a table row: held within what the stream
    // can allocate.
    int32_t exponent = value ? std::atoi(value) : 15;
    std::free(value);
    // With the limit of 24, "30" becomes 24 (16 MiB), "-3" becomes 0 (one byte) and "15" stays 15
    // (32768 bytes). Text without leading digits reads as 0.
    if (exponent < 0) exponent = 0;
    if (exponent > OCIStream2::MAX_EXPONENT) exponent = OCIStream2::MAX_EXPONENT;
    if (exponent != m_bufferExponent) dbLog(*m_connection, stderr, "%s buffersize = 1 << %d", label, exponent);
    m_bufferExponent = exponent;
    made.reset(new (std::nothrow) OCIStream2(exponent));
  } else {
    made.reset(new (std::nothrow) OCIStream());
  }
  if (!made) {
    OCIDescriptorFree(locator, OCI_DTYPE_LOB);
    return CV_OUT_OF_MEMORY;
  }
  // From here the stream owns the locator: deleting it frees the locator.
  CV_STATUS s = made->initialize(m_connection, locator, openMode, true, 1);
  // The cast is valid because this kind made an OCIStream above. Buffering is switched on before
  // open().
  if (s == CV_OK && kind == KIND_OCISTREAM) s = static_cast<OCIStream*>(made.get())->setBuffering(true);
  if (s == CV_OK) s = made->open();
  // On failure the unique_ptr deletes the stream, and the locator with it, and *stream keeps the
  // value it had.
  if (s != CV_OK) return s;
  *stream = made.release();
  return CV_OK;
}

CV_STATUS RasterDataTableDelegate::createTileStream(const RasterBlockKey& key, CVIOStreamInf** stream) {
  const char *owner = nullptr, *rdt = nullptr;
  if (tableNames(&owner, &rdt) != CV_OK) return CV_OUT_OF_MEMORY;
  LocatorHolder locator;
  CV_STATUS s = locator.allocate(m_connection->getEnvH());
  if (s != CV_OK) return s;
  {
    CVOCIStatement st(*m_connection);
    if ((s = prepareStatement(st, m_connection->getLogWriter(),
                              [&] { return makeInsertBlockSQL(backendDialect(), owner, rdt); })) != CV_OK)
      return s;
    const int64_t id = m_image->getRasterId();
    // An array that lives until execute(), and not loop temporaries, because bindVar is given
    // addresses. The order (id, level, band, row, column, then the rectangle) must match
    // makeInsertBlockSQL and differs from that of selectBlock.
    const int64_t numbers[5] = {id, key.pyramidLevel, key.bandBlockNumber, key.rowBlockNumber, key.columnBlockNumber};
    for (const int64_t& v : numbers)
      if ((s = st.bindVar(&v, sizeof v, SQLT_INT)) != CV_OK) return s;
    const int32_t rect[4] = {key.x0, key.y0, key.x1, key.y1};
    for (const int32_t& v : rect)
      if ((s = st.bindVar(&v, sizeof v, SQLT_INT)) != CV_OK) return s;
    st.m_iters = 1;
    if ((s = st.execute()) != CV_OK) return s;
  }
  // The row just inserted, at its own level whatever the match setting
  // says: another level's row with the same numbers must not be written.
  if ((s = selectBlock(key, true, locator.get())) != CV_OK) return s == CV_GEOR_NO_TILE ? CV_OCI_EXECUTE : s;
  // The environment alone decides (never the settings table).
  const int32_t kind = kindOf(std::getenv("CV_OCISTREAM_WRITETYPE"), KIND_OCISTREAM2);
  recordKind(&m_writeKind, kind, "RasterDataTableDelegate::createTileStream()");
  return makeStream(kind, locator.release(), OCI_LOB_READONLY, "RasterDataTableDelegate::createTileStream()", stream);
}

CV_STATUS RasterDataTableDelegate::openTileStream(const RasterBlockKey& key, CVIOStreamInf** stream) {
  LocatorHolder locator;
  CV_STATUS s = locator.allocate(m_connection->getEnvH());
  if (s != CV_OK) return s;
  if ((s = selectBlock(key, m_matchPyramidLevel, locator.get())) != CV_OK) return s;
  char* value = nullptr;
  if ((s = getDbSetting(*m_connection, "CV_OCISTREAM_READTYPE", &value)) != CV_OK) return s;
  const int32_t kind = kindOf(value, KIND_OCISTREAM2);
  // The text from getDbSetting is the caller's to free, unlike the getenv result used for new and
  // temporary blocks.
  std::free(value);
  recordKind(&m_readKind, kind, "RasterDataTableDelegate::openTileStream()");
  return makeStream(kind, locator.release(), OCI_LOB_READONLY, "RasterDataTableDelegate::openTileStream()", stream);
}

namespace {

RasterBlockKey metadataKey(int64_t index) {
  // Index 3 gives block (0, 0, 0) at level -3. The callers refuse an index below 0 first, so the
  // minus cannot overflow. The rectangle is the empty one, as the stream covers no pixels.
  RasterBlockKey key = {0, 0, 0, -index, CV_NO_RECT_X0, CV_NO_RECT_Y0, CV_NO_RECT_X1, CV_NO_RECT_Y1};
  return key;
}

}  // namespace

CV_STATUS RasterDataTableDelegate::createMetadataStream(int64_t index, CVIOStreamInf** stream) {
  if (index < 0) return CV_GEOR_METADATA_INDEX;
  return createTileStream(metadataKey(index), stream);
}

CV_STATUS RasterDataTableDelegate::openMetadataStream(int64_t index, CVIOStreamInf** stream) {
  if (index < 0) return CV_GEOR_METADATA_INDEX;
  return openTileStream(metadataKey(index), stream);
}

CV_STATUS RasterDataTableDelegate::createTempStream(CVIOStreamInf** stream) {
  LocatorHolder locator;
  CV_STATUS s = locator.allocate(m_connection->getEnvH());
  if (s != CV_OK) return s;
  // Session duration: the temporary BLOB lasts until the session ends unless it is freed earlier.
  // The 0 before it asks Oracle not to read the BLOB through the buffer cache.
  if (OCILobCreateTemporary(m_connection->getSvcCtxH(), m_connection->getErrorH(), locator.get(), 0, SQLCS_IMPLICIT,
                            OCI_TEMP_BLOB, 0, OCI_DURATION_SESSION) != OCI_SUCCESS)
    return CV_GEOR_LOB_TEMPORARY;
  // The opposite default of new blocks: kind 2 only when asked for.
  const int32_t kind = kindOf(std::getenv("CV_OCISTREAM_WRITETYPE"), KIND_OCISTREAM);
  recordKind(&m_tempKind, kind, "RasterDataTableDelegate::createTempStream()");
  return makeStream(kind, locator.release(), OCI_LOB_READWRITE, "RasterDataTableDelegate::createTempStream()", stream);
}

CV_STATUS RasterDataTableDelegate::closeStream(CVIOStreamInf** stream) {
  if (stream == nullptr || *stream == nullptr) return CV_OK;
  // A stream that is no longer open counts as closed with success. The stream is deleted even when
  // close() fails, and the close status still goes back to the caller.
  const CV_STATUS s = (*stream)->isOpen() ? (*stream)->close() : (CV_STATUS)CV_OK;
  delete *stream;
  *stream = nullptr;
  return s;
}

CV_STATUS RasterDataTableDelegate::deleteRasterRows() {
  const char *owner = nullptr, *rdt = nullptr;
  if (tableNames(&owner, &rdt) != CV_OK) return CV_OUT_OF_MEMORY;
  CVOCIStatement st(*m_connection);
  CV_STATUS s = prepareStatement(st, m_connection->getLogWriter(),
                                 [&] { return makeDeleteRasterRowsSQL(backendDialect(), owner, rdt); });
  if (s != CV_OK) return s;
  const int64_t id = m_image->getRasterId();
  // The raster id is the only value bound, so the delete goes by raster and not by block key.
  if ((s = st.bindVar(&id, sizeof id, SQLT_INT)) != CV_OK) return s;
  st.m_iters = 1;
  return st.execute();
}

}  // namespace Corvane
