/*
 * Runs a read of an image scene strip by strip: the scene is checked and split, a concrete stage
 * decodes through decodeBegin, decodeStrip and decodeEnd, and the delegates can stop the read
 * after each of these steps. m_readState holds the strip layout from readBegin until readEnd
 * succeeds or the next readBegin replaces it, and readStrip refuses to work without it. read
 * drives the whole sequence over windows of one caller buffer, once checkBuffer has matched size
 * and pixel layout. The fill functions write one pixel value over a window and leave the read
 * state alone.
 */
#include "imagepipeline/core/CVIImageStage.h"

#include <cmath>
#include <cstring>
#include <new>

#include "imagepipeline/core/CVISceneBuffer.h"

namespace Corvane {

CVIImageStage::~CVIImageStage() { deleteReadState(); }

void CVIImageStage::deleteReadState() {
  // Nulling the pointer marks that no read is open, which is what readStrip, getNumStrips and
  // getStripScene test, and makes a second call harmless.
  delete m_readState;
  m_readState = nullptr;
}

CV_STATUS CVIImageStage::validateScene(const CVIScene& scene) const {
  // Written so that a NaN magnification fails the test too.
  const double mag = scene.getMagnification();
  if (!(getMinMagnification() <= mag && mag <= getMaxMagnification())) return CV_IMG_MAG_OUT_OF_RANGE;
  CVIImageScene clipped(this, scene);
  if (!clipped.clipToImage()) return CV_IMG_EMPTY_SCENE;
  // Clipping changed the scene, so part of it lies off the image. Both forms are then rounded to
  // integers: if they agree, the overhang was smaller than the rounding and the scene is accepted
  // as it stands.
  if (clipped != scene) {
    CVIImageScene rounded(this, scene);
    rounded.roundToIntegers();
    clipped.roundToIntegers();
    if (rounded != clipped) return CV_IMG_SCENE_OUTSIDE;
  }
  // An image wider than int32 can hold a scene whose pixel forms would
  // saturate; such a read cannot be addressed.
  if (!scene.isInt32Representable()) return CV_IMG_SCENE_TOO_LARGE;
  return CV_OK;
}

CV_STATUS CVIImageStage::notifyDelegates(double fraction) {
  if (CVIInterruptDelegate* interrupt = getInterruptDelegate()) {
    CV_STATUS s = interrupt->check();
    if (s != CV_OK) return s;
  }
  if (CVIProgressDelegate* progress = getProgressDelegate()) {
    CV_STATUS s = progress->report((float)fraction);
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

CV_STATUS CVIImageStage::readBegin(const CVIScene& scene) {
  CV_STATUS s = validateScene(scene);
  if (s != CV_OK) return s;
  const int32_t stripHeight = getStripHeight();
  // A stage that overrides the strip height may still hand out 0.
  if (stripHeight < 1) return CV_IMG_INVALID_ARGUMENT;
  deleteReadState();
  // The strip layout exists before decodeBegin runs, so a stage can already ask for getNumStrips
  // and getStripScene while it prepares.
  m_readState = new (std::nothrow) CVIStripedScene(scene, stripHeight);
  if (m_readState == nullptr) return CV_OUT_OF_MEMORY;
  s = decodeBegin(scene);
  if (s != CV_OK) return s;
  return notifyDelegates(0.0);
}

CV_STATUS CVIImageStage::readStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene) {
  if (m_readState == nullptr) return CV_FAILURE;  // no readBegin
  CV_STATUS s = decodeStrip(stripBuffer, stripScene);
  if (s != CV_OK) return s;
  const CVIScene& whole = m_readState->getScene();
  // The fraction counts the rows above this strip although the strip itself is already decoded.
  // For a scene of height 100 starting at 0, the strip that starts at 64 reports 0.64; 1.0 comes
  // from readEnd.
  double fraction = (stripScene.getUpperLeftY() - whole.getUpperLeftY()) / whole.getHeight();
  return notifyDelegates(fraction);
}

CV_STATUS CVIImageStage::readEnd() {
  CV_STATUS s = decodeEnd();
  if (s != CV_OK) return s;
  s = notifyDelegates(1.0);
  if (s != CV_OK) return s;
  deleteReadState();
  return CV_OK;
}

int32_t CVIImageStage::getNumStrips() const { return m_readState ? m_readState->getNumStrips() : 0; }

CVIScene CVIImageStage::getStripScene(int32_t i) const {
  return m_readState ? m_readState->getStripScene(i) : CVIScene();
}

CV_STATUS CVIImageStage::checkBuffer(const CVIScene& scene, const CVISceneBuffer& buffer) const {
  if ((int64_t)buffer.getNumCols() < (int64_t)scene.getNumCols() ||
      (int64_t)buffer.getNumRows() < (int64_t)scene.getNumRows())
    return CV_IMG_SCENE_BUFFER_SIZE;
  return getPixelProps().checkCompatible(buffer.getPixelProps());
}

CV_STATUS CVIImageStage::read(const CVIScene& scene, CVISceneBuffer& buffer) {
  CV_STATUS s = checkBuffer(scene, buffer);
  if (s != CV_OK) return s;
  s = readBegin(scene);
  if (s != CV_OK) return s;
  const int32_t numStrips = getNumStrips();
  const double y0 = scene.getUpperLeftY();
  for (int32_t i = 0; i < numStrips && s == CV_OK; ++i) {
    const CVIScene strip = getStripScene(i);
    // Strip tops may be fractional, so the buffer row is the distance from the scene's top rounded
    // to the nearest integer: with y0 = 10.25 and a strip top of 42.25 the window starts at row
    // 32. The negated test below also catches a NaN offset.
    const double offset = std::floor(strip.getUpperLeftY() - y0 + 0.5);
    const int32_t cols = strip.getNumCols(), rows = strip.getNumRows();
    if (!(offset >= 0.0) || cols <= 0 || rows <= 0) {
      s = CV_IMG_SCENE_TOO_LARGE;  // a strip without pixels
      break;
    }
    try {
      CVISceneBuffer window(buffer, 0, (uint32_t)(int64_t)offset, (uint32_t)cols, (uint32_t)rows);
      if (window.getNumPixels() == 0)
        s = CV_IMG_SCENE_TOO_LARGE;
      else
        s = readStrip(window, strip);
    } catch (const CVUtilException& e) {
      s = e.getStatus();
    } catch (const std::bad_alloc&) {
      s = CV_OUT_OF_MEMORY;
    }
  }
  // The stage gets its decodeEnd even after a failed strip. The strip's status takes precedence
  // over the one from readEnd, so the caller sees the first cause.
  CV_STATUS end = readEnd();
  return s != CV_OK ? s : end;
}

namespace {

// Band by band: the first row gets the value repeated, later rows copy it.
void fillPlane(uint8_t* origin, size_t rowBytes, const uint8_t* value, size_t width, size_t cols, size_t rows) {
  uint8_t* first = origin;
  switch (width) {
    case 1: std::memset(first, value[0], cols); break;
    default:
      for (size_t c = 0; c < cols; ++c) std::memcpy(first + c * width, value, width);
      break;
  }
  // rowBytes is the step between rows of the full buffer, while only cols * width bytes are
  // copied, so samples to the right of the window keep their values.
  for (size_t r = 1; r < rows; ++r) std::memcpy(origin + r * rowBytes, first, cols * width);
}

}  // namespace

CV_STATUS CVIImageStage::fillWithPixel(const CVIScene& scene, CVISceneBuffer& buffer, const CVIPixel& pixel) {
  size_t width = 0;
  switch (pixel.getDataType()) {
    case CVIDataType::Uint8:
    case CVIDataType::Sint8: width = 1; break;
    case CVIDataType::Uint16:
    case CVIDataType::Sint16: width = 2; break;
    case CVIDataType::Uint32:
    case CVIDataType::Sint32:
    case CVIDataType::Float32: width = 4; break;
    case CVIDataType::Float64: width = 8; break;
    default: return CV_IMG_UNSUPPORTED_DATA_TYPE;
  }
  const uint16_t bands = buffer.getNumBands();
  if (pixel.getNumBands() < bands) return CV_IMG_BAND_COUNT_MISMATCH;
  // All bands are checked before the first write, so a mismatch leaves the buffer unchanged.
  for (uint16_t b = 0; b < bands; ++b)
    if ((size_t)buffer.getBandBytes(b) != width) return CV_IMG_DATA_TYPE_MISMATCH;
  // Never beyond the window, whatever the scene says.
  int64_t cols = scene.getNumCols(), rows = scene.getNumRows();
  if (cols > (int64_t)buffer.getNumCols()) cols = buffer.getNumCols();
  if (rows > (int64_t)buffer.getNumRows()) rows = buffer.getNumRows();
  if (cols <= 0 || rows <= 0) return CV_OK;
  const size_t rowBytes = (size_t)buffer.getTotalNumCols() * width;
  for (uint16_t b = 0; b < bands; ++b)
    fillPlane(static_cast<uint8_t*>(buffer.getWindowBandData(b)), rowBytes,
              static_cast<const uint8_t*>(pixel.getSampleValueAddr(b)), width, (size_t)cols, (size_t)rows);
  return CV_OK;
}

CV_STATUS CVIImageStage::fillBackground(const CVIScene& scene, CVISceneBuffer& buffer) const {
  const CVIPixel* background = getBackgroundPixel();
  if (background == nullptr) return CV_OK;
  return fillWithPixel(scene, buffer, *background);
}

}  // namespace Corvane
