// Fixtures of the data-bin tests: JP2 files written by opj_compress with the
// layout georaster-load --jp2 takes (RPCL, precincts of 64 x 64, tiles of
// 512 x 512, 5 resolutions, three layers, PLT markers), files it refuses, and the
// reference decodes of opj_decompress -d -r on the original files. Made
// once per build of each test program that uses them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imagepipeline/GdalTestUtil.h"
#include "jpeg2000/Jp2TestUtil.h"
#include "platform/jp2kit/JP2KitAssembler.h"
#include "support/shared_fixture_dir.h"

namespace j2kbins {

// The options the loader's splitter is made for.
inline const char* kLayout = "-p RPCL -c [64,64],[64,64] -t 512,512 -n 5 -r 40,10,1 -PLT";

// A region of the reference grid [x0, x1) x [y0, y1) at reduction r.
struct Region {
  int x0, y0, x1, y1, r;
  // The region on the grid of reduction r, as opj_decompress cuts it.
  int col() const { return (x0 + (1 << r) - 1) >> r; }
  int row() const { return (y0 + (1 << r) - 1) >> r; }
  int cols() const { return ((x1 + (1 << r) - 1) >> r) - col(); }
  int rows() const { return ((y1 + (1 << r) - 1) >> r) - row(); }
  std::string name() const {
    return std::to_string(x0) + "_" + std::to_string(y0) + "_" + std::to_string(x1) + "_" + std::to_string(y1) +
           "_r" + std::to_string(r);
  }
  std::string opjArguments() const {
    return "-d " + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," +
           std::to_string(y1) + " -r " + std::to_string(r);
  }
};

// rpcl.jp2 is 1100 x 900 RGB: 3 x 2 tiles, the right and bottom ones cut.
inline const std::vector<Region>& regions() {
  static const std::vector<Region> list = {
      {0, 0, 1100, 900, 0},   {300, 200, 700, 600, 0}, {520, 100, 900, 500, 1}, {0, 0, 1100, 900, 2},
      {1000, 800, 1100, 900, 0}, {100, 100, 400, 300, 3}, {511, 511, 513, 513, 0}, {0, 0, 1100, 900, 4},
      {37, 611, 1099, 899, 1},
  };
  return list;
}

inline std::string referenceName(const std::string& file, const Region& r) { return file + "_" + r.name() + ".rawl"; }

// One set per test program: a set belongs to the build of the program that
// made it, so two programs sharing one would throw each other's away.
inline const std::string& fixtureDir() {
  static const std::string dir = cvtest::sharedFixtureDir(
      "databins_" + std::filesystem::read_symlink("/proc/self/exe").filename().string(), [](const std::string& d) {
    const std::string layout = kLayout;
    const std::vector<std::string> commands = {
        "gdal_translate -q -of PNG -outsize 1100 900 -b 1 -b 2 -b 3 '%s' big.png && opj_compress -i big.png -o "
        "rpcl.jp2 " + layout,
        // Grey with EPH markers and an image offset.
        "gdal_translate -q -of PNG -outsize 700 500 -b 2 '%s' grey.png && opj_compress -i grey.png -o grey.jp2 -EPH "
        "-d 9,5 " + layout,
        // What the splitter refuses: layers outermost, and no PLT markers.
        "gdal_translate -q -of PNG -outsize 600 400 -b 1 '%s' small.png && opj_compress -i small.png -o lrcp.jp2 "
        "-t 512,512 -PLT && opj_compress -i small.png -o noplt.jp2 -p RPCL -t 512,512",
    };
    bool ok = true;
    for (const std::string& c : commands) ok = j2ktest::runFixtureCommand(d, c.c_str()) && ok;
    if (!ok) return false;
    std::vector<std::string> refs;
    for (const Region& r : regions())
      refs.push_back("cd '" + d + "' && opj_decompress -i rpcl.jp2 " + r.opjArguments() + " -o " +
                     referenceName("rpcl", r));
    std::vector<char> done(refs.size(), 0);
    cvtest::forEachInParallel(refs.size(), [&](size_t i) { done[i] = cvtest::run(refs[i]); });
    for (size_t i = 0; i < refs.size(); ++i)
      if (!done[i]) {
        ADD_FAILURE() << "reference decode failed: " << refs[i];
        ok = false;
      }
    return ok;
  });
  return dir;
}

inline std::string fixture(const std::string& name) { return fixtureDir() + "/" + name; }

// The data-bins of a file, split by the kit.
inline std::vector<Corvane::jp2kit::DataBin> split(const std::string& path, std::string* error = nullptr) {
  const std::vector<uint8_t> file = cvtest::readFile(path);
  std::vector<Corvane::jp2kit::DataBin> bins;
  std::string e;
  if (!Corvane::jp2kit::splitJP2File(file.data(), file.size(), bins, e)) bins.clear();
  if (error != nullptr) *error = e;
  return bins;
}

}  // namespace j2kbins
