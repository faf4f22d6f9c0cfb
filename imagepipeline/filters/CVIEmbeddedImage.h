// Places the previous stage at a pixel offset inside a canvas and presents
// the canvas as an image; canvas pixels off the placed image are
// background. The decoder embeds an image in a canvas the size of a
// caller's scene, and the mosaic places each tile this way and merges its
// rows into the mosaic's strips.
#pragma once

#include <cstdint>

#include "imagepipeline/core/CVIImageMixins.h"
#include "imagepipeline/filters/CVIImageFilter.h"

namespace Corvane {

class CVIBandBufferSet;

class CVIEmbeddedImage
    : public CVIOverrideDimensions<CVIOverrideBackgroundPixel<CVIOverrideGeoCoord<CVIImageFilter>>> {
 public:
  // Offsets 0, merge mode 0, no strip buffers; null when out of memory.
  static CVIEmbeddedImage* create();

  // The previous stage's upper-left pixel lies at (xOffset, yOffset) of a
  // canvasWidth x canvasHeight canvas (full-resolution canvas pixels, may
  // be negative or fractional). A given background or no-data pixel must
  // match the previous stage (50016, 50017, 50018); when none is given the
  // previous stage's is used. The background is filled when there is one.
  CV_STATUS initialize(CVIImageStage* previous, uint32_t canvasWidth, uint32_t canvasHeight, double xOffset,
                       double yOffset, const CVIPixel* background, const CVIPixel* noData);
  // A given set replaces the current one (deleted when owned) and is only
  // borrowed; null makes an owned set unless one is owned already (8 when
  // out of memory).
  CV_STATUS setStripBuffers(CVIBandBufferSet* buffers);
  CV_STATUS setFillBackground(bool fill) {
    m_fillBackground = fill;
    return CV_OK;
  }
  CV_STATUS setMergeMethod(int32_t method) {
    m_mergeMethod = method;
    return CV_OK;
  }
  int32_t getMergeMethod() const { return m_mergeMethod; }
  bool getFillBackground() const { return m_fillBackground; }
  double getXOffset() const { return m_xOffset; }
  double getYOffset() const { return m_yOffset; }
  // The offsets in whole pixels at a magnification.
  int32_t xAt(double mag) const;
  int32_t yAt(double mag) const;

  // The canvas scene in source pixels, clipped to the source; false when
  // nothing is left.
  bool mapSceneToSource(const CVIScene& canvasScene, CVIScene& sourceScene) const;

  CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override {
    return ownDimsAtMag(mag, width, height);
  }
  int64_t getReadCost(const CVIScene& scene) const override;
  bool getClippedScene(const CVIScene& in, CVIScene& out) const override;

  CV_STATUS decodeBegin(const CVIScene& scene) override;
  CV_STATUS decodeStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene) override;
  CV_STATUS decodeEnd() override;

 protected:
  CVIEmbeddedImage() {}
  ~CVIEmbeddedImage() override;

  double m_xOffset = 0.0;
  double m_yOffset = 0.0;
  CVIScene m_scene;       // of the read in progress, canvas pixels
  CVIScene m_sourcePart;  // its part on the source, source pixels
  bool m_overlap = false;
  int32_t m_firstCountdown = 0;
  int32_t m_lastCountdown = 0;
  CVIBandBufferSet* m_stripBuffers = nullptr;
  bool m_ownsStripBuffers = false;
  bool m_fillBackground = false;
  int32_t m_mergeMethod = 0;
};

}  // namespace Corvane
