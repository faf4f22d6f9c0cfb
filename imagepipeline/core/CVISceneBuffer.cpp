/*
 * Builds band-plane buffers and windows onto them, and moves pixels between windows and caller
 * memory. Each constructor sets up the planes or borrows them, then calls setWindow, which caches
 * the address of each band's first window sample; the copies, transfers and byte swap start from
 * those addresses and step by the full plane row. Imports and exports share one set of templates,
 * with kExport choosing the direction. A buffer frees its planes only if it allocated them, so
 * windows and caller-supplied planes depend on their owner staying alive.
 */
#include "imagepipeline/core/CVISceneBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Corvane {

// ---------------------------------------------------------------------------
// Transfer kernels between a band's window and strided caller memory. One
// call moves a whole window; the loops hold no virtual call, allocation or
// size switch per sample.
// ---------------------------------------------------------------------------

namespace {

template <bool kExport, size_t S>
void stridedBand(uint8_t* plane, size_t planeRowBytes, uint8_t* ext, ptrdiff_t pixelStep, ptrdiff_t rowStep,
                 uint32_t cols, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* p = plane + (size_t)r * planeRowBytes;
    // The signed product lets rowStep be negative, for memory stored bottom row first; ext is then
    // the address of the window's first row, not the lowest address.
    uint8_t* e = ext + (ptrdiff_t)r * rowStep;
    if (pixelStep == (ptrdiff_t)S) {
      // Samples of the band lie together in caller memory too (line- or
      // band-interleaved): one block per row.
      if (kExport)
        std::memcpy(e, p, (size_t)cols * S);
      else
        std::memcpy(p, e, (size_t)cols * S);
      continue;
    }
    for (uint32_t c = 0; c < cols; ++c, p += S, e += pixelStep) {
      if (kExport)
        std::memcpy(e, p, S);
      else
        std::memcpy(p, e, S);
    }
  }
}

template <bool kExport>
void transferBand(uint8_t* plane, size_t planeRowBytes, int32_t bytes, uint8_t* ext, ptrdiff_t pixelStep,
                  ptrdiff_t rowStep, uint32_t cols, uint32_t rows) {
  // Chooses the sample size once per band, so that the loops inside run with a constant size.
  switch (bytes) {
    case 1: stridedBand<kExport, 1>(plane, planeRowBytes, ext, pixelStep, rowStep, cols, rows); break;
    case 2: stridedBand<kExport, 2>(plane, planeRowBytes, ext, pixelStep, rowStep, cols, rows); break;
    case 4: stridedBand<kExport, 4>(plane, planeRowBytes, ext, pixelStep, rowStep, cols, rows); break;
    case 8: stridedBand<kExport, 8>(plane, planeRowBytes, ext, pixelStep, rowStep, cols, rows); break;
    case 16: stridedBand<kExport, 16>(plane, planeRowBytes, ext, pixelStep, rowStep, cols, rows); break;
    default: break;  // a band of no bytes (invalid type) moves nothing
  }
}

// 8-bit pixels of NB bands packed together, bands in order (kDir 1) or
// reversed (kDir -1, e.g. BGR in memory with ext at the first pixel's
// band-0 byte).
template <bool kExport, int NB, int kDir>
void interleaved8(uint8_t* const* window, size_t planeRowBytes, uint8_t* ext, ptrdiff_t rowStep, uint32_t cols,
                  uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* p[NB];
    for (int b = 0; b < NB; ++b) p[b] = window[b] + (size_t)r * planeRowBytes;
    uint8_t* e = ext + (ptrdiff_t)r * rowStep;
    for (uint32_t c = 0; c < cols; ++c, e += NB) {
      // Bands are offsets from e, so with kDir -1 and ext at byte 2 of a BGR pixel, bands 0, 1 and
      // 2 use bytes 2, 1 and 0. The next pixel is still NB bytes further on.
      for (int b = 0; b < NB; ++b) {
        if (kExport)
          e[b * kDir] = p[b][c];
        else
          p[b][c] = e[b * kDir];
      }
    }
  }
}

