/*
 * Checks the maps between image enums and the numeric codes kept in metadata, then the read and
 * write accessors that sit on a CVIMetadataDatabase. Most tests write through an accessor, inspect
 * the raw records with the helpers below, and read the values back, so the stored form is pinned
 * as well as the round trip. Status codes, record names and stored codes are compared as literals,
 * with 0 for success, so a changed layout shows up even when reading and writing still agree with
 * each other. Within a test, later blocks often build on records left by earlier ones, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagepipeline/core/CVICodeMaps.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"

using namespace Corvane;

namespace {

// The status of the lookup is dropped, so callers tell a missing record by the null that r starts
// with. The result is borrowed and is not freed here.
const CVIMetadataRecord* record(const CVIMetadataDatabase& db, const char* name) {
  const CVIMetadataRecord* r = nullptr;
  db.get(name, r);
  return r;
}

// Copies the elements out, so the result can be compared after the record is replaced or removed.
// The cast is unchecked: T has to match the record's element type, and r must not be null because
// it is dereferenced at once.
template <class T>
std::vector<T> vectorOf(const CVIMetadataRecord* r) {
  uint32_t count = 0;
  const T* v = (const T*)r->getVectorData(count);
  return std::vector<T>(v, v + count);
}

// Uses EXPECT_NE because the ASSERT macros return without a value and so do not compile in a
// function that returns double. The NAN fallback equals nothing, itself included, so the caller's
// own EXPECT_EQ fails too.
double scalarF64(const CVIMetadataDatabase& db, const char* name) {
  const CVIMetadataRecord* r = record(db, name);
  EXPECT_NE(r, nullptr) << name;
  return r ? *(const double*)r->getScalarData() : NAN;
}

// An image whose properties the test sets directly.
class FakeImage : public CVIImage {
 public:
  // lo and hi start as copies of the props argument to get the same colour space, band count and
  // type, and are then moved to the ends of that type's range. A fresh image therefore reports a
  // full dynamic range, for which setImageProperties is expected to write no range records.
  FakeImage(const CVIPixel& props) : props(props), lo(props), hi(props) {
    lo.setToMin();
    hi.setToMax();
  }
  uint32_t getWidth() const override { return 640; }
  uint32_t getHeight() const override { return 480; }
  // Reports success without touching the output sizes, so a test that needs sizes at a
  // magnification cannot rely on this fake.
  CV_STATUS getDimsAtMag(double, uint32_t&, uint32_t&) const override { return 0; }
  const CVIPixel& getPixelProps() const override { return props; }
  // The pixel and table pointers are null until a test fills the matching unique_ptr; null is how
  // the image says it has no such property.
  const CVIPixel* getBackgroundPixel() const override { return background.get(); }
  const CVIPixel* getNoDataPixel() const override { return noData.get(); }
  const CVIPixelLookupTable* getPixelLookupTable() const override { return lut.get(); }
  const CVIPixel& getMinDynamicRange() const override { return lo; }
  const CVIPixel& getMaxDynamicRange() const override { return hi; }
  const CVIGeoCoord& getGeoCoord() const override { return geo; }
  bool isGeoCoordImplicit() const override { return implicitGeo; }
  const CVIMetadataDatabase& getMetadata() const override { return metadata; }
  double getMinMagnification() const override { return 1.0; }
  double getMaxMagnification() const override { return 1.0; }

  // Public so that a test can change the image between two calls of setImageProperties. The
  // getters hand out references and pointers to these members, so a reset() invalidates whatever
  // was fetched earlier.
  CVIPixel props, lo, hi;
  std::unique_ptr<CVIPixel> background, noData;
  std::unique_ptr<CVIPixelLookupTable> lut;
  CVIGeoCoord geo;
  // Starts true so that no geo records are written until a test sets geo and clears this flag.
  bool implicitGeo = true;
  CVIMetadataDatabase metadata;
};

}  // namespace

// ---------------------------------------------------------------------------
// Code maps
// ---------------------------------------------------------------------------

TEST(MetadataCodeMaps, DataTypeToElementTypeBothWays) {
  struct Case {
    CVIDataType image;
    CVIMetadataDataType meta;
  } cases[] = {
      {CVIDataType::Uint8, CVIMetadataDataType::Uint8},     {CVIDataType::Sint8, CVIMetadataDataType::Sint8},
      {CVIDataType::Uint16, CVIMetadataDataType::Uint16},   {CVIDataType::Sint16, CVIMetadataDataType::Sint16},
      {CVIDataType::Uint32, CVIMetadataDataType::Uint32},   {CVIDataType::Sint32, CVIMetadataDataType::Sint32},
      {CVIDataType::Float32, CVIMetadataDataType::Float32}, {CVIDataType::Float64, CVIMetadataDataType::Float64},
      {CVIDataType::Uint64, CVIMetadataDataType::Uint64},   {CVIDataType::Sint64, CVIMetadataDataType::Sint64},
  };
  // Each pair is checked in both directions, so two image types cannot share one element type
  // without a failure here.
  for (const Case& c : cases) {
    EXPECT_EQ(toMetadataDataType(c.image), c.meta);
    EXPECT_EQ(toImageDataType(c.meta), c.image);
  }
  // The codes are spelled out as numbers, so renumbering the enum is noticed even if both maps are
  // changed along with it.
  EXPECT_EQ(metadataDataTypeCode(toMetadataDataType(CVIDataType::Float32)), 9);
  EXPECT_EQ(metadataDataTypeCode(toMetadataDataType(CVIDataType::Uint64)), 7);
  // The opaque types have no metadata element type, and text has no pixel type; both directions
  // answer with Invalid rather than a near match.
  EXPECT_EQ(toMetadataDataType(CVIDataType::Invalid), CVIMetadataDataType::Invalid);
  EXPECT_EQ(toMetadataDataType(CVIDataType::Opaque8), CVIMetadataDataType::Invalid);
  EXPECT_EQ(toMetadataDataType(CVIDataType::Opaque16), CVIMetadataDataType::Invalid);
  EXPECT_EQ(toImageDataType(CVIMetadataDataType::Ascii), CVIDataType::Invalid);
}

TEST(MetadataCodeMaps, StoredDataTypeCodes) {
  struct Case {
    uint32_t code;
    CVIDataType type;
  } cases[] = {{0, CVIDataType::Uint8},   {1, CVIDataType::Float32},  {2, CVIDataType::Uint16},
               {10, CVIDataType::Sint8},  {11, CVIDataType::Sint16},  {12, CVIDataType::Sint32},
               {13, CVIDataType::Sint64}, {14, CVIDataType::Uint32},  {15, CVIDataType::Uint64},
               {16, CVIDataType::Float64}};
  for (const Case& c : cases) {
    // Both calls write to the same variable, so the decoded value has to be checked before
    // toStoredDataType overwrites it.
    CVIStoredDataType stored;
    ASSERT_TRUE(storedDataTypeFromCode(c.code, stored));
    EXPECT_EQ(toImageDataType(stored), c.type);
    ASSERT_TRUE(toStoredDataType(c.type, stored));
    EXPECT_EQ(storedDataTypeCode(stored), c.code);
  }
  // Preset to a valid value so that the last check of the test can show that refused conversions
  // leave the output alone.
  CVIStoredDataType stored = CVIStoredDataType::Uint16;
  // 3 and 9 are the ends of the gap between the used codes 2 and 10, 17 is one past the last code,
  // and the last value is the largest a uint32_t holds.
  for (uint32_t bad : {3u, 9u, 17u, 0xFFFFFFFFu}) EXPECT_FALSE(storedDataTypeFromCode(bad, stored));
  EXPECT_FALSE(toStoredDataType(CVIDataType::Opaque8, stored));
  EXPECT_FALSE(toStoredDataType(CVIDataType::Invalid, stored));
  EXPECT_EQ(stored, CVIStoredDataType::Uint16);
}

TEST(MetadataCodeMaps, StoredColorSchemeCodes) {
  struct Case {
    uint32_t code;
    // Some values add high bits to a base code: 257 | 0x10000 is 65793. The stored code depends on
    // both parts, so 257 alone is 3, with 0x10000 it is 11 and with 0x30000 it is 12.
    uint32_t colorSpace;
  } cases[] = {{0, 769},           {2, 1026},          {3, 257},           {10, 65281},
               {11, 257 | 0x10000}, {12, 257 | 0x30000}, {13, 769 | 0x10000}, {14, 769 | 0x30000},
               {15, 1026 | 0x10000}, {16, 1026 | 0x30000}};
  for (const Case& c : cases) {
    CVIStoredColorScheme scheme;
    ASSERT_TRUE(storedColorSchemeFromCode(c.code, scheme));
    EXPECT_EQ(colorSpaceCode(toImageColorSpace(scheme)), c.colorSpace);
    // The cast builds the enum from its number, which also lets the refusal loop below pass
    // numbers that are in no table.
    ASSERT_TRUE(toStoredColorScheme((CVIColorSpace)c.colorSpace, scheme));
    EXPECT_EQ(storedColorSchemeCode(scheme), c.code);
  }
  CVIStoredColorScheme scheme;
  for (uint32_t bad : {1u, 4u, 9u, 17u}) EXPECT_FALSE(storedColorSchemeFromCode(bad, scheme));
  // Having a known base is not enough. 65281 maps to code 10 by itself but is refused with 0x10000
  // added, and 769 is refused with 0x20000 although it is accepted with 0x10000 and with 0x30000.
  for (uint32_t cs : {771u, 1025u, 1027u, 770u, 65281u | 0x10000u, 769u | 0x20000u})
    EXPECT_FALSE(toStoredColorScheme((CVIColorSpace)cs, scheme)) << cs;
}

// ---------------------------------------------------------------------------
// Typed accessors
// ---------------------------------------------------------------------------

TEST(MetadataAccessor, TypedValuesRoundTrip) {
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  const uint8_t bytes[3] = {7, 8, 9};
  const double ds[2] = {1.25, -2.5};
  const uint16_t shorts[2] = {11, 12};
  // Setters take either a tag constant or a record name. The calls below mix the two forms, and
  // the "X::" names show that a name without a tag constant can be stored as well.
  ASSERT_EQ(w.setUint8Vector(CVI_TAG_TEST_TestVector, bytes, 3), 0u);
  ASSERT_EQ(w.setUint16(CVI_TAG_GEO_ProjectedCSTypeGeoKey, 32633), 0u);
  ASSERT_EQ(w.setUint16(CVI_TAG_GEO_HORIZONTAL_DATUM, 6326), 0u);
  ASSERT_EQ(w.setUint16(CVI_TAG_IMAGE_HORIZONTAL_UNITS, 9001), 0u);
  ASSERT_EQ(w.setUint16Vector("X::SHORTS", shorts, 2), 0u);
  ASSERT_EQ(w.setUint32(CVI_TAG_IMAGE_COMPRESSION_NLEV, 5), 0u);
  ASSERT_EQ(w.setSint32("X::LAYER", -7), 0u);
  ASSERT_EQ(w.setFloat64(CVI_TAG_IMAGE_COMPRESSION_GAMMA, 0.75), 0u);
  ASSERT_EQ(w.setFloat64("X::F", 3.5), 0u);
  ASSERT_EQ(w.setFloat64Vector(CVI_TAG_TEST_TestArray, ds, 2), 0u);
  ASSERT_EQ(w.setFloat64Vector("X::FV", ds, 2), 0u);
  ASSERT_EQ(w.setString(CVI_TAG_USER_COPYRIGHT, "(c) us"), 0u);
  ASSERT_EQ(w.setString("X::S", "text"), 0u);
  ASSERT_EQ(w.setInputFormat("TIFF"), 0u);
  ASSERT_EQ(w.setInputName("/data/a.tif"), 0u);
  // The size travels as a double, which holds whole numbers up to 2^53 exactly, so the equality
  // check further down needs no tolerance.
  ASSERT_EQ(w.setInputFileSize(123456789.0), 0u);

  // The write accessor is used through its read interface, so the getters work on the same
  // database and see each write without a copy or a flush.
  const CVIMetadataReadAccessor& r = w;
  const uint8_t* pb = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(r.getUint8Vector(CVI_TAG_TEST_TestVector, pb, n), 0u);
  // pb and n describe the record's own elements. They are copied into a vector here, and n is
  // reused for the next vector getter.
  EXPECT_EQ(std::vector<uint8_t>(pb, pb + n), std::vector<uint8_t>({7, 8, 9}));
  uint16_t u16 = 0;
  EXPECT_EQ(r.getProjectedCSTypeGeoKey(u16), 0u);
  EXPECT_EQ(u16, 32633);
  EXPECT_EQ(r.getHorizontalDatum(u16), 0u);
  EXPECT_EQ(u16, 6326);
  EXPECT_EQ(r.getHorizontalUnits(u16), 0u);
  EXPECT_EQ(u16, 9001);
  // Reads the record that was written through the tag, this time by name, which shows that both
  // forms reach the same record.
  EXPECT_EQ(r.getUint16("IMAGE::HORIZONTAL_UNITS", u16), 0u);
  EXPECT_EQ(vectorOf<uint16_t>(record(db, "X::SHORTS")), std::vector<uint16_t>({11, 12}));
  uint32_t u32 = 0;
  EXPECT_EQ(r.getUint32(CVI_TAG_IMAGE_COMPRESSION_NLEV, u32), 0u);
  EXPECT_EQ(u32, 5u);
  int32_t s32 = 0;
  EXPECT_EQ(r.getSint32("X::LAYER", s32), 0u);
  EXPECT_EQ(s32, -7);
  double d = 0;
  EXPECT_EQ(r.getFloat64(CVI_TAG_IMAGE_COMPRESSION_GAMMA, d), 0u);
  EXPECT_EQ(d, 0.75);
  EXPECT_EQ(r.getFloat64("X::F", d), 0u);
  EXPECT_EQ(d, 3.5);
  const double* pd = nullptr;
  EXPECT_EQ(r.getFloat64Vector(CVI_TAG_TEST_TestArray, pd, n), 0u);
  EXPECT_EQ(std::vector<double>(pd, pd + n), std::vector<double>({1.25, -2.5}));
  EXPECT_EQ(r.getFloat64Vector("X::FV", pd, n), 0u);
  EXPECT_EQ(n, 2u);
  const char* text = nullptr;
  EXPECT_EQ(r.getString(CVI_TAG_USER_COPYRIGHT, text), 0u);
  EXPECT_STREQ(text, "(c) us");
  EXPECT_EQ(r.getString("X::S", text), 0u);
  EXPECT_STREQ(text, "text");
  EXPECT_EQ(r.getString(CVI_TAG_IMAGE_INPUT_FORMAT, text), 0u);
  EXPECT_STREQ(text, "TIFF");
  EXPECT_EQ(r.getInputName(text), 0u);
  EXPECT_STREQ(text, "/data/a.tif");
  EXPECT_EQ(r.getInputFileSize(d), 0u);
  EXPECT_EQ(d, 123456789.0);

  // Setters replace: the count does not grow.
  uint32_t before = db.getRecordCount();
  ASSERT_EQ(w.setUint32(CVI_TAG_IMAGE_COMPRESSION_NLEV, 6), 0u);
  EXPECT_EQ(db.getRecordCount(), before);
  EXPECT_EQ(r.getUint32(CVI_TAG_IMAGE_COMPRESSION_NLEV, u32), 0u);
  EXPECT_EQ(u32, 6u);
}

TEST(MetadataAccessor, GettersRefuseMissingWrongTypeAndShape) {
  CVIMetadataDatabase db;
  const uint32_t pair[2] = {1, 2};
  const uint32_t dims[2] = {1, 1};
  const uint16_t one = 1;
  // The value would fit in 32 bits, but the getters do not widen: a Uint16 record read with
  // getUint32 gives 50021.
  db.add(CVIMetadataRecord("IMAGE::WIDTH", CVIMetadataDataType::Uint16, &one));
  db.add(CVIMetadataRecord("IMAGE::HEIGHT", CVIMetadataDataType::Uint32, pair, 2));  // not a scalar
  db.add(CVIMetadataRecord("IMAGE::COMPRESSION_NLEV", CVIMetadataDataType::Uint32, pair, 0));  // empty
  db.add(CVIMetadataRecord("M", CVIMetadataDataType::Float64, nullptr, 2, dims));  // 1 x 1 matrix
  CVIMetadataReadAccessor r(&db);
  // A marker value: the check after the three refused reads shows that a failing getter leaves the
  // caller's variable as it was.
  uint32_t u32 = 99;
  double d = 0;
  const double* pd = nullptr;
  uint32_t n = 0;
  // The refusals use separate codes: 50021 for another element type, 50507 for a wrong shape or
  // count, and 50503 for a record that is not there. A vector of two and a vector of zero both
  // count as a wrong shape for a scalar.
  EXPECT_EQ(r.getUint32(CVI_TAG_IMAGE_WIDTH, u32), 50021u);
  EXPECT_EQ(r.getUint32(CVI_TAG_IMAGE_HEIGHT, u32), 50507u);
  EXPECT_EQ(r.getUint32(CVI_TAG_IMAGE_COMPRESSION_NLEV, u32), 50507u);
  EXPECT_EQ(u32, 99u);
  EXPECT_EQ(r.getUint32(CVI_TAG_IMAGE_KEY, u32), 50503u);
  EXPECT_EQ(r.getUint32((CVIMetadataTag)136, u32), 50503u);
  // A 1 x 1 matrix holds a single element, yet it is not read as a vector: the shape decides, not
  // the element count.
  EXPECT_EQ(r.getFloat64Vector("M", pd, n), 50507u);
  EXPECT_EQ(r.getFloat64("nothing", d), 50503u);
  const char* text = "x";
  EXPECT_EQ(r.getString(CVI_TAG_IMAGE_WIDTH, text), 50021u);

  // An accessor may be built over a null database. The refusal, with 3001, comes when a getter is
  // called rather than in the constructor.
  CVIMetadataReadAccessor none(nullptr);
  EXPECT_EQ(none.getUint32(CVI_TAG_IMAGE_WIDTH, u32), 3001u);
  CVIMetadataWriteAccessor w(&db);
  // A setter creates the record it needs, so 50503 here cannot mean a missing record; it is tag
  // 136 itself that is refused.
  EXPECT_EQ(w.setUint32((CVIMetadataTag)136, 1), 50503u);
}

// ---------------------------------------------------------------------------
// Image properties
// ---------------------------------------------------------------------------

TEST(MetadataAccessor, DimensionsRoundTrip) {
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  // 4000000000 is above 2147483647, so a passage through a signed 32-bit value would change the
  // width.
  ASSERT_EQ(w.setDimensions(4000000000u, 7), 0u);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(w.getUint32(CVI_TAG_IMAGE_WIDTH, width), 0u);
  EXPECT_EQ(w.getUint32(CVI_TAG_IMAGE_HEIGHT, height), 0u);
  EXPECT_EQ(width, 4000000000u);
  EXPECT_EQ(height, 7u);
  EXPECT_EQ(w.removeDimensions(), 0u);
  EXPECT_EQ(db.getRecordCount(), 0u);
}

TEST(MetadataAccessor, PixelPropsRoundTripEveryStoredCode) {
  struct Case {
    uint32_t colorSpace;
    uint16_t bands;
    CVIDataType type;
    uint32_t schemeCode;
    uint32_t typeCode;
  } cases[] = {
      {769, 3, CVIDataType::Uint8, 0, 0},          {1026, 4, CVIDataType::Uint16, 2, 2},
      {257, 1, CVIDataType::Float32, 3, 1},        {65281, 7, CVIDataType::Sint16, 10, 11},
      {257 | 0x10000, 2, CVIDataType::Sint8, 11, 10}, {257 | 0x30000, 2, CVIDataType::Sint32, 12, 12},
      {769 | 0x10000, 4, CVIDataType::Sint64, 13, 13}, {769 | 0x30000, 4, CVIDataType::Uint32, 14, 14},
      {1026 | 0x10000, 5, CVIDataType::Uint64, 15, 15}, {1026 | 0x30000, 5, CVIDataType::Float64, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colorSpace);
    CVIMetadataDatabase db;
    CVIMetadataWriteAccessor w(&db);
    CVIPixel props((CVIColorSpace)c.colorSpace, c.bands, c.type);
    // With false the bits-per-sample record is left out for a pixel at full precision, which the
    // EXPECT_FALSE below relies on; BitsPerSample covers the other cases.
    ASSERT_EQ(w.setPixelProps(props, false), 0u);
    EXPECT_EQ(*(const uint32_t*)record(db, "IMAGE::COLOR_SCHEME")->getScalarData(), c.schemeCode);
    EXPECT_EQ(*(const uint32_t*)record(db, "IMAGE::DATA_TYPE")->getScalarData(), c.typeCode);
    EXPECT_FALSE(db.has("IMAGE::BITS_PER_SAMPLE"));  // full precision is implied

    // The pixel starts with a colour space and type that differ from nearly every case, so
    // matching results must come from the records. The band count is given correctly because the
    // read checks the stored colour space against it.
    CVIPixel read(CVIColorSpace::Multispectral, c.bands, CVIDataType::Uint8);
    ASSERT_EQ(w.getPixelProps(read), 0u);
    EXPECT_EQ(colorSpaceCode(read.getColorSpace()), c.colorSpace);
    EXPECT_EQ(read.getDataType(), c.type);
    EXPECT_EQ(read.getNumBands(), c.bands);
    // With neither a bits record nor a dynamic range stored, the precision is the full width of
    // the type: 8 * 2 = 16 for Sint16.
    EXPECT_EQ(read.getSample(0).getBitsPerSample(), 8 * dataTypeByteSize(c.type));
  }
}

TEST(MetadataAccessor, PixelPropsWithoutStoredCodes) {
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  // Neither RGBK nor Opaque8 has a stored code. The call still succeeds and leaves both records
  // out, so success alone does not mean that the pixel can be read back.
  ASSERT_EQ(w.setPixelProps(CVIPixel(CVIColorSpace::RGBK, 4, CVIDataType::Opaque8), false), 0u);
  EXPECT_FALSE(db.has("IMAGE::COLOR_SCHEME"));
  EXPECT_FALSE(db.has("IMAGE::DATA_TYPE"));

  // Unknown stored codes keep the pixel's own colour space and type.
  ASSERT_EQ(w.setUint32(CVI_TAG_IMAGE_COLOR_SCHEME, 4), 0u);
  ASSERT_EQ(w.setUint32(CVI_TAG_IMAGE_DATA_TYPE, 3), 0u);
  CVIPixel p(CVIColorSpace::YIQ, 3, CVIDataType::Uint16);
  ASSERT_EQ(w.getPixelProps(p), 0u);
  EXPECT_EQ(p.getColorSpace(), CVIColorSpace::YIQ);
  EXPECT_EQ(p.getDataType(), CVIDataType::Uint16);

  // A stored code of the wrong record type ends the read.
  db.removeAll();
  // The code itself is valid, 0 being RGB, so the 16-bit record type is the one reason for the
  // refusal.
  const uint16_t code = 0;
  db.add(CVIMetadataRecord(CVI_TAG_IMAGE_COLOR_SCHEME, CVIMetadataDataType::Uint16, &code));
  EXPECT_EQ(w.getPixelProps(p), 50021u);

  // A stored colour space the pixel's band count cannot carry is refused.
  db.removeAll();
  // Code 0 stands for RGB, which needs three bands, while the pixel below has one. The pixel has
  // to keep its own colour space after the refusal.
  ASSERT_EQ(w.setUint32(CVI_TAG_IMAGE_COLOR_SCHEME, 0), 0u);
  CVIPixel gray(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8);
  EXPECT_EQ(w.getPixelProps(gray), 50018u);
  EXPECT_EQ(gray.getColorSpace(), CVIColorSpace::Grayscale);
}

TEST(MetadataAccessor, BitsPerSample) {
  // Written when below the sample width, when forced, or when already there.
  {
    CVIMetadataDatabase db;
    CVIMetadataWriteAccessor w(&db);
    CVIPixel p(CVIColorSpace::Grayscale, 1, CVIDataType::Uint16);
    // The pixel has all 16 bits of its type, so it is the force flag that makes the record appear.
    // The block then goes on with the same database, as the last step needs the record to be
    // present already.
    ASSERT_EQ(w.setPixelProps(p, true), 0u);
    EXPECT_EQ(*(const uint16_t*)record(db, "IMAGE::BITS_PER_SAMPLE")->getScalarData(), 16);
    // 12 of 16 bits is below full width, so the record is written without forcing.
    p.getSample(0).setPrecision(12);
    ASSERT_EQ(w.setPixelProps(p, false), 0u);
    EXPECT_EQ(*(const uint16_t*)record(db, "IMAGE::BITS_PER_SAMPLE")->getScalarData(), 12);
    // Full precision would normally leave the record out. Since one exists, it has to be
    // rewritten, or the old 12 would be read for a 16-bit pixel.
    p.getSample(0).setPrecision(16);
    ASSERT_EQ(w.setPixelProps(p, false), 0u);  // already there: rewritten
    EXPECT_EQ(*(const uint16_t*)record(db, "IMAGE::BITS_PER_SAMPLE")->getScalarData(), 16);
  }
  // Read from tag 130, else from the dynamic-range window.
  struct Case {
    CVIDataType type;
    int bitsTag;     // -1: none
    double window;   // 0: no window
    bool withLevel;
    // Where the window decides, this is the smallest n with 2^n at least the window, after its
    // fraction is dropped. 1000 gives 10 because 512 < 1000 <= 1024, and 4096.9 gives 12 where
    // rounding up the full value would give 13. A window of 1 would give 0 bits, so the pixel
    // keeps its full 16.
    int32_t expected;
  } cases[] = {
      {CVIDataType::Uint16, 12, 0, false, 12},
      {CVIDataType::Uint16, -1, 4096, true, 12},
      {CVIDataType::Uint16, -1, 4096.9, true, 12},
      {CVIDataType::Uint8, -1, 256, true, 8},
      {CVIDataType::Uint16, -1, 1000, true, 10},
      {CVIDataType::Uint16, -1, 1, true, 16},        // window 1: no change
      {CVIDataType::Uint16, -1, 4096, false, 16},    // window without level
      {CVIDataType::Float32, 12, 0, false, 32},      // float ignores the tag
      {CVIDataType::Float32, 12, 256, true, 8},      // ... but not the window
      {CVIDataType::Uint16, 10, 4096, true, 10},     // the tag wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    CVIMetadataDatabase db;
    CVIMetadataWriteAccessor w(&db);
    // The statuses are not checked here. The tag is skipped for -1, which an unsigned 16-bit
    // record could not hold.
    if (c.bitsTag >= 0) w.setUint16(CVI_TAG_IMAGE_BITS_PER_SAMPLE, (uint16_t)c.bitsTag);
    if (c.window != 0) w.setFloat64(CVI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, c.window);
    // The level is the same 100 in each case that has one, while the expected bits follow the
    // window; its presence is what makes the window count.
    if (c.withLevel) w.setFloat64(CVI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, 100.0);
    CVIPixel p(CVIColorSpace::RGB, 3, c.type);
    // No colour scheme or data type record exists in these cases, and the read still succeeds: a
    // missing code keeps the pixel's own value, unlike one of the wrong record type.
    ASSERT_EQ(w.getPixelProps(p), 0u);
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(p.getSample(i).getBitsPerSample(), c.expected);
  }
}

TEST(MetadataAccessor, DynamicRange) {
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  ASSERT_EQ(w.setDynamicRange(0, 255), 0u);
  // The window counts both ends, 255 - 0 + 1 = 256, and the level is the midpoint, 127.5. Reading
  // undoes this as level minus and plus (window - 1) / 2, so 127.5 - 127.5 = 0 and 127.5 + 127.5 =
  // 255.
  EXPECT_EQ(scalarF64(db, "IMAGE::DYNAMIC_RANGE_WINDOW"), 256.0);
  EXPECT_EQ(scalarF64(db, "IMAGE::DYNAMIC_RANGE_LEVEL"), 127.5);
  double lo = -1, hi = -1;
  ASSERT_EQ(w.getDynamicRange(lo, hi), 0u);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 255.0);

  // The smallest sample of the minimum pixel, the largest of the maximum.
  CVIPixel minPixel(CVIColorSpace::RGB, 3, CVIDataType::Sint16), maxPixel(minPixel);
  // The extremes sit in different bands, -300 in the second and 4000 in the third, so taking both
  // from one band would give another range.
  const int16_t mins[3] = {-5, -300, 7}, maxs[3] = {1000, 200, 4000};
  for (uint16_t i = 0; i < 3; ++i) {
    minPixel.getSample(i).setValueBytes(&mins[i]);
    maxPixel.getSample(i).setValueBytes(&maxs[i]);
  }
  ASSERT_EQ(w.setDynamicRangePixels(minPixel, maxPixel), 0u);
  ASSERT_EQ(w.getDynamicRange(lo, hi), 0u);
  EXPECT_EQ(lo, -300.0);
  EXPECT_EQ(hi, 4000.0);

  CVIPixel opaque(CVIColorSpace::Grayscale, 1, CVIDataType::Opaque8);
  // An opaque sample has no number to compare. The maximum pixel is a valid one, so a single
  // unusable pixel is enough for the refusal.
  EXPECT_EQ(w.setDynamicRangePixels(opaque, maxPixel), 50001u);

  // Back into pixels: truncated toward zero, held to each type's range.
  ASSERT_EQ(w.setDynamicRange(-3.75, 300.5), 0u);
  ASSERT_EQ(w.getDynamicRange(lo, hi), 0u);
  EXPECT_DOUBLE_EQ(lo, -3.75);
  EXPECT_DOUBLE_EQ(hi, 300.5);
  CVIPixel s16min(CVIColorSpace::Grayscale, 1, CVIDataType::Sint16), s16max(s16min);
  ASSERT_EQ(w.getDynamicRangePixels(s16min, s16max), 0u);
  // Truncation gives -3 where rounding down would give -4.
  EXPECT_EQ(s16min.getSampleValueSint16(0), -3);
  EXPECT_EQ(s16max.getSampleValueSint16(0), 300);
  CVIPixel u8min(CVIColorSpace::RGB, 3, CVIDataType::Uint8), u8max(u8min);
  ASSERT_EQ(w.getDynamicRangePixels(u8min, u8max), 0u);
  for (uint16_t i = 0; i < 3; ++i) {
    // Uint8 cannot hold either end. The values stop at 0 and 255; a plain narrowing of 300 would
    // wrap to 44.
    EXPECT_EQ(u8min.getSampleValueUint8(i), 0);
    EXPECT_EQ(u8max.getSampleValueUint8(i), 255);
  }
  CVIPixel fmin(CVIColorSpace::Grayscale, 1, CVIDataType::Float32), fmax(fmin);
  ASSERT_EQ(w.getDynamicRangePixels(fmin, fmax), 0u);
  // Float samples keep the fraction, so the truncation applies to the integer types.
  EXPECT_FLOAT_EQ(fmin.getSampleValueFloat32(0), -3.75f);
  EXPECT_FLOAT_EQ(fmax.getSampleValueFloat32(0), 300.5f);
  CVIPixel omin(opaque), omax(opaque);
  EXPECT_EQ(w.getDynamicRangePixels(omin, omax), 50001u);

  EXPECT_EQ(w.removeDynamicRange(), 0u);
  EXPECT_EQ(w.getDynamicRange(lo, hi), 50503u);
}

TEST(MetadataAccessor, BackgroundAndNoDataPixels) {
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  CVIPixel rgb8(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  const uint8_t v8[3] = {10, 20, 30};
  rgb8.setSampleValuesUint8(v8);
  // Mind the record names: the background pixel is stored under NO_DATA_VALUE or
  // DEFAULT_DATA_VALUE, while the no-data pixel goes under TRANSPARENT_DATA_VALUE. A uint8 RGB
  // background uses the first of these.
  ASSERT_EQ(w.setBackgroundPixel(rgb8), 0u);
  const CVIMetadataRecord* r = record(db, "IMAGE::NO_DATA_VALUE");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getDataType(), CVIMetadataDataType::Uint8);
  EXPECT_EQ(vectorOf<uint8_t>(r), std::vector<uint8_t>({10, 20, 30}));
  EXPECT_FALSE(db.has("IMAGE::DEFAULT_DATA_VALUE"));
  CVIPixel back(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  ASSERT_EQ(w.getBackgroundPixel(back), 0u);
  EXPECT_EQ(back.getSampleValueUint8(2), 30);

  CVIPixel rgb16(CVIColorSpace::RGB, 3, CVIDataType::Uint16);
  // Each value is above 255, so none of them fits when a uint8 pixel reads this record below.
  const uint16_t v16[3] = {1000, 2000, 65535};
  rgb16.setSampleValuesUint16(v16);
  ASSERT_EQ(w.setBackgroundPixel(rgb16), 0u);
  // A 16-bit background goes to the other background record, with the element type of the pixel.
  r = record(db, "IMAGE::DEFAULT_DATA_VALUE");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getDataType(), CVIMetadataDataType::Uint16);
  EXPECT_EQ(vectorOf<uint16_t>(r), std::vector<uint16_t>({1000, 2000, 65535}));
  CVIPixel back16(CVIColorSpace::RGB, 3, CVIDataType::Uint16);
  ASSERT_EQ(w.getBackgroundPixel(back16), 0u);
  EXPECT_EQ(back16.getSampleValueUint16(1), 2000);
  // A uint8 image reads tag 119 once it exists.
  CVIPixel u8(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  EXPECT_EQ(w.getBackgroundPixel(u8), 50021u);  // 65535 does not fit
  EXPECT_EQ(u8.getSampleValueUint8(0), 0);      // unchanged

  CVIPixel f32(CVIColorSpace::Grayscale, 1, CVIDataType::Float32);
  f32.getSample(0).setValueFloat32(-9999.5f);
  ASSERT_EQ(w.setNoDataPixel(f32), 0u);
  // The record takes the pixel's sample type, so -9999.5 is kept as a float and comes back
  // exactly.
  EXPECT_EQ(record(db, "IMAGE::TRANSPARENT_DATA_VALUE")->getDataType(), CVIMetadataDataType::Float32);
  CVIPixel nd(CVIColorSpace::Grayscale, 1, CVIDataType::Float32);
  ASSERT_EQ(w.getNoDataPixel(nd), 0u);
  EXPECT_EQ(nd.getSampleValueFloat32(0), -9999.5f);

  CVIPixel mixed(rgb8);
  // One 16-bit sample among 8-bit ones. A record has a single element type for its whole vector,
  // so a pixel of mixed types cannot be stored.
  mixed.getSample(1) = CVISample(CVISampleColor::Green, CVIDataType::Uint16, nullptr);
  EXPECT_EQ(w.setNoDataPixel(mixed), 50001u);

  // Both removals together must empty the database, so removing the background has to take away
  // whichever of its two records is present.
  EXPECT_EQ(w.removeBackgroundPixel(), 0u);
  EXPECT_EQ(w.removeNoDataPixel(), 0u);
  EXPECT_EQ(db.getRecordCount(), 0u);
  EXPECT_EQ(w.getNoDataPixel(nd), 50503u);
}

// Pixel tags whose element type differs from the pixel's sample type: exact
// values are converted, anything else refuses the pixel and leaves it as it
// was. Never a byte copy of elements of another width.
TEST(MetadataAccessor, PixelTagOfAnotherElementType) {
  struct Case {
    const char* what;
    CVIMetadataDataType elementType;
    std::vector<uint8_t> elementBytes;  // little-endian element values
    // Counts elements, not bytes, and need not match the three bands. Missing elements leave their
    // samples as they were, surplus ones are ignored, and zero elements is a success that changes
    // nothing.
    uint32_t elements;
    CVIDataType sampleType;
    CV_STATUS status;
    std::vector<double> expected;  // the pixel's samples afterwards
  };
  // Copies the doubles as the host lays them out, so these rows need no hand-written bytes.
  auto f64 = [](std::vector<double> v) {
    std::vector<uint8_t> b(v.size() * 8);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  // The rows turn on exact values. Bytes {44, 1} are 1 * 256 + 44 = 300, too big for uint8, where
  // a byte copy would yield 44. {0xFE, 0xFF, 0xFF, 0xFF} is -2 as a 32-bit integer. 0.1 as a
  // double changes when narrowed to float and is refused, while 0.25 survives.
  const Case cases[] = {
      {"u8 tag, u16 image", CVIMetadataDataType::Uint8, {1, 2, 3}, 3, CVIDataType::Uint16, 0, {1, 2, 3}},
      {"u8 tag (short), f32 image", CVIMetadataDataType::Uint8, {200}, 1, CVIDataType::Float32, 0, {200, 0, 0}},
      {"u16 tag, u8 image, fits", CVIMetadataDataType::Uint16, {255, 0, 0, 0, 7, 0}, 3, CVIDataType::Uint8, 0, {255, 0, 7}},
      {"u16 tag, u8 image, too big", CVIMetadataDataType::Uint16, {44, 1, 0, 0, 0, 0}, 3, CVIDataType::Uint8, 50021, {0, 0, 0}},
      {"s8 tag -1, u8 image", CVIMetadataDataType::Sint8, {0xFF, 0, 0}, 3, CVIDataType::Uint8, 50021, {0, 0, 0}},
      {"f64 tag, u8 image", CVIMetadataDataType::Float64, f64({0, 128, 255}), 3, CVIDataType::Uint8, 0, {0, 128, 255}},
      {"f64 tag 0.5, u8 image", CVIMetadataDataType::Float64, f64({0.5, 1, 2}), 3, CVIDataType::Uint8, 50021, {0, 0, 0}},
      {"f64 tag -9999, s16 image", CVIMetadataDataType::Float64, f64({-9999, -1, 1}), 3, CVIDataType::Sint16, 0, {-9999, -1, 1}},
      {"f64 tag 0.1, f32 image", CVIMetadataDataType::Float64, f64({0.1, 0, 0}), 3, CVIDataType::Float32, 50021, {0, 0, 0}},
      {"f64 tag 0.25, f32 image", CVIMetadataDataType::Float64, f64({0.25, 0, 0}), 3, CVIDataType::Float32, 0, {0.25, 0, 0}},
      {"s32 tag, f64 image", CVIMetadataDataType::Sint32, {0xFE, 0xFF, 0xFF, 0xFF}, 1, CVIDataType::Float64, 0, {-2, 0, 0}},
      {"u8 tag of 5, 3 bands", CVIMetadataDataType::Uint8, {4, 5, 6, 7, 8}, 5, CVIDataType::Uint8, 0, {4, 5, 6}},
      {"empty tag", CVIMetadataDataType::Uint8, {}, 0, CVIDataType::Uint8, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CVIMetadataDatabase db;
    // An empty vector's data() may or may not be null, so null is passed explicitly for the record
    // without elements.
    ASSERT_EQ(db.add(CVIMetadataRecord(CVI_TAG_IMAGE_TRANSPARENT_DATA_VALUE, c.elementType,
                                       c.elementBytes.empty() ? nullptr : c.elementBytes.data(), c.elements)),
              0u);
    CVIMetadataReadAccessor r(&db);
    CVIPixel p(CVIColorSpace::RGB, 3, c.sampleType);
    // An EXPECT rather than an ASSERT, so that the samples are also checked after a refusal. The
    // zeros expected there are what the new pixel held before the call.
    EXPECT_EQ(r.getNoDataPixel(p), c.status);
    for (uint16_t i = 0; i < 3; ++i) {
      double v = 0;
      // The sample getters are tied to one type each, so the value is fetched by type and widened
      // to double, which holds each type used here exactly. A row with a new sample type needs its
      // own case, as the default ends the test.
      switch (c.sampleType) {
        case CVIDataType::Uint8: v = p.getSampleValueUint8(i); break;
        case CVIDataType::Uint16: v = p.getSampleValueUint16(i); break;
        case CVIDataType::Sint16: v = p.getSampleValueSint16(i); break;
        case CVIDataType::Float32: v = p.getSampleValueFloat32(i); break;
        case CVIDataType::Float64: v = p.getSample(i).getValueFloat64(); break;
        default: FAIL();
      }
      EXPECT_EQ(v, c.expected[i]) << "band " << i;
    }
  }

  // Text elements and records that are not vectors are refused.
  CVIMetadataDatabase db;
  CVIMetadataReadAccessor r(&db);
  const char* text = "0";
  // Text records are given as an array of string pointers, hence the address of text. The string
  // "0" looks like a number but is not parsed.
  db.add(CVIMetadataRecord(CVI_TAG_IMAGE_TRANSPARENT_DATA_VALUE, CVIMetadataDataType::Ascii, &text));
  CVIPixel p(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8);
  EXPECT_EQ(r.getNoDataPixel(p), 50021u);
  db.removeAll();
  const uint32_t dims[2] = {1, 1};
  // One uint8 element would suit this pixel, but it is held as a 1 x 1 matrix, and the shape is
  // checked.
  db.add(CVIMetadataRecord(CVI_TAG_IMAGE_TRANSPARENT_DATA_VALUE, CVIMetadataDataType::Uint8, nullptr, 2, dims));
  EXPECT_EQ(r.getNoDataPixel(p), 50507u);
}

TEST(MetadataAccessor, LookupTable) {
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  CVIPixel rgb8(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  CVIPixelLookupTable lut(rgb8, 256);
  uint8_t* t = (uint8_t*)lut.getTable();
  // The bytes wrap modulo 256. As 7 is odd, any 256 neighbouring bytes all differ, so a shifted or
  // reordered copy fails the comparison.
  for (int i = 0; i < 768; ++i) t[i] = (uint8_t)(i * 7);
  ASSERT_EQ(w.setPixelLookupTable(lut), 0u);
  const CVIMetadataRecord* r = record(db, "IMAGE::INPUT_LUT");
  ASSERT_NE(r, nullptr);
  uint32_t n = 0;
  const uint32_t* sizes = nullptr;
  // The table is stored as a two-dimensional array with bands first and entries second: 3 x 256 =
  // 768 bytes, in the same order as in memory.
  const uint8_t* data = (const uint8_t*)r->getArrayData(n, sizes);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(sizes[0], 3u);
  EXPECT_EQ(sizes[1], 256u);
  EXPECT_EQ(std::memcmp(data, t, 768), 0);

  CVIPixelLookupTable* back = nullptr;
  // The getter hands back a table that the caller owns, so it is put into a unique_ptr as soon as
  // it is known not to be null.
  ASSERT_EQ(w.getPixelLookupTable(rgb8, back), 0u);
  ASSERT_NE(back, nullptr);
  std::unique_ptr<CVIPixelLookupTable> owned(back);
  EXPECT_EQ(back->getColorSpace(), CVIColorSpace::RGB);
  EXPECT_EQ(back->getNumEntries(), 256u);
  EXPECT_EQ(std::memcmp(back->getTable(), t, 768), 0);

  // Only 3-band uint8 tables are stored.
  EXPECT_EQ(w.setPixelLookupTable(CVIPixelLookupTable(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8), 4)), 50003u);
  EXPECT_EQ(w.setPixelLookupTable(CVIPixelLookupTable(CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint16), 4)), 50003u);

  // The table pixel follows the record's band count when it differs.
  struct Case {
    uint32_t bands;
    CVIColorSpace expected;
  } cases[] = {{1, CVIColorSpace::Grayscale}, {3, CVIColorSpace::RGB}, {4, CVIColorSpace::CMYK},
               {5, CVIColorSpace::Multispectral}, {2, CVIColorSpace::Multispectral}};
  // Six bands match none of the cases, so the colour space has to be derived from the record: one
  // band gives Grayscale, three RGB, four CMYK, and the others tried Multispectral.
  CVIPixel ms(CVIColorSpace::Multispectral, 6, CVIDataType::Uint8);
  for (const Case& c : cases) {
    db.removeAll();
    std::vector<uint8_t> bytes(c.bands * 4, 9);
    const uint32_t dims[2] = {c.bands, 4};
    db.add(CVIMetadataRecord(CVI_TAG_IMAGE_INPUT_LUT, CVIMetadataDataType::Uint8, bytes.data(), 2, dims));
    CVIPixelLookupTable* got = nullptr;
    ASSERT_EQ(w.getPixelLookupTable(ms, got), 0u) << c.bands;
    std::unique_ptr<CVIPixelLookupTable> g(got);
    EXPECT_EQ(got->getColorSpace(), c.expected);
    EXPECT_EQ(got->getNumBands(), c.bands);
    EXPECT_EQ(got->getTableBytes(), bytes.size());
  }

  // Refusals: one dimension, another type, no bands.
  CVIPixelLookupTable* got = reinterpret_cast<CVIPixelLookupTable*>(1);
  db.removeAll();
  // A missing table is a success with a null result, unlike the scalar and vector getters, which
  // return 50503. Callers have to test the pointer as well as the status.
  EXPECT_EQ(w.getPixelLookupTable(rgb8, got), 0u);
  EXPECT_EQ(got, nullptr);
  const uint8_t flat[6] = {};
  // Six bytes would be enough for 3 bands of 2 entries, but a flat vector does not say how they
  // divide, so two dimensions are required.
  db.add(CVIMetadataRecord(CVI_TAG_IMAGE_INPUT_LUT, CVIMetadataDataType::Uint8, flat, 6));
  EXPECT_EQ(w.getPixelLookupTable(rgb8, got), 50028u);
  db.removeAll();
  const uint32_t dims[2] = {3, 1};
  db.add(CVIMetadataRecord(CVI_TAG_IMAGE_INPUT_LUT, CVIMetadataDataType::Uint8, flat, 2, dims));
  // The record is a valid uint8 table; the refusal comes from the 16-bit image pixel it is meant
  // for.
  EXPECT_EQ(w.getPixelLookupTable(CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint16), got), 50028u);
  db.removeAll();
  const uint32_t none[2] = {0, 4};
  db.add(CVIMetadataRecord(CVI_TAG_IMAGE_INPUT_LUT, CVIMetadataDataType::Uint8, nullptr, 2, none));
  EXPECT_EQ(w.getPixelLookupTable(rgb8, got), 50028u);
  // got was set to null above, and the refused calls since then have left it null, so no table is
  // leaked or left half built.
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(w.removePixelLookupTable(), 0u);
  EXPECT_FALSE(db.has(CVI_TAG_IMAGE_INPUT_LUT));
}

TEST(MetadataAccessor, GeoCoordRecords) {
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  ASSERT_EQ(w.setGeoCoord(CVIGeoCoord(100, 200, 0.5, -0.5, 0, 0, nullptr)), 0u);
  EXPECT_EQ(vectorOf<double>(record(db, "IMAGE::XY_ORIGIN")), std::vector<double>({100, 200}));
  EXPECT_EQ(scalarF64(db, "IMAGE::X_RESOLUTION"), 0.5);
  // The coordinate's y resolution of -0.5 is stored with its sign flipped, and reading it back
  // gives -0.5 again.
  EXPECT_EQ(scalarF64(db, "IMAGE::Y_RESOLUTION"), 0.5);
  // Zero rotations and a null WKT are left out rather than stored as defaults; the read below
  // fills in 0 and null for them.
  EXPECT_FALSE(db.has("IMAGE::X_ROTATION"));
  EXPECT_FALSE(db.has("IMAGE::Y_ROTATION"));
  EXPECT_FALSE(db.has("IMAGE::WKT"));
  CVIGeoCoord g;
  ASSERT_EQ(w.getGeoCoord(g), 0u);
  EXPECT_EQ(g.getX(), 100);
  EXPECT_EQ(g.getY(), 200);
  EXPECT_EQ(g.getXResolution(), 0.5);
  EXPECT_EQ(g.getYResolution(), -0.5);
  EXPECT_EQ(g.getXRotation(), 0);
  EXPECT_EQ(g.getWKT(), nullptr);

  ASSERT_EQ(w.setGeoCoord(CVIGeoCoord(1, 2, 3, -4, 0.25, -0.125, "PROJCS[\"x\"]")), 0u);
  ASSERT_EQ(w.getGeoCoord(g), 0u);
  EXPECT_EQ(g.getXRotation(), 0.25);
  EXPECT_EQ(g.getYRotation(), -0.125);
  EXPECT_STREQ(g.getWKT(), "PROJCS[\"x\"]");

  // Rotations need both tags.
  db.remove("IMAGE::Y_ROTATION");
  ASSERT_EQ(w.getGeoCoord(g), 0u);
  EXPECT_EQ(g.getXRotation(), 0);
  EXPECT_EQ(g.getYRotation(), 0);
}

// The stored y resolution is read as a magnitude: files hold it with either
// sign, and every image reads back north-up. A south-up image therefore does
// not survive the round trip; that is the format's rule, kept so that files
// of both sign conventions keep reading as they always did.
TEST(MetadataAccessor, GeoCoordYResolutionSign) {
  struct Case {
    double stored127;
    double xres;
    // The expected y is the negated magnitude of the stored value, so 3.0 and -3.0 would both read
    // as -3. A stored 0 is first replaced by 1 and so reads as -1.
    double expectedX, expectedY;
  } cases[] = {
      {0.5, 0.5, 0.5, -0.5},
      {-2.0, 2.0, 2.0, -2.0},  // a stored -2 reads back as -2
      {0.0, 0.0, 1.0, -1.0},   // zero resolutions become 1
      {3.0, -3.0, -3.0, -3.0}, // the x resolution keeps its sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored127);
    CVIMetadataDatabase db;
    CVIMetadataWriteAccessor w(&db);
    const double xy[2] = {10, 20};
    // Written with the plain setters, so the stored signs are exactly those of the table and
    // setGeoCoord does not flip them.
    w.setFloat64Vector(CVI_TAG_IMAGE_XY_ORIGIN, xy, 2);
    w.setFloat64(CVI_TAG_IMAGE_X_RESOLUTION, c.xres);
    w.setFloat64(CVI_TAG_IMAGE_Y_RESOLUTION, c.stored127);
    CVIGeoCoord g;
    ASSERT_EQ(w.getGeoCoord(g), 0u);
    EXPECT_EQ(g.getXResolution(), c.expectedX);
    EXPECT_EQ(g.getYResolution(), c.expectedY);
  }
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  ASSERT_EQ(w.setGeoCoord(CVIGeoCoord(0, 0, 1, 0.5, 0, 0, nullptr)), 0u);  // south-up
  // The south-up 0.5 is flipped to -0.5 on writing. Reading takes the magnitude 0.5 and negates
  // it, so the sign of the original is lost.
  EXPECT_EQ(scalarF64(db, "IMAGE::Y_RESOLUTION"), -0.5);
  CVIGeoCoord g;
  ASSERT_EQ(w.getGeoCoord(g), 0u);
  EXPECT_EQ(g.getYResolution(), -0.5);
}

TEST(MetadataAccessor, GeoCoordRefusals) {
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  // Filled with distinct values so that the checks near the end can show that none of the refused
  // reads changed it.
  CVIGeoCoord g(5, 6, 7, -8, 0, 0, "keep");
  EXPECT_EQ(w.getGeoCoord(g), 50503u);  // nothing stored
  const double three[3] = {1, 2, 3};
  // The origin must have exactly two elements; three is refused with 50028 even though x and y
  // could be taken from them.
  w.setFloat64Vector(CVI_TAG_IMAGE_XY_ORIGIN, three, 3);
  w.setFloat64(CVI_TAG_IMAGE_X_RESOLUTION, 1);
  w.setFloat64(CVI_TAG_IMAGE_Y_RESOLUTION, 1);
  EXPECT_EQ(w.getGeoCoord(g), 50028u);
  const float two[2] = {1, 2};
  db.remove("IMAGE::XY_ORIGIN");
  // Two elements, but of Float32. The origin reports a wrong element type as 50028, where the
  // plain getters use 50021.
  db.add(CVIMetadataRecord(CVI_TAG_IMAGE_XY_ORIGIN, CVIMetadataDataType::Float32, two, 2));
  EXPECT_EQ(w.getGeoCoord(g), 50028u);
  // Replaces the float record and passes a count of 2, so the origin is valid again and the
  // missing y resolution is the remaining fault.
  w.setFloat64Vector(CVI_TAG_IMAGE_XY_ORIGIN, three, 2);
  db.remove("IMAGE::Y_RESOLUTION");
  EXPECT_EQ(w.getGeoCoord(g), 50503u);
  EXPECT_EQ(g.getX(), 5);  // unchanged on failure
  EXPECT_STREQ(g.getWKT(), "keep");
  // Non-zero rotations and a WKT make the optional records exist too, so the zero count below
  // shows that removeGeoCoord takes them along with the origin and resolutions.
  ASSERT_EQ(w.setGeoCoord(CVIGeoCoord(1, 2, 3, -4, 5, 6, "w")), 0u);
  EXPECT_EQ(w.removeGeoCoord(), 0u);
  EXPECT_EQ(db.getRecordCount(), 0u);
}

TEST(MetadataAccessor, ImagePropertiesOfAnImage) {
  FakeImage image(CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint8));
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  const char* keep = "keep me";
  // A record that is no image property. It is put in first and must survive both
  // setImageProperties and removeImageProperties.
  db.add(CVIMetadataRecord(CVI_TAG_USER_COMMENTS, CVIMetadataDataType::Ascii, &keep));

  // Full range, no extras, implicit geo: size and pixel props only.
  ASSERT_EQ(w.setImageProperties(image), 0u);
  std::vector<std::string> names;
  // Names are collected by index, so the comparison fixes the order of the records as well as
  // which ones exist.
  for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
    const CVIMetadataRecord* r = nullptr;
    db.getRecordByIndex(i, r);
    names.push_back(r->getTagName());
  }
  EXPECT_EQ(names, std::vector<std::string>({"USER::COMMENTS", "IMAGE::WIDTH", "IMAGE::HEIGHT",
                                             "IMAGE::COLOR_SCHEME", "IMAGE::DATA_TYPE"}));

  // Everything.
  image.lo.setAllSamplesUint8(16);
  // 16 and 235 lie inside the uint8 range, so the range now has to be stored: window 235 - 16 + 1
  // = 220, level 125.5.
  image.hi.setAllSamplesUint8(235);
  image.lut.reset(new CVIPixelLookupTable(image.props, 2));
  image.background.reset(new CVIPixel(image.props));
  // Background and no-data get different values, 1 and 2, so storing them under each other's
  // record would show.
  image.background->setAllSamplesUint8(1);
  image.noData.reset(new CVIPixel(image.props));
  image.noData->setAllSamplesUint8(2);
  image.geo = CVIGeoCoord(100, 200, 0.5, -0.5, 0, 0, "WKT");
  image.implicitGeo = false;
  // Runs on the database of the first call, so the size and pixel records already exist and the
  // new ones join them.
  ASSERT_EQ(w.setImageProperties(image), 0u);
  CVIMetadataReadAccessor r(&db);
  double lo = 0, hi = 0;
  ASSERT_EQ(r.getDynamicRange(lo, hi), 0u);
  EXPECT_EQ(lo, 16);
  EXPECT_EQ(hi, 235);
  EXPECT_TRUE(db.has(CVI_TAG_IMAGE_INPUT_LUT));
  EXPECT_EQ(vectorOf<uint8_t>(record(db, "IMAGE::NO_DATA_VALUE")), std::vector<uint8_t>({1, 1, 1}));
  EXPECT_EQ(vectorOf<uint8_t>(record(db, "IMAGE::TRANSPARENT_DATA_VALUE")), std::vector<uint8_t>({2, 2, 2}));
  CVIGeoCoord g;
  ASSERT_EQ(r.getGeoCoord(g), 0u);
  EXPECT_STREQ(g.getWKT(), "WKT");

  // A lookup table that cannot be stored ends the call before the pixels.
  CVIMetadataDatabase db2;
  CVIMetadataWriteAccessor w2(&db2);
  // A single-band table is refused with 50003, as in the LookupTable test, and setImageProperties
  // passes that status on. A fresh database is used because the first one already holds a
  // background record.
  image.lut.reset(new CVIPixelLookupTable(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8), 2));
  EXPECT_EQ(w2.setImageProperties(image), 50003u);
  EXPECT_FALSE(db2.has(CVI_TAG_IMAGE_NO_DATA_VALUE));

  // Removing the image properties leaves only the other records.
  db.add(CVIMetadataRecord(CVI_TAG_IMAGE_BITS_PER_SAMPLE, CVIMetadataDataType::Uint16, "\x08\x00"));
  db.add(CVIMetadataRecord(CVI_TAG_IMAGE_DEFAULT_DATA_VALUE, CVIMetadataDataType::Uint8, "\x01\x01\x01", 3));
  ASSERT_EQ(w.removeImageProperties(), 0u);
  ASSERT_EQ(db.getRecordCount(), 1u);
  EXPECT_TRUE(db.has(CVI_TAG_USER_COMMENTS));
}

// ---------------------------------------------------------------------------
// Areas of interest
// ---------------------------------------------------------------------------

TEST(MetadataAccessor, AOIFromSceneRoundTrip) {
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  ASSERT_EQ(w.setAOIFromScene(3, CVIScene(10, 20, 30, 40, 0.5), CVI_AOI_METHOD_WEIGHT, 2.5, nullptr, -1,
                              "field", "", nullptr),
            0u);
  // Corners are inclusive, so the far edges are 10 + 30 - 1 = 39 and 20 + 40 - 1 = 59. The order
  // is row by row, top left, top right, bottom left, bottom right, not a walk round the outline.
  EXPECT_EQ(vectorOf<double>(record(db, "IMAGE::AOI::3::REGION::X")), std::vector<double>({10, 39, 10, 39}));
  EXPECT_EQ(vectorOf<double>(record(db, "IMAGE::AOI::3::REGION::Y")), std::vector<double>({20, 20, 59, 59}));
  EXPECT_EQ(scalarF64(db, "IMAGE::AOI::3::MAGNIFICATION"), 0.5);
  EXPECT_EQ(scalarF64(db, "IMAGE::AOI::3::WEIGHT"), 2.5);
  EXPECT_FALSE(db.has("IMAGE::AOI::3::COMMENT"));
  CVIScene scene;
  int32_t method = -5;
  double weight = 0;
  const char* name = nullptr;
  // Preset so that the null check below shows that a missing text is reported by overwriting the
  // pointer.
  const char* comment = "x";
  ASSERT_EQ(w.getAOIScene(3, scene, method, weight, nullptr, nullptr, &name, &comment), 0u);
  EXPECT_TRUE(scene == CVIScene(10, 20, 30, 40, 0.5));
  EXPECT_EQ(method, CVI_AOI_METHOD_WEIGHT);
  EXPECT_EQ(weight, 2.5);
  EXPECT_STREQ(name, "field");
  EXPECT_EQ(comment, nullptr);

  // An empty text removes its record.
  ASSERT_EQ(w.setAOIFromScene(3, CVIScene(10, 20, 30, 40, 0.5), CVI_AOI_METHOD_WEIGHT, 2.5, nullptr, -1, "",
                              nullptr, nullptr),
            0u);
  EXPECT_FALSE(db.has("IMAGE::AOI::3::NAME"));
}

TEST(MetadataAccessor, AOIMethodsOverlayAndLayer) {
  struct Case {
    int32_t method;
    const char* text;
    // Methods outside the three known ones are stored as text with their number, but each reads
    // back as -1, so the number survives in the record and not through the getter.
    int32_t readBack;
  } cases[] = {{0, "weight", 0}, {1, "shift inner", 1}, {2, "shift outer", 2}, {7, "unknown 7", -1},
               {-3, "unknown -3", -1}};
  const double xs[3] = {0, 10, 0}, ys[3] = {0, 0, 10};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CVIMetadataDatabase db;
    CVIMetadataWriteAccessor w(&db);
    // 65535 is the largest index a uint16_t holds. The arguments after the weight are overlay,
    // layer, name, comment and URL.
    ASSERT_EQ(w.setAOI(65535, xs, ys, 3, 1.0, c.method, 4.0, "layers.shp", 2, nullptr, nullptr, "http://x"), 0u);
    const char* text = nullptr;
    ASSERT_EQ(w.getString("IMAGE::AOI::65535::METHOD", text), 0u);
    EXPECT_STREQ(text, c.text);
    // The weight belongs to method 0. For the others the 4.0 is dropped without an error, and the
    // read sets the weight to 0 instead of leaving the -1 it was given.
    EXPECT_EQ(db.has("IMAGE::AOI::65535::WEIGHT"), c.method == 0);
    const double* px = nullptr;
    const double* py = nullptr;
    uint32_t count = 0;
    double mag = 0, weight = -1;
    int32_t method = 0, layer = 0;
    const char* overlay = nullptr;
    const char* url = nullptr;
    ASSERT_EQ(w.getAOI(65535, px, py, count, mag, method, weight, &overlay, &layer, nullptr, nullptr, &url), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(py[2], 10);
    EXPECT_EQ(method, c.readBack);
    EXPECT_EQ(weight, c.method == 0 ? 4.0 : 0.0);
    EXPECT_STREQ(overlay, "layers.shp");
    EXPECT_EQ(layer, 2);
    EXPECT_STREQ(url, "http://x");
    layer = -1;  // not asked for
    // The layer is tied to the overlay: with a null overlay argument the layer output is not
    // written, even though a layer of 2 is stored.
    ASSERT_EQ(w.getAOI(65535, px, py, count, mag, method, weight, nullptr, &layer), 0u);
    EXPECT_EQ(layer, -1);
  }
  // Layer -1 or no overlay: no layer record; a missing layer reads as -1.
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  ASSERT_EQ(w.setAOI(0, xs, ys, 3, 1.0, 1, 0, "o", -1, nullptr, nullptr, nullptr), 0u);
  // A layer means nothing without an overlay, so the 5 is dropped rather than refused.
  ASSERT_EQ(w.setAOI(1, xs, ys, 3, 1.0, 1, 0, nullptr, 5, nullptr, nullptr, nullptr), 0u);
  EXPECT_FALSE(db.has("IMAGE::AOI::0::REGION::VECTOROVERLAY_LAYER"));
  EXPECT_FALSE(db.has("IMAGE::AOI::1::REGION::VECTOROVERLAY"));
  EXPECT_FALSE(db.has("IMAGE::AOI::1::REGION::VECTOROVERLAY_LAYER"));
  const double* px = nullptr;
  const double* py = nullptr;
  uint32_t count = 0;
  double mag = 0, weight = 0;
  int32_t method = 0, layer = 9;
  // A stale pointer, to show that the getter clears the output when no overlay is stored.
  const char* overlay = "stale";
  ASSERT_EQ(w.getAOI(1, px, py, count, mag, method, weight, &overlay, &layer), 0u);
  EXPECT_EQ(overlay, nullptr);
  EXPECT_EQ(layer, -1);
  db.remove("IMAGE::AOI::1::MAGNIFICATION");
  // A missing magnification does not refuse the read, whereas a missing method does, as
  // AOIRefusalsAndAdd shows.
  ASSERT_EQ(w.getAOI(1, px, py, count, mag, method, weight), 0u);
  EXPECT_EQ(mag, 1.0);
}

TEST(MetadataAccessor, AOIRefusalsAndAdd) {
  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor w(&db);
  const double xs[3] = {0, 10, 5}, ys[3] = {0, 2, 10};
  // A region without vertices is refused before anything is written, so no partial set of records
  // is left behind.
  EXPECT_EQ(w.setAOI(0, xs, ys, 0, 1.0, 0, 0, nullptr, -1, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(db.getRecordCount(), 0u);

  uint16_t first = 99;
  // On a database with no areas the first index handed out is 0; the 99 shows that the call sets
  // it.
  ASSERT_EQ(w.addAOI(first, CVIScene(0, 0, 8, 8, 1.0), 1, 0, nullptr, -1, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(first, 0);
  ASSERT_EQ(w.setAOI(1, xs, ys, 3, 2.0, 2, 0, nullptr, -1, nullptr, nullptr, nullptr), 0u);  // a triangle
  CVIScene scene;
  int32_t method = 0;
  double weight = 0;
  // The status says that the region is no rectangle, yet the scene is still filled with the
  // bounding box. x and y both run from 0 to 10, which makes 11 by 11 with inclusive ends, at the
  // stored magnification.
  EXPECT_EQ(w.getAOIScene(1, scene, method, weight), 50112u);
  EXPECT_TRUE(scene == CVIScene(0, 0, 11, 11, 2.0));

  uint16_t index = 99;
  ASSERT_EQ(w.addAOI(index, CVIScene(5, 6, 7, 8, 1.0), 0, 1.5, nullptr, -1, nullptr, nullptr, nullptr), 0u);
  // Indexes 0 and 1 are taken, the second by a direct setAOI, so the new area gets 2.
  EXPECT_EQ(index, 2);
  ASSERT_EQ(w.getAOIScene(2, scene, method, weight), 0u);
  EXPECT_TRUE(scene == CVIScene(5, 6, 7, 8, 1.0));
  EXPECT_EQ(weight, 1.5);

  // Missing records and lists of different lengths.
  EXPECT_EQ(w.getAOIScene(3, scene, method, weight), 50503u);
  // The method record is required for reading, so an area that has lost it is refused as if it did
  // not exist.
  db.remove("IMAGE::AOI::2::METHOD");
  EXPECT_EQ(w.getAOIScene(2, scene, method, weight), 50503u);
  const double four[4] = {0, 1, 0, 1};
  // Overwrites the x list with four values while y keeps three. Vertices are paired by position,
  // so lists of unequal length are refused with 50507.
  w.setFloat64Vector("IMAGE::AOI::1::REGION::X", four, 4);
  EXPECT_EQ(w.getAOIScene(1, scene, method, weight), 50507u);
  // Near-equal vertices still make a rectangle.
  const double rx[4] = {100.00001, 199, 100, 199.00001}, ry[4] = {50, 50.00002, 80, 80};
  ASSERT_EQ(w.setAOI(4, rx, ry, 4, 1.0, 1, 0, nullptr, -1, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(w.getAOIScene(4, scene, method, weight), 0u);
  // The width comes from the first two vertices, 199 - 100.00001 + 1 = 99.99999. Taking the
  // smallest and largest x would give 199.00001 - 100 + 1 = 100.00001 instead.
  EXPECT_DOUBLE_EQ(scene.getWidth(), 199 - 100.00001 + 1);
}
