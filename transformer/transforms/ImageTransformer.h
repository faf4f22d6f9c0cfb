// The transformer family: an object that turns the caller's input buffer into
// the caller's output buffer, one pixel at a time, through a pixel operator
// (PixelOperator.h, ColorPixelTransformers.h, FourSamplePixelTransformers.h).
//
// Use: setInput and setOutput (the buffers stay the caller's), optionally
// colour tables and window settings, then transform; a transformer can be
// reused with new buffers or settings. Errors are CVUtilException values:
//   15005  no output or no input buffer (the output is tested first);
//   15006  a colour table that cannot be used with its raster;
//   15001 to 15004, 8  from the operator's setup.
// A failed transform may leave the output partly written, except that every
// colour-table index is checked before anything is written.
//
// transform writes the top-left overlap of the two rasters: min of the
// heights rows and min of the widths pixels per row; the rest of the output
// is untouched.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "transformer/transforms/Clut.h"
#include "transformer/transforms/ImageBufferInfo.h"
#include "transformer/transforms/Pixel.h"
#include "transformer/transforms/PixelOperator.h"
#include "transformer/transforms/Raster.h"
#include "transformer/transforms/TransformStatus.h"

namespace Corvane {

class ImageTransformer {
 public:
  virtual ~ImageTransformer() = default;
  virtual void setOutput(void* data, int width, int height, int rowBytes, const ImageBufferInfo& info) = 0;
  virtual void setOutputClut(const Clut& clut) = 0;
  virtual void setInput(void* data, int width, int height, int rowBytes, const ImageBufferInfo& info) = 0;
  virtual void setInputClut(const Clut& clut) = 0;
  // Window settings. A width of kXformFloatMax and a centre of exactly 0
  // mean "not set" (so a centre of 0 cannot be asked for); once set, a
  // setting lasts for every later transform.
  virtual void setInputWindowWidth(float w) = 0;
  virtual void setInputWindowCenter(float c) = 0;
  virtual void setOutputWindowWidth(float w) = 0;
  virtual void setOutputWindowCenter(float c) = 0;
  virtual void transform() = 0;
};

template <class D, class S>
class RasterTransformer : public ImageTransformer {
 public:
  void setOutput(void* data, int width, int height, int rowBytes, const ImageBufferInfo& info) override {
    m_output = Raster<D>(static_cast<D*>(data), width, height, rowBytes, info);
  }
  void setOutputClut(const Clut& clut) override { m_outputClut = clut; }
  void setInput(void* data, int width, int height, int rowBytes, const ImageBufferInfo& info) override {
    m_input = Raster<S>(static_cast<S*>(data), width, height, rowBytes, info);
  }
  void setInputClut(const Clut& clut) override { m_inputClut = clut; }
  void setInputWindowWidth(float w) override { m_inputWindowWidth = w; }
  void setInputWindowCenter(float c) override { m_inputWindowCenter = c; }
  void setOutputWindowWidth(float w) override { m_outputWindowWidth = w; }
  void setOutputWindowCenter(float c) override { m_outputWindowCenter = c; }

  const Raster<S>& getInput() const { return m_input; }
  const Raster<D>& getOutput() const { return m_output; }

 protected:
  // The window settings that are set, applied to a pair of ranges (the
  // operator's, or the identity's effective windows), width before centre.
  // 15005 without an output buffer, then without an input buffer.
  void requireBuffers() const {
    if (m_output.getData() == nullptr) throw CVUtilException(CV_XFORM_NO_BUFFER);
    if (m_input.getData() == nullptr) throw CVUtilException(CV_XFORM_NO_BUFFER);
  }

  template <class Target>
  void applyWindows(Target& t) const {
    if (m_inputWindowWidth != kXformFloatMax) t.setSourceWindowWidth(m_inputWindowWidth);
    if (m_inputWindowCenter != 0.0f) t.setSourceWindowCenter(m_inputWindowCenter);
    if (m_outputWindowWidth != kXformFloatMax) t.setDestinationWindowWidth(m_outputWindowWidth);
    if (m_outputWindowCenter != 0.0f) t.setDestinationWindowCenter(m_outputWindowCenter);
  }

