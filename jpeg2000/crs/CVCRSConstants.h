// Element, property and attribute names of the GML 3.1.1 CRS vocabulary as
// the CRS dictionary writer puts them (qualified, prefix gml) and the fixed
// URN texts of the model.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

namespace Corvane {

// Holds the names and unit URNs that the dictionary writer puts into its output, as compile-time
// constants with no behaviour of their own. Element and property names carry the gml prefix in
// their text, but the namespace URI is not part of them: the writer passes GML_NAMESPACE or
// XLINK_NAMESPACE beside the name. The names are XMLCh text, ready for the GML calls, while the
// unit URNs are narrow string macros.
struct CVCRSConstants {
  static constexpr const XMLCh* gml_Dictionary = u"gml:Dictionary";
  static constexpr const XMLCh* gml_name = u"gml:name";
  static constexpr const XMLCh* gml_dictionaryEntry = u"gml:dictionaryEntry";
  static constexpr const XMLCh* gml_ProjectedCRS = u"gml:ProjectedCRS";
  static constexpr const XMLCh* gml_GeographicCRS = u"gml:GeographicCRS";
  static constexpr const XMLCh* gml_srsName = u"gml:srsName";
  static constexpr const XMLCh* gml_srsID = u"gml:srsID";
  static constexpr const XMLCh* gml_baseCRS = u"gml:baseCRS";
  static constexpr const XMLCh* gml_definedByConversion = u"gml:definedByConversion";
  static constexpr const XMLCh* gml_usesCartesianCS = u"gml:usesCartesianCS";
  static constexpr const XMLCh* gml_usesEllipsoidalCS = u"gml:usesEllipsoidalCS";
  static constexpr const XMLCh* gml_usesGeodeticDatum = u"gml:usesGeodeticDatum";
  static constexpr const XMLCh* gml_Conversion = u"gml:Conversion";
  static constexpr const XMLCh* gml_coordinateOperationName = u"gml:coordinateOperationName";
  static constexpr const XMLCh* gml_usesMethod = u"gml:usesMethod";
  static constexpr const XMLCh* gml_usesValue = u"gml:usesValue";
  static constexpr const XMLCh* gml_value = u"gml:value";
  static constexpr const XMLCh* gml_valueOfParameter = u"gml:valueOfParameter";
  static constexpr const XMLCh* gml_CartesianCS = u"gml:CartesianCS";
  static constexpr const XMLCh* gml_EllipsoidalCS = u"gml:EllipsoidalCS";
  static constexpr const XMLCh* gml_csName = u"gml:csName";
  static constexpr const XMLCh* gml_csID = u"gml:csID";
  static constexpr const XMLCh* gml_usesAxis = u"gml:usesAxis";
  static constexpr const XMLCh* gml_CoordinateSystemAxis = u"gml:CoordinateSystemAxis";
  static constexpr const XMLCh* gml_axisID = u"gml:axisID";
  static constexpr const XMLCh* gml_axisAbbrev = u"gml:axisAbbrev";
  static constexpr const XMLCh* gml_axisDirection = u"gml:axisDirection";
  static constexpr const XMLCh* gml_GeodeticDatum = u"gml:GeodeticDatum";
  static constexpr const XMLCh* gml_datumName = u"gml:datumName";
  static constexpr const XMLCh* gml_datumID = u"gml:datumID";
  static constexpr const XMLCh* gml_usesPrimeMeridian = u"gml:usesPrimeMeridian";
  static constexpr const XMLCh* gml_usesEllipsoid = u"gml:usesEllipsoid";
  static constexpr const XMLCh* gml_PrimeMeridian = u"gml:PrimeMeridian";
  static constexpr const XMLCh* gml_meridianName = u"gml:meridianName";
  static constexpr const XMLCh* gml_meridianID = u"gml:meridianID";
  static constexpr const XMLCh* gml_greenwichLongitude = u"gml:greenwichLongitude";
  static constexpr const XMLCh* gml_angle = u"gml:angle";
  static constexpr const XMLCh* gml_Ellipsoid = u"gml:Ellipsoid";
  static constexpr const XMLCh* gml_ellipsoidName = u"gml:ellipsoidName";
  static constexpr const XMLCh* gml_ellipsoidID = u"gml:ellipsoidID";
  static constexpr const XMLCh* gml_semiMajorAxis = u"gml:semiMajorAxis";
  // Wraps whichever of the two elements below defines the ellipsoid's shape besides its semi-major
  // axis; gml_semiMajorAxis is itself a property with the value directly inside it.
  static constexpr const XMLCh* gml_secondDefiningParameter = u"gml:secondDefiningParameter";
  static constexpr const XMLCh* gml_inverseFlattening = u"gml:inverseFlattening";
  static constexpr const XMLCh* gml_semiMinorAxis = u"gml:semiMinorAxis";

  static constexpr const XMLCh* gml_id = u"gml:id";
  // The qualified unit attribute, which axisToGML puts on gml:CoordinateSystemAxis. Measures and
  // parameter values take the plain uom below, so the two are not interchangeable.
  static constexpr const XMLCh* gml_uom = u"gml:uom";
  // The xlink names are set with XLINK_NAMESPACE: href carries the URN of a method or parameter,
  // title the readable name of a parameter.
  static constexpr const XMLCh* xlink_href = u"xlink:href";
  static constexpr const XMLCh* xlink_title = u"xlink:title";
  // Attributes without a prefix belong to no namespace, so the writer sets these two with
  // setAttribute rather than setAttributeNS.
  static constexpr const XMLCh* uom = u"uom";
  static constexpr const XMLCh* codeSpace = u"codeSpace";
};

// Unit URNs of the values read from WKT.
#define CV_OGC_URN_UOM_METER "urn:ogc:def:uom:EPSG::9001"
// The two adjacent colons enclose the version field of the URN, which is left empty, so the code
// is not tied to one edition of the EPSG registry.
#define CV_OGC_URN_UOM_UNITY "urn:ogc:def:uom:EPSG::9201"
#define CV_OGC_URN_UOM_DEGREE "urn:ogc:def:uom:EPSG::9102"

}  // namespace Corvane
