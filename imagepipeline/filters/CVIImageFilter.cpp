/*
 * Links a filter to the stage above it in the pull chain and answers every call by asking that
 * stage. The link is a counted reference taken by initialize and dropped by releasePreviousStage
 * or the destructor, so the forwarding calls are valid only between the two. Reads travel from
 * decodeBegin, decodeStrip and decodeEnd to the previous stage's readBegin, readStrip and readEnd.
 * Setters take the same path and therefore change the previous stage, not the filter.
 */
#include "imagepipeline/filters/CVIImageFilter.h"

#include "imagepipeline/core/CVIScene.h"

namespace Corvane {

CVIImageFilter::~CVIImageFilter() { releasePreviousStage(); }

CV_STATUS CVIImageFilter::initialize(CVIImageStage* previous) {
  // A null stage is accepted and stored, but the forwarding methods would then dereference it.
  if (previous != nullptr) previous->retain();
  m_previousStage = previous;
  return CV_OK;
}

void CVIImageFilter::releasePreviousStage() {
  CVIImageStage* previous = m_previousStage;
  // The field is cleared before the release, so a second call, such as the destructor's after an
  // explicit release, finds null and does not drop the reference twice.
  m_previousStage = nullptr;
  if (previous != nullptr) previous->release();
}

CV_STATUS CVIImageFilter::ownDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  // getWidth and getHeight are virtual, so a subclass that overrides them gets its own size scaled
  // here: 1001 columns at 0.25 give 250.25, rounded up to 251.
  return dimsAtMag(getWidth(), getHeight(), mag, width, height);
}

uint32_t CVIImageFilter::getWidth() const { return m_previousStage->getWidth(); }
uint32_t CVIImageFilter::getHeight() const { return m_previousStage->getHeight(); }
CV_STATUS CVIImageFilter::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
  // This does not go through ownDimsAtMag. A subclass that overrides only the width and height
  // must override this too, or it reports the previous stage's size at each magnification.
  return m_previousStage->getDimsAtMag(mag, width, height);
}
const CVIPixel& CVIImageFilter::getPixelProps() const { return m_previousStage->getPixelProps(); }
const CVIPixel* CVIImageFilter::getBackgroundPixel() const { return m_previousStage->getBackgroundPixel(); }
const CVIPixel* CVIImageFilter::getNoDataPixel() const { return m_previousStage->getNoDataPixel(); }
const CVIPixelLookupTable* CVIImageFilter::getPixelLookupTable() const {
  return m_previousStage->getPixelLookupTable();
}
const CVIPixel& CVIImageFilter::getMinDynamicRange() const { return m_previousStage->getMinDynamicRange(); }
const CVIPixel& CVIImageFilter::getMaxDynamicRange() const { return m_previousStage->getMaxDynamicRange(); }
const CVIGeoCoord& CVIImageFilter::getGeoCoord() const { return m_previousStage->getGeoCoord(); }
bool CVIImageFilter::isGeoCoordImplicit() const { return m_previousStage->isGeoCoordImplicit(); }
const CVIMetadataDatabase& CVIImageFilter::getMetadata() const { return m_previousStage->getMetadata(); }
double CVIImageFilter::getMinMagnification() const { return m_previousStage->getMinMagnification(); }
double CVIImageFilter::getMaxMagnification() const { return m_previousStage->getMaxMagnification(); }
bool CVIImageFilter::isSelective() const { return m_previousStage->isSelective(); }
CVIMaskSource* CVIImageFilter::getPixelMask() const { return m_previousStage->getPixelMask(); }
void CVIImageFilter::setProgressDelegate(CVIProgressDelegate* delegate) {
  m_previousStage->setProgressDelegate(delegate);
}
CVIProgressDelegate* CVIImageFilter::getProgressDelegate() const { return m_previousStage->getProgressDelegate(); }
void CVIImageFilter::setInterruptDelegate(CVIInterruptDelegate* delegate) {
  m_previousStage->setInterruptDelegate(delegate);
}
CVIInterruptDelegate* CVIImageFilter::getInterruptDelegate() const {
  return m_previousStage->getInterruptDelegate();
}
int32_t CVIImageFilter::getStripHeight() const { return m_previousStage->getStripHeight(); }
CV_STATUS CVIImageFilter::setStripHeight(int32_t height) { return m_previousStage->setStripHeight(height); }
int64_t CVIImageFilter::getReadCost(const CVIScene& scene) const { return m_previousStage->getReadCost(scene); }
bool CVIImageFilter::getClippedScene(const CVIScene& in, CVIScene& out) const {
  return m_previousStage->getClippedScene(in, out);
}
CV_STATUS CVIImageFilter::setBackgroundPixel(const CVIPixel* pixel) {
  // Anyone else holding the previous stage sees the new value as well; a filter that needs a
  // private value has to override both the setter and the getter.
  return m_previousStage->setBackgroundPixel(pixel);
}
CV_STATUS CVIImageFilter::setNoDataPixel(const CVIPixel* pixel) { return m_previousStage->setNoDataPixel(pixel); }
CV_STATUS CVIImageFilter::setGeoCoord(const CVIGeoCoord& geo) { return m_previousStage->setGeoCoord(geo); }
CV_STATUS CVIImageFilter::setDynamicRange(const CVIPixel& min, const CVIPixel& max) {
  return m_previousStage->setDynamicRange(min, max);
}
CV_STATUS CVIImageFilter::setPrecision(uint8_t bits) { return m_previousStage->setPrecision(bits); }
CV_STATUS CVIImageFilter::setPixelLookupTable(const CVIPixelLookupTable* table) {
  return m_previousStage->setPixelLookupTable(table);
}
CV_STATUS CVIImageFilter::setMetadata(const CVIMetadataDatabase* database) {
  return m_previousStage->setMetadata(database);
}

// The scene goes up unchanged, so a subclass that shifts or scales coordinates must convert it
// here and in decodeStrip alike.
CV_STATUS CVIImageFilter::decodeBegin(const CVIScene& scene) { return m_previousStage->readBegin(scene); }
CV_STATUS CVIImageFilter::decodeStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene) {
  return m_previousStage->readStrip(stripBuffer, stripScene);
}
CV_STATUS CVIImageFilter::decodeEnd() { return m_previousStage->readEnd(); }

}  // namespace Corvane
