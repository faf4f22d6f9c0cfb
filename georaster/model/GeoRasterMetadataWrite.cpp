// GeoRasterImage::saveProperties: the image's properties as a new
// georasterMetadata document, stored with the object's spatial extent.
#include <cstdio>
#include <cstring>
#include <new>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "foundation/xml/CVXMLPlatform.h"
#include "georaster/db/CVDbSettings.h"
#include "georaster/db/CVOCIStatement.h"
#include "georaster/model/GeoRasterImage.h"
#include "georaster/model/GeoRasterMetadata.h"
#include "georaster/model/GeoRasterSQL.h"
#include "georaster/model/GeoRasterStatus.h"

namespace Corvane {

using namespace xercesc;

namespace {

// Division rounded up: 1000 rows in blocks of 256 give (1000 + 255) / 256 = 4 blocks. Working in
// 64 bits keeps the sum of two 32-bit sizes from wrapping. The block size must not be 0.
uint64_t blocksOf(uint64_t size, uint64_t block) { return (size + block - 1) / block; }

// A child element with a text and an attribute type (or dimensionType).
DOMElement* addTypedElement(const char* attribute, const char* type, const char* name, DOMDocument& document,
                            DOMElement& parent) {
  DOMElement* e = addTextElement(nullptr, name, document, parent);
  if (e != nullptr) {
    try {
      e->setAttribute(xmlWideString(attribute).c_str(), xmlWideString(type).c_str());
    } catch (...) {
    }
  }
  return e;
}

void setAttributes(DOMElement& e, const char* const (*pairs)[2], size_t count) {
  try {
    for (size_t i = 0; i < count; ++i)
      e.setAttribute(xmlWideString(pairs[i][0]).c_str(), xmlWideString(pairs[i][1]).c_str());
  } catch (...) {
  }
}

}  // namespace

// Creates the sections below the root first and then fills them from the image's properties. The
// element names and nesting must stay in step with readRasterProperties and readSpatialReference,
// which find these values again by tag name.
CV_STATUS GeoRasterImage::writeMetadataDOM(DOMDocument** out) {
  *out = nullptr;
  if (!xmlLibraryIsUp()) return CV_OCI_ORDER;  // initialize starts the XML library
  // The block counts divide by the block sizes.
  if (m_rowBlockSize == 0 || m_columnBlockSize == 0 || m_bandBlockSize == 0) return CV_IMG_INVALID_ARGUMENT;

  DOMDocument* document = nullptr;
  try {
    // "LS" asks for an implementation with the load and save feature, which serializeMetadata
    // needs for its serialiser.
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"LS");
    if (impl == nullptr) return CV_GEOR_SERIALIZE;
    document = impl->createDocument(xmlWideString(kGeoRasterMetadataNamespace).c_str(), u"georasterMetadata", nullptr,
                                    &xmlMemoryManager());
  } catch (...) {
    return CV_OUT_OF_MEMORY;
  }
  *out = document;
  DOMDocument& doc = *document;
  DOMElement& root = *doc.getDocumentElement();

  // Elements are appended as they are made, so these calls fix the order of the root's children:
  // objectInfo, rasterInfo, spatialReferenceInfo when there is one, layerInfo. Filling them later
  // does not change it.
  DOMElement* objectInfo = addTextElement(nullptr, "objectInfo", doc, root);
  DOMElement* rasterInfo = addTextElement(nullptr, "rasterInfo", doc, root);
  if (objectInfo == nullptr || rasterInfo == nullptr) return CV_OUT_OF_MEMORY;

  const uint32_t width = getWidth(), height = getHeight();
  const uint16_t bands = getNumBands();
  // The coordinates that amount to no georeferencing. For 512 rows the first four values are 0,
  // 511, 1 and -1.
  const CVIGeoCoord implicitGeo(0.0, (double)height - 1.0, 1.0, -1.0, 0.0, 0.0, nullptr);
  // Coordinates that were set explicitly but equal the default are also left out, and on reading
  // the image back they are implicit again.
  const bool referenced = !isGeoCoordImplicit() && !getGeoCoord().equals(implicitGeo);
  DOMElement* spatial = referenced ? addTextElement(nullptr, "spatialReferenceInfo", doc, root) : nullptr;
  if (referenced && spatial == nullptr) return CV_OUT_OF_MEMORY;
  DOMElement* layerInfo = addTextElement(nullptr, "layerInfo", doc, root);
  if (layerInfo == nullptr) return CV_OUT_OF_MEMORY;

