// The CRS model: URNs, identifiers and measures, and reading the model from
// GML CRS elements.
#include <new>

#include "foundation/support/CVNumberText.h"
#include "jpeg2000/crs/CVCRSConstants.h"
#include "jpeg2000/crs/CVCRSInternal.h"
#include "jpeg2000/crs/CVCRSNameTables.h"
#include "jpeg2000/crs/CVCoordinateReferenceSystem.h"
#include "jpeg2000/xml/CVGMLNodeUtils.h"
#include "jpeg2000/xml/CVStringUtils.h"
#include "jpeg2000/xml/CVTokenReader.h"
#include "platform/gmlkit/GMLNames.h"

namespace Corvane {

using namespace gmlkit;
using namespace crsdetail;

namespace {

// An optional property's first object, looked up silently.
GMLObject optionalObject(const GMLObject& element, const XMLCh* localName, bool* present = nullptr) {
  // The property and its object are reported apart: present tells whether the element has the
  // property at all, so callers can tell an absent property from one whose object cannot be read.
  GMLProperty p = findProperty(element, localName, nullptr);
  if (present) *present = bool(p);
  return p ? p.firstValue() : GMLObject();
}

// The local name test of every reader: 1 for a wrong or missing name.
CV_STATUS checkName(const GMLObject& element, const XMLCh* expected, const char* condition,
                    CVIOLogWriterInf* logWriter) {
  // Only the local part is compared, with exact case; the namespace plays no role. The condition
  // text is used for the log alone.
  const XMLCh* name = element.localName();
  if (name == nullptr) {
    CV_CRS_NULL(logWriter, "nodeName");
    return CV_CRS_BAD_CONTENT;
  }
  if (std::u16string(name) != expected) {
    CV_CRS_INVALID(logWriter, "invalid argument", condition);
    return CV_CRS_BAD_CONTENT;
  }
  return CV_OK;
}

// An attribute looked up without a namespace, then in the GML namespace.
const XMLCh* plainOrGMLAttribute(const GMLNode& element, const XMLCh* localName) {
  // The unqualified attribute wins when both are there. Null means that neither form exists.
  const XMLCh* v = element.attributeNS(nullptr, localName);
  return v ? v : element.attributeNS(GML_NAMESPACE, localName);
}

}  // namespace

// ---------------------------------------------------------------- resets

void CVCRSConversionParamValue::reset() {
  // Both initialize overloads start with this, so an object can be filled again without mixing in
  // the old parameter or unit.
  m_value.clear();
  m_parameter.reset();
  m_unit.reset();
  m_parameterName.clear();
}

void CVCRSConversion::reset() {
  m_methodID.reset();
  m_name.clear();
  m_values.clear();
}

void CVPrimeMeridian::reset() {
  m_name.clear();
  m_angle.reset();
  m_meridianID.reset();
}

// Covers the semi-minor axis too. The WKT reader does not set that member, so without the reset an
// object filled from GML before would keep its old value.
void CVEllipsoid::reset() {
  m_name.clear();
  m_id.reset();
  m_semiMajorAxis.reset();
  m_inverseFlattening.reset();
  m_semiMinorAxis.reset();
}

void CVGeodeticDatum::reset() {
  m_name.clear();
  m_id.reset();
  m_primeMeridian.reset();
  m_ellipsoid.reset();
}

// ---------------------------------------------------------------- URN

void CVOGCURN::build(const char* type, const char* authority, const char* version, const char* code) {
  // Each part brings its own leading colon and a null part still yields one, which keeps the
  // positions fixed. The call with "parameter", "EPSG", null and "8801" gives
  // "urn:ogc:def:parameter:EPSG::8801".
  auto part = [](const char* p) { return std::string(":") + (p ? p : ""); };
  m_urn.set("urn:ogc:def" + part(type) + part(authority) + part(version) + part(code));
  m_type.set(type);
  m_authority.set(authority);
  m_version.set(version);
  m_code.set(code);
}

// Splits a URN into its parts. The full text is kept even when it is no OGC URN, so that messages
// can still show it; the parts are then left cleared, which is how callers notice the failure.
void CVOGCURN::parse(const char* text) {
  m_urn.set(text);
  m_type.clear();
  m_authority.clear();
  m_version.clear();
  m_code.clear();
  if (text == nullptr) return;
  // The limit of 7 is the three fixed tokens plus the four entries of parts below. The two must
  // change together, or the index i - 3 could run past the array.
  std::vector<std::string> t = splitTokens(text, ':', 7);
  if (t.size() < 3 || t[0] != "urn" || t[1] != "ogc" || t[2] != "def") return;
  CVCRSText* parts[4] = {&m_type, &m_authority, &m_version, &m_code};
  // "urn:ogc:def:crs:EPSG:6.6:4326" fills type crs, authority EPSG, version 6.6 and code 4326. A
  // shorter text such as "urn:ogc:def:crs:EPSG" fills type and authority and leaves version and
  // code cleared.
  for (size_t i = 3; i < t.size(); ++i) parts[i - 3]->set(t[i]);
}

// ---------------------------------------------------------------- identifier

CV_STATUS CVCRSIdentifier::initialize(const char* authority, const char* code) {
  // Stores what it is given without checking it and answers CV_OK. Callers that need both texts
  // present must test them first, as the URN form does.
  m_authority.set(authority);
  m_code.set(code);
  return CV_OK;
}

CV_STATUS CVCRSIdentifier::initialize(const char* authority, int32_t code) {
  return initialize(authority, intToString(code).c_str());
}

// Accepts a URN only if it yields both an authority and a code; otherwise the identifier ends up
// empty.
CV_STATUS CVCRSIdentifier::initialize(const char* urn) {
  m_authority.clear();
  m_code.clear();
  CVOGCURN u;
  u.parse(urn);
  if (u.getAuthority() == nullptr || u.getCode() == nullptr) return CV_CRS_BAD_CONTENT;
  return initialize(u.getAuthority(), u.getCode());
}

CV_STATUS CVCRSIdentifier::initialize(const CVCRSIdentifier& other) {
  // Copying onto itself stops here, before the members would be set from their own text.
  if (&other == this) return CV_OK;
  return initialize(other.getAuthority(), other.getCode());
}

// In GML the element's text is the code, and the authority comes from the codeSpace attribute.
// Text "4326" with codeSpace "urn:ogc:def:crs:EPSG" becomes EPSG and 4326.
CV_STATUS CVCRSIdentifier::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    // Only the authority needs clearing, because readText clears m_code itself.
    m_authority.clear();
    if (!readText(element.text(), m_code)) {
      CV_CRS_NULL(logWriter, "id");
      return CV_CRS_BAD_CONTENT;
    }
    const XMLCh* space = plainOrGMLAttribute(element, CVCRSConstants::codeSpace);
    if (space == nullptr) {
      CV_CRS_NULL(logWriter, "codeSpace");
      return CV_CRS_BAD_CONTENT;
    }
    const std::string spaceText = narrowOf(space);
    CVOGCURN u;
    u.parse(spaceText.c_str());
    // Just the authority part of the codeSpace is used. A codeSpace that is not written as an OGC
    // URN gives none, and the identifier is refused.
    if (u.getAuthority() == nullptr) {
      CVLogger(logWriter).error("CVCRSIdentifier::initialize - unable to discern authority from codespace %s",
                                spaceText.c_str());
      return CV_CRS_BAD_CONTENT;
    }
    m_authority.set(u.getAuthority());
    return CV_OK;
  });
}

