// The pull-model image stage: readers, filters and decoders all present this
// interface, and callers read any scene of them strip by strip. Other
// components call stages through their vtable, so the order of the virtual
// functions below is a contract: never reorder or insert.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIImage.h"
#include "imagepipeline/core/CVIPixel.h"
#include "imagepipeline/core/CVIScene.h"

namespace Corvane {

class CVIGeoCoord;
class CVIMetadataDatabase;
class CVISceneBuffer;
class CVIMaskSource;

// Told the fraction of a read done (0 at the start, the rows before each
// strip, 1 at the end); a non-zero status ends the read with that status.
// Owned by the caller; stages keep only the pointer.
class CVIProgressDelegate {
 public:
  virtual CV_STATUS report(float fraction) = 0;

 protected:
  ~CVIProgressDelegate() {}
};

// Asked before each progress report whether to go on; a non-zero status
// ends the read with that status.
class CVIInterruptDelegate {
 public:
  virtual CV_STATUS check() = 0;

 protected:
  ~CVIInterruptDelegate() {}
};

class CVIImageStage : public CVIImage {
 public:
  CVIImageStage() {}
  ~CVIImageStage() override;

  virtual bool isSelective() const = 0;
  // The source of the masks of valid pixels, or null when every pixel is.
  virtual CVIMaskSource* getPixelMask() const = 0;
  virtual void setProgressDelegate(CVIProgressDelegate* delegate) = 0;
  virtual CVIProgressDelegate* getProgressDelegate() const = 0;
  virtual void setInterruptDelegate(CVIInterruptDelegate* delegate) = 0;
  virtual CVIInterruptDelegate* getInterruptDelegate() const = 0;
  // The read protocol: readBegin (validates the scene, splits it into
  // strips, decodeBegin), readStrip per strip in order (decodeStrip),
  // readEnd (decodeEnd). Delegates are told the progress after each step.
  virtual CV_STATUS readBegin(const CVIScene& scene);
  virtual CV_STATUS readStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene);
  virtual CV_STATUS readEnd();
  virtual int32_t getStripHeight() const = 0;
  virtual CV_STATUS setStripHeight(int32_t height) = 0;
  // Kilobytes a read of the scene produces.
  virtual int64_t getReadCost(const CVIScene& scene) const = 0;
  virtual bool getClippedScene(const CVIScene& in, CVIScene& out) const = 0;
  virtual CV_STATUS setBackgroundPixel(const CVIPixel* pixel) = 0;
  virtual CV_STATUS setNoDataPixel(const CVIPixel* pixel) = 0;
  virtual CV_STATUS setGeoCoord(const CVIGeoCoord& geo) = 0;
  virtual CV_STATUS setDynamicRange(const CVIPixel& min, const CVIPixel& max) = 0;
  virtual CV_STATUS setPrecision(uint8_t bits) = 0;
  virtual CV_STATUS setPixelLookupTable(const CVIPixelLookupTable* table) = 0;
  virtual CV_STATUS setMetadata(const CVIMetadataDatabase* database) = 0;
  // What a concrete stage supplies: prepare a read of the scene, fill one
  // strip buffer, finish.
  virtual CV_STATUS decodeBegin(const CVIScene& scene) = 0;
  virtual CV_STATUS decodeStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene) = 0;
  virtual CV_STATUS decodeEnd() = 0;

  // The whole read of a scene into the caller's buffer, strip by strip
  // through windows of it; readEnd runs on every path after readBegin.
  CV_STATUS read(const CVIScene& scene, CVISceneBuffer& buffer);
  // 50027 when the buffer window is smaller than the scene, else the pixel
  // props comparison (50016, 50017, 50018).
  CV_STATUS checkBuffer(const CVIScene& scene, const CVISceneBuffer& buffer) const;
  // 50015 magnification outside the range (or not a number), 50013 nothing
  // of the scene on the image, 50014 the scene leaves the image by more
  // than the rounding of its edges, 50012 a scene too large for the
  // integer pixel forms.
  CV_STATUS validateScene(const CVIScene& scene) const;
  // Of the read in progress (0 strips / an empty scene without one).
  int32_t getNumStrips() const;
  CVIScene getStripScene(int32_t i) const;
  // Fills the scene's rows and columns of every band, from the buffer
  // window's first sample, with sample b of the pixel in band b. 50001 for
  // a pixel type without a fixed sample width (mixed, 64-bit integers,
  // opaque); 50018 when the pixel has fewer samples than the buffer bands.
  static CV_STATUS fillWithPixel(const CVIScene& scene, CVISceneBuffer& buffer, const CVIPixel& pixel);
  // fillWithPixel with the background pixel; nothing without one.
  CV_STATUS fillBackground(const CVIScene& scene, CVISceneBuffer& buffer) const;

 protected:
  // Interrupt delegate first, then the progress delegate; the first
  // non-zero status is returned.
  CV_STATUS notifyDelegates(double fraction);
  const CVIStripedScene* getReadState() const { return m_readState; }

 private:
  void deleteReadState();

  CVIStripedScene* m_readState = nullptr;
};

}  // namespace Corvane
