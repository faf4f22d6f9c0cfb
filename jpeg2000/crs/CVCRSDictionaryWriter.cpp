// The CRS model written as a GML 3.1.1 CRS dictionary.
#include <cstdlib>
#include <memory>

#include "foundation/support/CVNumberText.h"
#include "jpeg2000/crs/CVCRSConfigurator.h"
#include "jpeg2000/crs/CVCRSConstants.h"
#include "jpeg2000/crs/CVCRSInternal.h"
#include "jpeg2000/xml/CVGMLNodeUtils.h"
#include "platform/gmlkit/GMLException.h"
#include "platform/gmlkit/GMLNames.h"

namespace Corvane {

using namespace gmlkit;
using namespace crsdetail;

namespace {

// Turns a CRS model into a tree of GML elements, from the dictionary down to single measures.
// Control descends through the model: the dictionary holds the CRS, a projected CRS holds its base
// CRS, conversion and Cartesian system, and a geographic CRS holds its ellipsoidal system and
// datum. Each step builds its child completely, attaches it to the parent, and stops at the first
// status other than CV_OK. Properties are appended, so the order of the calls is the order of the
// elements in the document. The steps share m_ids, which keeps generated ids distinct and is reset
// by crsToGMLDictionaryDoc.
std::u16string wide(const char* utf8) { return xmlWideString(utf8); }

// Builds an OGC URN from its parts, with the version passed as null. Type "uom", authority "EPSG"
// and code "9102" describe the unit that CV_OGC_URN_UOM_DEGREE spells out. The code may be null
// too: idToGML passes none when it needs only the code space.
std::u16string urn(const char* type, const char* authority, const char* code) {
  CVOGCURN u;
  u.build(type, authority, nullptr, code);
  return wide(u.getURN());
}

// A new element of the document; a failure is logged as the missing item
// and answers false.
bool make(GMLDocument& document, const XMLCh* qualifiedName, GMLObject& out, const char* what,
          CVIOLogWriterInf* logWriter) {
  // A thrown GMLException and an empty handle are brought to the same result, so callers have one
  // test to make. The exception text is dropped here; only the name in what reaches the log.
  try {
    out = document.createObject(GML_NAMESPACE, qualifiedName);
  } catch (const GMLException&) {
    out = GMLObject();
  }
  // A null what keeps the failure out of the log; the projected crsToGML uses this for its own
  // element.
  if (!out && what) CV_CRS_NULL(logWriter, what);
  return bool(out);
}

// A text property appended to node (skipped for a null text).
void textProperty(GMLObject& node, const XMLCh* qualifiedName, const char* text) {
  if (text) node.addTextProperty(GML_NAMESPACE, qualifiedName, wide(text).c_str());
}

// Runs fn and turns the exceptions listed below into statuses. The writer methods nest, and each
// has its own guard, so an exception in an inner one arrives at the outer one as a plain status
// and goes through its CV_CRS_STEP return. Exceptions of other types pass through.
template <class Fn>
CV_STATUS guardedWrite(CVIOLogWriterInf* logWriter, Fn fn) {
  try {
    return fn();
  } catch (const GMLException& e) {
    CVLogger(logWriter).error("GML error while writing a CRS: %s", e.what());
    return CV_OUT_OF_MEMORY;
  } catch (const std::bad_alloc&) {
    // Nothing is logged here, as building a message could need memory again.
    return CV_OUT_OF_MEMORY;
  } catch (const CVUtilException& e) {
    // These exceptions bring their own status, which is handed on unchanged.
    return e.getStatus();
  }
}

}  // namespace

// insert() reports through .second whether the id was new, so testing and recording are one step.
// If rand() gives 41 and "id41" is already in m_ids, the insert fails and another number is drawn.
// The element is touched only after an unused id is found. rand() is not seeded here, so the
// sequence depends on what the process has done with srand().
void CVCRSConfigurator::setRandomGMLID(GMLObject& element) {
  std::u16string id;
  do {
    id = wide(("id" + formatInteger(std::rand())).c_str());
  } while (!m_ids.insert(id).second);
  element.setGmlId(id.c_str());
}

// Owns the new document in made until everything has succeeded and only then moves it to doc. As
// doc is reset at the start, a caller sees null after any failure, even if doc held an earlier
// document.
CV_STATUS CVCRSConfigurator::crsToGMLDictionaryDoc(const CVCoordinateReferenceSystem& crs,
                                                   std::unique_ptr<GMLDocument>& doc, const XMLCh* gmlid) {
  doc.reset();
  m_ids.clear();
  // The caller's id is recorded before any is generated. If it is "id7" and rand() later returns
  // 7, the draw is repeated instead of giving two elements the same gml:id. This must follow the
  // clear().
  if (gmlid) m_ids.insert(gmlid);
  std::unique_ptr<GMLDocument> made = GMLDocument::create();
  if (!made) {
    CV_CRS_NULL(m_logWriter, "doc");
    return CV_OUT_OF_MEMORY;
  }
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLObject dictNode;
    CV_STATUS s = crsToGMLDictionary(crs, *made, dictNode, gmlid);
    if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "crsToGMLDictionary( crs, dictNode, gmlid )");
    // The root is set, and made is moved away, only after the tree is complete; crsToGMLDictionary
    // still needs *made to create its elements.
    declareGMLJP2Namespaces(dictNode);
    made->setRoot(dictNode);
    doc = std::move(made);
    return CV_OK;
  });
}

