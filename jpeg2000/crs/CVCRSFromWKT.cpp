// Filling the CRS model from the node tree OGR builds from WKT
// (OGRSpatialReference::GetRoot). Items are found mostly by their position,
// as OGR orders them; codes the WKT does not carry as AUTHORITY nodes come
// from the name tables.
#include <new>

#include <ogr_spatialref.h>

#include "jpeg2000/crs/CVCRSConstants.h"
#include "jpeg2000/crs/CVCRSInternal.h"
#include "jpeg2000/crs/CVCRSNameTables.h"
#include "jpeg2000/crs/CVCoordinateReferenceSystem.h"
#include "jpeg2000/xml/CVStringUtils.h"

namespace Corvane {

using namespace crsdetail;

namespace {

// Fills the CRS objects from an OGR WKT tree. The root's keyword selects a projected or a
// geographic reader, and the projected one reads its base by going back through the same
// dispatcher one level deeper. A reader clears its object, picks child nodes by position or
// keyword and hands them on to the readers of datum, ellipsoid, meridian, axes and conversion.
// Identifiers come from AUTHORITY nodes or name tables, and the conversion's method code must be
// known before its parameters can be matched. Failures travel back as status codes, and a reader
// that fails part-way may keep what it had read so far.
const char* valueOf(const OGR_SRSNode* node) { return node ? node->GetValue() : nullptr; }

// Answers null for a null node and for an index out of range, so the -1 that FindChild gives for a
// missing keyword can be passed straight in.
const OGR_SRSNode* childAt(const OGR_SRSNode* node, int index) {
  if (node == nullptr || index < 0 || index >= node->GetChildCount()) return nullptr;
  return node->GetChild(index);
}

// A null on either side counts as unequal, so keyword tests on a missing node fail without a
// separate null check.
bool equalsNoCase(const char* a, const char* b) { return a && b && CVStringUtils::compare_no_case(a, b) == 0; }

// The identifier of a node from its AUTHORITY, else from a name table.
std::unique_ptr<CVCRSIdentifier> identifierOf(const OGR_SRSNode* node, CVCRSTable table, const char* name) {
  std::unique_ptr<CVCRSIdentifier> id(new CVCRSIdentifier());
  // Called without the log writer because a missing AUTHORITY is an ordinary case here, with the
  // name table still to be tried.
  if (id->initialize(node) == CV_OK) return id;
  const int32_t code = lookupCRSName(table, name);
  // A code of zero or less means the table has no entry. Null then tells the callers there is no
  // identifier, which they report as a warning and not as a failure.
  if (code <= 0) return nullptr;
  id->initialize("EPSG", code);
  return id;
}

}  // namespace

// ---------------------------------------------------------------- identifiers

CV_STATUS CVCRSIdentifier::initialize(const OGR_SRSNode* node, CVIOLogWriterInf* logWriter) {
  // Both texts are cleared before any check, so a failed read cannot leave the identifier of an
  // earlier node behind.
  m_authority.clear();
  m_code.clear();
  if (node == nullptr) return CV_CRS_BAD_CONTENT;
  const OGR_SRSNode* authority = nullptr;
  const int at = node->FindChild("AUTHORITY");
  // Either the node has an AUTHORITY child or it is the AUTHORITY node itself. SPHEROID["WGS
  // 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]] gives index 3, and the result is EPSG with
  // 7030. The second form serves callers that pass the child found at the identifier's position,
  // as the conversion and the prime meridian do.
  if (at > 0)
    authority = childAt(node, at);
  else if (equalsNoCase(valueOf(node), "AUTHORITY"))
    authority = node;
  if (authority == nullptr) {
    CVLogger(logWriter).error("CVCRSIdentifier::initialize - could not discern authority from %s node",
                              valueOf(node) ? valueOf(node) : "");
    return CV_CRS_BAD_CONTENT;
  }
  // AUTHORITY holds the authority name first and the code second; both are needed.
  const char* name = valueOf(childAt(authority, 0));
  const char* code = valueOf(childAt(authority, 1));
  if (name == nullptr || code == nullptr) {
    CVLogger(logWriter).error("CVCRSIdentifier::initialize - node %s is/has malformed AUTHORITY",
                              valueOf(node) ? valueOf(node) : "");
    return CV_CRS_BAD_CONTENT;
  }
  return initialize(name, code);
}

CV_STATUS CVCRSIdentifier::initFromUNITSNode(const OGR_SRSNode* unitNode, CVIOLogWriterInf* logWriter) {
  // The first try runs without the log writer, since a unit with no AUTHORITY can still be
  // resolved by its name.
  if (initialize(unitNode) == CV_OK) return CV_OK;
  const char* name = valueOf(childAt(unitNode, 0));
  if (name == nullptr) {
    CV_CRS_NULL(logWriter, "name");
    return CV_CRS_BAD_CONTENT;
  }
  // The unit is recognised by its name alone. The conversion factor in child 1 is not read, so
  // UNIT["metre",1] is resolved through the word "metre".
  const int32_t code = lookupUnitCode(name);
  if (code <= 0) {
    CVLogger(logWriter).error("CVCRSIdentifier::initFromUNITSNode - unable to get units EPSG code for %s", name);
    return CV_CRS_BAD_CONTENT;
  }
  return initialize("EPSG", code);
}

// WKT numbers carry no unit of their own, so the caller supplies it as a URN. The value stays as
// text, and a URN without authority and code makes the whole measure fail.
CV_STATUS CVCRSMeasure::initialize(const OGR_SRSNode* node, const char* unitURN) {
  m_value.clear();
  m_unit.reset();
  if (valueOf(node) == nullptr) return CV_CRS_BAD_CONTENT;
  m_value.set(valueOf(node));
  m_unit.reset(new CVCRSIdentifier());
  return m_unit->initialize(unitURN);
}

// ---------------------------------------------------------------- conversion

CV_STATUS CVCRSConversionParamValue::initialize(int32_t methodCode, const OGR_SRSNode* paramNode,
                                                CVIOLogWriterInf* logWriter) {
  reset();
  // Exactly a name and a value are accepted. CVCRSConversion tests the same count before calling
  // and skips such nodes, so this check answers other callers and the null node.
  if (paramNode == nullptr || paramNode->GetChildCount() != 2) {
    CV_CRS_INVALID(logWriter, "CVCRSConversionParamValue: malformed PARAM", "(paramNode->GetChildCount()==2)");
    return CV_CRS_BAD_CONTENT;
  }
  m_parameterName.set(valueOf(childAt(paramNode, 0)));
  m_value.set(valueOf(childAt(paramNode, 1)));
  // The name is looked up under the projection method, so the same parameter name may lead to
  // different codes for different methods.
  const int32_t code = lookupProjectionParameterCode(methodCode, m_parameterName.get());
  if (code <= 0) return CV_CRS_BAD_CONTENT;
  m_parameter.reset(new CVOGCURN());
  // Code 8801 becomes "urn:ogc:def:parameter:EPSG::8801", with the version left empty.
  // CVCRSConversion::store later uses the code part as its key, so it has to be set before CV_OK
  // is returned. No unit is recorded on this path.
  m_parameter->build("parameter", "EPSG", nullptr, intToString(code).c_str());
  return CV_OK;
}

// The method and its parameters come from two nodes because in WKT the PARAMETER nodes are
// siblings of PROJECTION, not its children. The caller therefore passes the PROJCS node as
// paramsParentNode.
CV_STATUS CVCRSConversion::initialize(const OGR_SRSNode* projNode, const OGR_SRSNode* paramsParentNode,
                                      CVIOLogWriterInf* logWriter) {
  // The body runs inside guardedRead so that an allocation failure in any of the resets and stores
  // below comes back as a status instead of an exception.
  return guardedRead([&]() -> CV_STATUS {
    reset();
    if (projNode == nullptr) {
      CV_CRS_NULL(logWriter, "projNode");
      return CV_CRS_MISSING_NODE;
    }
    if (paramsParentNode == nullptr) {
      CV_CRS_NULL(logWriter, "paramsParentNode");
      return CV_CRS_MISSING_NODE;
    }
    if (valueOf(projNode) == nullptr) {
      CV_CRS_NULL(logWriter, "nodeName");
      return CV_CRS_MISSING_NODE;
    }
    if (!equalsNoCase(valueOf(projNode), "PROJECTION")) {
      CV_CRS_INVALID(logWriter, "CVCRSConversion: invalid node name", "EQUAL( nodeName, \"PROJECTION\" )");
      return CV_CRS_MISSING_NODE;
    }
    const OGR_SRSNode* nameNode = childAt(projNode, 0);
    if (nameNode == nullptr) {
      CV_CRS_NULL(logWriter, "nameNode");
      return CV_CRS_MISSING_NODE;
    }
    m_name.set(valueOf(nameNode));

    m_methodID.reset(new CVCRSIdentifier());
    // A second child is taken to be the AUTHORITY. If it is there but unreadable the conversion
    // fails, and the name table is not tried as a substitute.
    if (const OGR_SRSNode* authNode = childAt(projNode, 1)) {
      CV_STATUS s = m_methodID->initialize(authNode);
      if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_methodID->initialize( authNode)");
    } else if (!m_name) {
      m_methodID.reset();
      CVLogger(logWriter).error("CVCRSConversion unable to discern conversion method");
      return CV_CRS_BAD_CONTENT;
    } else {
      int32_t code = lookupProjectionMethodCode(m_name.get());
      // The name is ambiguous between variants and is settled as variant A, but only after the
      // plain lookup has found nothing.
      if (code <= 0 && CVStringUtils::cmp(m_name.get(), "Polar_Stereographic") == 0)
        code = lookupProjectionMethodCode("Polar Stereographic (variant A)");
      if (code <= 0) {
        // The empty identifier is dropped again so that a failed conversion does not show a method
        // without a code.
        m_methodID.reset();
        CVLogger(logWriter).error("CVCRSConversion no method id for %s", m_name.get());
        return CV_CRS_BAD_CONTENT;
      }
      m_methodID->initialize("EPSG", code);
    }
    // The parameter lookups below depend on this number, which is why the method is settled before
    // the loop.
    const int32_t methodCode = m_methodID->getCodeValue();

    const int first = paramsParentNode->FindChild("PARAMETER");
    // Starting at the child count when there is no PARAMETER makes the loop run zero times, so a
    // projection without parameters is accepted.
    for (int i = first < 0 ? paramsParentNode->GetChildCount() : first; i < paramsParentNode->GetChildCount(); ++i) {
      const OGR_SRSNode* paramNode = paramsParentNode->GetChild(i);
      // Other children, such as UNIT or AXIS, may stand between or after the parameters and are
      // passed over.
      if (!equalsNoCase(valueOf(paramNode), "PARAMETER")) continue;
      if (paramNode->GetChildCount() != 2) {
        CV_CRS_INVALID(logWriter, "CVCRSConversion: malformed PARAM", "(paramNode->GetChildCount()==2)");
        // A malformed node is logged and skipped, whereas a well-formed one whose name is unknown
        // for this method ends the conversion with an error a few lines down.
        continue;
      }
      std::unique_ptr<CVCRSConversionParamValue> paramVal(new CVCRSConversionParamValue());
      CV_STATUS s = paramVal->initialize(methodCode, paramNode, logWriter);
      if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "paramVal->initialize( methodCode, paramNode, logWriter )");
      store(std::move(paramVal));
    }
    return CV_OK;
  });
}

