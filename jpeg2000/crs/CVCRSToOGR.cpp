// The CRS model converted to a GDAL OGR spatial reference.
#include <cmath>
#include <string>

#include <ogr_spatialref.h>

#include "foundation/support/CVNumberText.h"
#include "jpeg2000/crs/CVCRSConfigurator.h"
#include "jpeg2000/crs/CVCRSInternal.h"
#include "jpeg2000/crs/CVCRSNameTables.h"
#include "jpeg2000/xml/CVStringUtils.h"

namespace Corvane {

using namespace crsdetail;

namespace {


// The unit code of a coordinate system's first axis, 0 when there is none.
int32_t firstAxisUnit(const CVCoordinateSystem* cs) {
  if (cs == nullptr || cs->getAxisCount() == 0) return 0;
  const CVCoordinateSystemAxis* axis = cs->getAxis(0);
  if (axis == nullptr || axis->getUnit() == nullptr) return 0;
  return axis->getUnit()->getCodeValue();
}

// Degrees per unit of an angular unit code with a factor; 0 for any other.
double degreesPer(int32_t code) {
  if (!isAngularUnitCode(code)) return 0.0;
  const double f = unitFactorForCode(code);
  return f > 0.0 ? f / unitFactorForCode(9102) : 0.0;
}

// The geographic CRS's angular unit as OGR is to be given it.
struct AngularUnit {
  int32_t code = 0;
  const char* name = nullptr;  // null: OGR's default degree
  double factor = 0.0;
  bool stamp = false;  // the UNIT may carry the code as its authority
};

AngularUnit angularUnitOf(const CVGeographicCRS& crs) {
  AngularUnit u;
  u.code = firstAxisUnit(crs.getEllipsoidalCS());
  if (u.code == lookupUnitCode("degree")) {
    u.name = "degree";
    parseLeadingDouble("0.0174532925199433", u.factor);
    u.stamp = true;
  } else if (u.code == lookupUnitCode("radian")) {
    u.name = "radian";
    u.factor = 1.0;
    u.stamp = true;
  } else if (u.code == 9122) {
    u.stamp = true;  // a degree: OGR's default is that very unit
  } else if (degreesPer(u.code) > 0.0) {
    // Another angle with a factor (grad, arc-second, ...): the GEOGCS keeps
    // it, so that values in that unit keep their meaning.
    u.name = unitNameForCode(u.code);
    u.factor = unitFactorForCode(u.code);
    u.stamp = u.name != nullptr;
    if (!u.name) u.factor = 0.0;
  }
  return u;
}

// A value in degrees from a value in the unit of the URN (when it is an
// angle with a factor) or, without one, in the CRS's angular unit.
double toDegrees(double value, const CVOGCURN* unit, double fallbackDegreesPer) {
  if (unit && unit->getCode()) {
    const double d = degreesPer(int32_t(leadingInteger(unit->getCode())));
    if (d > 0.0) return value * d;
  }
  return value * fallbackDegreesPer;
}

bool isScaleParameter(int32_t code) { return code == 8805 || code == 8815 || code == 8819; }

}  // namespace

CV_STATUS CVCRSConfigurator::crsToOGR(const CVCoordinateReferenceSystem& crs, OGRSpatialReference& ogr) {
  if (const CVProjectedCRS* p = crs.getProjectedCRS()) return crsToOGR(*p, ogr);
  if (const CVGeographicCRS* g = crs.getGeographicCRS()) return crsToOGR(*g, ogr);
  return CV_CRS_BAD_CONTENT;
}

CV_STATUS CVCRSConfigurator::crsToOGR(const CVProjectedCRS& projCRS, OGRSpatialReference& ogr) {
  CVLogger log(m_logWriter);
  CV_STATUS s = checkNameAndBase(projCRS, m_logWriter);
  if (s != CV_OK) return s;
  if (ogr.SetProjCS(projCRS.getSRSName()) != OGRERR_NONE) {
    log.error("failed setting projected CS (%s)", projCRS.getSRSName());
    return CV_CRS_BAD_CONTENT;
  }
  s = crsToOGR(*projCRS.getBaseCRS(), ogr);
  if (s != CV_OK) return s;

  if (projCRS.getConversion() == nullptr) {
    CV_CRS_NULL(m_logWriter, "projCRS.getConversion()");
    return CV_CRS_BAD_CONTENT;
  }
  // Angular values without a unit of their own are in the base CRS's unit.
  double angleToDegrees = 1.0;
  if (const CVGeographicCRS* base = projCRS.getBaseCRS()->getGeographicCRS()) {
    const double d = degreesPer(firstAxisUnit(base->getEllipsoidalCS()));
    if (d > 0.0) angleToDegrees = d;
  }
  s = setProjection(*projCRS.getConversion(), ogr, angleToDegrees);
  if (s != CV_OK) return CV_CRS_STEP(m_logWriter, s, "setProjection( *(projCRS.getConversion()), ogr )");

  const int32_t code = firstAxisUnit(projCRS.getCartesianCS());
  if (code > 0) {
    const double factor = unitFactorForCode(code);
    const char* name = unitNameForCode(code);
    const bool linear = !isAngularUnitCode(code) && !(code >= 9201 && code <= 9203);
    if (name == nullptr || factor <= 0.0 || !linear) {
      // GDAL rejects a zero factor and would keep its metre; stamping the
      // code on that metre would make a false unit.
      log.error("linear unit %d has no conversion factor to metres", int(code));
      return CV_CRS_BAD_CONTENT;
    }
    if (ogr.SetLinearUnits(name, factor) != OGRERR_NONE) {
      log.error("failed setting linear unit %s (%d)", name, int(code));
      return CV_CRS_BAD_CONTENT;
    }
    ogr.SetAuthority("PROJCS|UNIT", "EPSG", code);
  }

  // Last: GDAL drops a PROJCS authority when a later setter rebuilds the CRS.
  const CVCRSIdentifier* id = projCRS.getSRSID();
  if (id && id->getAuthority() && id->getCode() && id->isEPSG() && id->getCodeValue() > 0) {
    if (ogr.SetAuthority("PROJCS", "EPSG", id->getCodeValue()) != OGRERR_NONE)
      log.log(CV_LOG_WARNING, "CVCRSConfigurator::crsToOGR - failed to set projection authority %s, %d",
              id->getAuthority(), int(id->getCodeValue()));
  }
  return CV_OK;
}

CV_STATUS CVCRSConfigurator::crsToOGR(const CVGeographicCRS& crs, OGRSpatialReference& ogr) {
  CVLogger log(m_logWriter);
  const CVGeodeticDatum* datum = crs.getGeodeticDatum();
  if (crs.getEllipsoidalCS() == nullptr || datum == nullptr) return CV_CRS_BAD_CONTENT;
  const CVEllipsoid* ellipsoid = datum->getEllipsoid();
  const CVPrimeMeridian* meridian = datum->getPrimeMeridian();
  if (ellipsoid == nullptr || ellipsoid->getSemiMajorAxis() == nullptr) {
    CV_CRS_NULL(m_logWriter, "datum->getEllipsoid()->getSemiMajorAxis()");
    return CV_CRS_BAD_CONTENT;
  }
  if (meridian == nullptr || meridian->getAngle() == nullptr) {
    CV_CRS_NULL(m_logWriter, "datum->getPrimeMeridian()->getAngle()");
    return CV_CRS_BAD_CONTENT;
  }
  const double a = ellipsoid->getSemiMajorAxis()->getValue();
  double invFlattening = 0.0;
  if (ellipsoid->getInverseFlattening()) {
    invFlattening = ellipsoid->getInverseFlattening()->getValue();
  } else if (ellipsoid->getSemiMinorAxis()) {
    // An ellipsoid given by its semi-minor axis: 1/f = a / (a - b), and 0
    // for a sphere, as OGR writes it.
    const double b = ellipsoid->getSemiMinorAxis()->getValue();
    invFlattening = a != b ? a / (a - b) : 0.0;
  } else {
    CV_CRS_NULL(m_logWriter, "datum->getEllipsoid()->getInverseFlattening()");
    return CV_CRS_BAD_CONTENT;
  }
  const AngularUnit unit = angularUnitOf(crs);
  const CVCRSIdentifier* pmUnit = meridian->getAngle()->getUnit();
  double pmDegrees = meridian->getAngle()->getValue();
  if (pmUnit && degreesPer(pmUnit->getCodeValue()) > 0.0) pmDegrees *= degreesPer(pmUnit->getCodeValue());

  if (ogr.SetGeogCS(crs.getSRSName(), datum->getName(), ellipsoid->getName(), a, invFlattening, meridian->getName(),
                    pmDegrees, unit.name, unit.factor) != OGRERR_NONE) {
    log.error("failed setting geocentric coordinate system");
    return CV_CRS_BAD_CONTENT;
  }

  const bool projected = ogr.IsProjected();
  auto path = [&](const char* p) { return std::string(projected ? "PROJCS|" : "") + p; };
  if (const CVCRSIdentifier* id = crs.getSRSID()) {
    if (ogr.SetAuthority(path("GEOGCS").c_str(), id->getAuthority(), id->getCodeValue()) != OGRERR_NONE)
      log.log(CV_LOG_WARNING, "couldn't set geographic crs authority (%s) and code (%d)",
              id->getAuthority() ? id->getAuthority() : "", int(id->getCodeValue()));
  } else {
    log.log(CV_LOG_WARNING, "no authority on geographic crs");
  }
  struct Part {
    const CVCRSIdentifier* id;
    const char* path;
    const char* failure;
    const char* none;
  } parts[3] = {
      {ellipsoid->getEllipsoidID(), "GEOGCS|DATUM|SPHEROID", "couldn't set ellipsoid authority (%s) and code (%d)",
       "no authority on ellipsoid"},
      {datum->getDatumID(), "GEOGCS|DATUM", "couldn't set datum authority (%s) and code (%d)", "no authority on datum"},
      {meridian->getMeridianID(), "GEOGCS|PRIMEM", "couldn't set meridian authority (%s) and code (%d)",
       "no authority on prime meridian"},
  };
  for (const Part& p : parts) {
    if (p.id && p.id->getAuthority() && p.id->getCode()) {
      if (ogr.SetAuthority(path(p.path).c_str(), p.id->getAuthority(), p.id->getCodeValue()) != OGRERR_NONE)
        log.log(CV_LOG_WARNING, p.failure, p.id->getAuthority(), int(p.id->getCodeValue()));
    } else {
      log.log(CV_LOG_INFO, "%s", p.none);
    }
  }
  if (unit.code > 0 && unit.stamp) {
    if (ogr.SetAuthority(path("GEOGCS|UNIT").c_str(), "EPSG", unit.code) != OGRERR_NONE)
      log.log(CV_LOG_WARNING, "couldn't set unit authority (%s) and code (%d)", "EPSG", int(unit.code));
  } else if (unit.code > 0) {
    log.log(CV_LOG_WARNING, "angular unit %d has no factor; the GEOGCS keeps degrees", int(unit.code));
  } else {
    log.log(CV_LOG_INFO, "no authority on unit");
  }
  return CV_OK;
}

CV_STATUS CVCRSConfigurator::setProjection(const CVCRSConversion& conversion, OGRSpatialReference& ogr,
                                           double angleToDegrees) {
  CVLogger log(m_logWriter);
  const CVCRSIdentifier* method = conversion.getMethodID();
  if (method == nullptr) return CV_CRS_BAD_CONTENT;
  if (method->getAuthority() == nullptr) {
    CV_CRS_NULL(m_logWriter, "auth");
    return CV_CRS_BAD_CONTENT;
  }
  if (CVStringUtils::cmp(method->getAuthority(), "EPSG") != 0)
    log.error("unsupported authority: %s", method->getAuthority());
  const int32_t code = method->getCodeValue();

  // The setters take angles in degrees; a scale factor the conversion does
  // not give is 1.
  auto p = [&](int32_t parameter) -> double {
    const CVCRSConversionParamValue* v = conversion.getParameter(parameter);
    if (v == nullptr) return isScaleParameter(parameter) ? 1.0 : 0.0;
    const double value = v->getValue();
    return isAngularParameterCode(parameter) ? toDegrees(value, v->getUnit(), angleToDegrees) : value;
  };

  switch (code) {
    case 9801:
    case 9817:
      ogr.SetLCC1SP(p(8801), p(8802), p(8805), p(8806), p(8807));
      break;
    case 9802:
      ogr.SetLCC(p(8823), p(8824), p(8821), p(8822), p(8826), p(8827));
      break;
    case 9803:
      ogr.SetLCCB(p(8823), p(8824), p(8821), p(8822), p(8826), p(8827));
      break;
    case 9804:
      ogr.SetMercator(p(8801), p(8802), p(8805), p(8806), p(8807));
      break;
    case 9805:
      // Mercator (2SP) is defined by its standard parallel, not by a scale.
      ogr.SetMercator2SP(p(8823), p(8801), p(8802), p(8806), p(8807));
      break;
    case 9806:
      ogr.SetCS(p(8801), p(8802), p(8806), p(8807));
      break;
    case 9807:
      ogr.SetTM(p(8801), p(8802), p(8805), p(8806), p(8807));
      break;
    case 9808:
      ogr.SetTMSO(p(8801), p(8802), p(8805), p(8806), p(8807));
      break;
    case 9809:
      ogr.SetOS(p(8801), p(8802), p(8805), p(8806), p(8807));
      break;
    case 9810:
      ogr.SetPS(p(8801), p(8802), p(8805), p(8806), p(8807));
      break;
    case 9811:
      ogr.SetNZMG(p(8801), p(8802), p(8806), p(8807));
      break;
    case 9812:
      ogr.SetHOM(p(8811), p(8812), p(8813), p(8814), p(8815), p(8806), p(8807));
      break;
    case 9813:
      ogr.SetHOM(p(8811), p(8812), p(8813), p(8814), p(8815), p(8806), p(8807));
      if (OGR_SRSNode* projection = ogr.GetAttrNode("PROJECTION"))
        if (projection->GetChildCount() > 0) projection->GetChild(0)->SetValue("Laborde_Oblique_Mercator");
      break;
    case 9814:
      ogr.SetSOC(p(8811), p(8812), p(8806), p(8807));
      break;
    case 9815:
      // Variant B: the false origin is at the projection centre.
      ogr.SetHOMAC(p(8811), p(8812), p(8813), p(8814), p(8815), p(8816), p(8817));
      break;
    case 9816:
      ogr.SetTMG(p(8821), p(8822), p(8826), p(8827));
      break;
    case 9818:
      ogr.SetPolyconic(p(8801), p(8802), p(8806), p(8807));
      break;
    case 9819:
      ogr.SetKrovak(p(8811), p(8812), p(8813), p(8818), p(8819), p(8816), p(8817));
      break;
    case 9820:
      ogr.SetLAEA(p(8801), p(8802), p(8806), p(8807));
      break;
    case 9821:
      ogr.SetLAEA(p(8828), p(8829), p(8806), p(8807));
      break;
    case 9822:
      ogr.SetACEA(p(8823), p(8824), p(8821), p(8822), p(8826), p(8827));
      break;
    default:
      log.error("No support for projection method %d.", int(code));
      return CV_CRS_BAD_CONTENT;
  }
  return CV_OK;
}

}  // namespace Corvane
