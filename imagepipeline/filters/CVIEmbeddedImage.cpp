/*
 * Places the previous stage's image at an offset on a canvas of another size. initialize sets up
 * the canvas, decodeBegin works out which strips of a scene touch the source, and decodeStrip
 * fills each strip with background and then reads or merges the source's part over it. Two
 * countdowns, lowered once per decodeStrip call, decide when the source is begun and ended, so
 * strips have to come in order from the top. decodeEnd closes a source read that was left open.
 */
#include "imagepipeline/filters/CVIEmbeddedImage.h"

#include <cmath>
#include <new>

#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/readers/CVIBandBufferSet.h"

namespace Corvane {

namespace {

// Rounds to the nearest whole pixel with halves going up, so 2.5 becomes 3 and -2.5 becomes -2.
// NaN becomes 0 and values beyond int32 stop at its ends, since casting them directly would be
// undefined.
int32_t roundOffset(double v) {
  const double r = std::floor(v + 0.5);
  if (!(r == r)) return 0;
  if (r <= -2147483648.0) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return (int32_t)r;
}

}  // namespace

CVIEmbeddedImage* CVIEmbeddedImage::create() { return new (std::nothrow) CVIEmbeddedImage(); }

CVIEmbeddedImage::~CVIEmbeddedImage() {
  if (m_ownsStripBuffers) delete m_stripBuffers;
}

int32_t CVIEmbeddedImage::xAt(double mag) const { return roundOffset(m_xOffset * mag); }
int32_t CVIEmbeddedImage::yAt(double mag) const { return roundOffset(m_yOffset * mag); }

CV_STATUS CVIEmbeddedImage::initialize(CVIImageStage* previous, uint32_t canvasWidth, uint32_t canvasHeight,
                                       double xOffset, double yOffset, const CVIPixel* background,
                                       const CVIPixel* noData) {
  CV_STATUS s = CVIImageFilter::initialize(previous);
  if (s != CV_OK) return s;
  if (previous == nullptr) return CV_IMG_INVALID_ARGUMENT;
  m_xOffset = xOffset;
  m_yOffset = yOffset;
  const CVIPixel& props = previous->getPixelProps();
  // Only pixels given by the caller are checked against the source's format; a null one is
  // replaced by the previous stage's, which may itself be null.
  if (background != nullptr) {
    s = props.checkCompatible(*background);
    if (s != CV_OK) return s;
  } else {
    background = previous->getBackgroundPixel();
  }
  if (noData != nullptr) {
    s = props.checkCompatible(*noData);
    if (s != CV_OK) return s;
  } else {
    noData = previous->getNoDataPixel();
  }
  setDimensions(canvasWidth, canvasHeight);

  // Canvas pixel (c, r) is source pixel (c - xOffset, r - yOffset).
  try {
    CVIGeoCoord geo(previous->getGeoCoord());
    double x = 0, y = 0;
    // Finds the coordinate of the source position under the canvas origin. For offsets of -100 and
    // -50 that is source pixel (100, 50).
    geo.pixelToGeo(-xOffset, -yOffset, 1.0, x, y);
    geo.setX(x);
    geo.setY(y);
    s = setGeoCoord(geo);
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  }
  if (s != CV_OK) return s;
  m_geoCoordImplicit = previous->isGeoCoordImplicit();

  // Without a background pixel, decodeStrip leaves the area around the source as the caller's
  // buffer had it.
  m_fillBackground = background != nullptr;
  s = setBackgroundPixel(background);
  if (s == CV_OK) s = setNoDataPixel(noData);
  if (s != CV_OK) return s;
  // A set handed over earlier through setStripBuffers stays in use.
  if (m_stripBuffers == nullptr) return setStripBuffers(nullptr);
  return CV_OK;
}

CV_STATUS CVIEmbeddedImage::setStripBuffers(CVIBandBufferSet* buffers) {
  if (buffers != nullptr) {
    // The filter's own set handed back is not deleted, but from then on it belongs to the caller.
    if (m_ownsStripBuffers && buffers != m_stripBuffers) delete m_stripBuffers;
    m_stripBuffers = buffers;
    m_ownsStripBuffers = false;
    return CV_OK;
  }
  if (m_ownsStripBuffers && m_stripBuffers != nullptr) return CV_OK;
  // Held in a local until construction succeeds, so a failure leaves the members unchanged.
  CVIBandBufferSet* made = nullptr;
  try {
    made = new CVIBandBufferSet(getPixelProps());
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  m_stripBuffers = made;
  m_ownsStripBuffers = true;
  return CV_OK;
}

// Moves a canvas scene into source coordinates and clips it to the source. With a scaled offset of
// 100, canvas column 30 is source column -70. sourceScene is written only when the result is true.
bool CVIEmbeddedImage::mapSceneToSource(const CVIScene& canvasScene, CVIScene& sourceScene) const {
  const double m = canvasScene.getMagnification();
  CVIImageScene s(getPreviousStage(),
                  CVIScene((double)canvasScene.getCol() - xAt(m), (double)canvasScene.getRow() - yAt(m),
                           (double)canvasScene.getNumCols(), (double)canvasScene.getNumRows(), m));
  if (!s.clipToImage()) return false;
  sourceScene = s;
  return true;
}

int64_t CVIEmbeddedImage::getReadCost(const CVIScene& scene) const {
  CVIScene source;
  // A scene that misses the source needs no read from it, so it costs nothing.
  if (!mapSceneToSource(scene, source)) return 0;
  return getPreviousStage()->getReadCost(source);
}

bool CVIEmbeddedImage::getClippedScene(const CVIScene& in, CVIScene& out) const {
  CVIScene source;
  if (!mapSceneToSource(in, source)) return false;
  return getPreviousStage()->getClippedScene(source, out);
}

CV_STATUS CVIEmbeddedImage::decodeBegin(const CVIScene& scene) {
  m_scene = scene;
  m_overlap = mapSceneToSource(scene, m_sourcePart) && m_sourcePart.getNumRows() > 0 &&
              m_sourcePart.getNumCols() > 0;
  if (!m_overlap) return CV_OK;
  const int32_t h = getStripHeight();
  if (h < 1) return CV_IMG_INVALID_ARGUMENT;
  // Rows of the scene above the source, and the end of the source in the
  // scene: the strips from first / h to the one holding row last - 1 touch
  // the source.
  int64_t first = (int64_t)yAt(scene.getMagnification()) - scene.getRow();
  int64_t last = first + m_sourcePart.getNumRows();
  // The scene starts inside the source. m_sourcePart is already clipped, so its rows count from
  // the scene's first row.
  if (first < 0) {
    last = m_sourcePart.getNumRows();
    first = 0;
  }
  // With strips of 100 rows and a source covering scene rows 250 to 549, the countdowns are 2 and
  // 5. If the source ended with row 499, last would be 500 and the second countdown 4, because
  // strip 5 would hold none of it.
  m_firstCountdown = (int32_t)(first / h);
  m_lastCountdown = (int32_t)(last / h - (last % h == 0 ? 1 : 0));
  return CV_OK;
}

CV_STATUS CVIEmbeddedImage::decodeStrip(CVISceneBuffer& buffer, const CVIScene& stripScene) {
  CV_STATUS s = CV_OK;
  if (m_fillBackground) {
    s = fillBackground(stripScene, buffer);
    if (s != CV_OK) return s;
  }
  if (!m_overlap) return CV_OK;
  // The old values are used: f is 0 on the first strip that touches the source, l is 0 on the last
  // one. Above or below the source the background is all there is.
  const int32_t f = m_firstCountdown--, l = m_lastCountdown--;
  if (f >= 1 || l < 0) return CV_OK;

  CVIImageStage* prev = getPreviousStage();
  const double m = stripScene.getMagnification();
  const int32_t h = getStripHeight();
  CVIImageScene moved(prev, stripScene);
  // moved stays the whole strip in source coordinates, so that its distance to the clipped overlap
  // gives the place in the buffer.
  moved.offsetScene(-(double)xAt(m), -(double)yAt(m), CVIFitMode::Keep);
  CVIImageScene overlap(prev, moved);
  if (!overlap.clipTo(m_sourcePart)) return CV_OK;
  const int32_t oCols = overlap.getNumCols(), oRows = overlap.getNumRows();
  if (oCols <= 0 || oRows <= 0) return CV_OK;

  // A full first strip opens the whole source part. A partial one opens only its own rows, and the
  // rest is opened after it has been read.
  if (f == 0) {
    s = prev->readBegin(oRows == h ? m_sourcePart : static_cast<const CVIScene&>(overlap));
    if (s != CV_OK) return s;
  }

  // The overlap's place in the caller's buffer.
  int64_t colOff = (int64_t)overlap.getCol() - moved.getCol();
  if (colOff + oCols > moved.getNumCols()) --colOff;
  int64_t rowOff = (int64_t)overlap.getRow() - moved.getRow();
  if (rowOff + oRows > moved.getNumRows()) --rowOff;
  // Kept from going negative because the cast to uint32_t would turn -1 into 4294967295.
  if (colOff < 0) colOff = 0;
  if (rowOff < 0) rowOff = 0;
  try {
    CVISceneBuffer window(buffer, (uint32_t)colOff, (uint32_t)rowOff, (uint32_t)oCols, (uint32_t)oRows);
    const CVIPixel* noData = getNoDataPixel();
    CVIMaskSource* mask = prev->getPixelMask();
    if (mask != nullptr || noData != nullptr) {
      // Read aside, then lay over the strip through the no-data pixel or
      // the mask.
      const uint64_t samples = (uint64_t)oCols * (uint64_t)oRows;
      if (m_stripBuffers == nullptr || samples > UINT32_MAX || !m_stripBuffers->reserve((uint32_t)samples))
        return CV_FILTER_MEMORY;
      // Clears what an earlier strip left, in case the source does not write every sample.
      m_stripBuffers->fill(0);
      CVISceneBuffer aside(prev->getPixelProps(), (uint32_t)oCols, (uint32_t)oRows,
                           m_stripBuffers->getBandPointers());
      s = prev->readStrip(aside, overlap);
      if (s != CV_OK) return s;
      s = mask != nullptr ? window.mergeWithMask(m_mergeMethod, aside, noData, *mask, overlap)
                          : window.merge(m_mergeMethod, aside, noData, overlap.getMagnification());
    } else {
      // With neither mask nor no-data pixel the source covers its area fully and can be read
      // straight into the caller's buffer.
      s = prev->readStrip(window, overlap);
    }
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  } catch (const std::bad_alloc&) {
    s = CV_OUT_OF_MEMORY;
  }
  if (s != CV_OK) return s;

  // Tested before the restart below, so a source that fits in one strip is ended and not begun
  // again.
  if (l == 0) return prev->readEnd();
  if (f == 0 && oRows < h) {
    // After a partial first strip the source's strips restart in line
    // with the canvas strips.
    s = prev->readEnd();
    if (s != CV_OK) return s;
    // If the source starts 50 rows into a 100-row strip, the first read takes its rows 0 to 49 and
    // this one starts at row 50, the top of the next strip.
    return prev->readBegin(CVIScene(m_sourcePart.getCol(), (double)m_sourcePart.getRow() + oRows,
                                    m_sourcePart.getNumCols(), (double)m_sourcePart.getNumRows() - oRows, m));
  }
  return CV_OK;
}

CV_STATUS CVIEmbeddedImage::decodeEnd() {
  // True when the source was begun but its last strip was not reached, as when the caller stops
  // early. Setting the countdown to -1 keeps a second call from ending it again.
  if (m_overlap && m_firstCountdown < 0 && m_lastCountdown >= 0) {
    m_lastCountdown = -1;
    return getPreviousStage()->readEnd();
  }
  return CV_OK;
}

}  // namespace Corvane
