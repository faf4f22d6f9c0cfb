// Writes the CRS model out: as a GML 3.1.1 CRS dictionary (the
// "crsdictionary.gml" document that GMLJP2 files embed when no EPSG code
// names the image's CRS) and as a GDAL OGR spatial reference.
//
// Dictionary: a gml:Dictionary with one gml:dictionaryEntry holding the CRS
// element (its gml:id the caller's, every other element an id of the form
// "id" and a number, unique within the document). The reader of
// CVCoordinateReferenceSystem reads the same shapes back.
//
// OGR: the geographic part through SetGeogCS, the projected part through
// SetProjCS and one projection setter per EPSG method, then the linear unit
// and the authorities. What differs from a plain transcription, and why:
// - the PROJCS authority is set last, because GDAL drops an authority set
//   before the CRS is rebuilt by the later setters;
// - Mercator (2SP) goes through SetMercator2SP (its standard parallel), and
//   Hotine Oblique Mercator variant B (9815) through SetHOMAC, whose false
//   origin is the projection centre as 9815's is;
// - a scale factor the conversion does not give is 1, not 0 (GDAL writes
//   Polar Stereographic of a standard parallel without one; PROJ refuses a
//   factor of 0);
// - angular units other than degree and radian keep their name and factor
//   on the GEOGCS, and angular parameter values are converted from them to
//   the degrees the setters take (so a CRS in grads, common in France,
//   keeps its meaning);
// - a linear unit without a conversion factor is refused (status 1); it is
//   never stamped as an authority onto GDAL's default metre.
// OGR calls take no lock here: callers serialise as their use needs.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVStatus.h"
#include "jpeg2000/crs/CVCoordinateReferenceSystem.h"
#include "platform/gmlkit/GMLDocument.h"

class OGRSpatialReference;

namespace Corvane {

class CVCRSConfigurator {
 public:
  explicit CVCRSConfigurator(CVIOLogWriterInf* logWriter = nullptr) : m_logWriter(logWriter) {}

  // ---- GML CRS dictionary. Statuses: 0; 1, 3 or 8 as the model lacks
  // parts or an element cannot be made.
  // The whole document; the caller owns it.
  CV_STATUS crsToGMLDictionaryDoc(const CVCoordinateReferenceSystem& crs, std::unique_ptr<gmlkit::GMLDocument>& doc,
                                  const XMLCh* gmlid);
  // The gml:Dictionary element, made in document.
  CV_STATUS crsToGMLDictionary(const CVCoordinateReferenceSystem& crs, gmlkit::GMLDocument& document,
                               gmlkit::GMLObject& dictionary, const XMLCh* gmlid);
  // The CRS element; a null gmlid gives a random one.
  CV_STATUS crsToGML(const CVCoordinateReferenceSystem& crs, gmlkit::GMLDocument& document, gmlkit::GMLObject& out,
                     const XMLCh* gmlid);
  CV_STATUS crsToGML(const CVProjectedCRS& crs, gmlkit::GMLDocument& document, gmlkit::GMLObject& out,
                     const XMLCh* gmlid);
  CV_STATUS crsToGML(const CVGeographicCRS& crs, gmlkit::GMLDocument& document, gmlkit::GMLObject& out,
                     const XMLCh* gmlid);
  CV_STATUS conversionToGML(const CVCRSConversion& conversion, gmlkit::GMLDocument& document, gmlkit::GMLObject& out);
  CV_STATUS cartesianCSToGML(const CVCartesianCS& cs, gmlkit::GMLDocument& document, gmlkit::GMLObject& out);
  CV_STATUS ellipsoidalCSToGML(const CVEllipsoidalCS& cs, gmlkit::GMLDocument& document, gmlkit::GMLObject& out);
  // The body shared by both kinds: csName, csID and the axes into node.
  CV_STATUS csToGML(const CVCoordinateSystem& cs, gmlkit::GMLDocument& document, gmlkit::GMLObject& node);
  CV_STATUS axisToGML(const CVCoordinateSystemAxis& axis, gmlkit::GMLDocument& document, gmlkit::GMLObject& out);
  CV_STATUS geodeticDatumToGML(const CVGeodeticDatum& datum, gmlkit::GMLDocument& document, gmlkit::GMLObject& out);
  CV_STATUS primeMeridianToGML(const CVPrimeMeridian& meridian, gmlkit::GMLDocument& document,
                               gmlkit::GMLObject& out);
  CV_STATUS ellipsoidToGML(const CVEllipsoid& ellipsoid, gmlkit::GMLDocument& document, gmlkit::GMLObject& out);
  // A property (such as gml:srsID) holding gml:name with the code and a
  // codeSpace URN of the object type, appended to parent.
  CV_STATUS idToGML(const CVCRSIdentifier& id, const char* objectType, const XMLCh* propertyName,
                    gmlkit::GMLObject& parent);
  // Object form: a new element (gml:angle, gml:inverseFlattening, ...).
  CV_STATUS measureToGML(const CVCRSMeasure& measure, const XMLCh* elementName, gmlkit::GMLDocument& document,
                         gmlkit::GMLObject& out);
  // Property form: a property (gml:semiMajorAxis) appended to parent.
  CV_STATUS measureToGML(const CVCRSMeasure& measure, const XMLCh* propertyName, gmlkit::GMLObject& parent);
  // gml:id "id" followed by rand(), drawn again until it is unused among
  // the ids this configurator gave since the last dictionary document.
  void setRandomGMLID(gmlkit::GMLObject& element);

  // ---- OGR spatial reference (ogr created empty by the caller). 0; 1 for
  // an unsupported or bad model; 3 for a projected CRS without name or base.
  CV_STATUS crsToOGR(const CVCoordinateReferenceSystem& crs, OGRSpatialReference& ogr);
  CV_STATUS crsToOGR(const CVProjectedCRS& crs, OGRSpatialReference& ogr);
  CV_STATUS crsToOGR(const CVGeographicCRS& crs, OGRSpatialReference& ogr);
  // The projection of the conversion. Angular parameter values without a
  // unit of their own are taken in the unit whose factor to the degree is
  // angleToDegrees.
  CV_STATUS setProjection(const CVCRSConversion& conversion, OGRSpatialReference& ogr, double angleToDegrees = 1.0);

 private:
  CVIOLogWriterInf* m_logWriter;
  std::set<std::u16string> m_ids;  // ids given out for the current document
};

}  // namespace Corvane