  addIntElement(21001, "rasterType", doc, *objectInfo);
  if (m_id != nullptr) addTextElement(m_id, "ID", doc, *objectInfo);
  addTextElement("false", "isBlank", doc, *objectInfo);
  // The default colours are band numbers counted from 1; with fewer than three bands some would
  // name a band that does not exist.
  if (bands >= 3) {
    addIntElement(1, "defaultRed", doc, *objectInfo);
    addIntElement(2, "defaultGreen", doc, *objectInfo);
    addIntElement(3, "defaultBlue", doc, *objectInfo);
  }

  addTextElement("UNDEFINED", "cellRepresentation", doc, *rasterInfo);
  addTextElement(cellDepthToString(getDataType()), "cellDepth", doc, *rasterInfo);
  const CVIPixel* noData = getNoDataPixel();
  if (noData != nullptr && noData->getNumBands() > 0) {
    std::string value;
    // The document has room for one NODATA value for all bands. Bands with different values are
    // logged and the element is left out, but the save goes on.
    if (!samplesAllEqual(*noData)) {
      // There is no connection, and so no log, when a document is built on an image that was not
      // initialised.
      if (m_connection != nullptr) dbLog(*m_connection, stderr, "cannot set NODATA (samples differ)");
    } else if (sampleToString(noData->getSample(0), value)) {
      addTextElement(value.c_str(), "NODATA", doc, *rasterInfo);
    }
  }
  addIntElement(3, "totalDimensions", doc, *rasterInfo);
  const struct {
    const char* type;
    uint32_t size;
  } dimensions[] = {{"ROW", height}, {"COLUMN", width}, {"BAND", bands}};
  // Gives, for 512 rows, a dimensionSize of type ROW with a child size of 512. The reader picks
  // the dimension by that attribute and descends to the number.
  for (const auto& d : dimensions)
    if (DOMElement* e = addTypedElement("type", d.type, "dimensionSize", doc, *rasterInfo))
      addIntElement(d.size, "size", doc, *e);
  if (DOMElement* ult = addTextElement(nullptr, "ULTCoordinate", doc, *rasterInfo)) {
    addIntElement(0, "row", doc, *ult);
    addIntElement(0, "column", doc, *ult);
    addIntElement(0, "band", doc, *ult);
  }
  if (DOMElement* blocking = addTextElement(nullptr, "blocking", doc, *rasterInfo)) {
    // Three bands in blocks of 3 make one block, and so does a single band, since (1 + 2) / 3 = 1;
    // both omit the two band fields. Six bands make two blocks and write them.
    const uint64_t bandBlocks = blocksOf(bands, m_bandBlockSize);
    // One band block of three bands is the schema's default: left out.
    const bool bandFields = !(bandBlocks == 1 && m_bandBlockSize == 3);
    addTextElement("REGULAR", "type", doc, *blocking);
    addIntElement((int64_t)blocksOf(height, m_rowBlockSize), "totalRowBlocks", doc, *blocking);
    addIntElement((int64_t)blocksOf(width, m_columnBlockSize), "totalColumnBlocks", doc, *blocking);
    if (bandFields) addIntElement((int64_t)bandBlocks, "totalBandBlocks", doc, *blocking);
    addIntElement(m_rowBlockSize, "rowBlockSize", doc, *blocking);
    addIntElement(m_columnBlockSize, "columnBlockSize", doc, *blocking);
    if (bandFields) addIntElement(m_bandBlockSize, "bandBlockSize", doc, *blocking);
  }
  addTextElement(interleavingToString(m_interleaving), "interleaving", doc, *rasterInfo);
  if (DOMElement* pyramid = addTextElement(nullptr, "pyramid", doc, *rasterInfo)) {
    // For other compressions the pyramid is written as NONE without a maxLevel, whatever the
    // image's own level count, and reads back as 0.
    const bool levels = m_compression == GeoRasterCompression::OG2 || m_compression == GeoRasterCompression::OG3 ||
                        m_compression == GeoRasterCompression::JP2;
    addTextElement(levels ? "DECREASE" : "NONE", "type", doc, *pyramid);
    if (levels) addIntElement(getMaxLevel(), "maxLevel", doc, *pyramid);
  }
  // The name goes into a child called type; a reader asking for the text of compression reaches it
  // by descending.
  if (DOMElement* compression = addTextElement(nullptr, "compression", doc, *rasterInfo))
    addTextElement(compressionToString(m_compression), "type", doc, *compression);

