/*
 * Grows a filter chain one link at a time: head names the last stage so far, each step asks it
 * what it delivers and, where that does not fit, sets a new filter over it and moves head on. The
 * order matters, since the colour step then works on 8-bit samples and the BGR step sees the RGB
 * that the colour step made. The base class is initialized last, over the final head.
 */
#include "imagepipeline/filters/CVIViewerImageFilter.h"

#include <new>
#include <vector>

#include "imagepipeline/filters/CVIBandSelectFilter.h"
#include "imagepipeline/filters/CVIColorTransformer.h"
#include "imagepipeline/filters/CVIDynamicRangeFilter.h"

namespace Corvane {

namespace {

// Puts a band selection of the head's bands in front of it.
CV_STATUS selectBands(CVIRefHolder<CVIImageStage>& head, const std::vector<uint16_t>& bands, CVIColorSpace cs) {
  // On success head holds the filter as well, so the release below only gives up the creation
  // reference. After a failed initialize that release drops the filter, and head still names the
  // old stage.
  CVIBandSelectFilter* f = CVIBandSelectFilter::create();
  if (f == nullptr) return CV_OUT_OF_MEMORY;
  CV_STATUS s = f->initialize(head.get(), bands.data(), (uint16_t)bands.size(), cs);
  if (s == CV_OK) head = f;
  f->release();
  return s;
}

}  // namespace

CVIViewerImageFilter* CVIViewerImageFilter::create() { return new (std::nothrow) CVIViewerImageFilter(); }

CV_STATUS CVIViewerImageFilter::initialize(CVIImageStage* stage, bool stretchRange, bool bgrOrder) {
  if (stage == nullptr) return CV_IMG_INVALID_ARGUMENT;
  CVIRefHolder<CVIImageStage> head(stage);
  CV_STATUS s = CV_OK;

  // 1. Eight bits.
  if (head->getDataType() != CVIDataType::Uint8 || (stretchRange && !head->isFullDynamicRange())) {
    CVIDynamicRangeFilter* f = CVIDynamicRangeFilter::create();
    if (f == nullptr) return CV_OUT_OF_MEMORY;
    s = f->initialize(head.get(), CVIDynamicRangeFilter::firstSampleValue(head->getMinDynamicRange()),
                      CVIDynamicRangeFilter::firstSampleValue(head->getMaxDynamicRange()), CVIDataType::Uint8);
    if (s == CV_OK) head = f;
    f->release();
    if (s != CV_OK) return s;
  }

  // 2. Grayscale or RGB.
  const CVIColorSpace cs = head->getColorSpace();
  const CVIColorSpace base = colorSpaceWithoutAlpha(cs);
  if (base == CVIColorSpace::Multispectral) {
    const uint16_t n = head->getNumBands();
    // RGB needs three bands, so a short stage repeats band 0: one band comes out as grey, two
    // bands use the first again as blue. Bands after the third are dropped.
    const std::vector<uint16_t> bands = n == 1 ? std::vector<uint16_t>{0, 0, 0}
                                        : n == 2 ? std::vector<uint16_t>{0, 1, 0}
                                                 : std::vector<uint16_t>{0, 1, 2};
    s = selectBands(head, bands, CVIColorSpace::RGB);
    if (s != CV_OK) return s;
  } else if (base != CVIColorSpace::RGB && base != CVIColorSpace::Grayscale) {
    if (base != cs) {
      // The conversions know no alpha: keep the colour bands only.
      const uint16_t colours = colorSpaceNumSamples(base);
      std::vector<uint16_t> bands;
      for (uint16_t b = 0; b < colours; ++b) bands.push_back(b);
      s = selectBands(head, bands, base);
      if (s != CV_OK) return s;
    }
    CVIColorTransformer* f = CVIColorTransformer::create();
    if (f == nullptr) return CV_OUT_OF_MEMORY;
    s = f->initialize(head.get(), CVIColorSpace::RGB, 3);
    if (s == CV_OK) head = f;
    f->release();
    if (s != CV_OK) return s;
  }

  // 3. BGR order; an alpha band stays last.
  if (bgrOrder && colorSpaceWithoutAlpha(head->getColorSpace()) == CVIColorSpace::RGB) {
    // Only the first three bands trade places. With four bands the list becomes 2, 1, 0, 3, so
    // alpha keeps its position.
    std::vector<uint16_t> bands = {2, 1, 0};
    for (uint16_t b = 3; b < head->getNumBands(); ++b) bands.push_back(b);
    s = selectBands(head, bands, head->getColorSpace());
    if (s != CV_OK) return s;
  }

  return CVIImageFilter::initialize(head.get());
}

}  // namespace Corvane
