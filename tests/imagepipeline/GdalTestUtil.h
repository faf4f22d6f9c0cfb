// Helpers of the reader and georeferencing tests: a temporary directory,
// GDAL's command-line tools as the reference, and whole-image reads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ogr_spatialref.h>

#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVISceneBuffer.h"

namespace cvtest {

inline std::string makeTempDir(const char* tag) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/cv_" + tag + "_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* dir = mkdtemp(buf.data());
  return dir ? std::string(dir) : std::string();
}

// Runs a shell command quietly; true when it exits 0.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Standard output of a command.
inline std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

// GDAL's geotransform from gdalinfo -json; false when it has none. env
// (for example "GDAL_GEOREF_SOURCES=GMLJP2") is set for that run.
inline bool gdalGeoTransform(const std::string& file, double gt[6], const std::string& env = std::string()) {
  std::string json = capture((env.empty() ? std::string() : env + " ") + "gdalinfo -json '" + file + "'");
  size_t at = json.find("\"geoTransform\"");
  if (at == std::string::npos) return false;
  at = json.find('[', at);
  const char* p = json.c_str() + at + 1;
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    gt[i] = std::strtod(p, &end);
    if (end == p) return false;
    p = end;
    while (*p == ',' || *p == ' ' || *p == '\n') ++p;
  }
  return true;
}

// True when both texts are WKT of the same coordinate system.
inline bool sameCRS(const std::string& a, const std::string& b) {
  OGRSpatialReference sa, sb;
  if (sa.importFromWkt(a.c_str()) != OGRERR_NONE || sb.importFromWkt(b.c_str()) != OGRERR_NONE) return false;
  return OSRIsSame(OGRSpatialReference::ToHandle(&sa), OGRSpatialReference::ToHandle(&sb)) != 0;
}

// The whole image at full resolution, band-sequential.
inline Corvane::CV_STATUS readWhole(Corvane::CVIImageStage& stage, std::vector<std::vector<uint8_t>>& bands) {
  using namespace Corvane;
  const uint32_t w = stage.getWidth(), h = stage.getHeight();
  CVISceneBuffer buffer(stage.getPixelProps(), w, h);
  CV_STATUS s = stage.read(CVIScene(0, 0, w, h, 1.0), buffer);
  bands.clear();
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    const uint8_t* data = static_cast<const uint8_t*>(buffer.getWindowBandData(b));
    bands.emplace_back(data, data + (size_t)w * h * buffer.getBandBytes(b));
  }
  return s;
}

}  // namespace cvtest