template <bool kExport>
bool transferInterleaved8(uint16_t numBands, const int32_t* bytes, uint8_t* const* window, size_t planeRowBytes,
                          uint8_t* ext, ptrdiff_t pixelStep, ptrdiff_t rowStep, ptrdiff_t bandStep, uint32_t cols,
                          uint32_t rows) {
  // False means nothing was moved and the caller must use the general path. The pixel step must
  // equal the band count, so three bands in four-byte pixels are left to that path.
  if ((numBands != 3 && numBands != 4) || pixelStep != numBands || (bandStep != 1 && bandStep != -1)) return false;
  // One-byte samples are also what makes totalCols, passed by transferAll as planeRowBytes, a
  // correct row stride in bytes.
  for (uint16_t b = 0; b < numBands; ++b)
    if (bytes[b] != 1) return false;
  if (numBands == 3) {
    if (bandStep == 1)
      interleaved8<kExport, 3, 1>(window, planeRowBytes, ext, rowStep, cols, rows);
    else
      interleaved8<kExport, 3, -1>(window, planeRowBytes, ext, rowStep, cols, rows);
  } else {
    if (bandStep == 1)
      interleaved8<kExport, 4, 1>(window, planeRowBytes, ext, rowStep, cols, rows);
    else
      interleaved8<kExport, 4, -1>(window, planeRowBytes, ext, rowStep, cols, rows);
  }
  return true;
}

template <bool kExport>
void transferAll(uint16_t numBands, const int32_t* bytes, uint8_t* const* window, uint32_t totalCols, uint8_t* ext,
                 ptrdiff_t pixelStep, ptrdiff_t rowStep, ptrdiff_t bandStep, uint32_t cols, uint32_t rows) {
  if (cols == 0 || rows == 0) return;
  // Every band of an 8-bit pixel has the same row stride.
  if (transferInterleaved8<kExport>(numBands, bytes, window, totalCols, ext, pixelStep, rowStep, bandStep, cols,
                                    rows))
    return;
  // General path: one pass over the window per band, each starting bandStep bytes after the
  // previous band in caller memory.
  for (uint16_t b = 0; b < numBands; ++b)
    transferBand<kExport>(window[b], (size_t)totalCols * (size_t)bytes[b], bytes[b], ext + (ptrdiff_t)b * bandStep,
                          pixelStep, rowStep, cols, rows);
}

// Swaps in place through a local copy, which avoids any alignment demand on the planes. Only the
// window's columns change; p restarts from the row's start each time, skipping the samples outside
// the window.
template <class T, T (*kSwap)(T)>
void swapRows(uint8_t* window, size_t planeRowBytes, uint32_t cols, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* p = window + (size_t)r * planeRowBytes;
    for (uint32_t c = 0; c < cols; ++c, p += sizeof(T)) {
      T v;
      std::memcpy(&v, p, sizeof v);
      v = kSwap(v);
      std::memcpy(p, &v, sizeof v);
    }
  }
}
// Compiler builtins can only be called directly, so these wrappers supply real functions for the
// kSwap template argument.
uint16_t swap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

CV_STATUS CVISceneBuffer::checkSize(const CVIPixel& props, uint32_t totalCols, uint32_t totalRows, uint64_t* bytes) {
  const uint64_t samples = (uint64_t)totalCols * totalRows;  // < 2^64
  uint64_t sum = 0;
  for (uint16_t b = 0; b < props.getNumBands(); ++b) {
    uint64_t plane = 0;
    // The sum is tested after each band, before it can grow far. For 30000 x 30000 with three
    // one-byte bands it is 1.8e9 after two bands and 2.7e9 after the third, which exceeds
    // kMaxBytes and is refused.
    if (__builtin_mul_overflow(samples, (uint64_t)props.getSample(b).getBytesPerSample(), &plane) ||
        __builtin_add_overflow(sum, plane, &sum) || sum > kMaxBytes)
      return CV_IMG_SCENE_TOO_LARGE;
  }
  // Written only on success; a refused size leaves the caller's value as it was.
  if (bytes) *bytes = sum;
  return CV_OK;
}

