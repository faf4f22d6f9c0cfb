// GMLJP2 writing: the root instance's texts for a 1000 x 800 image at
// (500000, 4100000) in 30 m pixels, the box tree and its order, the
// reader-requirements feature, both CRS routes (dictionary and EPSG URN),
// two stages with their own dictionaries, the refusals, axis order, schema
// embedding from the loopback peer, and files that our reader, GDAL
// (GDAL_GEOREF_SOURCES=GMLJP2) and opj_decompress read back.
#include <gtest/gtest.h>

#include <ogr_spatialref.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <xercesc/dom/DOMNodeList.hpp>

#include "imagepipeline/readers/TIFFXImageReader.h"
#include "jpeg2000/Gmljp2TestUtil.h"
#include "jpeg2000/gmljp2/GMLJP2Boxes.h"
#include "jpeg2000/gmljp2/GMLJP2Constants.h"
#include "jpeg2000/gmljp2/GMLJP2WriterManager.h"
#include "platform/gmlkit/GMLCoverage.h"
#include "platform/gmlkit/GMLNames.h"
#include "support/httppeer/HttpPeer.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace Corvane::gmlkit;
using namespace gmltest;

namespace {

// Images without georeferencing, made by gdal_create.
const std::string& writeFixtureDir() {
  // The commands run once per process, when the first caller initialises this static, and later
  // calls return the same path. An empty path is what SetUp treats as failure.
  static const std::string dir = cvtest::sharedFixtureDir("jpeg2000_gmljp2_write", [](const std::string& d) {
    const char* commands[] = {
        "gdal_create -q -of GTiff -outsize 1000 800 -bands 1 -ot Byte -burn 9 plain1000.tif",
        "gdal_create -q -of GTiff -outsize 40 30 -bands 1 -ot Byte -burn 5 small.tif",
    };
    bool ok = true;
    // The command stands to the left of &&, so it runs even after an earlier one has failed, while
    // ok stays false from the first failure on.
    for (const char* c : commands) ok = j2ktest::runFixtureCommand(d, c) && ok;
    return ok;
  });
  return dir;
}

// A stage of a fixture TIFF with the geo coordinates given (none: as read).
CVIRefHolder<CVIImageStage> stageOf(const std::string& name, const CVIGeoCoord* geo = nullptr) {
  // The raw pointer carries the reference that create() gave. It is handed to the holder only
  // after initialize succeeds, and release() below runs on both paths, so a reader that could not
  // open its file is given up too and the holder comes back empty.
  TIFFXImageReader* reader = TIFFXImageReader::create();
  CVIRefHolder<CVIImageStage> holder;
  if (reader->initialize(CVFileSpec((writeFixtureDir() + "/" + name).c_str()), true) == CV_OK) {
    if (geo != nullptr) {
      // EXPECT rather than ASSERT, because the ASSERT macros of GoogleTest return without a value
      // and so cannot be used in a function that returns one. A failure here is recorded and the
      // stage is still returned.
      EXPECT_EQ(reader->setGeoCoord(*geo), CV_OK);
    }
    holder = reader;
  }
  reader->release();
  EXPECT_TRUE(holder) << name;
  return holder;
}

// The arguments run x, y, x resolution, y resolution, x rotation, y rotation, WKT. The negative y
// resolution makes northing fall as the row number grows.
CVIGeoCoord utmGeo(int code = 32611) { return CVIGeoCoord(500000, 4100000, 30, -30, 0, 0, epsgWkt(code).c_str()); }

// Turns any definition OGR accepts into WKT. The text that exportToWkt allocates belongs to the
// caller, so it is copied before CPLFree; a null result becomes an empty string.
std::string customWkt(const std::string& proj) {
  OGRSpatialReference srs;
  EXPECT_EQ(srs.SetFromUserInput(proj.c_str()), OGRERR_NONE);
  char* text = nullptr;
  srs.exportToWkt(&text);
  std::string s = text ? text : "";
  CPLFree(text);
  return s;
}

// A GMLJP2 file written into memory.
struct Written {
  // The stream is declared before the manager that holds a pointer to it. Members are destroyed in
  // reverse order, so the manager goes first and never outlives its stream; keep this order.
  CVIODynamicMemStream stream;
  std::unique_ptr<GMLJP2WriterManager> manager;
  // Only writeWith in the schema test sets this. The 1 stays if an assertion there returns before
  // write() has been called.
  CV_STATUS status = 1;

