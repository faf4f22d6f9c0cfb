// Image records, subband tables, level geometry, file version and the
// georeferencing/pixel record.
#include <gtest/gtest.h>

#include <vector>

#include "waveletcodec/og3/OG3ImageInfo.h"

using namespace Corvane;

namespace {

// Fills in the arguments these tests don't vary, with sample type 5 and range 0 to 255. The
// constructor takes the level count before the width and height, unlike this helper.
OG3ImageInfo makeInfo(uint32_t w, uint32_t h, uint8_t L, uint16_t S = 64, uint16_t bands = 1) {
  return OG3ImageInfo(2, L, w, h, S, bands, 32, 5, 0, 255, 1, 1, 1);
}

// Copies everything written so far, whatever the stream's current position.
std::vector<uint8_t> bytesOf(CVIODynamicMemStream& m) {
  return std::vector<uint8_t>(m.getBuffer(), m.getBuffer() + m.getLength());
}

}  // namespace

// A file of L levels has 4 * L + 1 subbands, coarsest first. Low halves round up and high halves
// round down: 5 x 3 splits into widths 3 and 2 and heights 2 and 1, which gives 3x2, 2x2, 3x1 and
// 2x1 after the low-low band.
TEST(OG3ImageInfo, SubbandTables) {
  struct Case {
    uint32_t w, h;
    uint8_t L;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
  };
  const Case cases[] = {
      {1000, 600, 3, {{125, 75}, {125, 75}, {125, 75}, {125, 75}, {125, 75}, {250, 150}, {250, 150},
                      {250, 150}, {250, 150}, {500, 300}, {500, 300}, {500, 300}, {500, 300}}},
      {5, 3, 1, {{3, 2}, {3, 2}, {2, 2}, {3, 1}, {2, 1}}},
      {7, 1, 0, {{7, 1}}},
  };
  for (const Case& c : cases) {
    OG3ImageInfo info = makeInfo(c.w, c.h, c.L);
    // Stops here on a wrong count, so that the loop doesn't ask for subbands that don't exist.
    ASSERT_EQ(info.subbandCount(), c.sizes.size());
    for (size_t s = 0; s < c.sizes.size(); ++s) {
      EXPECT_EQ(info.subband((uint32_t)s).width, c.sizes[s].first) << c.w << "x" << c.h << " subband " << s;
      EXPECT_EQ(info.subband((uint32_t)s).height, c.sizes[s].second) << c.w << "x" << c.h << " subband " << s;
    }
  }
}

TEST(OG3ImageInfo, SubblockGridAndEdgeBlocks) {
  OG3ImageInfo info = makeInfo(1000, 600, 3, 64);
  // Subband 9: 500 x 300 -> 8 columns, 5 rows; the last column is 500 - 448.
  EXPECT_EQ(info.subband(9).cols, 8);
  // 300 rows in blocks of 64 need 5 rows of blocks, the last one being 300 - 256 = 44 high.
  EXPECT_EQ(info.subband(9).rows, 5);
  uint64_t total = 0;
  for (uint32_t s = 0; s < info.subbandCount(); ++s) total += info.subblocksInSubband(s);
  EXPECT_EQ(info.totalSubblocks(), total);
  // Indices run row by row within the subband: 4 * 8 + 7 = 39. subblockRowCol() is the inverse.
  uint32_t idx = info.subblockIndex(9, 4, 7);
  EXPECT_EQ(idx, 39u);
  uint16_t r, c;
  info.subblockRowCol(9, idx, r, c);
  EXPECT_EQ(r, 4);
  EXPECT_EQ(c, 7);
  uint32_t w, h;
  // The corner block is cut on both sides, to 500 - 448 = 52 by 300 - 256 = 44.
  info.subblockSize(9, idx, w, h);
  EXPECT_EQ(w, 52u);
  EXPECT_EQ(h, 44u);
  // The rectangle has inclusive corners and is relative to the subband's own origin.
  OG3Rect rect = info.subblockRect(9, idx);
  EXPECT_EQ(rect, (OG3Rect{448, 256, 499, 299}));
  info.subblockSize(9, 0, w, h);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 64u);
}