  if (spatial != nullptr) {
    const CVIGeoCoord& geo = getGeoCoord();
    GeoRasterAffine a;
    // A failure here returns with the document half filled; it is already in *out for the caller
    // to release.
    const CV_STATUS s = getAffineCoefficients(geo, a);
    if (s != CV_OK) return s;
    addTextElement("true", "isReferenced", doc, *spatial);
    addTextElement(isRectifiedModel(a) ? "true" : "false", "isRectified", doc, *spatial);
    // Changes the image, not just the document: updateExtent runs later and stores the SRID found
    // here. An SRID that is already set is kept.
    if (m_srid == 0 && geo.getWKT() != nullptr) m_srid = (uint32_t)epsgCodeFromWKT(geo.getWKT());
    addIntElement(m_srid, "SRID", doc, *spatial);
    if (DOMElement* e = addTypedElement("dimensionType", "X", "spatialResolution", doc, *spatial))
      addDoubleElement(geo.getXResolution(), "resolution", doc, *e);
    if (DOMElement* e = addTypedElement("dimensionType", "Y", "spatialResolution", doc, *spatial))
      addDoubleElement(geo.getYResolution(), "resolution", doc, *e);
    // The coefficients below are interpreted by this location when read back, so the two must be
    // changed together.
    addTextElement("CENTER", "modelCoordinateLocation", doc, *spatial);
    addTextElement("FunctionalFitting", "modelType", doc, *spatial);
    if (DOMElement* model = addTextElement(nullptr, "polynomialModel", doc, *spatial)) {
      // Offsets of 0 and scales of 1 leave coordinates as they are. Other values would also have
      // to be applied in readSpatialReference, which reads the coefficients and ignores these
      // attributes.
      static const char* const kAttributes[][2] = {
          {"rowOff", "0.0"},   {"columnOff", "0.0"},   {"xOff", "0.0"},   {"yOff", "0.0"},   {"zOff", "0.0"},
          {"rowScale", "1.0"}, {"columnScale", "1.0"}, {"xScale", "1.0"}, {"yScale", "1.0"}, {"zScale", "1.0"},
      };
      setAttributes(*model, kAttributes, sizeof kAttributes / sizeof kAttributes[0]);
      // p and r carry the affine terms: two variables, order 1, and three coefficients, the count
      // the reader insists on. q and s are their denominators in the functional fitting model; a
      // constant 1 makes the quotients equal p and r.
      const double p[3] = {a.p0, a.p1, a.p2}, r[3] = {a.r0, a.r1, a.r2}, one[1] = {1.0};
      addPolynomialElement(*model, doc, "pPolynomial", 2, 1, 3, p);
      addPolynomialElement(*model, doc, "qPolynomial", 0, 0, 1, one);
      addPolynomialElement(*model, doc, "rPolynomial", 2, 1, 3, r);
      addPolynomialElement(*model, doc, "sPolynomial", 0, 0, 1, one);
    }
  }
  addTextElement("BAND", "layerDimension", doc, *layerInfo);
  return CV_OK;
}

