// Reading a GMLJP2 file never reaches outside it. The loopback HTTP peer
// serves a CRS dictionary, a .prj, a schema and an entity under a name of
// this test; files whose srsNames are http URLs, "ESRI::" paths, quoted URN
// tricks, file URLs and bare paths, and whose documents carry external
// DTDs, external entities, schema locations and XIncludes, are read through
// the reader manager, and the peer receives no request for any of them (a
// local .prj that GDAL would read gives no CRS either). A fetch the test
// asks for on purpose, through the URI factory with outside access, does
// reach the peer, so the request log is shown to work.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/Gmljp2TestUtil.h"
#include "jpeg2000/gmljp2/GMLInputSources.h"
#include "support/httppeer/HttpPeer.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace Corvane::gmlkit;
using namespace gmltest;

namespace {

class GMLJP2Security : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gmlFixtureDir().empty());
    ASSERT_TRUE(peer().ok()) << peer().error();
    name = std::string("gmljp2sec") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           std::to_string(::getpid());
    dictionaryUrl = peer().url(peer().putFile(name, "dict.gml", dictionaryText()));
    prjUrl = peer().url(peer().putFile(name, "crs.prj", epsgWkt(32633)));
    schemaUrl = peer().url(peer().putFile(name, "x.xsd", "<schema xmlns=\"http://www.w3.org/2001/XMLSchema\"/>"));
    entityUrl = peer().url(peer().putFile(name, "entity.txt", "500000.0 4100000.0"));
    localPrj = dir.file("crs.prj");
    cvtest::writeFile(localPrj, j2ktest::text(epsgWkt(32633)));
  }
  static const cvtest::HttpPeer& peer() { return cvtest::HttpPeer::get(); }
  static std::string dictionaryText() {
    return cvtest::readText(std::string(CV_SOURCE_DIR) + "/tests/jpeg2000/data/utm33n_dictionary.gml");
  }
  // What the stage of codestream 0 of a file holding the documents gets
  // (the stage lives no longer than its file).
  struct Read {
    bool opened = false;
    bool georeferenced = false;
    CVIGeoCoord geo;
  };
  Read read(const std::vector<std::pair<std::string, std::string>>& documents) {
    Read r;
    GmlFile file(assembleJP2(gmlFixture("bare.jp2"), gmlData(documents)));
    CVIRefHolder<CVIImageStage> stage;
    if (file.status != CV_OK || file.stage(0, stage) != CV_OK) return r;
    r.opened = true;
    r.georeferenced = !stage->isGeoCoordImplicit();
    r.geo = stage->getGeoCoord();
    return r;
  }

  cvtest::XmlUp xml;
  IoTempDir dir;
  std::string name, dictionaryUrl, prjUrl, schemaUrl, entityUrl, localPrj;
};

TEST_F(GMLJP2Security, SrsNamesNeverOpenFilesOrFetchURLs) {
  const std::string hostPort = peer().host();
  const std::string quotedPath = "/files/" + name + "/crs.prj";
  const std::vector<std::string> names = {
      prjUrl,
      dictionaryUrl + "#crs1",
      "https://" + hostPort + quotedPath,
      "ftp://" + hostPort + quotedPath,
      "ESRI::" + localPrj,
      "esri::" + localPrj,
      "urn:ogc:def:crs:ESRI::\":" + localPrj + "\"",
      "urn:ogc:def:crs:http::\"//" + hostPort + quotedPath + "\"",
      "file://" + localPrj,
      localPrj,
      "  " + prjUrl,
  };
  for (const std::string& srsName : names) {
    SCOPED_TRACE(srsName);
    Coverage c;
    c.srsName = srsName;
    const Read r = read({{"gml.root-instance", rootInstance(c)}});
    ASSERT_TRUE(r.opened);
    // The grid is read; the reference system is not, as nothing outside
    // the file was looked at.
    expectGeo(r.geo, 500000, 4100000, 30, -30, 0, 0, srsName.c_str());
    EXPECT_EQ(r.geo.getWKT(), nullptr);
  }
  EXPECT_EQ(peer().requestLines(name).size(), 0u);
}

