/*
 * Turns a stage's reference system and pixel-to-ground mapping into GML objects inside a root
 * FeatureCollection. createRootInstance makes the document, and insertCoverage adds one coverage
 * to it, which it gets from imageToCoverage. When the coverage is named by a dictionary entry, the
 * reference system model comes back through crs, which tells the caller to write that dictionary.
 * These three functions catch exceptions themselves and report failure as a null document,
 * CV_FAILURE or an empty coverage, with crs left null.
 */
#include <cstring>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <xercesc/util/XMLString.hpp>

#include "foundation/support/CVLogger.h"
#include "foundation/support/CVNumberText.h"
#include "foundation/xml/CVXMLPlatform.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "jpeg2000/boxes/GeoJP2Payload.h"
#include "jpeg2000/crs/CVCRSNameTables.h"
#include "jpeg2000/gmljp2/GMLJP2Constants.h"
#include "jpeg2000/gmljp2/GMLJP2Utils.h"
#include "jpeg2000/xml/CVGMLNodeUtils.h"
#include "platform/gmlkit/GMLException.h"
#include "platform/gmlkit/GMLNames.h"

namespace Corvane {

using namespace gmlkit;

namespace {

constexpr const char* kSource = "GMLJP2Utils";

std::string urnOf(const char* type, const char* authority, const char* version, const char* code) {
  CVOGCURN urn;
  urn.build(type, authority, version, code);
  return urn.getURN();
}

// The name used when the grid has no ground reference system: an empty WKT or a local system.
std::string imageURN() { return urnOf("derivedCRSType", "OGC", "1.0", "image"); }

std::string epsgURN(int32_t code) { return urnOf("crs", "EPSG", nullptr, formatInteger(code).c_str()); }

// "%.12f %.12f".
std::u16string pairText(double a, double b) {
  // Twelve decimals keep small steps in degrees: 0.000008983 is written as 0.000008983000.
  return xmlWideString((formatFixed(a, 12) + " " + formatFixed(b, 12)).c_str());
}

// The EPSG code of the WKT, or 0 when it has none.
int32_t epsgCodeOf(const char* wkt) {
  int32_t code = -1;
  // A failed lookup and a code of zero or less both come out as 0, so callers have one value to
  // test.
  return epsgCodeFromWKT(wkt, code) == CV_OK && code > 0 ? code : 0;
}

// True when the CRS of the EPSG code puts northing or latitude first.
bool epsgNorthingFirst(int32_t code) {
  OGRSpatialReference srs;
  const std::string text = "EPSG:" + formatInteger(code);
  // The first call fills srs for the axis test, so the order matters. A code that it refuses
  // counts as not northing first, and the coordinates are then not swapped.
  return GMLJP2Utils::setFromUserInputSafely(srs, text.c_str()) &&
         GMLJP2Utils::hasNorthingFirstOrder(epsgURN(code).c_str(), srs);
}

}  // namespace

// 0 and 1 both give the fixed names; 3 gives the label crsdictionary3.gml and the id crs3. Label
// and id carry the same number, which keeps the dictionaries of one file apart.
GMLJP2DictionaryName GMLJP2DictionaryName::forOrdinal(uint32_t n) {
  GMLJP2DictionaryName name;
  if (n <= 1) {
    name.label = GMLJP2Constants::CRS_DICTIONARY_LABEL;
    name.id = GMLJP2Constants::CRS_ID;
  } else {
    name.label = "crsdictionary" + formatInteger(n) + ".gml";
    name.id = "crs" + formatInteger(n);
  }
  return name;
}

// Falls back in two steps: a missing or unlisted unit name is looked up as metre, and if the table
// lacks that too, the fixed code is used. The URN therefore has a positive code in each case.
std::string GMLJP2Utils::unitOfMeasureURN(const OGRSpatialReference& srs) {
  const char* unitName = nullptr;
  srs.GetLinearUnits(&unitName);
  int32_t code = unitName != nullptr ? lookupUnitCode(unitName) : 0;
  if (code < 1) code = lookupUnitCode("metre");
  if (code < 1) code = 9001;
  return urnOf("uom", "EPSG", nullptr, formatInteger(code).c_str());
}

// Works in three parts: choose the srsName and unit from the WKT, derive the origin and offsets
// from pixelToGeo, then assemble the GML. On return, a non-null crs means that the srsName refers
// to a dictionary the caller has to write; an empty coverage means failure.
GMLRectifiedGridCoverage GMLJP2Utils::imageToCoverage(GMLDocument& document, CVIImageStage* stage,
                                                      int32_t codestreamNumber,
                                                      std::unique_ptr<CVCoordinateReferenceSystem>& crs,
                                                      bool useCRSDictionary, CVIOLogWriterInf* logWriter,
                                                      const GMLJP2DictionaryName& dictionary) {
  const CVLogger logger(logWriter);
  crs.reset();
  if (stage == nullptr) {
    logger.log(CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, "image", kSource, __LINE__);
    return GMLRectifiedGridCoverage();
  }
  try {
    const CVIGeoCoord& geo = stage->getGeoCoord();
    const char* wkt = geo.getWKT();
    std::string srsName;
    std::string uom = "unknown";
    int32_t urnCode = 0;  // the EPSG code when the srsName is its URN
    // A missing WKT is no failure. The grid is written under the image URN and the unit stays
    // unknown.
    if (wkt == nullptr || *wkt == 0) {
      srsName = imageURN();
    } else {
      // With dictionaries off, an EPSG code found in the WKT settles the name and the block below
      // is skipped. A WKT without a code still goes through that block and can end up with a
      // dictionary although useCRSDictionary is false.
      if (!useCRSDictionary) urnCode = epsgCodeOf(wkt);
      if (urnCode == 0) {
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        OGRSpatialReference ref;
        if (ref.importFromWkt(wkt) != OGRERR_NONE) {
          logger.error("%s (%s)", "the WKT cannot be read", "ref.importFromWkt(wkt)");
          return GMLRectifiedGridCoverage();
        }
        // Adds EPSG codes where OGR recognises the system, before the model is built from the node
        // tree. The result is not needed, since an unrecognised system can be modelled too.
        ref.AutoIdentifyEPSG();
        if (ref.IsProjected() || ref.IsGeographic()) {
          std::unique_ptr<CVCoordinateReferenceSystem> model(new CVCoordinateReferenceSystem());
          const CV_STATUS s = model->initialize(ref.GetRoot(), logWriter);
          if (s == CV_OK) {
            srsName = dictionary.srsName();
            // Handed out only after the model initialized, so the caller gets no half-built system
            // to write.
            crs = std::move(model);
          } else {
            logger.logStatus(s, CV_LOG_CALL_FORMAT, "crs->initialize(ref.GetRoot(), logWriter )", kSource, __LINE__);
            // A CRS the model cannot hold (Web Mercator) is still named
            // exactly by its code.
            urnCode = epsgCodeOf(wkt);
            if (urnCode == 0) return GMLRectifiedGridCoverage();
          }
        } else if (ref.IsLocal()) {
          srsName = imageURN();
        } else {
          // A dictionary reference without a dictionary would dangle.
          logger.error("%s (%s)", "the reference system is neither projected, geographic nor local",
                       "ref.IsProjected() || ref.IsGeographic() || ref.IsLocal()");
          return GMLRectifiedGridCoverage();
        }
      }
      if (urnCode != 0) srsName = epsgURN(urnCode);
      CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
      // The WKT is parsed again because the block above is skipped when the EPSG code was found
      // first. If this parse fails, the unit stays unknown and the coverage is still made.
      OGRSpatialReference units;
      if (units.importFromWkt(wkt) == OGRERR_NONE) uom = unitOfMeasureURN(units);
    }
    // An EPSG URN brings the axis order defined for that code, so only then may a swap be needed.
    // Under a dictionary name or the image URN, the coordinates stay in the order pixelToGeo
    // gives.
    const bool northingFirst = urnCode != 0 && epsgNorthingFirst(urnCode);

    double ox = 0, oy = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    const double mag = 1.0;
    if (CV_STATUS s = geo.pixelToGeo(0, 0, 1, ox, oy)) {
      logger.logStatus(s, CV_LOG_CALL_FORMAT, "imgCoords.pixelToGeo( 0, 0, 1, ox, oy )", kSource, __LINE__);
      crs.reset();
      return GMLRectifiedGridCoverage();
    }
    struct Step {
      double col, row;
      double *x, *y;
      const char* text;
    } steps[] = {{0, 0, &x0, &y0, "imgCoords.pixelToGeo(0, 0, mag, x0, y0)"},
                 {1, 0, &x1, &y1, "imgCoords.pixelToGeo(1, 0, mag, x1, y1)"},
                 {0, 1, &x2, &y2, "imgCoords.pixelToGeo(0, 1, mag, x1, y1)"}};
    for (const Step& step : steps) {
      if (CV_STATUS s = geo.pixelToGeo(step.col, step.row, mag, *step.x, *step.y)) {
        logger.logStatus(s, CV_LOG_CALL_FORMAT, step.text, kSource, __LINE__);
        crs.reset();
        return GMLRectifiedGridCoverage();
      }
    }
    // The offset vectors are the ground distance covered by one column and by one row. With pixel
    // (0,0) at (500000, 4000000), (1,0) at (500002, 4000000) and (0,1) at (500000, 3999998),
    // column is (2, 0) and row is (0, -2). A rectified grid is affine, so these two steps stand
    // for the whole image.
    double column[2] = {x1 - x0, y1 - y0};
    double row[2] = {x2 - x0, y2 - y0};
    double origin[2] = {ox, oy};
    // Swaps the coordinates within each vector, not the vectors themselves. The same example
    // becomes origin (4000000, 500000), column (0, 2) and row (-2, 0). All three must change
    // together, or the steps would no longer fit the origin.
    if (northingFirst) {
      std::swap(column[0], column[1]);
      std::swap(row[0], row[1]);
      std::swap(origin[0], origin[1]);
    }

    GMLRectifiedGridCoverage coverage = createRectifiedGridCoverage(document, 2);
    GMLRectifiedGrid grid = createRectifiedGrid(document, 2);
    // Grid limits are inclusive: 1024 by 768 pixels give a high corner of 1023 767. The casts come
    // first so that the subtraction is done in 64 bits.
    grid.addObjectProperty(GML_NAMESPACE, u"gml:limits",
                           createGridEnvelope(document, {0, 0},
                                              {int64_t(stage->getWidth()) - 1, int64_t(stage->getHeight()) - 1}));
    grid.addTextProperty(GML_NAMESPACE, u"gml:axisName", u"x");
    grid.addTextProperty(GML_NAMESPACE, u"gml:axisName", u"y");
    grid.addObjectProperty(
        GML_NAMESPACE, u"gml:origin",
        createPoint(document, xmlWideString(srsName.c_str()).c_str(), pairText(origin[0], origin[1]).c_str()));
    // Offset vectors go with the axis names by position, so the column step for x must come before
    // the row step for y.
    grid.addTextProperty(GML_NAMESPACE, u"gml:offsetVector", pairText(column[0], column[1]).c_str());
    grid.addTextProperty(GML_NAMESPACE, u"gml:offsetVector", pairText(row[0], row[1]).c_str());
    coverage.addObjectProperty(GML_NAMESPACE, u"gml:rectifiedGridDomain", grid);

    GMLFile file = createFile(document);
    file.addObjectProperty(GML_NAMESPACE, u"gml:rangeParameters",
                           createQuantityList(document, xmlWideString(uom.c_str()).c_str()));
    // A negative number leaves out the file name and structure; 0 gives the prefix followed by /0.
    if (codestreamNumber >= 0) {
      const std::string name = std::string(GMLJP2Constants::CODESTREAM_URI_PREFIX) + "/" + formatInteger(codestreamNumber);
      file.addTextProperty(GML_NAMESPACE, u"gml:fileName", xmlWideString(name.c_str()).c_str());
      file.addTextProperty(GML_NAMESPACE, u"gml:fileStructure", u"Record Interleaved");
    }
    coverage.addObjectProperty(GML_NAMESPACE, u"gml:rangeSet", file);
    return coverage;
  } catch (...) {
    logger.error("exception caught in GMLJP2Utils::wktToGML()");
    crs.reset();
    return GMLRectifiedGridCoverage();
  }
}

// The root is checked and the coverage completed before anything is attached. The new member goes
// at the end of the root, where the writer's undo looks for it as the last child element.
CV_STATUS GMLJP2Utils::insertCoverage(GMLDocument* document, CVIImageStage* stage, int32_t codestreamNumber,
                                      std::unique_ptr<CVCoordinateReferenceSystem>& crs, bool useCRSDictionary,
                                      CVIOLogWriterInf* logWriter, const GMLJP2DictionaryName& dictionary) {
  const CVLogger logger(logWriter);
  crs.reset();
  try {
    GMLObject root = document != nullptr ? document->root() : GMLObject();
    if (!root) {
      // Nothing could be inserted, so this is no success.
      logger.error("%s (%s)", "no root found", "fcRoot");
      return CV_FAILURE;
    }
    if (!xercesc::XMLString::equals(GMLJP2Constants::FEATURECOLLECTION, root.localName())) {
      logger.error("%s (%s)", "root object must be a FeatureCollection!",
                   "XMLString::equals( GMLJP2Constants::FEATURECOLLECTION, fcRoot->getLocalName() )");
      return CV_FAILURE;
    }
    const GMLRectifiedGridCoverage coverage =
        imageToCoverage(*document, stage, codestreamNumber, crs, useCRSDictionary, logWriter, dictionary);
    if (!coverage) {
      logger.error("failed to create coverage from image");
      return CV_FAILURE;
    }
    // The coverage gets a collection of its own, so the nesting is root, featureMember,
    // FeatureCollection, featureMember, coverage. Removing one child of the root thus removes all
    // that was added for a stage.
    GMLFeatureCollection inner = createFeatureCollection(*document);
    inner.addObjectProperty(GML_NAMESPACE, u"gml:featureMember", coverage);
    root.addObjectProperty(GML_NAMESPACE, u"gml:featureMember", inner);
    return CV_OK;
  } catch (...) {
    logger.error("exception caught int insertCoverage()");
    crs.reset();
    return CV_FAILURE;
  }
}

// A null result makes the writer's initialize answer CV_FAILURE; the exception itself goes no
// further than the log.
std::unique_ptr<GMLDocument> GMLJP2Utils::createRootInstance(CVIOLogWriterInf* logWriter) {
  try {
    std::unique_ptr<GMLDocument> document = GMLDocument::create();
    if (document == nullptr) throw GMLException("no document");
    GMLObject root = createFeatureCollection(*document);
    declareGMLJP2Namespaces(root);
    addTextProperty(root, u"description", GMLJP2Constants::DESCRIPTION);
    // The document exists before any stage is added, so there is no extent to state yet. boundedBy
    // holds a Null with the reason withheld instead of an envelope.
    GMLObject null = createFeature(*document, u"Null");
    null.setText(u"withheld");
    root.addObjectProperty(GML_NAMESPACE, u"gml:boundedBy", null);
    document->setRoot(root);
    return document;
  } catch (...) {
    CVLogger(logWriter).warning("GMLJP2WriterManager::createGMLJP2Doc() - Caught a GML exception\n");
    return nullptr;
  }
}

}  // namespace Corvane
