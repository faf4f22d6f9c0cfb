// Opening a generation-3 file as the decoder tool's image stage, and reading
// scenes of any stage into band-sequential samples.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3DecoderTool.h"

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

  OpenedOG3(const std::string& path, int32_t model = OG3_MEMORY_MODEL_FULL, const char* password = nullptr,
            int32_t imageId = 1, int32_t keepOpen = 1) {
    status = stream.initialize(CVFileSpec(path.c_str()), "rb");
    if (status) return;
    container.reset(new OG3FileSimpleContainer(&stream, keepOpen));
    if (password) container->setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf(password)));
    if ((status = container->open())) return;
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