// Writes the document into a memory buffer and copies it to text once the serialiser reports
// success; after a failure text is unchanged. The document is released on both paths.
CV_STATUS GeoRasterImage::serializeMetadata(std::string& text) {
  DOMDocument* document = nullptr;
  CV_STATUS s = writeMetadataDOM(&document);
  if (s == CV_OK) {
    // Declared outside the try block so that they can be released after an exception as well.
    DOMLSSerializer* writer = nullptr;
    DOMLSOutput* output = nullptr;
    bool written = false;
    try {
      DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"LS");
      writer = impl->createLSSerializer(&xmlMemoryManager());
      DOMConfiguration* config = writer->getDomConfig();
      // Asked first because setParameter throws for a parameter the library does not support.
      if (config->canSetParameter(XMLUni::fgDOMWRTDiscardDefaultContent, true))
        config->setParameter(XMLUni::fgDOMWRTDiscardDefaultContent, true);
      // 1023 is a starting capacity; the buffer grows with the document.
      MemBufFormatTarget target(1023, &xmlMemoryManager());
      output = impl->createLSOutput(&xmlMemoryManager());
      output->setByteStream(&target);
      output->setEncoding(u"UTF-8");
      // The serialiser can fail by returning false as well as by throwing, so both end in the same
      // status.
      written = writer->write(document, output);
      // Copied with an explicit length while the target still exists; its buffer goes with it at
      // the end of this block.
      if (written) text.assign(reinterpret_cast<const char*>(target.getRawBuffer()), (size_t)target.getLen());
    } catch (...) {
      written = false;
    }
    if (output != nullptr) output->release();
    if (writer != nullptr) writer->release();
    if (!written) s = CV_GEOR_SERIALIZE;
  }
  if (document != nullptr) document->release();
  return s;
}

// The document is complete before any row is changed, so properties that cannot be written leave
// the database alone. Serialising must also precede updateExtent, because it may set the SRID. If
// the extent fails after the metadata was stored, that update stays in the open transaction for
// the connection's owner to roll back.
CV_STATUS GeoRasterImage::saveProperties() {
  CV_STATUS s = lookupSysdata();
  if (s != CV_OK) return s;
  std::string document;
  if ((s = serializeMetadata(document)) != CV_OK) return s;
  if ((s = updateMetadata(document)) != CV_OK) return s;
  return updateExtent();
}

CV_STATUS GeoRasterImage::updateMetadata(const std::string& document) {
  CVOCIStatement st(*m_connection);
  CV_STATUS s = prepareStatement(
      st, logWriter(), [this] { return makeUpdateMetadataSQL(backendDialect(), m_owner, m_tableName, m_columnName); });
  // Values are bound without names, so the order of the calls must match the order of the
  // placeholders in the statement: the document, then the values naming the row.
  if (s != CV_OK || (s = st.bindVar(document.data(), (int32_t)document.size(), SQLT_CHR)) != CV_OK ||
      (s = bindObjectRow(st)) != CV_OK)
    return s;
  // OCI runs a statement that is not a query this many times; one execution updates the object's
  // row.
  st.m_iters = 1;
  return st.execute();
}

CV_STATUS GeoRasterImage::updateExtent() {
  // Without a coordinate system the extent is the pixel rectangle.
  GeoRasterExtent e = {0.0, 0.0, (double)getWidth(), (double)getHeight()};
  // With an SRID the rectangle is in model coordinates instead. An 800 by 600 image without one
  // keeps 0, 0, 800, 600.
  if (m_srid != 0) e = pixelExtent(getGeoCoord(), getWidth(), getHeight());
  CVOCIStatement st(*m_connection);
  CV_STATUS s = prepareStatement(
      st, logWriter(), [this] { return makeUpdateExtentSQL(backendDialect(), m_owner, m_tableName, m_columnName); });
  if (s != CV_OK) return s;
  // OCI reads bound values at execute, through their addresses, so the SRID, its indicator and the
  // ordinates are locals that last until then.
  const uint32_t srid = m_srid;
  int16_t sridIndicator = srid == 0 ? -1 : 0;  // SQL NULL: no coordinate system
  const double ordinates[4] = {e.minX, e.minY, e.maxX, e.maxY};
  if ((s = st.bindVar(&srid, sizeof srid, SQLT_UIN, &sridIndicator)) != CV_OK) return s;
  // The reference matters: v must be the array element itself, since the address of a loop copy
  // would be dangling by the time of execute.
  for (const double& v : ordinates)
    if ((s = st.bindVar(&v, sizeof v, SQLT_FLT)) != CV_OK) return s;
  // Bound last, after the SRID and the four ordinates, to match the statement's placeholders.
  if ((s = bindObjectRow(st)) != CV_OK) return s;
  st.m_iters = 1;
  return st.execute();
}

}  // namespace Corvane
