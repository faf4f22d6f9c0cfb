// Helpers of the filter tests: the properties a content reports, the
// synthetic content's record of what reached it, and real images made once
// per build and shared by the test processes. The images: from the Landsat
// sample, bands 3, 2, 1 as RGB and band 4
// as gray, in 8 bits and in 16 (the 8-bit values x 257), each as an ENVI
// file that the decoder test module reads, as a PPM or PGM written by
// gdal_translate, and as that PNM turned by ImageMagick's
// `convert -rotate 90`, 180 and 270.
//
//   rotationDir() + "/rgb8.raw"       ENVI, pixel-interleaved
//   rotationDir() + "/rgb8.ppm"       the same pixels
//   rotationDir() + "/rgb8_r90.ppm"   turned by 90 degrees clockwise
//   gray8 (.pgm), rgb16, gray16 likewise
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "XformComTestUtil.h"
#include "support/shared_fixture_dir.h"

namespace xformtest {

struct Pnm {
  int width = 0, height = 0, maxval = 0, channels = 0;
  std::vector<uint8_t> data;  // as stored: 16-bit samples big-endian
};

// P5 and P6 files as gdal_translate and ImageMagick write them.
inline bool readPnm(const std::string& path, Pnm& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t i = 0;
  auto token = [&]() -> std::string {
    while (i < bytes.size()) {
      if (bytes[i] == '#') {
        while (i < bytes.size() && bytes[i] != '\n') ++i;
      } else if (std::isspace(bytes[i])) {
        ++i;
      } else {
        break;
      }
    }
    std::string t;
    while (i < bytes.size() && !std::isspace(bytes[i])) t += (char)bytes[i++];
    return t;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  out.channels = magic == "P5" ? 1 : 3;
  out.width = std::stoi(token());
  out.height = std::stoi(token());
  out.maxval = std::stoi(token());
  ++i;  // the single whitespace after maxval
  const size_t n = (size_t)out.width * out.height * out.channels * (out.maxval > 255 ? 2 : 1);
  if (bytes.size() < i + n) return false;
  out.data.assign(bytes.begin() + (long)i, bytes.begin() + (long)(i + n));
  return true;
}

// From the Landsat sample: bands 3, 2, 1 as RGB and band 4 as gray, in 8
// bits and in 16 (the 8-bit values x 257), each as an ENVI file for the
// decoder test module and as a PPM or PGM, and that PNM turned by
// `convert -rotate 90`, 180 and 270.
inline const std::string& rotationDir() {
  static const std::string dir = cvtest::sharedFixtureDir("xform_rotations", [](const std::string& d) {
    const std::string src = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
    struct Image {
      const char* name;
      const char* options;
      const char* ext;
    };
    const Image images[] = {
        {"rgb8", "-ot Byte -b 3 -b 2 -b 1", "ppm"},
        {"gray8", "-ot Byte -b 4", "pgm"},
        {"rgb16", "-ot UInt16 -scale 0 255 0 65535 -b 3 -b 2 -b 1", "ppm"},
        {"gray16", "-ot UInt16 -scale 0 255 0 65535 -b 4", "pgm"},
    };
    for (const Image& im : images) {
      const std::string base = std::string(d) + "/" + im.name;
      const std::string tr = std::string("gdal_translate -q ") + im.options + " '" + src + "' ";
      if (std::system((tr + "-of ENVI -co INTERLEAVE=BIP '" + base + ".raw'").c_str()) != 0) return false;
      if (std::system((tr + "-of PNM '" + base + "." + im.ext + "'").c_str()) != 0) return false;
      for (int angle : {90, 180, 270}) {
        const std::string cmd = "convert '" + base + "." + im.ext + "' -rotate " + std::to_string(angle) + " '" +
                                base + "_r" + std::to_string(angle) + "." + im.ext + "'";
        if (std::system(cmd.c_str()) != 0) return false;
      }
    }
    return true;
  });
  return dir;
}

// The decoder test module over an ENVI file, initialised; empty (with a
// test failure) when that cannot be done.
inline Corvane::CVComRef<Corvane::ICVContentImp> openRawDecoder(const std::string& path) {
  using namespace Corvane;
  CVComRef<ICVContentImp> decoder;
  EXPECT_EQ(CoCreateInstance(Corvane::testing::CLSID_CVTestRawDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp,
                             decoder.outVoid()),
            S_OK);
  if (!decoder) return decoder;
  Corvane::testing::CVTestDataSource* data = new Corvane::testing::CVTestDataSource();
  data->Init(("file://" + path).c_str(), nullptr);
  decoder->SetDataSource(data);
  data->Release();
  EXPECT_EQ(decoder->Init(), S_OK) << path;
  return decoder;
}

// Sample `band` of pixel (x, y) of a record, in its data type.
inline double sampleValue(const Corvane::CVvDecodeBufConfig& r, int band, int64_t x, int64_t y) {
  const uint8_t* p = r.computeSamplePtr(band, x, y);
  switch (r.layout.dataType) {
    case 0: return *p;
    case 1: return *reinterpret_cast<const int8_t*>(p);
    case 2: return *reinterpret_cast<const uint16_t*>(p);
    case 3: return *reinterpret_cast<const int16_t*>(p);
    default: return *reinterpret_cast<const float*>(p);
  }
}

// What the content reports (a test failure unless S_OK).
inline Corvane::CVvRasterProps propsOf(const Corvane::CVComRef<Corvane::ICVContentImp>& imp) {
  Corvane::CVvRasterProps p = {};
  EXPECT_EQ(imp->GetRasterProps(&p), S_OK);
  return p;
}

// The synthetic content's own interface: its decode count and last scene.
inline Corvane::CVComRef<Corvane::testing::ICVTestSyntheticContent> syntheticProbe(
    const Corvane::CVComRef<Corvane::ICVContentImp>& content) {
  return queried<Corvane::testing::ICVTestSyntheticContent>(content, Corvane::testing::IID_ICVTestSyntheticContent);
}

}  // namespace xformtest
