/*
 * Translates between metadata records and typed image properties such as pixel layout, dynamic
 * range, geographic placement and areas of interest. On the read side, getters pass through find,
 * which checks a record's type before its bytes are used; on the write side, setters build a
 * record and hand it to replace, which swaps it for any record of the same name. The paired
 * functions must keep the same tags, corner orders and sign conventions, or stored values will not
 * read back. Pixel values are moved between data types by the widening and narrowing helpers at
 * the top, which either refuse an inexact value or clamp it. Both accessors work on m_database and
 * report CV_UTIL_NULL_POINTER when it is null.
 */
#include "imagepipeline/core/CVIMetadataAccessor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace Corvane {

namespace {

// ---------------------------------------------------------------------------
// Sample values
// ---------------------------------------------------------------------------

// One element or sample value, widened without loss.
struct WideValue {
  // kind says which one of s, u and d is meaningful; widen fills that one and leaves the others
  // alone.
  enum Kind { Signed, Unsigned, Float } kind = Signed;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0.0;
};

template <class T>
T loadAs(const void* p) {
  T v;
  // The bytes may come from any offset in a record, so they are copied and not read through a cast
  // pointer, which would require alignment for T.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// A value of a pixel data type at p.
bool widen(CVIDataType type, const void* p, WideValue& w) {
  switch (type) {
    case CVIDataType::Uint8: w.kind = WideValue::Unsigned; w.u = loadAs<uint8_t>(p); return true;
    case CVIDataType::Uint16: w.kind = WideValue::Unsigned; w.u = loadAs<uint16_t>(p); return true;
    case CVIDataType::Uint32: w.kind = WideValue::Unsigned; w.u = loadAs<uint32_t>(p); return true;
    case CVIDataType::Uint64: w.kind = WideValue::Unsigned; w.u = loadAs<uint64_t>(p); return true;
    case CVIDataType::Sint8: w.kind = WideValue::Signed; w.s = loadAs<int8_t>(p); return true;
    case CVIDataType::Sint16: w.kind = WideValue::Signed; w.s = loadAs<int16_t>(p); return true;
    case CVIDataType::Sint32: w.kind = WideValue::Signed; w.s = loadAs<int32_t>(p); return true;
    case CVIDataType::Sint64: w.kind = WideValue::Signed; w.s = loadAs<int64_t>(p); return true;
    case CVIDataType::Float32: w.kind = WideValue::Float; w.d = loadAs<float>(p); return true;
    case CVIDataType::Float64: w.kind = WideValue::Float; w.d = loadAs<double>(p); return true;
    default: return false;
  }
}

double asDouble(const WideValue& w) {
  switch (w.kind) {
    case WideValue::Signed: return (double)w.s;
    // Integers beyond 2^53 can be rounded here, so the exact paths for integer targets compare s
    // and u directly.
    case WideValue::Unsigned: return (double)w.u;
    default: return w.d;
  }
}

// The lower bound is signed and the upper one unsigned, so that both INT64_MIN and UINT64_MAX fit
// in one struct.
struct IntRange {
  bool isSigned;
  int64_t min;
  uint64_t max;
};

bool integerRange(CVIDataType type, IntRange& r) {
  switch (type) {
    case CVIDataType::Uint8: r = {false, 0, UINT8_MAX}; return true;
    case CVIDataType::Uint16: r = {false, 0, UINT16_MAX}; return true;
    case CVIDataType::Uint32: r = {false, 0, UINT32_MAX}; return true;
    case CVIDataType::Uint64: r = {false, 0, UINT64_MAX}; return true;
    case CVIDataType::Sint8: r = {true, INT8_MIN, INT8_MAX}; return true;
    case CVIDataType::Sint16: r = {true, INT16_MIN, INT16_MAX}; return true;
    case CVIDataType::Sint32: r = {true, INT32_MIN, INT32_MAX}; return true;
    case CVIDataType::Sint64: r = {true, INT64_MIN, (uint64_t)INT64_MAX}; return true;
    // False tells the narrowing functions that the type is not an integer and that the
    // floating-point branches apply.
    default: return false;
  }
}

// Stores an integer known to lie in the type's range in its width.
void storeInteger(CVIDataType type, bool negative, int64_t s, uint64_t u, uint8_t out[8]) {
  // A negative value keeps its two's complement bits, and cutting to the low bytes keeps the value
  // as long as it is in range: -2 as Sint16 gives FE FF. The bytes above the type's width stay
  // zero.
  uint64_t bits = negative ? (uint64_t)s : u;
  std::memset(out, 0, 8);
  std::memcpy(out, &bits, dataTypeByteSize(type));  // little-endian low bytes
}

// The value in the given type when that type holds it exactly.
bool narrowExact(const WideValue& w, CVIDataType type, uint8_t out[8]) {
  IntRange r;
  if (integerRange(type, r)) {
    if (w.kind == WideValue::Signed) {
      if (w.s < 0) {
        if (!r.isSigned || w.s < r.min) return false;
        storeInteger(type, true, w.s, 0, out);
      } else {
        // The sign is known to be non-negative here, so the comparison can be made unsigned: 200
        // fits Uint8, while 300 is refused.
        if ((uint64_t)w.s > r.max) return false;
        storeInteger(type, false, 0, (uint64_t)w.s, out);
      }
      return true;
    }
    if (w.kind == WideValue::Unsigned) {
      if (w.u > r.max) return false;
      storeInteger(type, false, 0, w.u, out);
      return true;
    }
    double d = w.d;
    // Infinities, NaN and values with a fraction have no exact integer form, so 2.5 is refused,
    // not rounded.
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    if (d < 0) {
      if (!r.isSigned || d < (double)r.min) return false;  // -2^k is exact
      storeInteger(type, true, (int64_t)d, 0, out);
    } else {
      // (double)max rounds up to 2^64 or 2^63 for the 64-bit types, so the
      // comparison there must be strict.
      double top = (double)r.max;
      // For Uint32 the limit 4294967295 is exact in double and the value itself may pass. For
      // Uint64 the limit becomes 2^64, which is already out of range, and converting it would be
      // undefined.
      if (r.max > (1ull << 53) ? d >= top : d > top) return false;
      storeInteger(type, false, 0, (uint64_t)d, out);
    }
    return true;
  }
  std::memset(out, 0, 8);
  if (type == CVIDataType::Float32) {
    float f;
    if (w.kind == WideValue::Float) {
      if (std::isnan(w.d)) {
        f = std::numeric_limits<float>::quiet_NaN();
      } else if (std::isinf(w.d)) {
        f = (float)w.d;
      } else {
        // The range test precedes the cast because converting a double outside float's range is
        // undefined. The way back then shows whether anything was lost: 0.5 survives, 0.1 does
        // not.
        if (std::fabs(w.d) > FLT_MAX) return false;
        f = (float)w.d;
        if ((double)f != w.d) return false;
      }
    } else {
      double d = asDouble(w);  // integers up to 2^24 are exact in float32
      // The limit is conservative: an integer above 2^24 is refused even if float32 could hold it,
      // as it could 2^25.
      if (std::fabs(d) > 16777216.0) return false;
      f = (float)d;
    }
    std::memcpy(out, &f, 4);
    return true;
  }
  if (type == CVIDataType::Float64) {
    double d = asDouble(w);
    if (w.kind != WideValue::Float && std::fabs(d) > 9007199254740992.0) return false;  // 2^53
    std::memcpy(out, &d, 8);
    return true;
  }
  return false;
}

// The value truncated toward zero and held to the type's range (integer
// types), or converted (floating types).
bool narrowTruncating(double v, CVIDataType type, uint8_t out[8]) {
  IntRange r;
  std::memset(out, 0, 8);
  if (integerRange(type, r)) {
    // NaN cannot be compared or converted to an integer, so it is stored as 0.
    if (std::isnan(v)) v = 0.0;
    v = std::trunc(v);
    // Both ends are handled before any cast, so the conversions below stay in range. For Uint8,
    // -3.7 becomes 0, 12.9 becomes 12 and 300.9 becomes 255.
    if (v <= (double)r.min) {
      storeInteger(type, true, r.min, 0, out);
    } else if (v >= (double)r.max) {
      storeInteger(type, false, 0, r.max, out);
    } else if (v < 0) {
      storeInteger(type, true, (int64_t)v, 0, out);
    } else {
      storeInteger(type, false, 0, (uint64_t)v, out);
    }
    return true;
  }
  if (type == CVIDataType::Float32) {
    // Finite values beyond float32's range are held to its largest magnitude, while infinities and
    // NaN pass through as they are.
    float f = std::isfinite(v) ? (float)std::max(-(double)FLT_MAX, std::min((double)FLT_MAX, v)) : (float)v;
    std::memcpy(out, &f, 4);
    return true;
  }
  if (type == CVIDataType::Float64) {
    std::memcpy(out, &v, 8);
    return true;
  }
  return false;
}

bool sampleAsDouble(const CVISample& s, double& out) {
  WideValue w;
  // A sample type without a numeric value, which widen refuses, leaves out unchanged.
  if (!widen(s.getDataType(), s.getValueAddr(), w)) return false;
  out = asDouble(w);
  return true;
}

// Number of significant bits of v (0 for 0).
uint32_t bitLength(uint64_t v) {
  uint32_t n = 0;
  // Counts the shifts until nothing is left: 255 takes 8 and 256 takes 9.
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The tolerance grows with the coordinates: around 1000 it is about 0.001, around 1,000,000 about
// 1. The added 1.0 keeps it at 5e-7 near zero, where a purely relative test would demand equality.
bool nearlyEqual(double a, double b) { return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b) + 1.0) * 5e-7; }

// Builds every record name of one area of interest, so that getAOI and setAOI cannot disagree on
// spelling. The longest, the overlay layer name with index 65535, takes 46 characters and fits its
// 64-byte array with the terminator.
struct AOINames {
  char x[64], y[64], method[64], magnification[64], weight[64], overlay[64], layer[64], name[64],
      comment[64], url[64];
  explicit AOINames(uint16_t n) {
    unsigned k = n;
    std::snprintf(x, sizeof x, "IMAGE::AOI::%u::REGION::X", k);
    std::snprintf(y, sizeof y, "IMAGE::AOI::%u::REGION::Y", k);
    std::snprintf(method, sizeof method, "IMAGE::AOI::%u::METHOD", k);
    std::snprintf(magnification, sizeof magnification, "IMAGE::AOI::%u::MAGNIFICATION", k);
    std::snprintf(weight, sizeof weight, "IMAGE::AOI::%u::WEIGHT", k);
    std::snprintf(overlay, sizeof overlay, "IMAGE::AOI::%u::REGION::VECTOROVERLAY", k);
    std::snprintf(layer, sizeof layer, "IMAGE::AOI::%u::REGION::VECTOROVERLAY_LAYER", k);
    std::snprintf(name, sizeof name, "IMAGE::AOI::%u::NAME", k);
    std::snprintf(comment, sizeof comment, "IMAGE::AOI::%u::COMMENT", k);
    std::snprintf(url, sizeof url, "IMAGE::AOI::%u::URL", k);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Read accessor: typed getters
// ---------------------------------------------------------------------------

CV_STATUS CVIMetadataReadAccessor::find(const char* name, CVIMetadataDataType type,
                                        const CVIMetadataRecord*& record) const {
  // The caller's pointer is set only once the type has matched, so after any failure it is null.
  record = nullptr;
  if (m_database == nullptr) return CV_UTIL_NULL_POINTER;
  const CVIMetadataRecord* r = nullptr;
  CV_STATUS s = m_database->get(name, r);
  if (s != CV_OK) return s;
  // This test is what makes the raw copies and casts in the typed getters valid: the element size
  // they assume is that of the type they asked for.
  if (r->getDataType() != type) return CV_IMG_WRONG_RECORD_TYPE;
  record = r;
  return CV_OK;
}

CV_STATUS CVIMetadataReadAccessor::getScalar(const char* name, CVIMetadataDataType type, void* value,
                                             size_t size) const {
  const CVIMetadataRecord* r = nullptr;
  CV_STATUS s = find(name, type, r);
  if (s != CV_OK) return s;
  // Only a one-element record is a scalar; anything else is not read.
  const void* data = r->getScalarData();
  if (data == nullptr) return CV_META_BAD_FORMAT;
  // size has to be the size of one element of the type passed to find; each typed getter keeps the
  // two together.
  std::memcpy(value, data, size);
  return CV_OK;
}

CV_STATUS CVIMetadataReadAccessor::getVector(const char* name, CVIMetadataDataType type, const void*& values,
                                             uint32_t& count) const {
  values = nullptr;
  count = 0;
  const CVIMetadataRecord* r = nullptr;
  CV_STATUS s = find(name, type, r);
  if (s != CV_OK) return s;
  if (!r->isVector()) return CV_META_BAD_FORMAT;
  // The result points into the record and is not a copy, so it must not be used after the record
  // has been replaced or removed.
  values = r->getVectorData(count);
  return CV_OK;
}

CV_STATUS CVIMetadataReadAccessor::getUint8(CVIMetadataTag tag, uint8_t& value) const {
  return getScalar(tagName(tag), CVIMetadataDataType::Uint8, &value, sizeof value);
}

CV_STATUS CVIMetadataReadAccessor::getUint8Vector(CVIMetadataTag tag, const uint8_t*& values,
                                                  uint32_t& count) const {
  const void* v = nullptr;
  CV_STATUS s = getVector(tagName(tag), CVIMetadataDataType::Uint8, v, count);
  // On failure getVector has already set v to null and count to 0, so the outputs are defined
  // whatever the status.
  values = (const uint8_t*)v;
  return s;
}

CV_STATUS CVIMetadataReadAccessor::getUint16(CVIMetadataTag tag, uint16_t& value) const {
  return getScalar(tagName(tag), CVIMetadataDataType::Uint16, &value, sizeof value);
}

CV_STATUS CVIMetadataReadAccessor::getUint16(const char* name, uint16_t& value) const {
  return getScalar(name, CVIMetadataDataType::Uint16, &value, sizeof value);
}

CV_STATUS CVIMetadataReadAccessor::getUint32(CVIMetadataTag tag, uint32_t& value) const {
  return getScalar(tagName(tag), CVIMetadataDataType::Uint32, &value, sizeof value);
}

CV_STATUS CVIMetadataReadAccessor::getSint32(const char* name, int32_t& value) const {
  return getScalar(name, CVIMetadataDataType::Sint32, &value, sizeof value);
}

CV_STATUS CVIMetadataReadAccessor::getFloat64(CVIMetadataTag tag, double& value) const {
  return getScalar(tagName(tag), CVIMetadataDataType::Float64, &value, sizeof value);
}

CV_STATUS CVIMetadataReadAccessor::getFloat64(const char* name, double& value) const {
  return getScalar(name, CVIMetadataDataType::Float64, &value, sizeof value);
}

CV_STATUS CVIMetadataReadAccessor::getFloat64Vector(CVIMetadataTag tag, const double*& values,
                                                    uint32_t& count) const {
  return getFloat64Vector(tagName(tag), values, count);
}

CV_STATUS CVIMetadataReadAccessor::getFloat64Vector(const char* name, const double*& values,
                                                    uint32_t& count) const {
  const void* v = nullptr;
  CV_STATUS s = getVector(name, CVIMetadataDataType::Float64, v, count);
  values = (const double*)v;
  return s;
}

CV_STATUS CVIMetadataReadAccessor::getString(CVIMetadataTag tag, const char*& text) const {
  return getString(tagName(tag), text);
}

CV_STATUS CVIMetadataReadAccessor::getString(const char* name, const char*& text) const {
  text = nullptr;
  // The scalar of a text record is a character pointer, so what gets copied is the pointer and not
  // the characters. The caller shares the record's text and must not free it.
  return getScalar(name, CVIMetadataDataType::Ascii, &text, sizeof text);
}

CV_STATUS CVIMetadataReadAccessor::getProjectedCSTypeGeoKey(uint16_t& value) const {
  return getUint16(CVI_TAG_GEO_ProjectedCSTypeGeoKey, value);
}
CV_STATUS CVIMetadataReadAccessor::getHorizontalDatum(uint16_t& value) const {
  return getUint16(CVI_TAG_GEO_HORIZONTAL_DATUM, value);
}
CV_STATUS CVIMetadataReadAccessor::getHorizontalUnits(uint16_t& value) const {
  return getUint16(CVI_TAG_IMAGE_HORIZONTAL_UNITS, value);
}
CV_STATUS CVIMetadataReadAccessor::getInputName(const char*& text) const {
  return getString(CVI_TAG_IMAGE_INPUT_NAME, text);
}
CV_STATUS CVIMetadataReadAccessor::getInputFileSize(double& value) const {
  return getFloat64(CVI_TAG_IMAGE_INPUT_FILE_SIZE, value);
}

// ---------------------------------------------------------------------------
// Read accessor: image properties
// ---------------------------------------------------------------------------

CV_STATUS CVIMetadataReadAccessor::getPixelProps(CVIPixel& pixel) const {
  if (m_database == nullptr) return CV_UTIL_NULL_POINTER;
  // pixel is input as well as output: its colour space, data type and band count stand in for
  // whatever the database does not supply.
  CVIColorSpace cs = pixel.getColorSpace();
  CVIDataType type = pixel.getDataType();
  uint32_t code = 0;
  if (m_database->has(CVI_TAG_IMAGE_COLOR_SCHEME)) {
    CV_STATUS s = getUint32(CVI_TAG_IMAGE_COLOR_SCHEME, code);
    if (s != CV_OK) return s;
    CVIStoredColorScheme scheme;
    // A code that is not recognised is no error; the colour space of the incoming pixel is kept.
    // The data type below is treated the same way.
    if (storedColorSchemeFromCode(code, scheme)) cs = toImageColorSpace(scheme);
  }
  if (m_database->has(CVI_TAG_IMAGE_DATA_TYPE)) {
    CV_STATUS s = getUint32(CVI_TAG_IMAGE_DATA_TYPE, code);
    if (s != CV_OK) return s;
    CVIStoredDataType stored;
    if (storedDataTypeFromCode(code, stored)) type = toImageDataType(stored);
  }

  uint32_t bits = 0;
  // The bits tag takes precedence over the dynamic range and is not consulted for Float32. The
  // second branch asks for both window and level to be present, though only the window enters the
  // calculation.
  if (type != CVIDataType::Float32 && m_database->has(CVI_TAG_IMAGE_BITS_PER_SAMPLE)) {
    uint16_t b = 0;
    CV_STATUS s = getUint16(CVI_TAG_IMAGE_BITS_PER_SAMPLE, b);
    if (s != CV_OK) return s;
    bits = b;
  } else if (m_database->has(CVI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW) &&
             m_database->has(CVI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL)) {
    double window = 0.0;
    CV_STATUS s = getFloat64(CVI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, window);
    if (s != CV_OK) return s;
    // Bits needed for values 0 .. window - 1; windows below 2 (and NaN) give
    // nothing, windows beyond 64 bits give 64.
    if (window >= 18446744073709551616.0) {
      bits = 64;
    } else if (window >= 2.0) {
      // A window of 4096 covers the values 0 to 4095 and gives 12 bits; a window of 2 gives 1 bit.
      bits = bitLength((uint64_t)window - 1);
    }
  }

  try {
    // The new pixel is built apart and assigned at the end, so a constructor or setPrecision that
    // throws leaves the caller's pixel as it was. With bits at 0 the precision that the
    // constructor chose stays.
    CVIPixel result(cs, pixel.getNumBands(), type);
    if (bits != 0)
      for (uint16_t i = 0; i < result.getNumBands(); ++i) result.getSample(i).setPrecision((int32_t)bits);
    pixel = result;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

CV_STATUS CVIMetadataReadAccessor::getDynamicRange(double& min, double& max) const {
  double window = 0.0, level = 0.0;
  CV_STATUS s = getFloat64(CVI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, window);
  if (s != CV_OK) return s;
  s = getFloat64(CVI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, level);
  if (s != CV_OK) return s;
  // Inverts setDynamicRange, where window counts both end values and level is their midpoint.
  // Window 256 and level 127.5 give min = (255 - 256 + 1) / 2 = 0 and max = 256 + 0 - 1 = 255.
  min = (2.0 * level - window + 1.0) * 0.5;
  max = window + min - 1.0;
  return CV_OK;
}

CV_STATUS CVIMetadataReadAccessor::getDynamicRangePixels(CVIPixel& minPixel, CVIPixel& maxPixel) const {
  double lo = 0.0, hi = 0.0;
  CV_STATUS s = getDynamicRange(lo, hi);
  if (s != CV_OK) return s;
  uint8_t bytes[8];
  // A trial conversion of 0 checks every sample type of both pixels first, so an unsupported type
  // is reported before either pixel has been changed.
  for (const CVIPixel* p : {&minPixel, &maxPixel})
    for (uint16_t i = 0; i < p->getNumBands(); ++i)
      if (!narrowTruncating(0.0, p->getSample(i).getDataType(), bytes)) return CV_IMG_UNSUPPORTED_DATA_TYPE;
  for (uint16_t i = 0; i < minPixel.getNumBands(); ++i) {
    // Every band gets the same bound, since the metadata holds one range for the whole image. The
    // results need no check here, as the types passed the trial above.
    narrowTruncating(lo, minPixel.getSample(i).getDataType(), bytes);
    minPixel.getSample(i).setValueBytes(bytes);
  }
  for (uint16_t i = 0; i < maxPixel.getNumBands(); ++i) {
    narrowTruncating(hi, maxPixel.getSample(i).getDataType(), bytes);
    maxPixel.getSample(i).setValueBytes(bytes);
  }
  return CV_OK;
}

CV_STATUS CVIMetadataReadAccessor::readPixel(CVIMetadataTag tag, CVIPixel& pixel) const {
  if (m_database == nullptr) return CV_UTIL_NULL_POINTER;
  const CVIMetadataRecord* r = nullptr;
  CV_STATUS s = m_database->get(tag, r);
  if (s != CV_OK) return s;
  if (!r->isVector()) return CV_META_BAD_FORMAT;
  uint32_t count = 0;
  const uint8_t* data = (const uint8_t*)r->getVectorData(count);
  // Element values are converted into each sample's own type; a value that
  // type cannot hold exactly (or a text element) refuses the whole pixel, so
  // a tag of another type can never be copied byte-wise past its record.
  CVIDataType elementType = toImageDataType(r->getDataType());
  size_t elementSize = metadataElementSize(r->getDataType());
  // Only the bands that both sides have are read: spare elements are ignored, and bands without an
  // element keep the value they had.
  uint16_t n = (uint16_t)std::min<uint32_t>(pixel.getNumBands(), count);
  if (n > 0 && elementType == CVIDataType::Invalid) return CV_IMG_WRONG_RECORD_TYPE;
  std::vector<uint8_t> values;
  try {
    // Each sample gets a slot of 8 bytes, enough for the widest type that the narrowing functions
    // produce.
    values.resize((size_t)n * 8);
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* element = data + (size_t)i * elementSize;
    CVIDataType sampleType = pixel.getSample(i).getDataType();
    uint8_t* out = &values[(size_t)i * 8];
    // With equal types the bytes are taken over directly, which also keeps the exact bit pattern
    // of a floating-point value such as a NaN.
    if (sampleType == elementType) {
      std::memset(out, 0, 8);
      std::memcpy(out, element, elementSize);
      continue;
    }
    WideValue w;
    // A Uint16 element of 200 can fill a Uint8 sample, while 300 cannot and refuses the pixel.
    if (!widen(elementType, element, w) || !narrowExact(w, sampleType, out)) return CV_IMG_WRONG_RECORD_TYPE;
  }
  // Values are stored only after every element has converted, so a refused record leaves the pixel
  // untouched.
  for (uint16_t i = 0; i < n; ++i) pixel.getSample(i).setValueBytes(&values[(size_t)i * 8]);
  return CV_OK;
}

CV_STATUS CVIMetadataReadAccessor::getBackgroundPixel(CVIPixel& pixel) const {
  if (m_database == nullptr) return CV_UTIL_NULL_POINTER;
  // A Uint8 background is written to the no-data tag and other types to the default-data tag, as
  // setBackgroundPixel does. If the default-data tag is present it is used for Uint8 as well.
  bool useDefault = m_database->has(CVI_TAG_IMAGE_DEFAULT_DATA_VALUE) || pixel.getDataType() != CVIDataType::Uint8;
  return readPixel(useDefault ? CVI_TAG_IMAGE_DEFAULT_DATA_VALUE : CVI_TAG_IMAGE_NO_DATA_VALUE, pixel);
}

CV_STATUS CVIMetadataReadAccessor::getNoDataPixel(CVIPixel& pixel) const {
  // The no-data pixel lives in the transparent-data tag; the tag with no-data in its name belongs
  // to the background pixel.
  return readPixel(CVI_TAG_IMAGE_TRANSPARENT_DATA_VALUE, pixel);
}

CV_STATUS CVIMetadataReadAccessor::getPixelLookupTable(const CVIPixel& pixel, CVIPixelLookupTable*& table) const {
  table = nullptr;
  if (m_database == nullptr) return CV_UTIL_NULL_POINTER;
  const CVIMetadataRecord* r = nullptr;
  // A missing table is not an error: the status is CV_OK and table stays null, so callers have to
  // test the pointer and not just the status.
  if (m_database->get(CVI_TAG_IMAGE_INPUT_LUT, r) != CV_OK) return CV_OK;
  uint32_t numDims = 0;
  const uint32_t* sizes = nullptr;
  const void* data = r->getArrayData(numDims, sizes);
  CVIDataType type = toImageDataType(r->getDataType());
  // The number of dimensions is tested before sizes is indexed, because the two reads below need
  // both entries. The element type must equal the pixel's, as the table bytes are taken over
  // without conversion.
  if (numDims != 2 || type == CVIDataType::Invalid || type != pixel.getDataType()) return CV_IMG_BAD_RECORD_SHAPE;
  uint32_t bands = sizes[0], entries = sizes[1];
  // The band count is passed on as 16 bits, so a larger value would be cut to a wrong count.
  if (bands == 0 || bands > UINT16_MAX) return CV_IMG_BAD_RECORD_SHAPE;
  CVIColorSpace cs = pixel.getColorSpace();
  if (bands != pixel.getNumBands()) {
    // A table may map to another number of bands than the image has, such as a one-band image with
    // a three-band table. The image's colour space no longer fits then, and one is chosen from the
    // count alone.
    cs = bands == 1   ? CVIColorSpace::Grayscale
         : bands == 3 ? CVIColorSpace::RGB
         : bands == 4 ? CVIColorSpace::CMYK
                      : CVIColorSpace::Multispectral;
  }
  try {
    CVIPixel tablePixel(cs, (uint16_t)bands, type);
    CVIPixelLookupTable* t = new CVIPixelLookupTable(tablePixel, entries);
    // setTable gets only a pointer and no length, so the record has to hold exactly as many bytes
    // as the table before it is called.
    if (t->getTableBytes() != r->getDataSize()) {
      delete t;
      return CV_IMG_BAD_RECORD_SHAPE;
    }
    t->setTable(data);
    // The table was allocated here and its ownership passes to the caller.
    table = t;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

CV_STATUS CVIMetadataReadAccessor::getGeoCoord(CVIGeoCoord& geo) const {
  if (m_database == nullptr) return CV_UTIL_NULL_POINTER;
  const CVIMetadataRecord* origin = nullptr;
  CV_STATUS s = m_database->get(CVI_TAG_IMAGE_XY_ORIGIN, origin);
  if (s != CV_OK) return s;
  uint32_t count = 0;
  const double* xy = (const double*)origin->getVectorData(count);
  // xy is not dereferenced until the record has proved to be a vector of exactly two doubles.
  if (origin->getDataType() != CVIMetadataDataType::Float64 || !origin->isVector() || count != 2)
    return CV_IMG_BAD_RECORD_SHAPE;
  double xres = 0.0, yres = 0.0, xrot = 0.0, yrot = 0.0;
  if ((s = getFloat64(CVI_TAG_IMAGE_X_RESOLUTION, xres)) != CV_OK) return s;
  if ((s = getFloat64(CVI_TAG_IMAGE_Y_RESOLUTION, yres)) != CV_OK) return s;
  // The tag holds the y resolution with its sign turned (positive for a
  // north-up image); writers differ in that sign, so it is read as a
  // magnitude and the image taken as north-up.
  yres = std::fabs(yres);
  // A resolution of 0 would collapse the axis to a single coordinate, so it is replaced by one
  // unit per pixel.
  if (xres == 0.0) xres = 1.0;
  if (yres == 0.0) yres = 1.0;
  // Rotation counts only as a pair; if just one of the tags exists, both angles stay 0.
  if (m_database->has(CVI_TAG_IMAGE_X_ROTATION) && m_database->has(CVI_TAG_IMAGE_Y_ROTATION)) {
    if ((s = getFloat64(CVI_TAG_IMAGE_X_ROTATION, xrot)) != CV_OK) return s;
    if ((s = getFloat64(CVI_TAG_IMAGE_Y_ROTATION, yrot)) != CV_OK) return s;
  }
  const char* wkt = nullptr;
  // The projection text is optional: without the tag a null pointer goes to the constructor,
  // whereas a tag that exists but cannot be read ends the call.
  if (m_database->has(CVI_TAG_IMAGE_WKT) && (s = getString(CVI_TAG_IMAGE_WKT, wkt)) != CV_OK) return s;
  try {
    // The y resolution is handed over negative, since y falls as rows go down in a north-up image.
    // A resolution of -2 is stored by setGeoCoord as 2 and comes back here as -2.
    geo = CVIGeoCoord(xy[0], xy[1], xres, -yres, xrot, yrot, wkt);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Read accessor: areas of interest
// ---------------------------------------------------------------------------

CV_STATUS CVIMetadataReadAccessor::getAOI(uint16_t n, const double*& xs, const double*& ys, uint32_t& count,
                                          double& magnification, int32_t& method, double& weight,
                                          const char** overlay, int32_t* layer, const char** name,
                                          const char** comment, const char** url) const {
  AOINames names(n);
  // The point lists are cleared now and filled in only at the end, so a failure on the way does
  // not hand out one list without the other.
  xs = ys = nullptr;
  count = 0;
  uint32_t xCount = 0, yCount = 0;
  const double* x = nullptr;
  const double* y = nullptr;
  CV_STATUS s = getFloat64Vector(names.x, x, xCount);
  if (s != CV_OK) return s;
  if ((s = getFloat64Vector(names.y, y, yCount)) != CV_OK) return s;
  // Callers read `count` values from both lists.
  if (xCount != yCount) return CV_META_BAD_FORMAT;

  const char* text = nullptr;
  if ((s = getString(names.method, text)) != CV_OK) return s;
  if (std::strcmp(text, "shift inner") == 0) {
    method = CVI_AOI_METHOD_SHIFT_INNER;
  } else if (std::strcmp(text, "shift outer") == 0) {
    method = CVI_AOI_METHOD_SHIFT_OUTER;
  } else if (std::strcmp(text, "weight") == 0) {
    method = CVI_AOI_METHOD_WEIGHT;
  } else {
    // Any other text is accepted as the unknown method, including the "unknown N" that setAOI
    // writes for a method it does not list.
    method = CVI_AOI_METHOD_UNKNOWN;
  }

  magnification = 1.0;
  s = getFloat64(names.magnification, magnification);
  // A missing magnification means 1.0, but a record that exists with the wrong type or shape is
  // still an error. Weight and layer follow the same rule with their own defaults.
  if (s == CV_META_TAG_NOT_FOUND) magnification = 1.0;
  else if (s != CV_OK) return s;

  weight = 0.0;
  // The weight record is read for the weight method alone; for every other method the caller gets
  // 0.
  if (method == CVI_AOI_METHOD_WEIGHT) {
    s = getFloat64(names.weight, weight);
    if (s == CV_META_TAG_NOT_FOUND) weight = 0.0;
    else if (s != CV_OK) return s;
  }

  if (overlay != nullptr) {
    s = getString(names.overlay, *overlay);
    // A missing overlay is allowed, and getString has already set the caller's pointer to null in
    // that case.
    if (s != CV_OK && s != CV_META_TAG_NOT_FOUND) return s;
  }
  // layer is read before it is written: a caller who passes -1 in it skips the lookup, so the
  // variable has to be initialised. On return -1 means that no layer is stored.
  if (layer != nullptr && *layer != -1) {
    s = getSint32(names.layer, *layer);
    if (s == CV_META_TAG_NOT_FOUND) *layer = -1;
    else if (s != CV_OK) return s;
  }
  // The three descriptive texts never fail the call. Their status is dropped, and a text that is
  // missing or of the wrong type shows up as a null pointer.
  if (name != nullptr) getString(names.name, *name);
  if (comment != nullptr) getString(names.comment, *comment);
  if (url != nullptr) getString(names.url, *url);

  xs = x;
  ys = y;
  count = yCount;
  return CV_OK;
}

CV_STATUS CVIMetadataReadAccessor::getAOIScene(uint16_t n, CVIScene& scene, int32_t& method, double& weight,
                                               const char** overlay, int32_t* layer, const char** name,
                                               const char** comment, const char** url) const {
  const double* x = nullptr;
  const double* y = nullptr;
  uint32_t count = 0;
  double mag = 1.0;
  CV_STATUS s = getAOI(n, x, y, count, mag, method, weight, overlay, layer, name, comment, url);
  if (s != CV_OK) return s;
  if (count == 0) return CV_META_BAD_FORMAT;
  // The points must come in the order that setAOIFromScene writes: top left, top right, bottom
  // left, bottom right. So x repeats between points 0 and 2 and between 1 and 3, and y within each
  // pair. A rectangle listed in another order goes to the bounding box below.
  if (count == 4 && nearlyEqual(x[0], x[2]) && nearlyEqual(x[1], x[3]) && nearlyEqual(y[0], y[1]) &&
      nearlyEqual(y[2], y[3])) {
    // Corner coordinates name the outermost pixels themselves, hence the + 1.0: x from 10 to 19 is
    // a width of 10.
    scene = CVIScene(x[0], y[0], x[1] - x[0] + 1.0, y[2] - y[0] + 1.0, mag);
    return CV_OK;
  }
  double minX = x[0], maxX = x[0], minY = y[0], maxY = y[0];
  for (uint32_t i = 1; i < count; ++i) {
    minX = std::min(minX, x[i]);
    maxX = std::max(maxX, x[i]);
    minY = std::min(minY, y[i]);
    maxY = std::max(maxY, y[i]);
  }
  // The scene is set to the box around all points even though the status is not CV_OK, so a caller
  // who can work with an approximation treats CV_IMG_AOI_NOT_RECTANGLE as a usable result.
  scene = CVIScene(minX, minY, maxX - minX + 1.0, maxY - minY + 1.0, mag);
  return CV_IMG_AOI_NOT_RECTANGLE;
}

// ---------------------------------------------------------------------------
// Write accessor: typed setters
// ---------------------------------------------------------------------------

CV_STATUS CVIMetadataWriteAccessor::replace(const CVIMetadataRecord& record) {
  if (m_database == nullptr) return CV_UTIL_NULL_POINTER;
  // The old record goes first so that add does not meet one of the same name. The status of remove
  // is ignored, because on a first write there is nothing to remove.
  m_database->remove(record.getTagName());
  return m_database->add(record);
}

CV_STATUS CVIMetadataWriteAccessor::setScalar(const char* name, CVIMetadataDataType type, const void* value) {
  // The tag overloads pass the result of tagName straight in, so a tag without a name ends here
  // and not in the record's constructor.
  if (name == nullptr) return CV_META_TAG_NOT_FOUND;
  try {
    return replace(CVIMetadataRecord(name, type, value));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

CV_STATUS CVIMetadataWriteAccessor::setVector(const char* name, CVIMetadataDataType type, const void* values,
                                              uint32_t count) {
  if (name == nullptr) return CV_META_TAG_NOT_FOUND;
  // A null pointer is accepted only together with a count of 0, which describes an empty vector.
  if (values == nullptr && count > 0) return CV_UTIL_NULL_POINTER;
  try {
    return replace(CVIMetadataRecord(name, type, values, count));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

CV_STATUS CVIMetadataWriteAccessor::setUint8Vector(CVIMetadataTag tag, const uint8_t* values, uint32_t count) {
  return setVector(tagName(tag), CVIMetadataDataType::Uint8, values, count);
}
CV_STATUS CVIMetadataWriteAccessor::setUint16(CVIMetadataTag tag, uint16_t value) {
  return setScalar(tagName(tag), CVIMetadataDataType::Uint16, &value);
}
CV_STATUS CVIMetadataWriteAccessor::setUint16Vector(const char* name, const uint16_t* values, uint32_t count) {
  return setVector(name, CVIMetadataDataType::Uint16, values, count);
}
CV_STATUS CVIMetadataWriteAccessor::setUint32(CVIMetadataTag tag, uint32_t value) {
  return setScalar(tagName(tag), CVIMetadataDataType::Uint32, &value);
}
CV_STATUS CVIMetadataWriteAccessor::setSint32(const char* name, int32_t value) {
  return setScalar(name, CVIMetadataDataType::Sint32, &value);
}
CV_STATUS CVIMetadataWriteAccessor::setFloat64(CVIMetadataTag tag, double value) {
  return setScalar(tagName(tag), CVIMetadataDataType::Float64, &value);
}
CV_STATUS CVIMetadataWriteAccessor::setFloat64(const char* name, double value) {
  return setScalar(name, CVIMetadataDataType::Float64, &value);
}
CV_STATUS CVIMetadataWriteAccessor::setFloat64Vector(CVIMetadataTag tag, const double* values, uint32_t count) {
  return setVector(tagName(tag), CVIMetadataDataType::Float64, values, count);
}
CV_STATUS CVIMetadataWriteAccessor::setFloat64Vector(const char* name, const double* values, uint32_t count) {
  return setVector(name, CVIMetadataDataType::Float64, values, count);
}
CV_STATUS CVIMetadataWriteAccessor::setString(CVIMetadataTag tag, const char* text) {
  return setString(tagName(tag), text);
}
CV_STATUS CVIMetadataWriteAccessor::setString(const char* name, const char* text) {
  if (text == nullptr) return CV_UTIL_NULL_POINTER;
  // A text scalar is passed as the address of the character pointer, the counterpart of getString,
  // which copies such a pointer out.
  return setScalar(name, CVIMetadataDataType::Ascii, &text);
}

CV_STATUS CVIMetadataWriteAccessor::setInputFormat(const char* text) {
  return setString(CVI_TAG_IMAGE_INPUT_FORMAT, text);
}
CV_STATUS CVIMetadataWriteAccessor::setInputName(const char* text) {
  return setString(CVI_TAG_IMAGE_INPUT_NAME, text);
}
CV_STATUS CVIMetadataWriteAccessor::setInputFileSize(double value) {
  return setFloat64(CVI_TAG_IMAGE_INPUT_FILE_SIZE, value);
}
CV_STATUS CVIMetadataWriteAccessor::setDimensions(uint32_t width, uint32_t height) {
  CV_STATUS s = setUint32(CVI_TAG_IMAGE_WIDTH, width);
  if (s != CV_OK) return s;
  return setUint32(CVI_TAG_IMAGE_HEIGHT, height);
}

// ---------------------------------------------------------------------------
// Write accessor: image properties
// ---------------------------------------------------------------------------

CV_STATUS CVIMetadataWriteAccessor::setPixelProps(const CVIPixel& pixel, bool forceBits) {
  if (m_database == nullptr) return CV_UTIL_NULL_POINTER;
  CV_STATUS s;
  CVIStoredColorScheme scheme;
  // A colour space without a stored equivalent is skipped without an error, and any scheme already
  // in the database stays. The data type below behaves the same.
  if (toStoredColorScheme(pixel.getColorSpace(), scheme) &&
      (s = setUint32(CVI_TAG_IMAGE_COLOR_SCHEME, storedColorSchemeCode(scheme))) != CV_OK)
    return s;
  CVIStoredDataType stored;
  if (toStoredDataType(pixel.getDataType(), stored) &&
      (s = setUint32(CVI_TAG_IMAGE_DATA_TYPE, storedDataTypeCode(stored))) != CV_OK)
    return s;
  int32_t precision = 0;
  // One number has to serve all bands, so the largest precision is taken.
  for (uint16_t i = 0; i < pixel.getNumBands(); ++i)
    precision = std::max(precision, pixel.getSample(i).getBitsPerSample());
  int32_t width = 8 * pixel.getMaxBytesPerSample();
  // The bits tag is written when it says more than the data type does: 12-bit samples in Uint16
  // store 12, while full 16-bit samples store nothing. A tag that already exists is rewritten in
  // any case, so that it cannot contradict the new pixel.
  if (m_database->has(CVI_TAG_IMAGE_BITS_PER_SAMPLE) || precision != width || forceBits)
    return setUint16(CVI_TAG_IMAGE_BITS_PER_SAMPLE, (uint16_t)std::min(std::max(precision, 0), 65535));
  return CV_OK;
}

CV_STATUS CVIMetadataWriteAccessor::setDynamicRange(double min, double max) {
  // The + 1.0 makes the window count both ends: 0 to 255 is stored as window 256 and level 127.5,
  // which getDynamicRange turns back into the same pair.
  CV_STATUS s = setFloat64(CVI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, max - min + 1.0);
  if (s != CV_OK) return s;
  return setFloat64(CVI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, (max + min) * 0.5);
}

CV_STATUS CVIMetadataWriteAccessor::setDynamicRangePixels(const CVIPixel& minPixel, const CVIPixel& maxPixel) {
  // Without a band there is no value to start from, and lo or hi would stay 0 and look like a real
  // bound.
  if (minPixel.getNumBands() == 0 || maxPixel.getNumBands() == 0) return CV_IMG_INVALID_ARGUMENT;
  double lo = 0.0, hi = 0.0, v = 0.0;
  for (uint16_t i = 0; i < minPixel.getNumBands(); ++i) {
    if (!sampleAsDouble(minPixel.getSample(i), v)) return CV_IMG_UNSUPPORTED_DATA_TYPE;
    // The first band sets the value outright; starting from 0.0 would lose a minimum above zero.
    // Minima of 3, 0 and 5 with maxima of 200, 250 and 240 give the range 0 to 250, wide enough
    // for every band.
    lo = i == 0 ? v : std::min(lo, v);
  }
  for (uint16_t i = 0; i < maxPixel.getNumBands(); ++i) {
    if (!sampleAsDouble(maxPixel.getSample(i), v)) return CV_IMG_UNSUPPORTED_DATA_TYPE;
    hi = i == 0 ? v : std::max(hi, v);
  }
  return setDynamicRange(lo, hi);
}

CV_STATUS CVIMetadataWriteAccessor::writePixel(CVIMetadataTag tag, const CVIPixel& pixel) {
  CVIMetadataDataType type = toMetadataDataType(pixel.getDataType());
  if (type == CVIMetadataDataType::Invalid) return CV_IMG_UNSUPPORTED_DATA_TYPE;  // mixed or opaque
  size_t size = metadataElementSize(type);
  std::vector<uint8_t> values;
  try {
    values.resize(size * pixel.getNumBands());
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  for (uint16_t i = 0; i < pixel.getNumBands(); ++i)
    std::memcpy(&values[i * size], pixel.getSampleValueAddr(i), size);
  return setVector(tagName(tag), type, values.data(), pixel.getNumBands());
}

CV_STATUS CVIMetadataWriteAccessor::setBackgroundPixel(const CVIPixel& pixel) {
  // The tag depends on the data type and must match the choice in getBackgroundPixel, or the value
  // will not be found again.
  return writePixel(pixel.getDataType() == CVIDataType::Uint8 ? CVI_TAG_IMAGE_NO_DATA_VALUE
                                                              : CVI_TAG_IMAGE_DEFAULT_DATA_VALUE,
                    pixel);
}

CV_STATUS CVIMetadataWriteAccessor::setNoDataPixel(const CVIPixel& pixel) {
  return writePixel(CVI_TAG_IMAGE_TRANSPARENT_DATA_VALUE, pixel);
}

CV_STATUS CVIMetadataWriteAccessor::setPixelLookupTable(const CVIPixelLookupTable& table) {
  if (table.getDataType() != CVIDataType::Uint8 || table.getNumBands() != 3) return CV_IMG_INVALID_ARGUMENT;
  // Bands come first and entries second, the order in which getPixelLookupTable takes the sizes
  // apart.
  const uint32_t sizes[2] = {3, table.getNumEntries()};
  // The record is built from the bare table pointer and these sizes, so the table must really hold
  // one byte per entry and band, 768 bytes for 256 entries.
  if (table.getTableBytes() != (size_t)3 * table.getNumEntries()) return CV_IMG_INVALID_ARGUMENT;
  try {
    return replace(CVIMetadataRecord(CVI_TAG_IMAGE_INPUT_LUT, CVIMetadataDataType::Uint8, table.getTable(), 2, sizes));
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

CV_STATUS CVIMetadataWriteAccessor::setGeoCoord(const CVIGeoCoord& geo) {
  const double origin[2] = {geo.getX(), geo.getY()};
  CV_STATUS s;
  if ((s = setFloat64Vector(CVI_TAG_IMAGE_XY_ORIGIN, origin, 2)) != CV_OK) return s;
  if ((s = setFloat64(CVI_TAG_IMAGE_X_RESOLUTION, geo.getXResolution())) != CV_OK) return s;
  // The sign is turned for storage: a north-up image with a resolution of -2 stores 2. getGeoCoord
  // turns it back.
  if ((s = setFloat64(CVI_TAG_IMAGE_Y_RESOLUTION, -geo.getYResolution())) != CV_OK) return s;
  // Both angles are written even if one of them is 0, because getGeoCoord ignores a rotation tag
  // that stands alone.
  if (geo.getXRotation() != 0.0 || geo.getYRotation() != 0.0) {
    if ((s = setFloat64(CVI_TAG_IMAGE_X_ROTATION, geo.getXRotation())) != CV_OK) return s;
    if ((s = setFloat64(CVI_TAG_IMAGE_Y_ROTATION, geo.getYRotation())) != CV_OK) return s;
  }
  if (geo.getWKT() != nullptr) return setString(CVI_TAG_IMAGE_WKT, geo.getWKT());
  return CV_OK;
}

CV_STATUS CVIMetadataWriteAccessor::removeTags(const CVIMetadataTag* tags, size_t count) {
  if (m_database == nullptr) return CV_UTIL_NULL_POINTER;
  for (size_t i = 0; i < count; ++i) {
    // Absent tags are passed over, so removing a property that was not set succeeds.
    if (!m_database->has(tags[i])) continue;
    CV_STATUS s = m_database->remove(tags[i]);
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

CV_STATUS CVIMetadataWriteAccessor::removeGeoCoord() {
  static const CVIMetadataTag tags[] = {CVI_TAG_IMAGE_XY_ORIGIN,  CVI_TAG_IMAGE_X_RESOLUTION,
                                        CVI_TAG_IMAGE_Y_RESOLUTION, CVI_TAG_IMAGE_X_ROTATION,
                                        CVI_TAG_IMAGE_Y_ROTATION, CVI_TAG_IMAGE_WKT};
  // The count is written by hand and has to follow the array when a tag is added or dropped; the
  // other remove functions work the same way.
  return removeTags(tags, 6);
}
CV_STATUS CVIMetadataWriteAccessor::removeDimensions() {
  static const CVIMetadataTag tags[] = {CVI_TAG_IMAGE_WIDTH, CVI_TAG_IMAGE_HEIGHT};
  return removeTags(tags, 2);
}
CV_STATUS CVIMetadataWriteAccessor::removePixelProps() {
  static const CVIMetadataTag tags[] = {CVI_TAG_IMAGE_COLOR_SCHEME, CVI_TAG_IMAGE_DATA_TYPE,
                                        CVI_TAG_IMAGE_BITS_PER_SAMPLE};
  return removeTags(tags, 3);
}
CV_STATUS CVIMetadataWriteAccessor::removeDynamicRange() {
  static const CVIMetadataTag tags[] = {CVI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, CVI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL};
  return removeTags(tags, 2);
}
CV_STATUS CVIMetadataWriteAccessor::removePixelLookupTable() {
  static const CVIMetadataTag tags[] = {CVI_TAG_IMAGE_INPUT_LUT};
  return removeTags(tags, 1);
}
CV_STATUS CVIMetadataWriteAccessor::removeBackgroundPixel() {
  // The background can be in either tag, depending on the data type it was written with, so both
  // are removed.
  static const CVIMetadataTag tags[] = {CVI_TAG_IMAGE_DEFAULT_DATA_VALUE, CVI_TAG_IMAGE_NO_DATA_VALUE};
  return removeTags(tags, 2);
}
CV_STATUS CVIMetadataWriteAccessor::removeNoDataPixel() {
  static const CVIMetadataTag tags[] = {CVI_TAG_IMAGE_TRANSPARENT_DATA_VALUE};
  return removeTags(tags, 1);
}

CV_STATUS CVIMetadataWriteAccessor::removeImageProperties() {
  CV_STATUS s;
  // Each group is removed in turn and the first failure ends the call, leaving the later groups in
  // place.
  if ((s = removeDimensions()) != CV_OK) return s;
  if ((s = removePixelProps()) != CV_OK) return s;
  if ((s = removeDynamicRange()) != CV_OK) return s;
  if ((s = removePixelLookupTable()) != CV_OK) return s;
  if ((s = removeBackgroundPixel()) != CV_OK) return s;
  if ((s = removeNoDataPixel()) != CV_OK) return s;
  return removeGeoCoord();
}

CV_STATUS CVIMetadataWriteAccessor::setImageProperties(const CVIImage& image) {
  CV_STATUS s;
  if ((s = setDimensions(image.getWidth(), image.getHeight())) != CV_OK) return s;
  if ((s = setPixelProps(image.getPixelProps(), false)) != CV_OK) return s;
  // A full dynamic range follows from the data type and precision, so only a narrower one is
  // stored.
  if (!image.isFullDynamicRange() &&
      (s = setDynamicRangePixels(image.getMinDynamicRange(), image.getMaxDynamicRange())) != CV_OK)
    return s;
  if (image.getPixelLookupTable() != nullptr && (s = setPixelLookupTable(*image.getPixelLookupTable())) != CV_OK)
    return s;
  if (image.getBackgroundPixel() != nullptr && (s = setBackgroundPixel(*image.getBackgroundPixel())) != CV_OK)
    return s;
  if (image.getNoDataPixel() != nullptr && (s = setNoDataPixel(*image.getNoDataPixel())) != CV_OK) return s;
  // Coordinates that the image merely implies are not written, so a reader of the metadata does
  // not take them for a real location. Optional properties that the image lacks leave existing
  // tags alone; removeImageProperties is the call that clears them.
  if (!image.isGeoCoordImplicit()) return setGeoCoord(image.getGeoCoord());
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Write accessor: areas of interest
// ---------------------------------------------------------------------------

CV_STATUS CVIMetadataWriteAccessor::setAOI(uint16_t n, const double* xs, const double* ys, uint32_t count,
                                           double magnification, int32_t method, double weight,
                                           const char* overlay, int32_t layer, const char* name,
                                           const char* comment, const char* url) {
  if (count == 0) return CV_FAILURE;
  if (xs == nullptr || ys == nullptr) return CV_UTIL_NULL_POINTER;
  AOINames names(n);
  char methodText[32];
  switch (method) {
    case CVI_AOI_METHOD_WEIGHT: std::snprintf(methodText, sizeof methodText, "weight"); break;
    case CVI_AOI_METHOD_SHIFT_INNER: std::snprintf(methodText, sizeof methodText, "shift inner"); break;
    case CVI_AOI_METHOD_SHIFT_OUTER: std::snprintf(methodText, sizeof methodText, "shift outer"); break;
    // The number is kept in the text for a human reader, but getAOI does not parse it and returns
    // the unknown method. The longest case, with -2147483648, has 19 characters and fits the
    // array.
    default: std::snprintf(methodText, sizeof methodText, "unknown %d", method); break;
  }
  CV_STATUS s;
  // The records are written one by one and the first failure ends the call, so the records before
  // it stay in the database.
  if ((s = setFloat64Vector(names.x, xs, count)) != CV_OK) return s;
  if ((s = setFloat64Vector(names.y, ys, count)) != CV_OK) return s;
  if ((s = setString(names.method, methodText)) != CV_OK) return s;
  if ((s = setFloat64(names.magnification, magnification)) != CV_OK) return s;
  if (method == CVI_AOI_METHOD_WEIGHT && (s = setFloat64(names.weight, weight)) != CV_OK) return s;
  // A layer only means something within an overlay, so it is ignored when overlay is null; -1
  // stands for no layer, as in getAOI.
  if (overlay != nullptr) {
    if ((s = setString(names.overlay, overlay)) != CV_OK) return s;
    if (layer != -1 && (s = setSint32(names.layer, layer)) != CV_OK) return s;
  }
  const char* const texts[3] = {name, comment, url};
  const char* const textNames[3] = {names.name, names.comment, names.url};
  for (int i = 0; i < 3; ++i) {
    // Null and empty text differ: null leaves the stored text as it is, while an empty string
    // removes it.
    if (texts[i] == nullptr) continue;
    if (*texts[i] == '\0') {
      // m_database cannot be null at this point, since the setters above would already have
      // returned CV_UTIL_NULL_POINTER.
      m_database->remove(textNames[i]);
    } else if ((s = setString(textNames[i], texts[i])) != CV_OK) {
      return s;
    }
  }
  return CV_OK;
}

CV_STATUS CVIMetadataWriteAccessor::setAOIFromScene(uint16_t n, const CVIScene& scene, int32_t method,
                                                    double weight, const char* overlay, int32_t layer,
                                                    const char* name, const char* comment, const char* url) {
  int32_t firstCol = 0, firstRow = 0, lastCol = 0, lastRow = 0;
  scene.getPixelBounds(firstCol, firstRow, lastCol, lastRow);
  // Columns 10 to 19 and rows 5 to 8 give the points (10,5), (19,5), (10,8) and (19,8).
  // getAOIScene recognises this order as a rectangle and returns the origin (10,5) with width 10
  // and height 4.
  const double xs[4] = {(double)firstCol, (double)lastCol, (double)firstCol, (double)lastCol};
  const double ys[4] = {(double)firstRow, (double)firstRow, (double)lastRow, (double)lastRow};
  return setAOI(n, xs, ys, 4, scene.getMagnification(), method, weight, overlay, layer, name, comment, url);
}

CV_STATUS CVIMetadataWriteAccessor::addAOI(uint16_t& index, const CVIScene& scene, int32_t method, double weight,
                                           const char* overlay, int32_t layer, const char* name,
                                           const char* comment, const char* url) {
  // The counter is wider than the index on purpose: a uint16_t would wrap from 65535 to 0 and the
  // loop would not end.
  for (uint32_t n = 0; n <= UINT16_MAX; ++n) {
    CVIScene existing;
    int32_t m = 0;
    double w = 0.0;
    CV_STATUS s = getAOIScene((uint16_t)n, existing, m, w);
    // An area that is not a rectangle still occupies its index. The search stops at the first
    // index that gives any other status, so a gap left by a removed area is filled before the end
    // of the list grows.
    if (s == CV_OK || s == CV_IMG_AOI_NOT_RECTANGLE) continue;
    // index is set before the records are written, so it names the chosen slot even if the write
    // then fails.
    index = (uint16_t)n;
    return setAOIFromScene((uint16_t)n, scene, method, weight, overlay, layer, name, comment, url);
  }
  return CV_IMG_INVALID_ARGUMENT;  // every index is taken
}

}  // namespace Corvane