// ---------------------------------------------------------------- coordinate systems

CV_STATUS CVCoordinateSystem::axesFromWKT(const OGR_SRSNode* node, const CVCRSIdentifier& unit,
                                          const char* const defaults[2][5], CVIOLogWriterInf* logWriter) {
  // The caller must have checked node and emptied m_axes, as this method only appends. On success
  // exactly two axes have been added.
  const int first = node->FindChild("AXIS");
  if (first < 0) {
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<CVCoordinateSystemAxis> axis(new CVCoordinateSystemAxis());
      // The columns of the defaults table are name, abbreviation, code, authority and direction,
      // in the order this call takes them.
      axis->initialize(defaults[i][0], defaults[i][1], defaults[i][2], defaults[i][3], defaults[i][4], &unit);
      m_axes.push_back(std::move(axis));
    }
    return CV_OK;
  }
  for (int i = 0; i < 2; ++i) {
    // The second axis is expected right after the first. If the first AXIS is the node's last
    // child, childAt answers null, createAxis refuses it and the system fails as "(missing)".
    const OGR_SRSNode* axisNode = childAt(node, first + i);
    CVCoordinateSystemAxis* made = nullptr;
    // The concrete class decides which axis names are acceptable. For any other derived class made
    // stays null and the error branch below is taken.
    if (CVEllipsoidalCS* e = dynamic_cast<CVEllipsoidalCS*>(this))
      made = e->createAxis(axisNode, unit);
    else if (CVCartesianCS* c = dynamic_cast<CVCartesianCS*>(this))
      made = c->createAxis(axisNode, unit);
    if (made == nullptr) {
      // Writers and converters expect both axes: a system with one is
      // refused here rather than left half-filled.
      const char* name = valueOf(childAt(axisNode, 0));
      CVLogger(logWriter).error("unsupported axis %s", name ? name : (axisNode ? "(unnamed)" : "(missing)"));
      m_axes.clear();
      return CV_CRS_BAD_CONTENT;
    }
    // createAxis released its pointer, so ownership passes to m_axes here.
    m_axes.emplace_back(made);
  }
  return CV_OK;
}

