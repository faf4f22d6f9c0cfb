// The imaging library's own codes for sample data types, colour spaces and
// sample colours, and the small rules derived from them. Other code schemes
// for the same ideas (component layer, stored metadata) live in
// CVICodeMaps.h together with every conversion between them.
#pragma once

#include <cstdint>

namespace Corvane {

// Type of one sample. The numeric values travel between components and are
// stored in images, so they never change.
enum class CVIDataType : int32_t {
  Invalid = 0,  // also "mixed" for a pixel whose samples differ in type
  Uint8 = 1,
  Sint8 = 2,
  Uint16 = 3,
  Sint16 = 4,
  Uint32 = 5,
  Sint32 = 6,
  Float32 = 7,
  Float64 = 8,
  Uint64 = 9,
  Sint64 = 10,
  Opaque8 = 11,   // known only by its size; never converted or compared
  Opaque16 = 12,  // likewise
};

// Colour space: bits 8-15 the number of colour samples (0xFF: any number of
// bands), bits 0-7 the colour model (1 additive, 2 subtractive, 3
// luminance/chrominance), bits 16-17 alpha flags. Values with alpha flags set
// are valid CVIColorSpace values; build them with colorSpaceWithAlpha.
enum class CVIColorSpace : uint32_t {
  Invalid = 0,
  Grayscale = 257,
  RGB = 769,
  CMY = 770,  // only the default background rule knows it
  YIQ = 771,
  RGBK = 1025,
  CMYK = 1026,
  YIQK = 1027,
  Multispectral = 65281,
};

// The two alpha flag values that occur; the library only asks whether any
// alpha bit is set.
constexpr uint32_t CVI_ALPHA_FLAG = 0x10000u;
constexpr uint32_t CVI_ALPHA_FLAG_ALT = 0x30000u;
constexpr uint32_t CVI_ALPHA_MASK = 0x30000u;

enum class CVISampleColor : int32_t {
  Red = 1,
  Green = 2,
  Blue = 3,
  Cyan = 4,
  Magenta = 5,
  Yellow = 6,
  Black = 7,
  Gray = 8,
  None = 9,
  Alpha = 10,
};

// Bytes of one sample of the type; 0 for codes outside 1-12.
uint8_t dataTypeByteSize(CVIDataType type);

// True for the types whose values the library converts, fills and compares
// (codes 1-10).
bool isKnownDataType(CVIDataType type);

// True for the codes 2, 4, 6, 7, 8, 10, 11 and 12 (signed integers and the
// types codecs treat as signed: floating point and the two wide opaque
// types), false for the unsigned codes 1, 3, 5 and 9 and for any code outside
// 1 to 12.
bool isSignedDataType(CVIDataType type);

constexpr uint32_t colorSpaceCode(CVIColorSpace cs) { return static_cast<uint32_t>(cs); }
constexpr CVIColorSpace colorSpaceWithoutAlpha(CVIColorSpace cs) {
  return static_cast<CVIColorSpace>(colorSpaceCode(cs) & ~CVI_ALPHA_MASK);
}
constexpr bool colorSpaceHasAlpha(CVIColorSpace cs) { return (colorSpaceCode(cs) & CVI_ALPHA_MASK) != 0; }
constexpr CVIColorSpace colorSpaceWithAlpha(CVIColorSpace cs, uint32_t flag = CVI_ALPHA_FLAG) {
  return static_cast<CVIColorSpace>(colorSpaceCode(cs) | (flag & CVI_ALPHA_MASK));
}

// Samples a pixel of the colour space has: colour samples plus one alpha
// sample when an alpha flag is set; 0 when the count byte is 0xFF
// (multispectral, the band count is not implied by the code).
uint8_t colorSpaceNumSamples(CVIColorSpace cs);

// Byte-order codes 1 and 2 both mean the order of this little-endian
// machine; any other code means every sample's bytes are reversed after
// reading. One-byte samples never need it.
bool needsByteSwap(CVIDataType type, int32_t byteOrder);

}  // namespace Corvane
