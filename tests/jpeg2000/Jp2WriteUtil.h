// Helpers of the JPEG 2000 writing tests: GeoTIFF sources made once per build
// by gdal_translate from the Landsat sample, a file written from a TIFF stage
// through the JPX writer manager, and what opj_dump and gdalinfo say of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/GdalTestUtil.h"
#include "jpeg2000/Jp2TestUtil.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/writer/JPCWriterParams.h"
#include "jpeg2000/writer/JPXWriterManager.h"
#include "support/shared_fixture_dir.h"

namespace j2kwrite {

using namespace Corvane;

using j2ktest::kSample;

inline const std::vector<std::string>& sourceCommands() {
  static const std::vector<std::string> list = {
      "gdal_translate -q -b 1 -b 2 -b 3 -co PHOTOMETRIC=RGB '%s' rgb.tif",
      "gdal_translate -q -b 5 '%s' gray.tif",
      "gdal_translate -q -b 1 -b 2 -b 3 -b 4 -colorinterp red,green,blue,alpha -co ALPHA=YES '%s' rgba.tif",
      "gdal_translate -q -ot UInt16 -scale 0 255 0 65535 -b 3 -b 2 -b 1 -co PHOTOMETRIC=RGB '%s' u16.tif",
      "gdal_translate -q -ot Int16 -scale 0 255 -3000 3000 -b 4 '%s' i16.tif",
      "cp '%s' ms6.tif",
      "gdal_translate -q -outsize 20 20 -b 1 -b 2 -b 3 '%s' small.tif",
      // 2 x 2 tiles of the default size, the right and lower ones partial.
      "gdal_translate -q -outsize 1500 1100 -r bilinear -b 1 -b 2 -b 3 '%s' tiled.tif",
  };
  return list;
}

inline const std::string& sourceDir() {
  static const std::string dir = cvtest::sharedFixtureDir("jpeg2000_write", [](const std::string& d) {
    const std::vector<std::string>& commands = sourceCommands();
    std::vector<char> done(commands.size(), 0);
    cvtest::forEachInParallel(commands.size(),
                              [&](size_t i) { done[i] = j2ktest::runFixtureCommand(d, commands[i].c_str()); });
    return std::find(done.begin(), done.end(), 0) == done.end();
  });
  return dir;
}

inline std::string source(const std::string& name) { return sourceDir() + "/" + name; }

// A TIFF file as a stage (one reference for the caller), or null.
inline TIFFXImageReader* openTiff(const std::string& path) {
  TIFFXImageReader* reader = TIFFXImageReader::create();
  if (reader == nullptr) return nullptr;
  if (reader->initialize(CVFileSpec(path.c_str()), true) != CV_OK) {
    reader->release();
    return nullptr;
  }
  return reader;
}

// Holds one reference to a stage for a test.
struct StageRef {
  CVIImageStage* p = nullptr;
  explicit StageRef(CVIImageStage* stage = nullptr) : p(stage) {}
  ~StageRef() {
    if (p != nullptr) p->release();
  }
  StageRef(const StageRef&) = delete;
  StageRef& operator=(const StageRef&) = delete;
  CVIImageStage* operator->() const { return p; }
};

// A manager writing to a file it owns.
inline std::unique_ptr<JPXWriterManager> fileManager(const std::string& path) {
  CVIOFileStream* stream = new CVIOFileStream();
  if (stream->initialize(path.c_str(), "wb") != CV_OK || stream->open() != CV_OK) {
    delete stream;
    return nullptr;
  }
  std::unique_ptr<JPXWriterManager> manager(new JPXWriterManager(stream, true));
  if (manager->initialize() != CV_OK) return nullptr;
  return manager;
}

// The stage written to path as a one-codestream file; adjust may change the
// parameters before the write. The write's status.
template <class Adjust>
CV_STATUS writeStage(CVIImageStage* stage, const std::string& path, Adjust adjust) {
  std::unique_ptr<JPXWriterManager> manager = fileManager(path);
  if (!manager) return CV_STATUS(1);
  CV_STATUS s = manager->addImageStage(stage);
  if (s != CV_OK) return s;
  adjust(*manager->getStageParams(0));
  return manager->write();
}

inline CV_STATUS writeStage(CVIImageStage* stage, const std::string& path) {
  return writeStage(stage, path, [](JPCWriterParams&) {});
}

// One "key=value" of opj_dump's first component block (e.g. "numresolutions").
inline std::string dumpValue(const std::string& dump, const std::string& key) {
  const size_t at = dump.find(" " + key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t from = at + key.size() + 2;
  return dump.substr(from, dump.find_first_of(",\n", from) - from);
}

// The "Checksum=" values of gdalinfo -checksum, in band order.
inline std::vector<std::string> checksums(const std::string& file) {
  const std::string info = cvtest::capture("gdalinfo -checksum '" + file + "'");
  std::vector<std::string> out;
  for (size_t at = info.find("Checksum="); at != std::string::npos; at = info.find("Checksum=", at + 1))
    out.push_back(info.substr(at + 9, info.find_first_of("\n", at) - at - 9));
  return out;
}

// What a lossless export of a GeoTIFF's pixels must show: opj_decompress
// of jp2 gives exactly the GeoTIFF's samples (band-sequential, as
// gdal_translate writes them), gdalinfo the same checksums, and the
// geotransform is the GeoTIFF's. Work files go to workDir.
inline void expectLosslessJp2Of(const std::string& jp2, const std::string& tif, size_t samples,
                                const std::string& workDir) {
  EXPECT_EQ(checksums(jp2), checksums(tif));
  const std::string raw = workDir + "/decoded.rawl", bsq = workDir + "/source.bsq";
  ASSERT_TRUE(cvtest::run("opj_decompress -i '" + jp2 + "' -o '" + raw + "'"));
  ASSERT_TRUE(cvtest::run("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ '" + tif + "' '" + bsq + "'"));
  const std::vector<uint8_t> decoded = cvtest::readFile(raw);
  EXPECT_EQ(decoded.size(), samples);
  EXPECT_TRUE(decoded == cvtest::readFile(bsq));
  double expected[6], got[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(tif, expected));
  ASSERT_TRUE(cvtest::gdalGeoTransform(jp2, got));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
}

// The bytes of codestream index of a JP2-family file (empty when there is
// none).
inline std::vector<uint8_t> codestreamBytes(const std::string& file, int32_t index = 0) {
  Jpeg2000ReaderStreamSource source;
  if (source.initializeFromFile(CVFileSpec(file.c_str()), false) != CV_OK || source.getJpxSource() == nullptr)
    return {};
  jp2kit::CodestreamRange range;
  if (!source.getJpxSource()->getCodestreamRange(index, range) || range.length < 0) return {};
  const std::vector<uint8_t> bytes = cvtest::readFile(file);
  if (range.offset + range.length > int64_t(bytes.size())) return {};
  return std::vector<uint8_t>(bytes.begin() + range.offset, bytes.begin() + range.offset + range.length);
}

// The marker structure of a codestream: the main header's markers, and per
// tile-part (walked from SOT to SOT by their lengths) the markers of its
// header.
struct MarkerWalk {
  bool ok = false;  // SOC first, every tile-part inside, EOC last
  std::vector<uint16_t> mainMarkers;
  int tileParts = 0;
  std::vector<uint16_t> tilePartMarkers;  // of every tile-part header, in order
};

inline MarkerWalk walkMarkers(const std::vector<uint8_t>& cs) {
  MarkerWalk w;
  auto be16 = [&](size_t at) { return uint16_t((cs[at] << 8) | cs[at + 1]); };
  auto be32 = [&](size_t at) { return (uint32_t(be16(at)) << 16) | be16(at + 2); };
  if (cs.size() < 4 || be16(0) != 0xFF4F) return w;
  size_t at = 2;
  while (at + 4 <= cs.size() && be16(at) != 0xFF90) {
    w.mainMarkers.push_back(be16(at));
    at += 2 + be16(at + 2);
  }
  while (at + 12 <= cs.size() && be16(at) == 0xFF90) {
    const size_t start = at, length = be32(at + 6);
    ++w.tileParts;
    for (size_t m = start + 12; m + 4 <= cs.size() && be16(m) != 0xFF93; m += 2 + be16(m + 2))
      w.tilePartMarkers.push_back(be16(m));
    if (length < 14 || start + length > cs.size()) return w;
    at = start + length;
  }
  w.ok = at + 2 == cs.size() && be16(at) == 0xFFD9;
  return w;
}

}  // namespace j2kwrite
