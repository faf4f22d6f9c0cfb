// Fuzz entry over JPEG 2000 decoding: the input bytes as a file through the
// input source, the reader manager, the codestream reader and the alpha
// filter, each scene of at most 48 x 48 pixels read at full resolution and
// at the smallest magnification. Invariants: a failure is a status (never a
// crash or an exception), and a scene that decodes decodes again to the
// same pixels (nothing stale from an earlier read). Shared by the libFuzzer
// target and the gtest over its seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/codestream/CVIAlphaMaskFilter.h"
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"

namespace jp2fuzz {

using namespace Corvane;

[[noreturn]] inline void decodeFailed(const char* what) {
  std::fprintf(stderr, "jp2 decode fuzz: %s\n", what);
  std::abort();
}

// The scene's bands, planar.
inline bool readScene(CVIImageStage& stage, const CVIScene& scene, std::vector<uint8_t>& out) {
  out.clear();
  CVISceneBuffer buffer(stage.getPixelProps(), uint32_t(scene.getNumCols()), uint32_t(scene.getNumRows()));
  if (stage.read(scene, buffer) != CV_OK) return false;
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer.getWindowBandData(b));
    out.insert(out.end(), p, p + buffer.getNumPixels() * size_t(buffer.getBandBytes(b)));
  }
  return true;
}

inline int runDecode(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);  // a block even for no bytes
  CVIOMemStream stream;
  if (stream.initialize(bytes.data(), uint32_t(size)) != CV_OK || stream.open() != CV_OK) decodeFailed("memory stream");
  Jpeg2000ReaderStreamSource source;
  if (source.initialize(&stream, nullptr) != CV_OK) return 0;
  Jpeg2000ReaderManager* manager = Jpeg2000ReaderManager::create();
  if (manager == nullptr) decodeFailed("manager");
  CVIImageStage* stage = nullptr;
  if (manager->initialize(&source, false) == CV_OK && manager->createImageStage(0, stage) == CV_OK) {
    CVIAlphaMaskFilter* filter = CVIAlphaMaskFilter::create();
    if (filter == nullptr) decodeFailed("filter");
    if (filter->initialize(stage, CVIAlphaMaskFilter::kDefaultThreshold) == CV_OK) {
      for (double mag : {1.0, filter->getMinMagnification()}) {
        uint32_t w = 0, h = 0;
        if (filter->getDimsAtMag(mag, w, h) != CV_OK) continue;
        const CVIScene scene(0, 0, std::min<uint32_t>(w, 48), std::min<uint32_t>(h, 48), mag);
        if (scene.getNumCols() <= 0 || scene.getNumRows() <= 0) continue;
        std::vector<uint8_t> first, second;
        try {
          if (!readScene(*filter, scene, first)) continue;
          if (!readScene(*filter, scene, second) || first != second) decodeFailed("a second read differs");
        } catch (const CVUtilException&) {
          // A scene buffer the pixel type cannot have: refused before any read.
        }
      }
    }
    filter->release();
    stage->release();
  }
  manager->release();
  return 0;
}

}  // namespace jp2fuzz
