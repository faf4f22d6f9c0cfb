// Fuzz entry over the world-file reader: the input bytes are a world file in
// a memory stream. A failure must leave the geo coordinates as they were; six
// numbers that were read must write as a world file and read back to the
// same numbers (within the 15 decimals the file keeps). Shared by the
// libFuzzer target and the gtest over its seeds.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIGeoCoord.h"

namespace wffuzz {

using namespace Corvane;

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "world file fuzz: %s\n", what);
  std::abort();
}

inline bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= 2e-15;  // "%.15f" keeps 15 decimals; beyond 4.5 it is exact
}

inline bool sameCoord(const CVIGeoCoord& a, const CVIGeoCoord& b) {
  return same(a.getX(), b.getX()) && same(a.getY(), b.getY()) && same(a.getXResolution(), b.getXResolution()) &&
         same(a.getYResolution(), b.getYResolution()) && same(a.getXRotation(), b.getXRotation()) &&
         same(a.getYRotation(), b.getYRotation());
}

inline bool identical(const CVIGeoCoord& a, const CVIGeoCoord& b) {
  double va[6], vb[6];
  a.get(va[0], va[1], va[2], va[3], va[4], va[5]);
  b.get(vb[0], vb[1], vb[2], vb[3], vb[4], vb[5]);
  const char *wa = a.getWKT(), *wb = b.getWKT();
  return std::memcmp(va, vb, sizeof va) == 0 && ((!wa && !wb) || (wa && wb && std::strcmp(wa, wb) == 0));
}

// One folder for the whole process, emptied by each run and removed at exit.
inline const std::string& scratchDir() {
  static char made[32] = "/tmp/cvwffuzzXXXXXX";
  static const std::string dir = [] {
    if (!mkdtemp(made)) return std::string("/tmp");
    std::atexit([] { rmdir(made); });
    return std::string(made);
  }();
  return dir;
}

inline int runWorldFile(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);  // a non-null block even for empty input
  CVIOMemStream in;
  if (in.initialize(copy.data(), uint32_t(size)) != CV_OK || in.open() != CV_OK) fail("memory stream");
  in.seek(int64_t(size / 2), CVIO_SEEK_SET);  // the whole stream counts, wherever it stands

  const CVIGeoCoord before(7.25, -3.5, 0.125, -0.25, 0.0625, 0.03125, "LOCAL_CS[\"fuzz\"]");
  CVIGeoCoord g(before);
  const CV_STATUS s = g.readWorldFile(in);
  if (s != CV_OK) {
    if (!identical(g, before)) fail("a failed read changed the coordinates");
    return 0;
  }
  if (std::strcmp(g.getWKT(), "LOCAL_CS[\"fuzz\"]") != 0) fail("the read replaced the WKT");

  const std::string path = scratchDir() + "/image.tfw";
  CVFileSpec spec(path.c_str());
  if (g.writeWorldFile(spec, false) != CV_OK) fail("what was read does not write");
  CVIGeoCoord back;
  bool found = false;
  if (back.readWorldFileFor(spec, false, found) != CV_OK || !found) fail("a written world file does not read");
  if (!sameCoord(back, g)) fail("the numbers changed through a write and read");
  unlink(path.c_str());
  return 0;
}

}  // namespace wffuzz
