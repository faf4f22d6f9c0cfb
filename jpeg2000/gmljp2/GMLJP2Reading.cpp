#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include "foundation/support/CVLogger.h"
#include "foundation/support/CVNumberText.h"
#include "foundation/xml/CVXMLPlatform.h"
#include "jpeg2000/crs/CVCRSConfigurator.h"
#include "jpeg2000/gmljp2/GMLInputSources.h"
#include "jpeg2000/gmljp2/GMLJP2Constants.h"
#include "jpeg2000/gmljp2/GMLJP2Utils.h"
#include "jpeg2000/xml/CVGMLNodeUtils.h"
#include "jpeg2000/xml/CVTokenReader.h"
#include "platform/gmlkit/GMLNames.h"

namespace Corvane {

using namespace gmlkit;

namespace {

constexpr const char* kSource = "GMLJP2Utils";

bool isXMLWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The leading number of a token (0 when there is none).
double leadingNumber(const std::string& token) {
  double v = 0.0;
  return parseLeadingDouble(token.c_str(), v) ? v : 0.0;
}

// A token that is exactly one finite number.
bool wholeFiniteNumber(const std::string& token, double& value) {
  const char* end = nullptr;
  if (!parseLeadingDouble(token.c_str(), value, &end) || *end != 0) return false;
  return std::isfinite(value);
}

// Two finite numbers and nothing else.
bool readPair(const XMLCh* text, double& a, double& b) {
  if (text == nullptr) return false;
  const std::vector<std::string> items = splitXMLList(toUtf8(text));
  return items.size() == 2 && wholeFiniteNumber(items[0], a) && wholeFiniteNumber(items[1], b);
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The codestream number of a "gmljp2://codestream/<n>" text: the text
// after its last '/' read as one decimal integer (as "%d" reads it).
enum class CodestreamRef { Empty, Invalid, Number };
CodestreamRef codestreamNumber(const std::string& fileName, int32_t& number) {
  const std::string tail = fileName.substr(fileName.rfind('/') + 1);
  if (tail.empty()) return CodestreamRef::Empty;
  size_t at = 0;
  while (at < tail.size() && isXMLWhite(tail[at])) ++at;
  size_t digits = at + ((at < tail.size() && (tail[at] == '-' || tail[at] == '+')) ? 1 : 0);
  if (digits >= tail.size() || tail[digits] < '0' || tail[digits] > '9') return CodestreamRef::Invalid;
  const int64_t v = leadingInteger(tail.c_str() + at);
  if (v < INT32_MIN || v > INT32_MAX) return CodestreamRef::Invalid;
  number = int32_t(v);
  return CodestreamRef::Number;
}

// Values of the featureMember properties of a collection.
std::vector<GMLObject> memberValues(const GMLObject& collection, bool& hasProperty) {
  std::vector<GMLObject> out;
  const std::vector<GMLProperty> props = collection.properties(GML_NAMESPACE, GMLJP2Constants::FEATUREMEMBER);
  hasProperty = !props.empty();
  for (const GMLProperty& p : props)
    for (const GMLObject& v : p.values()) out.push_back(v);
  return out;
}

}  // namespace

bool GMLJP2Utils::setFromUserInputSafely(OGRSpatialReference& srs, const char* text) {
  if (text == nullptr || *text == 0) return false;
  std::string t(text);
  size_t at = 0;
  while (at < t.size() && isXMLWhite(t[at])) ++at;
  t.erase(0, at);
  // These would name a file or a URL; GDAL is not even asked.
  for (const char* refused : {"ESRI::", "http:", "https:", "ftp:", "file:"})
    if (startsWithNoCase(t, refused)) return false;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorStateBackuper keep;
  return srs.SetFromUserInput(text, OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) == OGRERR_NONE;
}

bool GMLJP2Utils::hasNorthingFirstOrder(const char* srsName, const OGRSpatialReference& srs) {
  if (srsName == nullptr) return false;
  CVOGCURN urn;
  urn.parse(srsName);
  if (urn.getObjectType() == nullptr || std::strcmp(urn.getObjectType(), "crs") != 0) return false;
  return srs.EPSGTreatsAsLatLong() || srs.EPSGTreatsAsNorthingEasting();
}

GMLRectifiedGridCoverage GMLJP2Utils::findCoverage(const GMLDocument* document, int32_t codestreamIndex,
                                                   bool schemaAware, CVIOLogWriterInf* logWriter) {
  const CVLogger logger(logWriter);
  const GMLObject root = document != nullptr ? document->root() : GMLObject();
  if (!root) {
    logger.error("%s (%s)", "no root found", "root");
    return GMLRectifiedGridCoverage();
  }
  bool hasProperty = false;
  const std::vector<GMLObject> outer =
      schemaAware ? GMLFeatureCollection(root).childFeatures(1) : memberValues(root, hasProperty);
  if (outer.empty()) {
    logger.error("%s (%s)", "could not get second feature collection", "childFeatures");
    return GMLRectifiedGridCoverage();
  }
  for (const GMLObject& collection : outer) {
    std::vector<GMLObject> inner;
    if (schemaAware) {
      inner = GMLFeatureCollection(collection).childFeatures(1);
    } else {
      inner = memberValues(collection, hasProperty);
      if (!hasProperty) {
        logger.warning("Error parsing the gml.  Ignoring...");
        return GMLRectifiedGridCoverage();
      }
    }
    for (const GMLObject& member : inner) {
      const GMLRectifiedGridCoverage coverage(member);
      const XMLCh* name = coverage.fileName();
      if (name == nullptr) name = getPropertyText(coverage.rangeSet(), u"fileName", nullptr);
      if (name == nullptr) continue;
      const std::string fileName = toUtf8(name);
      if (fileName.compare(0, std::strlen(GMLJP2Constants::CODESTREAM_URI_PREFIX),
                           GMLJP2Constants::CODESTREAM_URI_PREFIX) != 0) {
        logger.warning("Malformed gml:fileName element [%s] Ignoring gml.root-instance", fileName.c_str());
        return GMLRectifiedGridCoverage();
      }
      int32_t number = -1;
      switch (codestreamNumber(fileName, number)) {
        case CodestreamRef::Empty:
          continue;
        case CodestreamRef::Invalid:
          logger.error("invalid codestream uri %s", fileName.c_str());
          continue;
        case CodestreamRef::Number:
          if (number == codestreamIndex) return coverage;
          break;
      }
    }
  }
  return GMLRectifiedGridCoverage();
}

CV_STATUS GMLJP2Utils::coverageToGeoCoord(const GMLRectifiedGridCoverage& coverage, CVIGeoCoord& geoCoord,
                                          URIInputSourceFactory* factory, CVIOLogWriterInf* logWriter) {
  const CVLogger logger(logWriter);
  if (!coverage) {
    logger.log(CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, "rgCoverage", kSource, __LINE__);
    return CV_FAILURE;
  }
  const GMLRectifiedGrid grid = coverage.rectifiedGridDomain();
  const GMLGridEnvelope envelope = grid.limits();
  if (!envelope) {
    logger.error("%s (%s)", "grid envelope not found", "ge!=NULL");
    return CV_FAILURE;
  }
  std::vector<int64_t> low, high;
  if (!envelope.low(low) || !envelope.high(high) || low.size() != 2 || high.size() != 2) {
    logger.error("%s (%s)", "malformed grid envelope", "low and high of two integers each");
    return CV_FAILURE;
  }
  int64_t width = 0, height = 0;
  const bool overflow = __builtin_sub_overflow(high[0], low[0], &width) ||
                        __builtin_sub_overflow(high[1], low[1], &height) ||
                        __builtin_add_overflow(width, 1, &width) || __builtin_add_overflow(height, 1, &height);
  if (overflow || !(width > 0 && height > 0)) {
    logger.error("%s (%s)", "invalid dimensions", "(gWidth>0&&gHeight>0)");
    return CV_FAILURE;
  }

  const GMLPoint origin = grid.origin();
  const XMLCh* srsName = origin.srsName();
  double x = 0.0, y = 0.0;
  if (const XMLCh* pos = origin.pos()) {
    const std::vector<std::string> items = splitXMLList(toUtf8(pos));
    if (items.size() > 0) x = leadingNumber(items[0]);
    if (items.size() > 1) y = leadingNumber(items[1]);
  } else if (const XMLCh* coordinates = origin.coordinates()) {
    const std::string text = toUtf8(coordinates);
    const size_t comma = text.find(',');
    x = leadingNumber(text.substr(0, comma));
    if (comma != std::string::npos) y = leadingNumber(text.substr(comma + 1));
  }

  const std::vector<const XMLCh*> vectors = grid.offsetVectors();
  double a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  if (vectors.size() != 2 || !readPair(vectors[0], a0, a1) || !readPair(vectors[1], b0, b1)) {
    logger.error("%s (%s)", "malformed offset vectors", "two offset vectors of two numbers each");
    return CV_FAILURE;
  }

  std::string wkt;
  bool hasWkt = false;
  OGRSpatialReference srs;
  const XMLCh* base = factory != nullptr ? factory->getCurrentDocument() : nullptr;
  const std::string name = toUtf8(srsName);
  if (srsNameToOGR(srsName, base, srs, factory, logWriter) == CV_OK) {
    if (hasNorthingFirstOrder(name.c_str(), srs)) {
      std::swap(x, y);
      std::swap(a0, a1);
      std::swap(b0, b1);
    }
    char* text = nullptr;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    if (srs.exportToWkt(&text) != OGRERR_NONE) {
      logger.error("unable to generate wkt from %s", name.c_str());
    } else if (text != nullptr && *text != 0) {
      wkt = text;
      hasWkt = true;
      logger.debug("WKT: %s", text);
    }
    CPLFree(text);
  } else {
    logger.warning("unrecognised SRS \"%s\"", name.c_str());
  }
  geoCoord = CVIGeoCoord(x, y, a0, b1, b0, a1, hasWkt ? wkt.c_str() : nullptr);
  return CV_OK;
}

CV_STATUS GMLJP2Utils::srsNameToOGR(const XMLCh* srsName, const XMLCh*, OGRSpatialReference& srs,
                                    URIInputSourceFactory* factory, CVIOLogWriterInf* logWriter) {
  const CVLogger logger(logWriter);
  if (srsName == nullptr || *srsName == 0) return CV_GMLJP2_NO_SRS_NAME;
  const std::string name = toUtf8(srsName);
  if (name == "crs.unknown") return CV_GMLJP2_NO_SRS_NAME;
  try {
    if (name.compare(0, 11, "urn:ogc:def") == 0) {
      CVOGCURN urn;
      urn.parse(name.c_str());
      const char* type = urn.getObjectType() ? urn.getObjectType() : "";
      const char* authority = urn.getAuthority() ? urn.getAuthority() : "";
      const char* code = urn.getCode() ? urn.getCode() : "";
      if (std::strcmp(type, "crs") == 0) {
        const std::string text = std::string(authority) + ":" + code;
        if (!setFromUserInputSafely(srs, text.c_str())) {
          logger.error("failed setting SRS authority %s, code %s", authority, code);
          return CV_FAILURE;
        }
        return CV_OK;
      }
      if (std::strcmp(type, "derivedCRSType") == 0 && std::strcmp(authority, "OGC") == 0 &&
          std::strcmp(code, "image") == 0) {
        if (srs.SetLocalCS("UNKNOWN") != OGRERR_NONE) {
          logger.error("failed setting local cs");
          return CV_FAILURE;
        }
        return CV_OK;
      }
      return CV_OK;
    }
    // A reference to a document of the file ("crsdictionary.gml#crs1",
    // "gmljp2://xml/...") means nothing to GDAL, whose name search over its
    // whole database would only cost time.
    const bool fileReference =
        name.find('#') != std::string::npos || name.compare(0, 9, GMLJP2Constants::GMLJP2_SCHEME_PREFIX) == 0;
    if (!fileReference && setFromUserInputSafely(srs, name.c_str())) return CV_OK;

    // A reference to a CRS in a document of the file.
    if (factory == nullptr) return CV_FAILURE;
    factory->setCurrentDocument(srsName);
    GMLDocumentBuilder builder;
    builder.setFeature(FEATURE_SCHEMA_AWARE, false);
    builder.setFeature(FEATURE_SCHEMA_VALIDATION, false);
    builder.setFeature(FEATURE_GML_VALIDATION, false);
    GMLDocument* document = builder.parse(*factory);
    if (document == nullptr) {
      logger.error("unable to load GML doc for SRS definition (%s)", name.c_str());
      return CV_FAILURE;
    }
    const size_t hash = name.rfind('#');
    if (hash == std::string::npos) {
      logger.error("srsName needs an id (%s)", name.c_str());
      return CV_FAILURE;
    }
    const std::string id = name.substr(hash + 1);
    const GMLObject node = document->elementById(xmlWideString(id.c_str()).c_str());
    if (!node) {
      logger.error("unable to get SRS node with id %s", id.c_str());
      return CV_FAILURE;
    }
    logger.debug("converting CRS node to OGR");
    CVCoordinateReferenceSystem crs;
    CV_STATUS s = crs.initialize(node, logWriter);
    if (s != CV_OK) return s;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    return CVCRSConfigurator(logWriter).crsToOGR(crs, srs);
  } catch (...) {
    return CV_FAILURE;
  }
}

}  // namespace Corvane
