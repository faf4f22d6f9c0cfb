// loadProperties against GeoRaster objects in the test database: a
// hand-written georasterMetadata document read whole, the reading rules as a
// table of documents, the georeferencing (both model locations, malformed
// and rotated models, SRIDs with and without a coordinate system row), the
// document size limit, objects without a document, hostile documents, and
// the object's identity and system data lookup.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "GeoRasterTestUtil.h"
#include "foundation/xml/CVXMLPlatform.h"
#include "georaster/model/GeoRasterStatus.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// As another loader might write it: indented, every part present.
const char kDocument[] = R"(<georasterMetadata xmlns="http://xmlns.oracle.com/spatial/georaster">
  <objectInfo>
    <rasterType>21001</rasterType>
    <ID>Bob's scene</ID>
    <isBlank>false</isBlank>
  </objectInfo>
  <rasterInfo>
    <cellRepresentation>UNDEFINED</cellRepresentation>
    <cellDepth>16BIT_S</cellDepth>
    <totalDimensions>3</totalDimensions>
    <dimensionSize type="ROW"><size>600</size></dimensionSize>
    <dimensionSize type="COLUMN"><size>1000</size></dimensionSize>
    <dimensionSize type="BAND"><size>3</size></dimensionSize>
    <ULTCoordinate><row>0</row><column>0</column><band>0</band></ULTCoordinate>
    <blocking>
      <type>REGULAR</type>
      <totalRowBlocks>3</totalRowBlocks><totalColumnBlocks>4</totalColumnBlocks><totalBandBlocks>1</totalBandBlocks>
      <rowBlockSize>256</rowBlockSize><columnBlockSize>512</columnBlockSize><bandBlockSize>3</bandBlockSize>
    </blocking>
    <interleaving>BIL</interleaving>
    <pyramid><type>DECREASE</type><maxLevel>3</maxLevel></pyramid>
    <compression><type>CV-OG3</type></compression>
  </rasterInfo>
  <spatialReferenceInfo>
    <isReferenced>true</isReferenced>
    <isRectified>true</isRectified>
    <SRID>32633</SRID>
    <modelCoordinateLocation>CENTER</modelCoordinateLocation>
    <modelType>FunctionalFitting</modelType>
    <polynomialModel rowOff="0" columnOff="0" xOff="0" yOff="0" zOff="0" rowScale="1" columnScale="1" xScale="1" yScale="1" zScale="1">
      <pPolynomial pType="1" nVars="2" order="1" nCoefficients="3"><polynomialCoefficients>0 0 -0.5</polynomialCoefficients></pPolynomial>
      <qPolynomial pType="1" nVars="0" order="0" nCoefficients="1"><polynomialCoefficients>1</polynomialCoefficients></qPolynomial>
      <rPolynomial pType="1" nVars="2" order="1" nCoefficients="3"><polynomialCoefficients>100 0.5 0</polynomialCoefficients></rPolynomial>
      <sPolynomial pType="1" nVars="0" order="0" nCoefficients="1"><polynomialCoefficients>1</polynomialCoefficients></sPolynomial>
    </polynomialModel>
  </spatialReferenceInfo>
  <layerInfo><layerDimension>BAND</layerDimension></layerInfo>
</georasterMetadata>)";

// The document with each (from, to) replaced once.
std::string edited(std::initializer_list<std::pair<const char*, const char*>> edits) {
  // Each call edits its own copy, so the table rows do not affect one another.
  std::string d = kDocument;
  for (const auto& e : edits) {
    // Only the first match is replaced, and each edit searches the text that the earlier ones
    // left. A short text such as CENTER therefore has to occur first at the place that is meant.
    const size_t at = d.find(e.first);
    if (at == std::string::npos) {
      // Without this failure, a change to kDocument could turn a case into a test of the unedited
      // document. The remaining edits are still applied.
      ADD_FAILURE() << "not in the document: " << e.first;
      continue;
    }
    d.replace(at, std::strlen(e.first), e.second);
  }
  return d;
}