  Raster<S> m_input;
  Clut m_inputClut;
  Raster<D> m_output;
  Clut m_outputClut;
  float m_inputWindowWidth = kXformFloatMax;
  float m_inputWindowCenter = 0.0f;
  float m_outputWindowWidth = kXformFloatMax;
  float m_outputWindowCenter = 0.0f;
};

namespace XformDetail {

// An index sample of an index raster (sample type 0, 1 or 2), read from or
// written to storage of the raster's template type T of the same size.
template <class T>
inline uint32_t readIndex(const T* p, int32_t sampleType) {
  switch (sampleType) {
    case XformSampleType::Uint8: { uint8_t v; std::memcpy(&v, p, 1); return v; }
    case XformSampleType::Uint16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
  }
}
template <class T>
inline void writeIndex(T* p, int32_t sampleType, uint32_t index) {
  switch (sampleType) {
    case XformSampleType::Uint8: { uint8_t v = (uint8_t)index; std::memcpy(p, &v, 1); break; }
    case XformSampleType::Uint16: { uint16_t v = (uint16_t)index; std::memcpy(p, &v, 2); break; }
    default: std::memcpy(p, &index, 4); break;
  }
}
inline uint32_t maxIndexOf(int32_t sampleType) {
  return sampleType == XformSampleType::Uint8 ? 0xFFu : sampleType == XformSampleType::Uint16 ? 0xFFFFu : 0xFFFFFFFFu;
}

// A table with entries may serve a raster only when the raster is an index
// raster (type 0, 1 or 2, one sample per pixel, the table's colour space)
// whose samples have the transformer's sample size, and when the table's
// entries cover its description (every map entry inside an entry, the
// stored bytes holding every entry).
inline void checkTable(const Clut& table, const ImageBufferInfo& raster, int typeBytes) {
  const int32_t t = raster.getSampleType();
  if ((t != XformSampleType::Uint8 && t != XformSampleType::Uint16 && t != XformSampleType::Bytes4) ||
      raster.getSamplesPerPixel() != 1 || raster.getColorSpace() != table.getInfo().getColorSpace() ||
      raster.bytesPerSample() != typeBytes)
    throw CVUtilException(CV_XFORM_COLOR_TABLE);
  const ImageBufferInfo& e = table.getInfo();
  const int spp = e.getSamplesPerPixel();
  if (spp <= 0 || e.bytesPerSample() <= 0) throw CVUtilException(CV_XFORM_COLOR_TABLE);
  for (int i = 0; i < e.getNumMapEntries(); ++i)
    if (e.getSampleMap()[i] < 0 || e.getSampleMap()[i] >= spp) throw CVUtilException(CV_XFORM_COLOR_TABLE);
  if (table.getTableBytes() / (size_t)e.bytesPerSample() / (size_t)spp < (size_t)table.getNumEntries())
    throw CVUtilException(CV_XFORM_COLOR_TABLE);
}

}  // namespace XformDetail

// Walks the two rasters and runs the operator on every pixel pair. Op is a
// pixel operator with setup (dst, src) and convertPixel (D*, const S*).
template <class Op>
class BasicRasterTransformer : public RasterTransformer<typename Op::DestType, typename Op::SourceType> {
 public:
  using D = typename Op::DestType;
  using S = typename Op::SourceType;

  void transform() override { transformPixels(); }

  Op& getOperator() { return m_op; }
  const Op& getOperator() const { return m_op; }