CVISceneBuffer::CVISceneBuffer(const CVIPixel& props, uint32_t cols, uint32_t rows, void* const* bandPlanes) {
  initPlanes(props, cols, rows, 0, 0, cols, rows, bandPlanes);
}

CVISceneBuffer::CVISceneBuffer(const CVIPixel& props, uint32_t totalCols, uint32_t totalRows, uint32_t windowCol,
                               uint32_t windowRow, uint32_t windowCols, uint32_t windowRows,
                               void* const* bandPlanes) {
  initPlanes(props, totalCols, totalRows, windowCol, windowRow, windowCols, windowRows, bandPlanes);
}

void CVISceneBuffer::initPlanes(const CVIPixel& props, uint32_t totalCols, uint32_t totalRows, uint32_t windowCol,
                                uint32_t windowRow, uint32_t windowCols, uint32_t windowRows,
                                void* const* bandPlanes) {
  // Must come before any allocation: a throw here has nothing to free, and the size products
  // further down rely on the limit.
  CV_STATUS st = checkSize(props, totalCols, totalRows);
  if (st != CV_OK) throw CVUtilException(st);
  m_numBands = props.getNumBands();
  m_totalCols = totalCols;
  m_totalRows = totalRows;
  allocArrays(props);
  for (uint16_t b = 0; b < m_numBands; ++b) m_bytesPerSample[b] = props.getSample(b).getBytesPerSample();
  if (bandPlanes) {
    // Only the pointers are copied and m_ownsPlanes stays false, so freeAll leaves the caller's
    // planes alone.
    for (uint16_t b = 0; b < m_numBands; ++b) m_bandPlanes[b] = static_cast<uint8_t*>(bandPlanes[b]);
  } else {
    // Set before the first allocation so that freeAll releases the planes obtained so far if a
    // later one fails. The remaining entries are still null from allocArrays, and free accepts
    // null. The explicit freeAll is needed because the destructor does not run for an object whose
    // constructor throws.
    m_ownsPlanes = true;
    for (uint16_t b = 0; b < m_numBands; ++b) {
      // checkSize bounds the product; one byte at least keeps every plane a
      // distinct valid block.
      size_t bytes = (size_t)totalCols * totalRows * (size_t)m_bytesPerSample[b];
      m_bandPlanes[b] = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
      if (!m_bandPlanes[b]) {
        freeAll();
        throw CVUtilException(CV_OUT_OF_MEMORY);
      }
    }
  }
  // Cut the window at the planes' edge.
  uint32_t col = std::min(windowCol, totalCols), row = std::min(windowRow, totalRows);
  // The origin is cut first, so the subtractions cannot wrap below zero. With 100 total columns, a
  // window at 90 asking for 20 gets 10.
  setWindow(col, row, std::min(windowCols, totalCols - col), std::min(windowRows, totalRows - row));
}

CVISceneBuffer::CVISceneBuffer(const CVISceneBuffer& parent, uint32_t colOffset, uint32_t rowOffset, uint32_t cols,
                               uint32_t rows)
    : m_numBands(parent.m_numBands), m_totalCols(parent.m_totalCols), m_totalRows(parent.m_totalRows) {
  // Keeps the parent's plane starts and total sizes, not its window addresses, so row strides and
  // window positions stay relative to the whole planes even for a window of a window. m_ownsPlanes
  // stays false.
  allocArrays(*parent.m_pixelProps);
  for (uint16_t b = 0; b < m_numBands; ++b) {
    m_bandPlanes[b] = parent.m_bandPlanes[b];
    m_bytesPerSample[b] = parent.m_bytesPerSample[b];
  }
  // Cut at the parent window's edge; an offset beyond it leaves an empty
  // window at that edge.
  uint32_t dc = std::min(colOffset, parent.m_windowCols), dr = std::min(rowOffset, parent.m_windowRows);
  // For a parent window at column 10 with 50 columns, offset 40 and 20 requested columns give
  // column 50 and min(20, 50 - 40) = 10 columns.
  setWindow(parent.m_windowCol + dc, parent.m_windowRow + dr, std::min(cols, parent.m_windowCols - dc),
            std::min(rows, parent.m_windowRows - dr));
}

