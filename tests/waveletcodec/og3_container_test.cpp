// The generation-3 container: packet headers, packet bodies, the packet
// database and the plane data layouts, on byte vectors and on fixtures
// written by tests/waveletcodec/fixtures/make_fixtures.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imagepipeline/readers/CVIMetadataClassical.h"
#include "waveletcodec/og3/OG3PacketDB.h"
#include "waveletcodec/og3/OG3PlaneData.h"

using namespace Corvane;

namespace {

typedef std::vector<uint8_t> Bytes;

// A file that can't be opened is recorded as a test failure but doesn't stop the run: the reader
// then yields an empty vector, and the caller's ASSERT on reading the database is what ends that
// test.
Bytes loadFixture(const char* name) {
  std::string path = std::string(CV_SOURCE_DIR) + "/tests/waveletcodec/fixtures/" + name;
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A readable memory stream over a copy of the bytes.
struct MemIn {
  // Declared before stream, so it is destroyed after it; the stream is set up on this buffer, not
  // on the caller's vector.
  Bytes data;
  CVIOMemStream stream;
  explicit MemIn(const Bytes& b) : data(b) {
    // The extra byte gives data() an address even for an empty input. It is not part of the
    // stream, because the length passed to initialize is that of b: five input bytes make a buffer
    // of six and a stream of five.
    data.push_back(0);
    stream.initialize(data.data(), (uint32_t)b.size());
    stream.open();
  }
};

struct MemOut {
  CVIODynamicMemStream stream;
  MemOut() {
    stream.initialize(256, 1.5f);
    stream.open();
  }
  // Copies what has been written so far, so the result stays usable after more writes or after the
  // stream is gone.
  Bytes bytes() const { return Bytes(stream.getBuffer(), stream.getBuffer() + stream.getLength()); }
};

// The image that basic.bin describes: 16 by 32 samples, two levels, blocks of 8 and two slots per
// band. Planes of this image have 26 chunk positions, which the sequences below count from 0 to
// 25.
OG3ImageInfo fixtureInfo() { return OG3ImageInfo(1, 2, 16, 32, 8, 1, 2, 5, 0, 255, 1, 1, 1); }

// Loads entry i through the database and narrows it to P. A failed load is recorded without ending
// the test, and a packet of another class gives null, so callers that can't rule this out must
// check the pointer. Callers don't free the result.
template <class P>
P* packetAt(OG3PacketDB& db, size_t i) {
  DBObject* o = nullptr;
  EXPECT_EQ(db.entry(i)->getObject(o), CV_OK) << "entry " << i;
  return dynamic_cast<P*>(o);
}

// A chunk reduced to plain values, so that planes stored in different layouts can be compared with
// one expected list.
struct FoundChunk {
  uint64_t seq;
  Bytes payload;
  uint16_t word;
  bool f;
  bool operator==(const FoundChunk& o) const {
    return seq == o.seq && payload == o.payload && word == o.word && f == o.f;
  }
};

// Lets gtest print a failed comparison. It must stay in the namespace of FoundChunk to be found by
// argument lookup, and it shows the payload's size in place of its bytes.
std::ostream& operator<<(std::ostream& os, const FoundChunk& c) {
  return os << "{seq " << c.seq << ", " << c.payload.size() << " bytes, word " << c.word << ", F " << c.f << "}";
}

// Scans a plane and reads every chunk; seq numbers are positions in the walk.
CV_STATUS scanAll(CVIOStreamInf& s, const OG3PlaneGeometry& geo, std::vector<FoundChunk>& out) {
  // The iterator lists the positions in coding order first. Scan results carry a position but no
  // number, so this list is what turns them into the seq values that the tests expect.
  OG3PlaneDescIter it;
  if (!it.init(*geo.info, geo.ordering)) return CV_OG3_BAD_ARGUMENT;
  std::vector<OG3ChunkPos> walk;
  for (it.reset(); !it.atEnd(); it.next()) walk.push_back(it.pos());
  std::vector<OG3ChunkLocation> locs;
  // The callback just stores the locations. The scan and readChunk work on the same stream, so the
  // chunks are read after the scan has ended.
  CV_STATUS st = scanPlane(s, geo, [&](const OG3ChunkLocation& l) {
    locs.push_back(l);
    return CV_OK;
  });
  if (st != CV_OK) return st;
  for (const OG3ChunkLocation& l : locs) {
    SubblockChunk c;
    st = readChunk(s, geo, l, c);
    if (st != CV_OK) return st;
    // A position that the walk doesn't contain leaves seq at walk.size(), for example 26 for the
    // fixture image, which no expected sequence holds, so the comparison fails and no index goes
    // out of range.
    uint64_t seq = 0;
    while (seq < walk.size() && !(walk[seq] == l.pos)) ++seq;
    out.push_back({seq, Bytes(c.payload(), c.payload() + c.length()), c.word(), c.fBit()});
  }
  return CV_OK;
}

// Forty bytes is more than the 31 that fit in a one-byte chunk header, so a plane with this
// payload also exercises the two-byte form, 0xA8 0x01.
Bytes range40() {
  Bytes b(40);
  for (int i = 0; i < 40; ++i) b[i] = (uint8_t)i;
  return b;
}

// Gaps in seq are absent chunks: positions 1 to 3 and 5 to 24 here. The last chunk sits at 25, the
// end of the plane, so a walk that loses or adds a position anywhere before it shows up.
const std::vector<FoundChunk> kSeqA = {
    {0, {'a', 'b', 'c'}, 0x0102, false}, {4, range40(), 7, true}, {25, {'Z'}, 0xFFFF, false}};
const std::vector<FoundChunk> kSeqB = {{5, {1, 2}, 9, false}, {25, {'e', 'n', 'd', '!'}, 10, true}};

}  // namespace

// ---------------------------------------------------------------------------
// Packet headers
// ---------------------------------------------------------------------------

TEST(OG3PacketHeader, WrittenBytesAndRoundTrip) {
  // The prefix is a kind byte, a flag byte, then the fields that are not zero. Bits 6-7 of the
  // flag byte give the width of key1 and bits 4-5 that of key2, with codes 0 to 3 for 0, 1, 2 and
  // 4 bytes; bit 3 announces auxId, bit 2 imageId, and the low two bits the length's width. Key1
  // 300 is 0x012C, so code 2 and an 8-byte length make 0x83. Bit 6 of the kind byte announces the
  // two version bytes, as in 0x44.
  struct Case {
    int32_t kind;
    uint32_t key1, key2;
    int32_t imageId;
    uint32_t auxId;
    uint8_t major, minor;
    Bytes prefix;  // bytes before the 8-byte length
  } cases[] = {
      {2, 300, 0, 0, 0, 0, 0, {0x02, 0x83, 0x01, 0x2C}},
      {2, 300, 0, 5, 0, 0, 0, {0x02, 0x87, 0x01, 0x2C, 0, 0, 0, 5}},
      {1, 0, 0, 0, 0, 0, 0, {0x01, 0x03}},
      {4, 0, 0, 1, 0, 0, 1, {0x44, 0x07, 0, 0, 0, 1, 0, 1}},
      {2, 255, 70000, 0, 0xA1B2C3D4, 0, 0, {0x02, 0x7B, 0xFF, 0x00, 0x01, 0x11, 0x70, 0xA1, 0xB2, 0xC3, 0xD4}},
  };
  for (const Case& c : cases) {
    OG3PacketType t(c.kind, c.key1, c.key2, c.imageId);
    t.auxId = c.auxId;
    t.majorVersion = c.major;
    t.minorVersion = c.minor;
    MemOut out;
    CVIOBigEndianWriter w(&out.stream);
    int64_t lengthPos = 0;
    ASSERT_EQ(t.writeHeader(w, lengthPos), CV_OK);
    Bytes expected = c.prefix;
    // Until patchLength runs, the 8-byte length field holds this placeholder. It always takes
    // eight bytes when written, because the body's size is not known yet.
    expected.insert(expected.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(out.bytes(), expected) << "key1 " << c.key1;
    // lengthPos points at the length field, not past it, whereas headerLength counts the field
    // too. For the first case these are 4 and 12.
    EXPECT_EQ(lengthPos, (int64_t)c.prefix.size());
    EXPECT_EQ(t.headerLength(), (int64_t)expected.size());
    ASSERT_EQ(t.patchLength(w, lengthPos, 0x0102), CV_OK);
    MemIn in(out.bytes());
    OG3PacketType back;
    CVIOBigEndianReader r(&in.stream);
    uint64_t len = 0;
    ASSERT_EQ(back.readHeader(r, len), CV_OK);
    EXPECT_EQ(len, 0x0102u);
    EXPECT_EQ(back.kind, c.kind);
    EXPECT_EQ(back.key1, c.key1);
    EXPECT_EQ(back.key2, c.key2);
    EXPECT_EQ(back.imageId, c.imageId);
    EXPECT_EQ(back.auxId, c.auxId);
    EXPECT_EQ(back.minorVersion, c.minor);
    // The reader remembers how long the header was in the stream. Headers read from a file may use
    // a narrower length field than the writer's eight bytes, so this can't be derived from
    // headerLength in general.
    EXPECT_EQ(back.storedHeaderLength, (int64_t)expected.size());
    EXPECT_TRUE(back.positionKnown);
  }
}

TEST(OG3PacketHeader, ForbiddenKindBitsAndShortHeaders) {
  // 0x84: bit 7 set. The whole header (key1 of 2 bytes, 1-byte length) is
  // consumed before 2006.
  MemIn in(Bytes{0x84, 0x80 | 0x00, 0x12, 0x00, 0x09});
  OG3PacketType t;
  CVIOBigEndianReader r(&in.stream);
  uint64_t len = 0;
  EXPECT_EQ(t.readHeader(r, len), CV_OG3_BAD_VERSION);
  EXPECT_EQ(in.stream.tell(), 5);
  EXPECT_EQ(len, 9u);
  // Bits 4, 5 and 7 are tried one at a time. Bit 6 is not in the list because it is legal and
  // announces version bytes.
  for (uint8_t kb : {0x10, 0x20, 0x80}) {
    MemIn m(Bytes{kb, 0x00, 0x00});
    CVIOBigEndianReader rr(&m.stream);
    EXPECT_EQ(OG3PacketType().readHeader(rr, len), CV_OG3_BAD_VERSION) << (int)kb;
  }
  // Each input ends inside a different field: before the kind byte, before the flag byte, three
  // bytes into an 8-byte length, one byte short of versions plus length, and three bytes into a
  // 4-byte key1.
  const Bytes truncated[] = {{}, {0x01}, {0x01, 0x03, 0, 0, 0}, {0x41, 0x00, 0x00}, {0x01, 0xC0, 0, 0, 0}};
  for (const Bytes& b : truncated) {
    MemIn m(b);
    CVIOBigEndianReader rr(&m.stream);
    EXPECT_EQ(OG3PacketType().readHeader(rr, len), CV_OG3_READ) << b.size();
  }
}

TEST(OG3PacketHeader, Matching) {
  // A key of 0xFFFFFFFF and an imageId of -1 match any value, and they do so on whichever side of
  // the comparison they stand. The packet other differs from meta in key1, 3 against 1, and that
  // alone decides the mismatch.
  OG3PacketType meta(2, 1, 0, 4), anyMeta(2, 0xFFFFFFFFu, 0xFFFFFFFFu, -1), other(2, 3, 0, 4);
  other.auxId = 9;
  EXPECT_TRUE(meta.matches(anyMeta));
  EXPECT_TRUE(anyMeta.matches(meta));
  EXPECT_FALSE(meta.matches(other));
  OG3PacketType same(2, 1, 0, 4);
  same.auxId = 77;
  same.majorVersion = 3;
  EXPECT_TRUE(meta.matches(same));  // auxId and versions are not compared
}

// ---------------------------------------------------------------------------
// Databases
// ---------------------------------------------------------------------------

TEST(OG3PacketDB, SignatureRevisions) {
  // The revision is the eighth and last byte of the signature. A file that ends there is a valid
  // database with no entries, while 117 is refused even though the higher 200 is accepted, so the
  // check is not a simple upper bound.
  struct {
    uint8_t rev;
    CV_STATUS expected;
  } cases[] = {{116, CV_OK}, {113, CV_OK}, {115, CV_OK}, {200, CV_OK}, {117, CV_OG3_BAD_VERSION}};
  for (auto& c : cases) {
    MemIn in(Bytes{'o', 'v', 'r', 'm', 3, 0, 26, c.rev});
    OG3PacketDB db;
    CVIOBigEndianReader r(&in.stream);
    EXPECT_EQ(db.read(r), c.expected) << (int)c.rev;
    EXPECT_EQ(db.size(), 0u);
  }
  // Seven of the eight signature bytes: a read error, not a version error.
  MemIn shortSig(Bytes{'o', 'v', 'r', 'm', 3, 0, 26});
  OG3PacketDB db;
  CVIOBigEndianReader r(&shortSig.stream);
  EXPECT_EQ(db.read(r), CV_OG3_READ);
}

TEST(OG3PacketDB, BasicFixture) {
  Bytes file = loadFixture("basic.bin");
  // read() builds the index, and packet bodies are loaded later from this same stream, so the
  // stream has to stay open for as long as entries are fetched from the database.
  MemIn in(file);
  OG3PacketDB db;
  CVIOBigEndianReader r(&in.stream);
  ASSERT_EQ(db.read(r), CV_OK);
  ASSERT_EQ(db.size(), 6u);
  // Kinds 0 and 9 are indexed like the others. Whether a class exists for a kind matters first
  // when the entry is loaded, at the end of this test.
  const int32_t kinds[] = {1, 2, 2, 4, 0, 9};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<OG3PacketType*>(db.entry(i)->type())->kind, kinds[i]);

  // A freshly indexed database writes back the same bytes.
  {
    // No entry has been loaded at this point, so this write must carry over the stored bytes of
    // each packet. The same comparison is repeated below, once packets have been turned into
    // objects.
    MemOut out;
    CVIOBigEndianWriter w(&out.stream);
    ASSERT_EQ(db.write(w), CV_OK);
    EXPECT_EQ(out.bytes(), file);
  }

  OG3HeaderPacket* h = packetAt<OG3HeaderPacket>(db, 0);
  ASSERT_TRUE(h && h->info);
  const OG3ImageInfo& info = *h->info;
  EXPECT_EQ(info.width, 16u);
  EXPECT_EQ(info.height, 32u);
  EXPECT_EQ(info.levels, 2);
  EXPECT_EQ(info.blockSize, 8);
  EXPECT_EQ(info.slotsPerBand, 2);
  EXPECT_EQ(info.sampleType, 5u);
  EXPECT_EQ(info.rangeMax, 255);
  EXPECT_EQ(info.formatCode(), 4u);
  EXPECT_EQ(info.reservedWord(), 0u);
  EXPECT_EQ(info.reservedByte(), 0u);
  EXPECT_EQ(info.distortionRecords, 1u);
  EXPECT_EQ(info.locked, 0);
  EXPECT_EQ(info.extract, 0);
  EXPECT_EQ(h->flags, 0x6u);

  // Metadata: an empty classical block and a georeferencing record.
  OG3MetadataPacket* m1 = packetAt<OG3MetadataPacket>(db, 1);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->data.size(), 74u);
  MemIn block(m1->data);
  CVIMetadataDatabase md;
  EXPECT_EQ(CVIMetadataClassicalReader(&md, &block.stream).read(), CV_OK);
  EXPECT_EQ(md.getRecordCount(), 0u);
  OG3MetadataPacket* m3 = packetAt<OG3MetadataPacket>(db, 2);
  MemIn geo(m3->data);
  OG3GeoPixelRecord rec;
  // Reading the record needs the colour model of the image, so the header packet has to be loaded
  // before this metadata can be interpreted.
  ASSERT_EQ(rec.read(geo.stream, info.colorModel), CV_OK);
  EXPECT_EQ(rec.geo[0], 500000.5);
  EXPECT_EQ(rec.geo[5], -1.0);

