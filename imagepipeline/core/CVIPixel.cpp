/*
 * Implements samples, pixels and lookup tables. A sample keeps its value as raw bytes in a small
 * fixed store beside a data type that says how to read them; a pixel owns an array of samples
 * whose colours follow from its colour space; a lookup table is a pixel with an extra block of
 * entries. Typed getters and setters neither convert nor check the type, so the caller must pick
 * the one that fits. Failed allocations and unsuitable sample counts are thrown as
 * CVUtilException.
 */
#include "imagepipeline/core/CVIPixel.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace Corvane {

// ---------------------------------------------------------------------------
// CVISample
// ---------------------------------------------------------------------------

CVISample::CVISample()
    : m_value{}, m_dataType(CVIDataType::Uint8), m_color(CVISampleColor::None), m_bytesPerSample(1),
      m_bitsPerSample(8) {}

// The value store is zeroed first, so a null value leaves a sample of 0. The bit depth starts as
// the full width of the type, such as 16 for a 2-byte type.
CVISample::CVISample(CVISampleColor color, CVIDataType type, const void* value)
    : m_value{}, m_dataType(type), m_color(color), m_bytesPerSample(dataTypeByteSize(type)),
      m_bitsPerSample(8 * dataTypeByteSize(type)) {
  if (value) setValueBytes(value);
}

// Copies the bit depth instead of deriving it from the type, so a narrower one, such as 12 bits in
// a 16-bit sample, survives.
CVISample::CVISample(const CVISample& other)
    : m_value{}, m_dataType(other.m_dataType), m_color(other.m_color), m_bytesPerSample(other.m_bytesPerSample),
      m_bitsPerSample(other.m_bitsPerSample) {
  std::memcpy(m_value, other.m_value, sizeof m_value);
}

CVISample::~CVISample() {}

// Replaces the type, colour and bit depth along with the value, unlike setToLesser() and
// setToGreater(), which take over only the value.
void CVISample::assign(const CVISample& other) {
  std::memcpy(m_value, other.m_value, sizeof m_value);
  m_dataType = other.m_dataType;
  m_color = other.m_color;
  m_bytesPerSample = other.m_bytesPerSample;
  m_bitsPerSample = other.m_bitsPerSample;
}

namespace {
// Copying the bytes avoids the alignment and aliasing trouble of casting the byte store to a wider
// type.
template <class T>
T readValue(const uint8_t* v) {
  T t;
  std::memcpy(&t, v, sizeof t);
  return t;
}
template <class T>
void writeValue(uint8_t* v, T t) {
  std::memcpy(v, &t, sizeof t);
}
}  // namespace

uint8_t CVISample::getValueUint8() const { return m_value[0]; }
uint16_t CVISample::getValueUint16() const { return readValue<uint16_t>(m_value); }
// Gives the stored bits unconverted: a Float32 sample of 1.0 reads as 0x3F800000 here.
uint32_t CVISample::getValueUint32() const { return readValue<uint32_t>(m_value); }
uint64_t CVISample::getValueUint64() const { return readValue<uint64_t>(m_value); }
float CVISample::getValueFloat32() const { return readValue<float>(m_value); }
double CVISample::getValueFloat64() const { return readValue<double>(m_value); }

void CVISample::setValueBytes(const void* value) {
  // The byte count of a sample never exceeds its 8-byte value store, even
  // for the 16-byte opaque type (its value is not held here).
  size_t n = (size_t)m_bytesPerSample;
  if (n > sizeof m_value) n = sizeof m_value;
  // Overwrites only the first n bytes; the rest of the store keeps its old content.
  if (value) std::memcpy(m_value, value, n);
}
void CVISample::setValueUint8(uint8_t v) { m_value[0] = v; }
void CVISample::setValueUint16(uint16_t v) { writeValue(m_value, v); }
void CVISample::setValueUint32(uint32_t v) { writeValue(m_value, v); }
void CVISample::setValueUint64(uint32_t low, uint32_t high) {
  // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined. Low 2
  // and high 1 give 0x0000000100000002.
  writeValue(m_value, (uint64_t)high << 32 | low);
}
void CVISample::setValueFloat32(float v) { writeValue(m_value, v); }