namespace {

// Used when a GEOGCS has no AXIS node: latitude first, then longitude. The row order becomes the
// axis order of the model.
const char* const kEllipsoidalDefaults[2][5] = {{"Geodetic latitude", "Lat", "9901", "EPSG", "north"},
                                                {"Geodetic longitude", "Lon", "9902", "EPSG", "east"}};
// Used when a PROJCS has no AXIS node, with easting before northing.
const char* const kCartesianDefaults[2][5] = {{"Easting", "E", "9906", "EPSG", "east"},
                                              {"Northing", "N", "9907", "EPSG", "north"}};

// The WKT name and direction of an AXIS node; false when it is no AXIS
// with both.
bool axisParts(const OGR_SRSNode* axisNode, const char*& name, const char*& direction) {
  // On this return the two outputs are not written. The callers leave them uninitialised and may
  // read them only after a true result, when both are non-null.
  if (!equalsNoCase(valueOf(axisNode), "AXIS")) return false;
  name = valueOf(childAt(axisNode, 0));
  direction = valueOf(childAt(axisNode, 1));
  return name != nullptr && direction != nullptr;
}

}  // namespace

CV_STATUS CVEllipsoidalCS::initialize(const OGR_SRSNode* geogcsNode, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    if (geogcsNode == nullptr) {
      CV_CRS_NULL(logWriter, "srsNode");
      return CV_CRS_NO_WKT;
    }
    CVCRSIdentifier unit;
    // In a GEOGCS the order is name, DATUM, PRIMEM, UNIT, which puts the unit at index 3.
    const OGR_SRSNode* unitNode = childAt(geogcsNode, 3);
    // A missing or unrecognised angular unit falls back to degree without a log entry. The
    // Cartesian reader is stricter and fails on a unit it cannot identify.
    if (unitNode == nullptr || unit.initFromUNITSNode(unitNode, nullptr) != CV_OK)
      unit.initialize("EPSG", lookupUnitCode("degree"));
    m_kind.set("ellipsoidal");
    m_csName.set("ellipsoidal");
    return axesFromWKT(geogcsNode, unit, kEllipsoidalDefaults, logWriter);
  });
}

