// Byte-level cases of the box layer: the signature, the world-file box, the
// GeoJP2 layout, rationals, uuid lookup, the refusals of malformed lengths,
// nesting, and boxes written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "jpeg2000/Jp2TestUtil.h"
#include "jpeg2000/boxes/GeoJP2Payload.h"
#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/boxes/WorldFileBox.h"

using namespace Corvane;
using namespace j2ktest;

namespace {

// Lowest byte first, whatever the byte order of the host: 300, or 0x0000012C, becomes 2C 01 00 00.
// The boxes around this content store their lengths highest byte first, so the two must not be
// mixed.
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Copies the bit pattern through an integer and shifts it out, which gives little-endian bytes on
// every host: 1.0, with the bits 3FF0000000000000, becomes six zeros, then F0 3F.
std::vector<uint8_t> leDouble(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
  return out;
}

// A chunk starts with six bytes: type, subtype and a 32-bit little-endian length that counts the
// data only, not these six bytes.
std::vector<uint8_t> chunk(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& data) {
  return cat({{type, subtype}, le32(uint32_t(data.size())), data});
}

// Six doubles make 48 bytes. The resolutions and rotations come first and the position last, with
// the y resolution in fourth place.
std::vector<uint8_t> geoChunkData(double xres, double xrot, double yrot, double yres, double x, double y) {
  return cat({leDouble(xres), leDouble(xrot), leDouble(yrot), leDouble(yres), leDouble(x), leDouble(y)});
}

// Has the shape of an empty chunk: type 0xFF, subtype 0 and a length of zero.
const std::vector<uint8_t> kEnd = {0xFF, 0, 0, 0, 0, 0};

// "OVWF", the version word, eight flag bytes, [reserve], count, spare, chunks, end.
std::vector<uint8_t> worldBox(uint16_t version, std::vector<std::vector<uint8_t>> chunks, bool reserve = false) {
  // Offsets without the reserve: magic at 0, version at 4, flags from 6 to 13, count at 14, spare
  // at 15, chunks from 16. The reserve moves the count to 30 and the chunks to 32.
  std::vector<uint8_t> out = text("OVWF");
  out.push_back(uint8_t(version));
  out.push_back(uint8_t(version >> 8));
  out.insert(out.end(), 8, 0);
  // The filler is not zero, so a reader that took the count at offset 14 in this layout would find
  // 171 chunks instead of a harmless 0.
  if (reserve) out.insert(out.end(), 16, 0xAB);
  // Counts the chunks passed in; the end marker that is always appended is not included. The field
  // is one byte wide, so 255 is the most it can hold.
  out.push_back(uint8_t(chunks.size()));
  out.push_back(0);
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), kEnd.begin(), kEnd.end());
  return out;
}

// The reverse of leDouble: starts at the highest byte and shifts it up as the others follow.
// Nothing is checked against the size, so eight bytes must be present from the given offset.
double doubleAt(const std::vector<uint8_t>& b, size_t at) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[at + size_t(i)];
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

uint16_t le16At(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t le32At(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// Each round wraps the result so far in one more association with its own label, so depth counts
// the asoc boxes exactly; a depth of 0 gives the bare label.
std::vector<uint8_t> nested(int depth) {
  std::vector<uint8_t> inner = box("lbl ", text("deep"));
  for (int i = 0; i < depth; ++i) inner = box("asoc", cat({box("lbl ", text("level")), inner}));
  return inner;
}

}  // namespace

// Fixes which status each kind of broken or minimal stream gets, since callers tell a stream that
// is too short from one that is simply not JPEG 2000.
TEST(Jpeg2000Vectors, SignatureAndShortStreams) {
  // The whole first box of a JP2 file: the length 12, the type "jP" with two blanks, and the four
  // fixed content bytes.
  const uint8_t sig[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  EXPECT_TRUE(hasJP2Signature(sig));
  // A raw codestream has no boxes and starts with the marker SOC, FF4F, directly followed by SIZ,
  // FF51. The table below changes that last byte to 52 and expects a refusal.
  const uint8_t soc[4] = {0xFF, 0x4F, 0xFF, 0x51};
  EXPECT_TRUE(hasCodestreamStart(soc));
  // Eleven bytes or none are too few to open and give CV_J2K_OPEN_FAILED. A complete signature
  // with nothing behind it is readable but no JPEG 2000 file, and a well-formed file that lacks
  // only its codestream box gives CV_FAILURE.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    CV_STATUS status;
  } cases[] = {
      {"11 bytes of a signature", std::vector<uint8_t>(sig, sig + 11), CV_J2K_OPEN_FAILED},
      {"nothing", {}, CV_J2K_OPEN_FAILED},
      {"the signature box alone", signatureBox(), CV_J2K_NOT_JPEG2000},
      {"a codestream start", cat({{0xFF, 0x4F, 0xFF, 0x51}, std::vector<uint8_t>(20, 0)}), CV_OK},
      {"SOC without SIZ", cat({{0xFF, 0x4F, 0xFF, 0x52}, std::vector<uint8_t>(20, 0)}), CV_J2K_NOT_JPEG2000},
      {"a JP2 file without codestream box",
       cat({signatureBox(), fileTypeBox(), box("jp2h", box("ihdr", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 7, 7, 0, 0}))}),
       CV_FAILURE},
      {"a file type no JP2 reader reads", cat({signatureBox(), box("ftyp", text("mif1\0\0\0\0")), box("jp2c", {})}),
       CV_J2K_NOT_JPEG2000},
      {"a minimal JP2 file", jp2With({}), CV_OK},
  };
  for (const Case& c : cases) {
    MemorySource m(c.bytes);
    EXPECT_EQ(m.status, c.status) << c.what;
  }
}

