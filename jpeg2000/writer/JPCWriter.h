// The codestream writer of an image stage: the stage's pixels are read in
// the order of the tiles and encoded; its metadata and geo coordinates go
// into the uuid boxes. Grey, RGB and multispectral images (each with or
// without alpha) of 8-bit and 16-bit integer samples.
#pragma once

#include <cstdint>
#include <memory>

#include "imagepipeline/core/CVIImage.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "jpeg2000/writer/JPCWriterBase.h"

namespace Corvane {

class JPCWriter : public JPCWriterBase {
 public:
  // The stage is retained; the delegates and parameters are not owned.
  JPCWriter(CVIImageStage* image, CVIProgressDelegate* progress, CVIInterruptDelegate* interrupt,
            JPCWriterParams* params);
  ~JPCWriter() override;

  CV_STATUS initialize() override { return checkImage(); }
  // 8 when the uuid box writer cannot be made; 50903 for a data type other
  // than uint8, sint8, uint16 and sint16; 50902 for a colour space other
  // than grey, RGB and multispectral (alpha flags aside).
  CV_STATUS checkImage();
  CV_STATUS writeScene(const CVIScene& scene) override;

  CVIColorSpace getColorSpace() const override { return m_image->getColorSpace(); }
  CVIDataType getDataType() const override { return m_image->getDataType(); }
  uint16_t getNumBands() const override { return m_image->getNumBands(); }
  const CVIPixel& getPixelProps() const override { return m_image->getPixelProps(); }
  uint32_t getWidth() const override { return m_image->getWidth(); }
  uint32_t getHeight() const override { return m_image->getHeight(); }
  const CVIGeoCoord& getGeoCoord() const override { return m_image->getGeoCoord(); }
  int64_t getImageCost() const override;
  int32_t getStripHeight() const override { return m_image->getStripHeight(); }
  CV_STATUS setStripHeight(int32_t height) override { return m_image->setStripHeight(height); }
  CV_STATUS writeUUIDBoxes(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target, const JPCWriterParams& params,
                           int32_t codestreamIndex, bool withSystemBoxes) override;

  CVIImageStage* getImage() const { return m_image.get(); }
  // Caller boxes go through it; null before initialize.
  UUIDBoxWriter* getUUIDBoxWriter() const { return m_uuidWriter.get(); }

 private:
  CVIRefHolder<CVIImageStage> m_image;
  CVIProgressDelegate* m_progress;
  CVIInterruptDelegate* m_interrupt;
  std::unique_ptr<UUIDBoxWriter> m_uuidWriter;
};

}  // namespace Corvane
