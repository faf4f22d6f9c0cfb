// Presents the previous stage in another colour space: the nine
// conversions of CVIColorConversions, on uint8, uint16 and float32 samples,
// or a pass-through when the colour space already is the one asked for.
// Dynamic range pixels are copied band by band, not converted; background
// and no-data pixels are converted.
#pragma once

#include <cstdint>

#include "imagepipeline/core/CVIImageMixins.h"
#include "imagepipeline/filters/CVIColorConversions.h"
#include "imagepipeline/filters/CVIImageFilter.h"

namespace Corvane {

class CVIBandBufferSet;

class CVIColorTransformer : public CVIOverridePixelProps<CVIOverrideBackgroundPixel<CVIImageFilter>> {
 public:
  // Count 1; null when out of memory.
  static CVIColorTransformer* create();
  ~CVIColorTransformer() override;

  // 50202 for a pair without a conversion (nothing attached), 50201 for a
  // sample type other than uint8, uint16, float32, 50215 when the source's
  // band count is not the one its colour space implies or targetBands is
  // not the target's; 8 when out of memory.
  CV_STATUS initialize(CVIImageStage* previous, CVIColorSpace target, uint16_t targetBands);

  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& stripScene) override;

  bool isPassThrough() const { return m_passThrough; }

  // Converts columns x rows pixels of source into destination, by the
  // destination's data type and the pair of the two buffers' colour
  // spaces: 50201 for another type, 50202 for a pair without a conversion.
  static CV_STATUS convertStrip(CVISceneBuffer& destination, CVISceneBuffer& source, uint32_t columns,
                                uint32_t rows);
  // One pixel the same way; 8 when out of memory.
  static CV_STATUS convertPixel(CVIPixel& out, const CVIPixel& in);
  // True for equal spaces and the pairs with a conversion.
  static bool isSupported(CVIColorSpace target, CVIColorSpace source);

 private:
  CVIColorTransformer() {}

  bool m_passThrough = false;
  CVIBandBufferSet* m_bandBuffers = nullptr;
};

}  // namespace Corvane
