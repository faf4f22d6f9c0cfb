// In-process decoders on the decode-stage base over raw readers of pixels
// made in memory, and the sample values they hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/com/CVDtImageStageBase.h"
#include "imagepipeline/core/CVIRawImageReader.h"

namespace Corvane {
namespace testing {

// Sample b of pixel (c, r) of the made images.
inline uint8_t sampleU8(int b, int64_t c, int64_t r) { return (uint8_t)(b * 40 + c + r * 7); }
inline uint16_t sampleU16(int b, int64_t c, int64_t r) { return (uint16_t)(b * 1000 + c * 3 + r * 101); }

// A raw reader (count 1) of width x height pixels of cs/bands/type,
// pixel-interleaved, holding sampleU8 or sampleU16.
inline CVIRawImageReader* makeStage(CVIColorSpace cs, uint16_t bands, CVIDataType type, uint32_t width,
                                    uint32_t height) {
  const size_t s = type == CVIDataType::Uint16 ? 2 : 1;
  const size_t bytes = (size_t)width * height * bands * s;
  CVIOMemStream* stream = new CVIOMemStream();
  stream->initialize((uint32_t)bytes);
  uint8_t* p = stream->getBlock();
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c)
      for (uint16_t b = 0; b < bands; ++b) {
        const size_t at = (((size_t)r * width + c) * bands + b) * s;
        if (s == 1) {
          p[at] = sampleU8(b, c, r);
        } else {
          const uint16_t v = sampleU16(b, c, r);
          std::memcpy(p + at, &v, 2);
        }
      }
  CVIRawImageReader* reader = CVIRawImageReader::create();
  reader->setOwnsStream(true);
  stream->open();
  if (reader->initialize(stream, CVIPixel(cs, bands, type), width, height, false) != CV_OK) {
    reader->release();
    return nullptr;
  }
  return reader;
}

// A decoder over a given stage; Init does nothing.
class TestStageDecoder : public CVDtImageStageBase {
 public:
  TestStageDecoder() : CVDtImageStageBase(true) {}
  HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
  // Installs stage (retained) as the base's image.
  CV_STATUS open(CVIImageStage* stage, bool multiRes = false) {
    setImageStage(stage);
    CV_STATUS s = initRasterProps(multiRes);
    if (s != CV_OK) return s;
    initNativeLayout();
    setInitialized(true);
    return CV_OK;
  }
  CVvRasterProps& rasterPropsForTest() { return rasterProps(); }
};

// A new decoder over a new stage; release with Release().
inline TestStageDecoder* makeDecoder(CVIColorSpace cs, uint16_t bands, CVIDataType type, uint32_t width,
                                     uint32_t height) {
  CVIRawImageReader* stage = makeStage(cs, bands, type, width, height);
  if (stage == nullptr) return nullptr;
  TestStageDecoder* decoder = new TestStageDecoder();
  CV_STATUS s = decoder->open(stage);
  stage->release();
  if (s != CV_OK) {
    decoder->Release();
    return nullptr;
  }
  return decoder;
}

}  // namespace testing
}  // namespace Corvane