// Hands the caller an owning raw pointer, or null when the node is no usable AXIS or its name is
// neither a latitude nor a longitude.
CVCoordinateSystemAxis* CVEllipsoidalCS::createAxis(const OGR_SRSNode* axisNode, const CVCRSIdentifier& unit) {
  const char *name, *direction;
  if (!axisParts(axisNode, name, direction)) return nullptr;
  const char *code, *fullName;
  // GDAL writes "Latitude" and "Longitude"; older writers "Lat" and "Long".
  if (equalsNoCase(name, "Lat") || equalsNoCase(name, "Latitude")) {
    code = "9901";
    fullName = "Geodetic latitude";
  } else if (equalsNoCase(name, "Lon") || equalsNoCase(name, "Long") || equalsNoCase(name, "Longitude")) {
    code = "9902";
    fullName = "Geodetic longitude";
  } else {
    return nullptr;
  }
  std::unique_ptr<CVCoordinateSystemAxis> axis(new CVCoordinateSystemAxis());
  // The WKT spelling is kept as the abbreviation. AXIS["Latitude",NORTH] becomes "Geodetic
  // latitude", abbreviation "Latitude", code 9901, direction "NORTH".
  axis->initialize(fullName, name, code, "EPSG", direction, &unit);
  return axis.release();
}