// A type without a case keeps its value.
void CVISample::setToMin() {
  switch (m_dataType) {
    case CVIDataType::Uint8: writeValue<uint8_t>(m_value, 0); break;
    case CVIDataType::Sint8: writeValue<int8_t>(m_value, INT8_MIN); break;
    case CVIDataType::Uint16: writeValue<uint16_t>(m_value, 0); break;
    case CVIDataType::Sint16: writeValue<int16_t>(m_value, INT16_MIN); break;
    case CVIDataType::Uint32: writeValue<uint32_t>(m_value, 0); break;
    case CVIDataType::Sint32: writeValue<int32_t>(m_value, INT32_MIN); break;
    case CVIDataType::Float32: writeValue<float>(m_value, FLT_MIN); break;
    case CVIDataType::Float64: writeValue<double>(m_value, DBL_MIN); break;
    case CVIDataType::Uint64: writeValue<uint64_t>(m_value, 0); break;
    case CVIDataType::Sint64: writeValue<int64_t>(m_value, INT64_MIN); break;
    default: break;
  }
}

// For floating-point samples this is the largest finite value, so infinity still counts as greater
// in setToGreater().
void CVISample::setToMax() {
  switch (m_dataType) {
    case CVIDataType::Uint8: writeValue<uint8_t>(m_value, UINT8_MAX); break;
    case CVIDataType::Sint8: writeValue<int8_t>(m_value, INT8_MAX); break;
    case CVIDataType::Uint16: writeValue<uint16_t>(m_value, UINT16_MAX); break;
    case CVIDataType::Sint16: writeValue<int16_t>(m_value, INT16_MAX); break;
    case CVIDataType::Uint32: writeValue<uint32_t>(m_value, UINT32_MAX); break;
    case CVIDataType::Sint32: writeValue<int32_t>(m_value, INT32_MAX); break;
    case CVIDataType::Float32: writeValue<float>(m_value, FLT_MAX); break;
    case CVIDataType::Float64: writeValue<double>(m_value, DBL_MAX); break;
    case CVIDataType::Uint64: writeValue<uint64_t>(m_value, UINT64_MAX); break;
    case CVIDataType::Sint64: writeValue<int64_t>(m_value, INT64_MAX); break;
    default: break;
  }
}

