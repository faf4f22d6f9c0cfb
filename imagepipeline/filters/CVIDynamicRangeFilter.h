// Presents the previous stage in another sample data type: one scalar
// source range is mapped linearly onto the whole range of the output type
// (float32 output: -32768..32767), rounded and clamped, for every band. The
// decoder puts it first in its chain when the image's range does not span
// its type or the caller wants another type; the viewer chain uses it to
// bring any image to 8 bits.
#pragma once

#include <cstdint>

#include "imagepipeline/core/CVIImageMixins.h"
#include "imagepipeline/filters/CVIImageFilter.h"

namespace Corvane {

class CVIBandBufferSet;

class CVIDynamicRangeFilter : public CVIOverridePixelProps<CVIOverrideBackgroundPixel<CVIImageFilter>> {
 public:
  // Count 1, no band buffers; null when out of memory.
  static CVIDynamicRangeFilter* create();
  ~CVIDynamicRangeFilter() override;

  // Attaches previous (even when a later step fails), then: 50204 for an
  // output type without a range, 50201 for a source type other than
  // uint8, sint8, uint16, sint16 and float32. A range of 0 and 0 means the
  // previous stage's own (band 0 of its minimum and maximum pixels). The
  // filter's range, background and no-data pixels are the source's, mapped.
  CV_STATUS initialize(CVIImageStage* previous, double sourceMin, double sourceMax, CVIDataType outputType);

  // Straight through with the caller's buffer when nothing changes (same
  // type and the same range ends within 1e-5, or float32 to float32);
  // otherwise the strip is read into the band buffers and mapped into the
  // caller's window.
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& stripScene) override;

  // Maps a pixel's samples as a 1 x 1 strip.
  CV_STATUS convertPixel(CVIPixel& out, const CVIPixel& in) const;
  // Maps columns x rows of every band from source's window into
  // destination's window (each with its own row stride), by the two
  // buffers' data types; 50204 when either has no kernel.
  CV_STATUS convertStrip(CVISceneBuffer& destination, CVISceneBuffer& source, uint32_t columns, uint32_t rows) const;
  // Band 0 as a double for the five supported types; 0.0 otherwise.
  static double firstSampleValue(const CVIPixel& pixel);

  // The range of an output type; false for a type without one.
  static bool outputRange(CVIDataType type, double& outMin, double& outMax);

  double getSourceMin() const { return m_sourceMin; }
  double getSourceMax() const { return m_sourceMax; }

 protected:
  CVIDynamicRangeFilter() {}

 private:
  bool isPassThrough() const;

  double m_sourceMin = 0.0;
  double m_sourceMax = 0.0;
  double m_outputMin = 0.0;
  double m_outputMax = 0.0;
  CVIBandBufferSet* m_bandBuffers = nullptr;  // owned
};

}  // namespace Corvane
