// A window of the previous stage presented as an image of its own: the
// previous stage placed on a width x height canvas so that its pixel (x, y)
// lands on the canvas origin. The generation-3 writer puts one in front of
// its source when the scene to write is not the whole image.
#pragma once

#include <cstdint>

#include "imagepipeline/filters/CVIEmbeddedImage.h"

namespace Corvane {

class CVICropFilter : public CVIEmbeddedImage {
 public:
  // Null when out of memory.
  static CVICropFilter* create();

  // No background or no-data pixel of its own: the previous stage's are
  // used. Statuses of the embedded image pass through.
  CV_STATUS initialize(CVIImageStage* previous, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    return CVIEmbeddedImage::initialize(previous, width, height, -(double)x, -(double)y, nullptr, nullptr);
  }

 protected:
  CVICropFilter() {}
};

}  // namespace Corvane
