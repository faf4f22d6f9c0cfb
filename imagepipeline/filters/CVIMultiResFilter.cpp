/*
 * Serves a scaled view of the previous stage by turning each requested scene into a source scene
 * at a magnification that stage can deliver, then resampling what is read. decodeBegin settles the
 * read mode, the source scene and the ratios through mapScene and loads the first strips,
 * decodeStrip fills the output from them, and decodeEnd lets them go. The decode calls share
 * m_currentRow, the source row of the next output row, so strips have to be asked for from top to
 * bottom. A resampler must be in place first; initialize installs the nearest-neighbour one.
 */
#include "imagepipeline/filters/CVIMultiResFilter.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Corvane {

CVIMultiResFilter* CVIMultiResFilter::create() { return new (std::nothrow) CVIMultiResFilter(); }

CVIMultiResFilter::~CVIMultiResFilter() { delete m_resampler; }

CV_STATUS CVIMultiResFilter::initialize(CVIImageStage* previous, double scale, double minMag, double maxMag) {
  CV_STATUS s = CVIImageFilter::initialize(previous);
  if (s != CV_OK) return s;
  if (previous == nullptr) return CV_FILTER_INVALID_ARGUMENT;
  // One factor at 0 replaces both: factors (2, 0) with scale 3 become (3, 3), not (2, 3).
  if (m_xScale == 0.0 || m_yScale == 0.0) m_xScale = m_yScale = scale;
  // Written as negated comparisons so that a NaN factor is refused along with zero and negative
  // ones.
  if (!(m_xScale > 0.0) || !(m_yScale > 0.0) || !std::isfinite(m_xScale) || !std::isfinite(m_yScale))
    return CV_FILTER_INVALID_ARGUMENT;
  uint32_t w = 0, h = 0;
  // dimsAtMag takes one factor for both axes, so it is called once per axis with a size of 1 for
  // the other. The height from this call is overwritten by the second, and w2 is dropped.
  dimsAtMag(previous->getWidth(), 1, m_xScale, w, h);
  uint32_t w2 = 0;
  dimsAtMag(1, previous->getHeight(), m_yScale, w2, h);
  setDimensions(w, h);

  // Each axis of the grid shrinks by its own factor: the column terms
  // (x resolution, y rotation) by the x factor, the row terms by the y
  // factor. The grid keeps its outer corner, so the centre of the first
  // pixel moves by half the change of a pixel.
  try {
    CVIGeoCoord geo(previous->getGeoCoord());
    double x, y, xRes, yRes, xRot, yRot;
    geo.get(x, y, xRes, yRes, xRot, yRot);
    // With xRes 10, no rotation and an x factor of 2, the new resolution is 5 and x moves by 0.5 *
    // (5 - 10) = -2.5.
    const double nxRes = xRes / m_xScale, nyRot = yRot / m_xScale;
    const double nyRes = yRes / m_yScale, nxRot = xRot / m_yScale;
    x += 0.5 * ((nxRes - xRes) + (nxRot - xRot));
    y += 0.5 * ((nyRot - yRot) + (nyRes - yRes));
    geo.set(x, y, nxRes, nyRes, nxRot, nyRot);
    s = setGeoCoord(geo);
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  }
  if (s != CV_OK) return s;
  if (previous->isGeoCoordImplicit()) m_geoCoordImplicit = true;

  // The two factors are reduced to one by their geometric mean, so factors 4 and 1 count as 2. The
  // range can only grow: the previous stage's own range, multiplied by this mean, stays inside it.
  const double L = std::sqrt(m_xScale * m_yScale);
  setMagnification(std::min(minMag, previous->getMinMagnification() * L),
                   std::max(maxMag, previous->getMaxMagnification() * L));
  return setResampleMethod(CVIResampler::NEAREST);
}

// The old resampler goes before the new one is made, so a failure leaves the filter with none and
// method 0, and decodeBegin refuses to start. Don't call it between decodeBegin and decodeEnd, as
// the strips held were read with the old kernel's margin.
CV_STATUS CVIMultiResFilter::setResampleMethod(int32_t method) {
  delete m_resampler;
  m_resampler = nullptr;
  m_method = 0;
  CVIResampler* r = createResampler(getDataType(), method);
  // createResampler can return an object without a row resampler when the data type is not
  // supported, so both pointers are tested.
  if (r == nullptr || r->getRowResampler() == nullptr) {
    delete r;
    return CV_FILTER_INVALID_ARGUMENT;
  }
  m_resampler = r;
  m_method = method;
  return CV_OK;
}