// The whole pPolynomial element, used to remove it. It has to match kDocument character for
// character, or edited() reports it as not found.
const char kModel[] =
    R"(<pPolynomial pType="1" nVars="2" order="1" nCoefficients="3"><polynomialCoefficients>0 0 -0.5</polynomialCoefficients></pPolynomial>)";
// Only the coefficients of the rPolynomial, so that a case can swap the numbers and keep the
// attributes around them.
const char kRModel[] = "<polynomialCoefficients>100 0.5 0</polynomialCoefficients>";

// The tests store a document, load it into an image and look at the status together with the
// properties. A failed load does not hide the image, since several tests check how far reading got
// before or despite the failure.
class MetadataRead : public GeoRasterTest {
 protected:
  // Stores the document as object id and loads it into a new image.
  CV_STATUS load(int64_t id, const std::string& document, ImageRef<GeoRasterImage>* out = nullptr) {
    insertObject(id, document.c_str());
    auto image = openImage(id);
    const CV_STATUS s = image->loadProperties();
    // Handed over whatever the status was, so that a caller can inspect what a failed load left
    // behind.
    if (out) *out = std::move(image);
    return s;
  }
};

}  // namespace

// Nearly every value differs from the others and from a likely default, so fields read from the
// wrong element show up. The geo coordinates follow from the polynomials: x = -100 / 0.5 = -200, y
// = 0, and resolutions 1 / 0.5 = 2 and 1 / -0.5 = -2.
TEST_F(MetadataRead, AHandWrittenDocumentBecomesTheImageProperties) {
  ImageRef<GeoRasterImage> image;
  ASSERT_EQ(load(12, kDocument, &image), 0u) << log.all();
  EXPECT_STREQ(image->getID(), "Bob's scene");
  EXPECT_EQ(image->getWidth(), 1000u);
  EXPECT_EQ(image->getHeight(), 600u);
  EXPECT_EQ(image->getNumBands(), 3);
  // The document names no colour space; it is derived from the number of bands, and three bands
  // give RGB.
  EXPECT_EQ(image->getColorSpace(), CVIColorSpace::RGB);
  EXPECT_EQ(image->getDataType(), CVIDataType::Sint16);
  EXPECT_EQ(image->getMaxLevel(), 3);
  // Each pyramid level halves the image, so maxLevel 3 gives 1 / 2^3 = 0.125.
  EXPECT_EQ(image->getMinMagnification(), 0.125);
  EXPECT_EQ(image->getRowBlockSize(), 256u);
  EXPECT_EQ(image->getColumnBlockSize(), 512u);
  EXPECT_EQ(image->getBandBlockSize(), 3);
  EXPECT_EQ(image->getInterleaving(), GeoRasterInterleaving::BIL);
  EXPECT_EQ(image->getCompression(), GeoRasterCompression::OG3);
  EXPECT_EQ(image->getSRID(), 32633u);
  // The document names no NODATA value, and the image then has no pixel for it at all.
  EXPECT_EQ(image->getNoDataPixel(), nullptr);
  const CVIGeoCoord& geo = image->getGeoCoord();
  EXPECT_FALSE(image->isGeoCoordImplicit());
  EXPECT_EQ(geo.getX(), -200.0);
  EXPECT_EQ(geo.getY(), 0.0);
  EXPECT_EQ(geo.getXResolution(), 2.0);
  EXPECT_EQ(geo.getYResolution(), -2.0);
  // The document holds only the SRID, so this text was looked up in the database. A null pointer
  // has to end the test before the comparison below uses it.
  ASSERT_NE(geo.getWKT(), nullptr);
  // Compared as coordinate systems and not as texts, because the same system can be written in
  // more than one way.
  EXPECT_TRUE(sameCRS(geo.getWKT(), capture("gdalsrsinfo -o wkt1 EPSG:32633")));
  // the image's own metadata records its properties
  uint32_t width = 0, height = 0;
  const CVIMetadataReadAccessor tags(&image->getMetadata());
  EXPECT_EQ(tags.getUint32(CVI_TAG_IMAGE_WIDTH, width), 0u);
  EXPECT_EQ(tags.getUint32(CVI_TAG_IMAGE_HEIGHT, height), 0u);
  EXPECT_EQ(width, 1000u);
  EXPECT_EQ(height, 600u);
  // owner, table and column came from the system data view
  EXPECT_STREQ(image->getOwnerName(), "SCOTT");
  EXPECT_STREQ(image->getTableName(), "IMAGES");
  EXPECT_STREQ(image->getColumnName(), "RASTER");
}