namespace {
// -1 when a < b, 1 when a > b, 0 when equal or unordered (NaN).
template <class T>
int compareAs(const uint8_t* a, const uint8_t* b) {
  T x = readValue<T>(a), y = readValue<T>(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

// The type decides the order of the same bytes: 0xFF against 0x01 is greater as Uint8 (255 and 1)
// but less as Sint8 (-1 and 1). Types without a case compare as equal.
int compareValues(CVIDataType type, const uint8_t* a, const uint8_t* b) {
  switch (type) {
    case CVIDataType::Uint8: return compareAs<uint8_t>(a, b);
    case CVIDataType::Sint8: return compareAs<int8_t>(a, b);
    case CVIDataType::Uint16: return compareAs<uint16_t>(a, b);
    case CVIDataType::Sint16: return compareAs<int16_t>(a, b);
    case CVIDataType::Uint32: return compareAs<uint32_t>(a, b);
    case CVIDataType::Sint32: return compareAs<int32_t>(a, b);
    case CVIDataType::Float32: return compareAs<float>(a, b);
    case CVIDataType::Float64: return compareAs<double>(a, b);
    case CVIDataType::Uint64: return compareAs<uint64_t>(a, b);
    case CVIDataType::Sint64: return compareAs<int64_t>(a, b);
    default: return 0;
  }
}
}  // namespace

// Both values are read in this sample's type, so the other sample must have the same one. On a tie
// or a NaN on either side the current value stays.
void CVISample::setToLesser(const CVISample& other) {
  if (compareValues(m_dataType, other.m_value, m_value) < 0) std::memcpy(m_value, other.m_value, sizeof m_value);
}

void CVISample::setToGreater(const CVISample& other) {
  if (compareValues(m_dataType, other.m_value, m_value) > 0) std::memcpy(m_value, other.m_value, sizeof m_value);
}

// ---------------------------------------------------------------------------
// CVIPixel
// ---------------------------------------------------------------------------

namespace {
// Each sample starts as a Uint8 zero without a colour. The array must be released with delete[].
CVISample* allocSamples(uint16_t n) {
  CVISample* s = new (std::nothrow) CVISample[n];
  if (!s) throw CVUtilException(CV_OUT_OF_MEMORY);
  return s;
}
}  // namespace

// Too few samples are refused, extra ones are accepted: an RGB pixel may have 4 but not 2.
// Multispectral spaces, and codes whose bits 8 to 15 are all set, need only one.
CV_STATUS CVIPixel::checkSampleCount(CVIColorSpace colorSpace, uint16_t numSamples) {
  uint32_t needed = colorSpaceNumSamples(colorSpace);
  if (colorSpaceWithoutAlpha(colorSpace) == CVIColorSpace::Multispectral ||
      ((colorSpaceCode(colorSpace) >> 8) & 0xFFu) == 0xFFu)
    needed = 1;
  return numSamples < needed ? CV_IMG_BAND_COUNT_MISMATCH : CV_OK;
}

// When samples are given, numSamples of them are copied and type is ignored. The count is checked
// before anything is allocated, because the destructor does not run for a constructor that throws.
CVIPixel::CVIPixel(CVIColorSpace colorSpace, uint16_t numSamples, CVIDataType type, const CVISample* samples)
    : m_numSamples(numSamples), m_colorSpace(colorSpace) {
  CV_STATUS st = checkSampleCount(colorSpace, numSamples);
  if (st != CV_OK) throw CVUtilException(st);
  if (samples) {
    m_samples = allocSamples(numSamples);
    for (uint16_t i = 0; i < numSamples; ++i) m_samples[i].assign(samples[i]);
  } else {
    initSamples(type);
  }
}

CVIPixel::CVIPixel(const CVIPixel& other) : m_numSamples(other.m_numSamples), m_colorSpace(other.m_colorSpace) {
  m_samples = allocSamples(m_numSamples);
  for (uint16_t i = 0; i < m_numSamples; ++i) m_samples[i].assign(other.m_samples[i]);
}

CVIPixel::~CVIPixel() { delete[] m_samples; }

// The new array is complete before the old one is deleted, so a failed allocation leaves the pixel
// unchanged. References and addresses obtained from the old samples end here.
void CVIPixel::assign(const CVIPixel& other) {
  if (&other == this) return;
  CVISample* fresh = allocSamples(other.m_numSamples);
  for (uint16_t i = 0; i < other.m_numSamples; ++i) fresh[i].assign(other.m_samples[i]);
  delete[] m_samples;
  m_samples = fresh;
  m_numSamples = other.m_numSamples;
  m_colorSpace = other.m_colorSpace;
}

// Labels the leading samples with the colours of the colour space and gives them the type; a
// colour space without a case leaves the samples as allocSamples() made them.
void CVIPixel::initSamples(CVIDataType type) {
  m_samples = allocSamples(m_numSamples);
  const CVIColorSpace base = colorSpaceWithoutAlpha(m_colorSpace);
  // Stripping alpha changes the colour space only if it had alpha.
  const bool alpha = base != m_colorSpace;
  static const CVISampleColor kNone4[4] = {CVISampleColor::None, CVISampleColor::None, CVISampleColor::None,
                                           CVISampleColor::None};
  static const CVISampleColor kGray[1] = {CVISampleColor::Gray};
  static const CVISampleColor kRGB[3] = {CVISampleColor::Red, CVISampleColor::Green, CVISampleColor::Blue};
  static const CVISampleColor kCMYK[4] = {CVISampleColor::Cyan, CVISampleColor::Magenta, CVISampleColor::Yellow,
                                          CVISampleColor::Black};
  const CVISampleColor* colors = nullptr;
  uint16_t count = 0;
  switch (base) {
    case CVIColorSpace::Grayscale: colors = kGray, count = 1; break;
    case CVIColorSpace::RGB: colors = kRGB, count = 3; break;
    case CVIColorSpace::YIQ: colors = kNone4, count = 3; break;
    case CVIColorSpace::RGBK: colors = kNone4, count = 4; break;
    case CVIColorSpace::CMYK: colors = kCMYK, count = 4; break;
    case CVIColorSpace::YIQK: colors = kNone4, count = 4; break;
    case CVIColorSpace::Multispectral:
      // Every band gets the type but no colour, and the return skips the alpha step below.
      for (uint16_t i = 0; i < m_numSamples; ++i) m_samples[i] = CVISample(CVISampleColor::None, type, nullptr);
      return;
    default:
      return;
  }
  // The constructor has checked that the colour (and alpha) samples fit.
  for (uint16_t i = 0; i < count; ++i) m_samples[i] = CVISample(colors[i], type, nullptr);
  // Alpha directly follows the colours, so it is sample 3 for RGB with alpha.
  if (alpha) m_samples[count] = CVISample(CVISampleColor::Alpha, type, nullptr);
}

// A reference cannot stand for "no sample", so a bad index throws here. The address and value
// getters below return null or 0 instead, and the setters ignore it.
const CVISample& CVIPixel::getSample(uint16_t i) const {
  if (i >= m_numSamples) throw CVUtilException(CV_IMG_INVALID_ARGUMENT);
  return m_samples[i];
}
CVISample& CVIPixel::getSample(uint16_t i) {
  if (i >= m_numSamples) throw CVUtilException(CV_IMG_INVALID_ARGUMENT);
  return m_samples[i];
}
const void* CVIPixel::getSampleValueAddr(uint16_t i) const {
  return i < m_numSamples ? m_samples[i].getValueAddr() : nullptr;
}
void* CVIPixel::getSampleValueAddr(uint16_t i) { return i < m_numSamples ? m_samples[i].getValueAddr() : nullptr; }
uint8_t CVIPixel::getSampleValueUint8(uint16_t i) const {
  return i < m_numSamples ? m_samples[i].getValueUint8() : 0;
}
uint16_t CVIPixel::getSampleValueUint16(uint16_t i) const {
  return i < m_numSamples ? m_samples[i].getValueUint16() : 0;
}
int16_t CVIPixel::getSampleValueSint16(uint16_t i) const {
  // Reinterprets the same 16 bits: 0xFFFE becomes -2.
  return i < m_numSamples ? (int16_t)m_samples[i].getValueUint16() : 0;
}
float CVIPixel::getSampleValueFloat32(uint16_t i) const {
  return i < m_numSamples ? m_samples[i].getValueFloat32() : 0.0f;
}
void CVIPixel::setSampleValueUint8(uint16_t i, uint8_t v) {
  if (i < m_numSamples) m_samples[i].setValueUint8(v);
}
void CVIPixel::setSampleValueUint16(uint16_t i, uint16_t v) {
  if (i < m_numSamples) m_samples[i].setValueUint16(v);
}
// The array must hold one value for each sample of the pixel. Only the first byte of each sample
// is written, whatever its type.
void CVIPixel::setSampleValuesUint8(const uint8_t* values) {
  if (!values) return;
  for (uint16_t i = 0; i < m_numSamples; ++i) m_samples[i].setValueUint8(values[i]);
}
void CVIPixel::setSampleValuesUint16(const uint16_t* values) {
  if (!values) return;
  for (uint16_t i = 0; i < m_numSamples; ++i) m_samples[i].setValueUint16(values[i]);
}
void CVIPixel::setAllSamplesUint8(uint8_t v) {
  for (uint16_t i = 0; i < m_numSamples; ++i) m_samples[i].setValueUint8(v);
}
void CVIPixel::setAllSamplesUint16(uint16_t v) {
  for (uint16_t i = 0; i < m_numSamples; ++i) m_samples[i].setValueUint16(v);
}
// Each sample uses its own data type, so mixed types are handled.
void CVIPixel::setToMin() {
  for (uint16_t i = 0; i < m_numSamples; ++i) m_samples[i].setToMin();
}
void CVIPixel::setToMax() {
  for (uint16_t i = 0; i < m_numSamples; ++i) m_samples[i].setToMax();
}

// Invalid stands for both a pixel without samples and one whose samples differ in type.
CVIDataType CVIPixel::getDataType() const {
  if (m_numSamples == 0) return CVIDataType::Invalid;
  CVIDataType t = m_samples[0].getDataType();
  for (uint16_t i = 1; i < m_numSamples; ++i)
    if (m_samples[i].getDataType() != t) return CVIDataType::Invalid;
  return t;
}

// Adds the sizes sample by sample, so it also holds for mixed types; three 2-byte samples give 6.
int32_t CVIPixel::getNumBytes() const {
  int32_t n = 0;
  for (uint16_t i = 0; i < m_numSamples; ++i) n += m_samples[i].getBytesPerSample();
  return n;
}

int32_t CVIPixel::getMaxBytesPerSample() const {
  int32_t n = 0;
  for (uint16_t i = 0; i < m_numSamples; ++i)
    if (m_samples[i].getBytesPerSample() > n) n = m_samples[i].getBytesPerSample();
  return n;
}

// The order of the tests decides the status when several things differ: data type first, then
// colour space, then band count.
CV_STATUS CVIPixel::checkCompatible(const CVIPixel& other) const {
  if (getDataType() != other.getDataType()) return CV_IMG_DATA_TYPE_MISMATCH;
  if (m_colorSpace != other.m_colorSpace) return CV_IMG_COLOR_SPACE_MISMATCH;
  if (m_numSamples != other.m_numSamples) return CV_IMG_BAND_COUNT_MISMATCH;
  return CV_OK;
}

// ---------------------------------------------------------------------------
// CVIPixelLookupTable
// ---------------------------------------------------------------------------

namespace {
uint8_t* allocTable(size_t bytes) {
  // calloc checks the count x size product itself; one byte at least so that
  // an empty table is still a valid block.
  uint8_t* t = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
  if (!t) throw CVUtilException(CV_OUT_OF_MEMORY);
  return t;
}
}  // namespace

// Three Uint8 bands with 256 entries take 768 bytes. If the allocation throws, the finished base
// part is destroyed and releases its samples.
CVIPixelLookupTable::CVIPixelLookupTable(const CVIPixel& pixel, uint32_t entries)
    : CVIPixel(pixel), m_numEntries(entries) {
  // bands (< 2^16) x entries (< 2^32) x bytes (<= 16) fits 64 bits.
  m_tableBytes = (size_t)getNumBands() * entries * dataTypeByteSize(getDataType());
  m_table = allocTable(m_tableBytes);
}

CVIPixelLookupTable::CVIPixelLookupTable(const CVIPixelLookupTable& other)
    : CVIPixel(other), m_numEntries(other.m_numEntries), m_tableBytes(other.m_tableBytes) {
  m_table = allocTable(m_tableBytes);
  std::memcpy(m_table, other.m_table, m_tableBytes);
}

// Everything that can throw happens before the old table is freed. Since CVIPixel::assign()
// changes nothing when it fails, a failed assignment leaves the whole object as it was.
CVIPixelLookupTable& CVIPixelLookupTable::operator=(const CVIPixelLookupTable& other) {
  if (&other == this) return *this;
  uint8_t* fresh = allocTable(other.m_tableBytes);
  std::memcpy(fresh, other.m_table, other.m_tableBytes);
  try {
    CVIPixel::assign(other);
  } catch (...) {
    // The new block has no owner yet, so it must be freed by hand before the exception goes on.
    std::free(fresh);
    throw;
  }
  std::free(m_table);
  m_table = fresh;
  m_numEntries = other.m_numEntries;
  m_tableBytes = other.m_tableBytes;
  return *this;
}

CVIPixelLookupTable::~CVIPixelLookupTable() { std::free(m_table); }

// The data must hold at least m_tableBytes bytes, laid out as the table's users expect, since they
// are copied as they stand. Null leaves the table unchanged.
void CVIPixelLookupTable::setTable(const void* data) {
  if (data) std::memcpy(m_table, data, m_tableBytes);
}

}  // namespace Corvane
