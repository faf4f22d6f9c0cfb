// One pixel's samples on their own, outside any buffer: what a colour-table
// matcher is asked about. The description is forced to pixel order, the
// identity map and exactly as many samples per pixel as its colour space has
// samples, so sample i of the pixel is colour sample i.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transformer/transforms/ImageBufferInfo.h"

namespace Corvane {

class Pixel {
 public:
  Pixel(const Pixel& other);
  Pixel& operator=(const Pixel& other);
  virtual ~Pixel();

  const ImageBufferInfo& getInfo() const { return m_info; }
  int getNumSamples() const { return m_numSamples; }
  // Null when the colour space has no samples.
  const void* getSamples() const { return m_samples; }
  void* getSamples() { return m_samples; }

 protected:
  // Copies desc with the forced layout and allocates its samples, zeroed;
  // CVUtilException(8) when that fails.
  Pixel(const ImageBufferInfo& desc, int bytesPerSample);

 private:
  ImageBufferInfo m_info;
  int m_numSamples = 0;
  int m_bytesPerSample = 0;
  void* m_samples = nullptr;
};

template <class T>
class TypedPixel : public Pixel {
 public:
  // Sample i is copied from source[map[i]], with desc's map, when a source
  // pixel is given; otherwise the samples are 0.
  explicit TypedPixel(const ImageBufferInfo& desc, const T* source = nullptr) : Pixel(desc, (int)sizeof(T)) {
    if (source == nullptr) return;
    const int32_t* map = desc.getSampleMap();
    T* s = samples();
    for (int i = 0; i < getNumSamples(); ++i) s[i] = source[map[i]];
  }

  T* samples() { return static_cast<T*>(getSamples()); }
  const T* samples() const { return static_cast<const T*>(getSamples()); }
};

}  // namespace Corvane