// A bad size, interleaving or compression does not stop the reading: the rest of the document is
// still read and the status comes at the end. An unusable cell depth text is different, as the
// band count is then not taken over.
TEST_F(MetadataRead, ReadingRulesAsATableOfDocuments) {
  struct Case {
    const char* what;
    std::string document;
    // With several faults the later check decides. An unknown interleaving (53307) replaces the
    // missing ROW (53309), and an unknown compression (53308) replaces the interleaving.
    CV_STATUS status;
    // Runs after failed loads too, to show what was still set. It is null where the status alone
    // matters.
    std::function<void(GeoRasterImage&)> check;
  } cases[] = {
      {"colour space by bands: one band is grey", edited({{"<size>3</size>", "<size>1</size>"}}), 0,
       [](GeoRasterImage& i) { EXPECT_EQ(i.getColorSpace(), CVIColorSpace::Grayscale); }},
      {"two bands are multispectral", edited({{"<size>3</size>", "<size>2</size>"}}), 0,
       [](GeoRasterImage& i) { EXPECT_EQ(i.getColorSpace(), CVIColorSpace::Multispectral); }},
      {"no bandBlockSize gives 3, no maxLevel the range [1, 1], without a status",
       edited({{"<bandBlockSize>3</bandBlockSize>", ""},
               {"<maxLevel>3</maxLevel>", ""},
               {"<size>3</size>", "<size>7</size>"}}),
       0,
       [](GeoRasterImage& i) {
         // The case raises the number of bands to 7 so that this 3 can be told apart from a value
         // copied from the band count.
         EXPECT_EQ(i.getBandBlockSize(), 3);
         // 1.0 means that no reduced level is offered, although the document still has a pyramid
         // element.
         EXPECT_EQ(i.getMinMagnification(), 1.0);
       }},
      {"no ROW and an unknown interleaving: the later failure",
       edited({{R"(<dimensionSize type="ROW"><size>600</size></dimensionSize>)", ""},
               {"<interleaving>BIL</interleaving>", "<interleaving>BIX</interleaving>"}}),
       53307, [](GeoRasterImage& i) { EXPECT_EQ(i.getInterleaving(), GeoRasterInterleaving::Unknown); }},
      {"no ROW alone", edited({{R"(<dimensionSize type="ROW"><size>600</size></dimensionSize>)", ""}}), 53309,
       [](GeoRasterImage& i) { EXPECT_EQ(i.getHeight(), 0u); }},
      {"an unknown compression is reported after the geo coordinates and metadata are set",
       edited({{"<type>CV-OG3</type>", "<type>cv-og3</type>"}}), 53308,
       [](GeoRasterImage& i) {
         // The failure comes last: the geo coordinates and the width record checked next were
         // already in place when it was reported.
         EXPECT_EQ(i.getCompression(), GeoRasterCompression::Unknown);
         EXPECT_EQ(i.getGeoCoord().getX(), -200.0);
         uint32_t w = 0;
         EXPECT_EQ(CVIMetadataReadAccessor(&i.getMetadata()).getUint32(CVI_TAG_IMAGE_WIDTH, w), 0u);
       }},
      {"a compression text with blanks is not recognised", edited({{"<type>CV-OG3</type>", "<type> CV-OG3 </type>"}}),
       53308, nullptr},
      {"an unknown compression wins over an unknown interleaving",
       edited({{"<type>CV-OG3</type>", "<type>GZIP</type>"}, {"<interleaving>BIL", "<interleaving>BLI"}}), 53308,
       nullptr},
      {"the first ROW in document order counts",
       edited({{R"(<dimensionSize type="COLUMN">)", R"(<dimensionSize type="ROW"><size>77</size></dimensionSize>
               <dimensionSize type="COLUMN">)"}}),
       0, [](GeoRasterImage& i) { EXPECT_EQ(i.getHeight(), 600u); }},
      {"numbers after blanks and line breaks", edited({{"<size>1000</size>", "<size>\n   1000  </size>"}}), 0,
       [](GeoRasterImage& i) { EXPECT_EQ(i.getWidth(), 1000u); }},
      {"a negative size is no unsigned number", edited({{"<size>1000</size>", "<size>-1000</size>"}}), 53309, nullptr},
      {"a size beyond 32 bits", edited({{"<size>1000</size>", "<size>4294967296</size>"}}), 53309, nullptr},
      // complex samples read back as written; the image's metadata records
      // cannot describe them (unsupported data type)
      {"32BIT_COMPLEX reads back as written", edited({{"16BIT_S", "32BIT_COMPLEX"}}), CV_IMG_UNSUPPORTED_DATA_TYPE,
       [](GeoRasterImage& i) { EXPECT_EQ(i.getDataType(), CVIDataType::Opaque8); }},
      {"64BIT_COMPLEX", edited({{"16BIT_S", "64BIT_COMPLEX"}}), CV_IMG_UNSUPPORTED_DATA_TYPE,
       [](GeoRasterImage& i) { EXPECT_EQ(i.getDataType(), CVIDataType::Opaque16); }},
      {"32BIT_U", edited({{"16BIT_S", "32BIT_U"}}), 0,
       [](GeoRasterImage& i) { EXPECT_EQ(i.getDataType(), CVIDataType::Uint32); }},
      {"64BIT_REAL", edited({{"16BIT_S", "64BIT_REAL"}}), 0,
       [](GeoRasterImage& i) { EXPECT_EQ(i.getDataType(), CVIDataType::Float64); }},
      {"32BIT_REAL", edited({{"16BIT_S", "32BIT_REAL"}}), 0,
       [](GeoRasterImage& i) { EXPECT_EQ(i.getDataType(), CVIDataType::Float32); }},
      {"an unknown cell depth is refused, not read as 8 bits", edited({{"16BIT_S", "16BIT"}}), 53331,
       [](GeoRasterImage& i) { EXPECT_NE(i.getNumBands(), 3); }},
      {"no cell depth", edited({{"<cellDepth>16BIT_S</cellDepth>", ""}}), 53331, nullptr},
      {"a cell depth without a sample type", edited({{"16BIT_S", "4BIT"}}), 53201, nullptr},
      {"names with a namespace prefix match nothing",
       edited({{"<georasterMetadata xmlns=\"http://xmlns.oracle.com/spatial/georaster\">",
                "<g:georasterMetadata xmlns:g=\"http://xmlns.oracle.com/spatial/georaster\"><g:cellDepth>8BIT_U"
                "</g:cellDepth><g:compression><g:type>NONE</g:type></g:compression>"},
               {"</georasterMetadata>", "</g:georasterMetadata>"},
               {"<cellDepth>16BIT_S</cellDepth>", ""},
               {"<compression><type>CV-OG3</type></compression>", ""}}),
       53308,
       [](GeoRasterImage& i) {
         EXPECT_EQ(i.getCompression(), GeoRasterCompression::Unknown);  // g:compression was not read
         // The elements without a prefix sit inside a root that has one and are still found, so
         // the prefix of the root does not matter to them.
         EXPECT_EQ(i.getRowBlockSize(), 256u);                          // the unprefixed names were
       }},
  };
  // Each case is stored under an id of its own, so no load can meet the document of an earlier
  // case.
  int64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageRef<GeoRasterImage> image;
    EXPECT_EQ(load(++id, c.document, &image), c.status) << log.all();
    if (c.check) c.check(*image);
  }
}

// The geo coordinates are replaced only when the model, its location and the SRID have all been
// accepted. In every failing row the image therefore keeps the implicit ones, with no partly
// filled position. An SRID of 0 is valid and skips the lookup, while a missing SRID is an error.
// In the UPPERLEFT row the half pixel turns 0.5 and 100.5 back into 0 and 100, which gives the
// same x of -200.
TEST_F(MetadataRead, SpatialReferenceAsATable) {
  const std::string utm = capture("gdalsrsinfo -o wkt1 EPSG:32633");
  struct Case {
    const char* what;
    std::string document;
    CV_STATUS status;
    bool implicit;                  // the geo coordinates stay the implicit ones
    double x = 0, y = 0, xRes = 0;  // otherwise
    uint32_t srid = 0;
    bool wkt = false;
  } cases[] = {
      {"no polynomialModel: implicit, not marked explicit",
       edited({{"<polynomialModel", "<otherModel"}, {"</polynomialModel>", "</otherModel>"}}), 0, true, 0, 599, 1, 0,
       false},
      {"no spatialReferenceInfo at all",
       [] {
         // The element spans many lines, so it is cut out by position instead of being passed to
         // edited() as a text.
         std::string d = kDocument;
         // 23 is the length of the closing tag, which has to go as well to leave well-formed XML.
         d.erase(d.find("<spatialReferenceInfo>"),
                 d.find("</spatialReferenceInfo>") + 23 - d.find("<spatialReferenceInfo>"));
         return d;
       }(),
       0, true, 0, 599, 1, 0, false},
      {"a rotated model fails the image",
       edited({{"<polynomialCoefficients>0 0 -0.5", "<polynomialCoefficients>0 0.1 -0.5"}}), 53332, true},
      {"nCoefficients written with a decimal point",
       edited({{R"(order="1" nCoefficients="3"><polynomialCoefficients>0)",
                R"(order="1" nCoefficients="3.0"><polynomialCoefficients>0)"}}),
       53332, true},
      {"a zero divisor", edited({{kRModel, "<polynomialCoefficients>100 0 0</polynomialCoefficients>"}}), 53332, true},
      {"two numbers", edited({{kRModel, "<polynomialCoefficients>100 0.5</polynomialCoefficients>"}}), 53331, true},
      {"no pPolynomial", edited({{kModel, ""}}), 53331, true},
      {"no SRID", edited({{"<SRID>32633</SRID>", ""}}), 53309, true},
      {"SRID 0: no coordinate system, no lookup", edited({{"<SRID>32633</SRID>", "<SRID>0</SRID>"}}), 0, false, -200, 0,
       2, 0, false},
      {"an SRID without a coordinate system row", edited({{"<SRID>32633</SRID>", "<SRID>999999</SRID>"}}), 53318, true},
      {"the model names corners (UPPERLEFT): the same pixel centres",
       edited({{"CENTER", "UPPERLEFT"},
               {"<polynomialCoefficients>0 0 -0.5", "<polynomialCoefficients>0.5 0 -0.5"},
               {kRModel, "<polynomialCoefficients>100.5 0.5 0</polynomialCoefficients>"}}),
       0, false, -200, 0, 2, 32633, true},
      {"no modelCoordinateLocation: centres",
       edited({{"<modelCoordinateLocation>CENTER</modelCoordinateLocation>", ""}}), 0, false, -200, 0, 2, 32633, true},
      {"an unknown modelCoordinateLocation", edited({{"CENTER", "MIDDLE"}}), 53331, true},
  };
  int64_t id = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageRef<GeoRasterImage> image;
    EXPECT_EQ(load(++id, c.document, &image), c.status) << log.all();
    const CVIGeoCoord& geo = image->getGeoCoord();
    // Checked for failed loads too, since the flag tells a caller whether the position came from
    // the document.
    EXPECT_EQ(image->isGeoCoordImplicit(), c.implicit);
    if (c.implicit) {
      // Implicit coordinates count in pixels with y running upwards, so the first of the 600 rows
      // lies at 600 - 1 = 599.
      EXPECT_EQ(geo.getY(), 599.0);
      EXPECT_EQ(geo.getWKT(), nullptr);
      continue;
    }
    EXPECT_DOUBLE_EQ(geo.getX(), c.x);
    EXPECT_DOUBLE_EQ(geo.getY(), c.y);
    EXPECT_DOUBLE_EQ(geo.getXResolution(), c.xRes);
    // Compared only for explicit coordinates; the implicit rows have left the loop by now.
    EXPECT_EQ(image->getSRID(), c.srid);
    // A WKT exists exactly where an SRID other than 0 was found.
    EXPECT_EQ(geo.getWKT() != nullptr, c.wkt);
    if (c.wkt) {
      EXPECT_TRUE(sameCRS(geo.getWKT(), utm));
    }
  }
}

