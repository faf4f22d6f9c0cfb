// The scene navigator: a current scene over a content (a rectangle and a
// magnification) and the conversions of points and rectangles between five
// coordinate spaces, honouring what the content's raster properties say it
// can serve (sub-scenes, scenes beyond the image, octave or any
// magnifications). Pure arithmetic; the scene is kept normalised.
#pragma once

#include <cstdint>

#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvRasterProps.h"

namespace Corvane {

// Coordinate spaces.
enum : int32_t {
  CVV_SPACE_FULLRES = 0,    // pixels at full resolution, from the image's upper-left
  CVV_SPACE_NORMALIZED = 1, // the whole image is (0, 0) to (1, 1)
  CVV_SPACE_MAG = 2,        // pixels at the current magnification, from the image's upper-left
  CVV_SPACE_SCENE = 3,      // pixels at the current magnification, from the scene's upper-left
  CVV_SPACE_GEO = 4,        // through the spatial domain
};

struct CVvPoint {
  double x;
  double y;
};

struct CVvRect {
  double x;
  double y;
  double width;
  double height;
};

class CVvNavigator {
 public:
  // Properties zero except 1 x 1 pixels and limits 1.0; scene (0, 0, 1, 1)
  // at magnification 1; spatial domain origin 0, resolutions 1.
  CVvNavigator();
  virtual ~CVvNavigator() {}
  // Copies the properties and shows the whole image at its smallest
  // magnification.
  virtual void init(const CVvRasterProps& props);
  // Only with sub-scenes: the scene's size from a rectangle (0, 0, w, h) in
  // space; clipped to the image unless the content serves scenes beyond it.
  virtual void setSize(double width, double height, int32_t space);
  // The scene's corners converted to space, origin at the converted
  // upper-left, sizes positive; snapped (whole pixels, far edge kept) for a
  // pixel space when asked.
  virtual void getRect(CVvRect& out, int32_t space, bool snap) const;
  virtual void getScene(CVvSceneRecord& out, int32_t space, bool snap) const;

  const CVvRasterProps& getProps() const { return m_props; }
  double getMag() const { return m_mag; }
  // The normalised scene.
  const CVvRect& getNormalizedScene() const { return m_scene; }

  CVvPoint pointToNormalized(const CVvPoint& p, int32_t space) const;
  CVvPoint pointToFullResPixels(const CVvPoint& p, int32_t space) const;
  CVvPoint pointToMagPixels(const CVvPoint& p, int32_t space) const;
  CVvPoint pointToScenePixels(const CVvPoint& p, int32_t space) const;
  CVvPoint pointToGeo(const CVvPoint& p, int32_t space) const;
  // By the target space; an unknown target copies the point.
  CVvPoint convertPoint(const CVvPoint& p, int32_t from, int32_t to) const;

  static CVvPoint upperLeft(const CVvRect& r) { return {r.x, r.y}; }
  static CVvPoint lowerRight(const CVvRect& r) { return {r.x + r.width, r.y + r.height}; }
  // The corner opposite the origin of a geographic rectangle: towards the
  // signs of the resolutions.
  CVvPoint farCorner(const CVvRect& r) const;
  // Origin b, size |a - b| per axis.
  static CVvRect rectFromCorners(const CVvPoint& a, const CVvPoint& b);
  // round(v) = floor(v + 0.5). false: origin rounded, far edges keep their
  // rounded place; true: sizes rounded, the far edge keeps its rounded place.
  static CVvRect snapRect(const CVvRect& r, bool sizeFirst);

  CVvRect rectToNormalized(const CVvRect& r, int32_t space) const;
  CVvRect rectToGeo(const CVvRect& r, int32_t space) const;
  CVvRect getRect(int32_t space, bool snap) const {
    CVvRect r;
    getRect(r, space, snap);
    return r;
  }
  void getSize(double& width, double& height, int32_t space) const;
  void getCenter(double& x, double& y, int32_t space) const;
  void getCenterPoint(CVvPoint& out, int32_t space) const { getCenter(out.x, out.y, space); }

  // Only with sub-scenes; clipped to the image unless the content serves
  // scenes beyond it.
  void setRect(const CVvRect& r, int32_t space);
  void moveScene(double dx, double dy, int32_t space);
  // Only with sub-scenes: the scene's centre lands on (x, y) of space.
  void centerOn(double x, double y, int32_t space);
  // The part of the scene inside r; (0, 0, 0, 0) when nothing is left.
  void clipScene(const CVvRect& r, int32_t space);
  void clipSceneToImage();

  // Grows the scene to cover r (in space) as well; neither clipped to the
  // image nor touching the magnification, so the union of several images'
  // extents may reach beyond 0..1. True when the scene grew.
  bool unionRect(const CVvRect& r, int32_t space);
  // The scene's corners (x + width, y) and (x, y + height) in space: in the
  // geographic space with the usual negative y resolution, the north-east
  // and south-west corners.
  void getUpperRight(CVvPoint& out, int32_t space) const;
  void getLowerLeft(CVvPoint& out, int32_t space) const;
  // The virtual getRect, handing back out.
  CVvRect& getRectOf(CVvRect& out, int32_t space, bool snap) const {
    getRect(out, space, snap);
    return out;
  }

  // Takes the magnification the content supports: with any magnifications
  // clamped to the limits; with octaves only the level chosen from
  // -log2(mag) with the bias, then held within the limits. The anchor space
  // keeps the scene's rectangle there (space 3: its centre and pixel size).
  // Without either capability nothing changes and the capability flags are
  // returned; else 0.
  uint32_t setMag(double mag, int32_t anchorSpace, double bias);
  // Zooms so that rect (in space) fills the scene, then centres on it; true
  // when a limit kept the magnification from the wanted one.
  bool zoomToRect(const CVvRect& rect, int32_t space, double bias);
  bool zoomToGeoRect(const CVvRect& rect) { return zoomToRect(rect, CVV_SPACE_GEO, 0.5); }

 protected:
  void setDomain(double originX, double originY, double resX, double resY);

 private:
  CVvRasterProps m_props;
  CVvRect m_scene;
  double m_mag;
  double m_resX = 1.0;
  double m_resY = 1.0;
  double m_originX = 0.0;
  double m_originY = 0.0;
};

class CVvGeoNavigator : public CVvNavigator {
 public:
  CVvGeoNavigator() {}
  // Keeps a copy and sets the navigator's origin and resolutions.
  void setSpatialDomain(double upperLeftX, double upperLeftY, double resX, double resY);
  // Snapped: the scene in magnification pixels, snapped, then converted;
  // else the scene in the geographic space.
  void getGeoRect(CVvRect& out, bool snap) const;
  // The domain's resolutions divided by the current magnification.
  void getGeoResolution(double& resX, double& resY) const;
  void getSpatialDomain(double& upperLeftX, double& upperLeftY, double& resX, double& resY) const {
    upperLeftX = m_upperLeftX;
    upperLeftY = m_upperLeftY;
    resX = m_domainResX;
    resY = m_domainResY;
  }

 private:
  double m_upperLeftX = 0.0;
  double m_upperLeftY = 0.0;
  double m_domainResX = 0.0;
  double m_domainResY = 0.0;
};

// Level n is magnification 2^-n.
double magToLevel(double mag);
int32_t magToLevelCeil(double mag);  // 1 -> 0, 0.5 -> 1, 0.3 -> 2
double levelToMag(int32_t level);
double powInt(double x, int32_t n);  // by repeated squaring; 1/x^|n| for n < 0

}  // namespace Corvane
