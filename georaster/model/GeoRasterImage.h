// One Oracle Spatial GeoRaster object as an image of the imaging library.
//
// Identity: the connection (not owned; it must outlive the image), the
// raster data table (kept in upper case, as Oracle names it) and the raster
// id given to initialize, plus the owner, table and column that hold the
// object, looked up once in the GeoRaster system data view when an
// operation first needs them (a failed lookup is tried again next time; a
// raster id and table that name no object give 53318).
//
// loadProperties reads the object's georasterMetadata document into the
// image's properties (size, bands, data type, colour space, pyramid levels,
// blocking, interleaving, compression, ID, georeferencing and coordinate
// system); saveProperties writes them back as a new document, with raster
// type 21001, and stores the spatial extent. Neither commits: the
// transaction belongs to whoever owns the connection. The blocks are reached
// through the raster data table delegate the image makes in initialize and
// owns.
//
// Contract: create, initialize (starts the XML library for the image's
// life), then loadProperties or set the properties and saveProperties;
// every operation that runs a statement needs the connection logged on and
// its caller holding the connection's mutex. One thread at a time. The
// image is reference counted (release, never delete).
//
// Raster ids are 64-bit, as the raster data table stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <xercesc/util/XercesDefs.hpp>

#include "georaster/db/CVOCIConnection.h"
#include "georaster/model/DecomposedImage.h"
#include "georaster/model/GeoRasterModel.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace Corvane {

class CVOCIStatement;
class RasterDataTableDelegate;

// Bytes of the longest metadata document the image reads.
constexpr size_t CV_GEOR_MAX_METADATA = 65536;
// Bytes of the longest WKT fetchWKT returns.
constexpr size_t CV_GEOR_MAX_WKT = 2046;

class GeoRasterImage : public DecomposedImage {
 public:
  // Null when out of memory.
  static GeoRasterImage* create();

  // Starts the XML library (once per image), stores the identity, makes the
  // delegate and initialises it (its status is returned), stores the SRID
  // and hands the delegate to the base. 8 when out of memory or for a null
  // table name.
  CV_STATUS initialize(CVOCIConnection& connection, const char* rasterDataTable, int64_t rasterId, uint32_t srid);

  // 53318 (no object), 53320, 53322, 53323, 53315, 53344, 53347 (no row),
  // 53334 (no document), 53331 (not well-formed, a document type, an
  // unknown cell depth, a malformed spatial reference), 53201 (a cell depth
  // without a sample type), 53307, 53308, 53309, 53332, the WKT lookup's
  // status, 8.
  CV_STATUS loadProperties() override;
  // 53318, 53320, 53322, 53323, 53315, 53329, 53349, 50003 (a block size of
  // 0), 8.
  CV_STATUS saveProperties() override;

  // Fills owner, table and column when one of them is missing.
  CV_STATUS lookupSysdata();
  // Each runs lookupSysdata first; the texts are the image's (not copies).
  CV_STATUS getRasterDataTable(const char** out);
  CV_STATUS getOwner(const char** out);

  // A copy of the text (null stays null; a failed copy leaves null).
  void setID(const char* text);
  const char* getID() const { return m_id; }

  // The coordinate system's WKT (at most 2046 bytes) into a new text the
  // caller frees (free), also after a failure. 53318 when no row has the
  // SRID; 53322, 53323, 53320, 53315, 8.
  CV_STATUS fetchWKT(uint32_t srid, char** out);

  CVOCIConnection* getConnection() const { return m_connection; }
  const char* getRasterDataTableName() const { return m_rasterDataTable; }
  int64_t getRasterId() const { return m_rasterId; }
  RasterDataTableDelegate* getDelegate() const { return m_delegate; }
  // Null until lookupSysdata found them.
  const char* getOwnerName() const { return m_owner; }
  const char* getTableName() const { return m_tableName; }
  const char* getColumnName() const { return m_columnName; }

  // The steps of loadProperties and saveProperties, on documents in memory.
  // Parses a document text (up to its first zero byte or length) and reads
  // it: 53334 for an empty text, 53331 when the parser refuses it.
  CV_STATUS readMetadataText(const char* text, size_t length);
  CV_STATUS readRasterProperties(const xercesc::DOMDocument& document);
  // The georeferencing below the root: found false (and 0) when there is no
  // polynomialModel, so the geo coordinates stay implicit.
  CV_STATUS readSpatialReference(const xercesc::DOMElement& root, CVIGeoCoord& geo, bool& found);
  // A new document the caller releases (also after a failure, when *out is
  // set). May set the SRID from the WKT's authority.
  CV_STATUS writeMetadataDOM(xercesc::DOMDocument** out);
  // writeMetadataDOM and the serialiser: the UTF-8 document text.
  CV_STATUS serializeMetadata(std::string& text);

 protected:
  GeoRasterImage() {}
  ~GeoRasterImage() override;

 private:
  CVIOLogWriterInf* logWriter() const { return m_connection ? m_connection->getLogWriter() : nullptr; }
  // Binds the raster id and the raster data table name, the two values
  // that name the object's row.
  CV_STATUS bindObjectRow(CVOCIStatement& st);
  CV_STATUS updateMetadata(const std::string& document);
  CV_STATUS updateExtent();

  RasterDataTableDelegate* m_delegate = nullptr;  // owned
  CVOCIConnection* m_connection = nullptr;        // not owned
  char* m_rasterDataTable = nullptr;
  char* m_owner = nullptr;
  int64_t m_rasterId = 0;
  char* m_tableName = nullptr;
  char* m_columnName = nullptr;
  char* m_id = nullptr;
  bool m_xmlStarted = false;  // this image's start of the XML library, stopped by its destructor
};

// A new copy with a to z made upper case (other bytes kept); null for null
// or when out of memory. Free it with free.
char* strdupUpper(const char* text);

}  // namespace Corvane
