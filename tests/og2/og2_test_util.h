// Helpers of the generation-2 suite: an in-memory file opened as a database,
// strip-by-strip decodes into scene buffers, and the real sample image.
#pragma once

#include <gdal.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIPixel.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "tests/og2/writer/OG2TestWriter.h"
#include "waveletcodec/og2/OG2Database.h"
#include "waveletcodec/og2/OG2Decoder.h"

namespace og2t {

using namespace Corvane;

// A file's bytes behind a memory stream and a loaded database.
struct OpenFile {
  std::vector<uint8_t> bytes;
  CVIOMemStream stream;
  std::unique_ptr<OG2FileDBInfo> db;
  CV_STATUS status = CV_FAILURE;

  explicit OpenFile(std::vector<uint8_t> b, Encryption* cipher = nullptr, bool dither = false, bool keepOpen = false,
                    bool cacheBlocks = false)
      : bytes(std::move(b)) {
    bytes.push_back(0);  // a valid block even for an empty file
    stream.initialize(bytes.data(), (uint32_t)bytes.size() - 1);
    db.reset(new OG2FileDBInfo(&stream, cipher, dither, keepOpen, cacheBlocks));
    status = db->load();
  }
};

inline CVIColorSpace colorSpaceFor(uint32_t bands) {
  return bands == 1 ? CVIColorSpace::Grayscale : bands == 3 ? CVIColorSpace::RGB : CVIColorSpace::CMYK;
}

// Planes of a decode, band-sequential, width x height samples of T.
template <class T>
struct Decoded {
  CV_STATUS status = CV_FAILURE;
  int32_t width = 0, height = 0;
  int32_t strips = 0;
  std::vector<std::vector<T>> planes;
};

template <class T>
CVIDataType dataTypeOf();
template <>
inline CVIDataType dataTypeOf<uint8_t>() { return CVIDataType::Uint8; }
template <>
inline CVIDataType dataTypeOf<uint16_t>() { return CVIDataType::Uint16; }
template <>
inline CVIDataType dataTypeOf<float>() { return CVIDataType::Float32; }

// The request at a level, strip by strip through windows of one buffer.
template <class T>
Decoded<T> decode(OG2DBInfo* db, const OG2Rect& request, int32_t level, int32_t stripHeight,
                  CVIInterruptDelegate* interrupt = nullptr) {
  Decoded<T> out;
  OG2DBInfo* ref = db;
  OG2Decoder dec(ref, interrupt);
  out.status = dec.begin(request, level, stripHeight);
  if (out.status != CV_OK) return out;
  OG2Rect r = dec.region();
  out.width = r.width();
  out.height = r.height();
  out.strips = dec.stripCount();
  uint32_t bands = db->bandCount();
  CVIPixel pixel(colorSpaceFor(bands), (uint16_t)bands, dataTypeOf<T>());
  if (out.width > 0 && out.height > 0) {
    CVISceneBuffer buffer(pixel, (uint32_t)out.width, (uint32_t)out.height);
    for (int32_t i = 0; i < dec.stripCount(); ++i) {
      OG2Rect s = dec.stripRect(i);
      CVISceneBuffer strip(buffer, 0, (uint32_t)(s.y0 - r.y0), (uint32_t)s.width(), (uint32_t)s.height());
      out.status = dec.decodeStrip(strip);
      if (out.status != CV_OK) {
        dec.end();
        return out;
      }
    }
    for (uint32_t b = 0; b < bands; ++b) {
      const T* p = static_cast<const T*>(buffer.getTotalBandData((uint16_t)b));
      out.planes.emplace_back(p, p + (size_t)out.width * out.height);
    }
  }
  out.status = dec.end();
  return out;
}

// Bands of the sample Landsat scene (349 x 352, 8-bit), 1-based.
inline std::vector<std::vector<float>> sampleBands(const std::vector<int>& bands, uint32_t& width,
                                                   uint32_t& height) {
  std::vector<std::vector<float>> out;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen((std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif").c_str(), GA_ReadOnly);
  if (!ds) return out;
  width = (uint32_t)GDALGetRasterXSize(ds);
  height = (uint32_t)GDALGetRasterYSize(ds);
  for (int b : bands) {
    std::vector<float> p((size_t)width * height);
    if (GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, (int)width, (int)height, p.data(), (int)width,
                     (int)height, GDT_Float32, 0, 0) != CE_None)
      p.clear();
    out.push_back(std::move(p));
  }
  GDALClose(ds);
  return out;
}

// A gray image in which every pixel differs: smooth ramps and a texture.
inline std::vector<float> pattern(uint32_t w, uint32_t h, uint32_t seed = 1) {
  std::vector<float> p((size_t)w * h);
  uint32_t s = seed;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      p[(size_t)y * w + x] = (float)(60 + (x * 3 + y * 2) % 120 + ((s >> 16) % 16));
    }
  return p;
}

}  // namespace og2t
