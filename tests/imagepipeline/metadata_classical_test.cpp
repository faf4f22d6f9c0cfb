// The classical metadata block: exact bytes, round trips of every element
// type, and refusal of malformed blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagepipeline/readers/CVIMetadataClassical.h"

using namespace Corvane;

namespace {

typedef std::vector<uint8_t> Bytes;

// The bytes are copied out of the stream's buffer because the stream is local and dies on return.
// A status other than expected is a non-fatal failure, so the caller still gets whatever was
// written and can compare it.
Bytes writeBlock(CVIMetadataDatabase& db, bool markers, CV_STATUS expected = CV_OK) {
  CVIODynamicMemStream out;
  out.initialize(256, 1.5f);
  out.open();
  CVIMetadataClassicalWriter w(&db, &out, markers);
  EXPECT_EQ(w.write(), expected);
  return Bytes(out.getBuffer(), out.getBuffer() + out.getLength());
}

CV_STATUS readBlock(const Bytes& bytes, CVIMetadataDatabase& db) {
  // The extra zero byte keeps data() valid even for an empty block, but the length given to the
  // stream leaves it out. A reader that ran past the stated length would find a terminator there,
  // so the unterminated string case would wrongly pass.
  Bytes copy = bytes;
  copy.push_back(0);
  CVIOMemStream in;
  in.initialize(copy.data(), (uint32_t)bytes.size());
  in.open();
  CVIMetadataClassicalReader r(&db, &in);
  return r.read();
}

// Builder for hand-made blocks.
struct Block {
  Bytes b;
  Block& u8(uint8_t v) { b.push_back(v); return *this; }
  // Multi-byte values go out high byte first: 500 is 0x01F4 and becomes 01 F4. u32 is built from
  // two u16 calls and so keeps the same order.
  Block& u16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
  Block& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Block& str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return u8(0);
  }
  Block& head(uint16_t version = 1) { return u16(version).u16(0); }
  // length, name, type, count, numDims, dims
  Block& rec(const std::string& name, uint32_t type, uint32_t count, std::vector<uint32_t> dims) {
    // The length counts the name without its terminator, the three 32-bit fields and the dims, but
    // neither itself nor the element data. For "A" with one dim that is 1 + 12 + 4 = 17. The data
    // is left to the caller, who appends it after rec, so a case can supply too little.
    u32((uint32_t)(name.size() + 12 + 4 * dims.size())).str(name).u32(type).u32(count).u32((uint32_t)dims.size());
    for (uint32_t d : dims) u32(d);
    return *this;
  }
  // A marker is an ordinary record of type code 2 holding the single value 1. Its element is 16
  // bits wide, so u16 must follow rec.
  Block& marker(const std::string& name) { return rec(name, 2, 1, {1}).u16(1); }
};

const Bytes kStart = Block().marker("IMAGE::SOM").b;
const Bytes kEnd = Block().marker("IMAGE::EOM").b;

}  // namespace

TEST(ClassicalMetadataBlock, EmptyDatabaseBytes) {
  CVIMetadataDatabase db;
  Bytes plain = writeBlock(db, false);
  Bytes expected = {0, 1, 0, 0};
  expected.insert(expected.end(), kStart.begin(), kStart.end());
  expected.insert(expected.end(), kEnd.begin(), kEnd.end());
  // Length field 4, name with terminator 11, type, count, numDims and one dim 16, value 2: 33
  // bytes in all. The length field itself says 10 + 12 + 4 = 26.
  ASSERT_EQ(kStart.size(), 33u);
  EXPECT_EQ(kStart[3], 26);
  // This copy must be taken before the four 0xFF bytes are appended, since the form with markers
  // ends in FF D2 instead of them. Both forms come to 74 bytes: 4 + 33 + 33 + 4 without markers
  // and 2 + 70 + 2 with them.
  Bytes withMarkers = expected;
  expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(plain, expected);
  EXPECT_EQ(plain.size(), 74u);
  withMarkers.insert(withMarkers.begin(), {0xFF, 0xD1});
  withMarkers.insert(withMarkers.end(), {0xFF, 0xD2});
  EXPECT_EQ(writeBlock(db, true), withMarkers);
}