int32_t CVCRSIdentifier::getCodeValue() const {
  const int64_t v = leadingInteger(m_code.get());
  // The number is read in 64 bits and clamped to the 32-bit range, so 3000000000 comes back as
  // 2147483647 and does not wrap to a negative code.
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// False without an authority; upper and lower case are treated alike.
bool CVCRSIdentifier::isEPSG() const {
  return m_authority && CVStringUtils::compare_no_case(m_authority.get(), "EPSG") == 0;
}

// ---------------------------------------------------------------- measure

CV_STATUS CVCRSMeasure::initialize(const GMLNode& element) {
  return guardedRead([&]() -> CV_STATUS {
    m_unit.reset();
    if (!readText(element.text(), m_value)) return CV_CRS_BAD_CONTENT;
    const XMLCh* uom = plainOrGMLAttribute(element, CVCRSConstants::uom);
    if (uom == nullptr) return CV_CRS_BAD_CONTENT;
    m_unit.reset(new CVCRSIdentifier());
    return m_unit->initialize(narrowOf(uom).c_str());
  });
}

// Builds an own identifier from the one passed in, so the caller keeps its unit. A null unit
// leaves the measure without one.
CV_STATUS CVCRSMeasure::initialize(const char* value, const CVCRSIdentifier* unit) {
  m_value.set(value);
  m_unit.reset();
  if (unit) {
    m_unit.reset(new CVCRSIdentifier());
    m_unit->initialize(*unit);
  }
  return CV_OK;
}

// The value is held as text and converted on each call, so writers can still use the original
// digits.
double CVCRSMeasure::getValue() const { return leadingDouble(m_value.get()); }

// ---------------------------------------------------------------- parameter values

CV_STATUS CVCRSConversionParamValue::initialize(const GMLProperty& usesValue, CVIOLogWriterInf*) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    // Both children are required: the number is in value, while valueOfParameter says which
    // parameter it belongs to.
    GMLNode value = usesValue.firstChildElement(nullptr, u"value");
    GMLNode ofParameter = usesValue.firstChildElement(nullptr, u"valueOfParameter");
    if (!value || !ofParameter) return CV_CRS_BAD_CONTENT;
    // The unit is optional and its URN is not checked here; a parameter without uom keeps m_unit
    // null.
    if (const XMLCh* uom = value.attribute(CVCRSConstants::uom)) {
      m_unit.reset(new CVOGCURN());
      m_unit->parse(narrowOf(uom).c_str());
    }
    readText(value.text(), m_value);
    // The parameter is identified by the link's URN. The title below is only a readable name, so
    // its absence is ignored.
    if (const XMLCh* href = ofParameter.attributeNS(XLINK_NAMESPACE, u"href")) {
      m_parameter.reset(new CVOGCURN());
      m_parameter->parse(narrowOf(href).c_str());
    }
    readText(ofParameter.attributeNS(XLINK_NAMESPACE, u"title"), m_parameterName);
    // CV_OK guarantees a non-null m_parameter, not that its URN held a code. CVCRSConversion tests
    // the code itself before storing.
    return m_parameter ? CV_OK : CV_CRS_BAD_CONTENT;
  });
}

