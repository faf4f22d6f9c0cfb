// Helpers of the GMLJP2 tests: GDAL-made GMLJP2 files (made once per build
// by gdal_create and gdal_translate -of JP2OpenJPEG), JP2 files put
// together from a GDAL file's header and codestream with boxes of the
// test's own, root instances and coverages written as text, and what GDAL
// itself reads from a file's GML.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "jpeg2000/Jp2TestUtil.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/gmljp2/GMLJP2ReaderManager.h"
#include "jpeg2000/xml_test_util.h"

namespace gmltest {

using namespace Corvane;

// 100 x 80 pixels of the Landsat sample placed at (500000, 4100000), 30 m.
inline std::string placeSample(const std::string& srs, const std::string& ullr, const std::string& out) {
  return "gdal_translate -q -of GTiff -b 1 -srcwin 0 0 100 80 -a_srs '" + srs + "' -a_ullr " + ullr + " '%s' " + out;
}

inline const std::string& kUSFootTM() {
  static const std::string s =
      "+proj=tmerc +lat_0=0 +lon_0=-117 +k=0.9996 +x_0=152400.3048 +y_0=0 +datum=NAD83 +units=us-ft +no_defs";
  return s;
}

// The generated files of the GMLJP2 tests.
inline const std::string& gmlFixtureDir() {
  static const std::string dir = cvtest::sharedFixtureDir("jpeg2000_gmljp2", [](const std::string& d) {
    const std::string gml = "gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES -co GeoJP2=NO ";
    const std::vector<std::string> commands = {
        // The 100 x 80 image of EPSG 32611 made by gdal_create.
        "gdal_create -q -of GTiff -outsize 100 80 -bands 1 -ot Byte -burn 7 -a_srs EPSG:32611 "
        "-a_ullr 500000 4100000 503000 4097600 created.tif && " +
            gml + "created.tif utm.jp2",
        placeSample("EPSG:32611", "500000 4100000 503000 4097600", "utm_sample.tif"),
        placeSample(kUSFootTM(), "500000 4100000 503000 4097600", "ft_sample.tif") + " && " + gml +
            "ft_sample.tif ft.jp2",
        placeSample("EPSG:4326", "10 50 11 49.2", "geo_sample.tif") + " && " + gml + "geo_sample.tif geo4326.jp2",
        placeSample("EPSG:3035", "4000000 3000000 4002000 2998400", "laea_sample.tif") + " && " + gml +
            "laea_sample.tif laea3035.jp2",
        "gdal_translate -q -of JP2OpenJPEG -co GMLJP2V2_DEF=YES -co GeoJP2=NO utm_sample.tif v2.jp2",
        "gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=NO utm_sample.tif bare.jp2",
    };
    bool ok = true;
    for (const std::string& c : commands) ok = j2ktest::runFixtureCommand(d, c.c_str()) && ok;
    return ok;
  });
  return dir;
}

inline std::string gmlFixture(const std::string& name) { return gmlFixtureDir() + "/" + name; }

// ---- boxes
inline std::vector<uint8_t> lbl(const std::string& text) { return j2ktest::box("lbl ", j2ktest::text(text)); }
inline std::vector<uint8_t> xml(const std::string& text) { return j2ktest::box("xml ", j2ktest::text(text)); }
inline std::vector<uint8_t> asoc(std::initializer_list<std::vector<uint8_t>> children) {
  return j2ktest::box("asoc", j2ktest::cat(children));
}
// The "gml.data" association of labelled documents (label, text).
inline std::vector<uint8_t> gmlData(const std::vector<std::pair<std::string, std::string>>& documents) {
  std::vector<uint8_t> content = lbl("gml.data");
  for (const auto& d : documents) {
    const std::vector<uint8_t> doc = asoc({lbl(d.first), xml(d.second)});
    content.insert(content.end(), doc.begin(), doc.end());
  }
  return j2ktest::box("asoc", content);
}

// A JP2 file of the donor's signature, file type and header, then middle,
// then the donor's codestream copies times (its uuid and association boxes
// are dropped).
inline std::vector<uint8_t> assembleJP2(const std::string& donor, const std::vector<uint8_t>& middle,
                                        int copies = 1) {
  const std::vector<uint8_t> bytes = cvtest::readFile(donor);
  std::vector<uint8_t> head, codestream;
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    uint32_t length = jp2kit::getBE32(bytes.data() + at);
    const uint32_t type = jp2kit::getBE32(bytes.data() + at + 4);
    if (length == 0) length = uint32_t(bytes.size() - at);
    if (length < 8 || at + length > bytes.size()) break;
    std::vector<uint8_t> b(bytes.begin() + long(at), bytes.begin() + long(at + length));
    if (type == jp2kit::fourCC("jp2c"))
      codestream = b;
    else if (type != jp2kit::fourCC("uuid") && type != jp2kit::fourCC("asoc"))
      head.insert(head.end(), b.begin(), b.end());
    at += length;
  }
  EXPECT_FALSE(codestream.empty()) << donor;
  std::vector<uint8_t> out = head;
  out.insert(out.end(), middle.begin(), middle.end());
  for (int i = 0; i < copies; ++i) out.insert(out.end(), codestream.begin(), codestream.end());
  return out;
}

// ---- GML text
struct Coverage {
  std::string fileName = "gmljp2://codestream/0";
  std::string srsName = "urn:ogc:def:crs:EPSG::32611";
  std::string origin = "<gml:pos>500000.0 4100000.0</gml:pos>";
  std::vector<std::string> offsetVectors = {"30 0", "0 -30"};
  std::string low = "0 0", high = "99 79";
};

