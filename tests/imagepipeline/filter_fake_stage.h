// A reader over an image held in memory that records what the pipeline
// asks of it: the strips it fills, the band planes it was handed, and its
// destruction in a shared log. Filter tests stack filters on it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "imagepipeline/core/CVIImageReader.h"
#include "imagepipeline/core/CVISceneBuffer.h"

namespace cvtest {

using namespace Corvane;

class FakeStage : public CVIImageReader {
 public:
  // Samples start at 0; the mapping is the implicit one.
  static FakeStage* make(uint32_t width, uint32_t height, const CVIPixel& props, std::vector<std::string>* log = nullptr,
                         const std::string& name = "reader") {
    FakeStage* s = new FakeStage();
    s->initFromImage(nullptr);
    s->setDimensions(width, height);
    s->setPixelProps(props);
    s->setDefaultGeoCoord();
    s->m_log = log;
    s->m_name = name;
    for (uint16_t b = 0; b < props.getNumBands(); ++b)
      s->m_planes.emplace_back((size_t)width * height * props.getSample(b).getBytesPerSample(), 0);
    return s;
  }
  ~FakeStage() override {
    if (m_log) m_log->push_back(m_name);
  }

  template <class T>
  void set(uint16_t band, uint32_t col, uint32_t row, T v) {
    std::memcpy(&m_planes[band][((size_t)row * getWidth() + col) * sizeof(T)], &v, sizeof(T));
  }
  // Every sample of the band from f(col, row).
  template <class T, class F>
  void fillBand(uint16_t band, F f) {
    for (uint32_t r = 0; r < getHeight(); ++r)
      for (uint32_t c = 0; c < getWidth(); ++c) set<T>(band, c, r, (T)f(c, r));
  }

  CV_STATUS decodeBegin(const CVIScene&) override {
    ++begins;
    return beginStatus;
  }
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override {
    ++strips;
    stripRows.push_back(strip.getNumRows());
    std::vector<void*> planes;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) planes.push_back(buffer.getWindowBandData(b));
    bandPlanes.push_back(planes);
    if (stripStatus != CV_OK) return stripStatus;
    const int32_t col0 = strip.getCol(), row0 = strip.getRow();
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
      const size_t bytes = (size_t)buffer.getBandBytes(b);
      uint8_t* dst = static_cast<uint8_t*>(buffer.getWindowBandData(b));
      for (int32_t y = 0; y < strip.getNumRows(); ++y)
        std::memcpy(dst + (size_t)y * buffer.getTotalNumCols() * bytes,
                    &m_planes[b][(((size_t)(row0 + y)) * getWidth() + col0) * bytes], (size_t)strip.getNumCols() * bytes);
    }
    return CV_OK;
  }
  CV_STATUS decodeEnd() override {
    ++ends;
    return CV_OK;
  }

  int begins = 0, strips = 0, ends = 0;
  std::vector<int32_t> stripRows;
  std::vector<std::vector<void*>> bandPlanes;  // per decodeStrip, per band
  CV_STATUS beginStatus = CV_OK, stripStatus = CV_OK;

 private:
  std::vector<std::vector<uint8_t>> m_planes;
  std::vector<std::string>* m_log = nullptr;
  std::string m_name;
};

// Holds one reference for the length of a test.
template <class T>
struct Held {
  explicit Held(T* p) : ptr(p) {}
  ~Held() {
    if (ptr) ptr->release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* operator->() const { return ptr; }
  T* get() const { return ptr; }
  T* ptr;
};

template <class T>
T sampleAt(const CVISceneBuffer& buf, uint16_t band, uint32_t col, uint32_t row) {
  T v;
  std::memcpy(&v,
              static_cast<const uint8_t*>(buf.getWindowBandData(band)) +
                  ((size_t)row * buf.getTotalNumCols() + col) * sizeof(T),
              sizeof(T));
  return v;
}

}  // namespace cvtest