// Builds the wrapper element and leaves the CRS itself to crsToGML. The result is assigned to
// dictionary last, so a failure leaves the caller's object as it was. The method does not clear
// m_ids or record gmlid; crsToGMLDictionaryDoc does both before calling it.
CV_STATUS CVCRSConfigurator::crsToGMLDictionary(const CVCoordinateReferenceSystem& crs, GMLDocument& document,
                                                GMLObject& dictionary, const XMLCh* gmlid) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLObject dictNode, nameNode, entryNode;
    if (!make(document, CVCRSConstants::gml_Dictionary, dictNode, "dictionaryNode", m_logWriter))
      return CV_OUT_OF_MEMORY;
    // The dictionary takes a generated id because gmlid goes to the CRS element, and an XML id may
    // occur once in a document.
    setRandomGMLID(dictNode);
    textProperty(dictNode, CVCRSConstants::gml_name, "crs dictionary");
    // The entry is added before its content exists, which fixes its place after gml:name; setValue
    // fills it once the CRS has been built.
    GMLProperty entry = dictNode.addProperty(GML_NAMESPACE, CVCRSConstants::gml_dictionaryEntry);
    GMLObject crsNode;
    CV_STATUS s = crsToGML(crs, document, crsNode, gmlid);
    if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "crsToGML( crs, crsNode, gmlid )");
    entry.setValue(crsNode);
    dictionary = dictNode;
    return CV_OK;
  });
}

CV_STATUS CVCRSConfigurator::crsToGML(const CVCoordinateReferenceSystem& crs, GMLDocument& document, GMLObject& out,
                                      const XMLCh* gmlid) {
  // The projected part is tried first, so it decides when the model answers both calls. A model
  // with neither part has nothing to write and gives CV_CRS_BAD_CONTENT.
  if (const CVProjectedCRS* p = crs.getProjectedCRS()) return crsToGML(*p, document, out, gmlid);
  if (const CVGeographicCRS* g = crs.getGeographicCRS()) return crsToGML(*g, document, out, gmlid);
  return CV_CRS_BAD_CONTENT;
}

