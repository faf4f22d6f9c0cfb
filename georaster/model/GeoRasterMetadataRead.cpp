// GeoRasterImage::loadProperties: the object's metadata document from the
// database into the image's properties.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "foundation/xml/CVXMLSafeParser.h"
#include "georaster/db/CVOCIStatement.h"
#include "georaster/model/GeoRasterImage.h"
#include "georaster/model/GeoRasterMetadata.h"
#include "georaster/model/GeoRasterSQL.h"
#include "georaster/model/GeoRasterStatus.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"

namespace Corvane {

using namespace xercesc;

// Runs one query for the document and hands the fetched text to readMetadataText. The lookup comes
// first because the statement text is built from the owner, table and column names it finds. The
// image's raster properties are touched in the last step, so a failing query leaves them as they
// were.
CV_STATUS GeoRasterImage::loadProperties() {
  CV_STATUS s = lookupSysdata();
  if (s != CV_OK) return s;
  CVOCIStatement st(*m_connection);
  s = prepareStatement(st, logWriter(),
                       [this] { return makeSelectMetadataSQL(backendDialect(), m_owner, m_tableName, m_columnName); });
  if (s != CV_OK || (s = bindObjectRow(st)) != CV_OK) return s;
  // The longest document, and a byte for the terminator.
  std::unique_ptr<char, decltype(&std::free)> text(static_cast<char*>(std::malloc(CV_GEOR_MAX_METADATA + 1)),
                                                   &std::free);
  if (!text) return CV_OUT_OF_MEMORY;
  // Makes the buffer a valid empty text before the database writes to it.
  text.get()[0] = 0;
  if ((s = st.execute()) != CV_OK) return s;
  if ((s = st.defineVar(text.get(), (int32_t)CV_GEOR_MAX_METADATA, SQLT_CHR)) != CV_OK) return s;
  if ((s = st.fetch(OCI_FETCH_NEXT)) != CV_OK) return s;
  // A NULL metadata attribute is an object without a document.
  if (st.indicator(0) == -1) return CV_GEOR_NO_METADATA;
  return readMetadataText(text.get(), st.returnedLength(0));
}

CV_STATUS GeoRasterImage::readMetadataText(const char* text, size_t length) {
  // The search stays within length, so the text needs no terminator. Six bytes holding "<a/>" and
  // two zero bytes are cut to a length of 4.
  const void* end = text ? std::memchr(text, 0, length) : nullptr;
  if (end != nullptr) length = (size_t)(static_cast<const char*>(end) - text);
  if (text == nullptr || length == 0) return CV_GEOR_NO_METADATA;
  // The document comes from the database: no document type, no outside
  // resource, no entity is ever loaded or expanded.
  CVXMLSafeParser parser;
  DOMDocument* document = parser.parseBuffer(text, length, u"/inmemory.xml");
  if (document == nullptr) {
    CVLogger(logWriter()).error("GeoRaster metadata refused: %s", parser.error().c_str());
    return CV_GEOR_MALFORMED;
  }
  CV_STATUS s;
  // Exceptions are turned into a status here so that the release below is reached on each path. A
  // CVUtilException keeps its own status; anything else is reported as out of memory.
  try {
    s = readRasterProperties(*document);
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  } catch (...) {
    s = CV_OUT_OF_MEMORY;
  }
  document->release();
  return s;
}

// Reads as much as it can: most failures are noted through fail and reading goes on, so the image
// may be partly filled when an error is returned. Callers must go by the status, not by which
// properties look set.
CV_STATUS GeoRasterImage::readRasterProperties(const DOMDocument& document) {
  const DOMElement* root = document.getDocumentElement();
  if (root == nullptr) return CV_GEOR_MALFORMED;
  CV_STATUS status = CV_OK;
  // A later failure replaces an earlier one. If the BAND size is missing and the interleaving is
  // unknown as well, the interleaving status is the one returned.
  auto fail = [&](CV_STATUS s) {
    if (s != CV_OK) status = s;
  };
  std::string text;

  // A document without an ID clears the one the image had.
  setID(getSimpleElementText("ID", *root, nullptr, text) ? text.c_str() : nullptr);

  // An unknown or missing cell depth is refused, never taken for 8 bits: a
  // raw raster would decode with the wrong sample size.
  const GeoRasterCellDepth depth =
      cellDepthFromString(getSimpleElementText("cellDepth", *root, nullptr, text) ? text.c_str() : nullptr);
  // Unrecognised is tested before Invalid, to tell a depth text nobody knows from a known depth
  // that has no sample type.
  const CVIDataType type = cellDepthIndexToDataType(depth);
  if (depth == GeoRasterCellDepth::Unrecognised)
    fail(CV_GEOR_MALFORMED);
  else if (type == CVIDataType::Invalid)
    fail(CV_GEOR_NOT_IMPLEMENTED);  // 1, 2 and 4 bits and 128-bit complex have no sample type here

  uint32_t bands = 0, width = 0, height = 0, maxLevel = 0;
  fail(readUIntElement("dimensionSize", *root, "BAND", bands));
  fail(readUIntElement("dimensionSize", *root, "COLUMN", width));
  fail(readUIntElement("dimensionSize", *root, "ROW", height));
  // The status is ignored on purpose: writeMetadataDOM leaves maxLevel out when there is no
  // pyramid, and the value then stays 0.
  readUIntElement("maxLevel", *root, nullptr, maxLevel);

  // The range is checked before the count is narrowed to 16 bits; 65539 would otherwise become 3
  // and pass for an RGB image.
  if (type != CVIDataType::Invalid && bands > 0 && bands <= UINT16_MAX) {
    const CVIColorSpace space = bands == 1   ? CVIColorSpace::Grayscale
                                : bands == 3 ? CVIColorSpace::RGB
                                             : CVIColorSpace::Multispectral;
    const CVIPixel pixel(space, (uint16_t)bands, type);
    // Levels above 255 are clamped, not cut: a plain cast would turn 300 into 44.
    fail(setProperties(pixel, width, height, maxLevel > 255 ? 255 : (uint8_t)maxLevel));
  } else if (bands > UINT16_MAX) {
    fail(CV_GEOR_ELEMENT_TEXT);
  }

  uint32_t rowBlock = 0, columnBlock = 0;
  fail(readUIntElement("rowBlockSize", *root, nullptr, rowBlock));
  fail(readUIntElement("columnBlockSize", *root, nullptr, columnBlock));
  // A block size that could not be read is stored as 0, which writeMetadataDOM refuses before it
  // divides.
  m_rowBlockSize = rowBlock;
  m_columnBlockSize = columnBlock;
  // The fallback of 3 pairs with the writer, which omits this element for a single band block of
  // size 3. Change both together.
  if (readUShortElement("bandBlockSize", *root, m_bandBlockSize) != CV_OK) m_bandBlockSize = 3;

  m_interleaving =
      interleavingFromString(getSimpleElementText("interleaving", *root, nullptr, text) ? text.c_str() : nullptr);
  if (m_interleaving == GeoRasterInterleaving::Unknown) fail(CV_GEOR_INTERLEAVING);
  // An unknown compression is not noted here; it is checked in the last line, where it takes
  // precedence over any other noted status.
  m_compression =
      compressionFromString(getSimpleElementText("compression", *root, nullptr, text) ? text.c_str() : nullptr);

  // Georeferencing that cannot be read fails the image, instead of leaving
  // it at the default position marked as real; without a model the geo
  // coordinates stay the implicit ones.
  CVIGeoCoord geo;
  bool found = false;
  const CV_STATUS geoStatus = readSpatialReference(*root, geo, found);
  fail(geoStatus);
  if (geoStatus == CV_OK && found) {
    const CV_STATUS s = setGeoCoord(geo);
    if (s != CV_OK) return s;
  }

  if (metadataDatabase() == nullptr && storeMetadata(nullptr) != CV_OK) return CV_OUT_OF_MEMORY;
  // Copies the properties from the image into its metadata database, so it has to follow all the
  // steps that set them.
  const CV_STATUS s = CVIMetadataWriteAccessor(metadataDatabase()).setImageProperties(*this);
  if (s != CV_OK) return s;
  return m_compression == GeoRasterCompression::Unknown ? (CV_STATUS)CV_GEOR_COMPRESSION : status;
}

// found becomes true in the last step, so a failure on the way cannot pass for usable
// georeferencing.
CV_STATUS GeoRasterImage::readSpatialReference(const DOMElement& root, CVIGeoCoord& geo, bool& found) {
  found = false;
  DOMElement* model = nullptr;
  if (findFirstElement("polynomialModel", root, &model) != CV_OK) return CV_OK;
  double p[3] = {0, 0, 0}, r[3] = {0, 0, 0};
  CV_STATUS s = readPolynomialCoefficients(*model, "pPolynomial", p[0], p[1], p[2]);
  if (s != CV_OK) return s;
  if ((s = readPolynomialCoefficients(*model, "rPolynomial", r[0], r[1], r[2])) != CV_OK) return s;
  std::string where;
  // A document that names no location is read as CENTER, the word writeMetadataDOM writes. The two
  // accepted words are matched exactly.
  GeoRasterModelLocation location = GeoRasterModelLocation::Center;
  if (getSimpleElementText("modelCoordinateLocation", root, nullptr, where)) {
    if (where == "UPPERLEFT")
      location = GeoRasterModelLocation::UpperLeft;
    else if (where != "CENTER")
      return CV_GEOR_MALFORMED;
  }
  if ((s = geoCoordFromPolynomial(geo, p[0], p[1], p[2], r[0], r[1], r[2], location)) != CV_OK) return s;
  uint32_t srid = 0;
  // With a model present the SRID is required, though it may be 0, meaning no coordinate system
  // and no WKT lookup.
  if (readUIntElement("SRID", root, nullptr, srid) != CV_OK) return CV_GEOR_ELEMENT_TEXT;
  // Set before the lookup, so the image keeps this SRID even if its WKT cannot be fetched.
  m_srid = srid;
  if (srid != 0) {
    char* wkt = nullptr;
    s = fetchWKT(srid, &wkt);
    if (s == CV_OK) {
      // Caught here, not left to readMetadataText, so that the WKT text is freed below.
      try {
        geo.setWKT(wkt);
      } catch (const CVUtilException& e) {
        s = e.getStatus();
      }
    }
    std::free(wkt);
    if (s != CV_OK) return s;
  }
  found = true;
  return CV_OK;
}

}  // namespace Corvane
