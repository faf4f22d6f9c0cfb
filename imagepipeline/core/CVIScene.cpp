/*
 * Turns floating-point image rectangles into whole rows and columns, cuts them into strips, and
 * fits them to an image. Pixel counts come from a scene's rounded edges, and CVIStripedScene
 * derives its strip count from that row count. CVIImageScene::setScene stores the new numbers
 * first, then tests or clips them against the image's dimensions at the scene's own magnification;
 * offsetScene goes through it. The magnification helpers work in levels, where halving the
 * magnification adds one.
 */
#include "imagepipeline/core/CVIScene.h"

#include <algorithm>
#include <cmath>

#include "imagepipeline/core/CVIImage.h"

namespace Corvane {

namespace {

// floor(v + 0.5) as int32; out-of-range values saturate and NaN gives 0, so
// a wild scene can never reach undefined conversions.
int32_t roundToInt32(double v) {
  double r = std::floor(v + 0.5);
  // NaN is unequal to itself. Both range tests below are false for it, so without this line it
  // would reach the cast.
  if (!(r == r)) return 0;
  if (r <= -2147483648.0) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return (int32_t)r;
}

int32_t saturate32(int64_t v) {
  if (v < INT32_MIN) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return (int32_t)v;
}

bool inInt32(double r) { return r >= -2147483648.0 && r <= 2147483647.0; }

}  // namespace

// ---------------------------------------------------------------------------
// CVIScene
// ---------------------------------------------------------------------------

int32_t CVIScene::getCol() const { return roundToInt32(m_x); }
int32_t CVIScene::getRow() const { return roundToInt32(m_y); }
// Edges are rounded, not the width, so scenes that share an edge meet without gap or overlap. With
// x 0.4 and width 10.2 the edges give 11 - 0 = 11; rounding the width would give 10. The 64-bit
// difference holds edges at opposite ends of int32.
int32_t CVIScene::getNumCols() const {
  return saturate32((int64_t)roundToInt32(m_width + m_x) - roundToInt32(m_x));
}
int32_t CVIScene::getNumRows() const {
  return saturate32((int64_t)roundToInt32(m_height + m_y) - roundToInt32(m_y));
}

void CVIScene::getPixelBounds(int32_t& firstCol, int32_t& firstRow, int32_t& lastCol, int32_t& lastRow) const {
  firstCol = getCol();
  firstRow = getRow();
  lastCol = getLastCol();
  lastRow = getLastRow();
}

// Works on the doubles because the int32 getters have already saturated. The minus 1 tests matter
// at the low end: a far edge of -2147483648 fits, but its last column would not.
bool CVIScene::isInt32Representable() const {
  double c0 = std::floor(m_x + 0.5), c1 = std::floor(m_width + m_x + 0.5);
  double r0 = std::floor(m_y + 0.5), r1 = std::floor(m_height + m_y + 0.5);
  return inInt32(c0) && inInt32(c1) && inInt32(r0) && inInt32(r1) && inInt32(c1 - c0) && inInt32(r1 - r0) &&
         inInt32(c1 - 1) && inInt32(r1 - 1);
}

// ---------------------------------------------------------------------------
// CVIStripedScene
// ---------------------------------------------------------------------------

CVIStripedScene::CVIStripedScene(const CVIScene& scene, int32_t stripHeight)
    : m_scene(scene), m_stripHeight(stripHeight), m_numStrips(0) {
  if (stripHeight >= 1) {
    int64_t rows = scene.getNumRows();
    // Rounds up to count a partial strip: 10 rows in strips of 4 give (10 + 3) / 4 = 3.
    m_numStrips = rows > 0 ? (int32_t)((rows + stripHeight - 1) / stripHeight) : 0;
  }
}

CVIScene CVIStripedScene::getStripScene(int32_t i) const {
  double h = m_stripHeight;
  // Expects i from 0 to getNumStrips() - 1. In a scene 10 high at y 0 with strips of 4, strip 2
  // starts at 8 and rest cuts its height to 2.
  double y = m_scene.getUpperLeftY() + (double)i * h;
  double rest = m_scene.getUpperLeftY() + m_scene.getHeight() - y;
  return CVIScene(m_scene.getUpperLeftX(), y, m_scene.getWidth(), std::min(h, rest), m_scene.getMagnification());
}

// ---------------------------------------------------------------------------
// Magnification helpers
// ---------------------------------------------------------------------------

double magnificationLevel(double mag) { return -(std::log(mag) / std::log(2.0)); }

int32_t magnificationToLevel(double mag) { return roundToInt32(magnificationLevel(mag)); }

double levelToMagnification(double level) { return std::pow(2.0, -level); }

// 0.6 has level 0.737, and floor(0.987) = 0 gives 1.0; 0.55 has level 0.862, and floor(1.112) = 1
// gives 0.5.
double snapMagnification(double mag) { return std::pow(2.0, -std::floor(magnificationLevel(mag) + 0.25)); }

double clampMagnification(double mag, const CVIImage& image) {
  double s = snapMagnification(mag);
  if (s < image.getMinMagnification()) return image.getMinMagnification();
  // A NaN fails both tests and so ends at the maximum.
  if (s < image.getMaxMagnification()) return s;
  return image.getMaxMagnification();
}

bool isPowerOfTwoMagnification(double mag) {
  int exponent = 0;
  double m = std::frexp(mag, &exponent);
  // frexp puts m in [0.5, 1) for a positive mag. Values just above a power of two have m near 0.5,
  // so doubling brings both sides near 1: 0.252 gives m 0.504 and v 1.008, which passes.
  double v = m < 0.75 ? 2.0 * m : m;
  return std::fabs(v - 1.0) < 0.01;
}

namespace {
uint32_t ceilToUint32(double v) {
  double c = std::ceil(v);
  if (!(c > 0.0)) return 0;
  if (c >= 4294967295.0) return UINT32_MAX;
  return (uint32_t)c;
}
}  // namespace

CV_STATUS dimsAtMag(uint32_t width, uint32_t height, double mag, uint32_t& widthOut, uint32_t& heightOut) {
  widthOut = ceilToUint32(mag * (double)width);
  heightOut = ceilToUint32(mag * (double)height);
  return CV_OK;
}

// ---------------------------------------------------------------------------
// CVIImageScene
// ---------------------------------------------------------------------------

CVIImageScene::CVIImageScene(const CVIImage* image)
    : CVIScene(0.0, 0.0, (double)image->getWidth(), (double)image->getHeight(), 1.0), m_image(image) {}

bool CVIImageScene::isInsideImage() const {
  // The comparisons are negated so that NaN, which fails each of them, is refused.
  if (!(m_x >= 0.0) || !(m_y >= 0.0) || !(m_magnification >= 0.0)) return false;
  uint32_t w = 0, h = 0;
  if (m_image->getDimsAtMag(m_magnification, w, h) != CV_OK) return false;
  if (!(m_x + m_width <= (double)w) || !(m_y + m_height <= (double)h)) return false;
  return m_image->getMinMagnification() <= m_magnification && m_magnification <= m_image->getMaxMagnification();
}

void CVIImageScene::roundToIntegers() {
  m_x = std::floor(m_x + 0.5);
  m_y = std::floor(m_y + 0.5);
  m_width = std::floor(m_width + 0.5);
  m_height = std::floor(m_height + 0.5);
}

bool CVIImageScene::clipTo(const CVIScene& other) {
  double left = std::max(m_x, other.getUpperLeftX());
  double top = std::max(m_y, other.getUpperLeftY());
  double right = std::min(m_x + m_width, other.getLowerRightX());
  double bottom = std::min(m_y + m_height, other.getLowerRightY());
  // Scenes that only touch pass this test with a zero extent and are refused by the size test
  // below. The members are written after both tests, which keeps the scene unchanged on false.
  if (left > right || top > bottom) return false;
  double w = (right - left) + 0.0;
  double h = (bottom - top) + 0.0;
  // Also refuses NaN extents, which pass the comparisons above.
  if (!(std::fabs(w) > 1e-8) || !(std::fabs(h) > 1e-8)) return false;
  m_x = left;
  m_y = top;
  m_width = w;
  m_height = h;
  return true;
}

bool CVIImageScene::clipToImage() {
  uint32_t w = 0, h = 0;
  if (m_image->getDimsAtMag(m_magnification, w, h) != CV_OK) return false;
  return clipTo(CVIScene(0.0, 0.0, (double)w, (double)h, m_magnification));
}

CV_STATUS CVIImageScene::setScene(const CVIScene& scene, CVIFitMode mode) {
  // Assigns only the base part; m_image stays. The fit below then reads the stored members.
  CVIScene::operator=(scene);
  switch (mode) {
    case CVIFitMode::Keep:
      return CV_OK;
    case CVIFitMode::Inside:
      return isInsideImage() ? CV_OK : CV_IMG_EMPTY_SCENE;
    case CVIFitMode::Clip:
      return clipToImage() ? CV_OK : CV_IMG_EMPTY_SCENE;
    default:
      return 2;
  }
}

CV_STATUS CVIImageScene::offsetScene(double dx, double dy, CVIFitMode mode) {
  // Offsets build on the stored scene, so a clipped size does not grow back: in an image 100 wide
  // at magnification 1, x 80 and width 20 moved by 10 becomes x 90, width 10, and moving back
  // gives x 80, still width 10.
  return setScene(CVIScene(m_x + dx, m_y + dy, m_width, m_height, m_magnification), mode);
}

}  // namespace Corvane
