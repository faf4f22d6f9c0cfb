// Files written by gdal_translate and opj_compress, read through the input
// source: what they are, the codestream and header boxes against opj_dump,
// the GMLJP2 root instance against GDAL's, and the GeoJP2 payload against
// gdalinfo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "jpeg2000/Jp2TestUtil.h"
#include "jpeg2000/boxes/GeoJP2Payload.h"
#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace j2ktest;

namespace {

// Opens JPEG 2000 files through Jpeg2000ReaderStreamSource and compares what it reports with
// independent command-line tools. The tests build a fresh source and call initializeFromFile
// before they query boxes, codestream ranges or metadata, because the answers depend on it. One
// test walks the kFiles table; the others take single files for the GML document, the
// georeferencing, refused inputs and the world file. Georeferencing goes from the box into a
// CVIMetadataDatabase, and from there into a CVIGeoCoord for comparison and into a newly written
// payload that GDAL reads back.
struct FileCase {
  const char* name;
  Jpeg2000InputKind kind;
  int32_t colourSpace;  // of the first layer; -1 for a raw codestream
  int32_t opacityComponent;
};

// An opacityComponent of -1 means that no opacity channel is expected. The two -1 values in the
// rgb.j2k row are never compared, since the test leaves a raw codestream before it reaches the
// colour checks.
const FileCase kFiles[] = {
    {"geojp2.jp2", J2K_INPUT_JP2_FAMILY, 17, -1},
    {"gmljp2.jp2", J2K_INPUT_JP2_FAMILY, 17, -1},
    {"rgba.jp2", J2K_INPUT_JP2_FAMILY, 17, 3},  // GDAL: one grey colour, opacity for the whole image
    {"rgba_opj.jp2", J2K_INPUT_JP2_FAMILY, 16, 3},
    {"rgb.jp2", J2K_INPUT_JP2_FAMILY, 16, -1},
    {"gray.jp2", J2K_INPUT_JP2_FAMILY, 17, -1},
    {"rgb.j2k", J2K_INPUT_CODESTREAM, -1, -1},
};

// The first top-level association whose first box is a label with text.
const JPXBoxAssoc* findAssociation(const Jpeg2000ReaderSource& source, const char* label) {
  for (uint32_t i = 0; i < source.getBoxCount(); ++i) {
    const JPXBox* b = source.getBox(i);
    // The kind check has to come before the cast, because static_cast does not verify the type.
    // Associations nested inside other boxes are not searched.
    if (b->getKind() != JPXBox::KIND_ASSOC) continue;
    const JPXBoxAssoc* a = static_cast<const JPXBoxAssoc*>(b);
    const JPXBox* first = a->getFirstBox();
    // An association without a first box is passed over, as the null test short-circuits the rest
    // of the condition.
    if (first != nullptr && first->getKind() == JPXBox::KIND_LABEL &&
        std::string(static_cast<const JPXBoxLabel*>(first)->getText()) == label)
      return a;
  }
  return nullptr;
}

// Strips only the end of the text: "<a/>\r\n" becomes "<a/>", while leading blanks stay. An empty
// string, or one made up entirely of these characters, comes back empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

TEST(Jpeg2000Files, SniffedAndListedAsOpjDumpShows) {
  ASSERT_FALSE(fixtureDir().empty());
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.name);
    const std::string path = fixture(c.name);
    CVIOFileStream* in = openFileStream(CVFileSpec(path.c_str()), "rb");
    ASSERT_NE(in, nullptr);
    Jpeg2000InputKind kind;
    EXPECT_EQ(sniffJPEG2000(*in, kind), 0u);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(in->tell(), 0);  // sniffing moves nothing
    delete in;