// Each file has one length or nesting depth that is wrong or just at the limit. Opening must
// refuse the wrong ones as a whole, not skip the bad box and carry on.
TEST(Jpeg2000Vectors, MalformedLengthsAreRefused) {
  const std::vector<uint8_t> lbl = box("lbl ", text("a"));
  std::vector<uint8_t> shortLength = box("xml ", text("<a/>"));
  // LBox is stored highest byte first, so index 3 is its lowest byte. The length includes the
  // 8-byte header, which makes 5 impossible.
  shortLength[3] = 5;  // LBox 5
  // LBox 1 announces a 64-bit length behind the type, so the header alone takes 16 bytes and 15 is
  // one too few.
  std::vector<uint8_t> smallExtended = {0, 0, 0, 1, 'x', 'm', 'l', ' ', 0, 0, 0, 0, 0, 0, 0, 15};
  std::vector<uint8_t> pastParent = box("asoc", cat({lbl, box("xml ", text("<a/>"))}));
  // The index skips the 8-byte header of the association and the whole label box, then goes to the
  // lowest length byte of the XML box. Its 12 becomes 16, while the association keeps its old
  // length.
  pastParent[8 + lbl.size() + 3] += 4;  // the XML box claims 4 bytes more than the association holds
  std::vector<uint8_t> pastFile = box("xml ", text("<a/>"));
  // The box really has 12 bytes. In the table it is placed last, behind the codestream box, so
  // nothing follows that could fill the claimed 200.
  pastFile[3] = 200;  // the last box before the codestream runs past the file
  // The same bad length one level down, to show that sub-boxes are checked when the file is opened
  // and not only once somebody reads them.
  std::vector<uint8_t> shortInAssoc = box("asoc", cat({lbl, shortLength}));
  // Sixteen nested associations are the deepest accepted, seventeen are refused. Three bytes after
  // the last box are too few for a box header and do no harm.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    CV_STATUS status;
  } cases[] = {
      {"LBox 5 at the top level", jp2With(shortLength), CV_J2K_NOT_JPEG2000},
      {"XLBox 15", jp2With(smallExtended), CV_J2K_NOT_JPEG2000},
      {"a sub-box past its association", jp2With(pastParent), CV_J2K_NOT_JPEG2000},
      {"LBox 5 inside an association", jp2With(shortInAssoc), CV_J2K_NOT_JPEG2000},
      {"a box past the end of the file", cat({signatureBox(), fileTypeBox(), box("jp2c", {0xFF, 0x4F}), pastFile}),
       CV_J2K_NOT_JPEG2000},
      {"associations 16 deep", jp2With(nested(16)), CV_OK},
      {"associations 17 deep", jp2With(nested(17)), CV_J2K_NOT_JPEG2000},
      {"three stray bytes after the last box", cat({jp2With({}), {1, 2, 3}}), CV_OK},
  };
  for (const Case& c : cases) {
    MemorySource m(c.file);
    EXPECT_EQ(m.status, c.status) << c.what;
  }
}