  Written() {
    stream.initialize(4096, 2.0f);
    stream.open();
    manager.reset(new GMLJP2WriterManager(&stream, false));
  }
  std::vector<uint8_t> bytes() const {
    // A fresh copy of what the stream holds at the time of the call, so the result stays usable
    // after this object is gone, and a call made before write() does not show later output.
    return std::vector<uint8_t>(stream.getBuffer(), stream.getBuffer() + stream.getLength());
  }
};

// The top-level boxes of a file: type and content.
std::vector<std::pair<std::string, std::vector<uint8_t>>> topBoxes(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> boxes;
  size_t at = 0;
  // A box starts with a four-byte big-endian length, which counts the eight header bytes, and a
  // four-byte type. A box of length 12 at offset 0 gives bytes 8 to 11 as content and puts the
  // next header at 12.
  while (at + 8 <= bytes.size()) {
    uint32_t length = jp2kit::getBE32(bytes.data() + at);
    // In the JPEG 2000 box format a length of 0 means that the box runs to the end of the file, as
    // the last box may.
    if (length == 0) length = uint32_t(bytes.size() - at);
    // Anything under 8 ends the walk, including the value 1 that announces a 64-bit length. The
    // test also guarantees that the offset moves on in each round. A box reaching past the end is
    // left out, so callers see a shorter list instead of an error.
    if (length < 8 || at + length > bytes.size()) break;
    boxes.emplace_back(std::string(reinterpret_cast<const char*>(bytes.data() + at + 4), 4),
                       std::vector<uint8_t>(bytes.begin() + long(at + 8), bytes.begin() + long(at + length)));
    at += length;
  }
  return boxes;
}

// The documents of a written file: label -> text, in file order.
std::vector<std::pair<std::string, std::string>> documentsOf(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<std::string, std::string>> docs;
  j2ktest::MemorySource source(bytes);
  EXPECT_EQ(source.status, CV_OK);
  const JPXBoxAssoc* data = GMLJP2BoxTree(&source.source).findGMLData();
  // An empty result stands for a file without a GML association, which the test with GML switched
  // off relies on.
  if (data == nullptr) return docs;
  for (uint32_t i = 0; i < data->getChildCount(); ++i) {
    // The casts are unchecked and rest on the layout the writer produces: each child of the GML
    // data is itself an association whose first box is the label and whose child 0 is the XML box.
    const JPXBoxAssoc* doc = static_cast<const JPXBoxAssoc*>(data->getChild(i));
    const JPXBoxXML* xml = static_cast<const JPXBoxXML*>(doc->getChild(0));
    docs.emplace_back(boxLabel(doc->getFirstBox()),
                      std::string(reinterpret_cast<const char*>(xml->getData()), xml->getLength()));
  }
  return docs;
}

// The text of every element of that local name, in document order.
std::vector<std::string> texts(GMLDocument* doc, const XMLCh* localName) {
  // The search covers the whole document but just the GML namespace. An absent element gives an
  // empty vector, so comparing with a one-entry vector checks both the text and that the element
  // occurs exactly once.
  std::vector<std::string> out;
  xercesc::DOMNodeList* list = doc->dom()->getElementsByTagNameNS(GML_NAMESPACE, localName);
  for (XMLSize_t i = 0; i < list->getLength(); ++i) out.push_back(toUtf8(list->item(i)->getTextContent()));
  return out;
}
std::vector<std::string> attributes(GMLDocument* doc, const XMLCh* localName, const XMLCh* attribute) {
  // Xerces returns an empty string for an attribute that is not there, so an element lacking it
  // still takes a place in the result and makes the comparison fail instead of being passed over.
  std::vector<std::string> out;
  xercesc::DOMNodeList* list = doc->dom()->getElementsByTagNameNS(GML_NAMESPACE, localName);
  for (XMLSize_t i = 0; i < list->getLength(); ++i)
    out.push_back(toUtf8(static_cast<xercesc::DOMElement*>(list->item(i))->getAttribute(attribute)));
  return out;
}

// Shared ground of the tests. A failed assertion in SetUp keeps the test body from running, so
// missing fixtures show up as such and not as odd reader errors further on.
class GMLJP2Write : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(writeFixtureDir().empty());
    ASSERT_FALSE(gmlFixtureDir().empty());
  }
  // Declared before the builder, so it is constructed first and destroyed last; whatever it sets
  // up is in place for the builder's whole life.
  cvtest::XmlUp xml;
  GMLDocumentBuilder builder;
};