// Writes the name, identifier, base CRS, conversion and Cartesian system in the sequence the GML
// 3.1.1 schema lays down for gml:ProjectedCRS. Required parts are checked before the element is
// created, and out is assigned only after all of them have been attached.
CV_STATUS CVCRSConfigurator::crsToGML(const CVProjectedCRS& projCRS, GMLDocument& document, GMLObject& out,
                                      const XMLCh* gmlid) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    // This check has to stay ahead of the dereference of getBaseCRS() below, which has no null
    // test of its own.
    CV_STATUS s = checkNameAndBase(projCRS, m_logWriter);
    if (s != CV_OK) return s;
    if (projCRS.getConversion() == nullptr) {
      CV_CRS_NULL(m_logWriter, "projCRS.getConversion()");
      return CV_CRS_BAD_CONTENT;
    }
    if (projCRS.getCartesianCS() == nullptr) {
      CV_CRS_NULL(m_logWriter, "projCRS.getCartesianCS()");
      return CV_CRS_BAD_CONTENT;
    }
    GMLObject node;
    if (!make(document, CVCRSConstants::gml_ProjectedCRS, node, nullptr, m_logWriter)) return CV_OUT_OF_MEMORY;
    if (gmlid)
      node.setGmlId(gmlid);
    else
      setRandomGMLID(node);
    textProperty(node, CVCRSConstants::gml_srsName, projCRS.getSRSName());
    // The identifier is optional: without one, gml:srsID is left out and the CRS is described by
    // its name and parts.
    if (const CVCRSIdentifier* id = projCRS.getSRSID()) {
      s = idToGML(*id, "crs", CVCRSConstants::gml_srsID, node);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "idToGML( *projCRS.getSRSID(), \"crs\", gml_srsID, node )");
    }
    GMLObject baseNode;
    // The null id makes the base CRS draw a generated one. Passing gmlid on would give the base
    // and the projected CRS the same gml:id.
    s = crsToGML(*projCRS.getBaseCRS(), document, baseNode, nullptr);
    if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "crsToGML( *projCRS.getBaseCRS(), baseCRSNode, NULL )");
    node.addObjectProperty(GML_NAMESPACE, CVCRSConstants::gml_baseCRS, baseNode);
    GMLObject conversionNode;
    s = conversionToGML(*projCRS.getConversion(), document, conversionNode);
    if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "conversionToGML( *projCRS.getConversion(), conversionNode )");
    node.addObjectProperty(GML_NAMESPACE, CVCRSConstants::gml_definedByConversion, conversionNode);
    GMLObject csNode;
    s = cartesianCSToGML(*projCRS.getCartesianCS(), document, csNode);
    if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "cartesianCSToGML( *projCRS.getCartesianCS(), csNode )");
    node.addObjectProperty(GML_NAMESPACE, CVCRSConstants::gml_usesCartesianCS, csNode);
    out = node;
    return CV_OK;
  });
}

// Serves both a CRS that stands alone and the base of a projected one; the caller's choice of
// gmlid is the difference. The coordinate system and the datum are required and tested first. The
// system is written before the datum, as the schema sequence for gml:GeographicCRS asks.
CV_STATUS CVCRSConfigurator::crsToGML(const CVGeographicCRS& crs, GMLDocument& document, GMLObject& out,
                                      const XMLCh* gmlid) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    if (crs.getEllipsoidalCS() == nullptr) {
      CV_CRS_NULL(m_logWriter, "crs.getEllipsoidalCS()");
      return CV_CRS_BAD_CONTENT;
    }
    if (crs.getGeodeticDatum() == nullptr) {
      CV_CRS_NULL(m_logWriter, "crs.getGeodeticDatum()");
      return CV_CRS_BAD_CONTENT;
    }
    GMLObject crsNode;
    if (!make(document, CVCRSConstants::gml_GeographicCRS, crsNode, "crsNode", m_logWriter))
      return CV_CRS_BAD_CONTENT;
    if (gmlid)
      crsNode.setGmlId(gmlid);
    else
      setRandomGMLID(crsNode);
    textProperty(crsNode, CVCRSConstants::gml_srsName, crs.getSRSName());
    CV_STATUS s;
    if (const CVCRSIdentifier* id = crs.getSRSID()) {
      s = idToGML(*id, "crs", CVCRSConstants::gml_srsID, crsNode);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "idToGML( *crs.getSRSID(), \"crs\", gml_srsID, crsNode )");
    }
    GMLObject csNode;
    s = ellipsoidalCSToGML(*crs.getEllipsoidalCS(), document, csNode);
    if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "ellipsoidalCSToGML( *crs.getEllipsoidalCS(), csNode )");
    crsNode.addObjectProperty(GML_NAMESPACE, CVCRSConstants::gml_usesEllipsoidalCS, csNode);
    GMLObject datumNode;
    s = geodeticDatumToGML(*crs.getGeodeticDatum(), document, datumNode);
    if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "geodeticDatumToGML( *crs.getGeodeticDatum(), datumNode )");
    crsNode.addObjectProperty(GML_NAMESPACE, CVCRSConstants::gml_usesGeodeticDatum, datumNode);
    out = crsNode;
    return CV_OK;
  });
}

