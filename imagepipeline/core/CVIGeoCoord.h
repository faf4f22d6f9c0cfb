// Where an image lies on the ground: the affine mapping from pixel column and
// row to map coordinates, as in a world file, plus an optional coordinate
// system as Well-Known Text.
//
// Convention: x and y are the map coordinates of the CENTRE of the upper-left
// pixel (column 0, row 0), exactly what lines 5 and 6 of a world file hold,
// and pixelToGeo(c, r) is the centre of pixel (c, r). A world file therefore
// reads and writes without any shift. GDAL's geotransform names the outer
// CORNER of that pixel instead; whoever hands geo coordinates to or from GDAL
// moves by half a pixel along both axes (see toGdalGeoTransform):
//   GT0 = x - (xRes + xRot) / 2,  GT3 = y - (yRot + yRes) / 2.
// We keep the centre because every file this system reads and writes (world
// files, the stored metadata tags) carries the centre, so only the GDAL
// hand-off has to convert.
//
// Rotation terms: x rotation is the row coefficient of the map x, y rotation
// the column coefficient of the map y:
//   X = x + xRes * c + xRot * r,   Y = y + yRot * c + yRes * r
// (GDAL's GT2 and GT4). In a world file the column coefficient of y comes
// second and the row coefficient of x third, so line 2 is the y rotation
// and line 3 the x rotation.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "foundation/support/CVStatus.h"

namespace Corvane {

class CVFileSpec;
class CVIOStreamInf;
class CVIMetadataDatabase;
class CVIScene;

enum : CV_STATUS {
  // No place for a world-file extension (a null output).
  CV_IMG_NO_EXTENSION_ROOM = 50010,
};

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
  // Copy and assignment copy the WKT; CVUtilException(8) when out of memory
  // (an assignment then leaves the target unchanged).
  CVIGeoCoord(const CVIGeoCoord& other)
      : m_x(other.m_x), m_y(other.m_y), m_xResolution(other.m_xResolution),
        m_yResolution(other.m_yResolution), m_xRotation(other.m_xRotation),
        m_yRotation(other.m_yRotation) {
    setWKT(other.getWKT());
  }
  CVIGeoCoord& operator=(const CVIGeoCoord& other) {
    if (this != &other) {
      setWKT(other.getWKT());  // may throw before anything changed
      m_x = other.m_x;
      m_y = other.m_y;
      m_xResolution = other.m_xResolution;
      m_yResolution = other.m_yResolution;
      m_xRotation = other.m_xRotation;
      m_yRotation = other.m_yRotation;
    }
    return *this;
  }
  CVIGeoCoord(CVIGeoCoord&&) noexcept = default;
  CVIGeoCoord& operator=(CVIGeoCoord&&) noexcept = default;

  double getX() const { return m_x; }
  double getY() const { return m_y; }
  double getXResolution() const { return m_xResolution; }
  double getYResolution() const { return m_yResolution; }
  double getXRotation() const { return m_xRotation; }
  double getYRotation() const { return m_yRotation; }
  // Null when there is none.
  const char* getWKT() const { return m_hasWkt ? m_wkt.c_str() : nullptr; }

  void setX(double v) { m_x = v; }
  void setY(double v) { m_y = v; }
  void setXResolution(double v) { m_xResolution = v; }
  void setYResolution(double v) { m_yResolution = v; }
  void setXRotation(double v) { m_xRotation = v; }
  void setYRotation(double v) { m_yRotation = v; }

  // The six numbers in field order; the WKT is kept by set.
  void get(double& x, double& y, double& xResolution, double& yResolution, double& xRotation,
           double& yRotation) const {
    x = m_x;
    y = m_y;
    xResolution = m_xResolution;
    yResolution = m_yResolution;
    xRotation = m_xRotation;
    yRotation = m_yRotation;
  }
  void set(double x, double y, double xResolution, double yResolution, double xRotation,
           double yRotation) {
    m_x = x;
    m_y = y;
    m_xResolution = xResolution;
    m_yResolution = yResolution;
    m_xRotation = xRotation;
    m_yRotation = yRotation;
  }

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

  // Map position of (column, row) given at the magnification's pixel grid;
  // always 0.
  CV_STATUS pixelToGeo(double col, double row, double magnification, double& X, double& Y) const {
    const double s = 1.0 / magnification;
    X = s * (m_xResolution * col + m_xRotation * row) + m_x;
    Y = s * (m_yRotation * col + m_yResolution * row) + m_y;
    return CV_OK;
  }

  // The same mapping within the tolerances of stored texts: x and y each
  // within 5e-11 of the magnitude of their sum or within 1e-6; each
  // resolution and rotation exactly equal when either is zero, else with a
  // ratio within 1e-6 of 1; the WKT texts both missing or equal (one
  // missing counts as different).
  bool equals(const CVIGeoCoord& other) const;

  // The geo coordinates of the scene's own pixel grid: origin at its whole
  // upper-left column and row, resolutions and rotations divided by its
  // magnification, same WKT.
  CVIGeoCoord forScene(const CVIScene& scene) const;

  // GDAL's geotransform (corner of the upper-left pixel) and back.
  void toGdalGeoTransform(double gt[6]) const;
  void setFromGdalGeoTransform(const double gt[6]);

  // Through the metadata accessors' geo-coordinate tags.
  CV_STATUS writeToMetadata(CVIMetadataDatabase& database) const;
  // A missing tag gives 0 with found false; anything else is returned.
  CV_STATUS readFromMetadata(const CVIMetadataDatabase& database, bool& found);

  // Six numbers from the whole stream (which must be open). Numbers are
  // parsed in the C locale whatever the process locale is. 50006 for a
  // stream of 2 GiB or more, an unknown size or fewer than six numbers; a
  // failed read gives the stream's last error. The WKT is untouched, and
  // a failure changes nothing.
  CV_STATUS readWorldFile(CVIOStreamInf& stream);

  // The world-file extension of a path: first and last character of its
  // extension (last path component only) and 'W' when both are A-Z, else
  // 'w'; "xxx" for an extension of fewer than two characters.
  // 50010 when out is null.
  static CV_STATUS worldFileExtension(const CVFileSpec& file, char out[4]);

  // Writes the six numbers ("%.15f" in the C locale, one a line) to path,
  // or, with replaceExtension, to the world file next to the image at path.
  // 50005 when the file cannot be written completely.
  CV_STATUS writeWorldFile(const CVFileSpec& path, bool replaceExtension) const;
  // Reads the world file at path (or next to the image at path). A missing
  // file gives 0 with found false; 50006 when it exists but cannot be opened.
  CV_STATUS readWorldFileFor(const CVFileSpec& path, bool replaceExtension, bool& found);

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