TEST_F(GMLJP2Write, RootInstanceHoldsTheGridOfTheImage) {
  const CVIGeoCoord geo = utmGeo();
  CVIRefHolder<CVIImageStage> stage = stageOf("plain1000.tif", &geo);
  Written w;
  // The writer's fixed order: initialize, then addImageStage with the codestream number, then
  // write. The refusals test shows that the latter two are turned down without the first.
  ASSERT_EQ(w.manager->initialize(), CV_OK);
  ASSERT_EQ(w.manager->addImageStage(0, stage.get()), CV_OK);
  ASSERT_EQ(w.manager->write(), CV_OK);

  const auto docs = documentsOf(w.bytes());
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].first, "gml.root-instance");
  EXPECT_EQ(docs[1].first, "crsdictionary.gml");
  GMLDocument* root = cvtest::parseText(builder, docs[0].second);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(toUtf8(root->root().localName()), "FeatureCollection");
  EXPECT_EQ(toUtf8(root->root().attributeNS(XSI_NAMESPACE, u"schemaLocation")),
            "http://www.opengis.net/gml "
            "http://schemas.opengis.net/gml/3.1.1/profiles/gmlJP2Profile/1.0.0/gmlJP2Profile.xsd");
  EXPECT_EQ(texts(root, u"description"),
            std::vector<std::string>{"This file conforms to OGC document 05-047r3, the GMLJP2 Encoding "
                                     "Specification version 1.0.0. Created by Corvane Geo Tessel."});
  EXPECT_EQ(texts(root, u"Null"), std::vector<std::string>{"withheld"});
  EXPECT_EQ(texts(root, u"low"), std::vector<std::string>{"0 0"});
  // Grid limits are inclusive and start at 0, so 1000 columns and 800 rows end at 999 and 799.
  EXPECT_EQ(texts(root, u"high"), std::vector<std::string>{"999 799"});
  EXPECT_EQ(texts(root, u"axisName"), (std::vector<std::string>{"x", "y"}));
  // The origin is the x and y of the geo coordinate as given, with no half-pixel shift: 500000,
  // not 500015. Coordinates are written with twelve decimals, and the comparison is on the exact
  // text.
  EXPECT_EQ(texts(root, u"pos"), std::vector<std::string>{"500000.000000000000 4100000.000000000000"});
  EXPECT_EQ(texts(root, u"offsetVector"),
            (std::vector<std::string>{"30.000000000000 0.000000000000", "0.000000000000 -30.000000000000"}));
  EXPECT_EQ(attributes(root, u"Point", u"srsName"), std::vector<std::string>{"crsdictionary.gml#crs1"});
  EXPECT_EQ(attributes(root, u"QuantityList", u"uom"), std::vector<std::string>{"urn:ogc:def:uom:EPSG::9001"});
  EXPECT_EQ(attributes(root, u"RectifiedGridCoverage", u"dimension"), std::vector<std::string>{"2"});
  EXPECT_EQ(attributes(root, u"RectifiedGrid", u"dimension"), std::vector<std::string>{"2"});
  // The number at the end is the codestream number passed to addImageStage, which ties the
  // coverage to its image.
  EXPECT_EQ(texts(root, u"fileName"), std::vector<std::string>{"gmljp2://codestream/0"});
  EXPECT_EQ(texts(root, u"fileStructure"), std::vector<std::string>{"Record Interleaved"});
  // The dictionary names the CRS of the image, as crs1.
  GMLDocument* dictionary = cvtest::parseText(builder, docs[1].second);
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(toUtf8(dictionary->root().localName()), "Dictionary");
  // The part after # in the srsName must be an id inside the dictionary, otherwise the reference
  // in the root instance leads nowhere.
  EXPECT_TRUE(dictionary->elementById(u"crs1"));

  // Box order: the headers with rreq, the uuid boxes, gml.data, the codestream.
  std::vector<std::string> types;
  std::vector<uint8_t> rreq;
  for (const auto& b : topBoxes(w.bytes())) {
    types.push_back(b.first);
    if (b.first == "rreq") rreq = b.second;
  }
  // Four header boxes, the GML association and the codestream make six. The check also comes first
  // because the lines below take iterators and indexes from both ends of the list.
  ASSERT_GE(types.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
            (std::vector<std::string>{"jP  ", "ftyp", "rreq", "jp2h"}));
  EXPECT_EQ(types[types.size() - 2], "asoc");
  EXPECT_EQ(types.back(), "jp2c");
  // Covers what lies between the four leading boxes and the last two. With exactly six boxes the
  // loop does not run, so the uuid boxes are optional here; with seven it looks at index 4 alone.
  for (size_t i = 4; i + 2 < types.size(); ++i) EXPECT_EQ(types[i], "uuid");
  // rreq: mask length 1, both masks 0xFF, one standard feature: 67.
  ASSERT_GE(rreq.size(), 6u);
  EXPECT_EQ(rreq[0], 1);
  EXPECT_EQ(rreq[1], 0xFF);
  EXPECT_EQ(rreq[2], 0xFF);
  EXPECT_EQ((rreq[3] << 8) | rreq[4], 1);
  EXPECT_EQ((rreq[5] << 8) | rreq[6], 67);

  // Our reader gets the image's grid and CRS back.
  GmlFile back(w.bytes());
  ASSERT_EQ(back.status, CV_OK);
  CVIRefHolder<CVIImageStage> read;
  ASSERT_EQ(back.stage(0, read), CV_OK);
  expectGeo(read->getGeoCoord(), 500000, 4100000, 30, -30, 0, 0, "read back");
  EXPECT_TRUE(cvtest::sameCRS(read->getGeoCoord().getWKT(), epsgWkt(32611)));
}