 protected:
  void transformPixels() {
    this->requireBuffers();
    const bool inTable = this->m_inputClut.hasEntries();
    const bool outTable = this->m_outputClut.hasEntries();
    const int rows = std::min(this->m_output.getHeight(), this->m_input.getHeight());
    const int cols = std::min(this->m_output.getWidth(), this->m_input.getWidth());
    if (inTable) {
      XformDetail::checkTable(this->m_inputClut, this->m_input.getInfo(), (int)sizeof(S));
      checkInputIndices(rows, cols);
    }
    if (outTable) {
      XformDetail::checkTable(this->m_outputClut, this->m_output.getInfo(), (int)sizeof(D));
      // No matcher of the library's own: a table nobody can search is refused.
      if (this->m_outputClut.getMatcher() == nullptr) throw CVUtilException(CV_XFORM_COLOR_TABLE);
    }
    m_op.setup(outTable ? this->m_outputClut.getInfo() : this->m_output.getInfo(),
               inTable ? this->m_inputClut.getInfo() : this->m_input.getInfo());
    this->applyWindows(m_op);
    if (rows <= 0 || cols <= 0) return;
    if (!inTable && !outTable) walkPlain(rows, cols);
    else walkTables(rows, cols, inTable, outTable);
  }

  Op m_op;

 private:
  void walkPlain(int rows, int cols) {
    RowIterator<S> in = this->m_input.begin();
    RowIterator<D> out = this->m_output.begin();
    const int inStep = in.getStep(), outStep = out.getStep();
    for (int r = 0; r < rows; ++r, ++in, ++out) {
      const S* p = in.get();
      D* q = out.get();
      for (int c = 0; c < cols; ++c, p += inStep, q += outStep) m_op.convertPixel(q, p);
    }
  }

  // Every index the walk will read, checked before anything is written.
  void checkInputIndices(int rows, int cols) const {
    if (rows <= 0 || cols <= 0) return;
    const int32_t type = this->m_input.getInfo().getSampleType();
    const uint32_t entries = (uint32_t)this->m_inputClut.getNumEntries();
    RowIterator<S> in = this->m_input.begin();
    const int step = in.getStep();
    for (int r = 0; r < rows; ++r, ++in) {
      const S* p = in.get();
      for (int c = 0; c < cols; ++c, p += step)
        if (XformDetail::readIndex(p, type) >= entries) throw CVUtilException(CV_XFORM_COLOR_TABLE);
    }
  }

  void walkTables(int rows, int cols, bool inTable, bool outTable) {
    const int32_t inType = this->m_input.getInfo().getSampleType();
    const int32_t outType = this->m_output.getInfo().getSampleType();
    // The operator writes one entry's layout into scratch; the temporary
    // pixel gathers it into colour order for the matcher.
    const ImageBufferInfo& entryInfo = this->m_outputClut.getInfo();
    const int entrySamples = outTable ? entryInfo.getSamplesPerPixel() : 0;
    std::unique_ptr<D[]> scratch;
    std::unique_ptr<TypedPixel<D>> temp;
    uint32_t maxIndex = 0;
    if (outTable) {
      scratch.reset(new (std::nothrow) D[entrySamples]());
      if (!scratch) throw CVUtilException(CV_OUT_OF_MEMORY);
      temp.reset(new (std::nothrow) TypedPixel<D>(entryInfo));
      if (!temp) throw CVUtilException(CV_OUT_OF_MEMORY);
      maxIndex = std::min<uint32_t>((uint32_t)this->m_outputClut.getNumEntries() - 1u, XformDetail::maxIndexOf(outType));
    }
    const int32_t* entryMap = entryInfo.getSampleMap();
    const int n = temp ? temp->getNumSamples() : 0;

    RowIterator<S> in = this->m_input.begin();
    RowIterator<D> out = this->m_output.begin();
    const int inStep = in.getStep(), outStep = out.getStep();
    for (int r = 0; r < rows; ++r, ++in, ++out) {
      const S* p = in.get();
      D* q = out.get();
      for (int c = 0; c < cols; ++c, p += inStep, q += outStep) {
        const S* src = inTable ? this->m_inputClut.template entry<S>((int)XformDetail::readIndex(p, inType)) : p;
        if (!outTable) {
          m_op.convertPixel(q, src);
          continue;
        }
        m_op.convertPixel(scratch.get(), src);
        D* t = temp->samples();
        for (int i = 0; i < n; ++i) t[i] = scratch[entryMap[i]];
        const int index = this->m_outputClut.findIndex(*temp);
        if (index < 0 || (uint32_t)index > maxIndex) throw CVUtilException(CV_XFORM_COLOR_TABLE);
        XformDetail::writeIndex(q, outType, (uint32_t)index);
      }
    }
  }
};

// The class the factories hand out for each colour conversion.
template <class Op>
class ColorSpaceTransformer : public BasicRasterTransformer<Op> {};

// Copies through the sample mapping, with a raw-copy shortcut when the
// conversion would change nothing: same sample type, equal descriptions,
// equal effective windows (the full type ranges with the settings applied)
// and no colour tables.
template <class D, class S>
class IdentityTransformer : public ColorSpaceTransformer<PixelCopier<D, S>> {
 public:
  void transform() override {
    this->requireBuffers();
    if constexpr (std::is_same_v<D, S>) {
      if (canCopyRaw()) {
        copyRaw();
        return;
      }
    }
    this->transformPixels();
  }

