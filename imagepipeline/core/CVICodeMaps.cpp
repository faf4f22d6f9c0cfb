#include "imagepipeline/core/CVICodeMaps.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// Imaging library codes as raw integers
// ---------------------------------------------------------------------------

bool dataTypeFromCode(int32_t code, CVIDataType& out) {
  if (code < 0 || code > 12) return false;
  out = static_cast<CVIDataType>(code);
  return true;
}

bool colorSpaceFromCode(uint32_t code, CVIColorSpace& out) {
  if (code & ~(CVI_ALPHA_MASK | 0xFFFFu)) return false;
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
const DataTypePair kDataTypes[] = {
    {CVvDataType::Uint8, CVIDataType::Uint8, 1},
    {CVvDataType::Sint8, CVIDataType::Sint8, 1},
    {CVvDataType::Uint16, CVIDataType::Uint16, 2},
    {CVvDataType::Sint16, CVIDataType::Sint16, 2},
    {CVvDataType::Float32, CVIDataType::Float32, 4},
};

}  // namespace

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

}  // namespace Corvane
