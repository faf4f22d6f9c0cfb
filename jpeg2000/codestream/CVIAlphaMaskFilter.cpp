/*
 * Turns an image stage with an alpha band into one without it, replacing pixels whose alpha lies
 * below a threshold. initialize derives the reduced pixel properties, dynamic range, background
 * and no-data pixel from the previous stage and records whether there is an alpha band to drop.
 * decodeStrip relies on that state, so initialize must succeed first; it reads every band into a
 * temporary buffer and lets mask write the remaining ones to the caller's buffer.
 */
#include "jpeg2000/codestream/CVIAlphaMaskFilter.h"

#include <cstring>
#include <limits>
#include <new>

#include "imagepipeline/core/CVISceneBuffer.h"

namespace Corvane {

namespace {

// The first bands of pixel under colorSpace; null stays null.
CVIPixel* reduced(const CVIPixel* pixel, CVIColorSpace colorSpace, uint16_t bands) {
  // A pixel with too few bands also gives null. The caller deletes the result.
  if (pixel == nullptr || pixel->getNumBands() < bands) return nullptr;
  CVIPixel* out = new CVIPixel(colorSpace, bands, pixel->getDataType(), &pixel->getSample(0));
  return out;
}

// T must be the sample type of both buffers and of noData. The alpha is read from band index
// bands, directly after the bands that are kept.
template <class T>
void mask(CVISceneBuffer& out, const CVISceneBuffer& in, uint16_t bands, double threshold, const CVIPixel* noData) {
  const uint32_t cols = out.getNumCols(), rows = out.getNumRows();
  const T* alpha = static_cast<const T*>(in.getWindowBandData(bands));
  // The two buffers may have different row lengths, so each is stepped by its own.
  const size_t inRow = in.getTotalNumCols(), outRow = out.getTotalNumCols();
  // The threshold in the bands' type, held to its range.
  const double lo = double(std::numeric_limits<T>::lowest()), hi = double(std::numeric_limits<T>::max());
  // Casting a double outside the range of T would be undefined. For uint8_t a threshold of 300
  // becomes 255, which keeps only pixels of alpha 255, and -5 becomes 0, which masks nothing.
  const T limit = threshold <= lo ? std::numeric_limits<T>::lowest()
                                  : threshold >= hi ? std::numeric_limits<T>::max() : static_cast<T>(threshold);
  for (uint16_t d = 0; d < bands; ++d) {
    T fill = T();
    // Without a no-data pixel, masked samples become zero.
    if (noData != nullptr) std::memcpy(&fill, noData->getSampleValueAddr(d), sizeof(T));
    const T* src = static_cast<const T*>(in.getWindowBandData(d));
    T* dst = static_cast<T*>(out.getWindowBandData(d));
    for (uint32_t r = 0; r < rows; ++r) {
      const T* a = alpha + r * inRow;
      const T* s = src + r * inRow;
      T* o = dst + r * outRow;
      // The comparison is strict: with a limit of 128, alpha 127 gives the fill and alpha 128
      // keeps the sample.
      for (uint32_t c = 0; c < cols; ++c) o[c] = a[c] < limit ? fill : s[c];
    }
  }
}

}  // namespace

CVIAlphaMaskFilter* CVIAlphaMaskFilter::create() { return new (std::nothrow) CVIAlphaMaskFilter(); }

CV_STATUS CVIAlphaMaskFilter::initialize(CVIImageStage* previous, int32_t threshold) {
  if (previous == nullptr) return CV_UTIL_NULL_POINTER;
  m_threshold = threshold;
  CV_STATUS s = CVIImageFilter::initialize(previous);
  if (s != CV_OK) return s;
  const CVIPixel& props = previous->getPixelProps();
  const CVIColorSpace colorSpace = colorSpaceWithoutAlpha(props.getColorSpace());
  // A single band is never taken as alpha, since dropping it would leave no bands. An image of
  // four bands with alpha becomes one of three.
  m_hasAlpha = colorSpaceHasAlpha(props.getColorSpace()) && props.getNumBands() > 1;
  const uint16_t bands = uint16_t(props.getNumBands() - (m_hasAlpha ? 1 : 0));
  try {
    CVIPixel own(colorSpace, bands, props.getDataType(), &props.getSample(0));
    if ((s = setPixelProps(own)) != CV_OK) return s;
    CVIPixel* min = reduced(&previous->getMinDynamicRange(), colorSpace, bands);
    CVIPixel* max = reduced(&previous->getMaxDynamicRange(), colorSpace, bands);
    // The range is stored only when both ends could be reduced; otherwise s is still CV_OK from
    // setPixelProps and the setup goes on.
    if (min != nullptr && max != nullptr) s = storeDynamicRange(*min, *max);
    delete min;
    delete max;
    if (s != CV_OK) return s;
    CVIPixel* background = reduced(previous->getBackgroundPixel(), colorSpace, bands);
    s = storeBackgroundPixel(background);
    delete background;
    if (s != CV_OK) return s;
    CVIPixel* noData = reduced(previous->getNoDataPixel(), colorSpace, bands);
    s = storeNoDataPixel(noData);
    delete noData;
    return s;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

CV_STATUS CVIAlphaMaskFilter::decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) {
  CVIImageStage* previous = getPreviousStage();
  // With nothing to drop, the previous stage fills the caller's buffer directly, and the threshold
  // plays no part.
  if (!m_hasAlpha) return previous->readStrip(buffer, strip);
  const uint16_t bands = getNumBands();
  const double threshold = double(m_threshold);
  try {
    // Every band of the previous stage, the alpha included, as wide as the
    // strip.
    CVISceneBuffer all(previous->getPixelProps(), buffer.getNumCols(), buffer.getNumRows());
    CV_STATUS s = previous->readStrip(all, strip);
    if (s != CV_OK) return s;
    const CVIPixel* noData = m_noDataPixel;
    // initialize passed on the previous stage's data type, so this one type describes the samples
    // in both buffers.
    switch (getDataType()) {
      case CVIDataType::Uint8: mask<uint8_t>(buffer, all, bands, threshold, noData); break;
      case CVIDataType::Sint8: mask<int8_t>(buffer, all, bands, threshold, noData); break;
      case CVIDataType::Uint16: mask<uint16_t>(buffer, all, bands, threshold, noData); break;
      case CVIDataType::Sint16: mask<int16_t>(buffer, all, bands, threshold, noData); break;
      case CVIDataType::Uint32: mask<uint32_t>(buffer, all, bands, threshold, noData); break;
      case CVIDataType::Sint32: mask<int32_t>(buffer, all, bands, threshold, noData); break;
      case CVIDataType::Float32: mask<float>(buffer, all, bands, threshold, noData); break;
      case CVIDataType::Float64: mask<double>(buffer, all, bands, threshold, noData); break;
      case CVIDataType::Uint64: mask<uint64_t>(buffer, all, bands, threshold, noData); break;
      case CVIDataType::Sint64: mask<int64_t>(buffer, all, bands, threshold, noData); break;
      default: return CV_FILTER_UNSUPPORTED_DATATYPE;
    }
    return CV_OK;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

}  // namespace Corvane