CV_STATUS CVCartesianCS::initialize(const OGR_SRSNode* projcsNode, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    if (projcsNode == nullptr) {
      CV_CRS_NULL(logWriter, "srsNode");
      return CV_CRS_NO_WKT;
    }
    CVCRSIdentifier unit;
    // Searched by keyword, since the number of PARAMETER nodes before it varies. The search covers
    // direct children, so the angular unit inside the nested GEOGCS is not picked up.
    const OGR_SRSNode* linearUnitNode = childAt(projcsNode, projcsNode->FindChild("UNIT"));
    if (linearUnitNode) {
      // Only a PROJCS without any UNIT is taken as metres; a unit that is present but unknown must
      // not be replaced, as that would change the scale of the coordinates.
      CV_STATUS s = unit.initFromUNITSNode(linearUnitNode, logWriter);
      if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "uom->initFromUNITSNode( linearUnitNode, logWriter )");
    } else {
      unit.initialize("EPSG", lookupUnitCode("metre"));
    }
    m_kind.set("Cartesian");
    m_csName.set("Cartesian");
    return axesFromWKT(projcsNode, unit, kCartesianDefaults, logWriter);
  });
}

// Unlike the ellipsoidal version, a name that matches nothing is still accepted: the axis keeps
// its WKT name as full name and gets no code. Null is returned only when axisParts fails.
CVCoordinateSystemAxis* CVCartesianCS::createAxis(const OGR_SRSNode* axisNode, const CVCRSIdentifier& unit) {
  const char *name, *direction;
  if (!axisParts(axisNode, name, direction)) return nullptr;
  const char* code = nullptr;
  const char* fullName = name;
  // Lower-cases the first letter by ASCII range. Any name that begins with x or y is accepted, so
  // "X" and "x-axis" both become Easting.
  const char first = char(name[0] >= 'A' && name[0] <= 'Z' ? name[0] - 'A' + 'a' : name[0]);
  // GDAL writes "Easting" and "Northing" (or "E" and "N") where older
  // writers wrote "X" and "Y".
  if (first == 'x' || equalsNoCase(name, "Easting") || equalsNoCase(name, "E")) {
    code = "9906";
    fullName = "Easting";
  } else if (first == 'y' || equalsNoCase(name, "Northing") || equalsNoCase(name, "N")) {
    code = "9907";
    fullName = "Northing";
  }
  std::unique_ptr<CVCoordinateSystemAxis> axis(new CVCoordinateSystemAxis());
  axis->initialize(fullName, name, code, "EPSG", direction, &unit);
  return axis.release();
}

// ---------------------------------------------------------------- datum parts

CV_STATUS CVPrimeMeridian::initialize(const OGR_SRSNode* node, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    // The test also catches a null node, because valueOf then gives null and equalsNoCase answers
    // false.
    if (!equalsNoCase(valueOf(node), "PRIMEM")) {
      CVLogger(logWriter).error("CVPrimeMeridian::initialize - invalid SRS_Node %s",
                                valueOf(node) ? valueOf(node) : "");
      return CV_CRS_MISSING_NODE;
    }
    const OGR_SRSNode* nameNode = childAt(node, 0);
    if (nameNode == nullptr) {
      CV_CRS_NULL(logWriter, "pmNameNode");
      return CV_CRS_BAD_CONTENT;
    }
    if (valueOf(nameNode) == nullptr) {
      CV_CRS_NULL(logWriter, "pmName");
      return CV_CRS_BAD_CONTENT;
    }
    m_name.set(valueOf(nameNode));
    const OGR_SRSNode* longitudeNode = childAt(node, 1);
    if (longitudeNode == nullptr) {
      CV_CRS_NULL(logWriter, "longitudeNode");
      return CV_CRS_BAD_CONTENT;
    }
    m_angle.reset(new CVCRSMeasure());
    // GDAL's WKT gives the prime meridian in degrees whatever the GEOGCS unit.
    CV_STATUS s = m_angle->initialize(longitudeNode, CV_OGC_URN_UOM_DEGREE);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_angle->initialize( longitudeNode, CV_OGC_URN_UOM_DEGREE )");
    // An identifier node that is present must be readable, otherwise the meridian fails. Without
    // one the name table is asked, and finding nothing there is no error.
    if (const OGR_SRSNode* idNode = childAt(node, 2)) {
      m_meridianID.reset(new CVCRSIdentifier());
      return m_meridianID->initialize(idNode);
    }
    const int32_t code = lookupPrimeMeridianCode(m_name.get());
    if (code > 0) {
      m_meridianID.reset(new CVCRSIdentifier());
      m_meridianID->initialize("EPSG", code);
    }
    return CV_OK;
  });
}

