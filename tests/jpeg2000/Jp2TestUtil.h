// Helpers of the JPEG 2000 tests: JP2 and J2K files made once per build by
// gdal_translate and opj_compress from the Landsat sample, boxes built byte
// by byte, and an in-memory family target.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/GdalTestUtil.h"
#include "jpeg2000/boxes/J2KCompressedTarget.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "platform/jp2kit/JP2KitBoxes.h"
#include "support/shared_fixture_dir.h"

namespace j2ktest {

using namespace Corvane;

inline const std::string kSample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";

// The generated files: name -> what made it.
struct Fixture {
  const char* name;
  const char* command;  // run in the fixture folder; %s is the sample
};

inline const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> list = {
      {"geojp2.jp2", "gdal_translate -q -of JP2OpenJPEG -co GeoJP2=YES -co GMLJP2=NO -srcwin 0 0 64 48 '%s' geojp2.jp2"},
      {"gmljp2.jp2", "gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES -srcwin 0 0 64 48 '%s' gmljp2.jp2"},
      // A transverse Mercator that no EPSG code names: GDAL embeds a CRS dictionary.
      {"gmljp2_custom_tm.jp2",
       "gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES -a_srs '+proj=tmerc +lat_0=0 +lon_0=13 +k=0.9996 +x_0=500000 "
       "+y_0=0 +datum=WGS84 +units=m' -srcwin 0 0 32 32 '%s' gmljp2_custom_tm.jp2"},
      {"rgba.jp2",
       "gdal_translate -q -of JP2OpenJPEG -co ALPHA=YES -co GMLJP2=NO -b 1 -b 2 -b 3 -b 4 -srcwin 0 0 40 30 '%s' "
       "rgba.jp2"},
      {"rgb.jp2",
       "gdal_translate -q -of PNG -b 1 -b 2 -b 3 -srcwin 0 0 40 30 '%s' rgb.png && opj_compress -n 3 -i rgb.png -o "
       "rgb.jp2"},
      {"rgb.j2k",
       "gdal_translate -q -of PNG -b 1 -b 2 -b 3 -srcwin 0 0 40 30 '%s' rgb2.png && opj_compress -n 3 -i rgb2.png "
       "-o rgb.j2k"},
      {"rgba_opj.jp2",
       "gdal_translate -q -of PNG -b 1 -b 2 -b 3 -b 4 -srcwin 0 0 40 30 '%s' rgba.png && opj_compress -n 3 -i "
       "rgba.png -o rgba_opj.jp2"},
      {"gray.jp2",
       "gdal_translate -q -of PNG -b 5 -srcwin 0 0 40 30 '%s' gray.png && opj_compress -n 3 -i gray.png -o gray.jp2"},
  };
  return list;
}

// Runs a fixture command in dir, its %s standing for the sample; a failure
// is reported as a test failure.
inline bool runFixtureCommand(const std::string& dir, const char* command) {
  char cmd[2048];
  std::snprintf(cmd, sizeof cmd, command, kSample.c_str());
  if (cvtest::run("cd '" + dir + "' && (" + cmd + ")")) return true;
  ADD_FAILURE() << "fixture command failed: " << cmd;
  return false;
}

// The folder of generated files (empty when they could not be made).
inline const std::string& fixtureDir() {
  static const std::string dir = cvtest::sharedFixtureDir("jpeg2000", [](const std::string& d) {
    bool ok = true;
    for (const Fixture& f : fixtures()) ok = runFixtureCommand(d, f.command) && ok;
    return ok;
  });
  return dir;
}

inline std::string fixture(const std::string& name) { return fixtureDir() + "/" + name; }

// A box: LBox, TBox, content.
inline std::vector<uint8_t> box(const char (&type)[5], const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out(8);
  jp2kit::putBE32(out.data(), uint32_t(content.size() + 8));
  jp2kit::putBE32(out.data() + 4, jp2kit::fourCC(type));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const std::vector<uint8_t>& signatureBox() {
  static const std::vector<uint8_t> b = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return b;
}

inline std::vector<uint8_t> fileTypeBox() { return box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}); }

// The start of a minimal JP2 file: signature, file type, a header for one
// 8-bit grey component of 4 x 2, then the given boxes, then a codestream box.
inline std::vector<uint8_t> jp2With(const std::vector<uint8_t>& middle) {
  const std::vector<uint8_t> ihdr = box("ihdr", {0, 0, 0, 2, 0, 0, 0, 4, 0, 1, 7, 7, 0, 0});
  const std::vector<uint8_t> colr = box("colr", {1, 0, 0, 0, 0, 0, 17});
  return cat({signatureBox(), fileTypeBox(), box("jp2h", cat({ihdr, colr})), middle,
              box("jp2c", {0xFF, 0x4F, 0xFF, 0x51, 0, 0})});
}

// A uuid box with the id followed by data.
inline std::vector<uint8_t> uuidBox(const uint8_t id[16], const std::vector<uint8_t>& data) {
  std::vector<uint8_t> content(id, id + 16);
  content.insert(content.end(), data.begin(), data.end());
  return box("uuid", content);
}

// A source over bytes held by the caller.
struct MemorySource {
  std::vector<uint8_t> bytes;
  CVIOMemStream stream;
  Jpeg2000ReaderStreamSource source;
  CV_STATUS status = 1;

  explicit MemorySource(std::vector<uint8_t> b) : bytes(std::move(b)) {
    bytes.push_back(0);  // a block even for no bytes
    stream.initialize(bytes.data(), uint32_t(bytes.size() - 1));
    stream.open();
    status = source.initialize(&stream, nullptr);
  }
};

// A family target over a growing memory stream.
struct MemoryTarget {
  CVIODynamicMemStream stream;
  J2KCompressedTarget target{&stream};
  jp2kit::FamilyTarget family;

  MemoryTarget() {
    stream.initialize(4096, 2.0f);
    stream.open();
    family.open(&target);
  }
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(stream.getBuffer(), stream.getBuffer() + stream.getLength());
  }
};

// A number after "key" in text (the first one); -1 when absent.
inline long long numberAfter(const std::string& textIn, const std::string& key, size_t from = 0) {
  const size_t at = textIn.find(key, from);
  if (at == std::string::npos) return -1;
  return std::atoll(textIn.c_str() + at + key.size());
}

}  // namespace j2ktest
