// Helpers of the transform library tests: descriptions in one call, and a
// run of a transformer over a small buffer of pixels.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "transformer/transforms/ImageBufferInfo.h"
#include "transformer/transforms/ImageTransformer.h"
#include "transformer/transforms/TransformStatus.h"

namespace xformtest {

using namespace Corvane;

// A pixel-interleaved description: colour space, sample type, bits, and
// optionally the samples per pixel and the map (identity when empty).
inline ImageBufferInfo info(int32_t colorSpace, int32_t sampleType, int32_t bits, int32_t samplesPerPixel = 0,
                            std::vector<int32_t> map = {}) {
  ImageBufferInfo d;
  d.setColorSpace(colorSpace);
  d.setSampleType(sampleType);
  d.setBitsPerSample(bits);
  if (samplesPerPixel > 0) d.setSamplesPerPixel(samplesPerPixel);
  if (!map.empty()) d.setSampleMap(map.data());
  return d;
}

template <class T>
constexpr int32_t typeCode() {
  return SampleTypeCode<T>::value;
}

// Runs t over one row of pixels: src holds the input samples (the input
// description's samplesPerPixel per pixel); the output has as many pixels,
// each dst.getSamplesPerPixel() samples, prefilled with fill.
template <class D, class S>
std::vector<D> runRow(ImageTransformer& t, const ImageBufferInfo& dst, const ImageBufferInfo& src, std::vector<S> in,
                      D fill = D(0)) {
  const int pixels = (int)in.size() / src.getSamplesPerPixel();
  std::vector<D> out((size_t)pixels * dst.getSamplesPerPixel(), fill);
  t.setInput(in.data(), pixels, 1, (int)(in.size() * sizeof(S)), src);
  t.setOutput(out.data(), pixels, 1, (int)(out.size() * sizeof(D)), dst);
  t.transform();
  return out;
}

// The status a call throws as CVUtilException; 0 when it throws nothing.
template <class F>
CV_STATUS statusOf(F&& f) {
  try {
    f();
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  return 0;
}

}  // namespace xformtest