double CVCRSConversionParamValue::getValue() const { return leadingDouble(m_value.get()); }

// ---------------------------------------------------------------- conversion

const CVCRSConversionParamValue* CVCRSConversion::getParameter(int32_t code) const {
  // The map is keyed by the code's text, so 8801 is looked up as "8801". The pointer returned
  // still belongs to the conversion.
  auto it = m_values.find(intToString(code));
  return it == m_values.end() ? nullptr : it->second.get();
}

double CVCRSConversion::getParameterValue(int32_t code) const {
  const CVCRSConversionParamValue* v = getParameter(code);
  // A missing parameter reads as 0.0, the same as one stored with the value zero. Callers that
  // must tell the two apart use getParameter.
  return v ? v->getValue() : 0.0;
}

void CVCRSConversion::store(std::unique_ptr<CVCRSConversionParamValue> value) {
  // The value must have a parameter with a non-null code, as a std::string cannot be built from
  // null. The WKT reader always sets a code, and the GML reader skips values without one.
  const std::string key = value->getParameter()->getCode();
  m_values[key] = std::move(value);  // a later value of the same parameter wins
}

// The method is sought in three places, in this order: the methodID property, the usesMethod link
// and the conversion's name. The first one present decides, and the later ones are not tried if it
// turns out unusable.
CV_STATUS CVCRSConversion::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    CV_STATUS s = checkName(element, u"Conversion", "localName == \"Conversion\"", logWriter);
    if (s != CV_OK) return s;
    {
      // Read before the method because the last fallback looks the method up by this name. The
      // name itself is optional and may be a plain text or an object's text.
      GMLProperty p = findProperty(element, u"coordinateOperationName", nullptr);
      if (p) readText(p.isLiteral() ? p.literal() : p.firstValue().text(), m_name);
    }

    bool hasMethodID = false;
    GMLObject methodIDNode = optionalObject(element, u"methodID", &hasMethodID);
    if (hasMethodID) {
      m_methodID.reset(new CVCRSIdentifier());
      m_methodID->initialize(methodIDNode, logWriter);  // its status is not checked
    } else if (GMLProperty usesMethod = element.property(GML_NAMESPACE, u"usesMethod")) {
      const std::string href = narrowOf(usesMethod.attributeNS(XLINK_NAMESPACE, u"href"));
      // Links that are not URNs, such as a reference to another element, give no identifier and
      // lead to the error below.
      if (href.compare(0, 3, "urn") == 0) {
        CVOGCURN u;
        u.parse(href.c_str());
        if (u.getAuthority()) {
          const std::string own = narrowOf(usesMethod.text());
          // When the URN stops before its code, the text of the property serves as the code. The
          // string own must outlive this pointer, so it is declared in the same block.
          const char* code = u.getCode() ? u.getCode() : own.c_str();
          m_methodID.reset(new CVCRSIdentifier());
          if (m_methodID->initialize(u.getAuthority(), code) != CV_OK) m_methodID.reset();
        }
      }
    } else if (m_name) {
      const int32_t code = lookupProjectionMethodCode(m_name.get());
      if (code > 0) {
        m_methodID.reset(new CVCRSIdentifier());
        m_methodID->initialize("EPSG", code);
      }
    }
    // Reached with null when no source was present, when the link gave no authority or when the
    // name is not in the table.
    if (!m_methodID) {
      CV_CRS_INVALID(logWriter, "CVCRSConversion: unable to discern conversion method", "m_methodID");
      return CV_CRS_BAD_CONTENT;
    }

    for (const GMLProperty& prop : element.properties()) {
      if (!prop.hasName(nullptr, u"usesValue")) continue;
      std::unique_ptr<CVCRSConversionParamValue> paramVal(new CVCRSConversionParamValue());
      s = paramVal->initialize(prop, logWriter);
      // A parameter value without its required children fails the conversion. Past this line
      // getParameter is non-null, which the test below depends on.
      if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "paramVal->initialize( propNode, logWriter )");
      // A value whose parameter is no URN with a code has no key to be kept
      // under; it is dropped rather than failing the whole CRS.
      if (paramVal->getParameter()->getCode() == nullptr) {
        CVLogger(logWriter).log(CV_LOG_WARNING, "usesValue without a parameter code skipped (%s)",
                                paramVal->getParameter()->getURN() ? paramVal->getParameter()->getURN() : "");
        continue;
      }
      store(std::move(paramVal));
    }
    return CV_OK;
  });
}