TEST(ClassicalMetadataBlock, ScalarRecordBytes) {
  CVIMetadataDatabase db;
  uint32_t seven = 7;
  ASSERT_EQ(db.add(CVIMetadataRecord("A", CVIMetadataDataType::Uint32, &seven)), CV_OK);
  Bytes b = writeBlock(db, false);
  // Cuts away the 4-byte head and the start marker in front, and the end marker and 4-byte trailer
  // behind, which leaves the one record.
  Bytes rec(b.begin() + 4 + 33, b.end() - 33 - 4);
  EXPECT_EQ(rec, (Bytes{0, 0, 0, 0x11, 0x41, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}));
}

TEST(ClassicalMetadataBlock, RoundTripOfEveryElementType) {
  CVIMetadataDatabase db;
  const uint8_t u8[] = {0, 1, 255};
  const int8_t s8[] = {-128, 0, 127};
  const uint16_t u16[] = {0, 0x1234, 0xFFFF};
  const int16_t s16[] = {-32768, -1, 32767};
  const uint32_t u32[] = {0, 0x89ABCDEFu, 7};
  const int32_t s32[] = {INT32_MIN, -5, INT32_MAX};
  const float f32[] = {1.5f, -0.0f, 3.25e30f};
  const double f64[] = {-2.5, 1e-300, 6378137.0};
  const char* ascii[] = {"", "EPSG:4326", "a longer text with spaces"};
  // A second dimension of 1 leaves the element count at 3 but makes the rank 2, so the loop over
  // the dims below would notice a reader that flattened the shape.
  const uint32_t dims2[] = {3, 1};
  db.add(CVIMetadataRecord("T::U8", CVIMetadataDataType::Uint8, u8, 3));
  db.add(CVIMetadataRecord("T::S8", CVIMetadataDataType::Sint8, s8, 3));
  db.add(CVIMetadataRecord("T::U16", CVIMetadataDataType::Uint16, u16, 3));
  db.add(CVIMetadataRecord("T::S16", CVIMetadataDataType::Sint16, s16, 3));
  db.add(CVIMetadataRecord("T::U32", CVIMetadataDataType::Uint32, u32, 2, dims2));
  db.add(CVIMetadataRecord("T::S32", CVIMetadataDataType::Sint32, s32, 3));
  db.add(CVIMetadataRecord("T::F32", CVIMetadataDataType::Float32, f32, 3));
  db.add(CVIMetadataRecord("T::F64", CVIMetadataDataType::Float64, f64, 3));
  db.add(CVIMetadataRecord("T::ASCII", CVIMetadataDataType::Ascii, ascii, 3));
  // With no dimensions the record still holds one element, here u8[0], so the block has to carry
  // one data byte after a numDims of 0.
  db.add(CVIMetadataRecord("T::NODIMS", CVIMetadataDataType::Uint8, u8, 0, nullptr));
  uint64_t big = 1;
  db.add(CVIMetadataRecord("T::U64", CVIMetadataDataType::Uint64, &big));  // no block code: left out
  ASSERT_EQ(db.getRecordCount(), 11u);

  Bytes b = writeBlock(db, false);
  CVIMetadataDatabase back;
  ASSERT_EQ(readBlock(b, back), CV_OK);
  // Eleven records went in and the 64-bit one was dropped without the write failing. The start and
  // end markers are not stored as records either, or the count would be 12.
  ASSERT_EQ(back.getRecordCount(), 10u);
  EXPECT_FALSE(back.has("T::U64"));
  // Written in name order.
  const CVIMetadataRecord* first = nullptr;
  back.getRecordByIndex(0, first);
  EXPECT_STREQ(first->getTagName(), "T::ASCII");
  for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
    const CVIMetadataRecord* a = nullptr;
    db.getRecordByIndex(i, a);
    if (a->getDataType() == CVIMetadataDataType::Uint64) continue;
    const CVIMetadataRecord* r = nullptr;
    // Records are matched by name because the block's order differs from the order in which db was
    // filled.
    ASSERT_EQ(back.get(a->getTagName(), r), CV_OK) << a->getTagName();
    EXPECT_EQ(r->getDataType(), a->getDataType()) << a->getTagName();
    uint32_t na, nr;
    const uint32_t *da, *dr;
    const void* va = a->getArrayData(na, da);
    const void* vr = r->getArrayData(nr, dr);
    ASSERT_EQ(nr, na) << a->getTagName();
    for (uint32_t d = 0; d < na; ++d) EXPECT_EQ(dr[d], da[d]);
    ASSERT_EQ(r->getElementCount(), a->getElementCount());
    // Text elements are pointers to strings, so comparing the raw data would compare addresses,
    // which differ between the two databases. Numeric data is compared bytewise, which also tells
    // -0.0f from 0.0f.
    if (a->getDataType() == CVIMetadataDataType::Ascii) {
      for (uint64_t k = 0; k < a->getElementCount(); ++k)
        EXPECT_STREQ(((const char* const*)vr)[k], ((const char* const*)va)[k]);
    } else {
      EXPECT_EQ(std::memcmp(va, vr, (size_t)a->getDataSize()), 0) << a->getTagName();
    }
  }
}

