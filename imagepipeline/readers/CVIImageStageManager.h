// The base of objects that hold several images (the images of one
// container) and make an image stage for each on request.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIImage.h"

namespace Corvane {

class CVIImageStage;

class CVIImageStageManager : public CVIReferenceCountedObject {
 public:
  // The stage of image index, retained for the caller (who releases it).
  virtual CV_STATUS createImageStage(int32_t index, CVIImageStage*& stage) = 0;

  int32_t getNumberOfImages() const { return m_numberOfImages; }

 protected:
  int32_t m_numberOfImages = 0;  // set by the subclass
};

}  // namespace Corvane