// Expects the children in the order name, semi-major axis, inverse flattening. For SPHEROID["WGS
// 84",6378137,298.257223563] these are indexes 0, 1 and 2, and an AUTHORITY may follow. The
// semi-minor axis stays null on this path.
CV_STATUS CVEllipsoid::initialize(const OGR_SRSNode* node, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    if (valueOf(node) == nullptr) {
      CV_CRS_NULL(logWriter, "nodeName");
      return CV_CRS_BAD_CONTENT;
    }
    if (CVStringUtils::cmp(valueOf(node), "SPHEROID") != 0) {
      CV_CRS_INVALID(logWriter, "CVEllipsoid: invalid node", "strcmp( nodeName, \"SPHEROID\" ) == 0");
      return CV_CRS_BAD_CONTENT;
    }
    const OGR_SRSNode* nameNode = childAt(node, 0);
    if (nameNode == nullptr) {
      CV_CRS_NULL(logWriter, "ellipsoidNameNode");
      return CV_CRS_BAD_CONTENT;
    }
    if (valueOf(nameNode) == nullptr) {
      CV_CRS_NULL(logWriter, "ellipsoidName");
      return CV_CRS_BAD_CONTENT;
    }
    m_name.set(valueOf(nameNode));
    m_id = identifierOf(node, CVCRSTable::ELLIPSOID, m_name.get());
    // An ellipsoid without an identifier is still described by its axis and flattening, so this is
    // a warning and reading goes on.
    if (!m_id) CVLogger(logWriter).log(CV_LOG_WARNING, "unable to discern ellipsoid id for %s", m_name.get());
    const OGR_SRSNode* majorNode = childAt(node, 1);
    if (majorNode == nullptr) {
      CV_CRS_NULL(logWriter, "semiMajorAxisNode");
      return CV_CRS_BAD_CONTENT;
    }
    m_semiMajorAxis.reset(new CVCRSMeasure());
    CV_STATUS s = m_semiMajorAxis->initialize(majorNode, CV_OGC_URN_UOM_METER);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_semiMajorAxis->initialize( semiMajorAxisNode, CV_OGC_URN_UOM_METER )");
    const OGR_SRSNode* flatteningNode = childAt(node, 2);
    if (flatteningNode == nullptr) {
      CV_CRS_NULL(logWriter, "inverseFlatteningNode");
      return CV_CRS_BAD_CONTENT;
    }
    m_inverseFlattening.reset(new CVCRSMeasure());
    // The inverse flattening is a ratio, so it gets the unity unit where the axis above gets
    // metres.
    return m_inverseFlattening->initialize(flatteningNode, CV_OGC_URN_UOM_UNITY);
  });
}

// Takes PRIMEM separately because WKT places it beside DATUM in the GEOGCS, while the model keeps
// the meridian inside the datum.
CV_STATUS CVGeodeticDatum::initialize(const OGR_SRSNode* datumNode, const OGR_SRSNode* pmNode,
                                      CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    if (datumNode == nullptr) {
      CV_CRS_NULL(logWriter, "datumNode");
      return CV_CRS_MISSING_NODE;
    }
    if (pmNode == nullptr) {
      CV_CRS_NULL(logWriter, "pmNode");
      return CV_CRS_MISSING_NODE;
    }
    if (valueOf(datumNode) == nullptr) {
      CV_CRS_NULL(logWriter, "nodeName");
      return CV_CRS_BAD_CONTENT;
    }
    if (CVStringUtils::cmp(valueOf(datumNode), "DATUM") != 0) {
      CV_CRS_INVALID(logWriter, "CVGeodeticDatum: invalid node", "strcmp( nodeName, \"DATUM\" ) == 0");
      return CV_CRS_BAD_CONTENT;
    }
    const OGR_SRSNode* nameNode = childAt(datumNode, 0);
    if (nameNode == nullptr) {
      CV_CRS_NULL(logWriter, "datumNameNode");
      return CV_CRS_BAD_CONTENT;
    }
    if (valueOf(nameNode) == nullptr) {
      CV_CRS_NULL(logWriter, "datumName");
      return CV_CRS_BAD_CONTENT;
    }
    m_name.set(valueOf(nameNode));
    m_id = identifierOf(datumNode, CVCRSTable::DATUM, m_name.get());
    if (!m_id) CVLogger(logWriter).log(CV_LOG_WARNING, "unable to discern datum id for %s", m_name.get());
    // The ellipsoid must directly follow the datum's name; CVEllipsoid checks that the node found
    // there is a SPHEROID.
    const OGR_SRSNode* spheroidNode = childAt(datumNode, 1);
    if (spheroidNode == nullptr) {
      CV_CRS_NULL(logWriter, "spheroidNode");
      return CV_CRS_BAD_CONTENT;
    }
    m_ellipsoid.reset(new CVEllipsoid());
    CV_STATUS s = m_ellipsoid->initialize(spheroidNode, logWriter);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_ellipsoid->initialize( spheroidNode, logWriter )");
    m_primeMeridian.reset(new CVPrimeMeridian());
    s = m_primeMeridian->initialize(pmNode, logWriter);
    return CV_CRS_STEP(logWriter, s, "m_primeMeridian->initialize( pmNode, logWriter )");
  });
}