    Jpeg2000ReaderStreamSource source;
    // The false argument leaves out the search for a world file beside the image, as the
    // WorldFileNextToTheImage test shows.
    ASSERT_EQ(source.initializeFromFile(CVFileSpec(path.c_str()), false), 0u);
    EXPECT_EQ(source.isJP2Family(), c.kind == J2K_INPUT_JP2_FAMILY);
    EXPECT_EQ(source.getCodestreamCount(), 1);
    EXPECT_EQ(source.getLength(), (int64_t)cvtest::readFile(path).size());
    ASSERT_EQ(source.openCodestream(0), 0u);
    // With one codestream, index 1 is the first one past the end and must be answered with a
    // status.
    EXPECT_EQ(source.openCodestream(1), (CV_STATUS)CV_J2K_BAD_CODESTREAM_INDEX);
    jp2kit::CodestreamRange range;
    ASSERT_TRUE(source.getCodestreamRange(0, range));

    // opj_dump: where the main header starts, the size, components and depth.
    const std::string dump = cvtest::capture("opj_dump -i '" + path + "'");
    ASSERT_NE(dump.find("Main header start position"), std::string::npos) << dump;
    EXPECT_EQ(range.offset, numberAfter(dump, "Main header start position="));
    const std::vector<uint8_t> bytes = cvtest::readFile(path);
    // Guards the raw pointer in the next check, so that at least four bytes can be read from the
    // offset.
    ASSERT_GE(bytes.size(), size_t(range.offset + 4));
    EXPECT_TRUE(hasCodestreamStart(bytes.data() + range.offset));
    // A raw codestream has no box layer, so the range must span the whole file, and the header
    // checks further down would have nothing to read.
    if (c.kind == J2K_INPUT_CODESTREAM) {
      EXPECT_EQ(source.getJpxSource(), nullptr);
      EXPECT_EQ(source.getBoxCount(), 0u);
      EXPECT_EQ(range.length, (int64_t)bytes.size());
      continue;
    }
    EXPECT_EQ(range.offset + range.length, (int64_t)bytes.size());
    const jp2kit::JpxSource* jpx = source.getJpxSource();
    ASSERT_NE(jpx, nullptr);
    const jp2kit::ImageHeader* ihdr = jpx->getImageHeader(0);
    ASSERT_NE(ihdr, nullptr);
    // x1 and y1 are the right and bottom edges on the reference grid. They equal the width and
    // height only for an image whose origin is at 0,0 and whose components are not subsampled.
    EXPECT_EQ((long long)ihdr->width, numberAfter(dump, "x1="));
    EXPECT_EQ((long long)ihdr->height, numberAfter(dump, "y1="));
    EXPECT_EQ((long long)ihdr->numComponents, numberAfter(dump, "numcomps="));
    EXPECT_EQ((long long)ihdr->getBitDepth(0), numberAfter(dump, "prec="));
    const jp2kit::LayerDescription& layer = jpx->getFirstLayer();
    ASSERT_TRUE(layer.hasColour);
    EXPECT_EQ(layer.colour.getSpace(), c.colourSpace);
    ASSERT_EQ((int)layer.colours.size(), layer.colour.getNumColours());
    for (size_t i = 0; i < layer.colours.size(); ++i) {
      // Colour i must come from component i, and all colours of a file share one opacity
      // component. For rgba.jp2 that is a single colour from component 0 with opacity from
      // component 3.
      EXPECT_EQ(layer.colours[i].component, (int)i);
      EXPECT_EQ(layer.colours[i].opacityComponent, c.opacityComponent);
    }
  }
}