// The EPSG URN route writes no dictionary; the image URN is written when
// there is no CRS at all; codestream numbers go into the file name.
TEST_F(GMLJP2Write, SrsNameRoutes) {
  // The dictionary flag is what the test asks for, while srsName and documents are what must come
  // out, and the two may differ. The US-foot system asks for a URN but has no code, so it gets a
  // dictionary; Web Mercator asks for a dictionary and gets a URN.
  struct Case {
    const char* what;
    CVIGeoCoord geo;
    bool dictionary;
    int32_t codestream;
    const char* srsName;
    const char* uom;
    const char* fileName;
    int documents;
  };
  const std::string ftWkt = customWkt(kUSFootTM());
  // One document means the root instance alone, two that a dictionary follows it. The unit is
  // settled apart from the CRS: the local system falls back to the image URN yet keeps its metre,
  // whereas without WKT the unit is unknown.
  const Case cases[] = {
      {"EPSG URN", utmGeo(), false, 0, "urn:ogc:def:crs:EPSG::32611", "urn:ogc:def:uom:EPSG::9001",
       "gmljp2://codestream/0", 1},
      {"no WKT", CVIGeoCoord(500000, 4100000, 30, -30, 0, 0, nullptr), true, 0,
       "urn:ogc:def:derivedCRSType:OGC:1.0:image", "unknown", "gmljp2://codestream/0", 1},
      {"a local system", CVIGeoCoord(10, 20, 1, -1, 0, 0, "LOCAL_CS[\"room\",UNIT[\"metre\",1]]"), true, 0,
       "urn:ogc:def:derivedCRSType:OGC:1.0:image", "urn:ogc:def:uom:EPSG::9001", "gmljp2://codestream/0", 1},
      {"codestream 2", utmGeo(), true, 2, "crsdictionary.gml#crs1", "urn:ogc:def:uom:EPSG::9001",
       "gmljp2://codestream/2", 2},
      {"a US-foot CRS without code, EPSG route asked", CVIGeoCoord(500000, 4100000, 30, -30, 0, 0, ftWkt.c_str()),
       false, 0, "crsdictionary.gml#crs1", "urn:ogc:def:uom:EPSG::9003", "gmljp2://codestream/0", 2},
      {"Web Mercator, which the CRS model cannot hold", utmGeo(3857), true, 0, "urn:ogc:def:crs:EPSG::3857",
       "urn:ogc:def:uom:EPSG::9001", "gmljp2://codestream/0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CVIRefHolder<CVIImageStage> stage = stageOf("small.tif", &c.geo);
    Written w;
    ASSERT_EQ(w.manager->initialize(), CV_OK);
    // Chosen before addImageStage, since adding the stage is what creates its coverage.
    w.manager->setUseCRSDictionary(c.dictionary);
    ASSERT_EQ(w.manager->addImageStage(c.codestream, stage.get()), CV_OK);
    ASSERT_EQ(w.manager->write(), CV_OK);
    const auto docs = documentsOf(w.bytes());
    // Fatal, because the lines below index the list by this count.
    ASSERT_EQ(int(docs.size()), c.documents);
    if (c.documents == 2) {
      EXPECT_EQ(docs[1].first, "crsdictionary.gml");
    }
    GMLDocument* root = cvtest::parseText(builder, docs[0].second);
    EXPECT_EQ(attributes(root, u"Point", u"srsName"), std::vector<std::string>{c.srsName});
    EXPECT_EQ(attributes(root, u"QuantityList", u"uom"), std::vector<std::string>{c.uom});
    EXPECT_EQ(texts(root, u"fileName"), std::vector<std::string>{c.fileName});
    // Only cases whose CRS can return are read back. Codestream 2 is not the image 0 asked for
    // below, a missing WKT leaves nothing to compare, and the leading L picks out LOCAL_CS, which
    // was written as the plain image URN. The null test has to come before the look at the first
    // character.
    if (c.codestream == 0 && c.geo.getWKT() != nullptr && c.geo.getWKT()[0] != 'L') {
      GmlFile back(w.bytes());
      CVIRefHolder<CVIImageStage> read;
      ASSERT_EQ(back.stage(0, read), CV_OK);
      expectGeo(read->getGeoCoord(), c.geo.getX(), c.geo.getY(), 30, -30, 0, 0, c.what);
      EXPECT_TRUE(cvtest::sameCRS(read->getGeoCoord().getWKT(), c.geo.getWKT())) << read->getGeoCoord().getWKT();
    }
  }
}

// Two stages: two outer feature members in order, each CRS in a dictionary
// of its own, and each codestream reads back its own CRS.
TEST_F(GMLJP2Write, TwoStagesKeepTheirOwnCRS) {
  const std::string ftWkt = customWkt(kUSFootTM());
  const CVIGeoCoord first = utmGeo();
  // Differs from the first in origin, pixel size and CRS, so a mix-up of the two stages would show
  // in each of the checks below.
  const CVIGeoCoord second(1000, 2000, 3, -3, 0, 0, ftWkt.c_str());
  CVIRefHolder<CVIImageStage> a = stageOf("small.tif", &first), b = stageOf("small.tif", &second);
  Written w;
  ASSERT_EQ(w.manager->initialize(), CV_OK);
  ASSERT_EQ(w.manager->addImageStage(0, a.get()), CV_OK);
  ASSERT_EQ(w.manager->addImageStage(1, b.get()), CV_OK);
  ASSERT_EQ(w.manager->write(), CV_OK);

  const auto docs = documentsOf(w.bytes());
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[1].first, "crsdictionary.gml");
  // The first dictionary has no number in its name and the second gets a 2. The ids count along as
  // crs1 and crs2, so they differ between the dictionaries as well.
  EXPECT_EQ(docs[2].first, "crsdictionary2.gml");
  GMLDocument* root = cvtest::parseText(builder, docs[0].second);
  const GMLObject top = root->root();
  const std::vector<GMLProperty> members = top.properties(GML_NAMESPACE, u"featureMember");
  ASSERT_EQ(members.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The nesting has two levels: the root's featureMember holds a FeatureCollection for one
    // codestream, and that collection's own featureMember holds the coverage.
    const GMLObject inner = members[i].firstValue();
    EXPECT_EQ(toUtf8(inner.localName()), "FeatureCollection");
    const GMLRectifiedGridCoverage coverage(inner.property(GML_NAMESPACE, u"featureMember").firstValue());
    EXPECT_EQ(toUtf8(coverage.fileName()), "gmljp2://codestream/" + std::to_string(i));
  }
  EXPECT_EQ(attributes(root, u"Point", u"srsName"),
            (std::vector<std::string>{"crsdictionary.gml#crs1", "crsdictionary2.gml#crs2"}));
  EXPECT_TRUE(cvtest::parseText(builder, docs[2].second)->elementById(u"crs2"));

  GmlFile back(w.bytes());
  ASSERT_EQ(back.status, CV_OK);
  ASSERT_EQ(back.manager->getNumberOfImages(), 2);
  CVIRefHolder<CVIImageStage> s0, s1;
  ASSERT_EQ(back.stage(0, s0), CV_OK);
  ASSERT_EQ(back.stage(1, s1), CV_OK);
  expectGeo(s0->getGeoCoord(), 500000, 4100000, 30, -30, 0, 0, "codestream 0");
  expectGeo(s1->getGeoCoord(), 1000, 2000, 3, -3, 0, 0, "codestream 1");
  EXPECT_TRUE(cvtest::sameCRS(s0->getGeoCoord().getWKT(), epsgWkt(32611)));
  EXPECT_TRUE(cvtest::sameCRS(s1->getGeoCoord().getWKT(), ftWkt)) << s1->getGeoCoord().getWKT();
}