// ---------------------------------------------------------------- CRSs

CV_STATUS CVAbstractCRS::initialize(const OGR_SRSNode* node, CVIOLogWriterInf* logWriter) {
  // The shared first step of both CRS kinds. A null node also ends as CV_CRS_MISSING_NODE, since
  // childAt then finds no name.
  resetNameAndID();
  const OGR_SRSNode* nameNode = childAt(node, 0);
  if (nameNode == nullptr) {
    CV_CRS_NULL(logWriter, "nameNode");
    return CV_CRS_MISSING_NODE;
  }
  if (valueOf(nameNode) == nullptr) {
    CV_CRS_NULL(logWriter, "name");
    return CV_CRS_MISSING_NODE;
  }
  m_srsName.set(valueOf(nameNode));
  m_srsID = identifierOf(node, CVCRSTable::GEOGRAPHIC_CRS, m_srsName.get());
  if (!m_srsID) CVLogger(logWriter).log(CV_LOG_WARNING, "unable to discern srsID from OGR %s", m_srsName.get());
  return CV_OK;
}

CV_STATUS CVGeographicCRS::initialize(const OGR_SRSNode* node, CVIOLogWriterInf* logWriter) {
  return guardedRead([&]() -> CV_STATUS {
    // The base class resets just the name and identifier, so the members of this class are cleared
    // here.
    m_ellipsoidalCS.reset();
    m_datum.reset();
    // The keyword GEOGCS is not tested in this method; CVCoordinateReferenceSystem has done so
    // before calling.
    CV_STATUS s = CVAbstractCRS::initialize(node, logWriter);
    if (s != CV_OK) return s;
    m_ellipsoidalCS.reset(new CVEllipsoidalCS());
    s = m_ellipsoidalCS->initialize(node, logWriter);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_ellipsoidalCS->initialize( srsNode, logWriter )");
    // DATUM and PRIMEM are taken by position, at 1 and 2, right after the name. Their own readers
    // check the keywords.
    const OGR_SRSNode* datumNode = childAt(node, 1);
    if (datumNode == nullptr) {
      CV_CRS_NULL(logWriter, "datumNode");
      return CV_CRS_MISSING_NODE;
    }
    const OGR_SRSNode* pmNode = childAt(node, 2);
    if (pmNode == nullptr) {
      CV_CRS_NULL(logWriter, "pmNode");
      return CV_CRS_MISSING_NODE;
    }
    m_datum.reset(new CVGeodeticDatum());
    return m_datum->initialize(datumNode, pmNode, logWriter);
  });
}

