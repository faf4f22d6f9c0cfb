// Resampling kernels: a one-row kernel per sample type that fills one
// destination row from one, two or four source rows, and the
// two-dimensional resamplers (nearest neighbour, bilinear, bicubic) that walk
// the destination rows of every band and hand the right source rows to it.
//
// Positions accumulate by single-precision addition (x += dx per sample,
// y += dy per row), never as x0 + i x dx: the rounding of that accumulation
// is part of the result, and it is what makes a row's taps computable once
// per call and shared by every row and band.
#pragma once

#include <cstdint>
#include <vector>

#include "imagepipeline/core/CVIDataType.h"
#include "imagepipeline/core/CVIScene.h"

namespace Corvane {

class CVIImageStage;
class CVISceneBuffer;

// First column, first row, last column, last row (inclusive), in the window
// coordinates of the scene buffer the rectangle refers to.
struct CVIRect {
  int32_t firstCol;
  int32_t firstRow;
  int32_t lastCol;
  int32_t lastRow;
};

// The source taps of every destination column of a row, computed once per
// resample call: sample i reads source columns idx[4i .. 4i+3] (k-1, k, k+1,
// k+2, each clamped to the row) with fraction fx[i].
struct CVIColumnTaps {
  std::vector<int32_t> idx;
  std::vector<float> fx;
  int32_t count = 0;
  // x advancing by dx, k = truncate(x) toward zero, fx = x - k in single
  // precision, indices clamped to [0, srcCount - 1].
  void build(int32_t count, float x, float dx, int32_t srcCount);
};

class CVIRowResampler {
 public:
  virtual ~CVIRowResampler() {}
  // Row pointers point at the source rectangle's first column; count
  // destination samples are written from dest.
  virtual void nearest(float fy, int32_t count, void* dest, float x, float dx, int32_t srcCount,
                       const void* row) const = 0;
  virtual void linear(float fy, int32_t count, void* dest, float x, float dx, int32_t srcCount, const void* row0,
                      const void* row1) const = 0;
  virtual void cubic(float fy, int32_t count, void* dest, float x, float dx, int32_t srcCount, const void* rowM1,
                     const void* row0, const void* row1, const void* row2) const = 0;
  // The same three over taps built once for the row (same results).
  virtual void nearestTaps(const CVIColumnTaps& taps, void* dest, const void* row) const = 0;
  virtual void linearTaps(float fy, const CVIColumnTaps& taps, void* dest, const void* row0,
                          const void* row1) const = 0;
  virtual void cubicTaps(float fy, const CVIColumnTaps& taps, void* dest, const void* rowM1, const void* row0,
                         const void* row1, const void* row2) const = 0;
  virtual CVIDataType getDataType() const = 0;
};

// The kernel for a data type code 1-8; null for any other.
CVIRowResampler* createRowResampler(CVIDataType type);

class CVIResampler {
 public:
  enum Method : int32_t { NEAREST = 1, BILINEAR = 2, BICUBIC = 3 };

  virtual ~CVIResampler();
  // As resample, with the source rows in two consecutive buffers of equal
  // width: combined rows below first's row count come from first, later
  // rows from second at row - that count.
  virtual void resampleTwoBuffers(CVISceneBuffer& dest, const CVIRect& destRect, const CVISceneBuffer& first,
                                  const CVISceneBuffer& second, const CVIRect& srcRect, float x0, float y0,
                                  float dx, float dy) = 0;
  // x0, y0: the source column and row of the first destination column and
  // row, in the source buffer's coordinates; dx, dy: source distances
  // between neighbouring destination columns and rows. Rectangles that do
  // not lie in their buffers, and bands whose sample size is not the
  // kernel's, are left alone.
  virtual void resample(CVISceneBuffer& dest, const CVIRect& destRect, const CVISceneBuffer& source,
                        const CVIRect& srcRect, float x0, float y0, float dx, float dy) = 0;

  // The source area a destination scene needs: widened by the first and
  // last tap offsets and held within the stage at the scene's
  // magnification.
  CVIScene getSourceScene(const CVIScene& destScene, const CVIImageStage& stage) const;

  int32_t getFirst() const { return m_first; }
  int32_t getLast() const { return m_last; }
  const CVIRowResampler* getRowResampler() const { return m_rowResampler; }

 protected:
  CVIResampler(int32_t first, int32_t last, CVIRowResampler* row) : m_first(first), m_last(last), m_rowResampler(row) {}

  int32_t m_first;
  int32_t m_last;
  CVIRowResampler* m_rowResampler;  // owned
};

// The resampler of a method (1 nearest, 2 bilinear, 3 bicubic) with the row
// kernel of the data type (null kernel for a type without one, and then the
// resampler writes nothing); null for any other method or when out of
// memory.
CVIResampler* createResampler(CVIDataType type, int32_t method);

}  // namespace Corvane
