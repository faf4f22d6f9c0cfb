// A caller's pixel buffer as the transformers walk it: the buffer (not
// owned), its size, its description and its row distance, with the row and
// pixel iterators computed once when the raster is made, so that a walk
// only ever adds a row distance or a pixel step and never multiplies a row
// or column into an address.
//
// Addressing: row r starts rowBytes x r bytes after data; pixel c of a row
// starts c x step samples after the row's start, where the step is
// samplesPerPixel samples in pixel-interleaved order and 1 sample in the two
// others (there the sample map carries the distance to the other bands).
// The raster reads nothing itself: the caller guarantees that every pixel
// inside width x height, with every sample its map addresses, lies in the
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transformer/transforms/ImageBufferInfo.h"

namespace Corvane {

namespace RasterDetail {
// Byte arithmetic on addresses that may lie outside the buffer (the
// positions before the first row or pixel), kept out of pointer arithmetic.
template <class T>
inline T* offsetBytes(T* p, ptrdiff_t bytes) {
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + (uintptr_t)bytes);
}
}  // namespace RasterDetail

template <class T>
class PixelIterator {
 public:
  PixelIterator() = default;
  PixelIterator(T* p, int step) : m_p(p), m_step(step) {}

  T* get() const { return m_p; }
  int getStep() const { return m_step; }
  PixelIterator& operator++() {
    m_p = RasterDetail::offsetBytes(m_p, (ptrdiff_t)m_step * (ptrdiff_t)sizeof(T));
    return *this;
  }
  bool operator==(const PixelIterator& o) const { return m_p == o.m_p; }
  bool operator!=(const PixelIterator& o) const { return m_p != o.m_p; }

 private:
  T* m_p = nullptr;
  int m_step = 0;
};

template <class T>
class RowIterator {
 public:
  RowIterator() = default;
  RowIterator(T* row, ptrdiff_t rowBytes, int width, int step) : m_row(row), m_rowBytes(rowBytes), m_width(width), m_step(step) {
    placePixels();
  }

  T* get() const { return m_row; }
  ptrdiff_t getRowBytes() const { return m_rowBytes; }
  int getWidth() const { return m_width; }
  int getStep() const { return m_step; }

  // The first pixel, past the last, the last, and before the first.
  const PixelIterator<T>& begin() const { return m_first; }
  const PixelIterator<T>& end() const { return m_past; }
  const PixelIterator<T>& last() const { return m_last; }
  const PixelIterator<T>& beforeBegin() const { return m_before; }

  RowIterator& operator++() {
    m_row = RasterDetail::offsetBytes(m_row, m_rowBytes);
    placePixels();
    return *this;
  }
  bool operator==(const RowIterator& o) const { return m_row == o.m_row; }
  bool operator!=(const RowIterator& o) const { return m_row != o.m_row; }

 private:
  void placePixels() {
    const ptrdiff_t stepBytes = (ptrdiff_t)m_step * (ptrdiff_t)sizeof(T);
    m_first = PixelIterator<T>(m_row, m_step);
    m_past = PixelIterator<T>(RasterDetail::offsetBytes(m_row, stepBytes * m_width), m_step);
    m_last = PixelIterator<T>(RasterDetail::offsetBytes(m_row, stepBytes * ((ptrdiff_t)m_width - 1)), m_step);
    m_before = PixelIterator<T>(RasterDetail::offsetBytes(m_row, -stepBytes), m_step);
  }

  T* m_row = nullptr;
  ptrdiff_t m_rowBytes = 0;
  int m_width = 0;
  int m_step = 0;
  PixelIterator<T> m_first, m_past, m_last, m_before;
};

template <class T>
class Raster {
 public:
  // Null data, zero size, the default description, zeroed iterators.
  Raster() = default;
  // Copies the description (CVUtilException(8) when its map cannot be
  // copied) and computes the iterators.
  Raster(T* data, int width, int height, int rowBytes, const ImageBufferInfo& info)
      : m_data(data), m_width(width), m_height(height), m_info(info), m_rowBytes(rowBytes) {
    const int step = getPixelStep();
    // The last row and the position before the first use the row distance
    // rounded down to whole samples.
    const ptrdiff_t whole = (ptrdiff_t)(rowBytes / (int)sizeof(T)) * (ptrdiff_t)sizeof(T);
    T* past = RasterDetail::offsetBytes(data, (ptrdiff_t)height * rowBytes);
    m_firstRow = RowIterator<T>(data, rowBytes, width, step);
    m_pastRow = RowIterator<T>(past, rowBytes, width, step);
    m_lastRow = RowIterator<T>(RasterDetail::offsetBytes(past, -whole), rowBytes, width, step);
    m_beforeRow = RowIterator<T>(RasterDetail::offsetBytes(data, -whole), rowBytes, width, step);
  }

  T* getData() const { return m_data; }
  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  int getRowBytes() const { return m_rowBytes; }
  const ImageBufferInfo& getInfo() const { return m_info; }
  // Samples from one pixel to the next.
  int getPixelStep() const {
    return m_info.getOrder() == XformOrder::PixelInterleaved ? m_info.getSamplesPerPixel() : 1;
  }

  // The first row, past the last, the last, and before the first.
  const RowIterator<T>& begin() const { return m_firstRow; }
  const RowIterator<T>& end() const { return m_pastRow; }
  const RowIterator<T>& last() const { return m_lastRow; }
  const RowIterator<T>& beforeBegin() const { return m_beforeRow; }

 private:
  T* m_data = nullptr;
  int m_width = 0;
  int m_height = 0;
  ImageBufferInfo m_info;
  int m_rowBytes = 0;
  RowIterator<T> m_firstRow, m_pastRow, m_lastRow, m_beforeRow;
};

}  // namespace Corvane
