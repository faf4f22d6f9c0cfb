// The base of every filter of the pull pipeline: a stage that takes its
// pixels from one previous stage and, unless a subclass answers itself,
// passes every question, setter and read straight to that stage. A filter
// that changes nothing therefore hands the caller's own buffer down and the
// reader fills it in place.
//
// Filters are made by a static create (count 1, null when out of memory;
// the caller turns null into 8) and set up by initialize, which attaches
// the previous stage first; on failure the caller releases the filter.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIImageStage.h"

namespace Corvane {

// Statuses of the filters.
enum : CV_STATUS {
  CV_FILTER_UNSUPPORTED_DATATYPE = 50201,            // "unsupported datatype"
  CV_FILTER_UNSUPPORTED_DATATYPE_TRANSFORM = 50204,  // "unsupported datatype transform"
  CV_FILTER_MEMORY = 50216,                          // "memory allocation failed"
  CV_FILTER_ILLEGAL_BAND = 50231,                    // "illegal band number"
};

class CVIImageFilter : public CVIImageStage {
 public:
  CVIImageFilter() {}
  // Releases the previous stage: a chain dies from its head downwards.
  ~CVIImageFilter() override;

  // Retains previous (when not null) and stores it. A stage attached before
  // is neither looked at nor released: concrete filters call this exactly
  // once, first, from their own initialize.
  CV_STATUS initialize(CVIImageStage* previous);
  // No new reference.
  CVIImageStage* getPreviousStage() const { return m_previousStage; }
  void releasePreviousStage();

  // Everything below forwards to the previous stage unchanged; nothing
  // tests for a missing one, since a filter is used only after initialize.
  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
  CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  const CVIPixel& getPixelProps() const override;
  const CVIPixel* getBackgroundPixel() const override;
  const CVIPixel* getNoDataPixel() const override;
  const CVIPixelLookupTable* getPixelLookupTable() const override;
  const CVIPixel& getMinDynamicRange() const override;
  const CVIPixel& getMaxDynamicRange() const override;
  const CVIGeoCoord& getGeoCoord() const override;
  bool isGeoCoordImplicit() const override;
  const CVIMetadataDatabase& getMetadata() const override;
  double getMinMagnification() const override;
  double getMaxMagnification() const override;
  bool isSelective() const override;
  CVIMaskSource* getPixelMask() const override;
  void setProgressDelegate(CVIProgressDelegate* delegate) override;
  CVIProgressDelegate* getProgressDelegate() const override;
  void setInterruptDelegate(CVIInterruptDelegate* delegate) override;
  CVIInterruptDelegate* getInterruptDelegate() const override;
  int32_t getStripHeight() const override;
  CV_STATUS setStripHeight(int32_t height) override;
  int64_t getReadCost(const CVIScene& scene) const override;
  bool getClippedScene(const CVIScene& in, CVIScene& out) const override;
  CV_STATUS setBackgroundPixel(const CVIPixel* pixel) override;
  CV_STATUS setNoDataPixel(const CVIPixel* pixel) override;
  CV_STATUS setGeoCoord(const CVIGeoCoord& geo) override;
  CV_STATUS setDynamicRange(const CVIPixel& min, const CVIPixel& max) override;
  CV_STATUS setPrecision(uint8_t bits) override;
  CV_STATUS setPixelLookupTable(const CVIPixelLookupTable* table) override;
  CV_STATUS setMetadata(const CVIMetadataDatabase* database) override;

  // The previous stage's readBegin, readStrip (same buffer, same strip
  // scene) and readEnd.
  CV_STATUS decodeBegin(const CVIScene& scene) override;
  CV_STATUS decodeStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene) override;
  CV_STATUS decodeEnd() override;

  // For the filters with dimensions of their own: ceil(mag x size) of this
  // stage's own getWidth and getHeight, without a magnification range test.
  CV_STATUS ownDimsAtMag(double mag, uint32_t& width, uint32_t& height) const;

 private:
  CVIImageStage* m_previousStage = nullptr;  // counted
};

}  // namespace Corvane
