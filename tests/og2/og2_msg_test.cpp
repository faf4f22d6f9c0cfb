// Extract messages: section bytes, metadata records, the image-info message
// and block replies against the database, and malformed messages.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/og2/og2_test_util.h"
#include "waveletcodec/keys/CVEncryption.h"
#include "waveletcodec/og2/OG2Msg.h"

namespace {

using namespace Corvane;
using namespace og2t;

// Checks extract messages at three depths: the exact bytes of single sections, whole messages with
// their budget and error codes, and the answers an extractor gives from a loaded image file.
// Writers run into a growing memory stream through bytesOf, and Reader puts the resulting bytes
// behind a stream again for parsing. The database tests build their file with the test writer,
// open it through Served, and compare replies with what the database or the file itself holds.
typedef std::vector<uint8_t> Bytes;

Bytes bytesOf(const std::function<bool(CVIOStreamInf&)>& write) {
  std::unique_ptr<CVIODynamicMemStream> s(openDynamicMemStream());
  EXPECT_TRUE(write(*s));
  return Bytes(s->getBuffer(), s->getBuffer() + s->getLength());
}

Bytes sectionBytes(const OG2MsgSec& sec) {
  return bytesOf([&](CVIOStreamInf& s) { return sec.write(s); });
}

// The extra zero byte keeps data() pointing at real storage when the input is empty, and the
// stream is told the length without it. bytes is declared before stream so that it is destroyed
// after it.
struct Reader {
  Bytes bytes;
  CVIOMemStream stream;
  explicit Reader(Bytes b) : bytes(std::move(b)) {
    bytes.push_back(0);
    stream.initialize(bytes.data(), (uint32_t)bytes.size() - 1);
    stream.open();
  }
};

// Reads a section's body back (after its mark and type).
template <class S>
bool readBack(const Bytes& b, S& out) {
  // The input must hold at least the two bytes skipped here, or the range is invalid.
  Reader r(Bytes(b.begin() + 2, b.end()));
  return out.read(r.stream);
}

// A list is stored as inclusive runs of first and last entry, so {3, 4, 5, 9} becomes 3 5 9 9 with
// an entry count of 4. Width codes 1, 2 and 3 stand for one, two and four bytes, and the value and
// the list each have their own code. Order is kept: {5, 3} is written as the two runs 5 5 and 3 3,
// neither sorted nor joined.
TEST(OG2Msg, BlksNeedRunsAndWidths) {
  struct Case {
    int kind;
    uint32_t value;
    std::vector<uint32_t> list;
    Bytes want;
  };
  const Case cases[] = {
      {2, 2, {3, 4, 5, 9}, {0xFF, 8, 1, 2, 1, 0, 0, 0, 4, 3, 5, 9, 9}},
      // A block number of 300 takes two bytes; an empty list ends 01 00 00 00 00.
      {1, 300, {}, {0xFF, 9, 2, 0x01, 0x2C, 1, 0, 0, 0, 0}},
      // A largest number of 70000 makes every entry 32-bit.
      {1, 7, {70000, 70001, 70002},
       {0xFF, 9, 1, 7, 3, 0, 0, 0, 2, 0, 1, 0x11, 0x70, 0, 1, 0x11, 0x72}},
      // The larger of the count and the largest entry sets the width.
      {2, 0x10000, {1, 3, 5}, {0xFF, 8, 3, 0, 1, 0, 0, 1, 0, 0, 0, 6, 1, 1, 3, 3, 5, 5}},
      {2, 0, {5, 3}, {0xFF, 8, 1, 0, 1, 0, 0, 0, 4, 5, 5, 3, 3}},
  };
  for (const Case& c : cases) {
    OG2MsgBlksNeed sec(c.kind, c.value);
    sec.list = c.list;
    Bytes b = sectionBytes(sec);
    EXPECT_EQ(b, c.want) << c.value;
    // The predicted size has to match the written bytes exactly.
    EXPECT_EQ(sec.size(), (int64_t)b.size());
    // Only the kind is given here; the value and the list must come from the bytes.
    OG2MsgBlksNeed back(c.kind);
    ASSERT_TRUE(readBack(b, back));
    EXPECT_EQ(back.value, c.value);
    EXPECT_EQ(back.list, c.list);
  }
}

TEST(OG2Msg, MetadataRecordsRoundTrip) {
  OG2MsgMetadata md;
  int8_t minus3 = -3;
  ASSERT_EQ(md.database.add(CVIMetadataRecord("S", CVIMetadataDataType::Sint8, &minus3)), CV_OK);
  // A sint8 -3: rows 1, length 1, type 8 and the byte FD, then name, shape,
  // dimensions.
  Bytes b = sectionBytes(md);
  // The four bytes after the type 4 are the record count. The name length of 2 counts the closing
  // zero of "S".
  const Bytes want = {0xFF, 4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 8, 0xFD, 0, 0, 0, 2, 'S', 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(b, want);

  // The values are picked so that a narrower type would lose them: 300 does not fit a byte, 3e100
  // does not fit a float, and -70000 does not fit 16 bits.
  uint16_t vec[3] = {1, 300, 65535};
  double arr[6] = {1.5, -2, 3e100, 0, 5, 6};
  uint32_t dims[2] = {3, 2};
  float f = 2.5f;
  int32_t s32 = -70000;
  const char* text = "a text";
  md.database.add(CVIMetadataRecord("IMAGE::VEC", CVIMetadataDataType::Uint16, vec, 3));
  md.database.add(CVIMetadataRecord("IMAGE::ARR", CVIMetadataDataType::Float64, arr, 2, dims));
  md.database.add(CVIMetadataRecord("F", CVIMetadataDataType::Float32, &f));
  md.database.add(CVIMetadataRecord("I", CVIMetadataDataType::Sint32, &s32));
  md.database.add(CVIMetadataRecord("T", CVIMetadataDataType::Ascii, &text));
  OG2MsgMetadata back;
  ASSERT_TRUE(readBack(sectionBytes(md), back));
  // Six records are the one added first and the five added after it. They are compared by index,
  // so their order must survive too.
  ASSERT_EQ(back.database.getRecordCount(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    const CVIMetadataRecord *a, *r;
    md.database.getRecordByIndex(i, a);
    back.database.getRecordByIndex(i, r);
    SCOPED_TRACE(a->getTagName());
    EXPECT_STREQ(r->getTagName(), a->getTagName());
    EXPECT_EQ(r->getDataType(), a->getDataType());
    uint32_t na, nr;
    const uint32_t *sa, *sr;
    const void* da = a->getArrayData(na, sa);
    const void* dr = r->getArrayData(nr, sr);
    // The dimension counts must agree before the loop, which reads both shape arrays up to na.
    ASSERT_EQ(nr, na);
    for (uint32_t d = 0; d < na; ++d) EXPECT_EQ(sr[d], sa[d]);
    // Text data is a pointer to the characters, and the two databases hold theirs at different
    // addresses, so the strings are compared and not the raw data.
    if (a->getDataType() == CVIMetadataDataType::Ascii)
      EXPECT_STREQ(*(const char* const*)dr, *(const char* const*)da);
    else
      EXPECT_EQ(std::memcmp(dr, da, a->getDataSize()), 0);
  }
}

// A 64-bit integer record has no form in the message, so size() gives -1 and the write fails at
// that section. What was written before it stays and the trailer still follows, which leaves a
// well-formed but shortened message: 18 + 6 + 2 = 26 bytes. The index section after the failing
// one is not written.
TEST(OG2Msg, ASectionThatCannotBeWrittenFailsTheMessage) {
  OG2MsgMetadata md;
  uint64_t big = 1;
  md.database.add(CVIMetadataRecord("IMAGE::BITS_PER_SAMPLE", CVIMetadataDataType::Uint64, &big));
  EXPECT_FALSE(og2MsgCanCarry(*[&] {
    const CVIMetadataRecord* r;
    md.database.getRecordByIndex(0, r);
    return r;
  }()));
  EXPECT_EQ(md.size(), -1);
  OG2Msg msg;
  msg.add(std::unique_ptr<OG2MsgSec>(new OG2MsgIndex(1, 4)));
  // The message takes ownership of its sections, so md, which lives on the stack, cannot be added
  // itself; its records are merged into a section on the heap.
  OG2MsgMetadata* moved = new OG2MsgMetadata;
  moved->database.merge(md.database);
  msg.add(std::unique_ptr<OG2MsgSec>(moved));
  msg.add(std::unique_ptr<OG2MsgSec>(new OG2MsgIndex(1, 5)));
  Bytes out;
  std::unique_ptr<CVIODynamicMemStream> s(openDynamicMemStream());
  EXPECT_FALSE(msg.write(*s));  // reported, not passed off as a full message
  out.assign(s->getBuffer(), s->getBuffer() + s->getLength());
  ASSERT_EQ(out.size(), 18u + 6 + 2);  // header, the first index, trailer
  EXPECT_EQ(out[out.size() - 1], 2);
}

// Unlike a section that cannot be written, running out of budget is no failure: write returns true
// and the message ends early.
TEST(OG2Msg, SizeBudgetStopsAddingSections) {
  OG2Msg msg;
  for (uint32_t i = 0; i < 5; ++i) msg.add(std::unique_ptr<OG2MsgSec>(new OG2MsgIndex(2, i)));
  for (int64_t max : {20, 25, 26, 38, 1000}) {
    std::unique_ptr<CVIODynamicMemStream> s(openDynamicMemStream());
    EXPECT_TRUE(msg.write(*s, max));
    // Header and trailer take 20 bytes and each index section 6. A limit of 25 therefore fits
    // none, 26 fits one, 38 fits three, and 1000 is capped at the five that exist.
    int64_t fit = std::min<int64_t>(5, (max - 20) / 6);
    EXPECT_EQ(s->getLength(), 20 + 6 * fit) << max;
    Reader r(Bytes(s->getBuffer(), s->getBuffer() + s->getLength()));
    OG2Msg back;
    ASSERT_TRUE(back.read(r.stream));
    EXPECT_EQ(back.sections().size(), (size_t)fit);
  }
}

TEST(OG2Msg, MalformedMessages) {
  OG2Msg good;
  OG2MsgBlksNeed* need = new OG2MsgBlksNeed(2, 1);
  need->list = {1, 2, 3};
  good.add(std::unique_ptr<OG2MsgSec>(need));
  // The message is 31 bytes long: the header in bytes 0 to 17, the section in 18 to 28 and the
  // trailer in the last two. The offsets in the cases below depend on this layout.
  const Bytes base = bytesOf([&](CVIOStreamInf& s) { return good.write(s); });
  // Replaces drop bytes at offset at with insert. A drop of 0 only inserts, and a drop of 11 at
  // offset 18 swaps the whole section.
  auto with = [&](size_t at, Bytes insert, size_t drop) {
    Bytes b = base;
    b.erase(b.begin() + at, b.begin() + at + drop);
    b.insert(b.begin() + at, insert.begin(), insert.end());
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    CV_STATUS want;
  };
  // Damaged content gives a specific status, while input that simply ends gives CV_OG2MSG_FAILED.
  // The run from 0 to 0xFFFFFFFF shows why runs need a limit: eight bytes would expand to 2^32
  // entries. The cut at 25 bytes falls in the middle of the four-byte entry count, which starts at
  // offset 23.
  const Case cases[] = {
      {"header text", with(6, {'p', 'i', 'n', 't', 'l', 'x'}, 6), CV_OG2MSG_BAD_HEADER},
      {"header length", with(5, {8}, 1), CV_OG2MSG_BAD_HEADER},
      {"first section not a header", with(0, {0xFF, 2}, 0), CV_OG2MSG_BAD_HEADER},
      {"no section mark", with(18, {0xFE}, 1), CV_OG2MSG_NO_SECTION_MARK},
      {"unknown section", with(19, {12}, 1), CV_OG2MSG_UNKNOWN_SECTION},
      {"runs beyond the limit", with(18, {0xFF, 8, 1, 1, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 11),
       CV_OG2MSG_BAD_SECTION},
      {"run backwards", with(18, {0xFF, 8, 1, 1, 1, 0, 0, 0, 2, 9, 3}, 11), CV_OG2MSG_BAD_SECTION},
      {"odd entry count", with(18, {0xFF, 8, 1, 1, 1, 0, 0, 0, 3, 1, 2, 3}, 11), CV_OG2MSG_BAD_SECTION},
      {"width code 4", with(18, {0xFF, 8, 4}, 3), CV_OG2MSG_BAD_SECTION},
      {"no trailer", Bytes(base.begin(), base.end() - 2), CV_OG2MSG_FAILED},
      {"cut in a section", Bytes(base.begin(), base.begin() + 25), CV_OG2MSG_FAILED},
      {"huge text", with(18, {0xFF, 4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0xFF, 0xFF, 0xFF, 0xFF}, 11),
       CV_OG2MSG_BAD_SECTION},
      // 2^64 elements announced: read one by one, they end at the first
      // byte that is not one (here the trailer's mark), not in an allocation.
      {"huge record", with(18, {0xFF, 4, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 7}, 11),
       CV_OG2MSG_BAD_SECTION},
      {"huge record, cut short", Bytes({0xFF, 1, 0, 0, 0, 7, 'p', 'i', 'n', 't', 'l', 'e', 0, 3, 0, 0, 0, 0, 0xFF, 4, 0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 1, 7}),
       CV_OG2MSG_FAILED},
  };
  for (const Case& c : cases) {
    Reader r(c.bytes);
    OG2Msg m;
    EXPECT_FALSE(m.read(r.stream)) << c.name;
    EXPECT_EQ(m.lastStatus(), c.want) << c.name;
    // No sections may remain after a failure, not even in the case without a trailer, where the
    // one section is complete.
    EXPECT_TRUE(m.sections().empty()) << c.name;
  }
  // The unedited message must parse, which shows that the failures above come from the edits.
  Reader ok(base);
  OG2Msg m;
  EXPECT_TRUE(m.read(ok.stream));
  ASSERT_EQ(m.sections().size(), 1u);
}

// ---- against a database ----------------------------------------------------

struct Served {
  // The core is built from the metadata and a raw pointer to the database, so it is declared last
  // and destroyed first.
  OpenFile file;
  CVIMetadataDatabase metadata;
  std::unique_ptr<OG2ExtractorCore> core;
  Served(Bytes b, Encryption* cipher = nullptr, bool brief = false) : file(std::move(b), cipher) {
    uint8_t one = 1;
    const char* name = "/srv/images/scene.ovx";
    double x = 28.5;
    metadata.add(CVIMetadataRecord(CVI_TAG_IMAGE_INPUT_NAME, CVIMetadataDataType::Ascii, &name));
    metadata.add(CVIMetadataRecord(CVI_TAG_IMAGE_X_RESOLUTION, CVIMetadataDataType::Float64, &x));
    metadata.add(CVIMetadataRecord(CVI_TAG_IMAGE_NO_DITHER, CVIMetadataDataType::Uint8, &one));
    // This tag must not reach the image info, which is why the tests count three records and not
    // four.
    metadata.add(CVIMetadataRecord("USER::OTHER", CVIMetadataDataType::Uint8, &one));
    core.reset(new OG2ExtractorCore(metadata, cipher, brief, file.db.get()));
  }
};

// Band 4 of the sample scene, 3 levels, blocks of 40, tiles of 16 x 8.
og2test::Image sampleImage(uint32_t& w, uint32_t& h) {
  // w and h are outputs, filled in from the sample scene: 349 and 352.
  std::vector<std::vector<float>> band = sampleBands({4}, w, h);
  og2test::EncodeOptions o;
  o.levels = 3;
  o.blockSize = 40;
  o.tileWidth = 16;
  o.tileHeight = 8;
  return og2test::encodeImage(band, w, h, o);
}

Bytes sampleFile(uint32_t& w, uint32_t& h) {
  og2test::Image img = sampleImage(w, h);
  img.subbands[2].present = false;  // an absent sub-band
  return og2test::write(img);
}

TEST(OG2Extract, ImageInfoRoundTrip) {
  uint32_t w, h;
  for (bool brief : {false, true}) {
    Served srv(sampleFile(w, h), nullptr, brief);
    ASSERT_EQ(srv.file.status, CV_OK);
    Bytes info = bytesOf([&](CVIOStreamInf& s) { return srv.core->writeImageInfo(s) == CV_OK; });
    Reader r(info);
    OG2Msg msg;
    ASSERT_TRUE(msg.read(r.stream));
    const OG2DBInfo& db = *srv.file.db;
    // Properties, metadata and one section per sub-band, absent ones included: 12 sections for the
    // 10 sub-bands of 3 levels. The check guards the indexing below.
    ASSERT_EQ(msg.sections().size(), 2 + db.subbandCount());
    // A cast to a reference throws when the section has another type, so each of these casts also
    // checks the section order.
    const OG2MsgImgProps& p = dynamic_cast<const OG2MsgImgProps&>(*msg.sections()[0]);
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
    EXPECT_EQ(p.bandCount, 1u);
    EXPECT_EQ(p.levelCount, 3u);
    EXPECT_EQ(std::memcmp(p.version, db.version(), 3), 0);
    // Four pairs of width and height, one more than the number of levels.
    EXPECT_EQ(p.tileSizes, std::vector<uint32_t>({16, 8, 16, 8, 16, 8, 16, 8}));
    EXPECT_EQ(msg.bandCount(), 1u);
    // The listed tags, in the list's order; the path only when not brief.
    const OG2MsgMetadata& md = dynamic_cast<const OG2MsgMetadata&>(*msg.sections()[1]);
    ASSERT_EQ(md.database.getRecordCount(), brief ? 2u : 3u);
    const CVIMetadataRecord* rec;
    md.database.getRecordByIndex(0, rec);
    EXPECT_STREQ(rec->getTagName(), "IMAGE::NO_DITHER");
    md.database.getRecordByIndex(1, rec);
    EXPECT_STREQ(rec->getTagName(), "IMAGE::X_RESOLUTION");
    EXPECT_EQ(md.database.has(CVI_TAG_IMAGE_INPUT_NAME), !brief);
    for (uint32_t s = 0; s < db.subbandCount(); ++s) {
      const OG2MsgSubband& sb = dynamic_cast<const OG2MsgSubband&>(*msg.sections()[2 + s]);
      EXPECT_EQ(sb.index, s);
      const OG2SubbandInfo* info = db.subband(s);
      if (!info) {  // absent: the number and zeros
        EXPECT_EQ(s, 2u);
        EXPECT_TRUE(sb.colWidths.empty() && sb.rowHeights.empty() && sb.ditherX == 0 && sb.ditherY == 0);
        continue;
      }
      EXPECT_EQ(sb.ditherX, info->ditherX());
      EXPECT_EQ(sb.ditherY, info->ditherY());
      ASSERT_EQ(sb.colWidths.size(), info->colCount());
      ASSERT_EQ(sb.rowHeights.size(), info->rowCount());
      uint32_t sw, sh;
      og2test::subbandSize(w, h, 3, s, sw, sh);
      uint32_t total = 0;
      // The column widths must cover the sub-band exactly. The finest HH is 174 wide, which gives
      // four columns of 40 and a last one of 14.
      for (uint32_t c : sb.colWidths) total += c;
      EXPECT_EQ(total, sw);
      EXPECT_EQ(sb.colWidths[0], std::min(40u, sw));
    }
  }
}

// On its own, a metadata section with such a record fails the write. The extractor leaves the
// record out instead, so the sub-band sections that follow the metadata still arrive.
TEST(OG2Extract, ARecordTheMessageCannotCarryLeavesTheGridsIn) {
  uint32_t w, h;
  Served srv(sampleFile(w, h));
  uint64_t bits = 8;
  // The old core is dropped before the metadata it was built from changes.
  srv.core.reset();
  srv.metadata.add(CVIMetadataRecord(CVI_TAG_IMAGE_BITS_PER_SAMPLE, CVIMetadataDataType::Uint64, &bits));
  srv.core.reset(new OG2ExtractorCore(srv.metadata, nullptr, false, srv.file.db.get()));
  Bytes info = bytesOf([&](CVIOStreamInf& s) { return srv.core->writeImageInfo(s) == CV_OK; });
  Reader r(info);
  OG2Msg msg;
  ASSERT_TRUE(msg.read(r.stream));
  EXPECT_EQ(msg.sections().size(), 2 + srv.file.db->subbandCount());
  EXPECT_FALSE(dynamic_cast<const OG2MsgMetadata&>(*msg.sections()[1]).database.has(CVI_TAG_IMAGE_BITS_PER_SAMPLE));
}

// Each group names a sub-band and the blocks whose headers are wanted; the entry of tiles at the
// same index lists tiles per block. The sub-band section goes first because the block sections
// after it refer to it. tiles needs at least as many entries as groups.
Bytes request(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& groups,
              const std::vector<std::vector<std::pair<uint32_t, std::vector<uint32_t>>>>& tiles) {
  OG2Msg m;
  for (size_t g = 0; g < groups.size(); ++g) {
    OG2MsgBlksNeed* need = new OG2MsgBlksNeed(2, groups[g].first);
    need->list = groups[g].second;
    m.add(std::unique_ptr<OG2MsgSec>(need));
    for (const auto& t : tiles[g]) {
      OG2MsgBlksNeed* sec = new OG2MsgBlksNeed(1, t.first);
      sec->list = t.second;
      m.add(std::unique_ptr<OG2MsgSec>(sec));
    }
  }
  return bytesOf([&](CVIOStreamInf& s) { return m.write(s); });
}

TEST(OG2Extract, BlockRepliesCarryTheFilesBytes) {
  uint32_t w, h;
  Encryption key;
  key.setKey("C0FFEE00C0FFEE00C0FFEE00C0FFEE00C0FFEE00");
  og2test::Image img = sampleImage(w, h);
  // The cast gives both list elements the same type, which the loop needs to deduce it.
  for (Encryption* cipher : {(Encryption*)nullptr, &key}) {
    img.cipher = cipher;
    Served srv(og2test::write(img), cipher);
    ASSERT_EQ(srv.file.status, CV_OK);
    OG2DBInfo& db = *srv.file.db;
    OG2SubbandInfo& sb = *db.subband(9);  // finest HH: 174 x 176, 5 x 5 blocks
    ASSERT_EQ(sb.colCount(), 5u);
    // A 40 x 40 block holds 3 x 5 tiles of 16 x 8, so tile 14 is the last of block 7. Block 6 and
    // the block of sub-band 0 have tiles but no headers requested.
    Bytes req = request({{9, {0, 7}}, {0, {}}}, {{{0, {0, 1, 2}}, {6, {3}}, {7, {0, 14}}}, {{0, {1}}}});
    Reader in(req);
    std::unique_ptr<CVIODynamicMemStream> out(openDynamicMemStream());
    ASSERT_EQ(srv.core->answerRequest(in.stream, *out), CV_OK);
    Reader back(Bytes(out->getBuffer(), out->getBuffer() + out->getLength()));
    OG2Msg reply;
    // The reply has no image properties section, so the band count is set before reading.
    reply.setBandCount(1);
    ASSERT_TRUE(reply.read(back.stream));
    // Index 9, headers of 0 and its 3 tiles, index 6 and its tile, headers
    // of 7 and its 2 tiles, index 0, its tile (no headers asked).
    std::vector<int> types;
    for (const auto& s : reply.sections()) types.push_back(s->type());
    EXPECT_EQ(types, std::vector<int>({6, 10, 11, 11, 11, 7, 11, 10, 11, 11, 6, 7, 11}));
    // Fetches a tile straight from the database to compare with the reply. The bytes are copied
    // into the result before keep frees the block, which it does only when the call handed over
    // ownership. The two bytes added to tileLength are part of what the reply carries.
    auto direct = [&](OG2SubbandInfo& info, int32_t block, uint32_t tile) {
      OG2BlockBands* bands = nullptr;
      bool owned = false;
      EXPECT_EQ(info.getBlockBands(block, bands, owned), CV_OK);
      std::unique_ptr<OG2BlockBands> keep(owned ? bands : nullptr);
      const uint8_t* data = nullptr;
      EXPECT_EQ(bands->bands[0]->readTile(tile, data), CV_OK);
      return Bytes(data, data + bands->bands[0]->tileLength(tile) + 2);
    };
    const OG2MsgRecData& t1 = dynamic_cast<const OG2MsgRecData&>(*reply.sections()[3]);
    EXPECT_EQ(t1.tile, 1u);
    EXPECT_EQ(t1.bands[0], direct(sb, 0, 1));
    const OG2MsgRecData& t14 = dynamic_cast<const OG2MsgRecData&>(*reply.sections()[9]);
    EXPECT_EQ(t14.bands[0], direct(sb, 7, 14));
    const OG2MsgRecData& ll = dynamic_cast<const OG2MsgRecData&>(*reply.sections()[12]);
    EXPECT_EQ(ll.bands[0], direct(*db.subband(0), 0, 1));
    // Band headers as stored: enciphered when the image is locked.
    const OG2MsgBigBlkData& hdr = dynamic_cast<const OG2MsgBigBlkData&>(*reply.sections()[7]);
    EXPECT_EQ(hdr.block, 7u);
    ASSERT_EQ(hdr.bands.size(), 1u);
    OG2BlockBands* bands = nullptr;
    bool owned = false;
    ASSERT_EQ(sb.getBlockBands(7, bands, owned), CV_OK);
    std::unique_ptr<OG2BlockBands> keep(owned ? bands : nullptr);
    FileBand& fb = static_cast<FileBand&>(*bands->bands[0]);
    EXPECT_EQ(hdr.bands[0].step, fb.quantizationStep());
    uint32_t bandAt = 0;
    {
      // The stored counts are at the band's offset + 2.
      const Bytes& file = srv.file.bytes;
      // Finds the band in the raw file without the reader's help. The big-endian offset of
      // sub-band 9 is at byte 23 + 4 * 9 = 59; past it, 8 bytes and seven block entries of 20
      // bytes are skipped to reach the entry of block 7, which starts with the band's offset.
      uint32_t rec = (uint32_t)file[23 + 4 * 9] << 24 | (uint32_t)file[24 + 4 * 9] << 16 |
                     (uint32_t)file[25 + 4 * 9] << 8 | file[26 + 4 * 9];
      rec += 8 + 7 * 5 * 4;
      bandAt = (uint32_t)file[rec] << 24 | (uint32_t)file[rec + 1] << 16 | (uint32_t)file[rec + 2] << 8 | file[rec + 3];
      EXPECT_EQ(std::memcmp(hdr.bands[0].counts, &file[bandAt + 2], 16), 0);
      // The database returns the counts in plain form, so they equal the stored ones only when
      // there is no cipher.
      EXPECT_EQ(std::memcmp(hdr.bands[0].counts, fb.codeLengthCounts(), 16) == 0, cipher == nullptr);
    }
    uint8_t plain[16];
    // Decryption works in place, so it runs on a copy and leaves the section's bytes as received.
    std::memcpy(plain, hdr.bands[0].counts, 16);
    if (cipher) {
      ASSERT_EQ(cipher->decrypt(plain, 16), CV_OK);
    }
    EXPECT_EQ(std::memcmp(plain, fb.codeLengthCounts(), 16), 0);
  }
}

TEST(OG2Extract, RequestsBeyondTheImageAreRefused) {
  uint32_t w, h;
  Served srv(sampleFile(w, h));
  ASSERT_EQ(srv.file.status, CV_OK);
  // The grid has 5 x 5 = 25 cells numbered from 0, so this number is the first one outside it.
  // Sub-band 10 and tile 15 below are likewise the first beyond their ranges.
  const uint32_t cells = srv.file.db->subband(9)->rowCount() * srv.file.db->subband(9)->colCount();
  struct Case {
    const char* name;
    Bytes req;
    CV_STATUS want;
    size_t replyBytes;  // when answered
  };
  Bytes garbage = {0xFF, 1, 0, 0};
  // An unreadable request is answered with an empty message, the 20 bytes of header and trailer,
  // whereas a readable one that points outside the image fails. An absent sub-band is no error and
  // gets 33 bytes.
  const Case cases[] = {
      {"a type-9 section first", request({}, {}), CV_OK, 20},
      {"unreadable request", garbage, CV_OK, 20},
      {"sub-band beyond 3L", request({{10, {}}}, {{}}), CV_OG2MSG_FAILED, 0},
      {"block cell beyond the grid", request({{9, {}}}, {{{cells, {0}}}}), CV_OG2MSG_FAILED, 0},
      {"tile beyond the band", request({{9, {}}}, {{{0, {15}}}}), CV_OG2MSG_FAILED, 0},
      {"an absent sub-band", request({{2, {4}}}, {{{4, {0}}}}), CV_OK, 20 + 6 + 7},
  };
  for (const Case& c : cases) {
    Bytes req = c.req;
    // request() puts a sub-band section before the block sections, so a block section standing
    // first is built by hand. The expected status for it is set below, not taken from the table.
    if (std::string(c.name) == "a type-9 section first") {
      OG2Msg m;
      m.add(std::unique_ptr<OG2MsgSec>(new OG2MsgBlksNeed(1, 0)));
      req = bytesOf([&](CVIOStreamInf& s) { return m.write(s); });
    }
    Reader in(req);
    std::unique_ptr<CVIODynamicMemStream> out(openDynamicMemStream());
    CV_STATUS st = srv.core->answerRequest(in.stream, *out);
    if (std::string(c.name) == "a type-9 section first") {
      EXPECT_EQ(st, CV_OG2MSG_FAILED) << c.name;
      continue;
    }
    EXPECT_EQ(st, c.want) << c.name;
    if (st == CV_OK) {
      EXPECT_EQ(out->getLength(), c.replyBytes) << c.name;
    }
  }
}

}  // namespace
