#include "georaster/model/GeoRasterModel.h"

#include <cpl_error.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "georaster/model/GeoRasterStatus.h"
#include "imagepipeline/georef/CVIGeoRef.h"

namespace Corvane {

CV_STATUS geoCoordFromPolynomial(CVIGeoCoord& geo, double p0, double p1, double p2, double r0, double r1, double r2,
                                 GeoRasterModelLocation location) {
  // Rotation terms must be exactly 0 (a NaN is not).
  if (!(p1 == 0.0) || !(r2 == 0.0)) return CV_GEOR_MALFORMED_MODEL;
  // The resolutions divide by these.
  if (r1 == 0.0 || p2 == 0.0) return CV_GEOR_MALFORMED_MODEL;
  double x = -(r0 / r1), y = -(p0 / p2);
  const double xRes = 1.0 / r1, yRes = 1.0 / p2;
  if (location == GeoRasterModelLocation::UpperLeft) {
    // The model's whole numbers name pixel corners; ours name centres.
    x += xRes / 2.0;
    y += yRes / 2.0;
  }
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(xRes) || !std::isfinite(yRes))
    return CV_GEOR_MALFORMED_MODEL;
  if (std::fabs(x) <= 1e-9) x = 0.0;
  if (std::fabs(y) <= 1e-9) y = 0.0;
  geo.set(x, y, xRes, yRes, 0.0, 0.0);
  return CV_OK;
}

CV_STATUS getAffineCoefficients(const CVIGeoCoord& geo, GeoRasterAffine& a) {
  const double x = geo.getX(), y = geo.getY();
  const double xRes = geo.getXResolution(), yRes = geo.getYResolution();
  const double xRot = geo.getXRotation(), yRot = geo.getYRotation();
  const double d = xRes * yRes - xRot * yRot;
  if (d == 0.0) return CV_GEOR_AFFINE;
  GeoRasterAffine c;
  c.p0 = (yRot * x - y * xRes) / d;
  c.p1 = -yRot / d;
  c.p2 = xRes / d;
  c.r0 = (xRot * y - x * yRes) / d;
  c.r1 = yRes / d;
  c.r2 = -xRot / d;
  // Numbers so large or small that the model would not read back (an
  // infinite or zero divisor) cannot be stored either.
  const double all[] = {d, c.p0, c.p1, c.p2, c.r0, c.r1, c.r2};
  for (double v : all)
    if (!std::isfinite(v)) return CV_GEOR_AFFINE;
  if ((c.p2 != 0.0 && !std::isfinite(1.0 / c.p2)) || (c.r1 != 0.0 && !std::isfinite(1.0 / c.r1))) return CV_GEOR_AFFINE;
  a = c;
  return CV_OK;
}

bool isRectifiedModel(const GeoRasterAffine& a) {
  return std::fabs(a.p1) <= 1e-9 && std::fabs(a.r2) <= 1e-9 && std::fabs(a.p2) > 1e-9 &&
         std::fabs(a.p2 + a.r1) <= std::fabs(a.p2) * 1e-9;
}

GeoRasterExtent pixelExtent(const CVIGeoCoord& geo, uint32_t width, uint32_t height) {
  // The outer corners of the corner pixels, half a pixel beyond their
  // centres along both pixel axes.
  const double cols[2] = {-0.5, (double)width - 0.5};
  const double rows[2] = {-0.5, (double)height - 0.5};
  GeoRasterExtent e = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (double c : cols)
    for (double r : rows) {
      double X = 0, Y = 0;
      geo.pixelToGeo(c, r, 1.0, X, Y);
      e.minX = std::fmin(e.minX, X);
      e.maxX = std::fmax(e.maxX, X);
      e.minY = std::fmin(e.minY, Y);
      e.maxY = std::fmax(e.maxY, Y);
    }
  return e;
}

int32_t epsgCodeFromWKT(const char* wkt) {
  if (wkt == nullptr) return 0;
  // The import moves through its own copy of the text.
  char* copy = strdup(wkt);
  if (copy == nullptr) return 0;
  int32_t code = 0;
  {
    CVMutexLock lock(&geoLock());
    CVILocaleGuard locale;
    if (locale.set(LC_NUMERIC, "C") == CV_OK) {
      CPLPushErrorHandler(CPLQuietErrorHandler);
      OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
      char* cursor = copy;
      if (srs != nullptr && OSRImportFromWkt(srs, &cursor) == OGRERR_NONE && OSRValidate(srs) == OGRERR_NONE) {
        const char* number = OSRGetAuthorityCode(srs, OSRIsGeographic(srs) ? "GEOGCS" : "PROJCS");
        char* end = nullptr;
        const long value = number ? std::strtol(number, &end, 10) : 0;
        if (number != nullptr && end != number && value > 0 && value <= INT32_MAX) code = (int32_t)value;
      }
      if (srs != nullptr) OSRDestroySpatialReference(srs);
      CPLPopErrorHandler();
    }
  }
  std::free(copy);
  return code;
}

}  // namespace Corvane