// ---------------------------------------------------------------- axes and coordinate systems

CV_STATUS CVCoordinateSystemAxis::initialize(const char* name, const char* abbreviation, const char* code,
                                             const char* authority, const char* direction,
                                             const CVCRSIdentifier* unit) {
  m_name.set(name);
  m_abbreviation.set(abbreviation);
  m_direction.set(direction);
  // The axis gets a unit object of its own in either case, so later code finds m_unit set. Without
  // one from the caller it is EPSG 9001, the metre.
  m_unit.reset(new CVCRSIdentifier());
  if (unit)
    m_unit->initialize(*unit);
  else
    m_unit->initialize("EPSG", "9001");
  m_axisID.reset(new CVCRSIdentifier());
  return m_axisID->initialize(authority, code);
}

CV_STATUS CVCoordinateSystemAxis::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    m_axisID.reset();
    m_unit.reset();
    // Name, abbreviation and direction are all mandatory. Each missing one ends the read with
    // CV_CRS_BAD_CONTENT, before a unit or identifier object is created.
    if (!readText(getPropertyText(element, u"name", logWriter), m_name)) return CV_CRS_BAD_CONTENT;
    if (!readText(getPropertyText(element, u"axisAbbrev", logWriter), m_abbreviation)) return CV_CRS_BAD_CONTENT;
    if (!readText(getPropertyText(element, u"axisDirection", logWriter), m_direction)) return CV_CRS_BAD_CONTENT;
    m_unit.reset(new CVCRSIdentifier());
    if (const XMLCh* uom = element.attribute(CVCRSConstants::uom)) {
      // A unit that is no URN with authority and code fails the axis rather
      // than leaving it in metres.
      CV_STATUS s = m_unit->initialize(narrowOf(uom).c_str());
      if (s != CV_OK) return s;
    } else {
      // Only an axis without any uom attribute defaults to the metre.
      m_unit->initialize("EPSG", "9001");
    }
    // The axis identifier is mandatory too, and an unreadable one makes the axis fail, unlike the
    // identifier of the coordinate system that contains it.
    GMLProperty idProp = findProperty(element, u"axisID", logWriter);
    if (!idProp) return CV_CRS_BAD_CONTENT;
    m_axisID.reset(new CVCRSIdentifier());
    return m_axisID->initialize(idProp.firstValue(), logWriter);
  });
}