 private:
  struct EffectiveWindows {
    SampleRange<S> src = SampleTraits<S>::fullRange();
    SampleRange<D> dst = SampleTraits<D>::fullRange();
    void setSourceWindowWidth(float w) { src = SampleTraits<S>::withWidth(src, w); }
    void setSourceWindowCenter(float c) { src = SampleTraits<S>::withCenter(src, c); }
    void setDestinationWindowWidth(float w) { dst = SampleTraits<D>::withWidth(dst, w); }
    void setDestinationWindowCenter(float c) { dst = SampleTraits<D>::withCenter(dst, c); }
  };

  bool canCopyRaw() const {
    if (this->m_inputClut.hasEntries() || this->m_outputClut.hasEntries()) return false;
    if (this->m_input.getInfo() != this->m_output.getInfo()) return false;
    EffectiveWindows w;
    this->applyWindows(w);
    return (double)w.src.min == (double)w.dst.min && (double)w.src.max == (double)w.dst.max;
  }

  // The samples the map addresses, unchanged, over the overlap: whole rows
  // (or the whole overlap) at once where the addressed samples are
  // contiguous.
  void copyRaw() {
    const Raster<S>& in = this->m_input;
    const Raster<D>& out = this->m_output;
    const int rows = std::min(in.getHeight(), out.getHeight());
    const int cols = std::min(in.getWidth(), out.getWidth());
    if (rows <= 0 || cols <= 0) return;
    const ImageBufferInfo& info = in.getInfo();
    const int n = info.getNumMapEntries();
    const int32_t* map = info.getSampleMap();
    const int step = in.getPixelStep();
    RowIterator<S> p = in.begin();
    RowIterator<D> q = out.begin();
    if (info.getOrder() == XformOrder::PixelInterleaved && coversWholePixel(map, n, step)) {
      const size_t rowCopy = (size_t)cols * (size_t)step * sizeof(S);
      if (in.getRowBytes() == out.getRowBytes() && (size_t)in.getRowBytes() == rowCopy) {
        std::memmove(q.get(), p.get(), rowCopy * (size_t)rows);
        return;
      }
      for (int r = 0; r < rows; ++r, ++p, ++q) std::memmove(q.get(), p.get(), rowCopy);
      return;
    }
    if (step == 1) {
      // Line-interleaved and band-sequential rows: each band's samples of a
      // row lie together.
      for (int r = 0; r < rows; ++r, ++p, ++q)
        for (int i = 0; i < n; ++i) std::memmove(q.get() + map[i], p.get() + map[i], (size_t)cols * sizeof(S));
      return;
    }
    for (int r = 0; r < rows; ++r, ++p, ++q) {
      const S* a = p.get();
      D* b = q.get();
      for (int c = 0; c < cols; ++c, a += step, b += step)
        for (int i = 0; i < n; ++i) b[map[i]] = a[map[i]];
    }
  }

  // True when the map addresses each of the pixel's step samples once.
  static bool coversWholePixel(const int32_t* map, int n, int step) {
    if (n != step || n <= 0) return false;
    uint64_t seen[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
      const int32_t m = map[i];
      if (m < 0 || m >= n || (seen[m >> 6] >> (m & 63) & 1u)) return false;
      seen[m >> 6] |= 1ull << (m & 63);
    }
    return true;
  }
};

}  // namespace Corvane
