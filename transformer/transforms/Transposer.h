// Transposer<T>: a transformer that turns its input by 90, 180 or 270
// degrees clockwise, or mirrors it, into its output. The transposing filter
// of the component (CVvTransposerImp) makes one per turned decode.
//
// Orientation codes, with W x H the input size and (x, y) an output pixel:
//   code  turn                    output (x, y) takes input      output size
//   0     90 degrees clockwise    column y, row H - 1 - x        H x W
//   1     180 degrees             column W - 1 - x, row H - 1 - y  W x H
//   2     270 degrees clockwise   column W - 1 - y, row x        H x W
//   3     mirror left to right    column W - 1 - x, row y        W x H
//   4     mirror top to bottom    column x, row H - 1 - y        W x H
//
// Every output pixel is produced by the pixel copier from its input pixel,
// so the two descriptions may differ as a copier's may (bits per sample,
// sample maps, gray from YIQ); the copier's setup runs first and throws its
// 15002 and 15004. An unknown code then throws 15008, and a missing buffer
// 15005 (output first), as for every transformer.
//
// The walk covers the output pixels whose input pixel exists: an output of
// the size the code gives is written whole; another size is written where
// it overlaps the turned input, from its top-left corner, and the rest is
// left untouched. The rasters' buffers are the caller's contract, as for
// every transformer.
//
// Turns by 90 and 270 read the input down its columns. The walk therefore
// goes through the output in square blocks, so that the input rows a block
// reads stay in cache; the block side changes the order of the writes,
// never their bytes. Where the copier changes no value (full-width samples
// on both sides, equal descriptions, no window settings) each pixel's bytes
// are copied as they are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "transformer/transforms/ImageTransformer.h"

namespace Corvane {

// Orientation codes of Transposer.
enum : int32_t {
  CV_XFORM_TURN_90 = 0,
  CV_XFORM_TURN_180 = 1,
  CV_XFORM_TURN_270 = 2,
  CV_XFORM_MIRROR_LEFT_RIGHT = 3,
  CV_XFORM_MIRROR_TOP_BOTTOM = 4,
};

template <class T>
class Transposer : public BasicRasterTransformer<PixelCopier<T, T>> {
  static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>, "8-bit and 16-bit samples");

 public:
  explicit Transposer(int32_t orientation) : m_orientation(orientation) {}

  int32_t getOrientation() const { return m_orientation; }

  // Output pixels per block side of the turning walks, 16 unless set (the
  // input rows that a block reads lie a row apart, often in the same cache
  // sets, so only a few of them stay cached at once); 0 or less walks whole
  // output rows, as a plain row-by-row walk does.
  void setBlockSide(int side) { m_blockSide = side; }
  int getBlockSide() const { return m_blockSide; }

  void transform() override {
    this->requireBuffers();
    PixelCopier<T, T>& op = this->m_op;
    op.setup(this->m_output.getInfo(), this->m_input.getInfo());
    this->applyWindows(op);
    if (m_orientation < CV_XFORM_TURN_90 || m_orientation > CV_XFORM_MIRROR_TOP_BOTTOM)
      throw CVUtilException(CV_XFORM_ORIENTATION);

    const Raster<T>& in = this->m_input;
    const Raster<T>& out = this->m_output;
    const bool turns = m_orientation == CV_XFORM_TURN_90 || m_orientation == CV_XFORM_TURN_270;
    const int cols = std::min(out.getWidth(), turns ? in.getHeight() : in.getWidth());
    const int rows = std::min(out.getHeight(), turns ? in.getWidth() : in.getHeight());
    if (cols <= 0 || rows <= 0) return;

    const int pixelBytes = rawPixelBytes();
    switch (pixelBytes) {
      case 1: walk(rows, cols, turns, [](T* q, const T* p) { std::memcpy(q, p, 1); }); break;
      case 2: walk(rows, cols, turns, [](T* q, const T* p) { std::memcpy(q, p, 2); }); break;
      case 3: walk(rows, cols, turns, [](T* q, const T* p) { std::memcpy(q, p, 3); }); break;
      case 4: walk(rows, cols, turns, [](T* q, const T* p) { std::memcpy(q, p, 4); }); break;
      case 6: walk(rows, cols, turns, [](T* q, const T* p) { std::memcpy(q, p, 6); }); break;
      case 8: walk(rows, cols, turns, [](T* q, const T* p) { std::memcpy(q, p, 8); }); break;
      case 0: walk(rows, cols, turns, [&op](T* q, const T* p) { op.convertPixel(q, p); }); break;
      default: {
        const size_t n = (size_t)pixelBytes;
        walk(rows, cols, turns, [n](T* q, const T* p) { std::memcpy(q, p, n); });
        break;
      }
    }
  }

