/*
 * Translates sample-type and colour-space codes between the numbering schemes by searching small
 * constant tables. Each table serves both directions, so a new row extends every lookup that walks
 * it. The imaging library's own codes are checked by range and by a switch instead. A lookup that
 * finds nothing either returns false with the output untouched, or returns an Invalid, Unknown or
 * zero result that the caller has to test for. Nothing but the constant tables is shared, so the
 * functions can be called in any order.
 */
#include "imagepipeline/core/CVICodeMaps.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// Imaging library codes as raw integers
// ---------------------------------------------------------------------------

bool dataTypeFromCode(int32_t code, CVIDataType& out) {
  // The accepted range takes in 0 and the opaque types 11 and 12, which have no row in the tables
  // below. A true result therefore doesn't promise that a later conversion succeeds.
  if (code < 0 || code > 12) return false;
  out = static_cast<CVIDataType>(code);
  return true;
}

bool colorSpaceFromCode(uint32_t code, CVIColorSpace& out) {
  // Only the low 16 bits and the two alpha bits may be set: 0x40101 is refused although its low
  // half is Grayscale's 257.
  if (code & ~(CVI_ALPHA_MASK | 0xFFFFu)) return false;
  // The alpha bits are masked off for the choice, so 0x10301 is judged as 0x0301, which is 769 or
  // RGB.
  switch (static_cast<CVIColorSpace>(code & 0xFFFFu)) {
    case CVIColorSpace::Invalid:
      if (code != 0) return false;  // an alpha flag on nothing
      break;
    case CVIColorSpace::Grayscale:
    case CVIColorSpace::RGB:
    case CVIColorSpace::CMY:
    case CVIColorSpace::YIQ:
    case CVIColorSpace::RGBK:
    case CVIColorSpace::CMYK:
    case CVIColorSpace::YIQK:
    case CVIColorSpace::Multispectral:
      break;
    default:
      return false;
  }
  // The full code is stored, so the caller gets the alpha bits back along with the colour space.
  out = static_cast<CVIColorSpace>(code);
  return true;
}

// ---------------------------------------------------------------------------
// Component layer
// ---------------------------------------------------------------------------

namespace {

struct ColorSpacePair {
  CVvColorSpace engine;
  CVIColorSpace image;
};
// Unknown has no row, which is why toImageColorSpace turns it into Invalid and
// engineColorSpaceFromCode tests for it separately. CMY has none either, so it becomes Unknown on
// the way to the component layer.
const ColorSpacePair kColorSpaces[] = {
    {CVvColorSpace::RGB, CVIColorSpace::RGB},
    {CVvColorSpace::CMYK, CVIColorSpace::CMYK},
    {CVvColorSpace::Grayscale, CVIColorSpace::Grayscale},
    {CVvColorSpace::RGBK, CVIColorSpace::RGBK},
    {CVvColorSpace::YIQ, CVIColorSpace::YIQ},
    {CVvColorSpace::YIQK, CVIColorSpace::YIQK},
    {CVvColorSpace::Multispectral, CVIColorSpace::Multispectral},
};

struct DataTypePair {
  CVvDataType engine;
  CVIDataType image;
  int32_t bytes;
};
// Imaging types without a row here, such as Float64 and the 32-bit integers, make toEngineDataType
// return false.
const DataTypePair kDataTypes[] = {
    {CVvDataType::Uint8, CVIDataType::Uint8, 1},
    {CVvDataType::Sint8, CVIDataType::Sint8, 1},
    {CVvDataType::Uint16, CVIDataType::Uint16, 2},
    {CVvDataType::Sint16, CVIDataType::Sint16, 2},
    {CVvDataType::Float32, CVIDataType::Float32, 4},
};

}  // namespace

// Searching the rows instead of casting rejects the gaps in the numbering: 3 finds Sint16 and 10
// finds Float32, but 4 to 9 find nothing.
bool engineDataTypeFromCode(int32_t code, CVvDataType& out) {
  for (const DataTypePair& p : kDataTypes) {
    if (engineDataTypeCode(p.engine) == code) {
      out = p.engine;
      return true;
    }
  }
  return false;
}

bool engineColorSpaceFromCode(int32_t code, CVvColorSpace& out) {
  if (code == engineColorSpaceCode(CVvColorSpace::Unknown)) {
    out = CVvColorSpace::Unknown;
    return true;
  }
  for (const ColorSpacePair& p : kColorSpaces) {
    if (engineColorSpaceCode(p.engine) == code) {
      out = p.engine;
      return true;
    }
  }
  return false;
}

