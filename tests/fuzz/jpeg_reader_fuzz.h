// Fuzz entry over the JPEG reader: the input bytes are a JPEG file. Any input
// must end in a status, never in a crash; opening it reads the file at most
// once, chunk by chunk, whatever lengths its marker segments declare; and an
// image that decodes gives the same rows again after a restart of the
// decompressor. Shared by the libFuzzer target and the gtest over its seeds.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/readers/JpegImageReader.h"
#include "support/read_calls.h"

namespace jpegfuzz {

using namespace Corvane;

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "JPEG reader fuzz: %s\n", what);
  std::abort();
}

// One folder for the whole process, removed at exit.
inline const std::string& scratchDir() {
  static char made[32] = "/tmp/cvjpegfuzzXXXXXX";
  static const std::string dir = [] {
    if (!mkdtemp(made)) return std::string("/tmp");
    std::atexit([] {
      unlink((std::string(made) + "/input.jpg").c_str());
      rmdir(made);
    });
    // libjpeg sizes whole-image buffers from the header's dimensions: keep a
    // crafted header from asking for gigabytes.
    setenv("JPEGMEM", "256M", 0);
    return std::string(made);
  }();
  return dir;
}

inline bool sameRows(const CVISceneBuffer& a, const CVISceneBuffer& b, uint32_t bytes) {
  for (uint16_t band = 0; band < a.getNumBands(); ++band)
    if (std::memcmp(a.getWindowBandData(band), b.getWindowBandData(band), bytes) != 0) return false;
  return true;
}

inline int runJpeg(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string path = scratchDir() + "/input.jpg";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
    if (!out) fail("scratch file");
  }
  JpegImageReader* reader = JpegImageReader::create();
  if (reader == nullptr) fail("reader");
  const uint64_t before = cvtest::readCalls();
  const CV_STATUS opened = reader->initialize(CVFileSpec(path.c_str()), false);
  // Each 4096-byte chunk once, the end of the file once, and the count's
  // own reads: a segment past the end must not make the reader ask again.
  if (before != 0 && cvtest::readCalls() - before > size / 4096 + 8)
    fail("the header parse read the file more than once");
  const uint32_t w = reader->getWidth(), h = reader->getHeight();
  // Decoding is bounded by the image's size: only small images are read.
  if (opened == CV_OK && w > 0 && h > 0 && (uint64_t)w * h <= (1u << 18)) {
    const uint32_t rows = h < 4 ? h : 4;
    CVISceneBuffer first(reader->getPixelProps(), w, rows);
    CVISceneBuffer last(reader->getPixelProps(), w, rows);
    CVISceneBuffer again(reader->getPixelProps(), w, rows);
    const CV_STATUS a = reader->read(CVIScene(0, 0, w, rows, 1.0), first);
    reader->read(CVIScene(0, h - rows, w, rows, 1.0), last);
    const CV_STATUS b = reader->read(CVIScene(0, 0, w, rows, 1.0), again);  // restarts
    if (a == CV_OK && b == CV_OK && !sameRows(first, again, w * rows)) fail("a restart gave other rows");
  }
  reader->release();
  return 0;
}

}  // namespace jpegfuzz
