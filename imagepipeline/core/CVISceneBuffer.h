// The pixel memory that flows through the pipeline: band-sequential planes
// (one row-major plane per band, each in its band's sample type), seen
// through a window. Windows onto other buffers share their memory. Copies,
// imports, exports and the byte swap are the only ways pixels move between
// buffers and caller memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIPixel.h"

namespace Corvane {

class CVIMaskSource;
class CVIScene;
class CVISpanMask;

class CVISceneBuffer {
 public:
  // Largest plane set a buffer may span, over all bands: interleaving steps
  // are 32-bit signed byte counts, so nothing beyond them is addressable.
  static constexpr uint64_t kMaxBytes = 0x7FFFFFFFu;

  // 0 when planes of totalCols x totalRows samples of every band of props
  // fit kMaxBytes (bytes receives their sum, computed without overflow),
  // else 50012 (scene larger than 2 GB).
  static CV_STATUS checkSize(const CVIPixel& props, uint32_t totalCols, uint32_t totalRows,
                             uint64_t* bytes = nullptr);

  // Total size = window size = columns x rows, window at (0, 0).
  // Without band planes the buffer allocates zero-filled planes and owns
  // them; with them it borrows the caller's planes (the array of pointers
  // is copied). Throws CVUtilException(50012) when checkSize refuses the
  // size and CVUtilException(8) when an allocation fails.
  CVISceneBuffer(const CVIPixel& props, uint32_t cols, uint32_t rows, void* const* bandPlanes = nullptr);
  // As above with a window inside the planes. A window reaching past the
  // planes is cut at their edge.
  CVISceneBuffer(const CVIPixel& props, uint32_t totalCols, uint32_t totalRows, uint32_t windowCol,
                 uint32_t windowRow, uint32_t windowCols, uint32_t windowRows, void* const* bandPlanes = nullptr);
  // A window onto parent's window, offset from its origin. It is cut at the
  // parent window's edge, so it may have no pixels (a strip the parent
  // cannot hold). Borrows the parent's planes: the parent must outlive it.
  CVISceneBuffer(const CVISceneBuffer& parent, uint32_t colOffset, uint32_t rowOffset, uint32_t cols,
                 uint32_t rows);
  ~CVISceneBuffer();
  CVISceneBuffer(const CVISceneBuffer&) = delete;
  CVISceneBuffer& operator=(const CVISceneBuffer&) = delete;

  const CVIPixel& getPixelProps() const { return *m_pixelProps; }
  uint16_t getNumBands() const { return m_numBands; }
  uint32_t getTotalNumCols() const { return m_totalCols; }
  uint32_t getTotalNumRows() const { return m_totalRows; }
  uint32_t getWindowCol() const { return m_windowCol; }
  uint32_t getWindowRow() const { return m_windowRow; }
  uint32_t getNumCols() const { return m_windowCols; }
  uint32_t getNumRows() const { return m_windowRows; }
  uint64_t getNumPixels() const { return (uint64_t)m_windowCols * m_windowRows; }
  // Null for a band index out of range.
  void* getTotalBandData(uint16_t band) const { return band < m_numBands ? m_bandPlanes[band] : nullptr; }
  void* getWindowBandData(uint16_t band) const { return band < m_numBands ? m_windowData[band] : nullptr; }
  int32_t getBandBytes(uint16_t band) const { return band < m_numBands ? m_bytesPerSample[band] : 0; }
  // The sample of band at (column, row) of the whole planes (not the
  // window): the band's plane + (row x total columns + column) x its sample
  // size. Null for a band or position outside the planes.
  void* getSampleAddress(uint32_t column, uint32_t row, uint16_t band) const {
    if (band >= m_numBands || column >= m_totalCols || row >= m_totalRows) return nullptr;
    return m_bandPlanes[band] + ((size_t)row * m_totalCols + column) * (size_t)m_bytesPerSample[band];
  }

  // Copies between window origins, over the smaller window in each
  // direction. 50016/50017/50018 when the pixel props differ (also 50016
  // when two mixed-type pixels differ in a band's sample size); nothing is
  // copied then.
  CV_STATUS copyFrom(const CVISceneBuffer& source);
  // As copyFrom, but in common row r only the columns of the spans of the
  // mask's row r (spans cut to the common columns; rows beyond the mask
  // copy nothing).
  CV_STATUS copyMasked(const CVISceneBuffer& source, const CVISpanMask& mask);
  // One band from one band of the source through the mask. 50003 for a band
  // beyond either buffer, 50016 when the two bands differ in sample size.
  CV_STATUS copyBandMasked(uint16_t band, const CVISceneBuffer& source, uint16_t sourceBand,
                           const CVISpanMask& mask);

  // Lays source over this buffer in a merge mode (see buildMergeMask):
  // 50016-50018 when the pixel props differ; without a no-data pixel every
  // mode but 2 and 3 is a plain copyFrom.
  CV_STATUS merge(int32_t mode, const CVISceneBuffer& source, const CVIPixel* noData, double magnification);
  // As merge, with every mask first intersected with the mask that
  // maskSource gives for scene (whose magnification is used).
  CV_STATUS mergeWithMask(int32_t mode, const CVISceneBuffer& source, const CVIPixel* noData,
                          CVIMaskSource& maskSource, const CVIScene& scene);

  // Band b's window from bandArrays[b], window rows x columns samples packed
  // row after row.
  CV_STATUS importBandData(const void* const* bandArrays);
  // The window pixel after pixel, row after row, the bands of a pixel
  // together in band order, each at its own sample size.
  CV_STATUS importPixelInterleaved(const void* data);
  // The mirror of exportData: sample (c, r, b) is read from
  // source + r x rowStep + c x pixelStep + b x bandStep.
  CV_STATUS importData(const void* source, int32_t pixelStep, int32_t rowStep, int32_t bandStep);
  // Sample (c, r, b) of the window goes to
  // destination + r x rowStep + c x pixelStep + b x bandStep (bytes), which
  // gives any interleaving: pixel step = pixel bytes and band step = sample
  // bytes for pixel-interleaved; band step = plane bytes for band-sequential.
  CV_STATUS exportData(void* destination, int32_t pixelStep, int32_t rowStep, int32_t bandStep) const;

  // Reverses the bytes of every sample of the window, band by band. Bands
  // of 2, 4 or 8 bytes; any other size ends the call with 50001 (earlier
  // bands are already swapped).
  CV_STATUS byteSwap();

 private:
  void initPlanes(const CVIPixel& props, uint32_t totalCols, uint32_t totalRows, uint32_t windowCol,
                  uint32_t windowRow, uint32_t windowCols, uint32_t windowRows, void* const* bandPlanes);
  void allocArrays(const CVIPixel& props);
  void setWindow(uint32_t col, uint32_t row, uint32_t cols, uint32_t rows);
  void freeAll();
  // Bytes between the starts of two rows of band b.
  size_t rowBytes(uint16_t b) const { return (size_t)m_totalCols * (size_t)m_bytesPerSample[b]; }

  uint8_t** m_bandPlanes = nullptr;
  uint8_t** m_windowData = nullptr;
  bool m_ownsPlanes = false;
  int32_t* m_bytesPerSample = nullptr;
  CVIPixel* m_pixelProps = nullptr;
  uint16_t m_numBands = 0;
  uint32_t m_totalCols = 0;
  uint32_t m_totalRows = 0;
  uint32_t m_windowCol = 0;
  uint32_t m_windowRow = 0;
  uint32_t m_windowCols = 0;
  uint32_t m_windowRows = 0;
};

}  // namespace Corvane