// Both special length forms must lead to the same seven codestream bytes, although their headers
// differ in size.
TEST(Jpeg2000Vectors, CodestreamBoxLengthForms) {
  const std::vector<uint8_t> head = cat({signatureBox(), fileTypeBox()});
  const std::vector<uint8_t> code = {0xFF, 0x4F, 0xFF, 0x51, 9, 9, 9};
  // LBox 0: to the end of the file; LBox 1: the extended length.
  std::vector<uint8_t> toEnd = cat({{0, 0, 0, 0, 'j', 'p', '2', 'c'}, code});
  // The extended length counts its own header: 16 bytes plus 7 of codestream give 23.
  std::vector<uint8_t> extended = cat({{0, 0, 0, 1, 'j', 'p', '2', 'c', 0, 0, 0, 0, 0, 0, 0, 23}, code});
  for (const auto& form : {toEnd, extended}) {
    MemorySource m(cat({head, form}));
    ASSERT_EQ(m.status, 0u);
    ASSERT_EQ(m.source.openCodestream(0), 0u);
    jp2kit::CodestreamRange r;
    ASSERT_TRUE(m.source.getCodestreamRange(0, r));
    // The offset points at the codestream itself, behind the box header: 8 bytes after head for
    // the first form and 16 for the extended one.
    EXPECT_EQ(r.offset, int64_t(head.size() + form.size() - code.size()));
    EXPECT_EQ(r.length, int64_t(code.size()));
  }
}