TEST_F(GMLJP2Write, RotatedGridReadsBack) {
  // Four distinct steps expose a swap of terms. One column moves by (20, 10) and one row by (-10,
  // 20), so column 1 of row 0 lies at 500020, 4100010. The y resolution is positive here, which
  // shows that its sign is carried and not assumed.
  const CVIGeoCoord geo(500000, 4100000, 20, 20, -10, 10, epsgWkt(32611).c_str());
  CVIRefHolder<CVIImageStage> stage = stageOf("small.tif", &geo);
  Written w;
  ASSERT_EQ(w.manager->initialize(), CV_OK);
  ASSERT_EQ(w.manager->addImageStage(0, stage.get()), CV_OK);
  ASSERT_EQ(w.manager->write(), CV_OK);
  GMLDocument* root = cvtest::parseText(builder, documentsOf(w.bytes())[0].second);
  // The first vector is one column's step (x resolution, y rotation).
  EXPECT_EQ(texts(root, u"offsetVector"),
            (std::vector<std::string>{"20.000000000000 10.000000000000", "-10.000000000000 20.000000000000"}));
  GmlFile back(w.bytes());
  CVIRefHolder<CVIImageStage> read;
  ASSERT_EQ(back.stage(0, read), CV_OK);
  expectGeo(read->getGeoCoord(), 500000, 4100000, 20, 20, -10, 10, "rotated");
}

