/*
 * Checks the tag table, single metadata records and the database that holds them, in that order,
 * since the later tests build on the earlier rules. Tags are numbers that the table turns into
 * names, and records and lookups by tag go through those names, so a record added by name can be
 * found by tag. Records own their data, and the database keeps them in the order of adding until
 * it is sorted. Failures come back as a status, or as a CVUtilException carrying one when a
 * constructor fails: 50503 for an unknown tag or absent record, 50504 for a duplicate name and
 * 50507 for bad dimensions, counts or types.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagepipeline/core/CVIMetadataDatabase.h"

using namespace Corvane;

namespace {

struct NamedTag {
  int32_t number;
  const char* name;
};

// Every named tag, as files store them.
const NamedTag kExpectedTags[] = {
    {0, "(invalid)"},
    {2, "TEST::TestScalar"},
    {3, "TEST::TestVector"},
    {4, "TEST::TestArray"},
    {10, "IMAGE::SOM"},
    {11, "IMAGE::EOM"},
    {100, "IMAGE::INPUT_FORMAT"},
    {101, "IMAGE::CREATION_DATE"},
    {102, "IMAGE::INPUT_NAME"},
    {103, "IMAGE::NO_DATA_VALUE"},
    {104, "IMAGE::INPUT_LUT"},
    {105, "IMAGE::NO_DITHER"},
    {106, "IMAGE::INPUT_FILE_SIZE"},
    {107, "IMAGE::DYNAMIC_RANGE_WINDOW"},
    {108, "IMAGE::DYNAMIC_RANGE_LEVEL"},
    {109, "IMAGE::TARGET_COMPRESSION_RATIO"},
    {110, "IMAGE::COMPRESSION_WEIGHT"},
    {111, "IMAGE::COMPRESSION_KWEIGHT"},
    {112, "IMAGE::COMPRESSION_GAMMA"},
    {113, "IMAGE::WIDTH"},
    {114, "IMAGE::HEIGHT"},
    {115, "IMAGE::COMPRESSION_BLOCK_SIZE"},
    {116, "IMAGE::COLOR_SCHEME"},
    {117, "IMAGE::COMPRESSION_NLEV"},
    {118, "IMAGE::COMPRESSION_VERSION"},
    {119, "IMAGE::DEFAULT_DATA_VALUE"},
    {120, "IMAGE::TRANSPARENT_DATA_VALUE"},
    {121, "IMAGE::FILE_IS_LOCKED"},
    {122, "IMAGE::KEY"},
    {123, "IMAGE::SIGNATURE"},
    {124, "IMAGE::XY_ORIGIN"},
    {125, "IMAGE::Z_ORIGIN"},
    {126, "IMAGE::X_RESOLUTION"},
    {127, "IMAGE::Y_RESOLUTION"},
    {128, "IMAGE::Z_RESOLUTION"},
    {129, "IMAGE::X_ROTATION"},
    {130, "IMAGE::BITS_PER_SAMPLE"},
    {131, "IMAGE::HORIZONTAL_UNITS"},
    {132, "IMAGE::VERTICAL_UNITS"},
    {133, "IMAGE::DATA_TYPE"},
    {134, "IMAGE::Z_UNITS"},
    {135, "IMAGE::Y_ROTATION"},
    {137, "IMAGE::WKT"},
    {138, "IMAGE::ENCODING_APPLICATION"},
    {139, "IMAGE::CVI_ESDK_VERSION"},
    {200, "GEO::PCSCitationGeoKey"},
    {201, "GEO::HORIZONTAL_DATUM"},
    {202, "GEO::ModelTypeGeoKey"},
    {203, "GEO::ProjectedCSTypeGeoKey"},
    {204, "GEO::HORIZONTAL_COORDSYSTEMZONE"},
    {300, "USGS::QUADCOMMENT:"},
    {301, "USGS::QUADRECT:"},
    {400, "IMG::CLASSNAME:"},
    {401, "IMG::HORIZONTAL_UNITS"},
    {402, "IMG::TIME_STAMP"},
    {403, "IMG::PROJECTION:NAME"},
    {404, "IMG::PROJECTION:TYPE"},
    {405, "IMG::PROJECTION:PARAMETERS"},
    {406, "IMG::SPHEROID:NAME"},
    {407, "IMG::BYTE_ORDER"},
    {408, "IMG::SPHEROID:SEMI_MAJOR_AXIS"},
    {409, "IMG::SPHEROID:SEMI_MINOR_AXIS"},
    {410, "IMG::SPHEROID:ECCENTRICITY_SQUARED"},
    {411, "IMG::SPHEROID:RADIUS"},
    {412, "IMG::STATISTICS:MEAN"},
    {413, "IMG::STATISTICS:MEDIAN"},
    {414, "IMG::STATISTICS:MODE"},
    {415, "IMG::STATISTICS:STDDEV"},
    {416, "IMG::PROJECTION:NUMBER"},
    {417, "IMG::PROJECTION:ZONE"},
    {500, "ICC::Profile"},
    {501, "PShop::ImageResources"},
    {600, "USER::COMPANY_NAME"},
    {601, "USER::COPYRIGHT"},
    {602, "USER::CREDIT"},
    {603, "USER::SUMMARY"},
    {604, "USER::KEYWORDS"},
    {605, "USER::COMMENTS"},
    {606, "USER::IMAGE_ID"},
    {607, "USER::IMAGING_DATE"},
    {608, "USER::IMAGING_TIME"},
    {609, "USER::SOURCE_DEVICE"},
    {610, "USER::SCAN_INFO"},
    {611, "USER::GEOGRAPHIC_LOCATION"},
    {700, "ASCII::COMMENT"},
    {800, "GDAL::COORDINATE_SYSTEM"},
    {900, "IMAGE::STATISTICS:MIN"},
    {901, "IMAGE::STATISTICS:MAX"},
    {902, "IMAGE::STATISTICS:MEAN"},
    {903, "IMAGE::STATISTICS:STANDARD_DEVIATION"},
};

std::vector<std::string> namesInOrder(const CVIMetadataDatabase& db) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
    const CVIMetadataRecord* r = nullptr;
    // A failed lookup is only recorded here and does not stop the helper, so the next line relies
    // on the index being below getRecordCount().
    EXPECT_EQ(db.getRecordByIndex(i, r), 0u);
    names.push_back(r->getTagName());
  }
  return names;
}

CVIMetadataRecord textRecord(const char* name, const char* text) {
  // The address of the parameter serves as an array of one string pointer. That pointer is gone
  // once the function returns, which works because the record keeps its own copy of the text.
  return CVIMetadataRecord(name, CVIMetadataDataType::Ascii, &text);
}

}  // namespace

TEST(MetadataTagTable, EveryNumberAndNameBothWays) {
  // The 92 entries are the 90 named ones in the list above plus numbers 1 and 10000, whose names
  // are empty. Adding a tag means changing both counts, the list and the two closing indices
  // below.
  ASSERT_EQ(metadataTagTableSize(), 92);
  const size_t named = sizeof(kExpectedTags) / sizeof(kExpectedTags[0]);
  ASSERT_EQ(named, 90u);
  for (const NamedTag& t : kExpectedTags) {
    SCOPED_TRACE(t.number);
    // tagIndex gives a position in the table, not the tag number, and -1 for an unknown number.
    // The assertion has to stop the test before that value is used as an index.
    int32_t i = tagIndex(t.number);
    ASSERT_GE(i, 0);
    EXPECT_EQ(metadataTagTable()[i].number, t.number);
    ASSERT_NE(tagName(t.number), nullptr);
    EXPECT_STREQ(tagName(t.number), t.name);
    CVIMetadataTag back = CVI_TAG_INVALID;
    ASSERT_TRUE(tagFromName(t.name, back));
    EXPECT_EQ((int32_t)back, t.number);
  }
  // The two closing entries have the empty name, and the empty name maps
  // back to no tag.
  EXPECT_STREQ(tagName(1), "");
  EXPECT_STREQ(tagName(10000), "");
  // Number 1 sits after 903 in the table, so the entries are not in numeric order and a binary
  // search by number would miss some.
  EXPECT_EQ(tagIndex(1), 90);
  EXPECT_EQ(tagIndex(10000), 91);
  CVIMetadataTag out = CVI_TAG_INVALID;
  EXPECT_FALSE(tagFromName("", out));
  EXPECT_FALSE(tagFromName(nullptr, out));
  EXPECT_FALSE(tagFromName("IMAGE::width", out));  // case matters
  EXPECT_FALSE(tagFromName("USGS::QUADRECT", out)); // the colon belongs to the name
  // A few named constants against their numbers.
  EXPECT_EQ(CVI_TAG_IMAGE_NO_DATA_VALUE, 103);
  EXPECT_EQ(CVI_TAG_IMAGE_WKT, 137);
  EXPECT_EQ(CVI_TAG_USGS_QUADRECT, 301);
  EXPECT_EQ(CVI_TAG_IMAGE_STATISTICS_STANDARD_DEVIATION, 903);
}

TEST(MetadataTagTable, UnknownNumbersAreRefused) {
  // These numbers sit at the edges of the ranges in use: 136 is the hole between 135 and 137, 140
  // follows 139, 418 follows 417, and 9999 and 10001 surround 10000. An unknown number gives a
  // null name, unlike 1 and 10000, which give an empty one.
  for (int32_t n : {136, 5, 12, 99, 140, 205, 418, 612, 904, -1, 9999, 10001}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(tagIndex(n), -1);
    EXPECT_EQ(tagName(n), nullptr);
  }
}

TEST(MetadataRecord, EveryNumericElementType) {
  struct Case {
    CVIMetadataDataType type;
    uint32_t size;
  } cases[] = {
      {CVIMetadataDataType::Uint8, 1},   {CVIMetadataDataType::Sint8, 1},
      {CVIMetadataDataType::Uint16, 2},  {CVIMetadataDataType::Sint16, 2},
      {CVIMetadataDataType::Uint32, 4},  {CVIMetadataDataType::Sint32, 4},
      {CVIMetadataDataType::Uint64, 8},  {CVIMetadataDataType::Sint64, 8},
      {CVIMetadataDataType::Float32, 4}, {CVIMetadataDataType::Float64, 8},
  };
  // 48 bytes are enough for the largest use below, six elements of 8 bytes. The values all differ,
  // so a wrong offset or size shows up in the comparison.
  const uint8_t bytes[48] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                             21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                             39, 40, 41, 42, 43, 44, 45, 46, 47, 48};
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.type);
    EXPECT_EQ(metadataElementSize(c.type), c.size);

    CVIMetadataRecord scalar("S", c.type, bytes);
    EXPECT_TRUE(scalar.isScalar());
    // A record made without a count is both a scalar and a vector of one element.
    EXPECT_TRUE(scalar.isVector());
    EXPECT_EQ(scalar.getDataSize(), c.size);
    ASSERT_NE(scalar.getScalarData(), nullptr);
    EXPECT_EQ(std::memcmp(scalar.getScalarData(), bytes, c.size), 0);

    // With four arguments the last is the element count. In the five-argument form used for the
    // array below, the fourth is the number of dimensions.
    CVIMetadataRecord vector("V", c.type, bytes, 5);
    EXPECT_FALSE(vector.isScalar());
    EXPECT_EQ(vector.getScalarData(), nullptr);
    uint32_t count = 0;
    const void* v = vector.getVectorData(count);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(vector.getDataSize(), 5u * c.size);
    EXPECT_EQ(std::memcmp(v, bytes, 5 * c.size), 0);

    const uint32_t dims[2] = {2, 3};
    CVIMetadataRecord array("A", c.type, bytes, 2, dims);
    EXPECT_FALSE(array.isVector());
    // Asking for a vector from a two-dimensional record gives null and also resets count, which
    // still holds 5 from the call above.
    EXPECT_EQ(array.getVectorData(count), nullptr);
    EXPECT_EQ(count, 0u);
    uint32_t n = 0;
    const uint32_t* sizes = nullptr;
    const void* a = array.getArrayData(n, sizes);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(sizes[0], 2u);
    EXPECT_EQ(sizes[1], 3u);
    EXPECT_EQ(array.getDataSize(), 6u * c.size);
    EXPECT_EQ(std::memcmp(a, bytes, 6 * c.size), 0);

    // No dimensions: one element.
    CVIMetadataRecord none("N", c.type, bytes, 0, nullptr);
    // An empty list of dimensions has the product 1, so the record holds one element, yet it is
    // not a vector, unlike the scalar above.
    EXPECT_EQ(none.getDataSize(), c.size);
    EXPECT_FALSE(none.isVector());

    CVIMetadataRecord copy(array);
    EXPECT_STREQ(copy.getTagName(), "A");
    EXPECT_EQ(copy.getDataType(), c.type);
    EXPECT_EQ(std::memcmp(copy.getArrayData(n, sizes), bytes, 6 * c.size), 0);
    // Equal bytes at a different address show that the copy has its own buffer. The original is
    // still alive here, so the two addresses can be compared.
    EXPECT_NE(copy.getArrayData(n, sizes), a);
  }
  EXPECT_EQ(metadataElementSize((CVIMetadataDataType)0), 0u);
  EXPECT_EQ(metadataElementSize((CVIMetadataDataType)12), 0u);
}

TEST(MetadataRecord, AsciiStringsAreOwnedCopies) {
  std::string first = "first", second = "second";
  const char* texts[2] = {first.c_str(), second.c_str()};
  auto* source = new CVIMetadataRecord("USER::KEYWORDS", CVIMetadataDataType::Ascii, texts, 2);
  CVIMetadataRecord copy(*source);
  // Both possible sources are spoiled before the copy is read: the caller's text is overwritten
  // and the record it was copied from is deleted. Copying only the string pointers at either step
  // would show up below.
  first.assign("XXXXX");
  delete source;
  uint32_t count = 0;
  const char* const* s = (const char* const*)copy.getVectorData(count);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(s[0], "first");
  EXPECT_STREQ(s[1], "second");

  // A missing string is stored as the empty text, never as a null pointer.
  const char* withNull[2] = {"a", nullptr};
  CVIMetadataRecord partial("P", CVIMetadataDataType::Ascii, withNull, 2);
  s = (const char* const*)partial.getVectorData(count);
  EXPECT_STREQ(s[1], "");

  CVIMetadataRecord scalar = textRecord("IMAGE::WKT", "GEOGCS[]");
  // Scalar text data points to a string pointer, not to the characters, hence the extra
  // dereference.
  EXPECT_STREQ(*(const char* const*)scalar.getScalarData(), "GEOGCS[]");
}

TEST(MetadataRecord, ByTagTakesTheTableName) {
  const uint32_t w = 640;
  CVIMetadataRecord r(CVI_TAG_IMAGE_WIDTH, CVIMetadataDataType::Uint32, &w);
  EXPECT_STREQ(r.getTagName(), "IMAGE::WIDTH");
  try {
    // Tag 136 has no table entry and so no name to store. A constructor cannot return a status, so
    // the error arrives as an exception with the same number that a failed lookup returns.
    CVIMetadataRecord bad((CVIMetadataTag)136, CVIMetadataDataType::Uint32, &w);
    FAIL() << "a tag outside the table made a record";
  } catch (const CVUtilException& e) {
    EXPECT_EQ(e.getStatus(), 50503u);
  }
}

TEST(MetadataRecord, ElementCountIsCheckedIn64Bits) {
  struct Case {
    std::vector<uint32_t> dims;
    CV_STATUS status;
    uint64_t count;
  } cases[] = {
      {{}, 0, 1},
      {{7}, 0, 7},
      {{0, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0, 0},
      {{65535, 65537}, 0, 0xFFFFFFFFull},
      {{65536, 65536}, 50507, 0},            // 2^32 elements: wraps 32 bits
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 2}, 50507, 0},  // would wrap 64 bits later
      {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 50507, 0},
  };
  for (const Case& c : cases) {
    // The start value 99 shows that count is written in every case, with 0 on failure.
    uint64_t count = 99;
    EXPECT_EQ(metadataElementCount((uint32_t)c.dims.size(), c.dims.data(), count), c.status);
    EXPECT_EQ(count, c.count);
  }
  uint64_t count = 0;
  // Null dims are an error when two dimensions are announced. With a rank of 0, as in the first
  // case above, there is nothing to read and the call succeeds.
  EXPECT_EQ(metadataElementCount(2, nullptr, count), 50507u);

  const uint32_t huge[2] = {65536, 65536};
  try {
    // The values are null as well, so the dimension check has to come before any attempt to copy
    // the data.
    CVIMetadataRecord r("H", CVIMetadataDataType::Uint8, nullptr, 2, huge);
    FAIL() << "an overflowing record was made";
  } catch (const CVUtilException& e) {
    EXPECT_EQ(e.getStatus(), 50507u);
  }
}

TEST(MetadataRecord, CheckedCreateRefusesCountMismatch) {
  const uint16_t values[6] = {1, 2, 3, 4, 5, 6};
  const uint32_t dims[2] = {2, 3};
  // A non-null start value shows that a refused create sets out to null and does not leave it
  // untouched.
  CVIMetadataRecord* out = reinterpret_cast<CVIMetadataRecord*>(1);
  EXPECT_EQ(CVIMetadataRecord::create("T", CVIMetadataDataType::Uint16, values, 5, 2, dims, out), 50507u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CVIMetadataRecord::create("T", CVIMetadataDataType::Uint16, values, 7, 2, dims, out), 50507u);
  // The count of 6 matches the dims here, so only the unknown type can cause the refusal.
  EXPECT_EQ(CVIMetadataRecord::create("T", (CVIMetadataDataType)4711, values, 6, 2, dims, out), 50507u);
  const uint32_t huge[2] = {65536, 65536};
  // 65536 * 65536 wraps to 0 in 32 bits, which would match the stated count of 0. The product must
  // therefore be checked for overflow before the two are compared.
  EXPECT_EQ(CVIMetadataRecord::create("T", CVIMetadataDataType::Uint8, values, 0, 2, huge, out), 50507u);
  ASSERT_EQ(CVIMetadataRecord::create("T", CVIMetadataDataType::Uint16, values, 6, 2, dims, out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->getDataSize(), 12u);
  uint32_t n = 0;
  const uint32_t* sizes = nullptr;
  EXPECT_EQ(((const uint16_t*)out->getArrayData(n, sizes))[5], 6);
  // A record returned by create belongs to the caller. The earlier refusals left out null, so this
  // is the only one to free.
  delete out;
}

TEST(MetadataDatabase, DuplicateAddIsRefused) {
  CVIMetadataDatabase db;
  const uint32_t w = 10, w2 = 20;
  EXPECT_EQ(db.add(CVIMetadataRecord("IMAGE::WIDTH", CVIMetadataDataType::Uint32, &w)), 0u);
  EXPECT_EQ(db.add(CVIMetadataRecord("IMAGE::WIDTH", CVIMetadataDataType::Uint32, &w2)), 50504u);
  EXPECT_EQ(db.getRecordCount(), 1u);
  const CVIMetadataRecord* r = nullptr;
  // The lookup goes by tag although the record was added by name. The value is still 10, so the
  // refused add did not overwrite the first record.
  ASSERT_EQ(db.get(CVI_TAG_IMAGE_WIDTH, r), 0u);
  EXPECT_EQ(*(const uint32_t*)r->getScalarData(), 10u);
  // Names compare exactly: another case is another record.
  EXPECT_EQ(db.add(CVIMetadataRecord("IMAGE::Width", CVIMetadataDataType::Uint32, &w2)), 0u);
  EXPECT_EQ(db.getRecordCount(), 2u);
}

TEST(MetadataDatabase, MergeChecksEverythingFirst) {
  CVIMetadataDatabase other;
  other.add(textRecord("A", "a"));
  other.add(textRecord("B", "b"));
  CVIMetadataDatabase db;
  db.add(textRecord("B", "mine"));
  // A comes before B in other, so a merge that added records as it went would have stored A before
  // meeting the clash. The unchanged name list shows that names are checked before anything is
  // added.
  EXPECT_EQ(db.merge(other), 50504u);
  EXPECT_EQ(namesInOrder(db), std::vector<std::string>({"B"}));

  CVIMetadataDatabase fresh;
  fresh.add(textRecord("Z", "z"));
  EXPECT_EQ(fresh.merge(other), 0u);
  // Merged records are appended in their own order after the existing ones; nothing is sorted.
  EXPECT_EQ(namesInOrder(fresh), std::vector<std::string>({"Z", "A", "B"}));
}

TEST(MetadataDatabase, MissingTagsAndIndices) {
  CVIMetadataDatabase db;
  db.add(textRecord("A", "a"));
  // The pointer starts as a non-null dummy and is set back to it before later calls, so the null
  // checks show that a failed get clears its output. It must not be dereferenced.
  const CVIMetadataRecord* r = reinterpret_cast<const CVIMetadataRecord*>(1);
  // The cast picks the overload that takes a name, since a bare nullptr says nothing about the tag
  // version. A null name counts as absent and does not fail.
  EXPECT_FALSE(db.has((const char*)nullptr));
  EXPECT_FALSE(db.has((CVIMetadataTag)136));
  EXPECT_EQ(db.get((CVIMetadataTag)136, r), 50503u);
  EXPECT_EQ(r, nullptr);
  r = reinterpret_cast<const CVIMetadataRecord*>(1);
  EXPECT_EQ(db.get("missing", r), 50503u);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(db.get((const char*)nullptr, r), 50503u);
  r = reinterpret_cast<const CVIMetadataRecord*>(1);
  // With one record stored, index 1 is the first position past the end.
  EXPECT_EQ(db.getRecordByIndex(1, r), 50503u);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(db.remove("missing"), 50503u);
  EXPECT_EQ(db.remove((CVIMetadataTag)136), 50503u);
  EXPECT_EQ(db.getRecordCount(), 1u);
}

TEST(MetadataDatabase, RemoveKeepsOrderAndSortIsBytewise) {
  CVIMetadataDatabase db;
  for (const char* n : {"A", "B", "C"}) db.add(textRecord(n, n));
  EXPECT_EQ(db.remove("B"), 0u);
  EXPECT_EQ(namesInOrder(db), std::vector<std::string>({"A", "C"}));
  db.removeAll();
  EXPECT_EQ(db.getRecordCount(), 0u);

  for (const char* n : {"b", "B", "a"}) db.add(textRecord(n, n));
  db.sortByName();
  // Upper case sorts before lower case because bytes are compared: B is 0x42, a is 0x61 and b is
  // 0x62. An order that ignored case would put a first.
  EXPECT_EQ(namesInOrder(db), std::vector<std::string>({"B", "a", "b"}));

  db.add(textRecord("IMAGE::WKT", "w"));
  EXPECT_TRUE(db.has(CVI_TAG_IMAGE_WKT));
  EXPECT_EQ(db.remove(CVI_TAG_IMAGE_WKT), 0u);
  EXPECT_FALSE(db.has("IMAGE::WKT"));
}

TEST(MetadataDatabase, CopyIsIndependent) {
  auto* source = new CVIMetadataDatabase;
  const char* texts[2] = {"one", "two"};
  // This name is not in the tag table; records may carry any name, and only lookup by tag needs a
  // table entry.
  source->add(CVIMetadataRecord("IMAGE::AOI::0::NAME", CVIMetadataDataType::Ascii, texts, 2));
  const double d = 1.5;
  source->add(CVIMetadataRecord(CVI_TAG_IMAGE_X_RESOLUTION, CVIMetadataDataType::Float64, &d));
  CVIMetadataDatabase copy(*source);
  // The source is deleted before the copy is read, so the names, their order and the strings must
  // all live in the copy.
  delete source;
  EXPECT_EQ(namesInOrder(copy),
            std::vector<std::string>({"IMAGE::AOI::0::NAME", "IMAGE::X_RESOLUTION"}));
  const CVIMetadataRecord* r = nullptr;
  ASSERT_EQ(copy.get("IMAGE::AOI::0::NAME", r), 0u);
  uint32_t count = 0;
  EXPECT_STREQ(((const char* const*)r->getVectorData(count))[1], "two");
}