CV_STATUS CVProjectedCRS::initialize(const OGR_SRSNode* node, CVIOLogWriterInf* logWriter, uint32_t depth) {
  return guardedRead([&]() -> CV_STATUS {
    reset();
    if (node == nullptr) {
      CV_CRS_NULL(logWriter, "srsNode");
      return CV_CRS_NO_WKT;
    }
    if (valueOf(node) == nullptr || CVStringUtils::cmp(valueOf(node), "PROJCS") != 0) {
      CV_CRS_INVALID(logWriter, "CVProjectedCRS::initialize: invalid srsNode value",
                     "strcmp( srsNode->GetValue(), \"PROJCS\" ) == 0");
      return CV_CRS_MISSING_NODE;
    }
    // An EXTENSION (GDAL writes one for Web Mercator: a PROJ definition on
    // a sphere) changes what the CRS is; the model has no place for it, and
    // dropping it would describe another CRS.
    if (const OGR_SRSNode* extension = childAt(node, node->FindChild("EXTENSION"))) {
      const char* kind = valueOf(childAt(extension, 0));
      CVLogger(logWriter).error("CVProjectedCRS::initialize - EXTENSION %s cannot be kept", kind ? kind : "");
      return CV_CRS_BAD_CONTENT;
    }
    CV_STATUS s = CVAbstractCRS::initialize(node, logWriter);
    if (s != CV_OK) return s;
    m_baseCRS.reset(new CVCoordinateReferenceSystem());
    // Reads the GEOGCS at index 1 through the general dispatcher. Passing depth + 1 is what lets
    // the nesting limit stop a PROJCS placed inside another again and again. A missing child
    // arrives as null and is refused there.
    s = m_baseCRS->initialize(childAt(node, 1), logWriter, depth + 1);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_baseCRS->initialize( geographicCSNode, logWriter )");
    m_cartesianCS.reset(new CVCartesianCS());
    // The whole PROJCS node is passed because UNIT and AXIS are its direct children.
    s = m_cartesianCS->initialize(node, logWriter);
    if (s != CV_OK) return CV_CRS_STEP(logWriter, s, "m_cartesianCS->initialize( srsNode, logWriter )");
    const OGR_SRSNode* projectionNode = childAt(node, 2);
    if (projectionNode == nullptr) {
      CV_CRS_NULL(logWriter, "projectionNode");
      return CV_CRS_BAD_CONTENT;
    }
    m_conversion.reset(new CVCRSConversion());
    // Index 2 is the usual place of PROJECTION, after the name and GEOGCS. The node itself goes
    // along as the parent of the PARAMETER nodes.
    s = m_conversion->initialize(projectionNode, node, logWriter);
    if (s == CV_OK) return CV_OK;
    m_conversion.reset();
    const int at = node->FindChild("PROJECTION");
    // PROJECTION was where it was expected, so a second try would fail the same way and the first
    // status stands.
    if (at == 2) return s;
    CVLogger(logWriter).log(CV_LOG_WARNING, "CVProjectedCRS::initialize - PROJECTION node is misplaced in WKT");
    m_conversion.reset(new CVCRSConversion());
    // Repeats the read with the node found by keyword, say at index 4. If there is none, at is -1,
    // childAt gives null and the conversion answers CV_CRS_MISSING_NODE.
    return m_conversion->initialize(childAt(node, at), node, logWriter);
  });
}

CV_STATUS CVCoordinateReferenceSystem::initialize(const OGR_SRSNode* root, CVIOLogWriterInf* logWriter,
                                                  uint32_t depth) {
  return guardedRead([&]() -> CV_STATUS {
    // Both members are cleared first and at most one is filled below, which getCRS relies on.
    m_projected.reset();
    m_geographic.reset();
    if (root == nullptr) {
      CV_CRS_NULL(logWriter, "srsNode");
      return CV_CRS_NO_WKT;
    }
    if (valueOf(root) == nullptr || *valueOf(root) == '\0') {
      CV_CRS_NULL(logWriter, "nodeVal");
      return CV_CRS_NO_WKT;
    }
    // Checked before anything is allocated for this level, so the recursion between this method
    // and CVProjectedCRS is bounded.
    if (depth > kCRSMaxNesting) {
      CVLogger(logWriter).error("crs nesting deeper than %u levels", unsigned(kCRSMaxNesting));
      return CV_CRS_BAD_CONTENT;
    }
    if (CVStringUtils::cmp(valueOf(root), "PROJCS") == 0) {
      m_projected.reset(new CVProjectedCRS());
      return m_projected->initialize(root, logWriter, depth);
    }
    if (CVStringUtils::cmp(valueOf(root), "GEOGCS") == 0) {
      m_geographic.reset(new CVGeographicCRS());
      return m_geographic->initialize(root, logWriter);
    }
    // Other roots, such as COMPD_CS or GEOCCS, are not modelled. Both members stay null.
    return CV_CRS_BAD_CONTENT;
  });
}

}  // namespace Corvane