const CVCoordinateSystemAxis* CVCoordinateSystem::getAxis(uint32_t index) const {
  // An index past the end gives null, so callers can probe for an axis without asking for the
  // count.
  return index < m_axes.size() ? m_axes[index].get() : nullptr;
}

void CVCoordinateSystem::reset() {
  m_kind.clear();
  m_csName.clear();
  m_csID.reset();
  m_axes.clear();
}

// The shared part of both coordinate system readers. The derived classes check the element name
// first and then call this.
CV_STATUS CVCoordinateSystem::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    // The kind is the element's own name, so a GML system gets "EllipsoidalCS" or "CartesianCS"
    // where the WKT readers set "ellipsoidal" or "Cartesian".
    readText(element.localName(), m_kind);
    if (!readText(getPropertyText(element, u"csName", nullptr), m_csName)) {
      CV_CRS_INVALID(logWriter, "missing name", "name");
      return CV_CRS_BAD_CONTENT;
    }
    bool hasID = false;
    GMLObject csIDNode = optionalObject(element, u"csID", &hasID);
    if (hasID) {
      m_csID.reset(new CVCRSIdentifier());
      CV_STATUS s = m_csID->initialize(csIDNode, logWriter);
      if (s != CV_OK) {
        CV_CRS_STEP(logWriter, s, "m_csID->initialize( csIDNode )");
        // A bad identifier is logged and dropped, and the system is read on without it. Dropping
        // it keeps a half-filled identifier out of the model.
        m_csID.reset();
      }
    }
    // Axes are kept in document order. Their number is not checked, so a system with no usesAxis
    // is read as one with no axes, while the WKT reader insists on two.
    std::vector<GMLProperty> axes = element.properties(GML_NAMESPACE, u"usesAxis");
    m_axes.reserve(axes.size());
    for (const GMLProperty& p : axes) {
      std::unique_ptr<CVCoordinateSystemAxis> axis(new CVCoordinateSystemAxis());
      CV_STATUS s = axis->initialize(p.firstValue(), logWriter);
      // One unreadable axis fails the whole system; skipping it would shift the indexes of those
      // that follow.
      if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "axis->initialize( axisOjectNode, logWriter )");
      m_axes.push_back(std::move(axis));
    }
    return CV_OK;
  });
}

CV_STATUS CVEllipsoidalCS::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  // Resets before the name check, so a refused element leaves an empty system. The base class
  // resets once more when it runs.
  reset();
  CV_STATUS s = checkName(element, u"EllipsoidalCS", "localName == \"EllipsoidalCS\"", logWriter);
  return s != CV_OK ? s : CVCoordinateSystem::initialize(element, logWriter);
}

