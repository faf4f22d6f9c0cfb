// The synthetic image of the test decoders: 8-bit RGB whose pixel (c, r) at
// full resolution is (c, r, c + r) modulo 256, served for scenes at
// magnification 1. The decoders fill requests with it, and tests check a
// decoded request against it, wherever the request went on its way.
#pragma once

#include <cstdint>

#include "foundation/com/CVvDecodeBufConfig.h"

namespace Corvane {
namespace testing {

inline uint8_t patternSample(int64_t column, int64_t row, int band) {
  return (uint8_t)(band == 0 ? column : band == 1 ? row : column + row);
}

// The raster properties of a width x height pattern image.
inline CVvRasterProps patternRasterProps(uint32_t width, uint32_t height) {
  CVvRasterProps props = {};
  props.size = sizeof(CVvRasterProps);
  props.caps = CVV_CAP_SUBSCENE | CVV_CAP_SAMPLE_MAP;
  props.width = width;
  props.height = height;
  props.colorSpace = engineColorSpaceCode(CVvColorSpace::RGB);
  props.samples = 3;
  props.bitsPerSample = 8;
  props.maxMag = 1.0;
  props.minMag = 1.0;
  return props;
}

// Fills the request's scene and marks it decoded.
inline void fillPattern(CVvDecodeBufConfig& config) {
  const int64_t cols = (int64_t)(config.width + 0.5), rows = (int64_t)(config.height + 0.5);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c)
      for (int b = 0; b < 3; ++b)
        *config.getSamplePtr(b, c, r) = patternSample(c + (int64_t)config.x, r + (int64_t)config.y, b);
  config.decoded = 1;
  config.state = CVV_STATE_DECODED;
}

// Whether every pixel of the request's scene is the pattern's.
inline bool showsPattern(const CVvDecodeBufConfig& config) {
  const int64_t cols = (int64_t)(config.width + 0.5), rows = (int64_t)(config.height + 0.5);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c)
      for (int b = 0; b < 3; ++b)
        if (*config.getSamplePtr(b, c, r) != patternSample(c + (int64_t)config.x, r + (int64_t)config.y, b))
          return false;
  return true;
}

}  // namespace testing
}  // namespace Corvane
