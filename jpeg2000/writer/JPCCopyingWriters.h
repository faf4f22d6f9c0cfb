// The two writers that make a codestream from codestreams already coded.
//
// JPCMetadataEditor rewrites a JPEG 2000 image with new boxes around it: the
// source's codestream box content is copied byte for byte, so tiles,
// code-blocks, precincts, levels, layers and every coded byte stay exactly
// as they were. A source that cannot be read to the end of its codestream,
// or an output that takes fewer bytes, is an error (50006, 50005), never a
// success with a cut codestream.
//
// JPMultiCompWriter merges the bands of one codestream with a single grey
// band of a second one (the alpha band) into one codestream. The codec has
// no way to move coded code-blocks between codestreams, so both are decoded
// and the merged bands encoded again, one row of tiles at a time, with the
// main codestream's levels, code-blocks, progression order, precincts and
// colour transform. The result is lossless when both sources are
// reversible (5/3); when either is not, all components are coded with the
// 9/7 wavelet and lose what a second lossy coding loses. The codec takes one
// coding style for all components, so the alpha codestream's own
// code-block size, levels and wavelet are not kept for its component.
#pragma once

#include <cstdint>
#include <memory>

#include "imagepipeline/core/CVIImage.h"
#include "imagepipeline/core/CVIPixel.h"
#include "jpeg2000/codestream/JPCReader.h"
#include "jpeg2000/writer/JPCWriterBase.h"

namespace Corvane {

class JPCMetadataEditor : public JPCWriterBase {
 public:
  // The source is retained; the parameters are not owned.
  JPCMetadataEditor(JPCReader* source, JPCWriterParams* params);
  ~JPCMetadataEditor() override;

  // The band count, and the source's levels and code-block size in the
  // parameters (a refused size is ignored). 0.
  CV_STATUS initialize() override;
  // The source's codestream bytes into the codestream box, inside the
  // source's access bracket.
  CV_STATUS writeScene(const CVIScene& scene) override;
  CV_STATUS setSizParams(const CVIScene& scene) override;
  CV_STATUS setCodParams() override;

  CVIColorSpace getColorSpace() const override { return m_source->getColorSpace(); }
  CVIDataType getDataType() const override { return m_source->getDataType(); }
  uint16_t getNumBands() const override { return m_bands; }
  const CVIPixel& getPixelProps() const override { return m_source->getPixelProps(); }
  uint32_t getWidth() const override { return m_source->getWidth(); }
  uint32_t getHeight() const override { return m_source->getHeight(); }
  const CVIGeoCoord& getGeoCoord() const override { return m_source->getGeoCoord(); }
  int64_t getImageCost() const override { return 0; }
  // Asks the source, answers 0.
  int32_t getStripHeight() const override;
  CV_STATUS setStripHeight(int32_t) override { return CV_STATUS(2); }
  CV_STATUS writeUUIDBoxes(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target, const JPCWriterParams& params,
                           int32_t codestreamIndex, bool withSystemBoxes) override;

 protected:
  bool encodesPixels() const override { return false; }

 private:
  CVIRefHolder<JPCReader> m_source;
  uint16_t m_bands = 0;
};

class JPMultiCompWriter : public JPCWriterBase {
 public:
  // Both stages are retained; the parameters are not owned.
  JPMultiCompWriter(JPCReader* main, JPCReader* alpha, JPCWriterParams* params);
  ~JPMultiCompWriter() override;

  // 50923 unless the alpha stage is grey with the main stage's data type,
  // width and height, and every band of the main stage has the alpha
  // band's signedness.
  CV_STATUS initialize() override;
  CV_STATUS writeScene(const CVIScene& scene) override;
  CV_STATUS setCodParams() override;

  // By the total band count: 2 grey with alpha, 4 RGB with alpha, 1 none,
  // any other multispectral with alpha.
  CVIColorSpace getColorSpace() const override;
  CVIDataType getDataType() const override { return m_main->getDataType(); }
  uint16_t getNumBands() const override { return m_bands; }
  const CVIPixel& getPixelProps() const override;
  uint32_t getWidth() const override { return m_main->getWidth(); }
  uint32_t getHeight() const override { return m_main->getHeight(); }
  const CVIGeoCoord& getGeoCoord() const override { return m_main->getGeoCoord(); }
  int64_t getImageCost() const override { return 0; }
  int32_t getStripHeight() const override;
  CV_STATUS setStripHeight(int32_t) override { return CV_STATUS(2); }
  CV_STATUS writeUUIDBoxes(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target, const JPCWriterParams& params,
                           int32_t codestreamIndex, bool withSystemBoxes) override;

 private:
  CVIRefHolder<JPCReader> m_main;
  CVIRefHolder<JPCReader> m_alpha;
  uint16_t m_bands = 0;
  std::unique_ptr<CVIPixel> m_pixel;
};

}  // namespace Corvane
