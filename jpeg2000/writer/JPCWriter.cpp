/*
 * Feeds the pixels of one image stage into the encoding loop of the base class. checkImage has to
 * run first: besides refusing images that cannot be coded, it makes the uuid box writer that
 * writeUUIDBoxes depends on. The stage then serves as the one source of encodeScene, with its
 * bands on the components from 0 up.
 */
#include "jpeg2000/writer/JPCWriter.h"

#include <new>

#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/writer/JPCWriterParams.h"

namespace Corvane {

JPCWriter::JPCWriter(CVIImageStage* image, CVIProgressDelegate* progress, CVIInterruptDelegate* interrupt,
                     JPCWriterParams* params)
    : JPCWriterBase(params), m_image(image), m_progress(progress), m_interrupt(interrupt) {}

JPCWriter::~JPCWriter() {}

CV_STATUS JPCWriter::checkImage() {
  if (!m_image) return CV_UTIL_NULL_POINTER;
  // Made before the type checks, so it exists even when the image is refused just after; a
  // repeated check replaces it.
  m_uuidWriter.reset(new (std::nothrow) UUIDBoxWriter(m_image.get()));
  if (!m_uuidWriter) return CV_OUT_OF_MEMORY;
  switch (m_image->getDataType()) {
    case CVIDataType::Uint8:
    case CVIDataType::Sint8:
    case CVIDataType::Uint16:
    case CVIDataType::Sint16: break;
    default: return CV_J2K_BAD_DATA_TYPE;
  }
  switch (colorSpaceWithoutAlpha(m_image->getColorSpace())) {
    case CVIColorSpace::Grayscale:
    case CVIColorSpace::RGB:
    case CVIColorSpace::Multispectral: return CV_OK;
    default: return CV_J2K_BAD_COLOR_SPACE;
  }
}

// The cost covers the whole image at magnification 1, whatever scene is written later.
int64_t JPCWriter::getImageCost() const {
  return m_image->getReadCost(CVIScene(0.0, 0.0, m_image->getWidth(), m_image->getHeight(), 1.0));
}

CV_STATUS JPCWriter::writeScene(const CVIScene& scene) {
  std::vector<EncodeSource> sources(1);
  sources[0].stage = m_image.get();
  return encodeScene(scene, sources, m_progress, m_interrupt);
}

CV_STATUS JPCWriter::writeUUIDBoxes(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target,
                                    const JPCWriterParams& params, int32_t codestreamIndex, bool withSystemBoxes) {
  // Still null when checkImage has not run.
  if (!m_uuidWriter) return CV_UTIL_NULL_POINTER;
  return m_uuidWriter->writeAll(parent, target, params, codestreamIndex, withSystemBoxes);
}

}  // namespace Corvane