TEST(ClassicalMetadataBlock, ReadReplacesExistingRecord) {
  CVIMetadataDatabase db;
  uint8_t old = 1;
  db.add(CVIMetadataRecord("X", CVIMetadataDataType::Uint8, &old));
  Block blk;
  // The new X differs in both type and size from the stored one, so the old record has to be
  // replaced as a whole, not overwritten in place. Nothing follows the end marker, yet the read
  // succeeds.
  blk.head().marker("IMAGE::SOM").rec("X", 2, 1, {1}).u16(500).marker("IMAGE::EOM");
  ASSERT_EQ(readBlock(blk.b, db), CV_OK);
  const CVIMetadataRecord* r = nullptr;
  ASSERT_EQ(db.get("X", r), CV_OK);
  EXPECT_EQ(r->getDataType(), CVIMetadataDataType::Uint16);
  EXPECT_EQ(*(const uint16_t*)r->getScalarData(), 500);
  EXPECT_EQ(db.getRecordCount(), 1u);
}

TEST(ClassicalMetadataBlock, EmptyNameEndsTheBlock) {
  Block blk;
  // A zero length and an empty name close this block; there is no IMAGE::EOM record, and the read
  // must still return CV_OK with Y stored.
  blk.head().marker("IMAGE::SOM").rec("Y", 1, 2, {2}).u8(4).u8(5).u32(0).u8(0);
  CVIMetadataDatabase db;
  EXPECT_EQ(readBlock(blk.b, db), CV_OK);
  EXPECT_TRUE(db.has("Y"));
}