  OG3PlanesetPacket* ps = packetAt<OG3PlanesetPacket>(db, 3);
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->ordering, 1);
  EXPECT_EQ(ps->layout, 2);
  EXPECT_EQ(ps->chunkCount, 3u);
  EXPECT_TRUE(ps->currentForm());
  std::vector<FoundChunk> chunks;
  // The geometry takes its sizes from the header and its layout from the planeset packet; the
  // chunk payloads themselves come from the file's stream.
  ASSERT_EQ(scanAll(in.stream, OG3PlaneGeometry::of(info, *ps), chunks), CV_OK);
  EXPECT_EQ(chunks, kSeqA);

  OG3UnknownPacket* op = packetAt<OG3UnknownPacket>(db, 4);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->descriptor().key1, 300u);
  EXPECT_EQ(op->data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
  DBObject* none = nullptr;
  // A kind without a class fails to load, yet the entry stays in the database and its bytes are
  // still written out below.
  EXPECT_EQ(db.entry(5)->getObject(none), CV_OG3_BAD_CONTEXT);

  // Loaded packets that cannot serialise themselves keep their stored bytes.
  MemOut again;
  CVIOBigEndianWriter w2(&again.stream);
  ASSERT_EQ(db.write(w2), CV_OK);
  EXPECT_EQ(again.bytes(), file);
}