CV_STATUS CVCartesianCS::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  reset();
  CV_STATUS s = checkName(element, u"CartesianCS", "localName == \"CartesianCS\"", logWriter);
  return s != CV_OK ? s : CVCoordinateSystem::initialize(element, logWriter);
}

// ---------------------------------------------------------------- datum parts

CV_STATUS CVPrimeMeridian::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    CV_STATUS s = checkName(element, u"PrimeMeridian", "localName == \"PrimeMeridian\"", logWriter);
    if (s != CV_OK) return s;
    // Name and Greenwich longitude are mandatory, the identifier is not.
    if (!readText(getPropertyText(element, u"meridianName", logWriter), m_name)) {
      CV_CRS_NULL(logWriter, "meridianName");
      return CV_CRS_BAD_CONTENT;
    }
    GMLObject angleNode = getPropertyObject(element, u"greenwichLongitude", logWriter);
    if (!angleNode) {
      CV_CRS_NULL(logWriter, "angleNode");
      return CV_CRS_BAD_CONTENT;
    }
    m_angle.reset(new CVCRSMeasure());
    // The unit comes from the element's own uom attribute, whereas the WKT reader imposes degrees.
    s = m_angle->initialize(angleNode);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_angle->initialize( angleNode )");
    bool hasID = false;
    GMLObject idNode = optionalObject(element, u"meridianID", &hasID);
    // When a meridianID is present it is the only source: if reading it fails, that is logged, the
    // meridian still succeeds and the name table is not asked.
    if (hasID) {
      m_meridianID.reset(new CVCRSIdentifier());
      s = m_meridianID->initialize(idNode, logWriter);
      if (s != CV_OK) CV_CRS_STEP(logWriter, s, "m_meridianID->initialize( idNode )");
      return CV_OK;
    }
    // With no meridianID the code is looked up by name. An unknown name leaves m_meridianID null
    // and is still a success.
    const int32_t code = lookupPrimeMeridianCode(m_name.get());
    if (code > 0) {
      m_meridianID.reset(new CVCRSIdentifier());
      m_meridianID->initialize("EPSG", code);
    }
    return CV_OK;
  });
}

CV_STATUS CVEllipsoid::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    CV_STATUS s = checkName(element, u"Ellipsoid", "localName == \"Ellipsoid\"", logWriter);
    if (s != CV_OK) return s;
    // A missing name is tolerated and stored as an empty text.
    if (!readText(getPropertyText(element, u"ellipsoidName", logWriter), m_name)) m_name.set("");
    if (GMLProperty idProp = findProperty(element, u"ellipsoidID", logWriter)) {
      m_id.reset(new CVCRSIdentifier());
      m_id->initialize(idProp.firstValue(), logWriter);  // its status is not checked
    }
    // The semi-major axis is the one required measure of an ellipsoid.
    GMLProperty major = element.property(GML_NAMESPACE, u"semiMajorAxis");
    if (!major) return CV_CRS_BAD_CONTENT;
    m_semiMajorAxis.reset(new CVCRSMeasure());
    s = m_semiMajorAxis->initialize(major);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_semiMajorAxis->initialize( node )");
    // The second parameter may be an inverse flattening or a semi-minor axis. Both may occur, a
    // repeated one replaces the earlier, and with neither the read still succeeds, so users must
    // check these members for null.
    for (const GMLProperty& p : element.properties(GML_NAMESPACE, u"secondDefiningParameter")) {
      if (p.isLiteral()) continue;
      GMLObject v = p.firstValue();
      // Points at the member to fill, so that both kinds share the creation, reading and error
      // steps below.
      std::unique_ptr<CVCRSMeasure>* target = nullptr;
      if (v.hasName(nullptr, u"inverseFlattening"))
        target = &m_inverseFlattening;
      else if (v.hasName(nullptr, u"semiMinorAxis"))
        target = &m_semiMinorAxis;
      else
        continue;
      target->reset(new CVCRSMeasure());
      s = (*target)->initialize(v);
      if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "measure->initialize( secondParamNode )");
    }
    return CV_OK;
  });
}

