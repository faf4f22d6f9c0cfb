/*
 * Keeps a buffer description's sample map in step with its colour space. The colour-space code
 * alone determines the map's length, so no length is stored, and code that replaces the map must
 * have the matching code in place or compute the count from it. Copies are deep: each description
 * owns its own map.
 */
#include "transformer/transforms/ImageBufferInfo.h"

#include <algorithm>
#include <new>

#include "foundation/support/CVStatus.h"

namespace Corvane {

int bytesPerSampleType(int32_t sampleType) {
  switch (sampleType) {
    case XformSampleType::Uint8: return 1;
    case XformSampleType::Uint16: return 2;
    case XformSampleType::Bytes4: return 4;
    case XformSampleType::Float32: return 4;
    case XformSampleType::Bytes8: return 8;
    default: return 0;
  }
}

int samplesOfColorSpace(int code) {
  // For example, RGB is 769 = 3 * 256 + 1, giving 3; with either or both alpha flags it gives 4.
  int n = (code >> 8) & 0xFF;
  if (n == 0xFF) n = 0;
  if (code & XformColorSpace::AlphaFlags) ++n;
  return n;
}

namespace {

std::unique_ptr<int32_t[]> allocMap(int n) {
  if (n <= 0) return nullptr;
  int32_t* p = new (std::nothrow) int32_t[n];
  if (p == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  return std::unique_ptr<int32_t[]>(p);
}

}  // namespace

ImageBufferInfo::ImageBufferInfo() { setSampleMap(nullptr); }

ImageBufferInfo::ImageBufferInfo(const ImageBufferInfo& other)
    : m_order(other.m_order),
      m_colorSpace(other.m_colorSpace),
      m_bitsPerSample(other.m_bitsPerSample),
      m_samplesPerPixel(other.m_samplesPerPixel),
      m_alignment(other.m_alignment),
      m_sampleType(other.m_sampleType) {
  // Runs after the initialisers because setSampleMap takes the entry count from m_colorSpace.
  setSampleMap(other.m_sampleMap.get());
}

ImageBufferInfo& ImageBufferInfo::operator=(const ImageBufferInfo& other) {
  if (this == &other) return *this;
  // The map first: a failed allocation leaves this description unchanged.
  const int n = samplesOfColorSpace(other.m_colorSpace);
  std::unique_ptr<int32_t[]> map = allocMap(n);
  if (n > 0) std::copy(other.m_sampleMap.get(), other.m_sampleMap.get() + n, map.get());
  m_order = other.m_order;
  m_colorSpace = other.m_colorSpace;
  m_bitsPerSample = other.m_bitsPerSample;
  m_samplesPerPixel = other.m_samplesPerPixel;
  m_alignment = other.m_alignment;
  m_sampleType = other.m_sampleType;
  m_sampleMap = std::move(map);
  return *this;
}

ImageBufferInfo::~ImageBufferInfo() = default;

void ImageBufferInfo::setColorSpace(int32_t code) {
  m_colorSpace = code;
  const int n = samplesOfColorSpace(code);
  // The count otherwise only grows: going from CMYK to RGB keeps 4, so pixels stay four samples
  // apart with three mapped.
  if (m_samplesPerPixel < n || code == XformColorSpace::Grayscale) m_samplesPerPixel = n;
  setSampleMap(nullptr);
}

void ImageBufferInfo::setSampleMap(const int32_t* map) {
  const int n = samplesOfColorSpace(m_colorSpace);
  std::unique_ptr<int32_t[]> fresh = allocMap(n);
  // The old map is still alive here, so map may point into this object's own map.
  for (int i = 0; i < n; ++i) fresh[i] = map ? map[i] : i;
  m_sampleMap = std::move(fresh);
}

bool ImageBufferInfo::operator==(const ImageBufferInfo& other) const {
  if (m_order != other.m_order || m_colorSpace != other.m_colorSpace || m_bitsPerSample != other.m_bitsPerSample ||
      m_samplesPerPixel != other.m_samplesPerPixel || m_alignment != other.m_alignment)
    return false;
  // Colour spaces are equal by now, so one count fits both maps; at 0 neither null map is read.
  const int n = samplesOfColorSpace(m_colorSpace);
  for (int i = 0; i < n; ++i)
    if (m_sampleMap[i] != other.m_sampleMap[i]) return false;
  return true;
}

}  // namespace Corvane