TEST(OG3PacketDB, InterleavedLegacyAndBlockFixtures) {
  // legacy.bin and blocks.bin expect the same list as basic.bin: neither the older header form nor
  // layout 3 may change what a scan finds. interleaved.bin has its own list.
  struct {
    const char* file;
    uint32_t planesetEntry;
    uint32_t layout;
    bool current;
    const std::vector<FoundChunk>* expected;
  } cases[] = {
      {"interleaved.bin", 1, 0, true, &kSeqB},
      {"legacy.bin", 1, 2, false, &kSeqA},
      {"blocks.bin", 1, 3, true, &kSeqA},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes file = loadFixture(c.file);
    MemIn in(file);
    OG3PacketDB db;
    CVIOBigEndianReader r(&in.stream);
    ASSERT_EQ(db.read(r), CV_OK);
    OG3HeaderPacket* h = packetAt<OG3HeaderPacket>(db, 0);
    OG3PlanesetPacket* ps = packetAt<OG3PlanesetPacket>(db, c.planesetEntry);
    ASSERT_TRUE(h && ps);
    EXPECT_EQ((uint32_t)ps->layout, c.layout);
    EXPECT_EQ(ps->currentForm(), c.current);
    std::vector<FoundChunk> chunks;
    ASSERT_EQ(scanAll(in.stream, OG3PlaneGeometry::of(*h->info, *ps), chunks), CV_OK);
    EXPECT_EQ(chunks, *c.expected);
    // Rewritten in the writer's header form, the database reads back equal.
    MemOut out;
    CVIOBigEndianWriter w(&out.stream);
    ASSERT_EQ(db.write(w), CV_OK);
    MemIn again(out.bytes());
    OG3PacketDB db2;
    CVIOBigEndianReader r2(&again.stream);
    ASSERT_EQ(db2.read(r2), CV_OK);
    // The number of entries is checked first, since the loop uses one index for both databases.
    ASSERT_EQ(db2.size(), db.size());
    for (size_t i = 0; i < db.size(); ++i) {
      OG3Packet* a = packetAt<OG3Packet>(db, i);
      OG3Packet* b = packetAt<OG3Packet>(db2, i);
      ASSERT_TRUE(a && b);
      if (a->kind() != OG3_PACKET_PLANESET) {
        EXPECT_TRUE(a->isEqual(*b)) << i;  // plane data moves
      }
    }
  }
  // The interleaved fixture: an extract header with two removed levels over
  // the whole image, an auxId, and a last packet that runs to the end.
  Bytes file = loadFixture("interleaved.bin");
  MemIn in(file);
  OG3PacketDB db;
  CVIOBigEndianReader r(&in.stream);
  ASSERT_EQ(db.read(r), CV_OK);
  ASSERT_EQ(db.size(), 3u);
  OG3HeaderPacket* h = packetAt<OG3HeaderPacket>(db, 0);
  EXPECT_EQ(h->info->extract, 1);
  EXPECT_EQ(h->info->removedLevels, 2);
  // The corners are inclusive, so a 16 by 32 image ends at 15 and 31.
  EXPECT_EQ(h->info->region, (OG3Rect{0, 0, 15, 31}));
  EXPECT_EQ(h->descriptor().auxId, 0x11223344u);
  // The version array holds the four signature bytes after the letters, which puts the revision at
  // index 3.
  EXPECT_EQ(db.version.bytes[3], 113);
  OG3UnknownPacket* tail = packetAt<OG3UnknownPacket>(db, 2);
  EXPECT_EQ(tail->data, (Bytes{'t', 'a', 'i', 'l', ' ', 'b', 'y', 't', 'e', 's'}));
}

