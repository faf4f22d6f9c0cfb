// Helpers of the XML, GML and CRS tests: a recording log writer, the XML
// library held for a test, GML parsing from text, and GDAL-made fixtures
// (WKT from gdalsrsinfo, a GMLJP2 file from gdal_translate) shared by the
// test processes of one build.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/xml/CVXMLPlatform.h"
#include "platform/gmlkit/GMLDocument.h"
#include "platform/gmlkit/GMLNames.h"
#include "support/CVTestDoubles.h"
#include "support/shared_fixture_dir.h"

namespace cvtest {

// Records every message at every level.
class TestLog {
 public:
  TestLog() : m_writer(new Corvane::testing::CVTestLogWriter(Corvane::CV_LOG_TRACE)) {}
  ~TestLog() { m_writer->Release(); }
  TestLog(const TestLog&) = delete;
  TestLog& operator=(const TestLog&) = delete;

  Corvane::CVIOLogWriterInf* writer() { return m_writer; }
  // True when a message at that level (any level when negative) contains
  // text.
  bool has(const std::string& text, int level = -1) const {
    for (const auto& c : m_writer->calls())
      if ((level < 0 || int(c.level) == level) && c.text.find(text) != std::string::npos) return true;
    return false;
  }
  int count(int level) const {
    int n = 0;
    for (const auto& c : m_writer->calls()) n += int(c.level) == level;
    return n;
  }
  std::string all() const {
    std::string s;
    for (const auto& c : m_writer->calls()) s += "[" + std::to_string(c.level) + "] " + c.text + "\n";
    return s;
  }
  void clear() { m_writer->clear(); }

 private:
  Corvane::testing::CVTestLogWriter* m_writer;
};

// The XML library, started for the test's lifetime.
struct XmlUp {
  Corvane::CVXMLLibraryUse use;
};

inline Corvane::gmlkit::GMLDocument* parseText(Corvane::gmlkit::GMLDocumentBuilder& builder,
                                               const std::string& text) {
  Corvane::gmlkit::GMLDocument* d = builder.parseBuffer(text.data(), text.size(), u"test");
  EXPECT_NE(d, nullptr) << builder.lastError() << "\n" << text;
  return d;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool runQuiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A transverse Mercator on WGS 84 that no EPSG code names.
inline std::string customTMProj() {
  return "+proj=tmerc +lat_0=0 +lon_0=13 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +units=m";
}

// The EPSG codes whose gdalsrsinfo WKT the CRS tests read.
inline const std::vector<int>& wktCodes() {
  static const std::vector<int> codes = {32633, 2154, 27572, 3857, 3031, 4326, 2056, 3994, 2227, 4807};
  return codes;
}

// "<dir>/EPSG_<code>.wkt" for every code of wktCodes, written by
// gdalsrsinfo -o wkt1.
inline std::string wktFixtureDir() {
  static const std::string dir = sharedFixtureDir("jpeg2000_wkt", [](const std::string& d) {
    bool ok = true;
    for (int code : wktCodes()) {
      const std::string file = d + "/EPSG_" + std::to_string(code) + ".wkt";
      ok = ok && std::system(("gdalsrsinfo -o wkt1 EPSG:" + std::to_string(code) + " > '" + file + "' 2>/dev/null").c_str()) == 0 &&
           !readText(file).empty();
    }
    return ok;
  });
  return dir;
}

inline std::string wktOf(int code) {
  std::string dir = wktFixtureDir();
  if (dir.empty()) return std::string();
  std::string text = readText(dir + "/EPSG_" + std::to_string(code) + ".wkt");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The labelled XML documents of a GMLJP2 file's "gml.data" association:
// label -> document bytes. A plain box walk (lengths checked), enough for
// the files GDAL writes.
inline std::map<std::string, std::string> gmlDataDocuments(const std::string& path) {
  std::map<std::string, std::string> docs;
  const std::string bytes = readText(path);
  struct Box {
    std::string type;
    size_t body, end;
  };
  auto list = [&](size_t at, size_t end) {
    std::vector<Box> boxes;
    while (at + 8 <= end) {
      uint64_t length = (uint64_t(uint8_t(bytes[at])) << 24) | (uint64_t(uint8_t(bytes[at + 1])) << 16) |
                        (uint64_t(uint8_t(bytes[at + 2])) << 8) | uint64_t(uint8_t(bytes[at + 3]));
      size_t header = 8;
      if (length == 1) {
        if (at + 16 > end) break;
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | uint8_t(bytes[at + 8 + i]);
        header = 16;
      } else if (length == 0) {
        length = end - at;
      }
      if (length < header || at + length > end) break;
      boxes.push_back(Box{bytes.substr(at + 4, 4), at + header, size_t(at + length)});
      at += size_t(length);
    }
    return boxes;
  };
  auto text = [&](const Box& b) {
    std::string t = bytes.substr(b.body, b.end - b.body);
    while (!t.empty() && t.back() == '\0') t.pop_back();
    return t;
  };
  for (const Box& top : list(0, bytes.size())) {
    if (top.type != "asoc") continue;
    std::vector<Box> inner = list(top.body, top.end);
    if (inner.empty() || inner[0].type != "lbl " || text(inner[0]) != "gml.data") continue;
    for (size_t i = 1; i < inner.size(); ++i) {
      std::vector<Box> pair = list(inner[i].body, inner[i].end);
      if (inner[i].type == "asoc" && pair.size() == 2 && pair[0].type == "lbl " && pair[1].type == "xml ")
        docs[text(pair[0])] = text(pair[1]);
    }
  }
  return docs;
}

// GMLJP2 files written by gdal_translate from the bundled Landsat sample:
// "utm.jp2" in its own EPSG CRS (UTM 25S), "custom_tm.jp2" in a transverse
// Mercator without an EPSG code (GDAL then embeds a CRS dictionary).
inline std::string gmljp2FixtureDir() {
  static const std::string dir = sharedFixtureDir("jpeg2000_gmljp2", [](const std::string& d) {
    const std::string src = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
    return runQuiet("gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES -outsize 64 64 '" + src + "' '" + d +
                    "/utm.jp2'") &&
           runQuiet("gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES -outsize 32 32 -a_srs '" + customTMProj() +
                    "' '" + src + "' '" + d + "/custom_tm.jp2'");
  });
  return dir;
}

}  // namespace cvtest
