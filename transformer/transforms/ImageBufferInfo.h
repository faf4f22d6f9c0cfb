// How the transform library sees a caller's pixel buffer: the two code
// schemes it uses (colour spaces, sample types) and ImageBufferInfo, the
// description of one buffer's layout.
//
// The library never owns image memory. A description says how samples lie in
// the caller's buffer; a Raster (Raster.h) pairs it with the buffer itself.
//
// Units: samplesPerPixel and every sampleMap entry count samples of the
// buffer's sample type, never bytes. A caller that holds byte offsets (the
// component layer's decode record does) divides them by bytesPerSample()
// before filling a description.
//
// These codes are this library's own. The component layer numbers colour
// spaces and data types differently (foundation/com/CVvCodes.h); the
// transformer component converts at its edge.
#pragma once

#include <cstdint>
#include <memory>

namespace Corvane {

// Colour-space codes: sample count x 256 + model number. Bits 16 and 17 flag
// an extra alpha sample; a code carrying them matches none of the plain codes.
namespace XformColorSpace {
constexpr int32_t Grayscale = 257;
constexpr int32_t RGB = 769;
constexpr int32_t YIQ = 771;
constexpr int32_t RGBK = 1025;
constexpr int32_t CMYK = 1026;
constexpr int32_t YIQK = 1027;
constexpr int32_t Multispectral = 65281;  // no samples of its own for this library
constexpr int32_t AlphaFlags = 0x30000;
}  // namespace XformColorSpace

// Sample-type codes. Transformers exist for Uint8, Uint16 and Float32 only;
// the 4- and 8-byte codes are known for their size and nothing else.
namespace XformSampleType {
constexpr int32_t Uint8 = 0;
constexpr int32_t Uint16 = 1;
constexpr int32_t Bytes4 = 2;
constexpr int32_t Float32 = 10;
constexpr int32_t Bytes8 = 11;
}  // namespace XformSampleType

// Bytes of one sample of a type code; 0 for codes outside the scheme.
int bytesPerSampleType(int32_t sampleType);

// The sample-type code of a C++ sample type.
template <class T>
struct SampleTypeCode;
template <>
struct SampleTypeCode<uint8_t> { static constexpr int32_t value = XformSampleType::Uint8; };
template <>
struct SampleTypeCode<uint16_t> { static constexpr int32_t value = XformSampleType::Uint16; };
template <>
struct SampleTypeCode<float> { static constexpr int32_t value = XformSampleType::Float32; };

// Sample count of a colour-space code, 0 to 255: bits 8 to 15 (the value 255
// counts as 0), plus one when an alpha flag is set.
int samplesOfColorSpace(int code);

// Pixel order of a buffer.
namespace XformOrder {
constexpr int32_t PixelInterleaved = 0;
constexpr int32_t LineInterleaved = 1;
constexpr int32_t BandSequential = 2;
}  // namespace XformOrder

class ImageBufferInfo {
 public:
  // RGB, 8 bits, 3 samples per pixel, pixel-interleaved, alignment 1, the
  // identity map, sample type 0. Throws CVUtilException(8) when the map
  // cannot be allocated (so do the copy and setColorSpace).
  ImageBufferInfo();
  ImageBufferInfo(const ImageBufferInfo& other);
  ImageBufferInfo& operator=(const ImageBufferInfo& other);
  virtual ~ImageBufferInfo();

  int32_t getOrder() const { return m_order; }
  void setOrder(int32_t order) { m_order = order; }

  int32_t getColorSpace() const { return m_colorSpace; }
  // Stores the code; raises samplesPerPixel to the code's sample count when
  // it is smaller (and sets it to 1 for grayscale); resets the map to the
  // identity.
  void setColorSpace(int32_t code);

  // The significant bits of a sample; they set the value range.
  int32_t getBitsPerSample() const { return m_bitsPerSample; }
  void setBitsPerSample(int32_t bits) { m_bitsPerSample = bits; }

  // The distance in samples from one pixel to the next in pixel-interleaved
  // order.
  int32_t getSamplesPerPixel() const { return m_samplesPerPixel; }
  void setSamplesPerPixel(int32_t n) { m_samplesPerPixel = n; }

  // Row alignment (1, 2, 4 or 8): carried and compared, never used for
  // addressing.
  int32_t getAlignment() const { return m_alignment; }
  void setAlignment(int32_t alignment) { m_alignment = alignment; }

  // One entry per sample of the colour space: the offset, in samples, of
  // colour sample i from the pixel's first sample. Null when the colour
  // space has no samples.
  const int32_t* getSampleMap() const { return m_sampleMap.get(); }
  int getNumMapEntries() const { return samplesOfColorSpace(m_colorSpace); }
  // Copies one entry per sample of the colour space from map, or writes
  // 0, 1, 2, ... when map is null.
  void setSampleMap(const int32_t* map);

  int32_t getSampleType() const { return m_sampleType; }
  void setSampleType(int32_t type) { m_sampleType = type; }
  int bytesPerSample() const { return bytesPerSampleType(m_sampleType); }

  // Order, colour space, bits, samples per pixel, alignment and every map
  // entry; the sample type is not compared.
  bool operator==(const ImageBufferInfo& other) const;
  bool operator!=(const ImageBufferInfo& other) const { return !(*this == other); }

 private:
  int32_t m_order = XformOrder::PixelInterleaved;
  int32_t m_colorSpace = XformColorSpace::RGB;
  int32_t m_bitsPerSample = 8;
  int32_t m_samplesPerPixel = 3;
  int32_t m_alignment = 1;
  std::unique_ptr<int32_t[]> m_sampleMap;
  int32_t m_sampleType = XformSampleType::Uint8;
};

}  // namespace Corvane