TEST(ClassicalMetadataBlock, MalformedBlocksAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::string> stored;  // records stored before the failure
  };
  // One byte over the longest accepted name; the 99-byte name at the end of this test covers the
  // other side of the limit.
  std::string longName(100, 'n');
  std::vector<uint32_t> elevenDims(11, 1);
  // Each case is meant to fail for its own reason. The count mismatch supplies all five bytes, so
  // running out of data cannot be the cause. The count 0x10000000 of 8-byte elements asks for 2^31
  // bytes that are not there. In the last case 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32
  // bits and would then agree with the stated count of 0.
  std::vector<Case> cases = {
      {"version 2", Block().head(2).marker("IMAGE::SOM").rec("A", 1, 1, {1}).u8(1).marker("IMAGE::EOM").b, {}},
      {"eleven dimensions",
       Block().head().marker("IMAGE::SOM").rec("A", 1, 1, {1}).u8(1).rec("B", 1, 1, elevenDims).b, {"A"}},
      {"type code 4", Block().head().marker("IMAGE::SOM").rec("A", 4, 1, {1}).u32(1).b, {}},
      {"type code 11", Block().head().marker("IMAGE::SOM").rec("A", 11, 1, {1}).u32(1).b, {}},
      {"count is not the product of the dims",
       Block().head().marker("IMAGE::SOM").rec("A", 1, 5, {2, 2}).u8(1).u8(2).u8(3).u8(4).u8(5).b, {}},
      {"count beyond the data", Block().head().marker("IMAGE::SOM").rec("A", 7, 0x10000000, {0x10000000}).b, {}},
      {"strings beyond the data", Block().head().marker("IMAGE::SOM").rec("A", 5, 3, {3}).str("x").str("y").b, {}},
      {"unterminated string", Block().head().marker("IMAGE::SOM").rec("A", 5, 1, {1}).u8('x').b, {}},
      {"name of 100 bytes", Block().head().marker("IMAGE::SOM").rec(longName, 1, 1, {1}).u8(1).b, {}},
      {"truncated dims", Block().head().marker("IMAGE::SOM").u32(20).str("A").u32(1).u32(1).u32(2).u32(1).b, {}},
      {"no next length", Block().head().marker("IMAGE::SOM").rec("A", 1, 1, {1}).u8(1).b, {"A"}},
      {"truncated head", Bytes{0, 1, 0}, {}},
      {"dimension product over 32 bits",
       Block().head().marker("IMAGE::SOM").rec("A", 1, 0, {0x10000, 0x10000}).b, {}},
  };
  for (const Case& c : cases) {
    CVIMetadataDatabase db;
    EXPECT_EQ(readBlock(c.bytes, db), CV_META_BLOCK_IO) << c.what;
    // A failed read does not roll back: records completed before the bad one stay, and the bad one
    // itself must leave nothing behind.
    EXPECT_EQ(db.getRecordCount(), c.stored.size()) << c.what;
    for (const std::string& n : c.stored) EXPECT_TRUE(db.has(n.c_str())) << c.what;
  }
  // A name of 99 bytes is still accepted.
  CVIMetadataDatabase db;
  std::string name99(99, 'n');
  EXPECT_EQ(readBlock(Block().head().marker("IMAGE::SOM").rec(name99, 1, 1, {1}).u8(1).marker("IMAGE::EOM").b, db),
            CV_OK);
  EXPECT_TRUE(db.has(name99.c_str()));
}

TEST(ClassicalMetadataBlock, TypeCodeTable) {
  const std::pair<uint32_t, CVIMetadataDataType> table[] = {
      {1, CVIMetadataDataType::Uint8},  {2, CVIMetadataDataType::Uint16},  {3, CVIMetadataDataType::Uint32},
      {5, CVIMetadataDataType::Ascii},  {6, CVIMetadataDataType::Float32}, {7, CVIMetadataDataType::Float64},
      {8, CVIMetadataDataType::Sint8},  {9, CVIMetadataDataType::Sint16},  {10, CVIMetadataDataType::Sint32},
  };
  for (auto& p : table) {
    EXPECT_EQ(metadataTypeFromClassicalType(p.first), p.second);
    // Going from type to code and back to the number shows that both mappings agree, so a type
    // added to one must be added to the other.
    EXPECT_EQ(classicalTypeCode(classicalTypeFromMetadataType(p.second)), p.first);
  }
  for (uint32_t code : {0u, 4u, 11u, 12u, 0xFFFFFFFFu})
    EXPECT_EQ(metadataTypeFromClassicalType(code), CVIMetadataDataType::Invalid);
  EXPECT_EQ(classicalTypeFromMetadataType(CVIMetadataDataType::Sint64), CVIClassicalType::Invalid);
}
