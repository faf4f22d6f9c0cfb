/*
 * Reads strips from the previous stage in its own colour space and converts them into the caller's
 * buffer in the target space. initialize settles the mode: equal spaces hand the caller's buffer
 * straight on, while other pairs get a set of band buffers that decodeStrip fills with source
 * samples before convertStrip turns them into target samples. convertPixel sends single pixels
 * through the same convertStrip, so background and no-data pixels change just as image samples do.
 * initialize must succeed before strips are decoded.
 */
#include "imagepipeline/filters/CVIColorTransformer.h"

#include <algorithm>
#include <new>

#include "imagepipeline/core/CVIScene.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/readers/CVIBandBufferSet.h"

namespace Corvane {

CVIColorTransformer* CVIColorTransformer::create() { return new (std::nothrow) CVIColorTransformer(); }

CVIColorTransformer::~CVIColorTransformer() { delete m_bandBuffers; }

bool CVIColorTransformer::isSupported(CVIColorSpace target, CVIColorSpace source) {
  // find takes the source before the target, the reverse of this method's own parameters. The
  // conversion it fills in is dropped here; convertStrip looks it up again.
  CVIColorConversion conversion;
  return target == source || CVIColorConversions::find(source, target, conversion);
}

CV_STATUS CVIColorTransformer::initialize(CVIImageStage* previous, CVIColorSpace target, uint16_t targetBands) {
  if (previous == nullptr) return CV_IMG_INVALID_ARGUMENT;
  const CVIColorSpace source = previous->getColorSpace();
  // Tested before the base class attaches previous, so an unsupported pair leaves the filter
  // unattached. The type and band checks below come after attaching.
  if (!isSupported(target, source)) return CV_COLOR_UNSUPPORTED_TRANSFORM;
  CV_STATUS s = CVIImageFilter::initialize(previous);
  if (s != CV_OK) return s;

  const CVIPixel& sourceProps = previous->getPixelProps();
  const CVIDataType type = sourceProps.getDataType();
  if (type != CVIDataType::Uint8 && type != CVIDataType::Uint16 && type != CVIDataType::Float32)
    return CV_FILTER_UNSUPPORTED_DATATYPE;
  // A multispectral space implies no count (0), so it never matches.
  const uint16_t sourceBands = sourceProps.getNumBands();
  if (colorSpaceNumSamples(source) == 0 || sourceBands != colorSpaceNumSamples(source) ||
      targetBands != colorSpaceNumSamples(target))
    return CV_COLOR_UNSUPPORTED_COLORSPACE;

  // Strips will bypass this stage, so the source's properties, range and special pixels are taken
  // over as they are and no band buffers are made.
  if (source == target && sourceBands == targetBands) {
    m_passThrough = true;
    s = setPixelProps(sourceProps);
    if (s == CV_OK) s = storeDynamicRange(previous->getMinDynamicRange(), previous->getMaxDynamicRange());
    if (s == CV_OK) s = storeBackgroundPixel(previous->getBackgroundPixel());
    if (s == CV_OK) s = storeNoDataPixel(previous->getNoDataPixel());
    return s;
  }

  try {
    const CVIPixel props(target, targetBands, type);
    s = setPixelProps(props);
    if (s != CV_OK) return s;
    if (const CVIPixel* background = previous->getBackgroundPixel()) {
      // Built from props because convertStrip learns the target space and data type from the pixel
      // it writes to.
      CVIPixel converted(props);
      s = convertPixel(converted, *background);
      if (s == CV_OK) s = storeBackgroundPixel(&converted);
      if (s != CV_OK) return s;
    }
    if (const CVIPixel* noData = previous->getNoDataPixel()) {
      CVIPixel converted(props);
      s = convertPixel(converted, *noData);
      if (s == CV_OK) s = storeNoDataPixel(&converted);
      if (s != CV_OK) return s;
    }
    // The range is copied, not converted: band i takes the value of source
    // band min(i, sourceBands - 1).
    const CVIPixel& sourceMin = previous->getMinDynamicRange();
    const CVIPixel& sourceMax = previous->getMaxDynamicRange();
    CVIPixel min(props), max(props);
    for (uint16_t i = 0; i < targetBands; ++i) {
      // Going from 3 bands to 4, target bands 0 to 3 take source bands 0, 1, 2 and 2.
      const uint16_t from = std::min<uint16_t>(i, (uint16_t)(sourceBands - 1));
      // A range pixel may have fewer bands than the image; the target band then keeps the value it
      // was constructed with.
      if (from < sourceMin.getNumBands()) min.getSample(i).setValueBytes(sourceMin.getSampleValueAddr(from));
      if (from < sourceMax.getNumBands()) max.getSample(i).setValueBytes(sourceMax.getSampleValueAddr(from));
    }
    s = storeDynamicRange(min, max);
    if (s != CV_OK) return s;
    delete m_bandBuffers;
    // Cleared before the allocation, so that a throwing constructor leaves null and the destructor
    // does not delete the old set again.
    m_bandBuffers = nullptr;
    // Shaped by the source's properties, since these buffers hold samples before conversion.
    m_bandBuffers = new CVIBandBufferSet(sourceProps);
  } catch (const CVUtilException& e) {
    // An exception that carries CV_OK must still come out as a failure.
    return e.getStatus() == CV_OK ? CV_OUT_OF_MEMORY : e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

CV_STATUS CVIColorTransformer::decodeStrip(CVISceneBuffer& buffer, const CVIScene& stripScene) {
  if (m_passThrough) return getPreviousStage()->readStrip(buffer, stripScene);
  const int32_t cols = stripScene.getNumCols(), rows = stripScene.getNumRows();
  if (cols <= 0 || rows <= 0) return CV_OK;
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit below.
  const uint64_t samples = (uint64_t)cols * (uint64_t)rows;
  if (m_bandBuffers == nullptr || samples > 0xFFFFFFFFu || !m_bandBuffers->reserve((uint32_t)samples))
    return CV_FILTER_MEMORY;
  try {
    // Carries the previous stage's pixel properties, from which convertStrip takes the source
    // colour space.
    CVISceneBuffer source(getPreviousStage()->getPixelProps(), (uint32_t)cols, (uint32_t)rows,
                          m_bandBuffers->getBandPointers());
    CV_STATUS s = getPreviousStage()->readStrip(source, stripScene);
    if (s != CV_OK) return s;
    return convertStrip(buffer, source, (uint32_t)cols, (uint32_t)rows);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

CV_STATUS CVIColorTransformer::convertStrip(CVISceneBuffer& destination, CVISceneBuffer& source, uint32_t columns,
                                            uint32_t rows) {
  const CVIDataType type = destination.getPixelProps().getDataType();
  const double S = CVIColorConversions::fullScale(type);
  if (S == 0.0) return CV_FILTER_UNSUPPORTED_DATATYPE;
  CVIColorConversion conversion;
  if (!CVIColorConversions::find(source.getPixelProps().getColorSpace(), destination.getPixelProps().getColorSpace(),
                                 conversion))
    return CV_COLOR_UNSUPPORTED_TRANSFORM;
  return CVIColorConversions::convertRows(conversion, type, columns, destination, source, rows, S);
}

CV_STATUS CVIColorTransformer::convertPixel(CVIPixel& out, const CVIPixel& in) {
  const uint16_t inBands = in.getNumBands(), outBands = out.getNumBands();
  void** inPlanes = new (std::nothrow) void*[inBands == 0 ? 1 : inBands];
  void** outPlanes = new (std::nothrow) void*[outBands == 0 ? 1 : outBands];
  if (inPlanes == nullptr || outPlanes == nullptr) {
    // One of the two allocations may have succeeded; delete[] on the null one does nothing.
    delete[] inPlanes;
    delete[] outPlanes;
    return CV_OUT_OF_MEMORY;
  }
  // Pixel samples are separate values: a 1 x 1 buffer's band planes are
  // the sample value addresses themselves.
  for (uint16_t b = 0; b < inBands; ++b) inPlanes[b] = const_cast<void*>(in.getSampleValueAddr(b));
  for (uint16_t b = 0; b < outBands; ++b) outPlanes[b] = out.getSampleValueAddr(b);
  CV_STATUS s;
  try {
    CVISceneBuffer source(in, 1, 1, inPlanes);
    CVISceneBuffer destination(out, 1, 1, outPlanes);
    // The output planes point into out, so the result lands there directly and only the pointer
    // arrays are freed below.
    s = convertStrip(destination, source, 1, 1);
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  }
  delete[] inPlanes;
  delete[] outPlanes;
  return s;
}

}  // namespace Corvane