bool CVIMultiResFilter::mapScene(const CVIScene& scene, int32_t& mode, double& xRatio, double& yRatio,
                                 CVIScene& source) const {
  const CVIImageStage* prev = getPreviousStage();
  const double m = scene.getMagnification();
  const double ax = m * m_xScale, ay = m * m_yScale;
  // One magnification serves both axes, and the ratios take up the difference. With both factors
  // 2, a scene at magnification 1 asks for 2; if the previous stage is held to 1, both ratios are
  // 0.5 and each source pixel feeds two output pixels per axis.
  const double d = clampMagnification(std::sqrt(ax * ay), *prev);
  xRatio = d / ax;
  yRatio = d / ay;
  // Row by row pays when most source rows would be skipped: ratios of 8 give 64 source pixels per
  // output pixel, while 4 by 4 gives exactly 16 and does not qualify. Direct mode tolerates a
  // ratio error that adds up to less than one pixel over the scene, so below 0.001 for a width of
  // 1000.
  if (prev->getMinMagnification() == prev->getMaxMagnification() && xRatio * yRatio > 16.0 && prev->isSelective())
    mode = MODE_ROW_BY_ROW;
  else if (std::fabs(xRatio - 1.0) < 1.0 / scene.getWidth() && std::fabs(yRatio - 1.0) < 1.0 / scene.getHeight())
    mode = MODE_DIRECT;
  else
    mode = MODE_STREAMING;
  const CVIScene wanted(scene.getUpperLeftX() * xRatio, scene.getUpperLeftY() * yRatio, scene.getWidth() * xRatio,
                        scene.getHeight() * yRatio, d);
  CVIImageScene clipped(prev, wanted);
  if (!clipped.clipToImage()) return false;
  // In direct mode the previous stage writes straight into the caller's buffer, so a scene that
  // clipping has changed would no longer line up with it and has to be resampled.
  if (mode == MODE_DIRECT && static_cast<const CVIScene&>(clipped) != wanted) mode = MODE_STREAMING;
  source = clipped;
  return true;
}

int64_t CVIMultiResFilter::getReadCost(const CVIScene& scene) const {
  int32_t mode;
  double xr, yr;
  CVIScene source;
  if (!mapScene(scene, mode, xr, yr, source)) return 0;
  return getPreviousStage()->getReadCost(source);
}

bool CVIMultiResFilter::getClippedScene(const CVIScene& in, CVIScene& out) const {
  int32_t mode;
  double xr, yr;
  CVIScene source;
  if (!mapScene(in, mode, xr, yr, source)) return false;
  return getPreviousStage()->getClippedScene(source, out);
}

