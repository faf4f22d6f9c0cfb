// Growable strip memory, one buffer per band of a pixel, for stages and
// writers that read a strip of their source before converting it.
#pragma once

#include <cstdint>

#include "foundation/support/CVUtils.h"
#include "imagepipeline/core/CVIPixel.h"

namespace Corvane {

class CVIBandBufferSet {
 public:
  // Copies the pixel and makes one empty buffer per sample; throws
  // CVUtilException(8) when out of memory.
  explicit CVIBandBufferSet(const CVIPixel& pixel);
  ~CVIBandBufferSet();
  CVIBandBufferSet(const CVIBandBufferSet&) = delete;
  CVIBandBufferSet& operator=(const CVIBandBufferSet&) = delete;

  // Sizes buffer i to samplesPerBand samples of sample i's type; true only
  // when every buffer holds that memory (true for a pixel without samples).
  // A size beyond 4 GiB per band is refused (false).
  bool reserve(uint32_t samplesPerBand);
  void fill(uint8_t value);

  const CVIPixel& getPixel() const { return *m_pixel; }
  uint16_t getCount() const { return m_count; }
  // The band data pointers after the last reserve, for a scene buffer to
  // lie over.
  void* const* getBandPointers() const { return m_bandPointers; }
  void* getBandPointer(uint16_t band) const { return band < m_count ? m_bandPointers[band] : nullptr; }
  // Some buffer moved during the last reserve.
  bool wasReallocated() const { return m_reallocated; }

 private:
  CVByteBuffer* m_buffers = nullptr;
  CVIPixel* m_pixel = nullptr;
  uint16_t m_count = 0;
  void** m_bandPointers = nullptr;
  bool m_reallocated = false;
};

}  // namespace Corvane
