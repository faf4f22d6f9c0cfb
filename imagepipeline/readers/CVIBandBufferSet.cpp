/*
 * Keeps one byte buffer per band of a privately copied pixel layout, plus a parallel array of raw
 * band pointers that are null until reserve sizes the buffers and refreshes them.
 */
#include "imagepipeline/readers/CVIBandBufferSet.h"

#include <new>

namespace Corvane {

CVIBandBufferSet::CVIBandBufferSet(const CVIPixel& pixel) {
  try {
    m_pixel = new CVIPixel(pixel);
    m_count = pixel.getNumBands();
    m_buffers = new CVByteBuffer[m_count == 0 ? 1 : m_count];
    m_bandPointers = new void*[m_count == 0 ? 1 : m_count]();
  } catch (const std::bad_alloc&) {
    // The destructor does not run when a constructor throws, so earlier allocations are freed
    // here; m_bandPointers comes last and needs no release.
    delete[] m_buffers;
    delete m_pixel;
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

CVIBandBufferSet::~CVIBandBufferSet() {
  delete[] m_bandPointers;
  delete[] m_buffers;
  delete m_pixel;
}

bool CVIBandBufferSet::reserve(uint32_t samplesPerBand) {
  bool ok = true;
  m_reallocated = false;
  for (uint16_t i = 0; i < m_count; ++i) {
    const uint64_t bytes = (uint64_t)samplesPerBand * (uint64_t)m_pixel->getSample(i).getBytesPerSample();
    // The cast below would wrap: 0x20000000 samples of 8 bytes would become 0. Such a band gets a
    // null pointer while later bands are still sized.
    if (bytes > 0xFFFFFFFFu) {
      ok = false;
      m_bandPointers[i] = nullptr;
      continue;
    }
    // An empty buffer may hold no block at all; that is no failure.
    const bool held = m_buffers[i].resize((uint32_t)bytes) || bytes == 0;
    if (m_buffers[i].wasReallocated()) m_reallocated = true;
    m_bandPointers[i] = m_buffers[i].data();
    if (!held) ok = false;
  }
  return ok;
}

void CVIBandBufferSet::fill(uint8_t value) {
  for (uint16_t i = 0; i < m_count; ++i) m_buffers[i].fill(value);
}

}  // namespace Corvane
