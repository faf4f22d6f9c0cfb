/*
 * Answers two questions from an image's virtual getters: whether its dynamic range spans the whole
 * of its data types, and which pixel serves as its background when none is set. Both take the
 * pixel props as the reference layout. Nothing is cached, so a result reflects the properties at
 * the moment of the call.
 */
#include "imagepipeline/core/CVIImage.h"

#include <cstring>
#include <new>

namespace Corvane {

bool CVIImage::isFullDynamicRange() const {
  const CVIPixel& props = getPixelProps();
  const CVIPixel& lo = getMinDynamicRange();
  const CVIPixel& hi = getMaxDynamicRange();
  if (lo.getNumBands() < props.getNumBands() || hi.getNumBands() < props.getNumBands()) return false;
  for (uint16_t i = 0; i < props.getNumBands(); ++i) {
    CVIDataType t = props.getSample(i).getDataType();
    switch (t) {
      case CVIDataType::Uint8:
      case CVIDataType::Sint8:
      case CVIDataType::Uint16:
      case CVIDataType::Sint16:
      case CVIDataType::Float32: break;
      default: return false;
    }
    const size_t n = dataTypeByteSize(t);
    CVISample full(CVISampleColor::None, t, nullptr);
    full.setToMin();
    // The type is compared first, so memcmp sees two values of the same n bytes. The match is
    // exact: a uint8 band running 0 to 254 is not full.
    if (lo.getSample(i).getDataType() != t || std::memcmp(lo.getSample(i).getValueAddr(), full.getValueAddr(), n) != 0)
      return false;
    full.setToMax();
    if (hi.getSample(i).getDataType() != t || std::memcmp(hi.getSample(i).getValueAddr(), full.getValueAddr(), n) != 0)
      return false;
  }
  return true;
}

CVIPixel* CVIImage::makeBackgroundPixel() const {
  try {
    if (const CVIPixel* bg = getBackgroundPixel()) return new CVIPixel(*bg);
    CVIPixel* p = new CVIPixel(getPixelProps());
    CVIColorSpace base = colorSpaceWithoutAlpha(p->getColorSpace());
    if (base == CVIColorSpace::CMYK || base == CVIColorSpace::CMY)
      p->setToMax();
    else
      p->setToMin();
    // Alpha is taken to be the last band, so uint8 RGBA yields 0, 0, 0, 255.
    if (colorSpaceHasAlpha(p->getColorSpace()) && p->getNumBands() > 0)
      p->getSample((uint16_t)(p->getNumBands() - 1)).setToMax();
    return p;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace Corvane
