/*
 * Gives each pixel a zeroed heap block of its own and copies it deeply, so two pixels never share
 * samples. Construction, copying and assignment allocate through one calloc helper, which the
 * destructor's std::free matches. A colour space without samples leaves the pointer null, and
 * copying then skips memcpy.
 */
#include "transformer/transforms/Pixel.h"

#include <cstdlib>
#include <cstring>

#include "foundation/support/CVStatus.h"

namespace Corvane {

namespace {

void* allocSamples(int n, int bytes) {
  if (n <= 0 || bytes <= 0) return nullptr;
  void* p = std::calloc((size_t)n, (size_t)bytes);
  if (p == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  return p;
}

}  // namespace

Pixel::Pixel(const ImageBufferInfo& desc, int bytesPerSample) : m_info(desc), m_bytesPerSample(bytesPerSample) {
  m_numSamples = samplesOfColorSpace(desc.getColorSpace());
  m_info.setOrder(XformOrder::PixelInterleaved);
  m_info.setSamplesPerPixel(m_numSamples);
  m_info.setSampleMap(nullptr);
  m_samples = allocSamples(m_numSamples, m_bytesPerSample);
}

Pixel::Pixel(const Pixel& other)
    : m_info(other.m_info), m_numSamples(other.m_numSamples), m_bytesPerSample(other.m_bytesPerSample) {
  m_samples = allocSamples(m_numSamples, m_bytesPerSample);
  if (m_samples) std::memcpy(m_samples, other.m_samples, (size_t)m_numSamples * m_bytesPerSample);
}

Pixel& Pixel::operator=(const Pixel& other) {
  if (this == &other) return *this;
  // The new block is complete before the old one is released, so a failed allocation leaves this
  // pixel as it was.
  void* fresh = allocSamples(other.m_numSamples, other.m_bytesPerSample);
  if (fresh) std::memcpy(fresh, other.m_samples, (size_t)other.m_numSamples * other.m_bytesPerSample);
  // Until the swap below, fresh has no owner, so a throwing description copy must free it here.
  try {
    m_info = other.m_info;
  } catch (...) {
    std::free(fresh);
    throw;
  }
  std::free(m_samples);
  m_samples = fresh;
  m_numSamples = other.m_numSamples;
  m_bytesPerSample = other.m_bytesPerSample;
  return *this;
}

Pixel::~Pixel() { std::free(m_samples); }

}  // namespace Corvane