// Writes the operation method as a link and each parameter as a gml:usesValue pair of value and
// parameter reference. Name and method are optional here, and a conversion without parameters gets
// no gml:usesValue. The conversion's own identifier is not written.
CV_STATUS CVCRSConfigurator::conversionToGML(const CVCRSConversion& conversion, GMLDocument& document,
                                             GMLObject& out) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLObject node;
    if (!make(document, CVCRSConstants::gml_Conversion, node, "node", m_logWriter)) return CV_OUT_OF_MEMORY;
    setRandomGMLID(node);
    textProperty(node, CVCRSConstants::gml_coordinateOperationName, conversion.getName());
    if (const CVCRSIdentifier* method = conversion.getMethodID()) {
      GMLProperty usesMethod = node.addProperty(GML_NAMESPACE, CVCRSConstants::gml_usesMethod);
      // The method is referred to by URN in xlink:href instead of being described in place. For
      // EPSG method 9807 the URN is built from type "method", authority "EPSG" and code "9807".
      usesMethod.setAttributeNS(XLINK_NAMESPACE, CVCRSConstants::xlink_href,
                                urn("method", method->getAuthority(), method->getCode()).c_str());
    }
    // Parameters come out in the iteration order of the conversion's container. A reader should
    // match them by the reference in gml:valueOfParameter, not by position.
    for (const auto& entry : conversion.getParameterValues()) {
      const CVCRSConversionParamValue& v = *entry.second;
      GMLProperty usesValue = node.addProperty(GML_NAMESPACE, CVCRSConstants::gml_usesValue);
      GMLObject valNode, valOfParamNode;
      if (!make(document, CVCRSConstants::gml_value, valNode, "valNode", m_logWriter)) return CV_OUT_OF_MEMORY;
      // Unlike measureToGML, this sets uom on every value; a missing unit and a unit without a URN
      // share one fallback. The temporary wide string lives until the end of the call, so its
      // pointer stays valid for setAttribute.
      valNode.setAttribute(CVCRSConstants::uom,
                           v.getUnit() && v.getUnit()->getURN() ? wide(v.getUnit()->getURN()).c_str() : u"");
      if (v.getValueText()) valNode.setText(wide(v.getValueText()));
      usesValue.addValue(valNode);
      if (!make(document, CVCRSConstants::gml_valueOfParameter, valOfParamNode, "valOfParamNode", m_logWriter))
        return CV_OUT_OF_MEMORY;
      // The URN and the title are written independently, so a parameter known only by name still
      // gets its xlink:title and one known only by URN its xlink:href.
      if (v.getParameter() && v.getParameter()->getURN())
        valOfParamNode.setAttributeNS(XLINK_NAMESPACE, CVCRSConstants::xlink_href,
                                      wide(v.getParameter()->getURN()).c_str());
      if (v.getParameterName())
        valOfParamNode.setAttributeNS(XLINK_NAMESPACE, CVCRSConstants::xlink_title,
                                      wide(v.getParameterName()).c_str());
      // addValue is called twice on the same property, so both elements sit side by side in one
      // gml:usesValue, the value first.
      usesValue.addValue(valOfParamNode);
    }
    out = node;
    return CV_OK;
  });
}

// Creates the element that names the kind of system and lets csToGML fill it. ellipsoidalCSToGML
// follows the same pattern with its own element name. The half-filled node is local, so out stays
// unchanged when an axis fails.
CV_STATUS CVCRSConfigurator::cartesianCSToGML(const CVCartesianCS& cs, GMLDocument& document, GMLObject& out) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLObject csNode;
    if (!make(document, CVCRSConstants::gml_CartesianCS, csNode, "csNode", m_logWriter)) return CV_OUT_OF_MEMORY;
    CV_STATUS s = csToGML(cs, document, csNode);
    if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "csToGML( cs, csNode )");
    out = csNode;
    return CV_OK;
  });
}