TEST_F(GMLJP2Security, DocumentsNamingOutsideResourcesFetchNothing) {
  const std::string gmlns = "xmlns:gml=\"http://www.opengis.net/gml\"";
  const std::string body = rootInstance(Coverage()).substr(rootInstance(Coverage()).find("<gml:featureMember>"));
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> documents;
    bool georeferenced;
    bool hasWkt;
  };
  const std::string xsiLocation = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                  "xsi:schemaLocation=\"http://www.opengis.net/gml " + schemaUrl + "\"";
  const Case cases[] = {
      {"an external DTD",
       {{"gml.root-instance", "<!DOCTYPE gml:FeatureCollection SYSTEM \"" + schemaUrl +
                                  "\">\n<gml:FeatureCollection " + gmlns + ">" + body}},
       false, false},
      {"an external entity",
       {{"gml.root-instance", "<!DOCTYPE r [<!ENTITY pos SYSTEM \"" + entityUrl + "\">]>\n<gml:FeatureCollection " +
                                  gmlns + ">" + body}},
       false, false},
      {"a parameter entity",
       {{"gml.root-instance", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + entityUrl + "\"> %p;]>\n<gml:FeatureCollection " +
                                  gmlns + ">" + body}},
       false, false},
      {"a schema location", {{"gml.root-instance", "<gml:FeatureCollection " + gmlns + " " + xsiLocation + ">" + body}},
       true, true},
      {"an XInclude",
       {{"gml.root-instance", "<gml:FeatureCollection " + gmlns +
                                  " xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + entityUrl +
                                  "\" parse=\"text\"/>" + body}},
       true, true},
      {"a dictionary with an external entity",
       {{"gml.root-instance", rootInstance(withSrs("crsdictionary.gml#crs1"))},
        {"crsdictionary.gml", "<!DOCTYPE d [<!ENTITY e SYSTEM \"" + entityUrl + "\">]>\n" +
                                  dictionaryText().substr(dictionaryText().find("<gml:Dictionary"))}},
       true, false},
      {"a dictionary with a schema location",
       {{"gml.root-instance", rootInstance(withSrs("crsdictionary.gml#crs1"))},
        {"crsdictionary.gml", dictionaryText()}},
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = read(c.documents);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.georeferenced, c.georeferenced);
    EXPECT_EQ(r.geo.getWKT() != nullptr, c.hasWkt);
  }
  EXPECT_EQ(peer().requestLines(name).size(), 0u);
}

TEST_F(GMLJP2Security, OnlyAnAskedForFetchReachesThePeer) {
  JPXBoxList boxes;
  cvtest::TestLog log;
  GMLJPXInputSourceFactory inside(&boxes, log.writer());
  EXPECT_EQ(inside.makeInputSource(xmlWideString(dictionaryUrl.c_str()).c_str()), nullptr);
  EXPECT_EQ(inside.makeRelativeInputSource(u"gmljp2://xml/gml.root-instance",
                                           xmlWideString(schemaUrl.c_str()).c_str()),
            nullptr);
  EXPECT_TRUE(log.has("documents outside the file are not read", CV_LOG_ERROR)) << log.all();
  EXPECT_EQ(peer().requestLines(name).size(), 0u);

  // The writer's schema copying turns outside access on; then the XML
  // library fetches.
  URIInputSourceFactory outside(schemaUrl.c_str(), nullptr);
  outside.setOutsideAccess(true);
  GMLDocumentBuilder builder;
  EXPECT_NE(builder.parse(outside), nullptr) << builder.lastError();
  EXPECT_EQ(peer().requestLines(name + "/x.xsd").size(), 1u);
}

}  // namespace