// Gives 0 for a value without a row, so test the result before dividing by it or sizing a buffer
// with it.
int32_t getSampleSize(CVvDataType type) {
  for (const DataTypePair& p : kDataTypes)
    if (p.engine == type) return p.bytes;
  return 0;
}

CVIColorSpace toImageColorSpace(CVvColorSpace cs) {
  for (const ColorSpacePair& p : kColorSpaces)
    if (p.engine == cs) return p.image;
  return CVIColorSpace::Invalid;
}

// Compares the whole value: RGB with alpha, 769 | 0x10000 = 66305, matches no row and gives
// Unknown. Strip the flags with colorSpaceWithoutAlpha first where only the colours matter.
CVvColorSpace toEngineColorSpace(CVIColorSpace cs) {
  for (const ColorSpacePair& p : kColorSpaces)
    if (p.image == cs) return p.engine;
  return CVvColorSpace::Unknown;
}

CVIDataType toImageDataType(CVvDataType type) {
  for (const DataTypePair& p : kDataTypes)
    if (p.engine == type) return p.image;
  return CVIDataType::Invalid;
}

// Reports failure through a bool because CVvDataType has no invalid member; its 0 already means
// Uint8.
bool toEngineDataType(CVIDataType type, CVvDataType& out) {
  for (const DataTypePair& p : kDataTypes) {
    if (p.image == type) {
      out = p.engine;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Metadata element types and stored codes
// ---------------------------------------------------------------------------

namespace {

struct MetaTypePair {
  CVIDataType image;
  CVIMetadataDataType meta;
};
// The two numberings agree only for 1 to 6, so a cast can't replace the table: Float32 is 7 on the
// image side, while 7 on the metadata side is Uint64. Ascii has no pixel counterpart and converts
// to Invalid.
const MetaTypePair kMetaTypes[] = {
    {CVIDataType::Uint8, CVIMetadataDataType::Uint8},     {CVIDataType::Sint8, CVIMetadataDataType::Sint8},
    {CVIDataType::Uint16, CVIMetadataDataType::Uint16},   {CVIDataType::Sint16, CVIMetadataDataType::Sint16},
    {CVIDataType::Uint32, CVIMetadataDataType::Uint32},   {CVIDataType::Sint32, CVIMetadataDataType::Sint32},
    {CVIDataType::Float32, CVIMetadataDataType::Float32}, {CVIDataType::Float64, CVIMetadataDataType::Float64},
    {CVIDataType::Uint64, CVIMetadataDataType::Uint64},   {CVIDataType::Sint64, CVIMetadataDataType::Sint64},
};

struct StoredTypePair {
  CVIDataType image;
  CVIStoredDataType stored;
};
const StoredTypePair kStoredTypes[] = {
    {CVIDataType::Uint8, CVIStoredDataType::Uint8},     {CVIDataType::Float32, CVIStoredDataType::Float32},
    {CVIDataType::Uint16, CVIStoredDataType::Uint16},   {CVIDataType::Sint8, CVIStoredDataType::Sint8},
    {CVIDataType::Sint16, CVIStoredDataType::Sint16},   {CVIDataType::Sint32, CVIStoredDataType::Sint32},
    {CVIDataType::Sint64, CVIStoredDataType::Sint64},   {CVIDataType::Uint32, CVIStoredDataType::Uint32},
    {CVIDataType::Uint64, CVIStoredDataType::Uint64},   {CVIDataType::Float64, CVIStoredDataType::Float64},
};

// The colour space is held as a raw integer because the combinations with alpha flags have no
// enumerator of their own.
struct StoredSchemePair {
  uint32_t colorSpace;
  CVIStoredColorScheme stored;
};
// Alpha is part of the key here, so each base space needs one row for each flag value.
// Multispectral has only the row without alpha, and with a flag set it has no stored code.
const StoredSchemePair kStoredSchemes[] = {
    {769, CVIStoredColorScheme::RGB},
    {1026, CVIStoredColorScheme::CMYK},
    {257, CVIStoredColorScheme::Grayscale},
    {65281, CVIStoredColorScheme::Multispectral},
    {257 | 0x10000, CVIStoredColorScheme::GrayscaleAlpha},
    {257 | 0x30000, CVIStoredColorScheme::GrayscaleAlphaAlt},
    {769 | 0x10000, CVIStoredColorScheme::RGBAlpha},
    {769 | 0x30000, CVIStoredColorScheme::RGBAlphaAlt},
    {1026 | 0x10000, CVIStoredColorScheme::CMYKAlpha},
    {1026 | 0x30000, CVIStoredColorScheme::CMYKAlphaAlt},
};

}  // namespace

CVIMetadataDataType toMetadataDataType(CVIDataType type) {
  for (const MetaTypePair& p : kMetaTypes)
    if (p.image == type) return p.meta;
  return CVIMetadataDataType::Invalid;
}

CVIDataType toImageDataType(CVIMetadataDataType type) {
  for (const MetaTypePair& p : kMetaTypes)
    if (p.meta == type) return p.image;
  return CVIDataType::Invalid;
}

// Code 0 is a real stored type, Uint8, so callers must go by the returned bool and not by a
// non-zero value.
bool storedDataTypeFromCode(uint32_t code, CVIStoredDataType& out) {
  for (const StoredTypePair& p : kStoredTypes) {
    if (storedDataTypeCode(p.stored) == code) {
      out = p.stored;
      return true;
    }
  }
  return false;
}

bool storedColorSchemeFromCode(uint32_t code, CVIStoredColorScheme& out) {
  for (const StoredSchemePair& p : kStoredSchemes) {
    if (storedColorSchemeCode(p.stored) == code) {
      out = p.stored;
      return true;
    }
  }
  return false;
}

bool toStoredDataType(CVIDataType type, CVIStoredDataType& out) {
  for (const StoredTypePair& p : kStoredTypes) {
    if (p.image == type) {
      out = p.stored;
      return true;
    }
  }
  return false;
}

// Matches on colour space and flags together: 257 | 0x10000 = 65793 gives GrayscaleAlpha and 257 |
// 0x30000 = 196865 gives GrayscaleAlphaAlt. With only 0x20000 set nothing matches and the result
// is false.
bool toStoredColorScheme(CVIColorSpace cs, CVIStoredColorScheme& out) {
  for (const StoredSchemePair& p : kStoredSchemes) {
    if (p.colorSpace == colorSpaceCode(cs)) {
      out = p.stored;
      return true;
    }
  }
  return false;
}

CVIDataType toImageDataType(CVIStoredDataType type) {
  for (const StoredTypePair& p : kStoredTypes)
    if (p.stored == type) return p.image;
  return CVIDataType::Invalid;
}

// The result keeps its alpha flags, so RGBAlpha comes back as 66305 and not as plain RGB.
CVIColorSpace toImageColorSpace(CVIStoredColorScheme scheme) {
  for (const StoredSchemePair& p : kStoredSchemes)
    if (p.stored == scheme) return static_cast<CVIColorSpace>(p.colorSpace);
  return CVIColorSpace::Invalid;
}

namespace {

struct ClassicalPair {
  CVIClassicalType code;
  CVIMetadataDataType type;
};
// Unlike the pixel-type tables, this one carries Ascii. The numbers differ between the columns:
// Float32 is 6 in the block but 9 as a metadata type.
const ClassicalPair kClassicalTypes[] = {
    {CVIClassicalType::Uint8, CVIMetadataDataType::Uint8},     {CVIClassicalType::Uint16, CVIMetadataDataType::Uint16},
    {CVIClassicalType::Uint32, CVIMetadataDataType::Uint32},   {CVIClassicalType::Ascii, CVIMetadataDataType::Ascii},
    {CVIClassicalType::Float32, CVIMetadataDataType::Float32}, {CVIClassicalType::Float64, CVIMetadataDataType::Float64},
    {CVIClassicalType::Sint8, CVIMetadataDataType::Sint8},     {CVIClassicalType::Sint16, CVIMetadataDataType::Sint16},
    {CVIClassicalType::Sint32, CVIMetadataDataType::Sint32},
};

}  // namespace

// Check for Invalid before writing a record: its code is 0, which metadataTypeFromClassicalType
// can't turn back into a type.
CVIClassicalType classicalTypeFromMetadataType(CVIMetadataDataType type) {
  for (const ClassicalPair& p : kClassicalTypes)
    if (p.type == type) return p.code;
  return CVIClassicalType::Invalid;
}

// Takes the raw integer straight from the block and compares it with each row's code, so an
// unlisted number ends as Invalid without ever being cast to the enum.
CVIMetadataDataType metadataTypeFromClassicalType(uint32_t code) {
  for (const ClassicalPair& p : kClassicalTypes)
    if (classicalTypeCode(p.code) == code) return p.type;
  return CVIMetadataDataType::Invalid;
}

}  // namespace Corvane
