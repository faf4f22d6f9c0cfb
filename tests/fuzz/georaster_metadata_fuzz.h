// Fuzz entry over the reading of georasterMetadata documents, which come
// from database rows: the bytes are a document read into a GeoRasterImage
// without a database (an SRID other than 0 then fails its coordinate system
// lookup). Checks: reading never crashes or leaks whatever the bytes; a
// document read without failure and written again by the image reads back
// to the same properties. Shared by the libFuzzer target and the gtest over
// its seeds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/xml/CVXMLPlatform.h"
#include "georaster/model/GeoRasterImage.h"

namespace georasterfuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "georaster metadata fuzz: %s\n", what);
  std::abort();
}

struct Image {
  Corvane::GeoRasterImage* image = Corvane::GeoRasterImage::create();
  ~Image() {
    if (image) image->release();
  }
};

inline int runGeoRasterMetadata(const uint8_t* data, size_t size) {
  using namespace Corvane;
  static CVXMLLibraryUse xml;  // the writer needs the library started
  Image first;
  if (first.image == nullptr) return 0;
  if (first.image->readMetadataText(reinterpret_cast<const char*>(data), size) != 0) return 0;
  std::string text;
  if (first.image->serializeMetadata(text) != 0) return 0;  // a block size of 0, an uninvertible model
  Image second;
  if (second.image->readMetadataText(text.data(), text.size()) != 0) fail("a written document does not read back");
  const GeoRasterImage& a = *first.image;
  const GeoRasterImage& b = *second.image;
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() || a.getNumBands() != b.getNumBands() ||
      a.getDataType() != b.getDataType() || a.getColorSpace() != b.getColorSpace())
    fail("size or pixel properties changed");
  if (a.getColumnBlockSize() != b.getColumnBlockSize() || a.getRowBlockSize() != b.getRowBlockSize() ||
      a.getBandBlockSize() != b.getBandBlockSize() || a.getInterleaving() != b.getInterleaving() ||
      a.getCompression() != b.getCompression())
    fail("blocking or codes changed");
  if (a.isGeoCoordImplicit() != b.isGeoCoordImplicit() && !a.getGeoCoord().equals(b.getGeoCoord()))
    fail("georeferencing changed");
  if (!a.isGeoCoordImplicit() && !b.isGeoCoordImplicit()) {
    // Written with 15 significant digits: equal within that.
    const CVIGeoCoord& g = a.getGeoCoord();
    const CVIGeoCoord& h = b.getGeoCoord();
    auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-9 * (1 + std::fabs(x) + std::fabs(y)); };
    if (!near(g.getX(), h.getX()) || !near(g.getY(), h.getY()) || !near(g.getXResolution(), h.getXResolution()) ||
        !near(g.getYResolution(), h.getYResolution()))
      fail("georeferencing changed");
  }
  if ((a.getID() == nullptr) != (b.getID() == nullptr) || (a.getID() != nullptr && std::string(a.getID()) != b.getID()))
    fail("the ID changed");
  return 0;
}

}  // namespace georasterfuzz