inline std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '&') out += "&amp;";
    else if (ch == '<') out += "&lt;";
    else if (ch == '>') out += "&gt;";
    else if (ch == '"') out += "&quot;";
    else out += ch;
  }
  return out;
}

inline std::string coverageText(const Coverage& c) {
  std::string v;
  for (const std::string& o : c.offsetVectors) v += "<gml:offsetVector>" + o + "</gml:offsetVector>";
  return "<gml:RectifiedGridCoverage dimension=\"2\"><gml:rectifiedGridDomain><gml:RectifiedGrid dimension=\"2\">"
         "<gml:limits><gml:GridEnvelope><gml:low>" +
         c.low + "</gml:low><gml:high>" + c.high +
         "</gml:high></gml:GridEnvelope></gml:limits><gml:axisName>x</gml:axisName><gml:axisName>y</gml:axisName>"
         "<gml:origin><gml:Point srsName=\"" +
         xmlEscaped(c.srsName) + "\">" + c.origin + "</gml:Point></gml:origin>" + v +
         "</gml:RectifiedGrid></gml:rectifiedGridDomain><gml:rangeSet><gml:File><gml:rangeParameters/>"
         "<gml:fileName>" +
         c.fileName + "</gml:fileName><gml:fileStructure>Record Interleaved</gml:fileStructure></gml:File>"
         "</gml:rangeSet></gml:RectifiedGridCoverage>";
}

// The default coverage changed by change.
inline Coverage with(const std::function<void(Coverage&)>& change) {
  Coverage c;
  change(c);
  return c;
}
inline Coverage withSrs(const std::string& srsName) {
  Coverage c;
  c.srsName = srsName;
  return c;
}

// A root instance holding one outer member per group of coverages.
inline std::string rootInstance(const std::vector<std::vector<Coverage>>& groups) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\">";
  for (const auto& g : groups) {
    s += "<gml:featureMember><gml:FeatureCollection>";
    for (const Coverage& c : g) s += "<gml:featureMember>" + coverageText(c) + "</gml:featureMember>";
    s += "</gml:FeatureCollection></gml:featureMember>";
  }
  return s + "</gml:FeatureCollection>";
}
inline std::string rootInstance(const Coverage& c) { return rootInstance({{c}}); }

// ---- opening
// A file through the GMLJP2 manager (flags 0) and its stages.
struct GmlFile {
  std::vector<uint8_t> bytes;  // when opened from memory
  CVIOMemStream memory;
  Jpeg2000ReaderStreamSource source;
  GMLJP2ReaderManager* manager = nullptr;
  CV_STATUS status = 1;

  explicit GmlFile(const std::string& path, bool useWorldFile = true) {
    status = source.initializeFromFile(CVFileSpec(path.c_str()), useWorldFile);
    open();
  }
  explicit GmlFile(std::vector<uint8_t> b) : bytes(std::move(b)) {
    memory.initialize(bytes.data(), uint32_t(bytes.size()));
    memory.open();
    status = source.initialize(&memory, nullptr);
    open();
  }
  void open() {
    if (status != CV_OK) return;
    manager = GMLJP2ReaderManager::create();
    status = manager->initialize(&source, false, 0);
  }
  ~GmlFile() {
    if (manager != nullptr) manager->release();
  }
  // The stage of codestream index (released by the holder).
  CV_STATUS stage(int32_t index, CVIRefHolder<CVIImageStage>& out) {
    CVIImageStage* s = nullptr;
    const CV_STATUS r = manager != nullptr ? manager->createImageStage(index, s) : status;
    out = s;  // the holder takes its own reference
    if (s != nullptr) s->release();
    return r;
  }
  GmlFile(const GmlFile&) = delete;
  GmlFile& operator=(const GmlFile&) = delete;
};

// GDAL's geotransform of the file's GML (GDAL_GEOREF_SOURCES=GMLJP2) as
// geo coordinates of pixel centres.
inline bool gdalGMLGeoCoord(const std::string& file, CVIGeoCoord& geo) {
  double gt[6];
  if (!cvtest::gdalGeoTransform(file, gt, "GDAL_GEOREF_SOURCES=GMLJP2")) return false;
  geo.setFromGdalGeoTransform(gt);
  return true;
}
inline std::string gdalGMLWkt(const std::string& file) {
  return cvtest::capture("GDAL_GEOREF_SOURCES=GMLJP2 gdalsrsinfo -o wkt1 '" + file + "'");
}

inline void expectGeo(const CVIGeoCoord& g, double x, double y, double xRes, double yRes, double xRot,
                      double yRot, const char* where) {
  EXPECT_NEAR(g.getX(), x, 1e-6) << where;
  EXPECT_NEAR(g.getY(), y, 1e-6) << where;
  EXPECT_NEAR(g.getXResolution(), xRes, 1e-9) << where;
  EXPECT_NEAR(g.getYResolution(), yRes, 1e-9) << where;
  EXPECT_NEAR(g.getXRotation(), xRot, 1e-9) << where;
  EXPECT_NEAR(g.getYRotation(), yRot, 1e-9) << where;
}

// The WKT of an EPSG code as OGR exports it.
inline std::string epsgWkt(int code) {
  OGRSpatialReference srs;
  EXPECT_EQ(srs.importFromEPSG(code), OGRERR_NONE);
  char* text = nullptr;
  srs.exportToWkt(&text);
  std::string s = text ? text : "";
  CPLFree(text);
  return s;
}

}  // namespace gmltest