CV_STATUS CVIMultiResFilter::makeRecord(std::unique_ptr<Strip>& record, const CVIScene& scene, uint32_t cols,
                                        uint32_t rows) {
  record.reset();
  if (cols == 0 || rows == 0) return CV_FILTER_EMPTY_SCENE;
  try {
    // Built in a local pointer and handed over last, so record stays null if either allocation
    // throws.
    std::unique_ptr<Strip> r(new Strip());
    r->scene = scene;
    r->buffer.reset(new CVISceneBuffer(getPreviousStage()->getPixelProps(), cols, rows));
    record = std::move(r);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// m_sourceStrips is the index of the next strip to read, with no upper check here: the caller
// makes sure one is left. It advances before the read, so a failed read still counts.
CV_STATUS CVIMultiResFilter::takeSourceStrip(std::unique_ptr<Strip>& record) {
  CVIImageStage* prev = getPreviousStage();
  const CVIScene strip = prev->getStripScene(m_sourceStrips);
  const int32_t cols = strip.getNumCols(), rows = strip.getNumRows();
  if (cols <= 0 || rows <= 0) return CV_FILTER_EMPTY_SCENE;
  CV_STATUS s = makeRecord(record, strip, (uint32_t)cols, (uint32_t)rows);
  if (s != CV_OK) return s;
  ++m_sourceStrips;
  return prev->readStrip(*record->buffer, strip);
}

CV_STATUS CVIMultiResFilter::decodeBegin(const CVIScene& scene) {
  if (m_resampler == nullptr) return CV_FILTER_INVALID_ARGUMENT;
  if (!mapScene(scene, m_mode, m_xRatio, m_yRatio, m_source)) return CV_FILTER_EMPTY_SCENE;
  // Kept as a double in source pixels, because the scene may start at, and advance by, a fraction
  // of a row.
  m_currentRow = m_source.getUpperLeftY();
  m_upper.reset();
  m_lower.reset();
  m_sourceStrips = 0;
  m_outputStrips = 0;
  CVIImageStage* prev = getPreviousStage();
  switch (m_mode) {
    case MODE_DIRECT:
      return prev->readBegin(m_source);
    case MODE_ROW_BY_ROW: {
      const CVIScene margin = marginScene(CVIScene(m_source.getUpperLeftX(), m_currentRow, m_source.getWidth(), 1.0,
                                                   m_source.getMagnification()));
      const int32_t cols = margin.getNumCols();
      if (cols <= 0) return CV_FILTER_EMPTY_SCENE;
      // One source row at a fractional position can touch one row more than the kernel plus its
      // own. For bicubic at row 10.5 the margin runs from 9 to 14, which is 5 rows: 2 - (-1) + 2.
      const uint32_t rows = (uint32_t)(m_resampler->getLast() - m_resampler->getFirst() + 2);
      return makeRecord(m_upper, margin, (uint32_t)cols, rows);
    }
    default: {
      // The read is opened on the scene with its kernel margin, so that taps beside the scene's
      // edge find real pixels where the image has them.
      CV_STATUS s = prev->readBegin(marginScene(m_source));
      if (s != CV_OK) return s;
      s = takeSourceStrip(m_upper);
      if (s != CV_OK) return s;
      // With one strip there is no lower strip to take, so the mode changes and decodeStrip works
      // from m_upper alone.
      if (prev->getNumStrips() <= 1) {
        m_mode = MODE_SINGLE_STRIP;
        return CV_OK;
      }
      return takeSourceStrip(m_lower);
    }
  }
}

CV_STATUS CVIMultiResFilter::decodeStrip(CVISceneBuffer& buffer, const CVIScene& stripScene) {
  CVIImageStage* prev = getPreviousStage();
  const int32_t outIndex = m_outputStrips++;
  const int32_t cols = std::min<int64_t>(stripScene.getNumCols(), buffer.getNumCols());
  const int32_t rows = std::min<int64_t>(stripScene.getNumRows(), buffer.getNumRows());
  if (m_mode == MODE_DIRECT) {
    if (m_sourceStrips >= prev->getNumStrips()) return CV_FILTER_EMPTY_SCENE;
    return prev->readStrip(buffer, prev->getStripScene(m_sourceStrips++));
  }
  if (cols <= 0 || rows <= 0) return CV_OK;
  const float dx = (float)m_xRatio, dy = (float)m_yRatio;

  if (m_mode == MODE_SINGLE_STRIP) {
    const CVISceneBuffer& src = *m_upper->buffer;
    // Offsets are subtracted as doubles and only then narrowed to float, which keeps the fraction
    // exact enough even far down a large image.
    m_resampler->resample(buffer, CVIRect{0, 0, cols - 1, rows - 1}, src,
                          CVIRect{0, 0, (int32_t)src.getNumCols() - 1, (int32_t)src.getNumRows() - 1},
                          (float)(m_source.getUpperLeftX() - m_upper->scene.getUpperLeftX()),
                          (float)(m_currentRow - m_upper->scene.getUpperLeftY()), dx, dy);
    m_currentRow += rows * m_yRatio;
    return CV_OK;
  }

  if (m_mode == MODE_ROW_BY_ROW) {
    CVISceneBuffer& record = *m_upper->buffer;
    for (int32_t i = 0; i < rows; ++i) {
      const CVIScene margin = marginScene(CVIScene(m_source.getUpperLeftX(), m_currentRow, m_source.getWidth(), 1.0,
                                                   m_source.getMagnification()));
      const int32_t mc = margin.getNumCols(), mr = margin.getNumRows();
      if (mc <= 0 || mr <= 0 || (uint32_t)mc > record.getNumCols() || (uint32_t)mr > record.getNumRows())
        return CV_FILTER_EMPTY_SCENE;
      // A complete read per output row, outside readBegin and readEnd. The record is reused and
      // may be larger than the margin near the image edge, so the resampler is given only mc by mr
      // pixels.
      CV_STATUS s = prev->read(margin, record);
      if (s != CV_OK) return s;
      m_upper->scene = margin;
      m_resampler->resample(buffer, CVIRect{0, i, cols - 1, i}, record, CVIRect{0, 0, mc - 1, mr - 1},
                            (float)(m_source.getUpperLeftX() - margin.getUpperLeftX()),
                            (float)(m_currentRow - margin.getUpperLeftY()), dx, dy);
      m_currentRow += m_yRatio;
    }
    return CV_OK;
  }

  // Streaming: output rows are made from the upper and lower source strips
  // taken as one, and the strips move down once the lower one's first tap
  // has been passed.
  const int32_t first = m_resampler->getFirst(), last = m_resampler->getLast();
  const int32_t prevStrips = prev->getNumStrips();
  const bool lastOutput = outIndex + 1 >= getNumStrips();
  int32_t r = 0;
  bool stuck = false;
  while (r < rows) {
    const bool lowerIsLast = m_sourceStrips >= prevStrips;
    const CVIScene& ls = m_lower->scene;
    double limit = ls.getUpperLeftY() + ls.getHeight();
    // Taps reach last rows further down, so rows that need the strip after this one must wait. The
    // final strip has nothing below it and is used to its end.
    if (ls.getNumRows() == prev->getStripHeight() && !lowerIsLast) limit -= last;
    // The last output row that starts above limit. With limit 63, current row 60, ratio 0.5 and r
    // 0, ceil(6) - 1 gives row 5, at 62.5; row 6 would sit on the limit itself.
    const double want = std::ceil((limit - m_currentRow) / m_yRatio) + r - 1;
    // Compared while still a double, so a huge value never reaches the integer conversion.
    int32_t lastRow = want >= rows ? rows - 1 : (want < r ? r - 1 : (int32_t)want);
    // With nothing more to read (or no way forward) the remaining rows
    // come from the strips held, their last rows repeated.
    if ((lastOutput && lowerIsLast) || stuck || (lastRow < r && lowerIsLast)) lastRow = rows - 1;
    const bool progressed = lastRow >= r;
    if (progressed) {
      const CVISceneBuffer& up = *m_upper->buffer;
      const CVISceneBuffer& low = *m_lower->buffer;
      m_resampler->resampleTwoBuffers(
          buffer, CVIRect{0, r, cols - 1, lastRow}, up, low,
          CVIRect{0, 0, (int32_t)up.getNumCols() - 1, (int32_t)(up.getNumRows() + low.getNumRows()) - 1},
          (float)(m_source.getUpperLeftX() - m_upper->scene.getUpperLeftX()),
          (float)(m_currentRow - m_upper->scene.getUpperLeftY()), dx, dy);
      const int32_t n = lastRow - r + 1;
      r += n;
      m_currentRow += n * m_yRatio;
    }
    if (m_lower->scene.getUpperLeftY() + first < m_currentRow && !lowerIsLast) {
      // The lower strip moves up without a second read. takeSourceStrip then frees the old upper
      // one before it allocates, so no more than two strips are held.
      std::swap(m_upper, m_lower);
      CV_STATUS st = takeSourceStrip(m_lower);
      if (st != CV_OK) return st;
      stuck = false;
    } else if (!progressed) {
      stuck = true;  // strips shorter than the kernel: finish with what is held
    }
  }
  return CV_OK;
}

CV_STATUS CVIMultiResFilter::decodeEnd() {
  m_upper.reset();
  m_lower.reset();
  // This mode never opened a strip read on the previous stage, so there is none to end.
  if (m_mode == MODE_ROW_BY_ROW) return CV_OK;
  return getPreviousStage()->readEnd();
}

}  // namespace Corvane