// The smaller side decides. The expected values match halving it, rounding up, until it is 4 or
// less: 33, 17, 9, 5, 3 takes four steps, while 32, 16, 8, 4 takes three. Empty and tiny images
// give 0 instead of wrapping around.
TEST(OG3ImageInfo, MaxLevelCountTable) {
  struct {
    uint32_t w, h, expected;
  } cases[] = {{4, 1000, 0}, {5, 5, 1}, {32, 32, 3}, {33, 64, 4}, {1024, 2048, 8}, {0, 0, 0}, {1, 1, 0}};
  for (auto& c : cases) EXPECT_EQ(OG3ImageInfo::maxLevelCount(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

// The arguments are level count, width, height and block size. 63 levels is the most that passes,
// a block size of 0 is refused, and so is a side of 2^31, which no longer fits a signed 32-bit
// coordinate.
TEST(OG3ImageInfo, GeometryRefusals) {
  EXPECT_EQ(OG3ImageInfo::checkGeometry(64, 100, 100, 64), CV_OG3_FORMAT);
  EXPECT_EQ(OG3ImageInfo::checkGeometry(3, 100, 100, 0), CV_OG3_FORMAT);
  EXPECT_EQ(OG3ImageInfo::checkGeometry(0, 0x80000000u, 1, 64), CV_OG3_FORMAT);
  // Subblock rows and columns are 16-bit.
  EXPECT_EQ(OG3ImageInfo::checkGeometry(0, 70000, 10, 1), CV_OG3_FORMAT);
  // With one level the widest subband is 35000, which fits in 16 bits even at a block size of 1;
  // without levels it would be 70000.
  EXPECT_EQ(OG3ImageInfo::checkGeometry(1, 70000, 10, 1), CV_OK);
  EXPECT_EQ(OG3ImageInfo::checkGeometry(63, 1000, 1000, 64), CV_OK);
  // A constructor can't return a status, so the same refusal arrives as an exception that carries
  // it.
  try {
    OG3ImageInfo bad(2, 3, 10, 10, 0, 1, 32, 5, 0, 255, 1, 1, 1);
    // Reached only if the constructor accepted a block size of 0.
    FAIL();
  } catch (const CVUtilException& e) {
    EXPECT_EQ(e.getStatus(), CV_OG3_FORMAT);
  }
}

TEST(OG3ImageInfo, HeaderValueSlotsAndEquality) {
  OG3ImageInfo a = makeInfo(100, 80, 2);
  EXPECT_EQ(a.reservedWord(), 0u);
  EXPECT_EQ(a.formatCode(), 4u);
  EXPECT_EQ(a.reservedByte(), 0u);
  EXPECT_EQ(a.headerValues[3], 0u);
  EXPECT_EQ(a.headerValues[4], 0u);
  OG3ImageInfo b(a);
  EXPECT_TRUE(a.equals(b));
  // A copy must bring the subband tables along, not just the header fields.
  EXPECT_EQ(b.subband(0).width, a.subband(0).width);
  // Equality covers the raw header slots as well as the named fields.
  b.headerValues[4] = 1;
  EXPECT_FALSE(a.equals(b));
  // Copied from a again, so the region is the only difference.
  OG3ImageInfo c(a);
  c.region.x0 = 1;
  EXPECT_FALSE(a.equals(c));
}

TEST(OG3ImageInfo, SampleTypesAndColourModels) {
  const uint32_t precisions[] = {7, 8, 15, 16, 24, 31, 32, 48, 63, 64};
  // Each of these precisions has a code of its own, and going to the code and back must return the
  // same number.
  for (uint32_t p : precisions) EXPECT_EQ(sampleTypePrecision(sampleTypeFromPrecision(p)), p);
  // 0 is the answer for a precision that has no code; the same holds for data types such as
  // Float32 below.
  EXPECT_EQ(sampleTypeFromPrecision(12), 0u);
  EXPECT_EQ(sampleTypeStorageBytes(13), 4u);
  EXPECT_EQ(sampleTypeStorageBytes(3), 3u);
  for (uint32_t code = 0; code <= 15; ++code)
    EXPECT_EQ(isSignedSampleType(code), code == 6 || code == 8 || code == 10 || code == 12);
  // Data types 1 to 6 correspond to codes 5 to 10, in both directions.
  for (int t = 1; t <= 6; ++t) {
    uint32_t code = sampleTypeFromDataType((CVIDataType)t);
    EXPECT_EQ(code, (uint32_t)t + 4);
    EXPECT_EQ(dataTypeFromSampleType(code), (CVIDataType)t);
  }
  EXPECT_EQ(sampleTypeFromDataType(CVIDataType::Float32), 0u);
  EXPECT_EQ(colorSpaceFromColorModel(10), CVIColorSpace::RGB);
  EXPECT_EQ(colorSpaceFromColorModel(11), CVIColorSpace::CMYK);
  EXPECT_EQ(colorSpaceFromColorModel(5), CVIColorSpace::Multispectral);
  EXPECT_EQ(colorSpaceFromColorModel(2), CVIColorSpace::Invalid);
  OG3ImageInfo info = makeInfo(10, 10, 1);
  info.rangeMin = -128;
  info.rangeMax = 127;
  // -128 to 127 holds 256 values, hence 8 bits; a range of a single value needs none.
  EXPECT_EQ(info.dynamicRangeBits(), 8u);
  info.rangeMin = 0;
  info.rangeMax = 0;
  EXPECT_EQ(info.dynamicRangeBits(), 0u);
}

// Rectangles have inclusive corners, so a level 250 pixels wide ends at 249. Negative levels
// enlarge: level -1 doubles 1000 x 600 to 2000 x 1200.
TEST(OG3ImageInfo, RectAtLevel) {
  OG3ImageInfo info = makeInfo(1000, 600, 3);
  OG3Rect r;
  info.rectAtLevel(0, false, false, r);
  EXPECT_EQ(r, (OG3Rect{0, 0, 999, 599}));
  info.rectAtLevel(2, false, false, r);
  EXPECT_EQ(r, (OG3Rect{0, 0, 249, 149}));
  info.rectAtLevel(-1, false, false, r);
  EXPECT_EQ(r, (OG3Rect{0, 0, 1999, 1199}));
  // An extract that dropped one level: region in the halved source grid.
  info.region = OG3Rect{100, 50, 599, 349};
  info.removedLevels = 1;
  info.extract = 1;
  // With the first flag the level counts from the extract's own finest one, so the dropped level
  // is added: 1 + 1 = 2. The region is already stored at half size and is halved once more,
  // 100..599 becoming 50..299.
  info.rectAtLevel(1, true, true, r);
  EXPECT_EQ(r, (OG3Rect{50, 25, 299, 174}));
  // Without the first flag the level counts from the source, so 2 here means the same level as 1
  // above.
  info.rectAtLevel(2, false, true, r);
  EXPECT_EQ(r, (OG3Rect{50, 25, 299, 174}));
  // Without the second flag the region is ignored and the whole source is given at that level:
  // 1000 / 4 = 250 columns.
  info.rectAtLevel(1, true, false, r);
  EXPECT_EQ(r, (OG3Rect{0, 0, 249, 149}));
  int32_t w, h;
  EXPECT_EQ(dimsAtLevel(1000, 600, 3, w, h), CV_OK);
  EXPECT_EQ(w, 125);
  EXPECT_EQ(h, 75);
  // 2^20 enlarged by 2^11 is 2^31, one more than a signed 32-bit width can hold.
  EXPECT_EQ(dimsAtLevel(1 << 20, 5, -11, w, h), CV_OG3_INTEGER_OVERFLOW);
}

// The last byte is the revision. 116 passes, 117 to 127 are refused at both ends, and 128 and 200
// pass again, so the check isn't a plain upper limit. Another first or second byte is refused
// whatever the revision.
TEST(OG3FileVersion, Revisions) {
  struct {
    uint8_t v[4];
    CV_STATUS expected;
  } cases[] = {
      {{3, 0, 26, 116}, CV_OK},  {{3, 0, 26, 113}, CV_OK},  {{3, 0, 26, 100}, CV_OK},
      {{3, 0, 26, 200}, CV_OK},  {{3, 0, 26, 128}, CV_OK},  {{3, 0, 26, 117}, CV_OG3_BAD_VERSION},
      {{3, 0, 26, 127}, CV_OG3_BAD_VERSION}, {{3, 1, 26, 100}, CV_OG3_BAD_VERSION},
      {{2, 0, 26, 116}, CV_OG3_BAD_VERSION},
  };
  for (auto& c : cases) {
    uint8_t buf[8] = {'o', 'v', 'r', 'm', c.v[0], c.v[1], c.v[2], c.v[3]};
    CVIOMemStream m;
    ASSERT_EQ(m.initialize(buf, 8), CV_OK);
    ASSERT_EQ(m.open(), CV_OK);
    OG3FileVersion fv;
    EXPECT_EQ(fv.read(m), c.expected) << (int)c.v[1] << "." << (int)c.v[3];
  }
  uint8_t badMagic[8] = {'o', 'v', 'r', 'e', 3, 0, 26, 116};
  CVIOMemStream m;
  m.initialize(badMagic, 8);
  m.open();
  OG3FileVersion fv;
  EXPECT_EQ(fv.read(m), CV_OG3_BAD_VERSION);
  CVIOMemStream shortStream;
  // The same wrong magic cut to seven bytes gives a read error instead of a version error, so the
  // length is settled before the content.
  shortStream.initialize(badMagic, 7);
  shortStream.open();
  EXPECT_EQ(fv.read(shortStream), CV_OG3_READ);

  CVIODynamicMemStream out;
  out.initialize(16, 1.5f);
  out.open();
  ASSERT_EQ(OG3FileVersion::v115().write(out), CV_OK);
  EXPECT_EQ(bytesOf(out), (std::vector<uint8_t>{'o', 'v', 'r', 'm', 3, 0, 26, 115}));
}

// Checks the exact bytes first and then reads them back, so that a mistake made alike in writing
// and reading can't hide.
TEST(OG3GeoPixelRecord, RoundTripAndBytes) {
  OG3GeoPixelRecord rec;
  rec.setGeo(100.5, 200.5, 300.5, 50.5, 2.0, -2.0);
  CVIPixel nd(CVIColorSpace::RGB, 3, CVIDataType::Uint16);
  // Values with two different bytes reveal the byte order, and different values per band reveal
  // the band order.
  for (uint16_t i = 0; i < 3; ++i) nd.setSampleValueUint16(i, (uint16_t)(0x1234 + i));
  ASSERT_EQ(rec.setNoDataPixel(&nd), CV_OK);
  CVIPixel bg(CVIColorSpace::RGB, 3, CVIDataType::Float32);  // no code: written without values
  ASSERT_EQ(rec.setBackgroundPixel(&bg), CV_OK);
  CVIODynamicMemStream out;
  out.initialize(64, 1.5f);
  out.open();
  ASSERT_EQ(rec.write(out), CV_OK);
  std::vector<uint8_t> b = bytesOf(out);
  // One flag byte, six doubles, a no-data pixel with a three-byte head and three 16-bit samples,
  // and a background pixel that is a head alone: 61 bytes.
  ASSERT_EQ(b.size(), 1u + 48 + (3 + 6) + 3);
  // Bit 1 announces the doubles, bits 4 and 8 the two pixels.
  EXPECT_EQ(b[0], 0x0D);
  EXPECT_EQ(b[1], 0x40);  // 100.5 = 0x4059200000000000
  EXPECT_EQ(b[2], 0x59);
  // The head is a 16-bit sample count and the type code, 7 for Uint16; the samples follow with the
  // high byte first.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 49, b.begin() + 58),
            (std::vector<uint8_t>{0, 3, 7, 0x12, 0x34, 0x12, 0x35, 0x12, 0x36}));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 58, b.end()), (std::vector<uint8_t>{0, 3, 0}));

  out.seek(0, CVIO_SEEK_SET);
  OG3GeoPixelRecord back;
  // The record doesn't store a colour space, so the reader is given the image's colour model; 10
  // stands for RGB.
  ASSERT_EQ(back.read(out, 10), CV_OK);
  EXPECT_EQ(back.geoPresent, 1);
  EXPECT_EQ(back.geo[0], 100.5);
  EXPECT_EQ(back.geo[5], -2.0);
  ASSERT_TRUE(back.noData);
  EXPECT_EQ(back.noData->getColorSpace(), CVIColorSpace::RGB);
  EXPECT_EQ(back.noData->getDataType(), CVIDataType::Uint16);
  EXPECT_EQ(back.noData->getSampleValueUint16(2), 0x1236);
  EXPECT_FALSE(back.background);  // a type without stored values reads as no pixel
}