TEST(Jpeg2000Files, GmlRootInstanceIsTheDocumentGdalReads) {
  ASSERT_FALSE(fixtureDir().empty());
  const std::string path = fixture("gmljp2.jp2");
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.initializeFromFile(CVFileSpec(path.c_str()), false), 0u);
  const JPXBoxAssoc* data = findAssociation(source, "gml.data");
  ASSERT_NE(data, nullptr);
  const JPXBoxXML* root = nullptr;
  for (uint32_t i = 0; i < data->getChildCount(); ++i) {
    const JPXBox* child = data->getChild(i);
    ASSERT_EQ(child->getKind(), JPXBox::KIND_ASSOC);
    const JPXBoxAssoc* doc = static_cast<const JPXBoxAssoc*>(child);
    ASSERT_NE(doc->getFirstBox(), nullptr);
    ASSERT_EQ(doc->getFirstBox()->getKind(), JPXBox::KIND_LABEL);
    // The label is not counted as a child: getFirstBox returns the label while getChild(0) returns
    // the box after it, so a labelled document with one XML box has a count of 1.
    ASSERT_EQ(doc->getChildCount(), 1u);
    if (std::string(static_cast<const JPXBoxLabel*>(doc->getFirstBox())->getText()) == "gml.root-instance") {
      ASSERT_EQ(doc->getChild(0)->getKind(), JPXBox::KIND_XML);
      // The loop goes on after a match, so the structure of the remaining children is checked too,
      // and a second root instance would replace the first.
      root = static_cast<const JPXBoxXML*>(doc->getChild(0));
    }
  }
  ASSERT_NE(root, nullptr);
  // Built from pointer and length, so the XML does not need a terminating NUL.
  const std::string ours(reinterpret_cast<const char*>(root->getData()), root->getLength());

  const std::string info = cvtest::capture("gdalinfo -mdd xml:gml.root-instance '" + path + "'");
  const size_t marker = info.find("Metadata (xml:gml.root-instance):\n");
  ASSERT_NE(marker, std::string::npos) << info;
  const size_t start = info.find('<', marker);
  const std::string endTag = "</gml:FeatureCollection>";
  const size_t end = info.rfind(endTag);
  ASSERT_NE(end, std::string::npos);
  // The tool's output has other text around the document, so it is cut from the first '<' after
  // the marker through the last end tag. With start 100 and end 500, the 24-character tag gives a
  // length of 424. Our side is trimmed because that cut leaves no trailing newline or NUL.
  EXPECT_EQ(trimmed(ours), info.substr(start, end + endTag.size() - start));
  EXPECT_NE(ours.find("gmljp2://codestream/0"), std::string::npos);
}

TEST(Jpeg2000Files, GeoJP2PayloadGivesGdalinfoGeoreferencing) {
  ASSERT_FALSE(fixtureDir().empty());
  const std::string path = fixture("geojp2.jp2");
  double gt[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(path, gt));
  const std::string gdalWkt = cvtest::capture("gdalsrsinfo -o wkt1 '" + path + "'");

  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.initializeFromFile(CVFileSpec(path.c_str()), false), 0u);
  // The file is closed between accesses; a lookup opens it and closes it again.
  CVIOStreamInf* file = static_cast<Jpeg2000CompressedSource*>(source.getCompressedSource())->getStream();
  EXPECT_FALSE(file->isOpen());
  CVIMetadataDatabase db;
  EXPECT_EQ(readGeoJP2Box(source, db), 0u);
  // Checked again after the lookup, to show that reading the box did not leave the file open.
  EXPECT_FALSE(file->isOpen());
  // A missing world file box is a success, not an error.
  EXPECT_EQ(readWorldFileBox(source, db), 0u);  // GDAL writes none
  CVIGeoCoord geo;
  ASSERT_EQ(CVIMetadataReadAccessor(&db).getGeoCoord(geo), 0u);
  double ours[6];
  geo.toGdalGeoTransform(ours);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(ours[i], gt[i], 1e-6) << i;
  ASSERT_NE(geo.getWKT(), nullptr);
  EXPECT_TRUE(cvtest::sameCRS(geo.getWKT(), gdalWkt)) << geo.getWKT();

  int32_t code = 0;
  EXPECT_EQ(epsgCodeFromWKT(geo.getWKT(), code), 0u);
  EXPECT_EQ(code, 31985);

  // The payload we write from those records, saved as a TIFF of its own.
  IoTempDir dir;
  CVIODynamicMemStream payload;
  ASSERT_EQ(payload.initialize(4096, 2.0f), 0u);
  ASSERT_EQ(payload.open(), 0u);
  ASSERT_EQ(writeGeoJP2Payload(db, payload), 0u);
  const std::string tif = dir.file("payload.tif");
  cvtest::writeFile(tif, std::vector<uint8_t>(payload.getBuffer(), payload.getBuffer() + payload.getLength()));

  const std::string tiffinfo = cvtest::capture("tiffinfo '" + tif + "'");
  EXPECT_NE(tiffinfo.find("Image Width: 1 Image Length: 1"), std::string::npos) << tiffinfo;
  EXPECT_NE(tiffinfo.find("Rows/Strip: 1"), std::string::npos) << tiffinfo;
  const std::string listgeo = cvtest::capture("listgeo '" + tif + "'");
  EXPECT_NE(listgeo.find("ProjectedCSTypeGeoKey (Short,1): Code-31985"), std::string::npos) << listgeo;
  EXPECT_NE(listgeo.find("ModelTiepointTag"), std::string::npos) << listgeo;
  const std::string sourceGeo = cvtest::capture("listgeo '" + kSample + "'");
  EXPECT_NE(sourceGeo.find("ProjectedCSTypeGeoKey (Short,1): Code-31985"), std::string::npos);
  double back[6];
  // This closes the circle from file to database to payload to TIFF. The result is compared with
  // GDAL's reading of the original instead of with our own values, so the errors of reading and
  // writing cannot add up unnoticed.
  ASSERT_TRUE(cvtest::gdalGeoTransform(tif, back));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], gt[i], 1e-6) << i;
  EXPECT_TRUE(cvtest::sameCRS(cvtest::capture("gdalsrsinfo -o wkt1 '" + tif + "'"), gdalWkt));
}

