/*
 * Derives sample sizes, signedness, sample counts and the need for byte reversal from the numeric
 * codes alone.
 */
#include "imagepipeline/core/CVIDataType.h"

namespace Corvane {

uint8_t dataTypeByteSize(CVIDataType type) {
  static const uint8_t kSizes[13] = {0, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8, 8, 16};
  int32_t code = static_cast<int32_t>(type);
  return (code >= 1 && code <= 12) ? kSizes[code] : 0;
}

bool isKnownDataType(CVIDataType type) {
  int32_t code = static_cast<int32_t>(type);
  return code >= 1 && code <= 10;
}

bool isSignedDataType(CVIDataType type) {
  switch (static_cast<int32_t>(type)) {
    case 2: case 4: case 6: case 7: case 8: case 10: case 11: case 12: return true;
    default: return false;
  }
}

uint8_t colorSpaceNumSamples(CVIColorSpace cs) {
  // RGB with alpha, 0x10301, has 3 in bits 8-15 and gains 1 for alpha, giving 4.
  uint32_t count = (colorSpaceCode(cs) >> 8) & 0xFFu;
  if (count == 0xFFu) return 0;
  return (uint8_t)(count + (colorSpaceHasAlpha(cs) ? 1 : 0));
}

bool needsByteSwap(CVIDataType type, int32_t byteOrder) {
  // Types of size 0 don't stop here; the byte order alone decides for them.
  if (dataTypeByteSize(type) == 1) return false;
  return byteOrder != 1 && byteOrder != 2;
}

}  // namespace Corvane
