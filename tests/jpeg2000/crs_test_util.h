// Helpers of the CRS tests: the model from WKT (through OGR's normalised
// tree or a raw node tree exactly as written), dictionaries written and
// read back, and the comparison with OGR.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include "jpeg2000/crs/CVCRSConfigurator.h"
#include "jpeg2000/crs/CVCoordinateReferenceSystem.h"
#include "platform/gmlkit/GMLDocument.h"
#include "xml_test_util.h"

namespace cvtest {

// A WKT node tree exactly as written (no normalisation by OGR).
inline std::unique_ptr<OGR_SRSNode> rawTree(const std::string& wkt) {
  std::unique_ptr<OGR_SRSNode> root(new OGR_SRSNode());
  const char* p = wkt.c_str();
  EXPECT_EQ(root->importFromWkt(&p), OGRERR_NONE) << wkt;
  return root;
}

inline std::string wktOf(const OGRSpatialReference& ref) {
  char* w = nullptr;
  if (ref.exportToWkt(&w) != OGRERR_NONE) return std::string();
  std::string s = w ? w : "";
  CPLFree(w);
  return s;
}

// The model from a WKT text through OGR's tree (as the GMLJP2 writer makes it).
inline Corvane::CV_STATUS modelFromWKT(const std::string& wkt, Corvane::CVCoordinateReferenceSystem& crs,
                                       Corvane::CVIOLogWriterInf* log = nullptr) {
  OGRSpatialReference ref;
  if (ref.importFromWkt(wkt.c_str()) != OGRERR_NONE) return 99;
  return crs.initialize(ref.GetRoot(), log);
}

// The model written as a dictionary document (gml:id "crs1") and its text.
inline Corvane::CV_STATUS dictionaryText(const Corvane::CVCoordinateReferenceSystem& crs, std::string& text,
                                         Corvane::CVIOLogWriterInf* log = nullptr) {
  Corvane::CVCRSConfigurator config(log);
  std::unique_ptr<Corvane::gmlkit::GMLDocument> doc;
  Corvane::CV_STATUS s = config.crsToGMLDictionaryDoc(crs, doc, u"crs1");
  if (s == Corvane::CV_OK && !doc->serialize(text)) return 98;
  return s;
}

// The element of a dictionary text with that gml:id (null: the first
// dictionary entry) read into a model.
inline Corvane::CV_STATUS modelFromDictionary(const std::string& text, const char16_t* id,
                                              Corvane::CVCoordinateReferenceSystem& crs,
                                              Corvane::CVIOLogWriterInf* log = nullptr) {
  Corvane::gmlkit::GMLDocumentBuilder builder;
  Corvane::gmlkit::GMLDocument* doc = builder.parseBuffer(text.data(), text.size(), u"dictionary");
  if (doc == nullptr) {
    ADD_FAILURE() << builder.lastError() << "\n" << text;
    return 97;
  }
  Corvane::gmlkit::GMLObject e =
      id ? doc->elementById(id)
         : doc->root().property(Corvane::gmlkit::GML_NAMESPACE, u"dictionaryEntry").firstValue();
  if (!e) return 96;
  return crs.initialize(e, log);
}

inline Corvane::CV_STATUS modelToOGR(const Corvane::CVCoordinateReferenceSystem& crs, OGRSpatialReference& ogr,
                                     Corvane::CVIOLogWriterInf* log = nullptr) {
  Corvane::CVCRSConfigurator config(log);
  return config.crsToOGR(crs, ogr);
}

// gml:id values of the form id<number> replaced, for comparing documents.
inline std::string maskRandomIds(const std::string& text) {
  return std::regex_replace(text, std::regex("gml:id=\"id[0-9]+\""), "gml:id=\"id#\"");
}

inline const char* gmlNamespaces() {
  return "xmlns:gml='http://www.opengis.net/gml' xmlns:xlink='http://www.w3.org/1999/xlink'";
}

}  // namespace cvtest