// The size is tested on both sides of the limit: 65536 bytes load completely, and one byte more
// fails the fetch instead of handing a shortened text to the parser.
TEST_F(MetadataRead, DocumentsUpTo65536BytesAreReadWhole) {
  // The document padded with blanks inside its ID to an exact size.
  auto sized = [](size_t bytes) {
    std::string d = kDocument;
    const size_t at = d.find("</ID>");
    // The number of blanks is worked out before the insertion, so the result has exactly the
    // wanted size. The size must not be below that of kDocument, or the unsigned subtraction wraps
    // around.
    d.insert(at, bytes - d.size(), ' ');
    return d;
  };
  ImageRef<GeoRasterImage> image;
  ASSERT_EQ(load(1, sized(65536), &image), 0u) << log.all();
  // The blanks belong to the ID and are not trimmed, so its length shows that nothing of the
  // document was lost.
  EXPECT_EQ(std::strlen(image->getID()), std::strlen("Bob's scene") + 65536 - std::strlen(kDocument));
  // Confirms that the database kept the text byte for byte. If it had changed the blanks, the load
  // above would not have tested the limit.
  EXPECT_EQ(db.scalar("SELECT octet_length(XMLSERIALIZE(DOCUMENT (\"RASTER\").metadata AS text)) FROM "
                      "\"SCOTT\".\"IMAGES\" WHERE (\"RASTER\").rasterid = 1"),
            "65536");
  EXPECT_EQ(load(2, sized(65537)), CV_OCI_FETCH);
}

