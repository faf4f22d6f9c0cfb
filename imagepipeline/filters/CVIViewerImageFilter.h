// Turns any image stage into one a display or an 8-bit export can take:
// 8-bit samples, grayscale or RGB (optionally in BGR order). It builds a
// short chain of the other filters in front of the stage and then acts as a
// plain filter over the head of that chain.
//
// Alpha: grayscale and RGB keep their alpha band (last, after BGR
// reordering too), since a display can blend it. The colour transformer has
// no alpha, so for the other colour spaces the alpha band is dropped before
// the conversion to RGB.
#pragma once

#include "imagepipeline/filters/CVIImageFilter.h"

namespace Corvane {

class CVIViewerImageFilter : public CVIImageFilter {
 public:
  // Count 1; null when out of memory.
  static CVIViewerImageFilter* create();

  // Builds the chain: a dynamic-range filter to uint8 when the stage is not
  // uint8 or when stretchRange is set and its range does not span the type;
  // for multispectral stages a band selection of three bands as RGB, for
  // other spaces than grayscale and RGB a colour transformer to RGB; and
  // when bgrOrder is set on an RGB head, the bands reversed. Any filter's
  // error is returned at once: the half-built chain is released and no
  // previous stage is kept. 8 when a filter cannot be allocated.
  CV_STATUS initialize(CVIImageStage* stage, bool stretchRange, bool bgrOrder);

 private:
  CVIViewerImageFilter() {}
};

}  // namespace Corvane
