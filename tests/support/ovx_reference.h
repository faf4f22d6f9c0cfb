// The wavelet tools as the reference of the end-to-end checks that meet the
// wavelet decoder component through other components: tools/ovxencode
// writes an OG3 file of a GeoTIFF (locked with a password file when one is
// given), tools/ovxdecode decodes a scene of it into a GeoTIFF, and GDAL
// reads that back as pixel-interleaved bytes. The suites that use it depend
// on both tools (add_dependencies) and link GDAL.
//
//   ASSERT_TRUE(cvtest::ovxEncode(tif, ovx));
//   const cvtest::BytePixels want = cvtest::ovxDecode(ovx, dir.file("want.tif"), {0, 0, 64, 48, 0.5});
#pragma once

#include <gdal.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagepipeline/GdalTestUtil.h"

namespace cvtest {

inline std::string ovxTool(const char* name) { return std::string(CV_BINARY_DIR) + "/bin/" + name; }

// An 8-bit raster's samples, pixel-interleaved with rows packed; empty
// (width 0) when it could not be read.
struct BytePixels {
  int width = 0, height = 0, bands = 0;
  std::vector<uint8_t> bytes;
  // Sample b of pixel (x, y).
  uint8_t at(int x, int y, int b) const { return bytes[((size_t)y * (size_t)width + (size_t)x) * (size_t)bands + b]; }
};

inline BytePixels gdalBytes(const std::string& path) {
  BytePixels p;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (!ds) return p;
  p.width = GDALGetRasterXSize(ds);
  p.height = GDALGetRasterYSize(ds);
  p.bands = GDALGetRasterCount(ds);
  p.bytes.resize((size_t)p.width * p.height * p.bands);
  if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, p.width, p.height, p.bytes.data(), p.width, p.height, GDT_Byte, p.bands,
                          nullptr, p.bands, p.bands * p.width, 1) != CE_None)
    p = BytePixels();
  GDALClose(ds);
  return p;
}

// tools/ovxencode of a GeoTIFF, lossless; locked with the first line of
// passwordFile when it is given.
inline bool ovxEncode(const std::string& tif, const std::string& ovx, const std::string& passwordFile = "") {
  std::string cmd = ovxTool("ovxencode") + " '" + tif + "' '" + ovx + "'";
  if (!passwordFile.empty()) cmd += " --password-file '" + passwordFile + "'";
  return run(cmd);
}

// A scene in pixels at its magnification; width 0 is the whole image.
struct OvxScene {
  double x = 0, y = 0, width = 0, height = 0, mag = 1.0;
};

// tools/ovxdecode's decode of the scene into outTif, read back; empty when
// the tool failed.
inline BytePixels ovxDecode(const std::string& ovx, const std::string& outTif, const OvxScene& s = OvxScene(),
                            const std::string& passwordFile = "") {
  char args[256];
  std::snprintf(args, sizeof args, " --mag %.17g", s.mag);
  std::string cmd = ovxTool("ovxdecode") + " '" + ovx + "' '" + outTif + "'" + args;
  if (s.width > 0) {
    std::snprintf(args, sizeof args, " --scene %.17g,%.17g,%.17g,%.17g", s.x, s.y, s.width, s.height);
    cmd += args;
  }
  if (!passwordFile.empty()) cmd += " --password-file '" + passwordFile + "'";
  if (!run(cmd)) return BytePixels();
  return gdalBytes(outTif);
}

}  // namespace cvtest
