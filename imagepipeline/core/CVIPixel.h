// One sample, the pixel (an ordered set of samples under one colour space,
// used both as the description of an image's pixels and as one pixel value)
// and a lookup table over a pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIDataType.h"

namespace Corvane {

class CVISample {
 public:
  // uint8, colour none, 1 byte, 8 bits, value 0.
  CVISample();
  // Bytes from the type, bits = 8 x bytes; the value is zeroed and then, when
  // value is not null, its first `bytes` bytes are copied from it.
  CVISample(CVISampleColor color, CVIDataType type, const void* value);
  CVISample(const CVISample& other);
  CVISample& operator=(const CVISample& other) {
    assign(other);
    return *this;
  }
  virtual ~CVISample();
  virtual void assign(const CVISample& other);

  CVIDataType getDataType() const { return m_dataType; }
  CVISampleColor getColor() const { return m_color; }
  int32_t getBytesPerSample() const { return m_bytesPerSample; }
  int32_t getBitsPerSample() const { return m_bitsPerSample; }
  const void* getValueAddr() const { return m_value; }
  void* getValueAddr() { return m_value; }

  // Reads of the value's first bytes (little-endian); the signed types read
  // through the unsigned getter of their width.
  uint8_t getValueUint8() const;
  uint16_t getValueUint16() const;
  uint32_t getValueUint32() const;
  uint64_t getValueUint64() const;
  float getValueFloat32() const;
  double getValueFloat64() const;

  // Precision may be lowered below 8 x bytes (12 bits in a uint16 sample);
  // it is not checked.
  void setPrecision(int32_t bits) { m_bitsPerSample = bits; }
  // Each setter writes only the bytes of its width.
  void setValueBytes(const void* value);
  void setValueUint8(uint8_t v);
  void setValueUint16(uint16_t v);
  void setValueUint32(uint32_t v);
  void setValueUint64(uint32_t low, uint32_t high);
  void setValueFloat32(float v);

  // Minimum / maximum of the type: 0 and the top for unsigned types, the
  // two's-complement range for signed, and for floating types the smallest
  // positive normal value and the largest finite value. Opaque and invalid
  // types are left unchanged.
  void setToMin();
  void setToMax();
  // Takes other's whole value when it is smaller (greater) under this
  // sample's type; NaN, opaque and invalid types copy nothing.
  void setToLesser(const CVISample& other);
  void setToGreater(const CVISample& other);

 private:
  alignas(8) uint8_t m_value[8];
  CVIDataType m_dataType;
  CVISampleColor m_color;
  int32_t m_bytesPerSample;
  int32_t m_bitsPerSample;
};

class CVIPixel {
 public:
  // With samples, sample i is assigned from samples[i]; without, the samples
  // are built from the colour space (initSamples).
  //
  // The count must be at least colorSpaceNumSamples(colorSpace), and at
  // least 1 for a multispectral colour space: band counts come from file
  // headers, and a smaller count would make the colour samples land past
  // the array. Such a count throws CVUtilException(50018) (band count
  // mismatch); readers check first with checkSampleCount to get the status
  // instead. Allocation failure throws CVUtilException(8).
  CVIPixel(CVIColorSpace colorSpace, uint16_t numSamples, CVIDataType type, const CVISample* samples = nullptr);
  // numSamples samples copied from the array, under the colour space (the
  // same count rule and exceptions as above; a null array builds the
  // samples from the colour space as uint8).
  CVIPixel(const CVISample* samples, uint16_t numSamples, CVIColorSpace colorSpace)
      : CVIPixel(colorSpace, numSamples, CVIDataType::Uint8, samples) {}
  CVIPixel(const CVIPixel& other);
  CVIPixel& operator=(const CVIPixel& other) {
    assign(other);
    return *this;
  }
  virtual ~CVIPixel();

  // 0 when a pixel of numSamples samples can carry the colour space, else
  // 50018.
  static CV_STATUS checkSampleCount(CVIColorSpace colorSpace, uint16_t numSamples);

  // Colour space, band count and a fresh copy of the samples; throws
  // CVUtilException(8) when the copy cannot be allocated (the pixel is then
  // unchanged).
  void assign(const CVIPixel& other);

  uint16_t getNumBands() const { return m_numSamples; }
  CVIColorSpace getColorSpace() const { return m_colorSpace; }
  // Band indices at or beyond getNumBands throw CVUtilException(50003)
  // from getSample; the value getters then read 0 (null address) and the
  // setters change nothing.
  const CVISample& getSample(uint16_t i) const;
  CVISample& getSample(uint16_t i);
  const void* getSampleValueAddr(uint16_t i) const;
  void* getSampleValueAddr(uint16_t i);
  uint8_t getSampleValueUint8(uint16_t i) const;
  uint16_t getSampleValueUint16(uint16_t i) const;
  int16_t getSampleValueSint16(uint16_t i) const;
  float getSampleValueFloat32(uint16_t i) const;
  void setSampleValueUint8(uint16_t i, uint8_t v);
  void setSampleValueUint16(uint16_t i, uint16_t v);
  // Sample i from values[i], for every band.
  void setSampleValuesUint8(const uint8_t* values);
  void setSampleValuesUint16(const uint16_t* values);
  void setAllSamplesUint8(uint8_t v);
  void setAllSamplesUint16(uint16_t v);
  void setToMin();
  void setToMax();

  // Type of sample 0 when every sample has it, else Invalid (mixed).
  CVIDataType getDataType() const;
  // Size of one pixel, pixel-interleaved.
  int32_t getNumBytes() const;
  int32_t getMaxBytesPerSample() const;
  // 0, or 50016 (data types), 50017 (colour spaces), 50018 (band counts),
  // tested in this order.
  CV_STATUS checkCompatible(const CVIPixel& other) const;

 protected:
  void initSamples(CVIDataType type);

  CVISample* m_samples = nullptr;
  uint16_t m_numSamples = 0;
  CVIColorSpace m_colorSpace = CVIColorSpace::Invalid;
};

// A pixel plus a table of entries per band: band b's entry e lies at byte
// (b x entries + e) x dataTypeByteSize(pixel data type).
class CVIPixelLookupTable : public CVIPixel {
 public:
  // Copies the pixel and allocates the zero-filled table; throws
  // CVUtilException(8) when it cannot be allocated.
  CVIPixelLookupTable(const CVIPixel& pixel, uint32_t entries);
  CVIPixelLookupTable(const CVIPixelLookupTable& other);
  CVIPixelLookupTable& operator=(const CVIPixelLookupTable& other);
  ~CVIPixelLookupTable() override;

  // Copies the whole table from data; nothing when data is null.
  void setTable(const void* data);
  uint32_t getNumEntries() const { return m_numEntries; }
  const void* getTable() const { return m_table; }
  void* getTable() { return m_table; }
  // Byte size of the table, fixed when it was made.
  size_t getTableBytes() const { return m_tableBytes; }

 private:
  uint32_t m_numEntries = 0;
  uint8_t* m_table = nullptr;
  size_t m_tableBytes = 0;
};

}  // namespace Corvane
