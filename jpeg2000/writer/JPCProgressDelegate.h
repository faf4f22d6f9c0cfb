// The progress of one part of a longer job: a report of x (0 to 1) of the
// part goes to the outer delegate as base + share x x. The codestream writer
// moves base and share on as it reads the image one region at a time.
#pragma once

#include "imagepipeline/core/CVIImageStage.h"

namespace Corvane {

class JPCProgressDelegate : public CVIProgressDelegate {
 public:
  explicit JPCProgressDelegate(CVIProgressDelegate* outer) : m_outer(outer) {}
  CV_STATUS report(float fraction) override {
    return m_outer != nullptr ? m_outer->report(base + share * fraction) : CV_OK;
  }

  float base = 0.0f;
  float share = 0.0f;

 private:
  CVIProgressDelegate* m_outer;
};

}  // namespace Corvane