namespace {

struct Recorder : CVIProgressDelegate, CVIInterruptDelegate {
  std::vector<float> reports;
  int checks = 0;
  int stopAt = -1;
  CV_STATUS report(float f) override {
    reports.push_back(f);
    return CV_OK;
  }
  // The count goes up before it is compared, so stopAt 2 lets the first check pass and interrupts
  // at the second. The default of -1 is never reached by counting up from 1.
  CV_STATUS check() override { return ++checks == stopAt ? CV_OG3_INTERRUPT : CV_OK; }
};

struct MetaDelegate : DBIndirectStreamDelegate {
  // Counts delegates between construction and destruction, which shows whether a cloned entry
  // shares its delegate or makes another.
  static int alive;
  Bytes block;
  explicit MetaDelegate(Bytes b) : block(std::move(b)) { ++alive; }
  ~MetaDelegate() override { --alive; }
  // The body is a 4-byte big-endian count followed by that many bytes, the form OG3MetadataPacket
  // reads: {1, 2, 3} becomes 00 00 00 03 01 02 03. The packet header is not written here.
  CV_STATUS writeBody(CVIOStreamInf& s) override {
    CVIOBigEndianWriter w(&s);
    return w.writeUint32((uint32_t)block.size()) && w.writeBytes(block.data(), (uint32_t)block.size())
               ? CV_OK
               : CV_OG3_WRITE;
  }
};
int MetaDelegate::alive = 0;

struct PlanesetDelegate : DBIndirectStreamDelegate {
  std::vector<OG3PlaneEntry> entries;
  // Writes the body alone; the version in the packet type given to addIndirect has to suit the
  // form chosen here.
  CV_STATUS writeBody(CVIOStreamInf& s) override {
    CVIOBigEndianWriter w(&s);
    return writePlanesetBody(w, OG3_ORDERING_PIPE, OG3_LAYOUT_DATA_FIRST, true, 0, entries);
  }
};

}  // namespace

