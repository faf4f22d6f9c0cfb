// The component's model of a coordinate reference system, shaped after the
// CRS schema of GML 3.1.1: a geographic CRS (geodetic datum with ellipsoid
// and prime meridian, ellipsoidal coordinate system) or a projected CRS
// (base CRS, conversion with its method and parameter values, Cartesian
// coordinate system). Items that can carry a code carry an identifier
// (authority and code, in practice EPSG).
//
// The model is filled from a GML CRS element (a CRS dictionary entry) or
// from the node tree OGR builds from WKT, and written to a GML CRS
// dictionary or to an OGR spatial reference (CVCRSConfigurator.h).
//
// Rules common to all classes
// - Texts are owned UTF-8; a text that was not read is null. GML texts are
//   converted from the XML library's UTF-16 as they are read.
// - Numbers are kept as the text that was read (measures, parameter
//   values) and become doubles only when used, read without the process
//   locale.
// - Every initialize first drops what the object held; after a failure the
//   members read so far stay and are freed with the object. Callers discard
//   a CVCoordinateReferenceSystem whose initialize failed.
// - Initialisers answer a status: 0 success, 1 bad or unsupported content,
//   3 an expected node or value missing or misnamed, 7 no WKT node at all,
//   8 out of memory.
// - Log writers may be null (nothing is logged).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVStatus.h"
#include "platform/gmlkit/GMLNodes.h"

class OGR_SRSNode;

namespace Corvane {

constexpr CV_STATUS CV_CRS_BAD_CONTENT = 1;   // bad or unsupported content
constexpr CV_STATUS CV_CRS_MISSING_NODE = 3;  // an expected node or value missing or misnamed
constexpr CV_STATUS CV_CRS_NO_WKT = 7;        // no WKT node at all

// How deeply CRSs may nest through base CRSs (a projected CRS on a
// geographic one is depth 1); deeper input is refused with 1, so that a
// hostile document cannot exhaust the stack.
constexpr uint32_t kCRSMaxNesting = 4;

// An owned UTF-8 text, or none.
class CVCRSText {
 public:
  CVCRSText() {}
  explicit CVCRSText(const char* text) { set(text); }
  void set(const char* text) {
    m_has = text != nullptr;
    m_text = text ? text : "";
  }
  void set(const std::string& text) {
    m_has = true;
    m_text = text;
  }
  void clear() {
    m_has = false;
    m_text.clear();
  }
  const char* get() const { return m_has ? m_text.c_str() : nullptr; }
  explicit operator bool() const { return m_has; }

 private:
  bool m_has = false;
  std::string m_text;
};

// An OGC URN, "urn:ogc:def:<type>:<authority>:<version>:<code>".
class CVOGCURN {
 public:
  CVOGCURN() {}
  virtual ~CVOGCURN() {}
  // Null parts are written empty, so the text always has six colons.
  void build(const char* type, const char* authority, const char* version, const char* code);
  // Keeps the text; when its first three ':'-separated tokens are exactly
  // "urn", "ogc" and "def", the next four are type, authority, version and
  // code (missing ones stay absent), else all four are absent.
  void parse(const char* text);
  const char* getURN() const { return m_urn.get(); }
  const char* getObjectType() const { return m_type.get(); }
  const char* getAuthority() const { return m_authority.get(); }
  const char* getVersion() const { return m_version.get(); }
  const char* getCode() const { return m_code.get(); }

 private:
  CVCRSText m_urn, m_type, m_authority, m_version, m_code;
};

class CVCRSIdentifier {
 public:
  CVCRSIdentifier() {}
  virtual ~CVCRSIdentifier() {}
  CV_STATUS initialize(const char* authority, const char* code);
  CV_STATUS initialize(const char* authority, int32_t code);
  // Authority and code of an OGC URN; 1 when either is absent.
  CV_STATUS initialize(const char* urn);
  CV_STATUS initialize(const CVCRSIdentifier& other);
  // A GML identifier element (the gml:name inside srsID, datumID, ...):
  // its text is the code, the authority comes from its codeSpace URN.
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter = nullptr);
  // The AUTHORITY of a WKT node (a child AUTHORITY, or the node itself).
  CV_STATUS initialize(const OGR_SRSNode* node, CVIOLogWriterInf* logWriter = nullptr);
  // A WKT UNIT: its AUTHORITY, else its name in the unit table.
  CV_STATUS initFromUNITSNode(const OGR_SRSNode* unitNode, CVIOLogWriterInf* logWriter);