CV_STATUS CVCRSConfigurator::ellipsoidalCSToGML(const CVEllipsoidalCS& cs, GMLDocument& document, GMLObject& out) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLObject csNode;
    if (!make(document, CVCRSConstants::gml_EllipsoidalCS, csNode, "csNode", m_logWriter)) return CV_OUT_OF_MEMORY;
    CV_STATUS s = csToGML(cs, document, csNode);
    if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "csToGML( cs, csNode )");
    out = csNode;
    return CV_OK;
  });
}

// Fills a node made by the caller instead of creating one, including its gml:id, so callers must
// not assign an id themselves. On failure the node may already hold a name and some axes and
// should be discarded, as both callers do.
CV_STATUS CVCRSConfigurator::csToGML(const CVCoordinateSystem& cs, GMLDocument& document, GMLObject& node) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    setRandomGMLID(node);
    textProperty(node, CVCRSConstants::gml_csName, cs.getCSName());
    CV_STATUS s;
    if (const CVCRSIdentifier* id = cs.getCSID()) {
      // The coordinate system's identifier is written as a "crs" one.
      s = idToGML(*id, "crs", CVCRSConstants::gml_csID, node);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "idToGML( *cs.getCSID(), \"crs\", gml_csID, node )");
    }
    // Axis order is meaningful: it tells which coordinate comes first, so the axes are written by
    // index exactly as the model holds them. A null axis ends the write, since skipping it would
    // shift the later ones. With a count of 0 the system has no gml:usesAxis.
    for (uint32_t i = 0; i < cs.getAxisCount(); ++i) {
      const CVCoordinateSystemAxis* axis = cs.getAxis(i);
      if (axis == nullptr) {
        CV_CRS_NULL(m_logWriter, "axis");
        return CV_CRS_BAD_CONTENT;
      }
      GMLObject axisNode;
      s = axisToGML(*axis, document, axisNode);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "axisToGML( *axis, axisNode )");
      node.addObjectProperty(GML_NAMESPACE, CVCRSConstants::gml_usesAxis, axisNode);
    }
    return CV_OK;
  });
}

// The unit goes on the element as an attribute; name, identifier, abbreviation and direction
// follow as properties. Each is left out when the model has none, so a sparse axis still succeeds.
CV_STATUS CVCRSConfigurator::axisToGML(const CVCoordinateSystemAxis& axis, GMLDocument& document, GMLObject& out) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLObject axisNode;
    if (!make(document, CVCRSConstants::gml_CoordinateSystemAxis, axisNode, "axisNode", m_logWriter))
      return CV_OUT_OF_MEMORY;
    setRandomGMLID(axisNode);
    // The attribute is set with GML_NAMESPACE because its name is the prefixed gml:uom. An axis in
    // degrees gets urn:ogc:def:uom:EPSG::9102.
    if (const CVCRSIdentifier* unit = axis.getUnit())
      axisNode.setAttributeNS(GML_NAMESPACE, CVCRSConstants::gml_uom,
                              urn("uom", unit->getAuthority(), unit->getCode()).c_str());
    textProperty(axisNode, CVCRSConstants::gml_name, axis.getName());
    if (const CVCRSIdentifier* id = axis.getAxisID()) {
      CV_STATUS s = idToGML(*id, "axis", CVCRSConstants::gml_axisID, axisNode);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "idToGML( *axis.getAxisID(), \"axis\", gml_axisID, axisNode )");
    }
    textProperty(axisNode, CVCRSConstants::gml_axisAbbrev, axis.getAbbreviation());
    textProperty(axisNode, CVCRSConstants::gml_axisDirection, axis.getDirection());
    out = axisNode;
    return CV_OK;
  });
}

