/*
 * Moves samples between the band planes of a scene buffer and the caller's buffer in a decode
 * request, and translates scenes, pixel properties and geo coordinates between the two sets of
 * types. Export and import share one template, move, whose flag fixes the direction at compile
 * time. It first has checkFit prove that the window lies inside the request, then goes row by row,
 * choosing a plain block copy or an interleaving loop from the distance between pixels. The
 * remaining functions are independent conversions that keep no state.
 */
#include "imagepipeline/core/CVvDecodeBufConfigImage.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "imagepipeline/core/CVICodeMaps.h"

namespace Corvane {

namespace {

// The same whole-pixel rule as row bytes and sample maps: floor(v + 0.5).
int64_t wholePixels(double v) {
  const double r = std::floor(v + 0.5);
  // Written as a negated comparison so that NaN also ends up as 0 pixels. The cap on the next line
  // keeps the conversion to an integer in range.
  if (!(r > 0.0)) return 0;
  return r > 2147483647.0 ? 2147483647 : (int64_t)r;
}

// Checks that every sample of the buffer's window, placed at pixel (col,
// row) of the request, lands inside the request's buffer.
CV_STATUS checkFit(const CVISceneBuffer& buf, const CVvDecodeBufConfig& config, uint32_t col, uint32_t row) {
  // The checks run from cheap to detailed, and the later ones depend on the earlier: the band
  // count has to match before sampleMap is read for each band, and the sample size has to match
  // before it is used to compute byte positions.
  if (config.buffer == nullptr) return CV_UTIL_NULL_POINTER;
  const int n = config.layout.sampleCount();
  if (buf.getNumBands() != n || config.layout.samples != n) return CV_IMG_BAND_COUNT_MISMATCH;
  const int32_t s = CVvDecodeBufConfig::getSampleSize(config.layout.dataType);
  for (uint16_t b = 0; b < n; ++b)
    if (buf.getBandBytes(b) != s || s == 0) return CV_IMG_DATA_TYPE_MISMATCH;
  // The sums are made in 64 bits so that a large col or row cannot wrap around and seem to fit.
  if ((int64_t)buf.getNumCols() + col > wholePixels(config.width) ||
      (int64_t)buf.getNumRows() + row > wholePixels(config.height))
    return CV_IMG_SCENE_BUFFER_SIZE;
  // An empty window has no last column or row to test, so it passes here before the subtraction of
  // 1 below.
  if (buf.getNumCols() == 0 || buf.getNumRows() == 0) return CV_OK;
  const int64_t size = (int64_t)config.getBufferSize();
  const int64_t pixelStep = (int64_t)config.layout.stride * s;
  const int64_t lastCol = (int64_t)col + buf.getNumCols() - 1, lastRow = (int64_t)row + buf.getNumRows() - 1;
  for (int b = 0; b < n; ++b) {
    // sampleMap and rowBytes count bytes, while stride counts samples. Steps are never negative,
    // so testing the first and last sample of a band covers those between. For 10 x 2 pixels of
    // three 8-bit samples with rowBytes 30, band 2 ends at 2 + 9 * 3 + 1 * 30 = 59, and 59 + 1
    // just fits a buffer of 60 bytes.
    const int64_t first = config.layout.sampleMap[b] + (int64_t)col * pixelStep + (int64_t)row * config.layout.rowBytes;
    const int64_t last = config.layout.sampleMap[b] + lastCol * pixelStep + lastRow * (int64_t)config.layout.rowBytes;
    if (config.layout.sampleMap[b] < 0 || config.layout.stride < 1 || config.layout.rowBytes < 0 || first < 0 ||
        last + s > size)
      return CV_IMG_SCENE_BUFFER_SIZE;
  }
  return CV_OK;
}

// One row of every band between the planes and the request, pixel by
// pixel; N known at compile time for the common 3- and 4-band layouts.
template <class T, int N, bool kToRequest>
void interleaveRow(uint8_t* const* planes, const int64_t* offsets, uint8_t* row, size_t pixelStep, uint32_t cols,
                   int bands) {
  const int n = N > 0 ? N : bands;
  for (int b = 0; b < n; ++b) {
    T* const p = reinterpret_cast<T*>(planes[b]);
    // The request side is addressed in bytes and copied with memcpy, since nothing here ensures
    // that its offsets are multiples of sizeof(T).
    uint8_t* const q = row + offsets[b];
    const size_t step = pixelStep;
    if (kToRequest)
      for (uint32_t c = 0; c < cols; ++c) std::memcpy(q + (size_t)c * step, p + c, sizeof(T));
    else
      for (uint32_t c = 0; c < cols; ++c) std::memcpy(p + c, q + (size_t)c * step, sizeof(T));
  }
}

// The offsets and plane pointers live in locals: byte stores may alias any
// memory, so values read through pointers would be reloaded per sample.
template <class T, bool kToRequest>
void interleave3(uint8_t* const* planes, const int64_t* offsets, uint8_t* row, size_t pixelStep, uint32_t cols) {
  T* const p0 = reinterpret_cast<T*>(planes[0]);
  T* const p1 = reinterpret_cast<T*>(planes[1]);
  T* const p2 = reinterpret_cast<T*>(planes[2]);
  uint8_t* const q0 = row + offsets[0];
  uint8_t* const q1 = row + offsets[1];
  uint8_t* const q2 = row + offsets[2];
  for (uint32_t c = 0; c < cols; ++c) {
    // Band order inside a pixel comes from the offsets alone. With offsets {2, 1, 0} and a pixel
    // step of 3, band 0 of column 4 sits at byte 4 * 3 + 2 = 14 of the row.
    const size_t at = (size_t)c * pixelStep;
    if (kToRequest) {
      std::memcpy(q0 + at, p0 + c, sizeof(T));
      std::memcpy(q1 + at, p1 + c, sizeof(T));
      std::memcpy(q2 + at, p2 + c, sizeof(T));
    } else {
      std::memcpy(p0 + c, q0 + at, sizeof(T));
      std::memcpy(p1 + c, q1 + at, sizeof(T));
      std::memcpy(p2 + c, q2 + at, sizeof(T));
    }
  }
}

template <class T, bool kToRequest>
void interleave4(uint8_t* const* planes, const int64_t* offsets, uint8_t* row, size_t pixelStep, uint32_t cols) {
  T* const p0 = reinterpret_cast<T*>(planes[0]);
  T* const p1 = reinterpret_cast<T*>(planes[1]);
  T* const p2 = reinterpret_cast<T*>(planes[2]);
  T* const p3 = reinterpret_cast<T*>(planes[3]);
  uint8_t* const q0 = row + offsets[0];
  uint8_t* const q1 = row + offsets[1];
  uint8_t* const q2 = row + offsets[2];
  uint8_t* const q3 = row + offsets[3];
  for (uint32_t c = 0; c < cols; ++c) {
    const size_t at = (size_t)c * pixelStep;
    if (kToRequest) {
      std::memcpy(q0 + at, p0 + c, sizeof(T));
      std::memcpy(q1 + at, p1 + c, sizeof(T));
      std::memcpy(q2 + at, p2 + c, sizeof(T));
      std::memcpy(q3 + at, p3 + c, sizeof(T));
    } else {
      std::memcpy(p0 + c, q0 + at, sizeof(T));
      std::memcpy(p1 + c, q1 + at, sizeof(T));
      std::memcpy(p2 + c, q2 + at, sizeof(T));
      std::memcpy(p3 + c, q3 + at, sizeof(T));
    }
  }
}

// Steps of up to 16 bytes, such as four 32-bit samples, take the loops that handle a pixel at a
// time. Wider pixels and other band counts go one band after the other. The result is the same on
// either path.
template <class T, bool kToRequest>
void moveRow(uint8_t* const* planes, const int64_t* offsets, uint8_t* row, size_t pixelStep, uint32_t cols,
             int bands) {
  // Pixel by pixel keeps the writes of one pixel together, which is what a
  // pixel-interleaved buffer wants when its pixels are small.
  if (bands == 3 && pixelStep <= 16)
    interleave3<T, kToRequest>(planes, offsets, row, pixelStep, cols);
  else if (bands == 4 && pixelStep <= 16)
    interleave4<T, kToRequest>(planes, offsets, row, pixelStep, cols);
  else
    interleaveRow<T, 0, kToRequest>(planes, offsets, row, pixelStep, cols, bands);
}

// buf is const for both directions, yet an import writes its samples: the plane pointers it hands
// out are not const.
template <bool kToRequest>
CV_STATUS move(const CVISceneBuffer& buf, const CVvDecodeBufConfig& config, uint32_t col, uint32_t row) {
  CV_STATUS st = checkFit(buf, config, col, row);
  if (st != CV_OK) return st;
  const int n = config.layout.sampleCount();
  const size_t s = (size_t)CVvDecodeBufConfig::getSampleSize(config.layout.dataType);
  const size_t pixelStep = (size_t)config.layout.stride * s;
  const uint32_t cols = buf.getNumCols(), rows = buf.getNumRows();
  if (cols == 0 || rows == 0) return CV_OK;
  // Rows of a plane lie a full buffer width apart, not a window width, because the window may
  // cover only part of the buffer.
  const size_t planeRow = (size_t)buf.getTotalNumCols() * s;
  std::vector<uint8_t*> planes((size_t)n);
  std::vector<int64_t> offsets((size_t)n);
  for (int b = 0; b < n; ++b) offsets[b] = config.layout.sampleMap[b];
  uint8_t* origin = config.buffer + (int64_t)col * (int64_t)pixelStep + (int64_t)row * config.layout.rowBytes;
  for (uint32_t r = 0; r < rows; ++r) {
    for (int b = 0; b < n; ++b)
      planes[b] = static_cast<uint8_t*>(buf.getWindowBandData((uint16_t)b)) + r * planeRow;
    uint8_t* q = origin + (int64_t)r * config.layout.rowBytes;
    // A step of one sample means that neighbouring columns of a band are adjacent in the request
    // as well, so the row needs no loop over pixels.
    if (pixelStep == s) {
      // Line and band order: each band's row is one run of bytes.
      for (int b = 0; b < n; ++b) {
        if (kToRequest)
          std::memcpy(q + offsets[b], planes[b], cols * s);
        else
          std::memcpy(planes[b], q + offsets[b], cols * s);
      }
      continue;
    }
    // Only the size of a sample matters, as its bits are moved unchanged; float samples travel as
    // uint32_t. An unsupported size is refused on the first row, before any sample has moved.
    switch (s) {
      case 1: moveRow<uint8_t, kToRequest>(planes.data(), offsets.data(), q, pixelStep, cols, n); break;
      case 2: moveRow<uint16_t, kToRequest>(planes.data(), offsets.data(), q, pixelStep, cols, n); break;
      case 4: moveRow<uint32_t, kToRequest>(planes.data(), offsets.data(), q, pixelStep, cols, n); break;
      default: return CV_IMG_UNSUPPORTED_DATA_TYPE;
    }
  }
  return CV_OK;
}

}  // namespace

// Width and height are handed on unrounded; rounding to whole pixels happens separately in
// checkFit.
CVIScene sceneOf(const CVvDecodeBufConfig& config) {
  return CVIScene(config.x, config.y, config.width, config.height, config.mag);
}

CVvSceneRecord sceneRecordOf(const CVIScene& scene) {
  return {scene.getUpperLeftX(), scene.getUpperLeftY(), scene.getWidth(), scene.getHeight(),
          scene.getMagnification()};
}

CV_STATUS pixelPropsOf(const CVvDecodeBufConfig& config, CVIPixel*& out) {
  CVvDataType type;
  if (!engineDataTypeFromCode(config.layout.dataType, type)) return CV_IMG_UNSUPPORTED_DATA_TYPE;
  CVvColorSpace cs;
  if (!engineColorSpaceFromCode(config.layout.colorSpace, cs) ||
      toImageColorSpace(cs) == CVIColorSpace::Invalid)
    return CV_IMG_COLOR_SPACE_MISMATCH;
  const CVIColorSpace image = toImageColorSpace(cs);
  // The range is tested before the narrowing below, where a count of 65537 would otherwise become
  // 1.
  if (config.layout.samples < 1 || config.layout.samples > CVV_MAX_SAMPLES) return CV_IMG_BAND_COUNT_MISMATCH;
  const uint16_t n = (uint16_t)config.layout.samples;
  CV_STATUS st = CVIPixel::checkSampleCount(image, n);
  if (st != CV_OK) return st;
  // out is assigned only after all checks have passed, so a caller may delete it only when CV_OK
  // comes back.
  out = new CVIPixel(image, n, toImageDataType(type));
  return CV_OK;
}

void setSpatialDomain(CVvGeoNavigator& navigator, const CVIGeoCoord& geo) {
  navigator.setSpatialDomain(geo.getX(), geo.getY(), geo.getXResolution(), geo.getYResolution());
}

CVIGeoCoord sceneGeoCoord(const CVvGeoNavigator& navigator, const char* wkt) {
  CVvRect r;
  navigator.getGeoRect(r, false);
  double resX, resY;
  navigator.getGeoResolution(resX, resY);
  // Rows run downwards from the upper-left corner while y grows upwards, hence a negative step:
  // 0.5 becomes -0.5, and -0.5 stays.
  if (resY > 0) resY = -resY;
  return CVIGeoCoord(r.x, r.y, resX, resY, 0.0, 0.0, wkt);
}

// When checkFit refuses the request, neither side has been written to. The same holds for the
// import below.
CV_STATUS exportToDecodeBuf(const CVISceneBuffer& source, const CVvDecodeBufConfig& config, uint32_t col,
                            uint32_t row) {
  return move<true>(source, config, col, row);
}

CV_STATUS importFromDecodeBuf(CVISceneBuffer& target, const CVvDecodeBufConfig& config, uint32_t col,
                              uint32_t row) {
  return move<false>(target, config, col, row);
}

}  // namespace Corvane