  const char* getCode() const { return m_code.get(); }
  const char* getAuthority() const { return m_authority.get(); }
  // The code read as an integer (atol); 0 when there is none.
  int32_t getCodeValue() const;
  bool isEPSG() const;  // authority "EPSG" ignoring case

 private:
  CVCRSText m_code, m_authority;
};

class CVCRSMeasure {
 public:
  CVCRSMeasure() {}
  virtual ~CVCRSMeasure() {}
  // GML: the element's text and its uom attribute (unqualified, then in
  // the GML namespace) as a unit URN.
  CV_STATUS initialize(const gmlkit::GMLNode& element);
  // WKT: the node's value and the given unit URN.
  CV_STATUS initialize(const OGR_SRSNode* node, const char* unitURN);
  // Builds a measure directly (the value text is kept as given).
  CV_STATUS initialize(const char* value, const CVCRSIdentifier* unit);

  const char* getValueText() const { return m_value.get(); }
  // The leading number of the text, 0.0 when there is none.
  double getValue() const;
  const CVCRSIdentifier* getUnit() const { return m_unit.get(); }

 private:
  CVCRSText m_value;
  std::unique_ptr<CVCRSIdentifier> m_unit;
};

class CVCRSConversionParamValue {
 public:
  CVCRSConversionParamValue() {}
  virtual ~CVCRSConversionParamValue() {}
  // GML: a usesValue property holding gml:value and gml:valueOfParameter.
  CV_STATUS initialize(const gmlkit::GMLProperty& usesValue, CVIOLogWriterInf* logWriter);
  // WKT: a PARAMETER node under the given projection method.
  CV_STATUS initialize(int32_t methodCode, const OGR_SRSNode* paramNode, CVIOLogWriterInf* logWriter);

  const char* getValueText() const { return m_value.get(); }
  double getValue() const;
  const CVOGCURN* getParameter() const { return m_parameter.get(); }
  const CVOGCURN* getUnit() const { return m_unit.get(); }
  const char* getParameterName() const { return m_parameterName.get(); }

 private:
  void reset();

  CVCRSText m_value;
  std::unique_ptr<CVOGCURN> m_parameter;
  std::unique_ptr<CVOGCURN> m_unit;
  CVCRSText m_parameterName;
};

class CVCRSConversion {
 public:
  // Values keyed by their parameter code text, in byte order.
  typedef std::map<std::string, std::unique_ptr<CVCRSConversionParamValue>> ParameterMap;

  CVCRSConversion() {}
  virtual ~CVCRSConversion() {}
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter);
  // WKT: the PROJECTION node and the node whose PARAMETER children belong
  // to it (the PROJCS).
  CV_STATUS initialize(const OGR_SRSNode* projectionNode, const OGR_SRSNode* paramsParentNode,
                       CVIOLogWriterInf* logWriter);

  const CVCRSIdentifier* getMethodID() const { return m_methodID.get(); }
  const char* getName() const { return m_name.get(); }
  const ParameterMap& getParameterValues() const { return m_values; }
  const CVCRSConversionParamValue* getParameter(int32_t code) const;
  // The value of the EPSG parameter, 0.0 when it is absent.
  double getParameterValue(int32_t code) const;

 private:
  void reset();

  void store(std::unique_ptr<CVCRSConversionParamValue> value);

  std::unique_ptr<CVCRSIdentifier> m_methodID;
  CVCRSText m_name;
  ParameterMap m_values;
};

class CVCoordinateSystemAxis {
 public:
  CVCoordinateSystemAxis() {}
  virtual ~CVCoordinateSystemAxis() {}
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter);
  // From parts; code may be null (an axis identifier without a code). A
  // null unit gives EPSG 9001.
  CV_STATUS initialize(const char* name, const char* abbreviation, const char* code, const char* authority,
                       const char* direction, const CVCRSIdentifier* unit);

  const char* getName() const { return m_name.get(); }
  const char* getAbbreviation() const { return m_abbreviation.get(); }
  const CVCRSIdentifier* getAxisID() const { return m_axisID.get(); }
  const char* getDirection() const { return m_direction.get(); }
  const CVCRSIdentifier* getUnit() const { return m_unit.get(); }

 private:
  CVCRSText m_name, m_abbreviation, m_direction;
  std::unique_ptr<CVCRSIdentifier> m_axisID;
  std::unique_ptr<CVCRSIdentifier> m_unit;
};

