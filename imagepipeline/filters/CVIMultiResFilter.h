// Presents the previous stage scaled by a factor per axis and readable at
// magnifications beyond its own: each read picks the nearest resolution the
// previous stage offers, reads from it and resamples.
#pragma once

#include <cstdint>
#include <memory>

#include "imagepipeline/core/CVIImageMixins.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIImageFilter.h"
#include "imagepipeline/filters/CVIResampler.h"

namespace Corvane {

enum : CV_STATUS {
  CV_FILTER_INVALID_ARGUMENT = 50203,  // "invalid argument"
  CV_FILTER_EMPTY_SCENE = 50232,       // "invalid or empty scene specified"
};

class CVIMultiResFilter
    : public CVIOverrideDimensions<CVIOverrideGeoCoord<CVIOverrideMagnification<CVIImageFilter>>> {
 public:
  enum ReadMode : int32_t {
    MODE_STREAMING = 1,   // two source strips at a time, never a row twice
    MODE_DIRECT = 2,      // the caller's buffer goes to the previous stage
    MODE_ROW_BY_ROW = 3,  // a read of its own per output row
    MODE_SINGLE_STRIP = 4,
  };

  // Factors 0, no strips, nearest-neighbour kernel once initialised; null
  // when out of memory.
  static CVIMultiResFilter* create();

  // Output pixels per previous-stage pixel along each axis; before
  // initialize when the axes differ.
  void setScaleFactors(double x, double y) {
    m_xScale = x;
    m_yScale = y;
  }
  double getXScaleFactor() const { return m_xScale; }
  double getYScaleFactor() const { return m_yScale; }

  // Factors still 0 become scale; size ceil(factor x size); resolutions
  // divided by the factors; magnification range widened to [minMag,
  // maxMag]; nearest-neighbour resampling.
  CV_STATUS initialize(CVIImageStage* previous, double scale, double minMag, double maxMag);
  // 1 nearest, 2 bilinear, 3 bicubic; 50203 when no resampler can be made
  // for the method and the data type.
  CV_STATUS setResampleMethod(int32_t method);
  int32_t getResampleMethod() const { return m_method; }

  // The read mode, source pixels per output pixel and the part of the
  // previous stage (at its magnification) a scene needs; false when it
  // maps to nothing.
  bool mapScene(const CVIScene& scene, int32_t& mode, double& xRatio, double& yRatio, CVIScene& source) const;

  CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override {
    return ownDimsAtMag(mag, width, height);
  }
  int64_t getReadCost(const CVIScene& scene) const override;
  bool getClippedScene(const CVIScene& in, CVIScene& out) const override;

  CV_STATUS decodeBegin(const CVIScene& scene) override;
  CV_STATUS decodeStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene) override;
  CV_STATUS decodeEnd() override;

  int32_t getReadMode() const { return m_mode; }

 protected:
  CVIMultiResFilter() {}
  ~CVIMultiResFilter() override;

 private:
  struct Strip {
    CVIScene scene;
    std::unique_ptr<CVISceneBuffer> buffer;
  };

  // Reads the previous stage's next strip into a new record.
  CV_STATUS takeSourceStrip(std::unique_ptr<Strip>& record);
  CV_STATUS makeRecord(std::unique_ptr<Strip>& record, const CVIScene& scene, uint32_t cols, uint32_t rows);
  CVIScene marginScene(const CVIScene& scene) const { return m_resampler->getSourceScene(scene, *getPreviousStage()); }

  double m_xScale = 0.0;
  double m_yScale = 0.0;
  int32_t m_mode = 0;
  double m_xRatio = 0.0;
  double m_yRatio = 0.0;
  CVIScene m_source;
  double m_currentRow = 0.0;
  int32_t m_sourceStrips = 0;
  int32_t m_outputStrips = 0;
  std::unique_ptr<Strip> m_upper;
  std::unique_ptr<Strip> m_lower;
  CVIResampler* m_resampler = nullptr;  // owned
  int32_t m_method = 0;
};

}  // namespace Corvane