CV_STATUS CVCRSConfigurator::geodeticDatumToGML(const CVGeodeticDatum& datum, GMLDocument& document,
                                                GMLObject& out) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLObject datumNode;
    if (!make(document, CVCRSConstants::gml_GeodeticDatum, datumNode, "datumNode", m_logWriter))
      return CV_OUT_OF_MEMORY;
    setRandomGMLID(datumNode);
    textProperty(datumNode, CVCRSConstants::gml_datumName, datum.getName());
    CV_STATUS s;
    if (const CVCRSIdentifier* id = datum.getDatumID()) {
      s = idToGML(*id, "datum", CVCRSConstants::gml_datumID, datumNode);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "idToGML( *datum.getDatumID(), \"datum\", gml_datumID, datumNode )");
    }
    if (const CVPrimeMeridian* pm = datum.getPrimeMeridian()) {
      GMLObject pmNode;
      s = primeMeridianToGML(*pm, document, pmNode);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "primeMeridianToGML( *datum.getPrimeMeridian(), pmNode )");
      datumNode.addObjectProperty(GML_NAMESPACE, CVCRSConstants::gml_usesPrimeMeridian, pmNode);
    }
    if (const CVEllipsoid* e = datum.getEllipsoid()) {
      GMLObject ellipsoidNode;
      s = ellipsoidToGML(*e, document, ellipsoidNode);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "ellipsoidToGML( *datum.getEllipsoid(), ellipsoidNode )");
      datumNode.addObjectProperty(GML_NAMESPACE, CVCRSConstants::gml_usesEllipsoid, ellipsoidNode);
    }
    out = datumNode;
    return CV_OK;
  });
}

// A meridian without an angle is written without gml:greenwichLongitude; no zero longitude is made
// up for it.
CV_STATUS CVCRSConfigurator::primeMeridianToGML(const CVPrimeMeridian& meridian, GMLDocument& document,
                                                GMLObject& out) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLObject node;
    if (!make(document, CVCRSConstants::gml_PrimeMeridian, node, "node", m_logWriter)) return CV_OUT_OF_MEMORY;
    setRandomGMLID(node);
    textProperty(node, CVCRSConstants::gml_meridianName, meridian.getName());
    CV_STATUS s;
    if (const CVCRSIdentifier* id = meridian.getMeridianID()) {
      s = idToGML(*id, "meridian", CVCRSConstants::gml_meridianID, node);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "idToGML( *meridian.getMeridianID(), \"meridian\", gml_meridianID, node )");
    }
    if (const CVCRSMeasure* angle = meridian.getAngle()) {
      // The longitude needs the object form of measureToGML, because gml:greenwichLongitude holds
      // a gml:angle element and the number with its unit belongs to that inner element.
      GMLObject angleNode;
      s = measureToGML(*angle, CVCRSConstants::gml_angle, document, angleNode);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "measureToGML( *meridian.getAngle(), gml_angle, angleNode )");
      node.addObjectProperty(GML_NAMESPACE, CVCRSConstants::gml_greenwichLongitude, angleNode);
    }
    out = node;
    return CV_OK;
  });
}

// Uses both forms of measureToGML: the semi-major axis is a property with text directly in it,
// while the second defining parameter is an element wrapped in a property. Parts the model lacks
// are skipped without an error.
CV_STATUS CVCRSConfigurator::ellipsoidToGML(const CVEllipsoid& ellipsoid, GMLDocument& document, GMLObject& out) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLObject node;
    if (!make(document, CVCRSConstants::gml_Ellipsoid, node, "node", m_logWriter)) return CV_OUT_OF_MEMORY;
    setRandomGMLID(node);
    textProperty(node, CVCRSConstants::gml_ellipsoidName, ellipsoid.getName());
    CV_STATUS s;
    if (const CVCRSIdentifier* id = ellipsoid.getEllipsoidID()) {
      s = idToGML(*id, "ellipsoid", CVCRSConstants::gml_ellipsoidID, node);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "idToGML( *ellipsoid.getEllipsoidID(), \"ellipsoid\", gml_ellipsoidID, node )");
    }
    if (const CVCRSMeasure* major = ellipsoid.getSemiMajorAxis()) {
      s = measureToGML(*major, CVCRSConstants::gml_semiMajorAxis, node);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "measureToGML( *ellipsoid.getSemiMajorAxis(), gml_semiMajorAxis, node )");
    }
    // The two arrays run in parallel, so an index pairs a measure with its element name and both
    // must be changed together. An ellipsoid given by a semi-major axis of 6378137 and an inverse
    // flattening of 298.257223563 has a null at index 1, and the loop writes one
    // gml:secondDefiningParameter holding gml:inverseFlattening.
    const CVCRSMeasure* second[2] = {ellipsoid.getInverseFlattening(), ellipsoid.getSemiMinorAxis()};
    const XMLCh* names[2] = {CVCRSConstants::gml_inverseFlattening, CVCRSConstants::gml_semiMinorAxis};
    for (int i = 0; i < 2; ++i) {
      if (second[i] == nullptr) continue;
      GMLObject measureNode;
      s = measureToGML(*second[i], names[i], document, measureNode);
      if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "measureToGML( *secondParameter, name, measureNode )");
      node.addObjectProperty(GML_NAMESPACE, CVCRSConstants::gml_secondDefiningParameter, measureNode);
    }
    out = node;
    return CV_OK;
  });
}

