// Every code scheme for data types and colour spaces other than the imaging
// library's own (CVIDataType, CVIColorSpace), and every conversion between
// schemes. Each scheme is its own enum type, so a value of one can never be
// passed where another is meant; raw integers read from records, files or
// other components become a scheme value only through the checked
// ...FromCode functions here.
#pragma once

#include <cstdint>

#include "imagepipeline/core/CVIDataType.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// Imaging library codes as raw integers
// ---------------------------------------------------------------------------

constexpr int32_t dataTypeCode(CVIDataType t) { return static_cast<int32_t>(t); }

// Accepts codes 0-12 (0 is the invalid/mixed type); false for anything else.
bool dataTypeFromCode(int32_t code, CVIDataType& out);

// Accepts the colour spaces of the library (257, 769, 770, 771, 1025, 1026,
// 1027, 65281), each with or without alpha flags, and 0; false otherwise.
bool colorSpaceFromCode(uint32_t code, CVIColorSpace& out);

// ---------------------------------------------------------------------------
// Component layer (the records that cross component boundaries)
// ---------------------------------------------------------------------------

enum class CVvDataType : int32_t {
  Uint8 = 0,
  Sint8 = 1,
  Uint16 = 2,
  Sint16 = 3,
  Float32 = 10,
};

enum class CVvColorSpace : int32_t {
  Unknown = -1,
  RGB = 0,
  CMYK = 2,
  Grayscale = 3,
  RGBK = 4,
  YIQ = 10,
  YIQK = 11,
  Multispectral = 3000,  // sample count from the content
};

constexpr int32_t engineDataTypeCode(CVvDataType t) { return static_cast<int32_t>(t); }
constexpr int32_t engineColorSpaceCode(CVvColorSpace cs) { return static_cast<int32_t>(cs); }

// Raw record fields: false (out unchanged) for codes outside the scheme;
// -1 is a code of the colour-space scheme (Unknown).
bool engineDataTypeFromCode(int32_t code, CVvDataType& out);
bool engineColorSpaceFromCode(int32_t code, CVvColorSpace& out);

// Bytes per sample of a component data type (1, 1, 2, 2, 4).
int32_t getSampleSize(CVvDataType type);

// Component colour space to imaging: 0 -> 769, 2 -> 1026, 3 -> 257,
// 4 -> 1025, 10 -> 771, 11 -> 1027, 3000 -> 65281, others Invalid (0).
CVIColorSpace toImageColorSpace(CVvColorSpace cs);
// The inverse for those seven values (alpha flags included make no match);
// Unknown (-1) for every other colour space.
CVvColorSpace toEngineColorSpace(CVIColorSpace cs);

// Component data type to imaging: 0 -> 1, 1 -> 2, 2 -> 3, 3 -> 4, 10 -> 7.
CVIDataType toImageDataType(CVvDataType type);
// The inverse; false (out unchanged) for imaging types the component layer
// has no code for.
bool toEngineDataType(CVIDataType type, CVvDataType& out);

// ---------------------------------------------------------------------------
// Metadata element types and stored codes ("IMAGE::DATA_TYPE",
// "IMAGE::COLOR_SCHEME", classical-block type codes)
// Owned by the metadata database and accessors; their enums and maps go here.
// ---------------------------------------------------------------------------

// Element types of metadata records (stored in files).
enum class CVIMetadataDataType : int32_t {
  Invalid = 0,
  Uint8 = 1,
  Sint8 = 2,
  Uint16 = 3,
  Sint16 = 4,
  Uint32 = 5,
  Sint32 = 6,
  Uint64 = 7,
  Sint64 = 8,
  Float32 = 9,
  Float64 = 10,
  Ascii = 11,
};

// Codes of the "IMAGE::DATA_TYPE" tag.
enum class CVIStoredDataType : uint32_t {
  Uint8 = 0,
  Float32 = 1,
  Uint16 = 2,
  Sint8 = 10,
  Sint16 = 11,
  Sint32 = 12,
  Sint64 = 13,
  Uint32 = 14,
  Uint64 = 15,
  Float64 = 16,
};

// Codes of the "IMAGE::COLOR_SCHEME" tag. Only these colour spaces have one;
// YIQ, RGBK and YIQK are never stored.
enum class CVIStoredColorScheme : uint32_t {
  RGB = 0,
  CMYK = 2,
  Grayscale = 3,
  Multispectral = 10,
  GrayscaleAlpha = 11,     // 257 | 0x10000
  GrayscaleAlphaAlt = 12,  // 257 | 0x30000
  RGBAlpha = 13,           // 769 | 0x10000
  RGBAlphaAlt = 14,        // 769 | 0x30000
  CMYKAlpha = 15,          // 1026 | 0x10000
  CMYKAlphaAlt = 16,       // 1026 | 0x30000
};

constexpr int32_t metadataDataTypeCode(CVIMetadataDataType t) { return static_cast<int32_t>(t); }
constexpr uint32_t storedDataTypeCode(CVIStoredDataType t) { return static_cast<uint32_t>(t); }
constexpr uint32_t storedColorSchemeCode(CVIStoredColorScheme c) { return static_cast<uint32_t>(c); }

// Type codes of the records of a classical metadata block. There is no code
// for the 64-bit integer element types.
enum class CVIClassicalType : uint32_t {
  Invalid = 0,
  Uint8 = 1,
  Uint16 = 2,
  Uint32 = 3,
  Ascii = 5,
  Float32 = 6,
  Float64 = 7,
  Sint8 = 8,
  Sint16 = 9,
  Sint32 = 10,
};

constexpr uint32_t classicalTypeCode(CVIClassicalType t) { return static_cast<uint32_t>(t); }
// Invalid for the element types the block cannot carry (uint64, sint64).
CVIClassicalType classicalTypeFromMetadataType(CVIMetadataDataType type);
// Invalid for a code outside the table (4, 11 and everything else).
CVIMetadataDataType metadataTypeFromClassicalType(uint32_t code);

// Pixel data type to record element type and back, the same table both ways:
// 1-6 unchanged, float32 7 <-> 9, float64 8 <-> 10, uint64 9 <-> 7,
// sint64 10 <-> 8; anything else Invalid.
CVIMetadataDataType toMetadataDataType(CVIDataType type);
CVIDataType toImageDataType(CVIMetadataDataType type);

// Raw stored codes: false (out unchanged) for codes outside the scheme.
bool storedDataTypeFromCode(uint32_t code, CVIStoredDataType& out);
bool storedColorSchemeFromCode(uint32_t code, CVIStoredColorScheme& out);

// False (out unchanged) for data types and colour spaces without a stored
// code.
bool toStoredDataType(CVIDataType type, CVIStoredDataType& out);
bool toStoredColorScheme(CVIColorSpace cs, CVIStoredColorScheme& out);
CVIDataType toImageDataType(CVIStoredDataType type);
CVIColorSpace toImageColorSpace(CVIStoredColorScheme scheme);

}  // namespace Corvane