CV_STATUS CVGeodeticDatum::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    CV_STATUS s = checkName(element, u"GeodeticDatum", "localName == \"GeodeticDatum\"", logWriter);
    if (s != CV_OK) return s;
    // The datum's name is mandatory, while an ellipsoid without one is accepted.
    if (!readText(getPropertyText(element, u"datumName", logWriter), m_name)) return CV_CRS_BAD_CONTENT;
    if (GMLProperty idProp = findProperty(element, u"datumID", logWriter)) {
      m_id.reset(new CVCRSIdentifier());
      m_id->initialize(idProp.firstValue(), logWriter);  // its status is not checked
    }
    // Ellipsoid and prime meridian are both required, and a failure in either fails the datum. In
    // GML both are properties of the datum, so one element is enough where the WKT reader needs
    // two nodes.
    GMLObject ellipsoidNode = getPropertyObject(element, u"usesEllipsoid", logWriter);
    if (!ellipsoidNode) return CV_CRS_BAD_CONTENT;
    m_ellipsoid.reset(new CVEllipsoid());
    s = m_ellipsoid->initialize(ellipsoidNode, logWriter);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_ellipsoid->initialize( ellipsoidNode, logWriter )");
    GMLObject pmNode = getPropertyObject(element, u"usesPrimeMeridian", logWriter);
    if (!pmNode) return CV_CRS_BAD_CONTENT;
    m_primeMeridian.reset(new CVPrimeMeridian());
    s = m_primeMeridian->initialize(pmNode, logWriter);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_primeMeridian->initialize( pmNode, logWriter )");
    return CV_OK;
  });
}

// ---------------------------------------------------------------- CRSs

void CVAbstractCRS::resetNameAndID() {
  m_srsName.clear();
  m_srsID.reset();
}

// The srsName is required. The srsID may be absent, but one that is present and unreadable fails
// the CRS, unlike a bad csID, which is just dropped.
CV_STATUS CVAbstractCRS::initializeNameAndID(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  resetNameAndID();
  if (!readText(getPropertyText(element, u"srsName", logWriter), m_srsName)) {
    CV_CRS_NULL(logWriter, "name");
    return CV_CRS_BAD_CONTENT;
  }
  bool hasID = false;
  GMLObject idNode = optionalObject(element, u"srsID", &hasID);
  if (!hasID) return CV_OK;
  m_srsID.reset(new CVCRSIdentifier());
  return m_srsID->initialize(idNode, logWriter);
}

CV_STATUS CVGeographicCRS::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    // Everything is cleared before the element name is checked, so a wrong element leaves no trace
    // of an earlier CRS.
    resetNameAndID();
    m_ellipsoidalCS.reset();
    m_datum.reset();
    CV_STATUS s = checkName(element, u"GeographicCRS", "localName == \"GeographicCRS\"", logWriter);
    if (s != CV_OK) return s;
    s = initializeNameAndID(element, logWriter);
    if (s != CV_OK) return s;
    GMLObject csNode = getPropertyObject(element, u"usesEllipsoidalCS", logWriter);
    if (!csNode) return CV_CRS_BAD_CONTENT;
    m_ellipsoidalCS.reset(new CVEllipsoidalCS());
    s = m_ellipsoidalCS->initialize(csNode, logWriter);
    if (s != CV_OK) {
      // From here on a failure removes the parts already read, so the coordinate system and the
      // datum are either both present or both null. The name and identifier read before them stay.
      m_ellipsoidalCS.reset();
      return s;
    }
    GMLObject datumNode = getPropertyObject(element, u"usesGeodeticDatum", logWriter);
    if (!datumNode) {
      m_ellipsoidalCS.reset();
      return CV_CRS_BAD_CONTENT;
    }
    m_datum.reset(new CVGeodeticDatum());
    s = m_datum->initialize(datumNode, logWriter);
    if (s != CV_OK) {
      m_ellipsoidalCS.reset();
      m_datum.reset();
    }
    return s;
  });
}