// A northing-first CRS named by its EPSG URN is written northing first, as
// the URN's axis order says; the dictionary route keeps x first. Both read
// back to longitude x.
TEST_F(GMLJP2Write, GeographicAxisOrderFollowsTheSrsName) {
  // Here x is the longitude 10.005 and y the latitude 49.995, far enough apart that a swapped pair
  // cannot pass for the right one.
  const CVIGeoCoord geo(10.005, 49.995, 0.01, -0.01, 0, 0, epsgWkt(4326).c_str());
  for (bool dictionary : {false, true}) {
    SCOPED_TRACE(dictionary);
    CVIRefHolder<CVIImageStage> stage = stageOf("small.tif", &geo);
    Written w;
    ASSERT_EQ(w.manager->initialize(), CV_OK);
    w.manager->setUseCRSDictionary(dictionary);
    ASSERT_EQ(w.manager->addImageStage(0, stage.get()), CV_OK);
    ASSERT_EQ(w.manager->write(), CV_OK);
    GMLDocument* root = cvtest::parseText(builder, documentsOf(w.bytes())[0].second);
    EXPECT_EQ(texts(root, u"pos"), std::vector<std::string>{dictionary ? "10.005000000000 49.995000000000"
                                                                       : "49.995000000000 10.005000000000"});
    GmlFile back(w.bytes());
    CVIRefHolder<CVIImageStage> read;
    ASSERT_EQ(back.stage(0, read), CV_OK);
    // The same expectation for both routes: the reader has to undo the swap for the URN and leave
    // the dictionary's order alone, so writer and reader must agree on which srsName implies which
    // order.
    expectGeo(read->getGeoCoord(), 10.005, 49.995, 0.01, -0.01, 0, 0, "4326");
    EXPECT_TRUE(cvtest::sameCRS(read->getGeoCoord().getWKT(), epsgWkt(4326)));
  }
}