TEST(OG3PacketDB, WriterRoundTripQueriesProgressAndIndirectEntries) {
  OG3PacketDB db;
  OG3ImageInfo info = fixtureInfo();
  // Set to match basic.bin, whose header reads back with one distortion record; the byte
  // comparison further down needs the two headers alike.
  info.distortionRecords = 1;
  auto* header = new OG3HeaderPacket(new OG3PacketType(OG3_PACKET_HEADER, 0, 0, 1));
  header->setImageInfo(info);
  ASSERT_EQ(db.addObject(header), CV_OK);
  ASSERT_EQ(db.addIndirect(OG3PacketType(OG3_PACKET_METADATA, 1, 0, 1), std::make_shared<MetaDelegate>(Bytes{1, 2, 3})),
            CV_OK);
  ASSERT_EQ(db.addIndirect(OG3PacketType(OG3_PACKET_METADATA, 3, 0, 1), std::make_shared<MetaDelegate>(Bytes{0})),
            CV_OK);
  auto planes = std::make_shared<PlanesetDelegate>();
  // The runs add up to the whole plane: 1 + 3 + 1 + 20 + 1 = 26 positions. The three chunks land
  // at 0, 4 and 25, which are the positions in kSeqA.
  planes->entries = {OG3PlaneEntry::chunk({'a', 'b', 'c'}, 0x0102), OG3PlaneEntry::absent(3),
                     OG3PlaneEntry::chunk(range40(), 7, true), OG3PlaneEntry::absent(20),
                     OG3PlaneEntry::chunk({'Z'}, 0xFFFF)};
  OG3PacketType psType(OG3_PACKET_PLANESET, 0, 0, 1);
  // Version 0.1 makes the header writer set bit 6 of the kind byte and add the two version bytes;
  // 0.0 would leave both out.
  psType.minorVersion = 1;
  ASSERT_EQ(db.addIndirect(psType, planes), CV_OK);

  // Cloning an indirect entry shares its delegate: both copies die cleanly.
  {
    std::unique_ptr<DBObjectProxy> copy(db.entry(1)->clone(&db));
    ASSERT_TRUE(copy);
    // Two is one delegate for each of the two metadata entries. A deep copy would make it three,
    // and a delegate freed along with the clone would leave one afterwards.
    EXPECT_EQ(MetaDelegate::alive, 2);
  }
  EXPECT_EQ(MetaDelegate::alive, 2);

  Recorder rec;
  db.setProgressDelegate(&rec);
  db.setInterruptDelegate(&rec);
  MemOut out;
  CVIOBigEndianWriter w(&out.stream);
  ASSERT_EQ(db.write(w), CV_OK);
  // Four entries give five reports: the share done before each entry, then 1. Quarters are exact
  // in binary, so the floats can be compared for equality.
  EXPECT_EQ(rec.reports, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
  // The writer's own files pass the decoder's check of the reserved fields,
  // and the data-first plane is the fixture's byte for byte.
  Bytes bytes = out.bytes();
  Bytes fixture = loadFixture("basic.bin");
  // The header packet follows the 8-byte signature. Its own header takes 14 bytes: kind, flags, a
  // 4-byte imageId and the 8-byte length. The comparison covers these and the first 40 bytes of
  // the body.
  const size_t headerStart = 8, headerBodyStart = 8 + 14;
  EXPECT_EQ(Bytes(bytes.begin() + headerStart, bytes.begin() + headerBodyStart + 40),
            Bytes(fixture.begin() + headerStart, fixture.begin() + headerBodyStart + 40));

  MemIn in(bytes);
  OG3PacketDB back;
  CVIOBigEndianReader r(&in.stream);
  ASSERT_EQ(back.read(r), CV_OK);
  ASSERT_EQ(back.size(), 4u);
  OG3HeaderPacket* h = packetAt<OG3HeaderPacket>(back, 0);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->isEqual(*header));
  EXPECT_EQ(h->info->reservedWord(), 0u);
  EXPECT_EQ(h->info->reservedByte(), 0u);
  EXPECT_EQ(h->info->formatCode(), 4u);

  // Queries: two metadata packets match a wildcard.
  DBObject* one = nullptr;
  OG3PacketType anyMeta(OG3_PACKET_METADATA, 0xFFFFFFFFu, 0xFFFFFFFFu, 1);
  // With two candidates findPacket still returns CV_OK but leaves the pointer null, so the status
  // alone doesn't tell a caller that a packet was found. findPackets returns them in the order of
  // the entries.
  EXPECT_EQ(back.findPacket(anyMeta, one), CV_OK);
  EXPECT_EQ(one, nullptr);
  std::vector<DBObject*> both;
  ASSERT_EQ(back.findPackets(anyMeta, both), CV_OK);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(static_cast<OG3MetadataPacket*>(both[0])->data, (Bytes{1, 2, 3}));
  EXPECT_EQ(static_cast<OG3MetadataPacket*>(both[1])->data, (Bytes{0}));
  DBObject* geo = nullptr;
  ASSERT_EQ(back.findPacket(OG3PacketType(OG3_PACKET_METADATA, 3, 0, 1), geo), CV_OK);
  EXPECT_EQ(geo, both[1]);  // loaded once, the same object afterwards

  OG3PlanesetPacket* ps = packetAt<OG3PlanesetPacket>(back, 3);
  std::vector<FoundChunk> chunks;
  ASSERT_EQ(scanAll(in.stream, OG3PlaneGeometry::of(*h->info, *ps), chunks), CV_OK);
  EXPECT_EQ(chunks, kSeqA);

  // Materialising an indirect entry reads the delegate's bytes.
  DBObject* indirect = nullptr;
  // This is the database that was written, not the one read back, so there is no file behind the
  // entry: the object has to be built from what writeBody produces.
  ASSERT_EQ(db.entry(1)->getObject(indirect), CV_OK);
  EXPECT_EQ(static_cast<OG3MetadataPacket*>(indirect)->data, (Bytes{1, 2, 3}));

  // An interrupt ends the write; what was written stays.
  Recorder stop;
  stop.stopAt = 2;
  back.setInterruptDelegate(&stop);
  MemOut partial;
  CVIOBigEndianWriter pw(&partial.stream);
  EXPECT_EQ(back.write(pw), CV_OG3_INTERRUPT);
  // More than the 8-byte signature is present, so part of the packet data went out before the
  // second check stopped the write.
  EXPECT_GT(partial.bytes().size(), 8u);
}

// ---------------------------------------------------------------------------
// Bodies
// ---------------------------------------------------------------------------

namespace {

// Builds an image header packet by hand: a short packet header for image 1, the flags as eight
// big-endian bytes, 32 bytes of fields for a 16 by 32 image, and then extra. The body is 40 bytes
// without extra and 57 with an extract block. It must stay below 256 to fit the one-byte length.
Bytes headerPacket(uint64_t flags, uint8_t format = 4, bool versions = false, Bytes extra = {}) {
  Bytes b = {0x01, 0x04, 0, 0, 0, 1};
  if (versions) b = {0x41, 0x04, 0, 0, 0, 1, 0, 1};
  Bytes body;
  for (int i = 7; i >= 0; --i) body.push_back((uint8_t)(flags >> (8 * i)));
  Bytes fixed = {0, 0, 0, 16, 0, 0, 0, 32, 2, 0, 1, 2, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 255, 1, 1, 1, 0, 0, 0, 0, 0, format};
  body.insert(body.end(), fixed.begin(), fixed.end());
  body.insert(body.end(), extra.begin(), extra.end());
  b.push_back((uint8_t)body.size());
  b[1] &= 0xFC;  // one-byte length
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Puts a signature in front of one packet and loads it as entry 0. The stream is handed to the
// caller through keep, who must delete it after the last use of the database's stream. An error
// may come from indexing or from loading; both arrive as the same return value.
CV_STATUS loadFirst(const Bytes& packetBytes, DBObject*& out, OG3PacketDB& db, MemIn*& keep) {
  Bytes file = {'o', 'v', 'r', 'm', 3, 0, 26, 116};
  file.insert(file.end(), packetBytes.begin(), packetBytes.end());
  // Assigned before the first possible return, so the caller can delete keep whatever the status.
  keep = new MemIn(file);
  CVIOBigEndianReader r(&keep->stream);
  CV_STATUS st = db.read(r);
  if (st != CV_OK) return st;
  if (db.size() == 0) return CV_OG3_INTERNAL;
  return db.entry(0)->getObject(out);
}

// For tests that need just the status. The object belongs to a local database and is gone on
// return, so obj receives null.
CV_STATUS loadStatus(const Bytes& packetBytes, DBObject** obj = nullptr) {
  OG3PacketDB db;
  MemIn* keep = nullptr;
  DBObject* o = nullptr;
  CV_STATUS st = loadFirst(packetBytes, o, db, keep);
  if (obj) *obj = nullptr;
  delete keep;
  return st;
}

}  // namespace

TEST(OG3Bodies, ImageHeaderFlagsAndFields) {
  // Four 4-byte corner values, 0, 0, 15 and 31, and one byte for the removed levels: 17 bytes in
  // total.
  const Bytes extract = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 31, 2};
  // Flags 0x6 are the base, and a case adds bits to them: 0x46 adds bit 6, 0x8006 adds bit 15. Bit
  // 15 calls for the extract block, so setting it without the 17 bytes is a read error. In the
  // reversed rectangle the left edge 9 lies beyond the right edge 3.
  struct {
    const char* what;
    Bytes packet;
    CV_STATUS expected;
  } cases[] = {
      {"defaults", headerPacket(0x6), CV_OK},
      {"bit 0", headerPacket(0x7), CV_OG3_BAD_VERSION},
      {"bit 6", headerPacket(0x46), CV_OG3_BAD_VERSION},
      {"bit 8", headerPacket(0x106), CV_OG3_BAD_VERSION},
      {"bit 18", headerPacket(0x40006), CV_OG3_BAD_VERSION},
      {"bit 63", headerPacket(0x8000000000000006ull), CV_OG3_BAD_VERSION},
      {"bit 17", headerPacket(0x20006), CV_OG3_BAD_VERSION},
      {"bits 7 and 16 allowed", headerPacket(0x10086), CV_OK},
      {"format code 0", headerPacket(0x6, 0), CV_OG3_READ},
      {"format code 6", headerPacket(0x6, 6), CV_OG3_READ},
      {"version bytes", headerPacket(0x6, 4, true), CV_OG3_READ},
      {"extract block missing", headerPacket(0x8006), CV_OG3_READ},
      {"extract", headerPacket(0x8006, 4, false, extract), CV_OK},
      {"extract rectangle reversed",
       headerPacket(0x8006, 4, false, {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 31, 0}), CV_OG3_FORMAT},
  };
  for (auto& c : cases) EXPECT_EQ(loadStatus(c.packet), c.expected) << c.what;

