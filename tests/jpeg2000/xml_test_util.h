// Helpers of the XML, GML and CRS tests: a recording log writer, the XML
// library held for a test, GML parsing from text, and GDAL-made fixtures
// (WKT from gdalsrsinfo, a GMLJP2 file from gdal_translate) shared by the
// test processes of one build.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/xml/CVXMLPlatform.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "platform/gmlkit/GMLDocument.h"
#include "platform/gmlkit/GMLNames.h"
#include "imagepipeline/GdalTestUtil.h"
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

// The CRS of the fixture gmljp2_custom_tm.jp2 (Jp2TestUtil.h): a transverse
// Mercator on WGS 84 that no EPSG code names.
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

// The labelled XML documents of a GMLJP2 file's "gml.data" association,
// read through the component's input source: label -> document bytes.
inline std::map<std::string, std::string> gmlDataDocuments(const std::string& path) {
  using namespace Corvane;
  std::map<std::string, std::string> docs;
  Jpeg2000ReaderStreamSource source;
  EXPECT_EQ(source.initializeFromFile(CVFileSpec(path.c_str()), false), 0u) << path;
  auto labelOf = [](const JPXBox* b) {
    return b && b->getKind() == JPXBox::KIND_LABEL ? std::string(static_cast<const JPXBoxLabel*>(b)->getText())
                                                   : std::string();
  };
  for (uint32_t i = 0; i < source.getBoxCount(); ++i) {
    const JPXBox* top = source.getBox(i);
    if (top->getKind() != JPXBox::KIND_ASSOC) continue;
    const JPXBoxAssoc* data = static_cast<const JPXBoxAssoc*>(top);
    if (labelOf(data->getFirstBox()) != "gml.data") continue;
    for (uint32_t j = 0; j < data->getChildCount(); ++j) {
      const JPXBox* child = data->getChild(j);
      if (child->getKind() != JPXBox::KIND_ASSOC) continue;
      const JPXBoxAssoc* doc = static_cast<const JPXBoxAssoc*>(child);
      if (doc->getChildCount() != 1 || doc->getChild(0)->getKind() != JPXBox::KIND_XML) continue;
      const JPXBoxXML* xml = static_cast<const JPXBoxXML*>(doc->getChild(0));
      std::string text(reinterpret_cast<const char*>(xml->getData()), xml->getLength());
      while (!text.empty() && text.back() == '\0') text.pop_back();
      docs[labelOf(doc->getFirstBox())] = text;
    }
  }
  return docs;
}

}  // namespace cvtest
