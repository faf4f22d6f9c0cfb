/*
 * Implements the property side of a block-stored image: its size, pixel properties and
 * magnification range are set either from plain values or from another image seen through a scene.
 * Pyramid depth is not kept as a number of its own but derived from the minimum magnification, so
 * setMaxLevel and getMaxLevel convert between the two.
 */
#include "georaster/model/DecomposedImage.h"

#include <cmath>

namespace Corvane {

CV_STATUS DecomposedImage::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  // Both bounds allowed; NaN is outside.
  if (!(getMinMagnification() <= mag && mag <= getMaxMagnification())) return 3;
  return dimsAtMag(getWidth(), getHeight(), mag, width, height);
}

CV_STATUS DecomposedImage::setProperties(const CVIPixel& pixelProps, uint32_t width, uint32_t height,
                                         uint8_t maxLevel) {
  CV_STATUS s = setPixelProps(pixelProps);
  if (s != CV_OK) return s;
  // The size must be in place before setDefaultGeoCoord, whose implicit coordinates belong to that
  // size.
  setDimensions(width, height);
  if ((s = setDefaultGeoCoord()) != CV_OK) return s;
  return setMaxLevel(maxLevel);
}

CV_STATUS DecomposedImage::setPropertiesFromImage(const CVIImage& image, const CVIScene& scene) {
  // The magnification range is divided by the scene's.
  if (!(scene.getMagnification() > 0.0)) return CV_IMG_INVALID_ARGUMENT;
  const int32_t cols = scene.getNumCols(), rows = scene.getNumRows();
  // Negative counts become 0 instead of wrapping to huge unsigned sizes.
  setDimensions(cols > 0 ? (uint32_t)cols : 0u, rows > 0 ? (uint32_t)rows : 0u);
  CV_STATUS s;
  if ((s = setPixelProps(image.getPixelProps())) != CV_OK) return s;
  if ((s = storeDynamicRange(image.getMinDynamicRange(), image.getMaxDynamicRange())) != CV_OK) return s;
  if ((s = storeBackgroundPixel(image.getBackgroundPixel())) != CV_OK) return s;
  if ((s = storeNoDataPixel(image.getNoDataPixel())) != CV_OK) return s;
  s = image.isGeoCoordImplicit() ? setDefaultGeoCoord() : storeGeoCoord(image.getGeoCoord());
  if (s != CV_OK) return s;
  const double mag = scene.getMagnification();
  // Dividing makes the scene's scale the new full size: a range of 0.0625 to 1 seen at 0.25
  // becomes 0.25 to 4.
  setMagnification(image.getMinMagnification() / mag, image.getMaxMagnification() / mag);
  if ((s = storePixelLookupTable(image.getPixelLookupTable())) != CV_OK) return s;
  if (m_levels != 0) setMaxLevel(m_levels);
  // Empties the database and merges the image's records in.
  return storeMetadata(&image.getMetadata());
}

CV_STATUS DecomposedImage::setStreamDelegate(StreamDelegate* delegate) {
  m_streamDelegate = delegate;
  // Passing null leaves an empty metadata database, so the delegate has to be set before metadata
  // is filled in.
  return storeMetadata(nullptr);
}

uint8_t DecomposedImage::getMaxLevel() const {
  const int32_t level = magnificationToLevel(getMinMagnification());
  return level <= 0 ? 0 : level >= 255 ? 255 : (uint8_t)level;
}

// Level 3 gives a minimum of 2^-3 = 0.125, from which getMaxLevel derives 3 again.
CV_STATUS DecomposedImage::setMaxLevel(uint8_t level) { return setMagnification(std::ldexp(1.0, -(int)level), 1.0); }

Recomposer::~Recomposer() {}

CV_STATUS Recomposer::setImage(DecomposedImage* image) {
  m_image = image;
  return CV_OK;
}

}  // namespace Corvane