class CVCoordinateSystem {
 public:
  CVCoordinateSystem() {}
  virtual ~CVCoordinateSystem() {}
  // Null at or past the axis count.
  virtual const CVCoordinateSystemAxis* getAxis(uint32_t index) const;
  virtual CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter);

  const char* getKind() const { return m_kind.get(); }
  const char* getCSName() const { return m_csName.get(); }
  const CVCRSIdentifier* getCSID() const { return m_csID.get(); }
  uint32_t getAxisCount() const { return uint32_t(m_axes.size()); }

 protected:
  void reset();
  // Two axes from the AXIS child of a WKT node and the child after it
  // (through the subclass's createAxis), or the defaults (name,
  // abbreviation, code, authority, direction) without AXIS children.
  CV_STATUS axesFromWKT(const OGR_SRSNode* node, const CVCRSIdentifier& unit, const char* const defaults[2][5],
                        CVIOLogWriterInf* logWriter);

  CVCRSText m_kind, m_csName;
  std::unique_ptr<CVCRSIdentifier> m_csID;
  std::vector<std::unique_ptr<CVCoordinateSystemAxis>> m_axes;
};

class CVEllipsoidalCS : public CVCoordinateSystem {
 public:
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter) override;
  // WKT: the GEOGCS node (its UNIT and AXIS children).
  CV_STATUS initialize(const OGR_SRSNode* geogcsNode, CVIOLogWriterInf* logWriter);
  // The axis of a WKT AXIS node: "Lat" or "Latitude" and "Lon", "Long" or
  // "Longitude" (ignoring case); any other name gives none.
  virtual CVCoordinateSystemAxis* createAxis(const OGR_SRSNode* axisNode, const CVCRSIdentifier& unit);
};

class CVCartesianCS : public CVCoordinateSystem {
 public:
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter) override;
  // WKT: the PROJCS node (its UNIT and AXIS children).
  CV_STATUS initialize(const OGR_SRSNode* projcsNode, CVIOLogWriterInf* logWriter);
  // The axis of a WKT AXIS node: a name starting with x, or "Easting" or
  // "E", is EPSG 9906 Easting; y, "Northing" or "N" is 9907 Northing (all
  // ignoring case); any other name keeps its WKT name and has no code.
  virtual CVCoordinateSystemAxis* createAxis(const OGR_SRSNode* axisNode, const CVCRSIdentifier& unit);
};

class CVPrimeMeridian {
 public:
  CVPrimeMeridian() {}
  virtual ~CVPrimeMeridian() {}
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter);
  CV_STATUS initialize(const OGR_SRSNode* primemNode, CVIOLogWriterInf* logWriter);

  const char* getName() const { return m_name.get(); }
  const CVCRSMeasure* getAngle() const { return m_angle.get(); }
  const CVCRSIdentifier* getMeridianID() const { return m_meridianID.get(); }

 private:
  void reset();

  CVCRSText m_name;
  std::unique_ptr<CVCRSMeasure> m_angle;
  std::unique_ptr<CVCRSIdentifier> m_meridianID;
};

class CVEllipsoid {
 public:
  CVEllipsoid() {}
  virtual ~CVEllipsoid() {}
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter);
  CV_STATUS initialize(const OGR_SRSNode* spheroidNode, CVIOLogWriterInf* logWriter);

  const char* getName() const { return m_name.get(); }
  const CVCRSIdentifier* getEllipsoidID() const { return m_id.get(); }
  const CVCRSMeasure* getSemiMajorAxis() const { return m_semiMajorAxis.get(); }
  const CVCRSMeasure* getInverseFlattening() const { return m_inverseFlattening.get(); }
  const CVCRSMeasure* getSemiMinorAxis() const { return m_semiMinorAxis.get(); }

 private:
  void reset();

  CVCRSText m_name;
  std::unique_ptr<CVCRSIdentifier> m_id;
  std::unique_ptr<CVCRSMeasure> m_semiMajorAxis, m_inverseFlattening, m_semiMinorAxis;
};

