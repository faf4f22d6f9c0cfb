// Fuzz entry of the format front, shared by the libFuzzer target and the
// gtest over its seeds: the bytes are opened as an Orvix file of either
// generation (one image or several) through the front's extractor, a
// bounded scene is read at the smallest and at full magnification, the
// description for remote clients is written, and the bytes are answered as
// a request stream and as hexadecimal request text. Any input must end in a
// status, never in a crash, an over-read or an allocation the file merely
// asks for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "fuzz/fuzz_bytes.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "waveletcodec/component/OrvixFormat.h"

namespace orvixfuzz {

using namespace Corvane;
using cvfuzz::Bytes;

inline void readScene(CVIImageStage& stage, double mag) {
  uint32_t w = 0, h = 0;
  if (stage.getDimsAtMag(mag, w, h) != CV_OK || w == 0 || h == 0) return;
  w = std::min<uint32_t>(w, 48);
  h = std::min<uint32_t>(h, 48);
  try {
    CVISceneBuffer buffer(stage.getPixelProps(), w, h);
    stage.read(CVIScene(0, 0, w, h, mag), buffer);
  } catch (...) {
  }
}

inline int runFile(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  if (!in.ok) return 0;
  OrvixImageExtractor* extractor = OrvixImageExtractor::create();
  if (extractor == nullptr) return 0;
  // The last byte picks the open settings, so that every model is reached.
  const uint8_t pick = size ? data[size - 1] : 0;
  const int32_t model = 1 + (pick & 3);
  const int32_t streamMode = (pick & 4) ? ORVIX_STREAM_KEEP_OPEN : ORVIX_STREAM_REOPEN;
  if (extractor->initialize(&in.stream, nullptr, model, streamMode) == CV_OK) {
    readScene(*extractor, extractor->getMinMagnification());
    readScene(*extractor, 1.0);
    std::unique_ptr<CVIODynamicMemStream> out(openDynamicMemStream());
    if (out) extractor->writeDescription(*out);
    Bytes requests(data, size);
    std::unique_ptr<CVIODynamicMemStream> replies(openDynamicMemStream());
    if (requests.ok && replies) extractor->handleRequests(requests.stream, *replies);
    Bytes text(data, size);
    if (text.ok && (replies = std::unique_ptr<CVIODynamicMemStream>(openDynamicMemStream())))
      extractor->handleRequestText(text.stream, *replies);
  }
  extractor->release();
  std::vector<uint8_t> bytes;
  decodeHexPairs(data, size, bytes);
  return 0;
}

}  // namespace orvixfuzz