  // Key-index width from bits 4-5, only under bit 3.
  struct {
    // The code in bits 4-5 is not in order of width: 0x1E holds code 1 and means two bytes, 0x2E
    // holds code 2 and means one, 0x3E holds code 3 and means four. In 0x36 bit 3 is clear, so
    // code 3 is ignored and the image is not locked.
    uint64_t flags;
    uint8_t keyWidth, locked;
  } widths[] = {{0x36, 0, 0}, {0x0E, 0, 1}, {0x2E, 1, 1}, {0x1E, 2, 1}, {0x3E, 4, 1}};
  for (auto& k : widths) {
    OG3PacketDB db;
    MemIn* keep = nullptr;
    DBObject* o = nullptr;
    ASSERT_EQ(loadFirst(headerPacket(k.flags), o, db, keep), CV_OK);
    OG3HeaderPacket* h = static_cast<OG3HeaderPacket*>(o);
    EXPECT_EQ(h->info->keyWidth, k.keyWidth) << std::hex << k.flags;
    EXPECT_EQ(h->info->locked, k.locked);
    delete keep;
  }
  // Bit 15 and two removed levels: an extract even over the whole image.
  OG3PacketDB db;
  MemIn* keep = nullptr;
  DBObject* o = nullptr;
  ASSERT_EQ(loadFirst(headerPacket(0x8006, 4, false, extract), o, db, keep), CV_OK);
  OG3HeaderPacket* h = static_cast<OG3HeaderPacket*>(o);
  EXPECT_EQ(h->info->extract, 1);
  EXPECT_EQ(h->info->removedLevels, 2);
  // Written back with bit 17 the packet is complete and reports 2014.
  h->flags |= OG3HeaderPacket::FLAG_BIT17;
  MemOut out;
  CVIOBigEndianWriter w(&out.stream);
  EXPECT_EQ(h->writeBody(w), CV_OG3_INTERNAL);
  // The 40 fixed bytes, the 17 of the extract block and one more byte that bit 17 brings. The
  // error is returned after the last of them is written.
  EXPECT_EQ(out.bytes().size(), 40u + 17 + 1);
  delete keep;
}