// Splits an identifier into two places: the object type and authority go into the codeSpace
// attribute, the code into the text of gml:name. The property is attached to parent from the
// start, so after a failure parent may keep a partly filled one.
CV_STATUS CVCRSConfigurator::idToGML(const CVCRSIdentifier& id, const char* objectType, const XMLCh* propertyName,
                                     GMLObject& parent) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLProperty prop = parent.addProperty(GML_NAMESPACE, propertyName);
    if (!prop) {
      CV_CRS_NULL(m_logWriter, "propNode");
      return CV_OUT_OF_MEMORY;
    }
    // The property's element is wrapped as a GMLObject so that gml:name can be added inside it;
    // adding it to parent would make it a sibling instead.
    GMLProperty name = GMLObject(prop.element()).addProperty(GML_NAMESPACE, CVCRSConstants::gml_name);
    if (!name) {
      CV_CRS_NULL(m_logWriter, "nameNode");
      return CV_OUT_OF_MEMORY;
    }
    // The code is passed as null because it is written as text below. For a "datum" with authority
    // "EPSG" and code "6326", the attribute carries the type and the authority, and the text is
    // 6326.
    name.setAttribute(CVCRSConstants::codeSpace, urn(objectType, id.getAuthority(), nullptr).c_str());
    // An identifier without a code (a WKT axis of another name) is written
    // with an empty code, which reads back as such.
    name.setText(wide(id.getCode()));
    return CV_OK;
  });
}

// Creates a free-standing element that the caller must attach through a property such as
// gml:greenwichLongitude. The value is copied as the model's own text, not formatted from a
// number, so no digits are lost to rounding.
CV_STATUS CVCRSConfigurator::measureToGML(const CVCRSMeasure& measure, const XMLCh* elementName,
                                          GMLDocument& document, GMLObject& out) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLObject node;
    if (!make(document, elementName, node, "objNode", m_logWriter)) return CV_OUT_OF_MEMORY;
    // A measure without a unit is written without a uom attribute; no default unit is assumed.
    if (const CVCRSIdentifier* unit = measure.getUnit())
      node.setAttribute(CVCRSConstants::uom, urn("uom", unit->getAuthority(), unit->getCode()).c_str());
    node.setText(wide(measure.getValueText()));
    out = node;
    return CV_OK;
  });
}

// For a property that contains the number itself. It appends to parent at once and has no output
// object, so the caller has nothing left to attach and parent keeps the property even if a later
// call throws.
CV_STATUS CVCRSConfigurator::measureToGML(const CVCRSMeasure& measure, const XMLCh* propertyName, GMLObject& parent) {
  return guardedWrite(m_logWriter, [&]() -> CV_STATUS {
    GMLProperty prop = parent.addProperty(GML_NAMESPACE, propertyName);
    if (!prop) {
      CV_CRS_NULL(m_logWriter, "propNode");
      return CV_OUT_OF_MEMORY;
    }
    if (const CVCRSIdentifier* unit = measure.getUnit())
      prop.setAttribute(CVCRSConstants::uom, urn("uom", unit->getAuthority(), unit->getCode()).c_str());
    prop.setText(wide(measure.getValueText()));
    return CV_OK;
  });
}

}  // namespace Corvane
