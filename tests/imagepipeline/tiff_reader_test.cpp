// The TIFF reader against GDAL: files written by gdal_translate and
// gdal_create decode to the pixels gdal_translate -of ENVI gives, and carry
// the coordinate system and geotransform gdalsrsinfo and gdalinfo report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "GdalTestUtil.h"
#include "foundation/io/CVFilePath.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "support/io_tempdir.h"
#include "support/shared_fixture_dir.h"

using namespace Corvane;

namespace {

struct Case {
  // Names the files in the shared folder and the generated test, so it must be unique and made of
  // letters, digits and underscores.
  const char* name;
  const char* make;     // shell command; {src} the sample, {out} the file to write, {dir} the folder
  int scale;            // reader value = GDAL value x scale (bilevel images); negative:
                        // 255 - value x |scale| (white is zero: the reader delivers grey levels)
  bool expandRGB;       // compare with gdal_translate -expand rgb
  CVIColorSpace colorSpace;
  CVIDataType type;
  bool georeferenced;
};

// 61 x 47 is a multiple of none of the block sizes below, so edge blocks are partial: tiles 16
// wide leave 13 columns for the fourth, and strips of 7 rows leave 5 for the seventh.
const char* const kCut = "gdal_translate -q -srcwin 10 10 61 47 {src}";

// The colour space and type are those the reader must deliver, not those stored: 1-bit and 4-bit
// samples come out as Uint8, 12-bit ones as Uint16, and a palette as RGB unless its entries are
// grey.
const Case kCases[] = {
    {"utm_south_stripped", "{cut} {out}", 1, false, CVIColorSpace::Multispectral, CVIDataType::Uint8, true},
    {"tiled_lzw", "{cut} -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=32 -co COMPRESS=LZW {out}", 1, false,
     CVIColorSpace::Multispectral, CVIDataType::Uint8, true},
    {"planar_deflate", "{cut} -co INTERLEAVE=BAND -co COMPRESS=DEFLATE -co BLOCKYSIZE=7 {out}", 1, false,
     CVIColorSpace::Multispectral, CVIDataType::Uint8, true},
    {"rgb_packbits", "{cut} -b 3 -b 2 -b 1 -co PHOTOMETRIC=RGB -co COMPRESS=PACKBITS {out}", 1, false,
     CVIColorSpace::RGB, CVIDataType::Uint8, true},
    {"utm_north_area", "{cut} -b 1 -a_srs EPSG:32617 -a_ullr 500000 4000000 501830 3998590 {out}", 1, false,
     CVIColorSpace::Grayscale, CVIDataType::Uint8, true},
    {"utm_south_point",
     "{cut} -b 2 -a_srs EPSG:32733 -a_ullr 300000 8000000 301830 7998590 -mo AREA_OR_POINT=Point {out}", 1, false,
     CVIColorSpace::Grayscale, CVIDataType::Uint8, true},
    {"geographic", "{cut} -b 4 -a_srs EPSG:4326 -a_ullr -10.5 50.25 -9.25 49.5 {out}", 1, false,
     CVIColorSpace::Grayscale, CVIDataType::Uint8, true},
    {"feet_tiled", "{cut} -b 5 -a_srs EPSG:2227 -a_ullr 6000000 2100000 6006100 2095300 -co TILED=YES "
                   "-co BLOCKXSIZE=32 -co BLOCKYSIZE=16 {out}",
     1, false, CVIColorSpace::Grayscale, CVIDataType::Uint8, true},
    {"bilevel", "{cut} -b 1 -scale 0 255 0 1 -co NBITS=1 {out}", 255, false, CVIColorSpace::Grayscale,
     CVIDataType::Uint8, true},
    {"bilevel_miniswhite", "{cut} -b 1 -scale 0 255 0 1 -co NBITS=1 -co PHOTOMETRIC=MINISWHITE {out}", -255, false,
     CVIColorSpace::Grayscale, CVIDataType::Uint8, true},
    {"nibbles", "{cut} -b 2 -scale 0 255 0 15 -co NBITS=4 -co COMPRESS=LZW {out}", 1, false,
     CVIColorSpace::Grayscale, CVIDataType::Uint8, true},
    {"twelve_bit", "{cut} -b 3 -ot UInt16 -scale 0 255 0 4095 -co NBITS=12 {out}", 1, false,
     CVIColorSpace::Grayscale, CVIDataType::Uint16, true},
    {"twelve_bit_tiled_odd", "{cut} -b 3 -srcwin 0 0 33 21 -ot UInt16 -scale 0 255 0 4095 -co NBITS=12 "
                             "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 {out}",
     1, false, CVIColorSpace::Grayscale, CVIDataType::Uint16, true},
    {"uint16", "{cut} -ot UInt16 -scale 0 255 0 60000 -co COMPRESS=DEFLATE {out}", 1, false,
     CVIColorSpace::Multispectral, CVIDataType::Uint16, true},
    {"sint16_planar", "{cut} -b 1 -b 2 -ot Int16 -scale 0 255 -30000 30000 -co INTERLEAVE=BAND {out}", 1, false,
     CVIColorSpace::Multispectral, CVIDataType::Sint16, true},
    {"sint8", "{cut} -b 1 -co PIXELTYPE=SIGNEDBYTE {out}", 1, false, CVIColorSpace::Grayscale, CVIDataType::Sint8,
     true},
    {"palette_rgb", "gdal_translate -q {dir}/pal256.vrt {out}", 1, true, CVIColorSpace::RGB, CVIDataType::Uint8,
     true},
    {"palette_grey", "gdal_translate -q {dir}/grey256.vrt -co COMPRESS=LZW {out}", 1, false,
     CVIColorSpace::Grayscale, CVIDataType::Uint8, true},
    {"palette_4bit", "gdal_translate -q {dir}/pal16.vrt -co NBITS=4 {out}", 1, true, CVIColorSpace::RGB,
     CVIDataType::Uint8, true},
    {"palette_2bit", "gdal_translate -q {dir}/pal4.vrt -co NBITS=2 {out}", 1, true, CVIColorSpace::RGB,
     CVIDataType::Uint8, true},
    {"palette_1bit", "gdal_translate -q {dir}/pal2.vrt -co NBITS=1 {out}", 1, true, CVIColorSpace::RGB,
     CVIDataType::Uint8, true},
    {"created_plain", "gdal_create -q -outsize 23 17 -bands 1 -ot Byte -burn 7 {out}", 1, false,
     CVIColorSpace::Grayscale, CVIDataType::Uint8, false},
    // Sparse files: the window starts above and left of the sample, so the
    // first strips and tiles hold no data and are never written (offset and
    // byte count 0); GDAL reads them as zeros.
    {"sparse_stripped", "gdal_translate -q -srcwin -30 -20 100 80 -co SPARSE_OK=TRUE -co BLOCKYSIZE=8 {src} {out}",
     1, false, CVIColorSpace::Multispectral, CVIDataType::Uint8, true},
    {"sparse_tiled_lzw", "gdal_translate -q -srcwin -40 -40 120 100 -co SPARSE_OK=TRUE -co TILED=YES "
                         "-co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=LZW {src} {out}",
     1, false, CVIColorSpace::Multispectral, CVIDataType::Uint8, true},
    {"sparse_planar", "gdal_translate -q -b 1 -b 2 -srcwin -7 -30 50 60 -co SPARSE_OK=TRUE -co INTERLEAVE=BAND "
                      "-co BLOCKYSIZE=10 {src} {out}",
     1, false, CVIColorSpace::Multispectral, CVIDataType::Uint8, true},
    // BigTIFF: its GeoTIFF tags are not read (only the classic directory is).
    {"sparse_bigtiff", "gdal_translate -q -b 3 -srcwin -20 -20 60 60 -co SPARSE_OK=TRUE -co BIGTIFF=YES -co TILED=YES "
                       "-co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=DEFLATE {src} {out}",
     1, false, CVIColorSpace::Grayscale, CVIDataType::Uint8, false},
};

// Searches from the front again after each replacement, so a value must not contain its own key or
// the loop would not end.
std::string replaceAll(std::string s, const std::string& key, const std::string& value) {
  for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

// A VRT giving a one-band index image (indexes 0 .. entries - 1) a colour
// table; grey tables have equal red, green and blue.
void writePaletteVrt(const std::string& dir, const std::string& name, int entries, bool grey) {
  const std::string index = dir + "/" + name + "_index.tif";
  // Scaling 0..255 to 0..entries - 1 keeps the indexes inside the colour table: with 4 entries the
  // samples become 0 to 3.
  ASSERT_TRUE(cvtest::run("gdal_translate -q -b 1 -srcwin 0 0 45 29 -a_srs EPSG:32617 -a_ullr 0 29 45 0 -scale 0 255 0 " +
                          std::to_string(entries - 1) + " '" CV_SOURCE_DIR "/samples/L7_ETMs.tif' " + index));
  std::string vrt = "<VRTDataset rasterXSize=\"45\" rasterYSize=\"29\">\n"
                    "<SRS>EPSG:32617</SRS><GeoTransform>0,1,0,29,0,-1</GeoTransform>\n"
                    "<VRTRasterBand dataType=\"Byte\" band=\"1\"><ColorInterp>Palette</ColorInterp><ColorTable>\n";
  for (int e = 0; e < entries; ++e) {
    // Red rises evenly from 0 to 255: 4 entries give 0, 85, 170 and 255. The max guards the
    // division when there is one entry.
    const int r = (e * 255) / std::max(1, entries - 1);
    // In colour tables green falls as red rises and blue jumps about (entry 4 gives 292 mod 256 =
    // 36), so swapped channels change the pixels. Grey tables copy red, which is what lets the
    // reader deliver a single band.
    const int g = grey ? r : 255 - r, b = grey ? r : (e * 73) % 256;
    vrt += "<Entry c1=\"" + std::to_string(r) + "\" c2=\"" + std::to_string(g) + "\" c3=\"" + std::to_string(b) +
           "\" c4=\"255\"/>\n";
  }
  vrt += "</ColorTable><SimpleSource><SourceFilename relativeToVRT=\"0\">" + index +
         "</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>\n";
  cvtest::writeFile(dir + "/" + name + ".vrt", std::vector<uint8_t>(vrt.begin(), vrt.end()));
}

// Every case's GeoTIFF and GDAL's decoding of it, made once per build.
void writeCaseFiles(const std::string& dir) {
  struct Palette {
    const char* name;
    int entries;
    bool grey;
  };
  static const Palette kPalettes[] = {
      {"pal256", 256, false}, {"grey256", 256, true}, {"pal16", 16, false}, {"pal4", 4, false}, {"pal2", 2, false}};
  // Runs before the cases, since the palette cases read these VRTs. The file names differ by
  // entry, so the parallel jobs do not write over one another.
  cvtest::forEachInParallel(std::size(kPalettes), [&](size_t i) {
    writePaletteVrt(dir, kPalettes[i].name, kPalettes[i].entries, kPalettes[i].grey);
  });
  cvtest::forEachInParallel(std::size(kCases), [&](size_t i) {
    const Case& c = kCases[i];
    // {cut} has to go first: its text holds a {src} that the next line fills in. Expanded later,
    // it would leave {src} in the command.
    std::string cmd = replaceAll(c.make, "{cut}", kCut);
    cmd = replaceAll(cmd, "{src}", "'" CV_SOURCE_DIR "/samples/L7_ETMs.tif'");
    cmd = replaceAll(cmd, "{dir}", dir);
    cmd = replaceAll(cmd, "{out}", dir + "/" + c.name + ".tif");
    ASSERT_TRUE(cvtest::run(cmd)) << cmd;
    const std::string tif = dir + "/" + c.name + ".tif";
    // Band-sequential ENVI output is plain samples, one whole band after another, the same layout
    // the test builds from the reader's bands. Colour palette cases are expanded to RGB because
    // the reader delivers colours, not indexes.
    ASSERT_TRUE(cvtest::run(std::string("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ ") + (c.expandRGB ? "-expand rgb " : "") +
                            tif + " " + dir + "/" + c.name + ".raw"));
  });
}

class TiffReaderTest : public ::testing::TestWithParam<Case> {
 public:
  static void SetUpTestSuite() {
    s_dir = cvtest::sharedFixtureDir("tiffreader", [](const std::string& dir) {
      writeCaseFiles(dir);
      return true;
    });
    ASSERT_FALSE(s_dir.empty());
  }
  // The generated files, shared: read only.
  static std::string s_dir;
  // Files a test writes itself.
  IoTempDir m_tmp;
};

std::string TiffReaderTest::s_dir;

TEST_P(TiffReaderTest, DecodesAsGdalDoes) {
  const Case& c = GetParam();
  const std::string tif = s_dir + "/" + c.name + ".tif";
  TIFFXImageReader* reader = TIFFXImageReader::create();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->initialize(CVFileSpec(tif.c_str()), false), CV_OK);
  EXPECT_EQ(reader->getColorSpace(), c.colorSpace);
  EXPECT_EQ(reader->getDataType(), c.type);

  std::vector<std::vector<uint8_t>> bands;
  ASSERT_EQ(cvtest::readWhole(*reader, bands), CV_OK);
  const std::vector<uint8_t> raw = cvtest::readFile(s_dir + "/" + c.name + ".raw");
  std::vector<uint8_t> ours;
  for (const auto& b : bands) ours.insert(ours.end(), b.begin(), b.end());
  std::vector<uint8_t> expected = raw;
  // Works byte by byte. A scale of 255 turns bilevel 0 and 1 into 0 and 255; a scale of -255 turns
  // them into 255 and 0. A scale of 1 leaves both bytes of a 16-bit sample as they are.
  for (uint8_t& v : expected) v = c.scale > 0 ? (uint8_t)(v * c.scale) : (uint8_t)(255 + v * c.scale);
  // The sizes must agree first, as the loop below bounds its index by ours alone.
  ASSERT_EQ(ours.size(), expected.size());
  // Looking for the first difference gives one position instead of a failure per byte; diff equal
  // to the size means that no byte differs.
  size_t diff = 0;
  while (diff < ours.size() && ours[diff] == expected[diff]) ++diff;
  EXPECT_EQ(diff, ours.size()) << "first differing byte: ours " << (diff < ours.size() ? (int)ours[diff] : -1)
                               << ", GDAL's " << (diff < ours.size() ? (int)expected[diff] : -1);

  double gt[6], ourGt[6];
  if (c.georeferenced) {
    ASSERT_TRUE(cvtest::gdalGeoTransform(tif, gt));
    reader->getGeoCoord().toGdalGeoTransform(ourGt);
    // The tolerance grows with the term: 1e-7 for a zero rotation, about 0.05 for an origin of
    // 500000.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(ourGt[i], gt[i], 1e-7 * (1 + std::fabs(gt[i]))) << "term " << i;
    const char* wkt = reader->getGeoCoord().getWKT();
    ASSERT_NE(wkt, nullptr);
    // The two WKT strings are compared as coordinate systems, since the same system can be written
    // in different words.
    EXPECT_TRUE(cvtest::sameCRS(wkt, cvtest::capture("gdalsrsinfo -o wkt1 " + tif))) << wkt;
    const char* format = nullptr;
    CVIMetadataReadAccessor(&reader->getMetadata()).getString(CVI_TAG_IMAGE_INPUT_FORMAT, format);
    EXPECT_STREQ(format, "GeoTIFF");
  }
  reader->release();
}

INSTANTIATE_TEST_SUITE_P(Files, TiffReaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Strips read out of order, each block decoded afresh.
TEST_F(TiffReaderTest, ScenesAnywhereMatchTheWholeImage) {
  const std::string tif = s_dir + "/tiled_lzw.tif";
  TIFFXImageReader* reader = TIFFXImageReader::create();
  ASSERT_EQ(reader->initialize(CVFileSpec(tif.c_str()), false), CV_OK);
  std::vector<std::vector<uint8_t>> whole;
  ASSERT_EQ(cvtest::readWhole(*reader, whole), CV_OK);
  // readWhole packs the rows without padding, so the image's width is the row step in whole.
  const uint32_t w = reader->getWidth();
  CVISceneBuffer part(reader->getPixelProps(), 20, 9);
  // Tiles are 16 wide and 32 high, so columns 37 to 56 and rows 30 to 38 cross the boundaries at
  // column 48 and row 32. The scene is put together from parts of four tiles.
  ASSERT_EQ(reader->read(CVIScene(37, 30, 20, 9, 1.0), part), CV_OK);
  for (uint16_t b = 0; b < part.getNumBands(); ++b)
    for (uint32_t r = 0; r < 9; ++r)
      for (uint32_t x = 0; x < 20; ++x)
        ASSERT_EQ(static_cast<uint8_t*>(part.getWindowBandData(b))[r * 20 + x], whole[b][(30 + r) * w + 37 + x]);
  reader->release();
}

TEST_F(TiffReaderTest, WorldFileWinsOverGeoTiffTags) {
  const std::string tif = m_tmp.file("with_world.tif");
  // Copied because the world file has to lie beside the image, and the shared folder is not to be
  // written to.
  ASSERT_TRUE(cvtest::run("cp " + s_dir + "/utm_north_area.tif " + tif));
  const std::string tfw = "0.5\n0\n0\n-0.5\n1000.25\n2000.75\n";
  cvtest::writeFile(m_tmp.file("with_world.tfw"), std::vector<uint8_t>(tfw.begin(), tfw.end()));
  TIFFXImageReader* reader = TIFFXImageReader::create();
  ASSERT_EQ(reader->initialize(CVFileSpec(tif.c_str()), true), CV_OK);
  // The copied image's own tags put the origin at 500000, so 1000.25 can only come from the .tfw
  // file.
  EXPECT_DOUBLE_EQ(reader->getGeoCoord().getX(), 1000.25);
  EXPECT_DOUBLE_EQ(reader->getGeoCoord().getYResolution(), -0.5);
  EXPECT_NE(reader->getGeoCoord().getWKT(), nullptr);  // the file's coordinate system stays
  const char* format = nullptr;
  CVIMetadataReadAccessor(&reader->getMetadata()).getString(CVI_TAG_IMAGE_INPUT_FORMAT, format);
  EXPECT_STREQ(format, "TIFF w/ World File");
  reader->release();
}

TEST_F(TiffReaderTest, RefusedLayouts) {
  // The first two layouts fail at initialize with CV_TIFF_BITS. Plain 2-bit grey opens and is
  // refused at the read, although 2-bit palette images do decode.
  struct Refused {
    const char* make;
    CV_STATUS open;   // of initialize
    CV_STATUS strip;  // of a read, when initialize succeeds
  } cases[] = {
      {"gdal_translate -q -b 1 -ot UInt32 {src} {out}", CV_TIFF_BITS, 0},
      {"gdal_translate -q '" CV_SOURCE_DIR "/samples/na.tif' {out}", CV_TIFF_BITS, 0},
      {"gdal_translate -q -b 1 -scale 0 255 0 3 -co NBITS=2 {src} {out}", CV_OK, CV_TIFF_SAMPLE_FORMAT},
  };
  for (const Refused& r : cases) {
    const std::string out = m_tmp.file("refused.tif");
    std::string cmd = replaceAll(replaceAll(r.make, "{src}", "'" CV_SOURCE_DIR "/samples/L7_ETMs.tif'"), "{out}", out);
    ASSERT_TRUE(cvtest::run(cmd)) << cmd;
    TIFFXImageReader* reader = TIFFXImageReader::create();
    EXPECT_EQ(reader->initialize(CVFileSpec(out.c_str()), false), r.open) << cmd;
    if (r.open == CV_OK) {
      std::vector<std::vector<uint8_t>> bands;
      EXPECT_EQ(cvtest::readWhole(*reader, bands), r.strip) << cmd;
    }
    reader->release();
  }
  TIFFXImageReader* reader = TIFFXImageReader::create();
  // The reader still has to be released after a failed initialize.
  EXPECT_EQ(reader->initialize(CVFileSpec((s_dir + "/missing.tif").c_str()), false), CV_TIFF_OPEN);
  reader->release();
}

// One change to the first directory of a little-endian TIFF: an entry's
// count, its inline value, or one element of its values.
struct Patch {
  // COUNT and VALUE write inside the directory entry; ELEMENT may have to follow the entry's
  // offset to a table elsewhere in the file.
  enum Field { COUNT, VALUE, ELEMENT } field;
  uint16_t tag;
  uint32_t index;  // of the element
  uint32_t value;  // 0xFFFFFFFF: the file's size (past its end)
};

// Returns false, with the bytes unchanged, when the header is not that of a classic little-endian
// TIFF or the tag is absent. The caller asserts on the result, as an undamaged file would prove
// nothing.
bool applyPatch(std::vector<uint8_t>& b, const Patch& p) {
  auto u16 = [&](size_t at) { return (uint32_t)(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
  };
  // The size check comes first so that the header reads stay inside the vector. BigTIFF has 43 in
  // place of 42 and is turned away.
  if (b.size() < 8 || b[0] != 'I' || u16(2) != 42) return false;
  const uint32_t value = p.value == 0xFFFFFFFFu ? (uint32_t)b.size() : p.value;
  // Bytes 4 to 7 hold the offset of the first directory, which starts with a 2-byte entry count.
  const size_t ifd = u32(4);
  for (uint32_t i = 0; i < u16(ifd); ++i) {
    // Entries are 12 bytes: tag at 0, type at 2, count at 4, value or offset at 8. Entry 3 begins
    // at ifd + 2 + 36.
    const size_t e = ifd + 2 + 12 * (size_t)i;
    if (u16(e) != p.tag) continue;
    // Type 3 is SHORT, 2 bytes; other types are taken as 4 bytes wide, which suits the size and
    // block table tags patched here.
    const int size = u16(e + 2) == 3 ? 2 : 4;
    switch (p.field) {
      case Patch::COUNT: put(e + 4, value, 4); return true;
      case Patch::VALUE: put(e + 8, value, size); return true;
      case Patch::ELEMENT: {
        // Values that take 4 bytes or fewer in total lie in the entry itself, otherwise the field
        // holds their offset: ten 4-byte strip offsets take 40 bytes and lie elsewhere. The
        // product is formed in 64 bits so that a large count cannot wrap to a small one.
        const size_t at = (uint64_t)u32(e + 4) * size <= 4 ? e + 8 : u32(e + 8);
        put(at + (size_t)p.index * size, value, size);
        return true;
      }
    }
  }
  return false;
}

// Damaged block tables are refused, at open when the table cannot cover
// the image, at the read of a block whose entry is wrong; never is a row
// filled from the file's header or from bytes past its end.
TEST_F(TiffReaderTest, DamagedBlockTablesAreRefused) {
  const std::string stripped = m_tmp.file("stripped.tif"), tiled = m_tmp.file("tiled.tif");
  const std::string src = "'" CV_SOURCE_DIR "/samples/L7_ETMs.tif'";
  // 80 rows at 8 a strip make 10 strips, so a count of 9 is one short and 81 rows would need an
  // eleventh.
  ASSERT_TRUE(cvtest::run("gdal_translate -q -srcwin 0 0 100 80 -co BLOCKYSIZE=8 " + src + " " + stripped));
  // 100 x 80 pixels need 7 x 5 = 35 tiles, so a count of 34 is one short, and 97 rows would need 7
  // rows of tiles, 49 in all.
  ASSERT_TRUE(cvtest::run("gdal_translate -q -srcwin 0 0 100 80 -co TILED=YES -co BLOCKXSIZE=16 "
                          "-co BLOCKYSIZE=16 -co COMPRESS=LZW " + src + " " + tiled));
  struct Damage {
    const char* what;
    const std::string& file;
    Patch patch;
    CV_STATUS open;  // of initialize
    // A block at offset 0 with its byte count intact is refused with CV_TIFF_FORMAT, unlike the
    // sparse cases, where both are 0 and the block reads as zeros. An offset equal to the file's
    // size gives CV_TIFF_LIBTIFF instead.
    CV_STATUS read;  // of a whole read, when initialize succeeds
  } cases[] = {
      {"no strip offsets", stripped, {Patch::COUNT, TIFFTAG_STRIPOFFSETS, 0, 0}, CV_TIFF_FORMAT, 0},
      {"one strip offset short", stripped, {Patch::COUNT, TIFFTAG_STRIPOFFSETS, 0, 9}, CV_TIFF_FORMAT, 0},
      {"one strip byte count short", stripped, {Patch::COUNT, TIFFTAG_STRIPBYTECOUNTS, 0, 9}, CV_TIFF_FORMAT, 0},
      {"image one row taller than its strips", stripped, {Patch::VALUE, TIFFTAG_IMAGELENGTH, 0, 81},
       CV_TIFF_FORMAT, 0},
      {"one tile byte count short", tiled, {Patch::COUNT, TIFFTAG_TILEBYTECOUNTS, 0, 34}, CV_TIFF_FORMAT, 0},
      {"image a tile row taller than its tiles", tiled, {Patch::VALUE, TIFFTAG_IMAGELENGTH, 0, 97},
       CV_TIFF_FORMAT, 0},
      {"strip at the header", stripped, {Patch::ELEMENT, TIFFTAG_STRIPOFFSETS, 3, 0}, CV_OK, CV_TIFF_FORMAT},
      {"tile at the header", tiled, {Patch::ELEMENT, TIFFTAG_TILEOFFSETS, 5, 0}, CV_OK, CV_TIFF_FORMAT},
      {"strip past the end", stripped, {Patch::ELEMENT, TIFFTAG_STRIPOFFSETS, 4, 0xFFFFFFFFu}, CV_OK,
       CV_TIFF_LIBTIFF},
      {"tile past the end", tiled, {Patch::ELEMENT, TIFFTAG_TILEOFFSETS, 6, 0xFFFFFFFFu}, CV_OK, CV_TIFF_LIBTIFF},
  };
  for (const Damage& d : cases) {
    // The bytes are read afresh for each case, so one patch does not add to the one before.
    std::vector<uint8_t> bytes = cvtest::readFile(d.file);
    ASSERT_TRUE(applyPatch(bytes, d.patch)) << d.what;
    const std::string damaged = m_tmp.file("damaged.tif");
    cvtest::writeFile(damaged, bytes);
    TIFFXImageReader* reader = TIFFXImageReader::create();
    EXPECT_EQ(reader->initialize(CVFileSpec(damaged.c_str()), false), d.open) << d.what;
    if (d.open == CV_OK) {
      std::vector<std::vector<uint8_t>> bands;
      EXPECT_EQ(cvtest::readWhole(*reader, bands), d.read) << d.what;
    }
    reader->release();
  }
}

// A strip cut short: libtiff may decode what is there without complaint,
// but the strip must fail rather than hand out stale memory.
TEST_F(TiffReaderTest, TruncatedStripFails) {
  const std::string src = m_tmp.file("small_strips.tif");
  ASSERT_TRUE(cvtest::run("gdal_translate -q -co BLOCKYSIZE=4 " + s_dir + "/utm_north_area.tif " + src));
  // Uncompressed strips of 4 rows and 61 columns take 244 bytes, and the last, with 3 rows, 183.
  // Cutting 200 bytes removes the last strip and 17 bytes of the one before.
  std::vector<uint8_t> bytes = cvtest::readFile(src);
  // gdal_translate writes the directory first and the image data last.
  bytes.resize(bytes.size() - 200);
  const std::string cut = m_tmp.file("cut.tif");
  cvtest::writeFile(cut, bytes);
  TIFFXImageReader* reader = TIFFXImageReader::create();
  // The directory is intact and its block table still covers the image, so opening succeeds and
  // the loss shows at the read.
  ASSERT_EQ(reader->initialize(CVFileSpec(cut.c_str()), false), CV_OK);
  std::vector<std::vector<uint8_t>> bands;
  EXPECT_EQ(cvtest::readWhole(*reader, bands), CV_TIFF_LIBTIFF);
  // Earlier strips still read.
  CVISceneBuffer top(reader->getPixelProps(), reader->getWidth(), 1);
  // Row 0 lies in the first strip, which the cut did not reach. The same reader is used, so a
  // failed read must leave it ready for another.
  EXPECT_EQ(reader->read(CVIScene(0, 0, reader->getWidth(), 1, 1.0), top), CV_OK);
  reader->release();
}

}  // namespace