// A document that is absent and one that cannot be parsed have different statuses, whether the
// text comes from the database or from memory.
TEST_F(MetadataRead, ObjectsWithoutAUsableDocument) {
  // The object exists, so the status below concerns its missing document and not a missing row.
  insertObject(2, nullptr);  // a NULL metadata attribute
  EXPECT_EQ(openImage(2)->loadProperties(), CV_GEOR_NO_METADATA);
  // texts the database cannot keep as XML are read from memory
  auto image = openImage(2);
  // An element left open, a text without markup, and a closing tag that does not match.
  const char* broken[] = {"<georasterMetadata><rasterInfo>", "not xml at all", "<a></b>"};
  for (const char* text : broken) EXPECT_EQ(image->readMetadataText(text, std::strlen(text)), CV_GEOR_MALFORMED);
  // No text at all counts as an absent document, not as a malformed one.
  EXPECT_EQ(image->readMetadataText(nullptr, 0), CV_GEOR_NO_METADATA);
  // the text ends at its first zero byte
  const std::string cut = std::string(kDocument).substr(0, 300) + std::string(1, '\0') + "more";
  // The size passed also covers the zero byte and the word after it. What comes before the zero
  // byte is an unfinished document.
  EXPECT_EQ(image->readMetadataText(cut.data(), cut.size()), CV_GEOR_MALFORMED);
  // The caller gets only a status, so the refusal must also leave a message in the log.
  EXPECT_TRUE(log.contains("GeoRaster metadata refused"));
}