 private:
  // The bytes of a pixel when the copier would reproduce every sample of it
  // unchanged and both rasters hold the same packed pixels (pixel order,
  // one step, a map that names every sample of the step once, equal maps);
  // 0 when the copier must map the samples.
  int rawPixelBytes() const {
    const PixelCopier<T, T>& op = this->m_op;
    const SampleRange<T> full = SampleTraits<T>::fullRange();
    if (op.getSourceRange() != full || op.getDestinationRange() != full || op.getScale() != 1.0f) return 0;
    const ImageBufferInfo& a = this->m_input.getInfo();
    const ImageBufferInfo& b = this->m_output.getInfo();
    if (a != b || a.getOrder() != XformOrder::PixelInterleaved) return 0;
    const int step = a.getSamplesPerPixel();
    const int n = a.getNumMapEntries();
    if (step <= 0 || n != step || n != samplesOfColorSpace(b.getColorSpace())) return 0;
    bool seen[256] = {};
    const int32_t* map = a.getSampleMap();
    for (int i = 0; i < n; ++i) {
      if (map[i] < 0 || map[i] >= step || map[i] >= 256 || seen[map[i]]) return 0;
      seen[map[i]] = true;
    }
    return step * (int)sizeof(T);
  }

  // Output pixel (x, y) is written from the input pixel the code names:
  // each output row segment starts at its first input pixel and then steps
  // through the input by a fixed distance (a row up or down for the turns
  // by 90 and 270, a pixel left or right otherwise).
  template <class Copy>
  void walk(int rows, int cols, bool turns, Copy copy) {
    const Raster<T>& in = this->m_input;
    const Raster<T>& out = this->m_output;
    const ptrdiff_t inRow = in.getRowBytes(), outRow = out.getRowBytes();
    const ptrdiff_t inPixel = (ptrdiff_t)in.getPixelStep() * (ptrdiff_t)sizeof(T);
    const ptrdiff_t outPixel = (ptrdiff_t)out.getPixelStep() * (ptrdiff_t)sizeof(T);
    const int64_t W = in.getWidth(), H = in.getHeight();
    ptrdiff_t along = 0;
    switch (m_orientation) {
      case CV_XFORM_TURN_90: along = -inRow; break;
      case CV_XFORM_TURN_270: along = inRow; break;
      case CV_XFORM_MIRROR_TOP_BOTTOM: along = inPixel; break;
      default: along = -inPixel; break;  // 180, mirror left to right
    }
    // The input pixel of output pixel (x, y), in bytes from the input's
    // first pixel.
    auto source = [&](int64_t x, int64_t y) -> ptrdiff_t {
      int64_t c, r;
      switch (m_orientation) {
        case CV_XFORM_TURN_90: c = y; r = H - 1 - x; break;
        case CV_XFORM_TURN_180: c = W - 1 - x; r = H - 1 - y; break;
        case CV_XFORM_TURN_270: c = W - 1 - y; r = x; break;
        case CV_XFORM_MIRROR_LEFT_RIGHT: c = W - 1 - x; r = y; break;
        default: c = x; r = H - 1 - y; break;
      }
      return (ptrdiff_t)r * inRow + (ptrdiff_t)c * inPixel;
    };
    T* const inData = in.getData();
    T* const outData = out.getData();
    const int side = turns && m_blockSide > 0 ? m_blockSide : 0;
    const int blockCols = side > 0 ? side : cols;
    const int blockRows = side > 0 ? side : rows;
    for (int by = 0; by < rows; by += blockRows) {
      const int ey = std::min(rows, by + blockRows);
      for (int bx = 0; bx < cols; bx += blockCols) {
        const int ex = std::min(cols, bx + blockCols);
        for (int y = by; y < ey; ++y) {
          T* q = RasterDetail::offsetBytes(outData, (ptrdiff_t)y * outRow + (ptrdiff_t)bx * outPixel);
          const T* p = RasterDetail::offsetBytes(static_cast<const T*>(inData), source(bx, y));
          for (int x = bx; x < ex; ++x) {
            copy(q, p);
            q = RasterDetail::offsetBytes(q, outPixel);
            p = RasterDetail::offsetBytes(p, along);
          }
        }
      }
    }
  }

  int32_t m_orientation;
  int m_blockSide = 16;
};

}  // namespace Corvane
