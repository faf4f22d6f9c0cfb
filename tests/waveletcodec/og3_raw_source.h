// Test helper: an image held in memory (band-sequential 32-bit samples)
// behind the raw reader, as a pixel-interleaved 8- or 16-bit raw file.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIRawImageReader.h"

namespace Corvane {
namespace testing_og3 {

struct Source {
  std::vector<uint8_t> bytes;
  std::unique_ptr<CVIOMemStream> stream;
  CVIRawImageReader* reader = nullptr;
  ~Source() {
    if (reader) reader->release();
  }
};

// A pixel-interleaved raw image in memory behind the raw reader.
inline void makeSource(Source& src, uint32_t w, uint32_t h, uint16_t bands, CVIDataType type, CVIColorSpace cs,
                       const std::vector<int32_t>& img) {
  const int bps = (type == CVIDataType::Uint8 || type == CVIDataType::Sint8) ? 1 : 2;
  src.bytes.resize((size_t)w * h * bands * bps);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint16_t b = 0; b < bands; ++b) {
        const int32_t v = img[((size_t)b * h + y) * w + x];
        uint8_t* p = src.bytes.data() + (((size_t)y * w + x) * bands + b) * bps;
        if (bps == 1) {
          *p = (uint8_t)v;
        } else {
          const uint16_t u = (uint16_t)v;
          memcpy(p, &u, 2);
        }
      }
  src.stream.reset(new CVIOMemStream());
  src.stream->initialize(src.bytes.data(), (uint32_t)src.bytes.size());
  src.stream->open();
  src.reader = CVIRawImageReader::create();
  CVIPixel props(cs, bands, type);
  ASSERT_EQ(src.reader->initialize(src.stream.get(), props, w, h, false), CV_OK);
}

}  // namespace testing_og3
}  // namespace Corvane
