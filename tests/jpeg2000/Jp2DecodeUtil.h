// Helpers of the JPEG 2000 decoding tests: lossless files made once per
// build by opj_compress and gdal_translate from the Landsat sample, the
// reference decodes of opj_decompress at reduced resolutions, and the
// reader manager opened on a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/GdalTestUtil.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "jpeg2000/Jp2TestUtil.h"
#include "imagepipeline/readers/CVIMetadataClassical.h"
#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/codestream/Jpeg2000ReaderManager.h"
#include "support/shared_fixture_dir.h"

namespace j2kdecode {

using namespace Corvane;

using j2ktest::kSample;

// A reference decode: opj_decompress -r level of file, as planar components
// (".rawl": 8-bit samples as bytes, wider ones little-endian 16-bit).
struct Reference {
  const char* file;
  int level;
};

inline std::string referenceName(const Reference& r) {
  return std::string("ref_") + r.file + "_r" + std::to_string(r.level) + ".rawl";
}

inline const std::vector<std::string>& decodeFixtureCommands() {
  static const std::vector<std::string> list = {
      // 349 x 352 grey, RGB and 16-bit RGB, lossless (opj_compress's default 5/3, 5 levels).
      "gdal_translate -q -of PNG -b 1 '%s' g.png && opj_compress -i g.png -o gray8.j2k",
      "gdal_translate -q -of PNG -b 1 -b 2 -b 3 '%s' rgb.png && opj_compress -i rgb.png -o rgb8.jp2 && "
      "opj_compress -i rgb.png -o offset.j2k -d 13,7 -n 5",
      "gdal_translate -q -of PNG -ot UInt16 -scale 0 255 0 65535 -b 3 -b 2 -b 1 '%s' u16.png && "
      "opj_compress -i u16.png -o u16.jp2",
      // 698 x 704, tiles of 256 x 256.
      "gdal_translate -q -of PNG -outsize 698 704 -b 1 -b 2 -b 3 '%s' big.png && "
      "opj_compress -i big.png -o tiled.jp2 -t 256,256",
      // Signed 16-bit, RGB with alpha, and four bands that are not RGB with alpha, by GDAL.
      "gdal_translate -q -of JP2OpenJPEG -ot Int16 -scale 0 255 -3000 3000 -b 1 -co QUALITY=100 -co REVERSIBLE=YES "
      "'%s' i16.jp2",
      "gdal_translate -q -of JP2OpenJPEG -b 1 -b 2 -b 3 -b 5 -colorinterp red,green,blue,alpha -co ALPHA=YES "
      "-co QUALITY=100 -co REVERSIBLE=YES '%s' rgba.jp2",
      "gdal_translate -q -of JP2OpenJPEG -b 1 -b 2 -b 3 -b 4 -co ALPHA=YES -co QUALITY=100 -co REVERSIBLE=YES "
      "'%s' fourbands.jp2",
      // Components of different sizes (a 4:2:0 layout) from raw bytes.
      "python3 -c \"import sys; sys.stdout.buffer.write(bytes((i * 7) % 251 for i in range(64 * 48 + 2 * 32 * 24)))\""
      " > sub.raw && opj_compress -i sub.raw -o sub.j2k -F 64,48,3,8,u@1x1:2x2:2x2",
  };
  return list;
}

inline const std::vector<Reference>& references() {
  static const std::vector<Reference> list = {
      {"gray8.j2k", 0}, {"gray8.j2k", 2}, {"rgb8.jp2", 0},  {"rgb8.jp2", 1},  {"rgb8.jp2", 2},
      {"rgb8.jp2", 3},  {"rgb8.jp2", 4},  {"offset.j2k", 0}, {"offset.j2k", 1}, {"offset.j2k", 2},
      {"offset.j2k", 3}, {"offset.j2k", 4}, {"u16.jp2", 0},   {"u16.jp2", 2},   {"tiled.jp2", 0},
      {"tiled.jp2", 1}, {"tiled.jp2", 3}, {"i16.jp2", 0},   {"i16.jp2", 1},   {"rgba.jp2", 0},
  };
  return list;
}

inline const std::string& decodeFixtureDir() {
  static const std::string dir = cvtest::sharedFixtureDir("jpeg2000_decode", [](const std::string& d) {
    bool ok = true;
    for (const std::string& c : decodeFixtureCommands()) ok = j2ktest::runFixtureCommand(d, c.c_str()) && ok;
    if (!ok) return false;
    std::vector<std::string> commands;
    for (const Reference& r : references())
      commands.push_back("cd '" + d + "' && opj_decompress -i " + r.file + " -r " + std::to_string(r.level) +
                         " -o " + referenceName(r));
    std::vector<char> done(commands.size(), 0);
    cvtest::forEachInParallel(commands.size(), [&](size_t i) { done[i] = cvtest::run(commands[i]); });
    for (size_t i = 0; i < commands.size(); ++i)
      if (!done[i]) {
        ADD_FAILURE() << "reference decode failed: " << commands[i];
        ok = false;
      }
    return ok;
  });
  return dir;
}

inline std::string decodeFixture(const std::string& name) { return decodeFixtureDir() + "/" + name; }

// The manager over a file and the stage of codestream 0.
struct OpenedFile {
  Jpeg2000ReaderStreamSource source;
  Jpeg2000ReaderManager* manager = nullptr;
  CVIImageStage* stage = nullptr;
  CV_STATUS status = 1;