TEST(Jpeg2000Files, InputsThatAreNotJpeg2000) {
  IoTempDir dir;
  // The length of 10 is given explicitly because the literal starts with NUL bytes, and without it
  // the string would be empty. The JP2 signature box takes 12 bytes, so this file stops two bytes
  // short.
  ASSERT_TRUE(dir.write("short.jp2", std::string("\0\0\0\x0cjP  \r\n", 10)));
  ASSERT_TRUE(dir.write("empty.jp2", ""));
  struct Case {
    std::string path;
    CV_STATUS status;
  } cases[] = {
      {kSample, CV_J2K_NOT_JPEG2000},         // a TIFF
      {dir.file("short.jp2"), CV_J2K_OPEN_FAILED},  // shorter than the signature
      {dir.file("empty.jp2"), CV_J2K_OPEN_FAILED},
      {dir.file("missing.jp2"), CV_J2K_FILE_MISSING},
  };
  for (const Case& c : cases) {
    Jpeg2000ReaderStreamSource source;
    EXPECT_EQ(source.initializeFromFile(CVFileSpec(c.path.c_str()), true), c.status) << c.path;
  }
}

TEST(Jpeg2000Files, WorldFileNextToTheImage) {
  ASSERT_FALSE(fixtureDir().empty());
  IoTempDir dir;
  const std::string image = dir.file("scene.jp2");
  cvtest::writeFile(image, cvtest::readFile(fixture("rgb.jp2")));
  {
    // This source is gone before the world file is written, so its null answer covers an image
    // with no companion file.
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.initializeFromFile(CVFileSpec(image.c_str()), true), 0u);
    EXPECT_EQ(source.getWorldFileStream(), nullptr);
  }
  ASSERT_TRUE(dir.write("scene.j2w", "2\n0\n0\n-2\n100\n200\n"));
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.initializeFromFile(CVFileSpec(image.c_str()), true), 0u);
  CVIOStreamInf* world = source.getWorldFileStream();
  ASSERT_NE(world, nullptr);
  EXPECT_FALSE(world->isOpen());  // the reader opens, reads and closes it
  ASSERT_EQ(world->open(), 0u);
  CVIGeoCoord geo;
  ASSERT_EQ(geo.readWorldFile(*world), 0u);
  world->close();
  EXPECT_EQ(geo.getX(), 100.0);
  EXPECT_EQ(geo.getYResolution(), -2.0);
  // The world file still exists here, so the null stream comes from the false argument alone.
  Jpeg2000ReaderStreamSource without;
  ASSERT_EQ(without.initializeFromFile(CVFileSpec(image.c_str()), false), 0u);
  EXPECT_EQ(without.getWorldFileStream(), nullptr);
}
