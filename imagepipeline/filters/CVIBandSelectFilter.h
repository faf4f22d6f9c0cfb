// An image whose bands are chosen bands of one or several source stages, in
// any order and with repeats, under a colour space of the caller's choice.
// A strip reads each source once, straight into the caller's bands; only a
// repeated band costs a row copy, and source bands that no output band uses
// land in a scratch buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/support/CVUtils.h"
#include "imagepipeline/core/CVIImageMixins.h"
#include "imagepipeline/filters/CVIImageFilter.h"

namespace Corvane {

class CVIBandSelectFilter
    : public CVIOverridePixelProps<CVIOverrideBackgroundPixel<CVIOverrideMetadata<CVIImageFilter>>> {
 public:
  // Count 1, no records; null when out of memory.
  static CVIBandSelectFilter* create();
  ~CVIBandSelectFilter() override;

  // Output band i takes band bands[i] (low 16 bits) of stages[i]; a null
  // stage gives a band of zeros. The first stage named becomes the
  // previous stage. 50231 for a band beyond its stage's band count, 50016
  // for a source of another data type than the first, 50003 when no band
  // names a stage.
  CV_STATUS initialize(CVIImageStage* const* stages, const int32_t* bands, uint16_t count, CVIColorSpace colorSpace);
  // Output band i takes band bands[i] of stage.
  CV_STATUS initialize(CVIImageStage* stage, const uint16_t* bands, uint16_t count, CVIColorSpace colorSpace);

  CV_STATUS decodeBegin(const CVIScene& scene) override;
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& stripScene) override;
  CV_STATUS decodeEnd() override;
  int32_t getStripHeight() const override;
  CV_STATUS setStripHeight(int32_t height) override;

  uint16_t getNumSources() const { return (uint16_t)m_sources.size(); }
  bool hasScratchBuffer() const { return m_scratch != nullptr; }

  enum class PixelKind { NoData, Background, Minimum, Maximum };
  // Every sample starts at its type's minimum (maximum for Maximum); each
  // output band with a source then takes the value of its source band in
  // that source's pixel of the kind, when the source has one.
  void gatherPixel(CVIPixel& pixel, PixelKind kind) const;

 protected:
  CVIBandSelectFilter() {}

 private:
  struct OutputBand {
    CVIImageStage* source;  // not counted: the source record holds it
    uint16_t sourceBand;
    int32_t firstUse;  // output band already receiving this source band, or -1
  };
  struct SourceRecord {
    CVIImageStage* stage;          // counted
    std::vector<int32_t> bandMap;  // per source band: the output band it goes to, or -1
  };

  CV_STATUS setup(uint16_t count, CVIColorSpace colorSpace);

  std::vector<OutputBand> m_outputBands;
  std::vector<SourceRecord> m_sources;
  CVByteBuffer* m_scratch = nullptr;  // owned; only when some source band goes unused
};

}  // namespace Corvane
