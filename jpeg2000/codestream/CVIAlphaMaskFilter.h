// Turns an alpha band into no-data pixels: the stage after a JPEG 2000
// reader whose colour space carries an alpha flag. The filter serves the
// reader's bands without the last one (the alpha) under the colour space
// without its alpha flags; wherever the alpha sample is below the threshold
// every band of the pixel takes the filter's no-data value (0 without a
// no-data pixel). A stage without alpha reads straight through.
//
// The comparison is made in the bands' own data type, so the threshold
// means the same for 8-bit, 16-bit and floating-point alpha.
#pragma once

#include <cstdint>

#include "imagepipeline/core/CVIImageMixins.h"
#include "imagepipeline/filters/CVIImageFilter.h"

namespace Corvane {

class CVIAlphaMaskFilter : public CVIOverridePixelProps<CVIOverrideBackgroundPixel<CVIImageFilter>> {
 public:
  static constexpr int32_t kDefaultThreshold = 127;

  // Count 1; null when out of memory.
  static CVIAlphaMaskFilter* create();

  // previous is retained. Its background, no-data and dynamic-range pixels
  // are kept without the alpha band.
  CV_STATUS initialize(CVIImageStage* previous, int32_t threshold);
  // 50201 for a data type it cannot compare.
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& stripScene) override;

  bool hasAlpha() const { return m_hasAlpha; }
  int32_t getThreshold() const { return m_threshold; }

 protected:
  CVIAlphaMaskFilter() {}

 private:
  bool m_hasAlpha = false;
  int32_t m_threshold = kDefaultThreshold;
};

}  // namespace Corvane
