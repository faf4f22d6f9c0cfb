/*
 * Maps samples linearly from one scalar source range onto the range of the output data type.
 * initialize fixes both ranges in members first, because convertPixel and convertStrip derive
 * their mapping from them, and then sends the source's range, background and no-data pixels
 * through that mapping. For image data, decodeStrip either hands the caller's buffer to the
 * previous stage or reads into the band buffers and calls convertStrip. That picks a kernel by
 * source and output type and runs it once per band, with the same mapping for every band.
 */
#include "imagepipeline/filters/CVIDynamicRangeFilter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/readers/CVIBandBufferSet.h"

namespace Corvane {

namespace {

// The same five types have cases in rescale, rescaleTo, outputRange and firstSampleValue, so a
// type added here needs one in each of them too.
bool isSupportedType(CVIDataType t) {
  switch (t) {
    case CVIDataType::Uint8:
    case CVIDataType::Sint8:
    case CVIDataType::Uint16:
    case CVIDataType::Sint16:
    case CVIDataType::Float32: return true;
    default: return false;
  }
}

// One mapping for every band of a strip, computed once per strip.
struct Mapping {
  // Chosen by makeMapping: Integer rounds and clamps, Float clamps without rounding, and Identity
  // just copies the values.
  enum Rule { Integer, Float, Identity } rule = Identity;
  float fScale = 0.0f, fOffset = 0.0f;    // integer output
  double dScale = 0.0, dOffset = 0.0;     // float32 output
  double outMin = 0.0, outMax = 0.0;
};

Mapping makeMapping(CVIDataType sourceType, CVIDataType outputType, double srcMin, double srcMax, double outMin,
                    double outMax) {
  Mapping m;
  m.outMin = outMin;
  m.outMax = outMax;
  const bool floatSource = sourceType == CVIDataType::Float32;
  if (outputType == CVIDataType::Float32) {
    if (floatSource) {
      // Float data keep their values: no range of float32 output to map
      // them onto, and a 16-bit squeeze would change what they measure.
      m.rule = Mapping::Identity;
      return m;
    }
    m.rule = Mapping::Float;
    // Counts levels: uint8 data with range 0 to 255 has a span of 256, so the scale is 65536 / 256
    // = 256 and the offset -32768. Sample 0 becomes -32768 and sample 255 becomes 32512.
    const double span = srcMax - srcMin + 1.0;
    if (span > 0.0 && std::isfinite(span)) {
      m.dScale = (outMax - outMin + 1.0) / span;
      m.dOffset = outMin - srcMin * m.dScale;
    } else {  // an empty or reversed range maps everything to the bottom
      m.dScale = 0.0;
      m.dOffset = outMin;
    }
    return m;
  }
  m.rule = Mapping::Integer;
  // Range ends of 8-bit and 16-bit types are exact in a float, so narrowing loses nothing for
  // them.
  const float sMin = (float)srcMin, sMax = (float)srcMax, oMin = (float)outMin, oMax = (float)outMax;
  // Integer sources count levels (srcMax - srcMin + 1 of them); a float
  // source range is continuous, so its ends map onto the output's ends.
  const float span = floatSource ? sMax - sMin : sMax - sMin + 1.0f;
  const float outSpan = floatSource ? oMax - oMin : oMax - oMin + 1.0f;
  // An integer range with equal ends still has a span of 1 and gets a scale; a float range with
  // equal ends has a span of 0 and falls to the other branch. The test also turns away NaN and
  // infinite spans.
  if (span > 0.0f && std::isfinite(span)) {
    // For a uint16 source of 0 to 4095 and uint8 output this gives 256 / 4096 = 0.0625, so 2048
    // becomes 128. For a float source of 0 to 1 it gives 255, so 1.0 becomes 255.
    m.fScale = outSpan / span;
    m.fOffset = oMin - sMin * m.fScale;
  } else {
    // With a scale of 0 each finite sample becomes the offset, the bottom of the output range.
    m.fScale = 0.0f;
    m.fOffset = oMin;
  }
  return m;
}

// S is the source sample type and D the output sample type. Row strides are in bytes and may be
// larger than cols samples, so each row's start is computed from the strip's start, and samples
// beyond cols are left untouched.
template <class S, class D>
void rescaleKernel(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes, uint32_t cols,
                   uint32_t rows, const Mapping& m) {
  for (uint32_t r = 0; r < rows; ++r) {
    const S* in = reinterpret_cast<const S*>(src + r * srcRowBytes);
    D* out = reinterpret_cast<D*>(dst + r * dstRowBytes);
    switch (m.rule) {
      case Mapping::Integer:
        for (uint32_t c = 0; c < cols; ++c) {
          const float v = m.fScale * (float)in[c] + m.fOffset;
          // Rounds halves upward: 127.5 becomes 128 and -2.5 becomes -2. The sum is made in double
          // because in float the largest value below 0.5 plus 0.5 would round up to 1.
          double x = std::floor((double)v + 0.5);
          // Written so that NaN lands on the bottom too.
          if (!(x >= m.outMin))
            x = m.outMin;
          else if (x > m.outMax)
            x = m.outMax;
          // The clamp has to come before this cast, since converting a floating value outside the
          // range of an integer type is undefined. With the 0.0625 scale above, 4095 gives
          // 255.9375, rounds to 256 and is clamped to 255.
          out[c] = (D)x;
        }
        break;
      case Mapping::Float:
        for (uint32_t c = 0; c < cols; ++c) {
          double x = m.dScale * (double)in[c] + m.dOffset;
          // The clamp keeps samples outside the source range within the output's ends; as in the
          // integer rule, NaN goes to the bottom.
          if (!(x >= m.outMin))
            x = m.outMin;
          else if (x > m.outMax)
            x = m.outMax;
          out[c] = (D)x;
        }
        break;
      case Mapping::Identity:
        // makeMapping chooses this rule only for float32 to float32, so the cast changes no value.
        for (uint32_t c = 0; c < cols; ++c) out[c] = (D)in[c];
        break;
    }
  }
}

// Second half of the type choice: S is already fixed by rescale, and the output type picks D.
template <class S>
bool rescaleTo(CVIDataType outputType, const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes,
               uint32_t cols, uint32_t rows, const Mapping& m) {
  switch (outputType) {
    case CVIDataType::Uint8: rescaleKernel<S, uint8_t>(src, srcRowBytes, dst, dstRowBytes, cols, rows, m); return true;
    case CVIDataType::Sint8: rescaleKernel<S, int8_t>(src, srcRowBytes, dst, dstRowBytes, cols, rows, m); return true;
    case CVIDataType::Uint16:
      rescaleKernel<S, uint16_t>(src, srcRowBytes, dst, dstRowBytes, cols, rows, m);
      return true;
    case CVIDataType::Sint16:
      rescaleKernel<S, int16_t>(src, srcRowBytes, dst, dstRowBytes, cols, rows, m);
      return true;
    case CVIDataType::Float32:
      rescaleKernel<S, float>(src, srcRowBytes, dst, dstRowBytes, cols, rows, m);
      return true;
    default: return false;
  }
}

// First half of the type choice, turning the source type into a template argument; with rescaleTo
// it covers all 25 pairs. False means a type without a kernel, which convertStrip has ruled out
// before calling.
bool rescale(CVIDataType sourceType, CVIDataType outputType, const uint8_t* src, size_t srcRowBytes, uint8_t* dst,
             size_t dstRowBytes, uint32_t cols, uint32_t rows, const Mapping& m) {
  switch (sourceType) {
    case CVIDataType::Uint8: return rescaleTo<uint8_t>(outputType, src, srcRowBytes, dst, dstRowBytes, cols, rows, m);
    case CVIDataType::Sint8: return rescaleTo<int8_t>(outputType, src, srcRowBytes, dst, dstRowBytes, cols, rows, m);
    case CVIDataType::Uint16: return rescaleTo<uint16_t>(outputType, src, srcRowBytes, dst, dstRowBytes, cols, rows, m);
    case CVIDataType::Sint16: return rescaleTo<int16_t>(outputType, src, srcRowBytes, dst, dstRowBytes, cols, rows, m);
    case CVIDataType::Float32: return rescaleTo<float>(outputType, src, srcRowBytes, dst, dstRowBytes, cols, rows, m);
    default: return false;
  }
}

}  // namespace

CVIDynamicRangeFilter* CVIDynamicRangeFilter::create() { return new (std::nothrow) CVIDynamicRangeFilter(); }

CVIDynamicRangeFilter::~CVIDynamicRangeFilter() { delete m_bandBuffers; }

// The outputs are written only when the result is true. Sint16 and Float32 share one case and so
// the same range.
bool CVIDynamicRangeFilter::outputRange(CVIDataType type, double& outMin, double& outMax) {
  switch (type) {
    case CVIDataType::Uint8: outMin = 0; outMax = 255; return true;
    case CVIDataType::Sint8: outMin = -128; outMax = 127; return true;
    case CVIDataType::Uint16: outMin = 0; outMax = 65535; return true;
    case CVIDataType::Sint16:
    case CVIDataType::Float32: outMin = -32768; outMax = 32767; return true;
    default: return false;
  }
}

// Returns a double because it holds the values of all five types exactly.
double CVIDynamicRangeFilter::firstSampleValue(const CVIPixel& pixel) {
  if (pixel.getNumBands() == 0) return 0.0;
  const CVISample& s = pixel.getSample(0);
  switch (s.getDataType()) {
    case CVIDataType::Uint8: return s.getValueUint8();
    // The sample is fetched as unsigned and reinterpreted: the byte 0x80 has to read as -128, not
    // 128. Sint16 below works the same way.
    case CVIDataType::Sint8: return (int8_t)s.getValueUint8();
    case CVIDataType::Uint16: return s.getValueUint16();
    case CVIDataType::Sint16: return (int16_t)s.getValueUint16();
    case CVIDataType::Float32: return s.getValueFloat32();
    default: return 0.0;
  }
}

CV_STATUS CVIDynamicRangeFilter::initialize(CVIImageStage* previous, double sourceMin, double sourceMax,
                                            CVIDataType outputType) {
  CV_STATUS s = CVIImageFilter::initialize(previous);
  if (s != CV_OK) return s;
  // Fills the output range members, which the pixel conversions further down depend on.
  if (!outputRange(outputType, m_outputMin, m_outputMax)) return CV_FILTER_UNSUPPORTED_DATATYPE_TRANSFORM;
  const CVIPixel& source = previous->getPixelProps();
  if (!isSupportedType(source.getDataType())) return CV_FILTER_UNSUPPORTED_DATATYPE;
  // One nonzero end is enough to make the range explicit, so 0 to 100 is taken as given.
  if (sourceMin != 0.0 || sourceMax != 0.0) {
    m_sourceMin = sourceMin;
    m_sourceMax = sourceMax;
  } else {
    m_sourceMin = firstSampleValue(previous->getMinDynamicRange());
    m_sourceMax = firstSampleValue(previous->getMaxDynamicRange());
  }
  try {
    // Colour space and band count stay those of the source; only the data type changes.
    const CVIPixel props(source.getColorSpace(), source.getNumBands(), outputType);
    s = setPixelProps(props);
    if (s != CV_OK) return s;
    CVIPixel min(props), max(props);
    // Each band goes through the one scalar mapping, which may clamp it. With an explicit range of
    // 0 to 4095 and uint8 output, a previous maximum of 65535 ends up as 255.
    s = convertPixel(min, previous->getMinDynamicRange());
    if (s == CV_OK) s = convertPixel(max, previous->getMaxDynamicRange());
    if (s == CV_OK) s = setDynamicRange(min, max);
    if (s != CV_OK) return s;
    if (const CVIPixel* bg = previous->getBackgroundPixel()) {
      CVIPixel out(props);
      s = convertPixel(out, *bg);
      if (s == CV_OK) s = setBackgroundPixel(&out);
      if (s != CV_OK) return s;
    }
    if (const CVIPixel* nodata = previous->getNoDataPixel()) {
      CVIPixel out(props);
      s = convertPixel(out, *nodata);
      if (s == CV_OK) s = setNoDataPixel(&out);
      if (s != CV_OK) return s;
    }
    delete m_bandBuffers;
    // Null while the new set is built, so that an exception does not leave a pointer to the
    // deleted one.
    m_bandBuffers = nullptr;
    // Made for the source's data type, because strips are read here before they are mapped.
    m_bandBuffers = new CVIBandBufferSet(source);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// Compares types first, then ranges: uint8 data with range 0 to 255 and uint8 output needs no
// mapping, while a range of 10 to 200 does. Needs an attached previous stage.
bool CVIDynamicRangeFilter::isPassThrough() const {
  const CVIDataType sourceType = getPreviousStage()->getDataType();
  const CVIDataType outputType = getPixelProps().getDataType();
  if (sourceType != outputType) return false;
  // This pair would get the Identity rule whatever its range, so reading aside would only add a
  // copy.
  if (sourceType == CVIDataType::Float32) return true;
  return std::fabs(m_sourceMax - m_outputMax) < 0.00001 && std::fabs(m_sourceMin - m_outputMin) < 0.00001;
}

CV_STATUS CVIDynamicRangeFilter::decodeStrip(CVISceneBuffer& buffer, const CVIScene& stripScene) {
  CVIImageStage* previous = getPreviousStage();
  if (isPassThrough()) return previous->readStrip(buffer, stripScene);
  if (m_bandBuffers == nullptr) return CV_FILTER_MEMORY;
  const int32_t cols = stripScene.getNumCols(), rows = stripScene.getNumRows();
  // Tested only on the mapping path; in pass-through an empty scene goes on to the previous stage.
  if (cols <= 0 || rows <= 0) return CV_IMG_SCENE_TOO_LARGE;
  // The product is formed in 64 bits so that a strip too large for reserve's 32-bit count is
  // noticed and does not wrap.
  const uint64_t samples = (uint64_t)cols * (uint64_t)rows;
  if (samples > 0xFFFFFFFFu || !m_bandBuffers->reserve((uint32_t)samples)) return CV_FILTER_MEMORY;
  try {
    CVISceneBuffer strip(previous->getPixelProps(), (uint32_t)cols, (uint32_t)rows, m_bandBuffers->getBandPointers());
    CV_STATUS s = previous->readStrip(strip, stripScene);
    if (s != CV_OK) return s;
    return convertStrip(buffer, strip, (uint32_t)cols, (uint32_t)rows);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
}

CV_STATUS CVIDynamicRangeFilter::convertStrip(CVISceneBuffer& destination, CVISceneBuffer& source, uint32_t columns,
                                              uint32_t rows) const {
  const CVIDataType sourceType = source.getPixelProps().getDataType();
  const CVIDataType outputType = destination.getPixelProps().getDataType();
  if (!isSupportedType(sourceType) || !isSupportedType(outputType)) return CV_FILTER_UNSUPPORTED_DATATYPE_TRANSFORM;
  // The mapping depends on the types and the stored ranges alone, so one serves all bands.
  const Mapping m = makeMapping(sourceType, outputType, m_sourceMin, m_sourceMax, m_outputMin, m_outputMax);
  // Never beyond either window.
  uint32_t cols = columns, nrows = rows;
  if (cols > source.getNumCols()) cols = source.getNumCols();
  if (cols > destination.getNumCols()) cols = destination.getNumCols();
  if (nrows > source.getNumRows()) nrows = source.getNumRows();
  if (nrows > destination.getNumRows()) nrows = destination.getNumRows();
  // The smaller band count decides; further destination bands are not written.
  uint16_t bands = destination.getNumBands();
  if (source.getNumBands() < bands) bands = source.getNumBands();
  for (uint16_t b = 0; b < bands; ++b) {
    // The stride spans the buffer's whole row, not just its window. In a buffer 1000 samples wide
    // with 2-byte samples, the next row starts 2000 bytes on, even if the window is 200 wide.
    const size_t srcRow = (size_t)source.getTotalNumCols() * (size_t)source.getBandBytes(b);
    const size_t dstRow = (size_t)destination.getTotalNumCols() * (size_t)destination.getBandBytes(b);
    rescale(sourceType, outputType, static_cast<const uint8_t*>(source.getWindowBandData(b)), srcRow,
            static_cast<uint8_t*>(destination.getWindowBandData(b)), dstRow, cols, nrows, m);
  }
  return CV_OK;
}

CV_STATUS CVIDynamicRangeFilter::convertPixel(CVIPixel& out, const CVIPixel& in) const {
  const uint16_t inBands = in.getNumBands(), outBands = out.getNumBands();
  // Asks for at least one element, so a pixel without bands still gets a valid array.
  void** inPlanes = new (std::nothrow) void*[inBands == 0 ? 1 : inBands];
  void** outPlanes = new (std::nothrow) void*[outBands == 0 ? 1 : outBands];
  if (inPlanes == nullptr || outPlanes == nullptr) {
    delete[] inPlanes;
    delete[] outPlanes;
    return CV_OUT_OF_MEMORY;
  }
  // Each plane of the 1 x 1 buffer is the address of one sample, so the conversion reads in and
  // writes out without copying. The const_cast is there because the plane array holds plain void
  // pointers.
  for (uint16_t b = 0; b < inBands; ++b) inPlanes[b] = const_cast<void*>(in.getSampleValueAddr(b));
  for (uint16_t b = 0; b < outBands; ++b) outPlanes[b] = out.getSampleValueAddr(b);
  CV_STATUS s = CV_OK;
  try {
    CVISceneBuffer source(in, 1, 1, inPlanes);
    CVISceneBuffer destination(out, 1, 1, outPlanes);
    s = convertStrip(destination, source, 1, 1);
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  } catch (const std::bad_alloc&) {
    s = CV_OUT_OF_MEMORY;
  }
  // Exceptions are turned into a status above so that both arrays are freed on every path.
  delete[] inPlanes;
  delete[] outPlanes;
  return s;
}

}  // namespace Corvane
