// GMLJP2 georeferencing: from a root instance to each codestream's geo
// coordinates (reading), and from an image stage to a RectifiedGridCoverage
// of the root instance (writing).
//
// The coverage of codestream n is the first RectifiedGridCoverage of the
// root FeatureCollection (featureMember -> FeatureCollection ->
// featureMember) whose range set's fileName is "gmljp2://codestream/n". Its
// grid gives the geo coordinates: the origin Point is the centre of pixel
// (0, 0), the first offsetVector the ground step of one column (x
// resolution, y rotation), the second that of one row (x rotation, y
// resolution); the Point's srsName names the reference system.
//
// Input that is refused instead of read as garbage: limits other than two
// integers each or with high below low, and anything but two offset
// vectors of two finite numbers each (status 1). Number lists are split at
// runs of XML white space and read without the process locale.
//
// Reference systems: an srsName never makes GDAL open a file or fetch a
// URL. It is an OGC URN ("urn:ogc:def:crs:EPSG::32611"; the image URN
// "urn:ogc:def:derivedCRSType:OGC:1.0:image" is a local system), a name
// GDAL knows without file or network access (through SetFromUserInput with
// its limitations; "ESRI::<path>" and http, https, ftp and file names are
// refused outright), or a reference "<document>#<id>" to a CRS dictionary
// inside the file ("crsdictionary.gml#crs1"), read through the CRS model.
//
// Axis order: an EPSG URN means the authority's axis order, so for a CRS
// whose first axis is northing or latitude (EPSG 4326, 3035) the positions
// and offset vectors of such a coverage hold (northing, easting). Readers
// and writers swap them; every other srsName keeps x first. (GDAL writes its
// GMLJP2 files that way.)
//
// OGR is called without a lock, as each call works on its own objects;
// GDAL's messages are kept off the console.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "jpeg2000/crs/CVCoordinateReferenceSystem.h"
#include "platform/gmlkit/GMLCoverage.h"
#include "platform/gmlkit/GMLDocument.h"

class OGRSpatialReference;

namespace Corvane {

class CVIImageStage;
class URIInputSourceFactory;

// Names of the CRS dictionary a coverage refers to: the first dictionary of
// a file is the association "crsdictionary.gml" holding the CRS "crs1"; the
// n-th (n > 1) "crsdictionary<n>.gml" with "crs<n>", so each codestream
// reads back its own CRS.
struct GMLJP2DictionaryName {
  std::string label;
  std::string id;
  // n from 1.
  static GMLJP2DictionaryName forOrdinal(uint32_t n);
  // "<label>#<id>", relative to the root instance.
  std::string srsName() const { return label + "#" + id; }
};

struct GMLJP2Utils {
  // ---- reading
  // The coverage of the codestream, or none. schemaAware finds members
  // through the feature accessor (featureMember and featureMembers) instead
  // of the featureMember properties.
  static gmlkit::GMLRectifiedGridCoverage findCoverage(const gmlkit::GMLDocument* document, int32_t codestreamIndex,
                                                       bool schemaAware, CVIOLogWriterInf* logWriter);
  // 0 with geoCoord filled (without WKT when the reference system is not
  // recognised); 1 for no coverage, no or malformed limits, an empty grid
  // or malformed offset vectors. factory resolves dictionary references
  // (may be null: none are resolved).
  static CV_STATUS coverageToGeoCoord(const gmlkit::GMLRectifiedGridCoverage& coverage, CVIGeoCoord& geoCoord,
                                      URIInputSourceFactory* factory, CVIOLogWriterInf* logWriter);
  // 0 with srs set; 51704 for a missing or empty name or "crs.unknown"; 1
  // otherwise. baseURI is not used. An OGC URN of another object type
  // answers 0 and leaves srs empty.
  static CV_STATUS srsNameToOGR(const XMLCh* srsName, const XMLCh* baseURI, OGRSpatialReference& srs,
                                URIInputSourceFactory* factory, CVIOLogWriterInf* logWriter);
  // True when srsName is an OGC URN of a CRS and srs (that CRS) puts
  // northing or latitude first.
  static bool hasNorthingFirstOrder(const char* srsName, const OGRSpatialReference& srs);
  // SetFromUserInput without file or network access, GDAL's messages kept
  // quiet; names that would open a file or fetch a URL ("ESRI::<path>",
  // http, https, ftp and file names) are refused without asking GDAL.
  static bool setFromUserInputSafely(OGRSpatialReference& srs, const char* text);

  // ---- writing
  // A new root instance: a FeatureCollection declaring the gml, xsi and
  // xlink prefixes and the GMLJP2 profile schema, with its description and
  // a boundedBy of Null "withheld"; coverages are appended after them. None
  // when the document cannot be made (logged at level 4).
  static std::unique_ptr<gmlkit::GMLDocument> createRootInstance(CVIOLogWriterInf* logWriter);
  // Builds the stage's coverage and appends it to the root collection of
  // document as featureMember -> FeatureCollection -> featureMember. 0; 1
  // when no coverage can be made, the document has no root or its root is
  // no FeatureCollection, or the GML layer fails. crs is as for
  // imageToCoverage.
  static CV_STATUS insertCoverage(gmlkit::GMLDocument* document, CVIImageStage* stage, int32_t codestreamNumber,
                                  std::unique_ptr<CVCoordinateReferenceSystem>& crs, bool useCRSDictionary,
                                  CVIOLogWriterInf* logWriter,
                                  const GMLJP2DictionaryName& dictionary = GMLJP2DictionaryName::forOrdinal(1));
  // The coverage of the stage (made in document, not placed), or none. The
  // srsName: the image URN without WKT; the EPSG URN of the WKT's code
  // without useCRSDictionary (when it has one); otherwise the dictionary
  // reference, and crs receives the model of the CRS for the dictionary
  // document (a local system takes the image URN). A CRS that OGR cannot
  // read, or reads as neither projected, geographic nor local, gives none;
  // one the model cannot hold takes its EPSG URN when it has a code, else
  // gives none. codestreamNumber < 0 writes no fileName.
  static gmlkit::GMLRectifiedGridCoverage imageToCoverage(
      gmlkit::GMLDocument& document, CVIImageStage* stage, int32_t codestreamNumber,
      std::unique_ptr<CVCoordinateReferenceSystem>& crs, bool useCRSDictionary, CVIOLogWriterInf* logWriter,
      const GMLJP2DictionaryName& dictionary = GMLJP2DictionaryName::forOrdinal(1));
  // "urn:ogc:def:uom:EPSG::<code>" of the linear unit (metre when the unit
  // table does not name it).
  static std::string unitOfMeasureURN(const OGRSpatialReference& srs);
};

}  // namespace Corvane