// Drops the base CRS along with the rest, and with it any chain of nested CRSs below it.
void CVProjectedCRS::reset() {
  resetNameAndID();
  m_conversion.reset();
  m_baseCRS.reset();
  m_cartesianCS.reset();
}

CV_STATUS CVProjectedCRS::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter, uint32_t depth) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    CV_STATUS s = checkName(element, u"ProjectedCRS", "localName == \"ProjectedCRS\"", logWriter);
    if (s != CV_OK) return s;
    s = initializeNameAndID(element, logWriter);
    if (s != CV_OK) return s;

    GMLObject baseCRSNode = getPropertyObject(element, u"baseCRS", logWriter);
    if (!baseCRSNode) return CV_CRS_BAD_CONTENT;
    m_baseCRS.reset(new CVCoordinateReferenceSystem());
    // The base is read by the general dispatcher one level deeper. Without the + 1 the nesting
    // limit there would not stop a ProjectedCRS whose base is again a ProjectedCRS.
    s = m_baseCRS->initialize(baseCRSNode, logWriter, depth + 1);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_baseCRS->initialize( baseCRSNode, logWriter )");

    // Coordinate system and conversion are as mandatory as the base. On a failure here the parts
    // already read remain in the object, so the status must be checked before it is used.
    GMLObject cartesianCSNode = getPropertyObject(element, u"usesCartesianCS", logWriter);
    if (!cartesianCSNode) return CV_CRS_BAD_CONTENT;
    m_cartesianCS.reset(new CVCartesianCS());
    s = m_cartesianCS->initialize(cartesianCSNode, logWriter);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_cartesianCS->initialize( cartesianCSNode, logWriter )");

    GMLObject conversionNode = getPropertyObject(element, u"definedByConversion", logWriter);
    if (!conversionNode) return CV_CRS_BAD_CONTENT;
    m_conversion.reset(new CVCRSConversion());
    s = m_conversion->initialize(conversionNode, logWriter);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_conversion->initialize( conversionNode, logWriter )");
    return CV_OK;
  });
}

const CVAbstractCRS* CVCoordinateReferenceSystem::getCRS() const {
  // The initialize methods fill at most one of the two members, so the order of the tests does not
  // matter. The result is null for an object that was not filled, and it belongs to this object.
  if (m_projected) return m_projected.get();
  return m_geographic.get();
}

CV_STATUS CVCoordinateReferenceSystem::initialize(const GMLObject& element, CVIOLogWriterInf* logWriter,
                                                  uint32_t depth) {
  return guardedRead([&]() -> CV_STATUS {
    m_projected.reset();
    m_geographic.reset();
    const XMLCh* name = element.localName();
    if (name == nullptr) {
      CV_CRS_NULL(logWriter, "nodeName");
      return CV_CRS_BAD_CONTENT;
    }
    // Ends the recursion through CVProjectedCRS before another level is allocated. The top-level
    // call passes its starting depth, and each base adds one.
    if (depth > kCRSMaxNesting) {
      CVLogger(logWriter).error("crs nesting deeper than %u levels", unsigned(kCRSMaxNesting));
      return CV_CRS_BAD_CONTENT;
    }
    const std::u16string local(name);
    if (local == u"ProjectedCRS") {
      m_projected.reset(new CVProjectedCRS());
      // The depth is passed on unchanged; CVProjectedCRS adds one when it descends into its base.
      return m_projected->initialize(element, logWriter, depth);
    }
    if (local == u"GeographicCRS") {
      m_geographic.reset(new CVGeographicCRS());
      // A geographic CRS has no base to descend into, so no depth is needed.
      return m_geographic->initialize(element, logWriter);
    }
    // Other CRS elements are refused by name in the log, with both members left null.
    CVLogger(logWriter).error("unsupported crs node: %s", narrowOf(name).c_str());
    return CV_CRS_BAD_CONTENT;
  });
}

}  // namespace Corvane