TEST(OG3Bodies, LengthsCheckedAgainstPacketAndFile) {
  // The status tells which limit was broken. A count inside a body that exceeds the packet is a
  // format error: length 7 leaves three bytes after the 4-byte count, but n is 4. A body that
  // exceeds the file is a read error. A length of eight 0xFF bytes means that the packet runs to
  // the end of the file, so there the file is the limit for n as well.
  struct {
    const char* what;
    Bytes packet;
    CV_STATUS expected;
  } cases[] = {
      {"metadata n inside", {0x02, 0x40, 1, 6, 0, 0, 0, 2, 7, 8}, CV_OK},
      {"metadata n beyond the packet", {0x02, 0x40, 1, 7, 0, 0, 0, 4, 7, 8, 9}, CV_OG3_FORMAT},
      {"metadata n huge", {0x02, 0x40, 1, 4, 0xFF, 0xFF, 0xFF, 0xF0}, CV_OG3_FORMAT},
      {"metadata body of 2 bytes", {0x02, 0x40, 1, 2, 0, 0}, CV_OG3_FORMAT},
      {"metadata body past the file", {0x02, 0x40, 1, 0x40, 0, 0, 0, 2, 7, 8}, CV_OG3_READ},
      {"metadata to the end, n beyond", {0x02, 0x43, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 9, 1},
       CV_OG3_READ},
      {"opaque past the file", {0x00, 0x02, 0x7F, 0xFF, 0xFF, 0xFF, 1, 2}, CV_OG3_READ},
      {"opaque to the end", {0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, CV_OK},
      {"planeset 0.2", {0x44, 0x00, 0, 2, 10, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, CV_OG3_BAD_VERSION},
      {"planeset 0.0", {0x44, 0x00, 0, 0, 10, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, CV_OK},
      {"planeset 1.0", {0x44, 0x00, 1, 0, 10, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, CV_OG3_BAD_VERSION},
      {"planeset shorter than its preamble", {0x44, 0x00, 0, 1, 3, 1, 2, 0}, CV_OG3_FORMAT},
      {"security kind 4", {0x05, 0x00, 3, 1, 1, 4}, CV_OG3_FORMAT},
      {"security image lock", {0x05, 0x00, 29, 1, 1, 1, 0, 20, 0, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                               15, 16, 17, 18, 19, 20, 0}, CV_OK},
      {"security key record cut", {0x05, 0x00, 8, 1, 1, 2, 3, 4, 0, 20, 0}, CV_OG3_FORMAT},
      {"kind 3 has no class", {0x03, 0x00, 0}, CV_OG3_BAD_CONTEXT},
  };
  for (auto& c : cases) EXPECT_EQ(loadStatus(c.packet), c.expected) << c.what;
}

// ---------------------------------------------------------------------------
// Plane data
// ---------------------------------------------------------------------------

TEST(OG3ChunkHeaders, Vectors) {
  // In the first byte, bit 7 marks data, bit 6 is F, bit 5 says that more bytes follow and the low
  // five bits start the value. Later bytes add seven bits each, lowest first. For 40 the low bits
  // are 8, giving 0x80 + 0x20 + 8 = 0xA8, and 40 >> 5 = 1 follows. For 4096, 4096 >> 5 is 128,
  // which needs two more bytes, 0x80 and 0x01.
  struct {
    bool data, f;
    uint64_t value;
    Bytes bytes;
  } cases[] = {
      {true, false, 31, {0x9F}},        {true, false, 32, {0xA0, 0x01}},  {true, false, 40, {0xA8, 0x01}},
      {true, true, 5, {0xC5}},          {false, false, 3, {0x03}},        {true, false, 0, {0x80}},
      {false, false, 4095, {0x3F, 0x7F}}, {true, false, 4096, {0xA0, 0x80, 0x01}},
  };
  for (auto& c : cases) {
    uint8_t out[8];
    uint32_t n = encodeChunkHeader(c.data, c.f, c.value, out);
    EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.value;
    OG3ChunkHeader h;
    ASSERT_EQ(decodeChunkHeader(c.bytes.data(), c.bytes.size(), true, h), CV_OK);
    EXPECT_EQ(h.data, c.data);
    EXPECT_EQ(h.f, c.f);
    EXPECT_EQ(h.value, c.value);
    EXPECT_EQ(h.bytes, c.bytes.size());
  }
  // Legacy form: 2^26 takes four bytes, the last one 0x80.
  Bytes legacy = {0xA0, 0x80, 0x80, 0x80};
  OG3ChunkHeader h;
  // The fourth byte of this form ends the header and contributes all of its eight bits. The bytes
  // before it hold 5 + 7 + 7 = 19 bits, so 0x80 is shifted by 19 and gives 2^26.
  ASSERT_EQ(decodeChunkHeader(legacy.data(), legacy.size(), false, h), CV_OK);
  EXPECT_EQ(h.value, 1ull << 26);
  EXPECT_EQ(h.bytes, 4u);
  // Faults.
  Bytes skip0 = {0x00}, nine = {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, cut = {0xA0};
  // A skip run of zero would cover no position and is refused, whereas a data chunk of length
  // zero, 0x80, is valid in the table above.
  EXPECT_EQ(decodeChunkHeader(skip0.data(), 1, true, h), CV_OG3_READ);
  EXPECT_EQ(decodeChunkHeader(nine.data(), nine.size(), true, h), CV_OG3_BAD_CONTEXT);
  EXPECT_EQ(decodeChunkHeader(cut.data(), cut.size(), true, h), CV_OG3_READ);
  uint8_t out[8];
  // Eight bytes hold 5 + 7 * 7 = 54 bits, so 2^54 is the first value that doesn't fit. The encoder
  // reports this by returning a length of 0, which callers have to check.
  EXPECT_EQ(encodeChunkHeader(true, false, 1ull << 54, out), 0u);
}

TEST(OG3PlaneData, PlaneOfFiveAbsentChunksAndPositionCounts) {
  // L = 0, one subblock, one band, five bit planes: five positions.
  OG3ImageInfo info(1, 0, 8, 8, 8, 1, 5, 5, 0, 255, 1, 1, 1);
  for (uint32_t layout : {OG3_LAYOUT_INTERLEAVED, OG3_LAYOUT_DATA_FIRST}) {
    // The entries must cover exactly five positions: 4 falls short, 6 overshoots, and 2 + 1 + 2
    // fits. In the last case the run of five completes the plane, so the chunk after it is never
    // reported and the count stays 0.
    struct {
      std::vector<OG3PlaneEntry> entries;
      CV_STATUS expected;
      size_t dataChunks;
    } cases[] = {
        {{OG3PlaneEntry::absent(5)}, CV_OK, 0},
        {{OG3PlaneEntry::absent(4)}, CV_OG3_READ, 0},
        {{OG3PlaneEntry::absent(6)}, CV_OG3_READ, 0},
        {{OG3PlaneEntry::absent(2), OG3PlaneEntry::chunk({1}), OG3PlaneEntry::absent(2)}, CV_OK, 1},
        {{OG3PlaneEntry::absent(5), OG3PlaneEntry::chunk({1})}, CV_OK, 0},  // the scan stops at the plane's end
    };
    for (auto& c : cases) {
      MemOut out;
      CVIOBigEndianWriter w(&out.stream);
      ASSERT_EQ(writePlanesetBody(w, OG3_ORDERING_SUBBAND, layout, false, 0, c.entries), CV_OK);
      Bytes body = out.bytes();
      if (c.entries.size() == 1 && c.entries[0].skip == 5) {
        // The preamble is ten bytes. The data-first layout then stores the index's offset, counted
        // from the start of the body: with no payloads the index follows the 8-byte field
        // directly, at 10 + 8 = 18. The index is the single byte 0x05, a skip run of five.
        Bytes expected = {5, (uint8_t)layout, 0, 0, 0, 0, 0, 0, 0, 0};
        if (layout == OG3_LAYOUT_DATA_FIRST) expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 18});
        expected.push_back(0x05);
        EXPECT_EQ(body, expected);
      }
      MemIn in(body);
      OG3PlaneGeometry g;
      // The geometry borrows the image info, which must outlive it. It is filled in by hand
      // because there is no packet here: the body starts at 0 of the stream and ends with it.
      g.info = &info;
      g.ordering = OG3_ORDERING_SUBBAND;
      g.layout = layout;
      g.planeDataPos = 10;
      g.bodyEnd = (int64_t)body.size();
      size_t n = 0;
      // The comma expression counts the chunk and returns CV_OK, which keeps the scan going.
      EXPECT_EQ(scanPlane(in.stream, g, [&](const OG3ChunkLocation&) { return ++n, CV_OK; }), c.expected);
      if (c.expected == CV_OK) {
        EXPECT_EQ(n, c.dataChunks);
      }
    }
  }
}

TEST(OG3PlaneData, MalformedPlanesAreRefused) {
  OG3ImageInfo info(1, 0, 8, 8, 8, 1, 2, 5, 0, 255, 1, 1, 1);
  // The image has one subblock and two bit planes, so a skip run of 0x02 fills its plane and the
  // defect lies elsewhere in those cases. An index offset must be at least 18, past the preamble
  // and its own field. With the index at exactly 18 there is no room for payloads, so the 2-byte
  // chunk announced by 0x82 would run into the index.
  struct {
    const char* what;
    uint32_t layout;
    Bytes plane;  // after the 10-byte preamble
    CV_STATUS expected;
  } cases[] = {
      {"payload past the body", 0, {0x85, 1, 2}, CV_OG3_READ},
      {"skip run of 0", 0, {0x00}, CV_OG3_READ},
      {"header cut", 0, {0xA0}, CV_OG3_READ},
      {"nine-byte header", 0, {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, CV_OG3_BAD_CONTEXT},
      {"index offset past the body", 2, {0, 0, 0, 0, 0, 0, 1, 0, 0x02}, CV_OG3_READ},
      {"index offset inside its own field", 2, {0, 0, 0, 0, 0, 0, 0, 5, 0x02}, CV_OG3_READ},
      {"payloads overlap the index", 2, {0, 0, 0, 0, 0, 0, 0, 18, 0x82, 0x01}, CV_OG3_READ},
      {"offset field cut", 2, {0, 0, 0}, CV_OG3_READ},
      {"raster block count beyond the data", 3, {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 26, 0x02}, CV_OG3_READ},
      {"unknown layout", 1, {0x02}, CV_OG3_BAD_CONTEXT},
  };
  for (auto& c : cases) {
    Bytes body = {5, (uint8_t)c.layout, 0, 0, 0, 0, 0, 0, 0, 0};
    body.insert(body.end(), c.plane.begin(), c.plane.end());
    MemIn in(body);
    OG3PlaneGeometry g;
    g.info = &info;
    g.ordering = OG3_ORDERING_SUBBAND;
    g.layout = c.layout;
    g.planeDataPos = 10;
    g.bodyEnd = (int64_t)body.size();
    EXPECT_EQ(scanPlane(in.stream, g, [](const OG3ChunkLocation&) { return CV_OK; }), c.expected) << c.what;
  }
  OG3PlaneGeometry g;
  g.info = &info;
  g.ordering = 2;
  // The stream is empty, so anything that tried to read would fail with a read error. The statuses
  // expected below show that the ordering and the key width are checked first.
  MemIn empty(Bytes{});
  EXPECT_EQ(scanPlane(empty.stream, g, [](const OG3ChunkLocation&) { return CV_OK; }), CV_OG3_BAD_ARGUMENT);
  // Made valid again so that the key width is the one value left to object to.
  g.ordering = OG3_ORDERING_SUBBAND;
  g.keyWidth = 3;
  EXPECT_EQ(scanPlane(empty.stream, g, [](const OG3ChunkLocation&) { return CV_OK; }), CV_OG3_INTERNAL);
}

TEST(SubblockChunk, SetReleaseCopyAndMessageForm) {
  SubblockChunk c;
  // The payload comes from malloc because the chunk takes it over: the second argument passes
  // ownership, and the test doesn't free the buffer itself.
  uint8_t* p = (uint8_t*)std::malloc(3);
  p[0] = 1, p[1] = 2, p[2] = 3;
  c.set(p, true, 3, 0x0A0B, true);
  EXPECT_EQ(c.flags(), 0x80 | 0x40 | 0x04 | 0x02);
  SubblockChunk copy;
  ASSERT_EQ(copy.copyFrom(c), CV_OK);
  // copyFrom duplicates the payload, so the copy keeps its bytes when c is given a new payload
  // just below.
  EXPECT_NE(copy.payload(), c.payload());
  EXPECT_EQ(copy.flags() & 0x04, 0x04);
  uint8_t* empty = (uint8_t*)std::malloc(1);
  c.set(empty, true, 0, 5, false);  // freed at once
  // A chunk of length zero is still a present chunk, so 0x80 stays. 0x40 follows the last
  // argument, and 0x04 and 0x02 disappear together with the payload.
  EXPECT_EQ(c.flags(), 0x80);
  EXPECT_EQ(c.payload(), nullptr);

  copy.keyIndex = 0x0102;
  MemOut out;
  CVIOBigEndianWriter w(&out.stream);
  ASSERT_EQ(writeChunkMessage(w, copy, 2, true, true), CV_OK);
  // Flags, length 3, the word, the 2-byte key index and the payload, with the 2-byte values
  // big-endian. Flag 0x04 is set on the copy but absent from the first byte, so payload ownership
  // is not sent.
  EXPECT_EQ(out.bytes(), (Bytes{0xC2, 0x03, 0x0A, 0x0B, 0x01, 0x02, 1, 2, 3}));
  MemIn in(out.bytes());
  CVIOBigEndianReader r(&in.stream);
  SubblockChunk back;
  ASSERT_EQ(readChunkMessage(r, 2, 1024, back), CV_OK);
  EXPECT_EQ(back.length(), 3u);
  EXPECT_EQ(back.word(), 0x0A0B);
  EXPECT_EQ(back.keyIndex, 0x0102u);
  EXPECT_TRUE(back.fBit());
  EXPECT_EQ(Bytes(back.payload(), back.payload() + 3), (Bytes{1, 2, 3}));
  MemIn big(Bytes{0xC0, 0xFF, 0xFF, 0x03, 0, 0});
  CVIOBigEndianReader rb(&big.stream);
  // The length in this message is above the limit of 1024. A format error, not a read error, shows
  // that the limit is applied before the payload is asked for from a stream that is too short to
  // hold it.
  EXPECT_EQ(readChunkMessage(rb, 0, 1024, back), CV_OG3_FORMAT);
  SubblockChunk none;
  MemOut zero;
  CVIOBigEndianWriter wz(&zero.stream);
  ASSERT_EQ(writeChunkMessage(wz, none, 2, true, true), CV_OK);
  // An absent chunk is a single zero byte: no length, word or key index follows, even with a key
  // width of 2.
  EXPECT_EQ(zero.bytes(), (Bytes{0}));
}
