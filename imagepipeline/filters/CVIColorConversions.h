// The per-pixel colour-space conversions behind the colour transformer:
// nine colour-space pairs, each for uint8, uint16 and float32 samples. They
// run row by row over tables of row pointers, with no call per sample.
//
// Arithmetic: every input sample is taken as float32, coefficients are the
// float32 values nearest their decimals, products and sums are formed in
// double, and rounding is floor(x + 0.5). Results that leave the sample
// range are clamped, never wrapped: an unsigned sample cannot hold the
// negative chroma of a saturated green, and keeping the low bits of it would
// turn the colour into another one. Float32 results go through a saturating
// 32-bit integer (NaN gives 0), so huge values and NaN give a defined result.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIDataType.h"
#include "imagepipeline/core/CVISceneBuffer.h"

namespace Corvane {

// Statuses of the colour conversions (the data-type status is the filters'
// 50201).
enum : CV_STATUS {
  CV_COLOR_UNSUPPORTED_TRANSFORM = 50202,    // "unsupported colorspace transform"
  CV_COLOR_UNSUPPORTED_COLORSPACE = 50215,  // "unsupported colorspace"
};

enum class CVIColorConversion : int32_t {
  RgbToCmyk,
  RgbToGray,
  RgbToYiq,
  GrayToRgb,
  CmykToRgb,
  CmykToRgbk,
  CmykToYiqk,
  YiqToRgb,
  YiqkToCmyk,
};

// For one scene buffer, per band the addresses of the first sample of each
// window row, so the conversion loops address samples without multiplying.
class CVIBandRowTable {
 public:
  // Rows 0 to rows - 1 of every band's window (rows is cut at the window).
  // Throws CVUtilException(50008) when the table cannot be allocated.
  CVIBandRowTable(const CVISceneBuffer& buffer, uint32_t rows);
  ~CVIBandRowTable();
  CVIBandRowTable(const CVIBandRowTable&) = delete;
  CVIBandRowTable& operator=(const CVIBandRowTable&) = delete;

  uint8_t* row(uint16_t band, uint32_t r) const { return m_rows[(size_t)band * m_numRows + r]; }
  uint16_t getNumBands() const { return m_numBands; }
  uint32_t getNumRows() const { return m_numRows; }

 private:
  uint8_t** m_rows = nullptr;
  uint16_t m_numBands = 0;
  uint32_t m_numRows = 0;
};

class CVIColorConversions {
 public:
  // The conversion from source to target, false for a pair without one
  // (equal spaces included: they need none).
  static bool find(CVIColorSpace source, CVIColorSpace target, CVIColorConversion& conversion);
  static CVIColorSpace sourceSpace(CVIColorConversion conversion);
  static CVIColorSpace targetSpace(CVIColorConversion conversion);

  // Full-scale value of a data type: 255, 65535, the largest finite
  // float32; 0 for any other type.
  static double fullScale(CVIDataType type);

  // Converts pixel (r, c) of the source to pixel (r, c) of the destination
  // for r < rows and c < columns, both cut at the smaller of the two
  // windows. The buffers' data type must be the given one (uint8, uint16
  // or float32) and the source must have the bands of the pair's source
  // space, the destination those of its target space: 50201 for a type,
  // 50215 for band counts, nothing converted. A row table that cannot be
  // allocated throws CVUtilException(50008).
  static CV_STATUS convertRows(CVIColorConversion conversion, CVIDataType type, uint32_t columns,
                               CVISceneBuffer& destination, CVISceneBuffer& source, uint32_t rows,
                               double fullScale);
};

}  // namespace Corvane