  // With params set, the reader of codestream 0 is made with them.
  explicit OpenedFile(const std::string& path, bool useWorldFile = true) {
    status = source.initializeFromFile(CVFileSpec(path.c_str()), useWorldFile);
    if (status != CV_OK) return;
    manager = Jpeg2000ReaderManager::create();
    status = manager == nullptr ? CV_STATUS(8) : manager->initialize(&source, false);
  }
  CV_STATUS makeStage() {
    if (status != CV_OK) return status;
    if (stage != nullptr) stage->release();
    stage = nullptr;
    return manager->createImageStage(0, stage);
  }
  ~OpenedFile() {
    if (stage != nullptr) stage->release();
    if (manager != nullptr) manager->release();
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
};

// A scene read through the stage, as planar bands (the reference's layout).
inline CV_STATUS readPlanes(CVIImageStage& stage, const CVIScene& scene, std::vector<uint8_t>& out) {
  out.clear();
  const uint32_t cols = uint32_t(scene.getNumCols()), rows = uint32_t(scene.getNumRows());
  CVISceneBuffer buffer(stage.getPixelProps(), cols, rows);
  const CV_STATUS s = stage.read(scene, buffer);
  if (s != CV_OK) return s;
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer.getWindowBandData(b));
    out.insert(out.end(), p, p + size_t(cols) * rows * size_t(buffer.getBandBytes(b)));
  }
  return CV_OK;
}

// The window (x, y, w, h) of planar bands of width x height samples.
inline std::vector<uint8_t> crop(const std::vector<uint8_t>& planes, uint32_t width, uint32_t height, uint16_t bands,
                                 uint32_t bytes, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  for (uint16_t b = 0; b < bands; ++b)
    for (uint32_t r = y; r < y + h; ++r) {
      const size_t at = ((size_t(b) * height + r) * width + x) * bytes;
      if (at + size_t(w) * bytes > planes.size()) return {};
      out.insert(out.end(), planes.begin() + long(at), planes.begin() + long(at + size_t(w) * bytes));
    }
  return out;
}

// src with a metadata box (the system's uuid box holding a classical
// metadata block of the given text records) appended after its last box,
// written to dst.
inline bool writeWithMetadataBox(const std::string& src, const std::string& dst,
                                 const std::vector<std::pair<std::string, std::string>>& texts) {
  CVIMetadataDatabase database;
  CVIMetadataWriteAccessor write(&database);
  for (const auto& t : texts)
    if (write.setString(t.first.c_str(), t.second.c_str()) != CV_OK) return false;
  CVIODynamicMemStream block;
  if (block.initialize(4096, 2.0f) != CV_OK || block.open() != CV_OK) return false;
  if (CVIMetadataClassicalWriter(&database, &block, false).write() != CV_OK) return false;
  std::vector<uint8_t> bytes = cvtest::readFile(src);
  if (bytes.empty()) return false;
  const uint32_t length = 8 + 16 + block.getLength();
  const uint8_t header[8] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                             'u', 'u', 'i', 'd'};
  bytes.insert(bytes.end(), header, header + 8);
  bytes.insert(bytes.end(), kMetadataBoxId, kMetadataBoxId + 16);
  bytes.insert(bytes.end(), block.getBuffer(), block.getBuffer() + block.getLength());
  cvtest::writeFile(dst, bytes);
  return true;
}

}  // namespace j2kdecode
