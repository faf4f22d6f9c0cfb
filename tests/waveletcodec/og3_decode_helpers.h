// Opening a generation-3 file as the decoder tool's image stage, and reading
// scenes of any stage into band-sequential samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3DecoderTool.h"
#include "waveletcodec/og3writer/OG3ForwardPipe.h"

namespace Corvane {
namespace testing {

// The container, sources and file decoder tool of one image of a file.
struct OpenedOG3 {
  CVIOFileStream stream;
  std::unique_ptr<OG3FileSimpleContainer> container;
  std::unique_ptr<OG3FileSimpleImageSource> image;
  std::unique_ptr<OG3FileSimplePlaneSource> planes;
  CVIRefHolder<OG3FileSimpleDecoderTool> tool;
  CV_STATUS status = CV_OK;

  // imageId -1: the file's first generation-3 image.
  OpenedOG3(const std::string& path, int32_t model = OG3_MEMORY_MODEL_FULL, const char* password = nullptr,
            int32_t imageId = -1, int32_t keepOpen = 1) {
    status = stream.initialize(CVFileSpec(path.c_str()), "rb");
    if (status) return;
    container.reset(new OG3FileSimpleContainer(&stream, keepOpen));
    if (password) container->setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf(password)));
    if ((status = container->open())) return;
    for (const OG3ImageDesc& d : container->imageList())
      if (imageId == -1 && d.kind == OG3_IMAGE_OG3) imageId = d.imageId;
    image.reset(new OG3FileSimpleImageSource(*container, imageId));
    if ((status = image->open())) return;
    planes.reset(new OG3FileSimplePlaneSource(*image, model));
    if ((status = planes->open())) return;
    OG3FileSimpleDecoderTool* t = OG3FileSimpleDecoderTool::createFileSimpleDecoderTool();
    tool = t;
    t->release();  // the holder keeps the one reference
    status = t->initWithPlaneSource(planes.get());
  }
  ~OpenedOG3() {
    tool.reset();  // before the sources it reads through
    planes.reset();
    image.reset();
    container.reset();
    stream.close();
  }
};

// Sample (band b, row y, column x) of a buffer as an int32.
inline int32_t sampleAt(const CVISceneBuffer& buf, uint16_t b, uint32_t x, uint32_t y) {
  const void* p = buf.getSampleAddress(buf.getWindowCol() + x, buf.getWindowRow() + y, b);
  switch (buf.getPixelProps().getSample(b).getDataType()) {
    case CVIDataType::Uint8: return *static_cast<const uint8_t*>(p);
    case CVIDataType::Sint8: return *static_cast<const int8_t*>(p);
    case CVIDataType::Uint16: return *static_cast<const uint16_t*>(p);
    case CVIDataType::Sint16: return *static_cast<const int16_t*>(p);
    default: return INT32_MIN;
  }
}

// A scene of a stage read into band-sequential samples; fill is the value
// every buffer byte holds before the read (to see what the read leaves).
inline CV_STATUS readScene(CVIImageStage& stage, const CVIScene& scene, std::vector<int32_t>& out,
                           uint8_t fill = 0xA5) {
  const uint32_t cols = (uint32_t)scene.getNumCols(), rows = (uint32_t)scene.getNumRows();
  CVISceneBuffer buf(stage.getPixelProps(), cols, rows);
  for (uint16_t b = 0; b < buf.getNumBands(); ++b)
    std::memset(buf.getTotalBandData(b), fill, (size_t)cols * rows * buf.getBandBytes(b));
  CV_STATUS st = stage.read(scene, buf);
  out.assign((size_t)buf.getNumBands() * cols * rows, 0);
  for (uint16_t b = 0; b < buf.getNumBands(); ++b)
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols; ++x) out[((size_t)b * rows + y) * cols + x] = sampleAt(buf, b, x, y);
  return st;
}

// A whole TIFF through the project's TIFF reader, band-sequential.
inline CV_STATUS tiffSamples(const std::string& path, std::vector<int32_t>& out, uint32_t& width, uint32_t& height,
                             uint16_t& bands) {
  TIFFXImageReader* reader = TIFFXImageReader::create();
  CV_STATUS st = reader->initialize(CVFileSpec(path.c_str()), false);
  if (st == CV_OK) {
    width = reader->getWidth(), height = reader->getHeight(), bands = reader->getNumBands();
    st = readScene(*reader, CVIScene(0, 0, width, height, 1.0), out);
  }
  reader->release();
  return st;
}

// The low-low band after k levels of the forward pipeline (with its
// correction band), clamped to [lo, hi]: what a scene at magnification 2^-k
// of a file coded from img must show. w and h receive its size.
inline std::vector<int32_t> forwardLowLow(const std::vector<int32_t>& img, uint32_t width, uint32_t height,
                                          uint16_t bands, uint8_t k, int32_t lo, int32_t hi, int32_t& w,
                                          int32_t& h) {
  struct Sink : OG3SubbandRowSink {
    uint16_t bands;
    int32_t w = 0, h = 0;
    std::vector<std::vector<int32_t>> rows[2];  // subbands 0 and 1, one row per band in turn
    explicit Sink(uint16_t b) : bands(b) {}
    CV_STATUS putRow(uint32_t s, int32_t y, const int32_t* const* r, int32_t width) override {
      if (s > 1) return CV_OK;
      if (s == 0) w = width, h = std::max(h, y + 1);
      for (uint16_t b = 0; b < bands; ++b) rows[s].push_back(std::vector<int32_t>(r[b], r[b] + width));
      return CV_OK;
    }
  } sink(bands);
  RoundingTable rounding;
  std::unique_ptr<FPipe> pipe(
      FPipe::create((int32_t)width, (int32_t)height, bands, k, -(1 << 25), (1 << 25) - 1, rounding, &sink));
  std::vector<const int32_t*> rows(bands);
  for (uint16_t b = 0; b < bands; ++b) rows[b] = img.data() + (size_t)b * width * height;
  EXPECT_EQ(pipe->feed(rows.data(), width, (int32_t)height, true), CV_OK);
  w = sink.w, h = sink.h;
  std::vector<int32_t> out((size_t)bands * w * h);
  for (int32_t y = 0; y < h; ++y)
    for (uint16_t b = 0; b < bands; ++b)
      for (int32_t x = 0; x < w; ++x) {
        int32_t v = sink.rows[0][(size_t)y * bands + b][x];
        if (k > 0) v += sink.rows[1][(size_t)y * bands + b][x];
        out[((size_t)b * h + y) * w + x] = std::min(hi, std::max(lo, v));
      }
  return out;
}

// A crop of band-sequential samples.
inline std::vector<int32_t> cropSamples(const std::vector<int32_t>& img, uint32_t bands, uint32_t width,
                                        uint32_t height, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  std::vector<int32_t> out((size_t)bands * w * h);
  for (uint32_t b = 0; b < bands; ++b)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        out[((size_t)b * h + y) * w + x] = img[((size_t)b * height + y0 + y) * width + x0 + x];
  return out;
}

}  // namespace testing
}  // namespace Corvane