// The pixel props copy and the per-band arrays for m_numBands bands; on
// failure everything is freed and the exception passed on.
void CVISceneBuffer::allocArrays(const CVIPixel& props) {
  try {
    m_pixelProps = new CVIPixel(props);
    // The empty parentheses zero the entries, which freeAll relies on when plane allocation stops
    // halfway.
    m_bandPlanes = new uint8_t*[m_numBands]();
    m_windowData = new uint8_t*[m_numBands]();
    m_bytesPerSample = new int32_t[m_numBands]();
  } catch (const std::bad_alloc&) {
    // Members not yet assigned are still null from their initialisers, so a partial set can be
    // freed.
    freeAll();
    throw CVUtilException(CV_OUT_OF_MEMORY);
  } catch (...) {
    freeAll();
    throw;
  }
}

// Does no range check; callers pass a window already cut to the planes. It needs m_bandPlanes and
// m_bytesPerSample filled in first.
void CVISceneBuffer::setWindow(uint32_t col, uint32_t row, uint32_t cols, uint32_t rows) {
  m_windowCol = col;
  m_windowRow = row;
  m_windowCols = cols;
  m_windowRows = rows;
  // With 100 total columns and 2-byte samples, a window at row 2, column 5 starts 2 x (100 x 2 +
  // 5) = 410 bytes into the plane.
  for (uint16_t b = 0; b < m_numBands; ++b)
    m_windowData[b] = m_bandPlanes[b] + (size_t)m_bytesPerSample[b] * ((size_t)m_totalCols * row + col);
}

void CVISceneBuffer::freeAll() {
  // The array can be null when allocArrays failed. Planes come from calloc, so they go back
  // through free, while the arrays use delete[].
  if (m_ownsPlanes && m_bandPlanes)
    for (uint16_t b = 0; b < m_numBands; ++b) std::free(m_bandPlanes[b]);
  delete[] m_bandPlanes;
  delete[] m_windowData;
  delete[] m_bytesPerSample;
  delete m_pixelProps;
  // Nulling the pointers makes a second call harmless.
  m_bandPlanes = m_windowData = nullptr;
  m_bytesPerSample = nullptr;
  m_pixelProps = nullptr;
}

CVISceneBuffer::~CVISceneBuffer() { freeAll(); }

// ---------------------------------------------------------------------------
// Copies and transfers
// ---------------------------------------------------------------------------

CV_STATUS CVISceneBuffer::copyFrom(const CVISceneBuffer& source) {
  CV_STATUS st = m_pixelProps->checkCompatible(*source.m_pixelProps);
  if (st != CV_OK) return st;
  // Two mixed-type pixels compare equal above; their bands must still have
  // the same sizes, or a row copy would read past the source row.
  for (uint16_t b = 0; b < m_numBands; ++b)
    if (m_bytesPerSample[b] != source.m_bytesPerSample[b]) return CV_IMG_DATA_TYPE_MISMATCH;
  const uint32_t cols = std::min(m_windowCols, source.m_windowCols);
  const uint32_t rows = std::min(m_windowRows, source.m_windowRows);
  if (cols == 0) return CV_OK;
  for (uint16_t b = 0; b < m_numBands; ++b) {
    const size_t n = (size_t)cols * m_bytesPerSample[b];
    // The two buffers may have different total widths, so each side steps by its own row stride.
    const size_t dstStep = rowBytes(b), srcStep = source.rowBytes(b);
    // Windows of one plane may overlap.
    for (uint32_t r = 0; r < rows; ++r)
      std::memmove(m_windowData[b] + r * dstStep, source.m_windowData[b] + r * srcStep, n);
  }
  return CV_OK;
}