// Missing bytes give a read error, while bytes that are there but contradict the format or the
// colour model give a format error.
TEST(OG3GeoPixelRecord, MalformedRecords) {
  struct {
    std::vector<uint8_t> bytes;
    uint32_t colorModel;
    CV_STATUS expected;
  } cases[] = {
      {{0x10}, 1, CV_OG3_FORMAT},                        // flags above 15
      {{0x01, 0, 0, 0}, 1, CV_OG3_READ},                 // short doubles
      {{0x04, 0, 3, 5, 1, 2}, 1, CV_OG3_READ},           // three samples, two bytes
      {{0x04, 0, 1, 5, 9}, 10, CV_OG3_FORMAT},           // one sample cannot carry RGB
      {{0x04, 0, 1, 5, 9}, 1, CV_OK},
      {{}, 1, CV_OG3_READ},
  };
  for (auto& c : cases) {
    CVIOMemStream m;
    std::vector<uint8_t> copy = c.bytes;
    copy.push_back(0);  // a block of at least one byte; the length bounds reads
    // The length passed is the original one, so the padding byte stays out of reach, and the empty
    // record still reads as empty.
    m.initialize(copy.data(), (uint32_t)c.bytes.size());
    m.open();
    OG3GeoPixelRecord rec;
    // The result can hang on the colour model alone: the same five bytes with one sample fail for
    // 10 and pass for 1.
    EXPECT_EQ(rec.read(m, c.colorModel), c.expected);
  }
}