// Covers reading a uuid box by its id, with duplicates, with no match, in a raw codestream and
// with a box that is cut short.
TEST(Jpeg2000Vectors, UuidLookup) {
  const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t other[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  // The wanted id occurs twice behind a box with another id, so the lookup has to pass over the
  // first box and then stop at "first".
  MemorySource m(jp2With(cat({uuidBox(other, text("other")), uuidBox(id, text("first")), uuidBox(id, text("second"))})));
  ASSERT_EQ(m.status, 0u);
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(m.source.readUUIDBox(id, bytes, length), 0u);
  // The bytes returned start behind the id, and the length, 5 here, leaves the id out.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "first");
  // The buffer belongs to the caller and is released with free, not delete.
  std::free(bytes);
  const uint8_t missing[16] = {};
  EXPECT_EQ(m.source.readUUIDBox(missing, bytes, length), (CV_STATUS)CV_J2K_UUID_NOT_FOUND);
  // A failed lookup sets the pointer to null. Until then it still held the address freed above, so
  // a caller can free it after a failure without freeing twice.
  EXPECT_EQ(bytes, nullptr);
  // The box list keeps every uuid box with its id at the front of the data.
  ASSERT_EQ(m.source.getBoxCount(), 3u);
  const JPXBoxUUID* u = static_cast<const JPXBoxUUID*>(m.source.getBox(2));
  ASSERT_EQ(u->getKind(), JPXBox::KIND_UUID);
  // A box read from a file has no separate id; its 16 bytes are the start of the data, so the
  // length is 16 plus the 6 of "second".
  EXPECT_EQ(u->getId(), nullptr);
  ASSERT_EQ(u->getLength(), 16u + 6u);
  EXPECT_EQ(std::memcmp(u->getData(), id, 16), 0);

  MemorySource raw(cat({{0xFF, 0x4F, 0xFF, 0x51}, std::vector<uint8_t>(20, 0)}));
  ASSERT_EQ(raw.status, 0u);
  // A raw codestream has no boxes to search, which counts as not found and not as a read error.
  EXPECT_EQ(raw.source.readUUIDBox(id, bytes, length), (CV_STATUS)CV_J2K_UUID_NOT_FOUND);
  // A uuid box too short for its id.
  MemorySource cut(jp2With(box("uuid", {1, 2, 3})));
  ASSERT_EQ(cut.status, 0u);
  // Three bytes cannot hold a 16-byte id. The file still opens, and only the lookup reports the
  // problem, with a status of its own so that it is not taken for a missing box.
  EXPECT_EQ(cut.source.readUUIDBox(id, bytes, length), (CV_STATUS)CV_J2K_UUID_READ);
}

// Checks the writer byte for byte, then feeds the parser a table of contents, and last puts the
// same contents into a file, where the rules are stricter than in the parser alone.
TEST(Jpeg2000Vectors, WorldFileBox) {
  // What the writer makes for a north-up image of 1-unit pixels.
  std::vector<uint8_t> made;
  // The coordinate takes the position before the resolutions, while the chunk stores the position
  // last, so the different values show whether the writer reorders them.
  ASSERT_EQ(makeWorldFileBoxContent(CVIGeoCoord(100.5, 200.5, 1.0, -1.0, 0.0, 0.0, nullptr), made), 0u);
  const std::vector<uint8_t> expected =
      worldBox(0x1407, {chunk(0, 1, geoChunkData(1.0, 0.0, 0.0, -1.0, 100.5, 200.5))});
  EXPECT_EQ(made, expected);
  // 16 bytes up to the first chunk, 6 of chunk header, 48 of doubles and 6 of end marker make 76.
  ASSERT_EQ(made.size(), 76u);
  EXPECT_EQ(made[4], 0x07);
  EXPECT_EQ(made[5], 0x14);
  // The fourth double starts at 16 + 6 + 24 = 46 and holds the y resolution, stored with its
  // negative sign.
  EXPECT_EQ(doubleAt(made, 16 + 6 + 3 * 8), -1.0);

  // All six values differ and the rotations are not zero, so a parser that swapped two fields
  // would be caught.
  const std::vector<uint8_t> geo = chunk(0, 1, geoChunkData(30, 0.5, 0.25, -30, 500000, 4100000));
  std::vector<uint8_t> pastBox = worldBox(0x1407, {geo});
  // Offset 18 is the lowest byte of the chunk length, behind type and subtype. Its 48 becomes 200,
  // more than the whole box of 76 bytes holds.
  pastBox[16 + 2] = 200;  // a chunk length running past the box
  std::vector<uint8_t> wrongTotal = worldBox(0x1407, {geo});
  wrongTotal.push_back(0);
  // The version word 0x1407 reads as 1.4.7 and 0x1032 as 1.0.50, with the last part in the low
  // byte. For 1.0.50 the count is expected at offset 30; without the reserve that offset lies
  // inside the doubles of the geo chunk, and the box is refused for its length.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t result;
    bool hasGeo;
  } cases[] = {
      {"1.4.7 with a geo chunk", worldBox(0x1407, {geo}), WorldFileBox::PARSE_OK, true},
      {"1.0.50: the count at offset 30", worldBox(0x1032, {geo}, true), WorldFileBox::PARSE_OK, true},
      {"1.0.50 laid out without the reserve", worldBox(0x1032, {geo}), WorldFileBox::PARSE_BAD_LENGTH, false},
      {"an unknown chunk", worldBox(0x1407, {chunk(7, 0, {1, 2, 3}), geo}), WorldFileBox::PARSE_UNKNOWN_CHUNK, true},
      {"user and command-line chunks", worldBox(0x1407, {chunk(1, 0, {9}), chunk(2, 0, text("-x")), geo}),
       WorldFileBox::PARSE_OK, true},
      {"a geo chunk of 40 bytes", worldBox(0x1407, {chunk(0, 1, std::vector<uint8_t>(40, 0))}),
       WorldFileBox::PARSE_BAD_LENGTH, false},
      {"a chunk past the box", pastBox, WorldFileBox::PARSE_BAD_LENGTH, false},
      {"a byte after the end marker", wrongTotal, WorldFileBox::PARSE_BAD_LENGTH, true},
      {"no magic", cat({text("OVWX"), std::vector<uint8_t>(20, 0)}), WorldFileBox::PARSE_NOT_WORLD_FILE, false},
      {"the magic alone", text("OVWF"), WorldFileBox::PARSE_BAD_LENGTH, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorldFileBox b;
    EXPECT_EQ(b.parse(c.bytes.data(), c.bytes.size()), c.result);
    // After a bad length the chunks are not looked at, whatever hasGeo says. An unknown chunk does
    // not stop the parser, so the geo chunk behind it must still be found.
    if (c.hasGeo && c.result != WorldFileBox::PARSE_BAD_LENGTH) {
      ASSERT_NE(b.findGeoChunk(), nullptr);
      EXPECT_EQ(b.findGeoChunk()->getXRotation(), 0.5);
      EXPECT_EQ(b.findGeoChunk()->getY(), 4100000.0);
    }
    if (c.result == WorldFileBox::PARSE_OK) {
      std::vector<uint8_t> again;
      ASSERT_TRUE(b.serialize(again));
      // A box that parses without complaint is written back unchanged, down to the reserved filler
      // bytes of the 1.0.50 layout.
      EXPECT_EQ(again, c.bytes);
    }

    // Through a file: any result but 0 is 50983 and sets nothing.
    MemorySource m(jp2With(uuidBox(kWorldFileBoxId, c.bytes)));
    ASSERT_EQ(m.status, 0u);
    CVIMetadataDatabase db;
    const CV_STATUS s = readWorldFileBox(m.source, db);
    // Here the unknown chunk is an error too, although the parser did find the geo chunk behind
    // it.
    EXPECT_EQ(s, c.result == 0 ? CV_STATUS(CV_OK) : CV_STATUS(CV_J2K_BAD_WORLD_BOX));
    // The origin tag stands for the rest: the metadata is filled only when the box was accepted.
    EXPECT_EQ(db.has(CVI_TAG_IMAGE_XY_ORIGIN), c.result == 0);
  }
}

TEST(Jpeg2000Vectors, WorldFileBoxKeepsTheSignOfYResolution) {
  // The y resolution tag holds the resolution with its sign turned: positive
  // for north-up. Read as stored, the box keeps that sign.
  for (double yres : {-30.0, 30.0}) {
    std::vector<uint8_t> content;
    ASSERT_EQ(makeWorldFileBoxContent(CVIGeoCoord(500015, 4099985, 30, yres, 0, 0, nullptr), content), 0u);
    MemorySource m(jp2With(uuidBox(kWorldFileBoxId, content)));
    ASSERT_EQ(m.status, 0u);
    CVIMetadataDatabase db;
    ASSERT_EQ(readWorldFileBox(m.source, db), 0u);
    double tag = 0;
    ASSERT_EQ(CVIMetadataReadAccessor(&db).getFloat64(CVI_TAG_IMAGE_Y_RESOLUTION, tag), 0u);
    // A box with -30 gives the tag 30, and one with 30 gives -30. The sign is turned, not forced
    // to be positive.
    EXPECT_EQ(tag, -yres);
    CVIGeoCoord geo;
    ASSERT_EQ(CVIMetadataReadAccessor(&db).getGeoCoord(geo), 0u);
    EXPECT_EQ(geo.getX(), 500015.0);
    EXPECT_EQ(geo.getY(), 4099985.0);
    // Reading the coordinate turns the tag back, 30 to -30. Only the north-up case is checked on
    // this way back.
    if (yres < 0) { EXPECT_EQ(geo.getYResolution(), -30.0); }
  }
}

// The two parts are compared as stored and not as a quotient, so an equal but reduced fraction,
// 1/2 for 0.5, would fail.
TEST(Jpeg2000Vectors, Rationals) {
  // 30 is stored as 503316480 over 16777216. A negative value becomes 0/1, and one too large for
  // 32 bits is held at the largest numerator, 4294967295, over 1.
  struct Case {
    double x;
    uint32_t numerator, denominator;
  } cases[] = {
      {0.5, 1u << 29, 1u << 30},
      {1.0, 1u << 30, 1u << 30},
      {30.0, 30u << 24, 1u << 24},  // stops once the numerator reaches 2^28
      {0.0, 0, 1},
      {268435456.0, 268435456u, 1},  // 2^28: a whole number over 1
      {-3.0, 0, 1},                  // no sign in a RATIONAL
      {1e12, 0xFFFFFFFFu, 1},
  };
  for (const Case& c : cases) {
    CVITiffTagDirectory dir;
    ASSERT_EQ(addRationalTag(dir, 282, c.x), 0u);
    const CVITiffTag* t = dir.find(282);
    ASSERT_NE(t, nullptr);
    // Type 5 is RATIONAL in TIFF. A count of 1 means one pair, so the values take eight bytes:
    // numerator, then denominator.
    EXPECT_EQ(t->type, 5);
    EXPECT_EQ(t->count, 1u);
    uint32_t parts[2];
    std::memcpy(parts, t->values, 8);
    EXPECT_EQ(parts[0], c.numerator) << c.x;
    EXPECT_EQ(parts[1], c.denominator) << c.x;
  }
}

// Walks through the bytes of the small TIFF by hand first, then reads it with the tag directory,
// so that layout and meaning are tested apart.
TEST(Jpeg2000Vectors, GeoJP2Layout) {
  CVIMetadataDatabase db;
  ASSERT_EQ(CVIGeoCoord(500015, 4099985, 30, -30, 0, 0, nullptr).writeToMetadata(db), 0u);
  CVIODynamicMemStream out;
  ASSERT_EQ(out.initialize(4096, 2.0f), 0u);
  ASSERT_EQ(out.open(), 0u);
  ASSERT_EQ(writeGeoJP2Payload(db, out), 0u);
  const std::vector<uint8_t> b(out.getBuffer(), out.getBuffer() + out.getLength());
  // The stream is left at its end, so the position equals the number of bytes written.
  EXPECT_EQ(out.tell(), (int64_t)b.size());
  ASSERT_GE(b.size(), 16u);
  // The TIFF header: II for little-endian, the number 42, and the offset 8 of the first directory,
  // which follows at once.
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), std::vector<uint8_t>({'I', 'I', 42, 0, 8, 0, 0, 0}));
  // The directory starts with its entry count at 8, and the entries of 12 bytes follow from 10:
  // tag at +0, type at +2, count at +4 and value at +8.
  const uint16_t n = le16At(b, 8);
  const std::vector<uint16_t> fixed = {256, 257, 259, 262, 273, 278, 279, 282, 283, 296};
  ASSERT_GT(n, fixed.size());  // plus the GeoTIFF tags
  uint16_t previous = 0;
  for (uint16_t i = 0; i < n; ++i) {
    const uint16_t tag = le16At(b, 10 + 12u * i);
    // TIFF wants its entries sorted by tag. Being strictly greater also rules out duplicates.
    EXPECT_GT(tag, previous);
    previous = tag;
    if (i < fixed.size()) { EXPECT_EQ(tag, fixed[i]); }
    if (tag == 273) {
      // The entries end at 10 + 12n and the 4-byte offset of the next directory follows, so the
      // single pixel lies at 14 + 12n. The strip offset has to move with the number of GeoTIFF
      // tags.
      EXPECT_EQ(le16At(b, 12 + 12u * i), 4);                 // LONG
      EXPECT_EQ(le32At(b, 18 + 12u * i), 14u + 12u * n);     // StripOffsets: the pixel
    }
    // A SHORT takes the first two of the four value bytes. Reading all four as 1 also shows that
    // the unused two are zero.
    if (tag == 256) { EXPECT_EQ(le32At(b, 18 + 12u * i), 1u); }  // left-justified SHORT 1
  }
  EXPECT_EQ(le32At(b, 10 + 12u * n), 0u);  // no next directory
  EXPECT_EQ(b[14 + 12u * n], 0);           // the pixel

  CVIOMemStream in;
  // The stream reads from this copy, which therefore has to stay alive as long as the stream is
  // used.
  std::vector<uint8_t> copy = b;
  ASSERT_EQ(in.initialize(copy.data(), uint32_t(copy.size())), 0u);
  ASSERT_EQ(in.open(), 0u);
  CVITiffTagDirectory dir;
  ASSERT_EQ(dir.readFromStream(in), 0u);
  uint32_t xres[2];
  ASSERT_NE(dir.find(282), nullptr);
  std::memcpy(xres, dir.find(282)->values, 8);
  EXPECT_EQ(double(xres[0]) / xres[1], 30.0);  // IMAGE::X_RESOLUTION
  CVIMetadataDatabase back;
  ASSERT_EQ(metadataFromGeoTiffTags(dir, back), 0u);
  CVIGeoCoord geo;
  ASSERT_EQ(CVIMetadataReadAccessor(&back).getGeoCoord(geo), 0u);
  EXPECT_EQ(geo.getX(), 500015.0);
  EXPECT_EQ(geo.getY(), 4099985.0);
  // The tags must bring back the signed resolution, so the -30 put in at the start comes out again
  // and not its absolute value.
  EXPECT_EQ(geo.getYResolution(), -30.0);

  // Without geo coordinates and keys nothing is written.
  CVIMetadataDatabase empty;
  CVIODynamicMemStream none;
  ASSERT_EQ(none.initialize(4096, 2.0f), 0u);
  ASSERT_EQ(none.open(), 0u);
  EXPECT_EQ(writeGeoJP2Payload(empty, none), 0u);
  // Having nothing to write is a success, so a caller has to look at the length to know whether
  // there is a payload.
  EXPECT_EQ(none.getLength(), 0u);
}

