/*
 * Keeps a scene as a normalised rectangle plus a magnification and converts points and rectangles
 * between spaces, mostly by way of normalised coordinates. Setters convert their input, change the
 * scene and, in most cases, clip it to the image if the content requires that. Pixel spaces depend
 * on the current magnification, and scene pixels also on the scene's origin, so input in them has
 * to be converted before either changes. init supplies the raster properties first; geographic
 * conversions also need the spatial domain.
 */
#include "foundation/com/CVvNavigator.h"

#include <cmath>

namespace Corvane {

namespace {

// Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3.
double roundHalfUp(double v) { return std::floor(v + 0.5); }

bool isPixelSpace(int32_t space) {
  return space == CVV_SPACE_FULLRES || space == CVV_SPACE_MAG || space == CVV_SPACE_SCENE;
}

}  // namespace

// The 1 x 1 size keeps the divisions in pointToNormalized defined before init; the zeroed
// capabilities make setRect, setMag and the like do nothing until then.
CVvNavigator::CVvNavigator() : m_props(), m_scene{0.0, 0.0, 1.0, 1.0}, m_mag(1.0) {
  m_props.width = 1;
  m_props.height = 1;
  m_props.maxMag = 1.0;
  m_props.minMag = 1.0;
}

void CVvNavigator::init(const CVvRasterProps& props) {
  m_props = props;
  m_scene = {0.0, 0.0, 1.0, 1.0};
  m_mag = 1.0;
  // Anchoring in normalised space keeps the whole image as the scene while the magnification
  // drops. Without a magnification capability it stays at the 1.0 set above.
  setMag(m_props.minMag, CVV_SPACE_NORMALIZED, 0.5);
}

void CVvNavigator::setDomain(double originX, double originY, double resX, double resY) {
  m_originX = originX;
  m_originY = originY;
  m_resX = resX;
  m_resY = resY;
}

// ---------------------------------------------------------------------------
// Points
// ---------------------------------------------------------------------------

CVvPoint CVvNavigator::pointToNormalized(const CVvPoint& p, int32_t space) const {
  // The common step of the conversions: each source space is undone here, and the other methods go
  // on from the normalised result.
  const double W = m_props.width, H = m_props.height, m = m_mag;
  switch (space) {
    case CVV_SPACE_FULLRES:
      return {p.x / W, p.y / H};
    case CVV_SPACE_NORMALIZED:
      return p;
    case CVV_SPACE_MAG:
      return {p.x / (W * m), p.y / (H * m)};
    case CVV_SPACE_SCENE:
      // With W = 1000, m = 0.5 and a scene starting at 0.2, scene pixel 100 is 100 / 500 + 0.2 =
      // 0.4.
      return {p.x / (W * m) + m_scene.x, p.y / (H * m) + m_scene.y};
    case CVV_SPACE_GEO:
      // A negative resolution cancels out: origin 5000, resolution -10 and H = 100 put y = 4500 at
      // -500 / -1000 = 0.5.
      return {(p.x - m_originX) / (W * m_resX), (p.y - m_originY) / (H * m_resY)};
    default:
      return {0.0, 0.0};
  }
}

CVvPoint CVvNavigator::pointToFullResPixels(const CVvPoint& p, int32_t space) const {
  // Returning the point untouched spares it the rounding error of a division and a multiplication.
  if (space == CVV_SPACE_FULLRES) return p;
  CVvPoint n = pointToNormalized(p, space);
  return {n.x * m_props.width, n.y * m_props.height};
}

CVvPoint CVvNavigator::pointToMagPixels(const CVvPoint& p, int32_t space) const {
  if (space == CVV_SPACE_MAG) return p;
  CVvPoint n = pointToNormalized(p, space);
  return {n.x * m_props.width * m_mag, n.y * m_props.height * m_mag};
}

CVvPoint CVvNavigator::pointToScenePixels(const CVvPoint& p, int32_t space) const {
  if (space == CVV_SPACE_SCENE) return p;
  CVvPoint n = pointToNormalized(p, space);
  return {(n.x - m_scene.x) * m_props.width * m_mag, (n.y - m_scene.y) * m_props.height * m_mag};
}

CVvPoint CVvNavigator::pointToGeo(const CVvPoint& p, int32_t space) const {
  if (space == CVV_SPACE_GEO) return p;
  CVvPoint f = pointToFullResPixels(p, space);
  return {f.x * m_resX + m_originX, f.y * m_resY + m_originY};
}

CVvPoint CVvNavigator::convertPoint(const CVvPoint& p, int32_t from, int32_t to) const {
  switch (to) {
    case CVV_SPACE_FULLRES:
      return pointToFullResPixels(p, from);
    case CVV_SPACE_NORMALIZED:
      return pointToNormalized(p, from);
    case CVV_SPACE_MAG:
      return pointToMagPixels(p, from);
    case CVV_SPACE_SCENE:
      return pointToScenePixels(p, from);
    case CVV_SPACE_GEO:
      return pointToGeo(p, from);
    default:
      return p;
  }
}

// ---------------------------------------------------------------------------
// Rectangles
// ---------------------------------------------------------------------------

CVvPoint CVvNavigator::farCorner(const CVvRect& r) const {
  // With a negative y resolution y decreases down the image, so a rectangle at y = 5000 with
  // height 200 ends at 4800.
  return {m_resX < 0 ? r.x - r.width : r.x + r.width, m_resY < 0 ? r.y - r.height : r.y + r.height};
}

// The order matters: the second corner becomes the origin, so callers pass the upper-left last.
// The absolute values keep sizes positive where geographic y falls.
CVvRect CVvNavigator::rectFromCorners(const CVvPoint& a, const CVvPoint& b) {
  return {b.x, b.y, std::fabs(a.x - b.x), std::fabs(a.y - b.y)};
}

// For x = 10.4 and width 5.3 the far edge 15.7 rounds to 16 either way: origin first gives 10 and
// width 6, size first gives width 5 and origin 11. With size first, the size does not vary as the
// rectangle moves.
CVvRect CVvNavigator::snapRect(const CVvRect& r, bool sizeFirst) {
  CVvRect s;
  if (!sizeFirst) {
    s.x = roundHalfUp(r.x);
    s.y = roundHalfUp(r.y);
    s.width = roundHalfUp(r.x + r.width - s.x);
    s.height = roundHalfUp(r.y + r.height - s.y);
  } else {
    s.width = roundHalfUp(r.width);
    s.height = roundHalfUp(r.height);
    s.x = roundHalfUp(r.x + r.width - s.width);
    s.y = roundHalfUp(r.y + r.height - s.height);
  }
  return s;
}

CVvRect CVvNavigator::rectToNormalized(const CVvRect& r, int32_t space) const {
  if (space == CVV_SPACE_NORMALIZED) return r;
  CVvPoint ul = pointToNormalized(upperLeft(r), space);
  // Only a geographic rectangle can extend towards smaller coordinates, so only it needs
  // farCorner.
  CVvPoint other = pointToNormalized(space == CVV_SPACE_GEO ? farCorner(r) : lowerRight(r), space);
  return rectFromCorners(other, ul);
}

CVvRect CVvNavigator::rectToGeo(const CVvRect& r, int32_t space) const {
  if (space == CVV_SPACE_GEO) return r;
  CVvPoint ul = pointToGeo(upperLeft(r), space);
  CVvPoint lr = pointToGeo(lowerRight(r), space);
  return rectFromCorners(lr, ul);
}

void CVvNavigator::getRect(CVvRect& out, int32_t space, bool snap) const {
  CVvPoint ul = convertPoint(upperLeft(m_scene), CVV_SPACE_NORMALIZED, space);
  CVvPoint lr = convertPoint(lowerRight(m_scene), CVV_SPACE_NORMALIZED, space);
  out = rectFromCorners(lr, ul);
  // Snapping is ignored in the other spaces; rounding normalised values, for one, would collapse
  // most scenes to whole images or nothing.
  if (snap && isPixelSpace(space)) out = snapRect(out, true);
}

void CVvNavigator::getScene(CVvSceneRecord& out, int32_t space, bool snap) const {
  CVvRect r;
  getRect(r, space, snap);
  out = {r.x, r.y, r.width, r.height, m_mag};
}

void CVvNavigator::getSize(double& width, double& height, int32_t space) const {
  CVvRect r;
  getRect(r, space, false);
  width = r.width;
  height = r.height;
}

void CVvNavigator::getCenter(double& x, double& y, int32_t space) const {
  CVvPoint c = convertPoint({m_scene.x + m_scene.width / 2, m_scene.y + m_scene.height / 2},
                            CVV_SPACE_NORMALIZED, space);
  x = c.x;
  y = c.y;
}

// ---------------------------------------------------------------------------
// Moving the scene
// ---------------------------------------------------------------------------

void CVvNavigator::setRect(const CVvRect& r, int32_t space) {
  // The call is silently ignored without sub-scenes. setMag relies on this: its anchored scene
  // then keeps its normalised rectangle.
  if (!(m_props.caps & CVV_CAP_SUBSCENE)) return;
  m_scene = rectToNormalized(r, space);
  if (!(m_props.caps & CVV_CAP_BEYOND_IMAGE)) clipSceneToImage();
}

bool CVvNavigator::unionRect(const CVvRect& r, int32_t space) {
  CVvRect n = rectToNormalized(r, space);
  bool grew = false;
  // Moving the near edge out widens the scene by the same amount, so the far edge stays put for
  // the later test. Scene 0.2 to 0.5 joined with 0.1 to 0.7 first becomes 0.1 to 0.5, then 0.1 to
  // 0.7.
  if (n.x < m_scene.x) {
    m_scene.width += m_scene.x - n.x;
    m_scene.x = n.x;
    grew = true;
  }
  if (n.y < m_scene.y) {
    m_scene.height += m_scene.y - n.y;
    m_scene.y = n.y;
    grew = true;
  }
  if (m_scene.x + m_scene.width < n.x + n.width) {
    m_scene.width += (n.x + n.width) - (m_scene.x + m_scene.width);
    grew = true;
  }
  if (m_scene.y + m_scene.height < n.y + n.height) {
    m_scene.height += (n.y + n.height) - (m_scene.y + m_scene.height);
    grew = true;
  }
  return grew;
}

void CVvNavigator::getUpperRight(CVvPoint& out, int32_t space) const {
  out = convertPoint({m_scene.x + m_scene.width, m_scene.y}, CVV_SPACE_NORMALIZED, space);
}

void CVvNavigator::getLowerLeft(CVvPoint& out, int32_t space) const {
  out = convertPoint({m_scene.x, m_scene.y + m_scene.height}, CVV_SPACE_NORMALIZED, space);
}

void CVvNavigator::setSize(double width, double height, int32_t space) {
  if (!(m_props.caps & CVV_CAP_SUBSCENE)) return;
  // Only the size of the converted rectangle is used, so the origin offset of the scene or
  // geographic space drops out and the scene's upper-left stays where it is until clipping.
  CVvRect n = rectToNormalized({0.0, 0.0, width, height}, space);
  m_scene.width = n.width;
  m_scene.height = n.height;
  if (!(m_props.caps & CVV_CAP_BEYOND_IMAGE)) clipSceneToImage();
}

void CVvNavigator::moveScene(double dx, double dy, int32_t space) {
  if (!(m_props.caps & CVV_CAP_SUBSCENE)) return;
  // A distance is the difference of two converted points, which removes the space's origin. With H
  // = 100 and y resolution -10, a geographic dy of 100 moves the scene by -0.1, towards the top.
  CVvPoint a = pointToNormalized({0.0, 0.0}, space);
  CVvPoint b = pointToNormalized({dx, dy}, space);
  m_scene.x += b.x - a.x;
  m_scene.y += b.y - a.y;
  if (!(m_props.caps & CVV_CAP_BEYOND_IMAGE)) clipSceneToImage();
}

void CVvNavigator::centerOn(double x, double y, int32_t space) {
  if (!(m_props.caps & CVV_CAP_SUBSCENE)) return;
  CVvPoint c = pointToNormalized({x, y}, space);
  // No clipping follows, so the centre lands where asked even if the scene then reaches past the
  // image.
  m_scene.x = c.x - m_scene.width / 2;
  m_scene.y = c.y - m_scene.height / 2;
}

void CVvNavigator::clipScene(const CVvRect& rect, int32_t space) {
  CVvRect r = rectToNormalized(rect, space);
  // The origin moves in and the size shrinks by the same amount, which leaves the far edge in
  // place.
  if (r.x > m_scene.x) {
    m_scene.width -= r.x - m_scene.x;
    m_scene.x = r.x;
  }
  if (r.y > m_scene.y) {
    m_scene.height -= r.y - m_scene.y;
    m_scene.y = r.y;
  }
  if (m_scene.x + m_scene.width > r.x + r.width) m_scene.width = r.x + r.width - m_scene.x;
  if (m_scene.y + m_scene.height > r.y + r.height) m_scene.height = r.y + r.height - m_scene.y;
  // A negative size means the two did not overlap: scene 0.8 to 0.9 clipped to 0 to 0.5 gets width
  // 0.5 - 0.8 = -0.3. Rectangles that merely touch keep a zero size at the shared edge.
  if (m_scene.width < 0 || m_scene.height < 0) m_scene = {0.0, 0.0, 0.0, 0.0};
}

void CVvNavigator::clipSceneToImage() { clipScene({0.0, 0.0, 1.0, 1.0}, CVV_SPACE_NORMALIZED); }

uint32_t CVvNavigator::setMag(double mag, int32_t anchorSpace, double bias) {
  const uint32_t caps = m_props.caps;
  if (!(caps & (CVV_CAP_OCTAVE_MAG | CVV_CAP_ANY_MAG))) return caps;
  const double maxMag = m_props.maxMag, minMag = m_props.minMag;
  // No magnification at all (NaN, 0, negative) is read as the smallest.
  if (!(mag > 0.0)) mag = minMag;
  double chosen;
  if (caps & CVV_CAP_ANY_MAG) {
    chosen = mag;
    if (mag >= maxMag) chosen = maxMag;
    if (mag <= minMag) chosen = minMag;
  } else {
    const double level = -std::log2(mag);
    const double fl = std::floor(level);
    // The bias says how far past a whole level the wanted one may lie and still take the larger
    // magnification. For mag 0.3 the level is about 1.74: bias 0.5 gives level 2 (0.25), bias 0.8
    // gives level 1 (0.5). Bias 0 does not exceed the wanted magnification.
    const double picked = fl + bias > level ? fl : std::ceil(level);
    chosen = std::exp2(-picked);
    // A limit that is no power of two is rounded inwards: minMag 0.3 yields 0.5, and maxMag 3
    // yields 2.
    if (chosen < minMag) chosen = std::exp2(-std::floor(-std::log2(minMag)));
    if (chosen > maxMag) chosen = std::exp2(-std::ceil(-std::log2(maxMag)));
  }
  if (anchorSpace != CVV_SPACE_SCENE) {
    CVvRect r;
    // The rectangle is read at the old magnification and set again at the new one. In
    // magnification pixels the same numbers therefore cover a different part of the image.
    getRect(r, anchorSpace, false);
    m_mag = chosen;
    setRect(r, anchorSpace);
    return 0;
  }
  const double W = m_props.width, H = m_props.height;
  const double cx = m_scene.x + m_scene.width / 2, cy = m_scene.y + m_scene.height / 2;
  // The scene acts as a window of fixed pixel size. At W = 1000, a width of 0.2 at magnification 1
  // is 200 pixels; at 0.5 it becomes 200 / 500 = 0.4 around the same centre.
  const double w = m_scene.width * W * m_mag, h = m_scene.height * H * m_mag;
  m_mag = chosen;
  m_scene.width = w / (chosen * W);
  m_scene.height = h / (chosen * H);
  m_scene.x = cx - w / (2 * chosen * W);
  m_scene.y = cy - h / (2 * chosen * H);
  return 0;
}

bool CVvNavigator::zoomToRect(const CVvRect& rect, int32_t space, double bias) {
  // This comes before setMag because pixel spaces would give another rectangle at the new
  // magnification.
  CVvRect r = rectToNormalized(rect, space);
  const double ratioX = m_scene.width / r.width, ratioY = m_scene.height / r.height;
  // The smaller ratio lets the whole rectangle fit: a 0.4 x 0.4 scene at magnification 1 and a 0.1
  // x 0.2 target give ratios 4 and 2, so 2 is wanted.
  const double wanted = m_mag * (ratioX < ratioY ? ratioX : ratioY);
  setMag(wanted, CVV_SPACE_SCENE, bias);
  centerOn(r.x + r.width / 2, r.y + r.height / 2, CVV_SPACE_NORMALIZED);
  // Octave rounding between the limits is not reported. The tolerance at the lower limit is finer
  // because magnifications there can be tiny themselves.
  if (m_mag == m_props.maxMag && std::fabs(m_mag - wanted) > 0.001) return true;
  if (m_mag == m_props.minMag && std::fabs(m_mag - wanted) > 1e-8) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Geographic navigator
// ---------------------------------------------------------------------------

void CVvGeoNavigator::setSpatialDomain(double upperLeftX, double upperLeftY, double resX, double resY) {
  // This class's copies start at 0, while the base converts with resolutions of 1 until this call.
  m_upperLeftX = upperLeftX;
  m_upperLeftY = upperLeftY;
  m_domainResX = resX;
  m_domainResY = resY;
  setDomain(upperLeftX, upperLeftY, resX, resY);
}

void CVvGeoNavigator::getGeoRect(CVvRect& out, bool snap) const {
  if (snap) {
    CVvRect r;
    // Whole pixels exist only in a pixel space, so the scene is snapped there and converted
    // afterwards.
    getRect(r, CVV_SPACE_MAG, true);
    out = rectToGeo(r, CVV_SPACE_MAG);
  } else {
    getRect(out, CVV_SPACE_GEO, false);
  }
}

void CVvGeoNavigator::getGeoResolution(double& resX, double& resY) const {
  // Zooming out makes each pixel cover more ground: resolution 10 at magnification 0.5 gives 20.
  resX = m_domainResX / getMag();
  resY = m_domainResY / getMag();
}

// ---------------------------------------------------------------------------
// Levels
// ---------------------------------------------------------------------------

double magToLevel(double mag) { return -std::log2(mag); }

int32_t magToLevelCeil(double mag) {
  const double level = std::ceil(-std::log2(mag));
  // Casting an out-of-range double to int32_t is undefined, so extremes saturate: magnification 0
  // gives the largest level, infinity the smallest. NaN fails both comparisons and also ends at
  // the smallest.
  if (!(level > -2147483648.0 && level < 2147483647.0)) return level > 0 ? 2147483647 : (int32_t)-2147483647 - 1;
  return (int32_t)level;
}

// Negating the smallest int32_t would overflow, so the sign is tested in 64 bits and the exponent
// capped.
double levelToMag(int32_t level) { return powInt(2.0, -(int64_t)level > INT32_MAX ? INT32_MAX : -level); }

double powInt(double x, int32_t n) {
  // Widening first lets the smallest int32_t be negated.
  uint64_t e = n < 0 ? (uint64_t)(-(int64_t)n) : (uint64_t)n;
  double result = 1.0, base = x;
  while (e) {
    // Each set bit of the exponent multiplies in the matching square: for n = 5 the result takes
    // x, skips x^2 and takes x^4. With n = 0 the loop is skipped and the result is 1.
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  return n < 0 ? 1.0 / result : result;
}

}  // namespace Corvane