class CVGeodeticDatum {
 public:
  CVGeodeticDatum() {}
  virtual ~CVGeodeticDatum() {}
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter);
  CV_STATUS initialize(const OGR_SRSNode* datumNode, const OGR_SRSNode* primemNode, CVIOLogWriterInf* logWriter);

  const char* getName() const { return m_name.get(); }
  const CVCRSIdentifier* getDatumID() const { return m_id.get(); }
  const CVPrimeMeridian* getPrimeMeridian() const { return m_primeMeridian.get(); }
  const CVEllipsoid* getEllipsoid() const { return m_ellipsoid.get(); }

 private:
  void reset();

  CVCRSText m_name;
  std::unique_ptr<CVCRSIdentifier> m_id;
  std::unique_ptr<CVPrimeMeridian> m_primeMeridian;
  std::unique_ptr<CVEllipsoid> m_ellipsoid;
};

class CVAbstractCRS {
 public:
  CVAbstractCRS() {}
  virtual ~CVAbstractCRS() {}
  // Name and identifier from WKT: child 0, the AUTHORITY, else the
  // geographic CRS table.
  CV_STATUS initialize(const OGR_SRSNode* node, CVIOLogWriterInf* logWriter);

  const char* getSRSName() const { return m_srsName.get(); }
  const CVCRSIdentifier* getSRSID() const { return m_srsID.get(); }

 protected:
  // Name and identifier from GML: srsName (required) and srsID (optional).
  CV_STATUS initializeNameAndID(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter);
  void resetNameAndID();

  CVCRSText m_srsName;
  std::unique_ptr<CVCRSIdentifier> m_srsID;
};

class CVCoordinateReferenceSystem;

class CVGeographicCRS : public CVAbstractCRS {
 public:
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter);
  CV_STATUS initialize(const OGR_SRSNode* geogcsNode, CVIOLogWriterInf* logWriter);

  const CVEllipsoidalCS* getEllipsoidalCS() const { return m_ellipsoidalCS.get(); }
  const CVGeodeticDatum* getGeodeticDatum() const { return m_datum.get(); }

 private:
  std::unique_ptr<CVEllipsoidalCS> m_ellipsoidalCS;
  std::unique_ptr<CVGeodeticDatum> m_datum;
};

class CVProjectedCRS : public CVAbstractCRS {
 public:
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter, uint32_t depth = 0);
  CV_STATUS initialize(const OGR_SRSNode* projcsNode, CVIOLogWriterInf* logWriter, uint32_t depth = 0);

  const CVCRSConversion* getConversion() const { return m_conversion.get(); }
  const CVCoordinateReferenceSystem* getBaseCRS() const { return m_baseCRS.get(); }
  const CVCartesianCS* getCartesianCS() const { return m_cartesianCS.get(); }

 private:
  void reset();

  std::unique_ptr<CVCRSConversion> m_conversion;
  std::unique_ptr<CVCoordinateReferenceSystem> m_baseCRS;
  std::unique_ptr<CVCartesianCS> m_cartesianCS;
};

// Holds exactly one concrete CRS, projected or geographic.
class CVCoordinateReferenceSystem {
 public:
  CVCoordinateReferenceSystem() {}
  virtual ~CVCoordinateReferenceSystem() {}
  // A GML ProjectedCRS or GeographicCRS element.
  CV_STATUS initialize(const gmlkit::GMLObject& element, CVIOLogWriterInf* logWriter, uint32_t depth = 0);
  // The root of OGR's WKT tree (OGRSpatialReference::GetRoot): PROJCS or
  // GEOGCS.
  CV_STATUS initialize(const OGR_SRSNode* root, CVIOLogWriterInf* logWriter, uint32_t depth = 0);

  const CVProjectedCRS* getProjectedCRS() const { return m_projected.get(); }
  const CVGeographicCRS* getGeographicCRS() const { return m_geographic.get(); }
  // The name and identifier of whichever CRS is held, or null.
  const CVAbstractCRS* getCRS() const;

 private:
  std::unique_ptr<CVProjectedCRS> m_projected;
  std::unique_ptr<CVGeographicCRS> m_geographic;
};

}  // namespace Corvane
