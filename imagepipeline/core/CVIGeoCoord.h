// Where an image lies on the ground: the affine mapping from pixel column and
// row to map coordinates, as in a world file, plus an optional coordinate
// system as Well-Known Text.
#pragma once

#include <new>
#include <string>

#include "foundation/support/CVStatus.h"

namespace Corvane {

class CVIGeoCoord {
 public:
  // (0, 0, 1, -1, 0, 0), no WKT.
  CVIGeoCoord() {}
  // Copies the WKT (null: none); throws CVUtilException(8) when out of memory.
  CVIGeoCoord(double x, double y, double xResolution, double yResolution, double xRotation,
              double yRotation, const char* wkt)
      : m_x(x), m_y(y), m_xResolution(xResolution), m_yResolution(yResolution),
        m_xRotation(xRotation), m_yRotation(yRotation) {
    setWKT(wkt);
  }

  double getX() const { return m_x; }
  double getY() const { return m_y; }
  double getXResolution() const { return m_xResolution; }
  double getYResolution() const { return m_yResolution; }
  double getXRotation() const { return m_xRotation; }
  double getYRotation() const { return m_yRotation; }
  // Null when there is none.
  const char* getWKT() const { return m_hasWkt ? m_wkt.c_str() : nullptr; }

  // Replaces the WKT by a copy (null clears it); throws CVUtilException(8)
  // when out of memory.
  void setWKT(const char* wkt) {
    try {
      if (wkt == nullptr) {
        m_wkt.clear();
        m_hasWkt = false;
      } else {
        m_wkt.assign(wkt);
        m_hasWkt = true;
      }
    } catch (const std::bad_alloc&) {
      throw CVUtilException(CV_OUT_OF_MEMORY);
    }
  }

 private:
  double m_x = 0.0;
  double m_y = 0.0;
  double m_xResolution = 1.0;
  double m_yResolution = -1.0;  // negative for a north-up image
  double m_xRotation = 0.0;
  double m_yRotation = 0.0;
  std::string m_wkt;
  bool m_hasWkt = false;
};

}  // namespace Corvane
