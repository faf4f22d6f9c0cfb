// The component layer's codes for colour spaces, data types and interleaving
// orders, as they travel in the records between components. The maps to the
// imaging library's codes live with the imaging library
// (imagepipeline/core/CVICodeMaps.h); this header needs nothing of it.
#pragma once

#include <cstdint>

namespace Corvane {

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

// How the samples of a buffer are interleaved.
enum class CVvOrder : int32_t {
  Pixel = 0,     // pixel after pixel, the samples of a pixel together
  Line = 1,      // each row holds all of sample 0, then all of sample 1 ...
  Band = 2,      // whole planes one after the other
};

constexpr int32_t engineDataTypeCode(CVvDataType t) { return static_cast<int32_t>(t); }
constexpr int32_t engineColorSpaceCode(CVvColorSpace cs) { return static_cast<int32_t>(cs); }
constexpr int32_t engineOrderCode(CVvOrder o) { return static_cast<int32_t>(o); }

// Bytes per sample of a component data type code: 1, 1, 2, 2, 4; 0 for a
// code outside the scheme.
constexpr int32_t getSampleSize(int32_t dataTypeCode) {
  switch (dataTypeCode) {
    case 0:
    case 1:
      return 1;
    case 2:
    case 3:
      return 2;
    case 10:
      return 4;
    default:
      return 0;
  }
}
constexpr int32_t getSampleSize(CVvDataType type) { return getSampleSize(engineDataTypeCode(type)); }

}  // namespace Corvane