TEST_F(MetadataRead, ExternalEntitiesAreNeverResolved) {
  // A listener on a free loopback port: a document that names it must not
  // reach it.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // Asserted step by step, because without a working listener the silence checked at the end would
  // mean nothing.
  ASSERT_GE(listener, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one; getsockname below reads back which
  // one it was.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // Listening starts before any document is loaded. The system then queues a connection by itself,
  // and no accept call is needed to notice one.
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  // The port is stored in network byte order and has to be converted before it is printed.
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/secret";

  // An entity that names a local file, one that names the listener, and an external DTD without
  // any entity. The last shows that the declaration alone is enough for a refusal.
  const std::string hostile[] = {
      "<!DOCTYPE georasterMetadata [<!ENTITY leak SYSTEM \"file:///etc/passwd\">]>" +
          edited({{"Bob's scene", "&leak;"}}),
      "<!DOCTYPE georasterMetadata [<!ENTITY leak SYSTEM \"" + url + "\">]>" + edited({{"Bob's scene", "&leak;"}}),
      "<!DOCTYPE georasterMetadata SYSTEM \"" + url + "\">" + std::string(kDocument),
  };
  int64_t id = 0;
  for (const std::string& doc : hostile) {
    ImageRef<GeoRasterImage> image;
    // The document is refused as a whole; it is not loaded with the entity left empty.
    EXPECT_EQ(load(++id, doc, &image), CV_GEOR_MALFORMED) << doc.substr(0, 120);
    // The entity stood in the ID, so a null ID shows that nothing of the file's content got
    // through, and the width of 0 shows that no other property was taken over either.
    EXPECT_EQ(image->getID(), nullptr);
    EXPECT_EQ(image->getWidth(), 0u);
  }
  pollfd p = {listener, POLLIN, 0};
  // Waits up to 200 ms for a queued connection and returns 0 if none came. It runs after all three
  // documents, so one wait covers them together.
  EXPECT_EQ(poll(&p, 1, 200), 0) << "the parser connected to " << url;
  close(listener);
}

// An image looks up its owner, table and column by its raster data table and raster id. A
// successful lookup is kept for the life of the image; a failed one is not kept, so the next call
// tries again.
TEST_F(MetadataRead, IdentityAndTheSystemDataLookup) {
  insertObject(5, kDocument);
  // the raster data table name is kept in upper case and compared so
  auto image = openImage(5, "images_rdt");
  EXPECT_STREQ(image->getRasterDataTableName(), "IMAGES_RDT");
  EXPECT_EQ(image->getRasterId(), 5);
  ASSERT_EQ(image->loadProperties(), 0u) << log.all();
  // looked up once: without its system data row the object still loads
  ASSERT_TRUE(db.exec("DELETE FROM mdsys.sdo_geor_sysdata_table"));
  // The system data row is gone by now, so this second load can succeed only with the names kept
  // from the first one.
  EXPECT_EQ(image->loadProperties(), 0u) << log.all();
  const char* owner = nullptr;
  // Answered from the same kept names, without a new lookup.
  EXPECT_EQ(image->getOwner(&owner), 0u);
  EXPECT_STREQ(owner, "SCOTT");

  // a fresh image of that object finds no system data now
  auto lost = openImage(5);
  const char* text = nullptr;
  // Loading, saving and both getters need the lookup, so all four report its failure and none
  // returns partial data.
  EXPECT_EQ(lost->loadProperties(), CV_OCI_EXECUTE);
  EXPECT_EQ(lost->saveProperties(), CV_OCI_EXECUTE);
  EXPECT_EQ(lost->getRasterDataTable(&text), CV_OCI_EXECUTE);
  EXPECT_EQ(lost->getOwner(&text), CV_OCI_EXECUTE);
  // Unlike getOwner, this getter has no status and returns only what the image already holds,
  // which is nothing after the failed lookups.
  EXPECT_EQ(lost->getOwnerName(), nullptr);
  // and tries again once it is back
  ASSERT_TRUE(db.exec("UPDATE \"SCOTT\".\"IMAGES\" SET \"NAME\" = 'again'"));  // the trigger restores the row
  // The same image as before, not a new one: the earlier failures must not have been remembered.
  EXPECT_EQ(lost->loadProperties(), 0u) << log.all();

  // raster ids beyond 32 bits name their own object
  const int64_t big = 5000000000LL;
  // Cut to 32 bits, 5000000000 would become 705032704 and name a different object. The ID text of
  // its own shows that the right document was read.
  insertObject(big, edited({{"Bob's scene", "the big one"}}).c_str());
  auto bigImage = openImage(big);
  ASSERT_EQ(bigImage->loadProperties(), 0u) << log.all();
  EXPECT_STREQ(bigImage->getID(), "the big one");
}

// The lookup depends on the SRID alone, so no object is stored for this image. The text comes back
// in memory that the caller releases with std::free.
TEST_F(MetadataRead, WktLookupBySrid) {
  auto image = openImage(1);
  struct Case {
    uint32_t srid;
    const char* gdal;
  } cases[] = {{4326, "EPSG:4326"}, {32633, "EPSG:32633"}, {31985, "EPSG:31985"}};
  for (const Case& c : cases) {
    // Starts as null in each round, so that a pointer already freed in the round before is not
    // carried over.
    char* wkt = nullptr;
    ASSERT_EQ(image->fetchWKT(c.srid, &wkt), 0u) << log.all();
    EXPECT_TRUE(sameCRS(wkt, capture(std::string("gdalsrsinfo -o wkt1 ") + c.gdal))) << wkt;
    std::free(wkt);
  }
  char* wkt = nullptr;
  // An SRID without a row is an error here. The pointer was null before the call, so the free that
  // follows does no harm if nothing was assigned.
  EXPECT_EQ(image->fetchWKT(999999, &wkt), CV_OCI_EXECUTE);
  std::free(wkt);
  // a WKT of the full 2046 characters comes back whole and terminated
  const std::string longWkt = "LOCAL_CS[\"" + std::string(2046 - 12, 'w') + "\"]";
  // The frame around the filler letters takes 10 + 2 = 12 characters, which the 2046 - 12 above
  // allows for.
  ASSERT_EQ(longWkt.size(), 2046u);
  ASSERT_TRUE(db.exec("INSERT INTO mdsys.cs_srs (srid, wktext) VALUES (777777, '" + longWkt + "')"));
  wkt = nullptr;
  ASSERT_EQ(image->fetchWKT(777777, &wkt), 0u) << log.all();
  // Compares length as well as content, so both a lost last character and a missing terminator
  // would show.
  EXPECT_EQ(std::string(wkt), longWkt);
  std::free(wkt);
}

// The starts of the XML library are counted for the whole process, and the library stays up while
// at least one is left. Each initialised image adds one start and takes back exactly that one when
// it is destroyed.
TEST_F(MetadataRead, EachImageStopsOnlyTheXmlStartItMade) {
  // The test's own start keeps the library up throughout, so the counts below are differences from
  // a known base.
  CVXMLLibraryUse ours;
  ASSERT_TRUE(ours.isUp());
  const uint32_t before = xmlLibraryStartCount();
  {
    // never initialised: its destruction must not stop anyone's start
    ImageRef<GeoRasterImage> idle(GeoRasterImage::create());
  }
  // An image that was created but not initialised made no start, so destroying it must leave the
  // count alone.
  EXPECT_EQ(xmlLibraryStartCount(), before);
  insertObject(3, kDocument);
  {
    auto a = openImage(3);
    auto b = openImage(3);
    // One start for each image, although both belong to the same object.
    EXPECT_EQ(xmlLibraryStartCount(), before + 2);
    EXPECT_EQ(b->initialize(*cnx, "IMAGES_RDT", 3, 0), 0u);  // a second initialize starts nothing more
    EXPECT_EQ(xmlLibraryStartCount(), before + 2);
    // Destroys the first image while the second is still in use; only one start may go with it.
    a.reset();
    EXPECT_EQ(xmlLibraryStartCount(), before + 1);
    // Parsing a document still works, so the other image's end did not take the library away from
    // this one.
    EXPECT_EQ(b->loadProperties(), 0u) << log.all();
  }
  // The second initialize added no start, so the two images together leave no surplus behind.
  EXPECT_EQ(xmlLibraryStartCount(), before);
  // What remains is the start made at the top of the test.
  EXPECT_TRUE(xmlLibraryIsUp());
}
