// Fuzz entry over the GML and WKT readers of the CRS model: the bytes are
// an XML document (every ProjectedCRS or GeographicCRS element in it is
// read) or, when they start with a WKT keyword, a WKT node tree. A CRS that
// reads is converted to OGR and written as a dictionary, which is parsed
// and read again. Nothing may crash, leak or read out of bounds; the XML
// parser must never fetch anything. Shared by the libFuzzer target and the
// gtest over its seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <ogr_spatialref.h>

#include "foundation/xml/CVXMLPlatform.h"
#include "jpeg2000/crs/CVCRSConfigurator.h"
#include "jpeg2000/crs/CVCoordinateReferenceSystem.h"
#include "jpeg2000/xml/CVTokenReader.h"
#include "platform/gmlkit/GMLDocument.h"

namespace gmlcrsfuzz {

using namespace Corvane;
using namespace Corvane::gmlkit;

// A log writer that formats everything and keeps nothing, so that the
// readers' messages are built for every input.
class Sink : public CVIOLogWriterInf {
 public:
  void setLevel(uint32_t) override {}
  uint32_t getLevel() override { return CV_LOG_TRACE; }
  void write(uint32_t, const char* text) override { m_bytes += std::strlen(text); }

 private:
  size_t m_bytes = 0;
};

inline void convertAndRewrite(const CVCoordinateReferenceSystem& crs, Sink& sink) {
  CVCRSConfigurator config(&sink);
  OGRSpatialReference ogr;
  config.crsToOGR(crs, ogr);
  std::unique_ptr<GMLDocument> doc;
  if (config.crsToGMLDictionaryDoc(crs, doc, u"crs1") != CV_OK) return;
  std::string text;
  if (!doc->serialize(text)) std::abort();  // our own document always writes
  GMLDocumentBuilder builder;
  GMLDocument* again = builder.parseBuffer(text.data(), text.size(), u"again");
  if (again == nullptr) std::abort();  // and always parses
  GMLObject entry = again->elementById(u"crs1");
  if (!entry) std::abort();
  CVCoordinateReferenceSystem back;
  if (back.initialize(entry, &sink) == CV_OK) {
    OGRSpatialReference ogr2;
    config.crsToOGR(back, ogr2);
  }
}

// The caller holds a start of the XML library (CVXMLLibraryUse).
inline int runGmlCrs(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  CPLPushErrorHandler(CPLQuietErrorHandler);
  Sink sink;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The text helpers over the raw bytes (as a C string).
  const std::string cText(text.c_str());
  CVOGCURN urn;
  urn.parse(cText.c_str());
  CVTokenReader tokens(cText.c_str());
  tokens.tokenCount(' ');

  if (text.compare(0, 6, "PROJCS") == 0 || text.compare(0, 6, "GEOGCS") == 0) {
    OGR_SRSNode root;
    const char* p = cText.c_str();
    if (root.importFromWkt(&p) == OGRERR_NONE) {
      CVCoordinateReferenceSystem crs;
      if (crs.initialize(&root, &sink) == CV_OK) convertAndRewrite(crs, sink);
    }
    CPLPopErrorHandler();
    return 0;
  }

  GMLDocumentBuilder builder;
  GMLDocument* doc = builder.parseBuffer(data, size, u"fuzz");
  if (doc != nullptr) {
    // Every CRS element, in document order, walked without recursion.
    xercesc::DOMNode* n = doc->dom()->getDocumentElement();
    int budget = 64;
    while (n && budget > 0) {
      if (n->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
        GMLObject e(static_cast<xercesc::DOMElement*>(n));
        if (e.hasName(nullptr, u"ProjectedCRS") || e.hasName(nullptr, u"GeographicCRS")) {
          --budget;
          CVCoordinateReferenceSystem crs;
          if (crs.initialize(e, &sink) == CV_OK) convertAndRewrite(crs, sink);
        }
      }
      if (n->getFirstChild()) {
        n = n->getFirstChild();
        continue;
      }
      while (n && !n->getNextSibling()) {
        n = n->getParentNode();
        if (n == doc->dom()) n = nullptr;
      }
      if (n) n = n->getNextSibling();
    }
  }
  CPLPopErrorHandler();
  return 0;
}

}  // namespace gmlcrsfuzz