CV_STATUS CVISceneBuffer::importBandData(const void* const* bandArrays) {
  for (uint16_t b = 0; b < m_numBands; ++b) {
    // The source rows are packed at n bytes, while the destination rows lie a full plane row
    // apart.
    const size_t n = (size_t)m_windowCols * m_bytesPerSample[b];
    const uint8_t* src = static_cast<const uint8_t*>(bandArrays[b]);
    for (uint32_t r = 0; r < m_windowRows; ++r) std::memcpy(m_windowData[b] + r * rowBytes(b), src + r * n, n);
  }
  return CV_OK;
}

CV_STATUS CVISceneBuffer::importPixelInterleaved(const void* data) {
  // The kernels take one mutable pointer type for both directions; with kExport false they only
  // read through this one.
  uint8_t* src = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  const ptrdiff_t pixelBytes = m_pixelProps->getNumBytes();
  const ptrdiff_t rowStep = (ptrdiff_t)m_windowCols * pixelBytes;
  // When all bands have the same sample size, band b starts b x size bytes into the pixel, so a
  // single bandStep describes the layout and transferAll can use its 8-bit path.
  bool uniform = true;
  for (uint16_t b = 1; b < m_numBands; ++b) uniform = uniform && m_bytesPerSample[b] == m_bytesPerSample[0];
  if (uniform && m_numBands > 0) {
    transferAll<false>(m_numBands, m_bytesPerSample, m_windowData, m_totalCols, src, pixelBytes, rowStep,
                       m_bytesPerSample[0], m_windowCols, m_windowRows);
    return CV_OK;
  }
  // Mixed sizes have no constant band step, so a running offset is kept: bands of 1, 2 and 4 bytes
  // start at 0, 1 and 3.
  ptrdiff_t offset = 0;
  for (uint16_t b = 0; b < m_numBands; ++b) {
    transferBand<false>(m_windowData[b], rowBytes(b), m_bytesPerSample[b], src + offset, pixelBytes, rowStep,
                        m_windowCols, m_windowRows);
    offset += m_bytesPerSample[b];
  }
  return CV_OK;
}

CV_STATUS CVISceneBuffer::importData(const void* source, int32_t pixelStep, int32_t rowStep, int32_t bandStep) {
  // The steps are signed byte counts taken as given, and source is the address of sample (0, 0,
  // 0), which need not be the lowest address read.
  transferAll<false>(m_numBands, m_bytesPerSample, m_windowData, m_totalCols,
                     const_cast<uint8_t*>(static_cast<const uint8_t*>(source)), pixelStep, rowStep, bandStep,
                     m_windowCols, m_windowRows);
  return CV_OK;
}

CV_STATUS CVISceneBuffer::exportData(void* destination, int32_t pixelStep, int32_t rowStep, int32_t bandStep) const {
  // The destination's size is not known here; the caller must provide room for every position the
  // steps reach over the window.
  transferAll<true>(m_numBands, m_bytesPerSample, m_windowData, m_totalCols, static_cast<uint8_t*>(destination),
                    pixelStep, rowStep, bandStep, m_windowCols, m_windowRows);
  return CV_OK;
}

CV_STATUS CVISceneBuffer::byteSwap() {
  for (uint16_t b = 0; b < m_numBands; ++b) {
    // Swaps the shared planes in place, so other windows onto the same samples see the change, and
    // a second call on the same window restores the order.
    switch (m_bytesPerSample[b]) {
      case 2: swapRows<uint16_t, swap16>(m_windowData[b], rowBytes(b), m_windowCols, m_windowRows); break;
      case 4: swapRows<uint32_t, swap32>(m_windowData[b], rowBytes(b), m_windowCols, m_windowRows); break;
      case 8: swapRows<uint64_t, swap64>(m_windowData[b], rowBytes(b), m_windowCols, m_windowRows); break;
      // One-byte and 16-byte bands end here too, although the transfers above accept them.
      default: return CV_IMG_UNSUPPORTED_DATA_TYPE;
    }
  }
  return CV_OK;
}

}  // namespace Corvane