TEST_F(GMLJP2Write, RefusalsLeaveNothingBehind) {
  // No georeferencing: nothing is inserted and the write is refused
  // before anything is written.
  {
    GmlFile bare(gmlFixture("bare.jp2"));
    CVIRefHolder<CVIImageStage> stage;
    ASSERT_EQ(bare.stage(0, stage), CV_OK);
    // Makes sure the fixture really lacks georeferencing; with a real grid the checks below would
    // test something else.
    ASSERT_TRUE(stage->isGeoCoordImplicit());
    Written w;
    ASSERT_EQ(w.manager->initialize(), CV_OK);
    // Adding such a stage is no error by itself. A caller learns that no coverage was made from
    // getCoverageAdded or from the status of write.
    EXPECT_EQ(w.manager->addImageStage(0, stage.get()), CV_OK);
    EXPECT_FALSE(w.manager->getCoverageAdded());
    EXPECT_EQ(w.manager->write(), CV_GMLJP2_NOT_GEOREFERENCED);
    EXPECT_EQ(w.stream.getLength(), 0u);
  }
  // Reference systems a coverage cannot carry: the stage is refused and no
  // coverage of it stays; a good stage after it is written alone.
  const struct {
    const char* what;
    const char* wkt;
  } refused[] = {
      {"WKT that OGR cannot read", "PROJCS[\"broken\""},
      {"a geocentric system", "GEOCCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                              "PRIMEM[\"Greenwich\",0],UNIT[\"metre\",1]]"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const CVIGeoCoord geo(1, 2, 1, -1, 0, 0, c.wkt);
    CVIRefHolder<CVIImageStage> bad = stageOf("small.tif", &geo);
    cvtest::TestLog log;
    IoTempDir dir;
    Written w;
    // Replaces the manager made by the constructor with one that reports to the log. The log is
    // declared before w, so it is still there when this manager is destroyed.
    w.manager.reset(new GMLJP2WriterManager(&w.stream, false, log.writer()));
    ASSERT_EQ(w.manager->initialize(), CV_OK);
    EXPECT_EQ(w.manager->addImageStage(0, bad.get()), CV_FAILURE);
    EXPECT_TRUE(log.has("failed to create coverage from image", CV_LOG_ERROR)) << log.all();
    // The refused stage is neither counted nor left as a featureMember in the root. That is why
    // codestream number 0 can be used again for the good stage below, whose file holds just the
    // root instance and one dictionary.
    EXPECT_EQ(w.manager->getNumStages(), 0);
    EXPECT_EQ(w.manager->write(), CV_GMLJP2_NOT_GEOREFERENCED);
    const GMLObject root = w.manager->getRootInstance()->root();
    EXPECT_TRUE(root.properties(GML_NAMESPACE, u"featureMember").empty());
    const CVIGeoCoord good = utmGeo();
    CVIRefHolder<CVIImageStage> next = stageOf("small.tif", &good);
    EXPECT_EQ(w.manager->addImageStage(0, next.get()), CV_OK);
    EXPECT_EQ(w.manager->write(), CV_OK);
    EXPECT_EQ(documentsOf(w.bytes()).size(), 2u);
  }
  // Before initialisation.
  Written w;
  CVIRefHolder<CVIImageStage> stage = stageOf("small.tif");
  EXPECT_EQ(w.manager->addImageStage(0, stage.get()), CV_GMLJP2_NOT_INITIALIZED);
  EXPECT_EQ(w.manager->write(), CV_GMLJP2_NOT_INITIALIZED);
  // GML off: an ordinary JPX file without a GML association.
  Written plain;
  // Set before initialize. The same stage without georeferencing is now added and written with
  // success, so the refusal for a missing grid applies only while GML is being written.
  plain.manager->setWriteGML(false);
  ASSERT_EQ(plain.manager->initialize(), CV_OK);
  ASSERT_EQ(plain.manager->addImageStage(0, stage.get()), CV_OK);
  ASSERT_EQ(plain.manager->write(), CV_OK);
  EXPECT_TRUE(documentsOf(plain.bytes()).empty());
}

// ---------------------------------------------------------------- other programs

// A US-foot transverse Mercator without EPSG code goes through the
// dictionary end to end: our reader gets the very CRS back; GDAL reads the
// file's GML to the same grid and CRS; opj_decompress decodes it.
TEST_F(GMLJP2Write, OtherProgramsReadTheFile) {
  IoTempDir dir;
  const std::string ftWkt = customWkt(kUSFootTM());
  // The origins lie half a pixel inside round corners: 500015 and 4099985 are 15 m in from 500000
  // and 4100000, and 10.005 and 49.995 are 0.005 degrees in from 10 and 50.
  const struct {
    const char* what;
    std::string wkt;
    double x, y, res;
    bool epsg;
  } cases[] = {
      {"EPSG 32611", epsgWkt(32611), 500015, 4099985, 30, true},
      {"US-foot transverse Mercator", ftWkt, 500015, 4099985, 30, false},
      {"EPSG 4326", epsgWkt(4326), 10.005, 49.995, 0.01, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CVIGeoCoord geo(c.x, c.y, c.res, -c.res, 0, 0, c.wkt.c_str());
    CVIRefHolder<CVIImageStage> stage = stageOf("small.tif", &geo);
    // The directory is shared by all cases, so each round overwrites the file of the one before.
    const std::string path = dir.file("out.jp2");
    {
      Written w;
      ASSERT_EQ(w.manager->initialize(), CV_OK);
      ASSERT_EQ(w.manager->addImageStage(0, stage.get()), CV_OK);
      ASSERT_EQ(w.manager->write(), CV_OK);
      cvtest::writeFile(path, w.bytes());
    }
    GmlFile back(path);
    CVIRefHolder<CVIImageStage> read;
    ASSERT_EQ(back.stage(0, read), CV_OK);
    expectGeo(read->getGeoCoord(), c.x, c.y, c.res, -c.res, 0, 0, "our reader");
    EXPECT_TRUE(cvtest::sameCRS(read->getGeoCoord().getWKT(), c.wkt)) << read->getGeoCoord().getWKT();

    CVIGeoCoord gdal;
    // Fatal, since the coordinate is only filled when GDAL could read the GML. The grid is
    // compared for every case, the CRS only for those with an EPSG code.
    ASSERT_TRUE(gdalGMLGeoCoord(path, gdal));
    expectGeo(gdal, c.x, c.y, c.res, -c.res, 0, 0, "gdal");
    // GDAL takes dictionary parameter values without a unit as metres, so
    // it misreads the foot CRS (as it writes its own foot dictionaries in
    // metres); EPSG systems it reads exactly.
    if (c.epsg) {
      EXPECT_TRUE(cvtest::sameCRS(gdalGMLWkt(path), c.wkt)) << gdalGMLWkt(path);
    }

    const std::string raw = dir.file("decoded.raw");
    ASSERT_TRUE(cvtest::run("opj_decompress -i '" + path + "' -o '" + raw + "'"));
    // One band of bytes at 40 by 30 gives 1200 bytes. This shows that the codestream decodes to
    // the full size; pixel values are not compared.
    EXPECT_EQ(cvtest::readFile(raw).size(), size_t(40) * 30);
  }
}

// ---------------------------------------------------------------- schemas

TEST_F(GMLJP2Write, EmbeddedSchemasComeFromThePeerOnlyWhenAsked) {
  const cvtest::HttpPeer& peer = cvtest::HttpPeer::get();
  ASSERT_TRUE(peer.ok()) << peer.error();
  // The process id keeps the folder apart from those of other test processes using the peer, and
  // lets requestLines pick out the requests of this test.
  const std::string name = "gmljp2schemas" + std::to_string(::getpid());
  const std::string xs = "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"";
  // a.xsd imports b.xsd and a schema of the same file name as b.xsd in
  // another folder; b.xsd imports a.xsd again.
  const std::string a = peer.url(peer.putFile(
      name, "a.xsd",
      "<xs:schema " + xs + " targetNamespace=\"urn:a\"><xs:import namespace=\"urn:b\" schemaLocation=\"b.xsd\"/>"
      "<xs:import namespace=\"urn:c\" schemaLocation=\"sub/b.xsd\"/></xs:schema>"));
  peer.putFile(name, "b.xsd",
               "<xs:schema " + xs + " targetNamespace=\"urn:b\"><xs:import namespace=\"urn:a\" "
               "schemaLocation=\"a.xsd\"/></xs:schema>");
  peer.putFile(name + "/sub", "b.xsd", "<xs:schema " + xs + " targetNamespace=\"urn:c\"/>");

  const CVIGeoCoord geo = utmGeo();
  CVIRefHolder<CVIImageStage> stage = stageOf("small.tif", &geo);
  // An assertion in here returns from the lambda only, not from the test, which is why the result
  // travels through w.status and is checked by the caller.
  auto writeWith = [&](const std::string& location, bool embed, Written& w) {
    ASSERT_EQ(w.manager->initialize(), CV_OK);
    w.manager->setEmbedSchemas(embed);
    GMLObject root = w.manager->getRootInstance()->root();
    // The attribute holds pairs of namespace and location. Overwriting it after initialize
    // replaces the default public schema address, so the only schemas to fetch are those on the
    // loopback peer. The location has to be set before write, which does the fetching.
    root.setAttributeNS(XSI_NAMESPACE, u"xsi:schemaLocation", xmlWideString(location.c_str()).c_str());
    ASSERT_EQ(w.manager->addImageStage(0, stage.get()), CV_OK);
    w.status = w.manager->write();
  };
  {
    Written w;
    writeWith("urn:a " + a, false, w);
    EXPECT_EQ(w.status, CV_OK);
    EXPECT_EQ(documentsOf(w.bytes()).size(), 2u);
    // Has to run before the embedding case, because the peer's record of requests grows over the
    // test and the counts further down are exact.
    EXPECT_TRUE(peer.requestLines(name).empty());
  }
  Written w;
  writeWith("urn:a " + a, true, w);
  ASSERT_EQ(w.status, CV_OK);
  const auto docs = documentsOf(w.bytes());
  std::vector<std::string> labels;
  for (const auto& d : docs) labels.push_back(d.first);
  // Imported schemas come before the one that imports them: a leads to b, whose import of a is
  // already in hand, then to sub/b, and a itself closes the list. Labels must be unique, so the
  // second b.xsd becomes b-2.xsd.
  EXPECT_EQ(labels, (std::vector<std::string>{"gml.root-instance", "crsdictionary.gml", "b.xsd", "b-2.xsd", "a.xsd"}));
  GMLDocument* root = cvtest::parseText(builder, docs[0].second);
  // The root lists all three schemas, though it named only a before, and each location now points
  // to a label inside the file.
  EXPECT_EQ(toUtf8(root->root().attributeNS(XSI_NAMESPACE, u"schemaLocation")),
            "urn:a gmljp2://xml/a.xsd urn:b gmljp2://xml/b.xsd urn:c gmljp2://xml/b-2.xsd");
  // The indexes follow the label order checked above: 4 is a.xsd and 2 is the b.xsd of the same
  // folder. The relative locations inside the copies must be rewritten too, or they would still
  // lead out of the file.
  GMLDocument* copyA = cvtest::parseText(builder, docs[4].second);
  std::vector<std::string> imports;
  for (const GMLNode& n : copyA->root().childElements()) imports.push_back(toUtf8(n.attribute(u"schemaLocation")));
  EXPECT_EQ(imports, (std::vector<std::string>{"gmljp2://xml/b.xsd", "gmljp2://xml/b-2.xsd"}));
  GMLDocument* copyB = cvtest::parseText(builder, docs[2].second);
  EXPECT_EQ(toUtf8(copyB->root().childElements()[0].attribute(u"schemaLocation")), "gmljp2://xml/a.xsd");
  // Each schema was fetched once.
  EXPECT_EQ(peer.requestLines(name + "/a.xsd").size(), 1u);
  EXPECT_EQ(peer.requestLines(name + "/b.xsd").size(), 1u);
  EXPECT_EQ(peer.requestLines(name + "/sub/b.xsd").size(), 1u);
  // The file still reads, and reading fetches nothing.
  GmlFile back(w.bytes());
  CVIRefHolder<CVIImageStage> read;
  ASSERT_EQ(back.stage(0, read), CV_OK);
  expectGeo(read->getGeoCoord(), 500000, 4100000, 30, -30, 0, 0, "embedded");
  // Three requests for three schemas, the same total as before the file was read.
  EXPECT_EQ(peer.requestLines(name).size(), 3u);

  // A schema that cannot be had refuses the write before anything is written.
  Written missing;
  // The stage is added without error even here; it is write() that fetches the schemas and fails,
  // with the stream still empty.
  writeWith("urn:a " + peer.url("/files/" + name + "/none.xsd"), true, missing);
  EXPECT_EQ(missing.status, CV_GMLJP2_SCHEMA_COPY);
  EXPECT_EQ(missing.stream.getLength(), 0u);
}

}  // namespace