// The definition comes from GDAL's own command-line tool, so the text has the shape that OGR
// writes.
TEST(Jpeg2000Vectors, EpsgCodeFromWkt) {
  const std::string wgs84 = cvtest::capture("gdalsrsinfo -o wkt1 EPSG:4326");
  ASSERT_NE(wgs84.find("GEOGCS"), std::string::npos);
  // The same text without the root node's authority (its last element).
  std::string noAuthority = wgs84;
  // The last AUTHORITY is the one of the root, because the inner nodes such as the datum close
  // before it.
  const size_t authority = noAuthority.rfind("AUTHORITY");
  ASSERT_NE(authority, std::string::npos);
  // Cuts from the comma before AUTHORITY to the end of the text. This takes the closing bracket of
  // the root along, which is why one is added again.
  noAuthority.erase(noAuthority.rfind(',', authority));
  noAuthority += "]";
  // A missing root authority is no error: the status is CV_OK and the code -1, and the authorities
  // of inner nodes must not be taken instead. The table keeps pointers into the two strings, which
  // must not change while it is used.
  struct Case {
    const char* what;
    const char* wkt;
    CV_STATUS status;
    int32_t code;
  } cases[] = {
      {"EPSG 4326", wgs84.c_str(), CV_OK, 4326},
      {"no root authority", noAuthority.c_str(), CV_OK, -1},
      {"null", nullptr, 7, -1},
      {"no bracket", "GEOGCS", CV_GEO_BAD_WKT_ROOT, -1},
      {"a root name of 31 characters", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE[\"x\"]", CV_GEO_BAD_WKT_ROOT, -1},
      {"text OGR cannot read", "NOTACRS[\"x\"]", CV_GEO_BAD_WKT_ROOT, -1},
  };
  for (const Case& c : cases) {
    // Starts at 0, a value no case expects, so a -1 must have been written by the function, also
    // when it fails.
    int32_t code = 0;
    EXPECT_EQ(epsgCodeFromWKT(c.wkt, code), c.status) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
}

// An association may hold boxes of unknown type. They are passed over when reading and so are lost
// when the association is written again.
TEST(Jpeg2000Vectors, AssociationsKeepTheirBoxesAndSkipUnknownOnes) {
  // The unknown box stands between known ones, so the reader has to step over exactly its length
  // to find the XML box behind it.
  const std::vector<uint8_t> assoc =
      box("asoc", cat({box("lbl ", text("gml.data")), box("zzzz", {1, 2}), box("xml ", text("<x/>")),
                       box("nlst", {0, 0, 0, 7, 0x10, 0, 0, 1})}));
  MemorySource m(jp2With(assoc));
  ASSERT_EQ(m.status, 0u);
  // Only the association is counted; the boxes that jp2With puts around it are not part of the
  // list.
  ASSERT_EQ(m.source.getBoxCount(), 1u);
  const JPXBoxAssoc* a = static_cast<const JPXBoxAssoc*>(m.source.getBox(0));
  ASSERT_EQ(a->getKind(), JPXBox::KIND_ASSOC);
  ASSERT_NE(a->getFirstBox(), nullptr);
  EXPECT_STREQ(static_cast<const JPXBoxLabel*>(a->getFirstBox())->getText(), "gml.data");
  // The first box, the label, is held apart from the children, which leaves the XML box and the
  // number list.
  ASSERT_EQ(a->getChildCount(), 2u);  // the unknown box is left out
  EXPECT_EQ(a->getChild(0)->getKind(), JPXBox::KIND_XML);
  const JPXBoxNList* numbers = static_cast<const JPXBoxNList*>(a->getChild(1));
  // The eight content bytes are two 32-bit numbers with the highest byte first, 7 and 0x10000001.
  ASSERT_EQ(numbers->getCount(), 2u);
  EXPECT_EQ(numbers->get(1), 0x10000001u);

  // Written back: the same boxes, the unknown one gone.
  MemoryTarget t;
  ASSERT_EQ(m.source.getBox(0)->write(&t.family, nullptr), 0u);
  EXPECT_EQ(t.bytes(), box("asoc", cat({box("lbl ", text("gml.data")), box("xml ", text("<x/>")),
                                        box("nlst", {0, 0, 0, 7, 0x10, 0, 0, 1})})));
}

// Builds a uuid box and nested associations from objects, compares the bytes written with boxes
// put together by hand, then reads them back and writes them again.
TEST(Jpeg2000Vectors, BoxesWrittenAndReadBack) {
  const uint8_t id[16] = {0xB1, 0x4B, 0xF8, 0xBD, 0x08, 0x3D, 0x4B, 0x43, 0xA5, 0xAE, 0x8C, 0xD7, 0xD5, 0xA6, 0xCE, 0x03};
  JPXBoxList list;
  JPXBoxUUID* u = new JPXBoxUUID();
  u->setId(id);
  // The 7 covers the letters only; the terminating zero of the literal stays out of the box.
  u->setData(reinterpret_cast<const uint8_t*>("payload"), 7);
  list.append(u);
  JPXBoxAssoc* outer = new JPXBoxAssoc();
  JPXBoxLabel* l = new JPXBoxLabel();
  l->setText("gml.data");
  outer->setFirstBox(l);
  JPXBoxLabel* extra = new JPXBoxLabel();
  // The second call changes nothing and does not take the box over, so the test has to delete it
  // itself. The boxes that were accepted are left to their parents.
  EXPECT_FALSE(outer->setFirstBox(extra));  // set once
  delete extra;
  EXPECT_FALSE(outer->addChild(nullptr));
  JPXBoxAssoc* inner = new JPXBoxAssoc();
  JPXBoxLabel* name = new JPXBoxLabel();
  name->setText("gml.root-instance");
  inner->setFirstBox(name);
  JPXBoxXML* x = new JPXBoxXML();
  x->setText("<gml:FeatureCollection/>");
  inner->addChild(x);
  outer->addChild(inner);
  list.append(outer);

  MemoryTarget t;
  // All boxes go to the same target, so their bytes follow one another in list order.
  for (uint32_t i = 0; i < list.getCount(); ++i) ASSERT_EQ(list.get(i)->write(&t.family, nullptr), 0u);
  const std::vector<uint8_t> expected = cat(
      {uuidBox(id, text("payload")),
       box("asoc", cat({box("lbl ", text("gml.data")),
                        box("asoc", cat({box("lbl ", text("gml.root-instance")), box("xml ", text("<gml:FeatureCollection/>"))}))}))});
  EXPECT_EQ(t.bytes(), expected);

  MemorySource m(jp2With(t.bytes()));
  ASSERT_EQ(m.status, 0u);
  ASSERT_EQ(m.source.getBoxCount(), 2u);
  MemoryTarget again;
  for (uint32_t i = 0; i < m.source.getBoxCount(); ++i) ASSERT_EQ(m.source.getBox(i)->write(&again.family, nullptr), 0u);
  // The uuid box read back holds its id inside the data, whereas the one built above has it set
  // apart. Both must give the same bytes, with the id written once.
  EXPECT_EQ(again.bytes(), expected);
  // A missing target is reported as a status. The box is still alive here because the list holds
  // the tree it belongs to.
  EXPECT_EQ(x->write(nullptr, nullptr), (CV_STATUS)CV_UTIL_NULL_POINTER);
}

// Copies boxes from a stream without interpreting their content; only the lengths are checked and
// the headers written anew.
TEST(Jpeg2000Vectors, RawPassThrough) {
  const std::vector<uint8_t> content = text("0123456789");
  std::vector<uint8_t> toEnd = cat({{0, 0, 0, 0, 'x', 'm', 'l', ' '}, content});
  // The header of 16 bytes and the content of 10 give the extended length 26.
  std::vector<uint8_t> extended = cat({{0, 0, 0, 1, 'x', 'm', 'l', ' ', 0, 0, 0, 0, 0, 0, 0, 26}, content});
  std::vector<uint8_t> shortL = {0, 0, 0, 5, 'x', 'm', 'l', ' ', 1, 2};
  std::vector<uint8_t> smallXL = {0, 0, 0, 1, 'x', 'm', 'l', ' ', 0, 0, 0, 0, 0, 0, 0, 9};
  std::vector<uint8_t> pastEnd = box("xml ", content);
  // The box has 18 bytes, 8 of header and 10 of content, so 40 runs past the end of the stream.
  pastEnd[3] = 40;
  // Both special length forms come out with an ordinary LBox, 18 for the ten bytes of content. In
  // the refused cases written is empty: the length is checked before a header reaches the target.
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    bool single;
    CV_STATUS status;
    std::vector<uint8_t> written;
  } cases[] = {
      {"LBox 0 copies to the end", toEnd, true, CV_OK, box("xml ", content)},
      {"XLBox: content is XL - 16", extended, true, CV_OK, box("xml ", content)},
      {"one box of two", cat({box("lbl ", text("a")), box("lbl ", text("b"))}), true, CV_OK, box("lbl ", text("a"))},
      {"both boxes", cat({box("lbl ", text("a")), box("lbl ", text("b"))}), false, CV_OK,
       cat({box("lbl ", text("a")), box("lbl ", text("b"))})},
      {"LBox 5", shortL, true, CV_J2K_NOT_JPEG2000, {}},
      {"XLBox 9", smallXL, true, CV_J2K_NOT_JPEG2000, {}},
      {"a length past the stream", pastEnd, true, CV_J2K_NOT_JPEG2000, {}},
  };
  for (const Case& c : cases) {
    // A copy that can be changed, as the table is const. It has to outlive raw, which reads from
    // the stream only when write is called.
    std::vector<uint8_t> bytes = c.stream;
    CVIOMemStream in;
    ASSERT_EQ(in.initialize(bytes.data(), uint32_t(bytes.size())), 0u);
    ASSERT_EQ(in.open(), 0u);
    JPXBoxRaw raw;
    // The flag decides whether the copy stops after the first box or runs to the end of the
    // stream; the cases with the labels a and b show both.
    raw.init(&in, c.single);
    MemoryTarget t;
    EXPECT_EQ(raw.write(&t.family, nullptr), c.status) << c.what;
    EXPECT_EQ(t.bytes(), c.written) << c.what;
  }
}
