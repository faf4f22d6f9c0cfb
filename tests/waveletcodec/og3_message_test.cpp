// Message framing, foreign bodies and their zlib streams (checked against
// Python's zlib both ways), and the request and reply message bodies, with
// the malformed and hostile inputs a peer can send.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/io_tempdir.h"
#include "waveletcodec/og3/OG3Message.h"
#include "waveletcodec/og3/OG3PlaneData.h"
#include "waveletcodec/og3/OG3RequestReply.h"

namespace Corvane {
namespace {

typedef std::vector<uint8_t> Bytes;

// A memory stream to write into, and one over given bytes.
struct Out {
  CVIODynamicMemStream s;
  Out() {
    s.initialize(256, 2.0f);
    s.open();
  }
  // Copies from the start of the buffer up to the stream's length, whatever the current position
  // is.
  Bytes bytes() const { return Bytes(s.getBuffer(), s.getBuffer() + s.getLength()); }
};

// The stream reads straight out of the data member, so the bytes must not be resized and the
// struct must not be copied while it is in use.
struct In {
  Bytes data;
  CVIOMemStream s;
  explicit In(const Bytes& b) : data(b) {
    s.initialize(data.empty() ? nullptr : data.data(), (uint32_t)data.size());
    s.open();
  }
};

// Reads from the current position until a read returns 0 and leaves the stream at its end. Seek
// back before reading the same stream again.
Bytes streamBytes(CVIOStreamInf* s) {
  Bytes out;
  uint8_t buf[4096];
  uint32_t n;
  while ((n = s->read(buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

// The same seed gives the same bytes on every platform, since mt19937 is fixed by the standard. A
// small spread makes the data compressible: 3 leaves only the values 0, 1 and 2.
Bytes randomBytes(size_t n, uint32_t seed, int spread = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = (uint8_t)(rng() % spread);
  return b;
}

// "ovre", the length, then the given message bytes.
Bytes framed(const Bytes& messages) {
  Bytes b = {'o', 'v', 'r', 'e'};
  const uint32_t n = (uint32_t)messages.size();
  // The length goes out with its highest byte first, so 9 message bytes give 0, 0, 0, 9.
  for (int i = 3; i >= 0; --i) b.push_back((uint8_t)(n >> (8 * i)));
  b.insert(b.end(), messages.begin(), messages.end());
  return b;
}

Bytes be32(uint32_t v) { return Bytes{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One message of the given type, flag byte 0x40 (and the tag when given).
Bytes message(uint8_t type, const Bytes& body, uint32_t tag = 0) {
  // Tag 0 stands for no tag, so the header is 7 bytes long without one and 11 with one. For
  // example, type 4 with body 5, 6 gives 1, 0x40, 4, 0, 0, 0, 2, 5, 6.
  Bytes h = {1, (uint8_t)(tag ? 0x60 : 0x40), type};
  return cat({h, be32((uint32_t)body.size()), tag ? be32(tag) : Bytes(), body});
}

// A message for every stream it is written into.
struct Blob : OG3Message {
  Bytes body;
  Bytes read;
  Blob(int32_t type, Bytes b = Bytes(), uint32_t tag = 0) : OG3Message(type, tag), body(std::move(b)) {}
  CV_STATUS readBody(OG3MessageReader& r, uint32_t length) override {
    // The buffer is sized from the length on the wire. That relies on the reader refusing a length
    // larger than the rest of the stream before it calls this, which BodiesAreBoundedByTheStream
    // checks.
    read.assign(length, 0);
    // The condition groups as (empty or read in full) ? OK : error, so an empty body does not
    // touch the stream and a short read gives CV_OG3_READ.
    return length == 0 || r.body().readBytes(read.data(), length) ? CV_OK : CV_OG3_READ;
  }
  CV_STATUS writeBody(OG3MessageWriter& w) override {
    return body.empty() || w.out().writeBytes(body.data(), (uint32_t)body.size()) ? CV_OK : CV_OG3_WRITE;
  }
};

TEST(OG3Framing, StreamsAndHeadersOnTheWire) {
  {
    In in(Bytes{'o', 'v', 'r', 'e', 0, 0, 0, 0});
    OG3MessageReader r(&in.s);
    ASSERT_EQ(r.begin(), CV_OK);
    EXPECT_FALSE(r.hasMessage());
    // Moving on at the end of the stream is not an error: the status stays OK and hasMessage tells
    // that nothing is left.
    EXPECT_EQ(r.next(), CV_OK);
    EXPECT_FALSE(r.hasMessage());
  }
  Out out;
  OG3MessageWriter w(&out.s);
  ASSERT_EQ(w.begin(), CV_OK);
  Blob untagged(9, Bytes{0xAA, 0xBB}), tagged(3, Bytes{0xCC}, 7);
  ASSERT_EQ(w.write(untagged), CV_OK);
  ASSERT_EQ(w.write(tagged), CV_OK);
  ASSERT_EQ(w.end(), CV_OK);
  // 7-byte header with 0x40, 11-byte header with 0x60.
  EXPECT_EQ(out.bytes(), framed(cat({Bytes{1, 0x40, 9, 0, 0, 0, 2, 0xAA, 0xBB},
                                     Bytes{1, 0x60, 3, 0, 0, 0, 1, 0, 0, 0, 7, 0xCC}})));
  In in(out.bytes());
  OG3MessageReader r(&in.s);
  ASSERT_EQ(r.begin(), CV_OK);
  ASSERT_TRUE(r.hasMessage());
  EXPECT_EQ(r.type, 9);
  EXPECT_EQ(r.length, 2u);
  EXPECT_EQ(r.tag, 0u);
  Blob b(0);
  ASSERT_EQ(r.readBody(b), CV_OK);
  EXPECT_EQ(b.read, (Bytes{0xAA, 0xBB}));
  ASSERT_EQ(r.next(), CV_OK);
  EXPECT_EQ(r.type, 3);
  EXPECT_EQ(r.tag, 7u);
  ASSERT_EQ(r.readBody(b), CV_OK);
  // The message was made without a tag, so the 7 was put into it by the reader.
  EXPECT_EQ(b.tag, 7u);
  EXPECT_EQ(b.read, (Bytes{0xCC}));
  ASSERT_EQ(r.next(), CV_OK);
  EXPECT_FALSE(r.hasMessage());
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(OG3Framing, MalformedStreams) {
  struct Case {
    const char* name;
    Bytes stream;
    CV_STATUS status;
  } cases[] = {
      {"short magic", Bytes{'o', 'v', 'r'}, CV_OG3_READ},
      {"other magic", Bytes{'o', 'v', 'r', 'm', 0, 0, 0, 0}, CV_OG3_FORMAT},
      {"short length", Bytes{'o', 'v', 'r', 'e', 0, 0}, CV_OG3_READ},
      {"flag byte 0x44", framed(Bytes{1, 0x44, 2, 0, 0, 0, 0}), CV_OG3_FORMAT},
      {"flag byte 0x41", framed(Bytes{1, 0x41, 2, 0, 0, 0, 0}), CV_OG3_FORMAT},
      {"flag byte 0xC0", framed(Bytes{1, 0xC0, 2, 0, 0, 0, 0}), CV_OG3_FORMAT},
      {"version 2", framed(Bytes{2, 0x40, 2, 0, 0, 0, 0}), CV_OG3_BAD_VERSION},
      {"header cut short", Bytes{'o', 'v', 'r', 'e', 0, 0, 0, 9, 1, 0x40}, CV_OG3_READ},
      // The stream header says two bytes follow; a message header needs three.
      {"header beyond the stream length", cat({Bytes{'o', 'v', 'r', 'e'}, be32(2), Bytes{1, 0x40, 2, 0, 0, 0, 0}}),
       CV_OG3_READ},
      {"length field beyond the stream length", cat({Bytes{'o', 'v', 'r', 'e'}, be32(5), Bytes{1, 0x40, 2, 0, 0, 0, 0}}),
       CV_OG3_READ},
  };
  // All cases fail in begin already, because begin reads the stream header and then the first
  // message header.
  for (const Case& c : cases) {
    In in(c.stream);
    OG3MessageReader r(&in.s);
    EXPECT_EQ(r.begin(), c.status) << c.name;
  }
  // Version 0 is read, and a flag byte of 0 gives an empty body.
  In in(framed(Bytes{0, 0x00, 2}));
  OG3MessageReader r(&in.s);
  ASSERT_EQ(r.begin(), CV_OK);
  EXPECT_EQ(r.length, 0u);
  EXPECT_EQ(r.tag, 0u);
}

// A body may not claim more than the stream has left, and a message never
// reads past its own body, whatever it tries.
TEST(OG3Framing, BodiesAreBoundedByTheStream) {
  // Length 100 with 4 bytes left in the stream.
  {
    In in(framed(Bytes{1, 0x40, 9, 0, 0, 0, 100, 1, 2, 3, 4}));
    OG3MessageReader r(&in.s);
    ASSERT_EQ(r.begin(), CV_OK);
    Blob b(0);
    EXPECT_EQ(r.readBody(b), CV_OG3_READ);
    // An untouched buffer shows that the message was not asked to read at all; the length of 100
    // was refused first.
    EXPECT_TRUE(b.read.empty());
  }
  {
    In in(framed(Bytes{1, 0x40, 9, 0, 0, 0, 100, 1, 2, 3, 4}));
    OG3MessageReader r(&in.s);
    ASSERT_EQ(r.begin(), CV_OK);
    EXPECT_FALSE(r.skipBody());
  }
  // A message that reads more than its body gets a short read, and the next
  // message still starts where it should.
  struct Greedy : OG3Message {
    Greedy() : OG3Message(0) {}
    CV_STATUS readBody(OG3MessageReader& r, uint32_t) override {
      uint8_t b[8];
      // Asks for 8 bytes where the body has 3. The reader must not supply the missing ones from
      // the message that follows.
      return r.body().readBytes(b, 8) ? CV_OK : CV_OG3_READ;
    }
    CV_STATUS writeBody(OG3MessageWriter&) override { return CV_OK; }
  };
  In in(framed(cat({message(9, Bytes{1, 2, 3}), message(4, Bytes{5, 6})})));
  OG3MessageReader r(&in.s);
  ASSERT_EQ(r.begin(), CV_OK);
  Greedy g;
  EXPECT_EQ(r.readBody(g), CV_OG3_READ);
  ASSERT_EQ(r.next(), CV_OK);
  EXPECT_EQ(r.type, 4);
  Blob b(0);
  ASSERT_EQ(r.readBody(b), CV_OK);
  EXPECT_EQ(b.read, (Bytes{5, 6}));
  // A body that is neither read nor skipped is skipped by next.
  In in2(framed(cat({message(9, Bytes{1, 2, 3}), message(4, Bytes{5, 6})})));
  OG3MessageReader r2(&in2.s);
  ASSERT_EQ(r2.begin(), CV_OK);
  ASSERT_EQ(r2.next(), CV_OK);
  EXPECT_EQ(r2.type, 4);
}

// Reads recorded one by one.
struct CountingStream : CVIOMemStream {
  std::vector<uint32_t> reads;
  uint32_t read(uint8_t* d, uint32_t n) override {
    // Records the size asked for, not the size delivered, so the test sees how the caller splits
    // its reads.
    reads.push_back(n);
    return CVIOMemStream::read(d, n);
  }
};

Bytes foreignRoundTrip(const Bytes& data, bool compress, Bytes* wire = nullptr) {
  Out source;
  if (!data.empty()) source.s.write(data.data(), (uint32_t)data.size());
  // Writing leaves the position at the end, so without this the message would be made from no
  // data.
  source.s.seek(0, CVIO_SEEK_SET);
  CVIODynamicMemStream& src = source.s;
  Out out;
  OG3MessageWriter w(&out.s);
  EXPECT_EQ(w.begin(), CV_OK);
  EXPECT_EQ(w.writeForeign(13, 4, src, compress), CV_OK);
  EXPECT_EQ(w.end(), CV_OK);
  if (wire) *wire = out.bytes();
  In in(out.bytes());
  OG3MessageReader r(&in.s);
  EXPECT_EQ(r.begin(), CV_OK);
  EXPECT_EQ(r.type, 13);
  CVIODynamicMemStream* got = nullptr;
  EXPECT_EQ(r.readForeign(got), CV_OK);
  // The caller owns the stream it gets back, and the unique_ptr frees it on every path. It starts
  // as null in case the read fails.
  std::unique_ptr<CVIODynamicMemStream> own(got);
  // The single byte 0xEE marks a missing stream. An empty result would look like success in the
  // case with no data.
  return got ? streamBytes(got) : Bytes{0xEE};
}

TEST(OG3ForeignMessage, RawAndCompressedBodies) {
  // The sizes sit around the 1024-byte read block: empty, one byte, just below, exact, just above,
  // and several blocks.
  for (size_t n : {0, 1, 1023, 1024, 1025, 3000, 100000}) {
    for (int spread : {256, 3}) {
      const Bytes data = randomBytes(n, (uint32_t)n, spread);
      for (bool compress : {false, true}) {
        Bytes wire;
        EXPECT_EQ(foreignRoundTrip(data, compress, &wire), data) << n << " " << compress;
        // The stream header takes 8 bytes and a message header with a tag 11, so the body starts
        // at index 19.
        EXPECT_EQ(wire[19], compress ? 1 : 0);  // the body's flag byte
      }
    }
  }
  // An empty source with compression on: the one flag byte 01.
  Bytes wire;
  foreignRoundTrip(Bytes(), true, &wire);
  EXPECT_EQ(wire, framed(Bytes{1, 0x60, 13, 0, 0, 0, 1, 0, 0, 0, 4, 0x01}));
  // 3000 bytes are read as 1024, 1024 and 952.
  Bytes data = randomBytes(3000, 1);
  CountingStream src;
  src.initialize(data.data(), 3000);
  src.open();
  Out out;
  // The length limits the reads: after two full blocks, 3000 - 2048 = 952 bytes are asked for and
  // nothing beyond.
  ASSERT_EQ(og3Deflate(out.s, src, 3000), CV_OK);
  EXPECT_EQ(src.reads, (std::vector<uint32_t>{1024, 1024, 952}));
}

// The script is wrapped in single quotes for the shell, so it must not contain any itself. That is
// why the Python code uses only double quotes.
std::string python(const std::string& script) { return "python3 -c '" + script + "'"; }

// Python's zlib reads ours and we read Python's, at every level it offers.
TEST(OG3ForeignMessage, InteroperatesWithPythonZlib) {
  IoTempDir dir;
  const Bytes data = randomBytes(70000, 9, 17);
  ASSERT_TRUE(dir.write("plain", std::string(data.begin(), data.end())));
  const std::string plain = dir.file("plain");
  for (int level : {1, 6, 9}) {
    const std::string packed = dir.file("packed" + std::to_string(level));
    const std::string cmd = python("import zlib,sys; d=open(sys.argv[1],\"rb\").read(); "
                                   "open(sys.argv[2],\"wb\").write(zlib.compress(d," +
                                   std::to_string(level) + "))") +
                            " '" + plain + "' '" + packed + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string z = dir.read("packed" + std::to_string(level));
    // Python writes a bare zlib stream. The foreign body needs the flag byte 1 in front of it to
    // be read as compressed.
    const Bytes body = cat({Bytes{1}, Bytes(z.begin(), z.end())});
    In in(framed(message(7, body)));
    OG3MessageReader r(&in.s);
    ASSERT_EQ(r.begin(), CV_OK);
    CVIODynamicMemStream* got = nullptr;
    ASSERT_EQ(r.readForeign(got), CV_OK) << level;
    std::unique_ptr<CVIODynamicMemStream> own(got);
    EXPECT_EQ(streamBytes(got), data) << level;
  }
  // Ours, decompressed by Python.
  CVIOMemStream src;
  // The memory stream is given a writable pointer, so it gets a copy and the constant original
  // remains for comparison.
  Bytes copy = data;
  src.initialize(copy.data(), (uint32_t)copy.size());
  src.open();
  Out out;
  ASSERT_EQ(og3Deflate(out.s, src, copy.size()), CV_OK);
  const Bytes ours = out.bytes();
  ASSERT_TRUE(dir.write("ours", std::string(ours.begin(), ours.end())));
  // Exit code 3 means the bytes differ, while Python itself ends with 1 on an exception, so the
  // two cases can be told apart when the command is run by hand.
  const std::string cmd = python("import zlib,sys; d=zlib.decompress(open(sys.argv[1],\"rb\").read()); "
                                 "sys.exit(0 if d==open(sys.argv[2],\"rb\").read() else 3)") +
                          " '" + dir.file("ours") + "' '" + plain + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Gives the bare zlib stream without the flag byte; callers put the 1 in front when they build a
// foreign body.
Bytes deflated(const Bytes& data) {
  Bytes copy = data;
  CVIOMemStream src;
  src.initialize(copy.data(), (uint32_t)copy.size());
  src.open();
  Out out;
  EXPECT_EQ(og3Deflate(out.s, src, copy.size()), CV_OK);
  return out.bytes();
}

CV_STATUS readForeignBody(const Bytes& body, uint64_t limit, Bytes* got = nullptr) {
  In in(framed(message(7, body)));
  OG3MessageReader r(&in.s);
  CV_STATUS st = r.begin();
  if (st) return st;
  // The limit has to be set before readForeign, which inflates the body at once. The output
  // parameter is filled only when a stream came back.
  r.setInflateLimit(limit);
  CVIODynamicMemStream* data = nullptr;
  st = r.readForeign(data);
  std::unique_ptr<CVIODynamicMemStream> own(data);
  if (got && data) *got = streamBytes(data);
  return st;
}

// Bodies a hostile or broken peer sends.
TEST(OG3ForeignMessage, HostileBodies) {
  const Bytes zeros(8u << 20, 0);
  const Bytes bomb = cat({Bytes{1}, deflated(zeros)});
  // Confirms the premise of the test: 8 MiB of zeros shrink to under 20000 bytes, so the size on
  // the wire says little about the size in memory.
  ASSERT_LT(bomb.size(), 20000u);
  Bytes got;
  // The limit here is 1 MiB, an eighth of the inflated size. The default limit below leaves room
  // for all 8 MiB.
  EXPECT_EQ(readForeignBody(bomb, 1u << 20), CV_FAILURE);
  EXPECT_EQ(readForeignBody(bomb, OG3_MESSAGE_DEFAULT_INFLATE_LIMIT, &got), CV_OK);
  EXPECT_EQ(got, zeros);
  // Inflating stops at the limit: the destination never holds more.
  {
    // og3Inflate takes the zlib stream alone, so the flag byte at the front is left out here and
    // in the length passed below.
    In in(Bytes(bomb.begin() + 1, bomb.end()));
    CVIODynamicMemStream dst;
    dst.initialize(4096, 1.6f);
    dst.open();
    EXPECT_EQ(og3Inflate(dst, in.s, bomb.size() - 1, 100000), CV_FAILURE);
    EXPECT_LE(dst.getLength(), 100000u);
  }
  const Bytes good = cat({Bytes{1}, deflated(randomBytes(5000, 3, 5))});
  Bytes corrupt = good;
  // Byte 40 lies well inside the compressed data, and XOR with a nonzero value is certain to
  // change it.
  corrupt[40] ^= 0x55;
  Bytes badHeader = good;
  // Index 1 is the first byte of the zlib header, which names the method. Zero is not deflate, so
  // the stream is refused at its start.
  badHeader[1] = 0x00;
  struct Case {
    const char* name;
    Bytes body;
    CV_STATUS status;
  } cases[] = {
      {"zero-length body", Bytes(), CV_OG3_READ},
      {"compressed stream cut short", Bytes(good.begin(), good.begin() + good.size() / 2), CV_FAILURE},
      {"corrupt compressed stream", corrupt, CV_FAILURE},
      {"not a zlib stream", badHeader, CV_FAILURE},
      {"flag only, compressed: an empty block", Bytes{1}, CV_OK},
      {"flag only, raw", Bytes{0}, CV_OK},
  };
  // The 1 MiB limit is far above the 5000 bytes of the good body, so the failures come from the
  // damage and not from the limit.
  for (const Case& c : cases) EXPECT_EQ(readForeignBody(c.body, 1u << 20), c.status) << c.name;
}

// ---------------------------------------------------------------------------
// Request and reply bodies
// ---------------------------------------------------------------------------

template <class M>
CV_STATUS readOne(const Bytes& stream, M& m) {
  // Only the first message is read. A stream without a message gives CV_OG3_READ, so a caller
  // cannot take an untouched message for a good one.
  In in(stream);
  OG3MessageReader r(&in.s);
  CV_STATUS st = r.begin();
  if (st) return st;
  if (!r.hasMessage()) return CV_OG3_READ;
  return r.readBody(m);
}

template <class M>
Bytes writeOne(M& m) {
  Out out;
  OG3MessageWriter w(&out.s);
  EXPECT_EQ(w.begin(), CV_OK);
  EXPECT_EQ(w.write(m), CV_OK);
  EXPECT_EQ(w.end(), CV_OK);
  return out.bytes();
}

TEST(OG3RequestReply, VersionMessages) {
  // A version request with a body: its bytes are skipped, the next message
  // is read.
  In in(framed(cat({message(2, Bytes{9, 9, 9}), message(2, Bytes())})));
  OG3MessageReader r(&in.s);
  ASSERT_EQ(r.begin(), CV_OK);
  // One request object serves for both messages, since a version request keeps nothing of its
  // body.
  OG3VersionRequestMessage vr;
  ASSERT_EQ(r.readBody(vr), CV_OK);
  ASSERT_EQ(r.next(), CV_OK);
  EXPECT_TRUE(r.hasMessage());
  ASSERT_EQ(r.readBody(vr), CV_OK);
  ASSERT_EQ(r.next(), CV_OK);
  EXPECT_FALSE(r.hasMessage());

  OG3VersionReplyMessage reply(OG3FileVersion::v115(), 3);
  const Bytes wire = writeOne(reply);
  // The body is the file magic followed by the four version bytes, here 3, 0, 26 and 115, and the
  // reply carries tag 3.
  EXPECT_EQ(wire, framed(message(3, Bytes{'o', 'v', 'r', 'm', 3, 0, 26, 115}, 3)));
  OG3VersionReplyMessage back;
  ASSERT_EQ(readOne(wire, back), CV_OK);
  EXPECT_EQ(back.version.bytes[3], 115);
  struct Case {
    const char* name;
    Bytes body;
    CV_STATUS status;
  } cases[] = {
      {"five bytes", Bytes{'o', 'v', 'r', 'm', 3}, CV_OG3_READ},
      {"other magic", Bytes{'o', 'v', 'r', 'e', 3, 0, 26, 116}, CV_OG3_BAD_VERSION},
      {"revision 117", Bytes{'o', 'v', 'r', 'm', 3, 0, 26, 117}, CV_OG3_BAD_VERSION},
      {"major 4", Bytes{'o', 'v', 'r', 'm', 4, 0, 26, 116}, CV_OG3_BAD_VERSION},
  };
  for (const Case& c : cases) {
    // A new object for each case, so nothing from an earlier reply can hide a field that was not
    // read.
    OG3VersionReplyMessage m;
    EXPECT_EQ(readOne(framed(message(3, c.body)), m), c.status) << c.name;
  }
}

TEST(OG3RequestReply, PacketMessages) {
  OG3PacketType wanted(OG3_PACKET_METADATA, 3, (uint32_t)OG3PacketType::ANY, 12);
  OG3PacketRequestMessage request(wanted);
  const Bytes wire = writeOne(request);
  OG3PacketRequestMessage back;
  ASSERT_EQ(readOne(wire, back), CV_OK);
  EXPECT_EQ(back.packetType.kind, OG3_PACKET_METADATA);
  EXPECT_EQ(back.packetType.key1, 3u);
  EXPECT_EQ(back.packetType.key2, 0xFFFFFFFFu);
  EXPECT_EQ(back.packetType.imageId, 12);
  // One byte more than the header.
  Bytes body(wire.begin() + 15, wire.end());
  body.push_back(0);
  OG3PacketRequestMessage longer;
  EXPECT_EQ(readOne(framed(message(4, body)), longer), CV_OG3_READ);

  OG3MetadataPacket packet(new OG3PacketType(OG3_PACKET_METADATA, 3, 0, 12));
  packet.data = Bytes{1, 2, 3, 4, 5};
  OG3PacketReplyMessage reply(&packet, 12);
  const Bytes replyWire = writeOne(reply);
  OG3PacketReplyMessage got;
  ASSERT_EQ(readOne(replyWire, got), CV_OK);
  EXPECT_EQ(got.tag, 12u);
  EXPECT_EQ(got.packetType.kind, OG3_PACKET_METADATA);
  EXPECT_EQ(got.packetType.key1, 3u);
  // The body as the packet writes it: its length, then its bytes.
  EXPECT_EQ(streamBytes(got.body()), (Bytes{0, 0, 0, 5, 1, 2, 3, 4, 5}));
  // The header's length field holds the body's length.
  OG3MetadataPacket stored(new OG3PacketType());
  // The reply has a tag, so its body starts at 19 instead of 15: 8 bytes of stream header and 11
  // of message header.
  In in(cat({Bytes(replyWire.begin() + 19, replyWire.end())}));
  CVIOBigEndianReader r(&in.s);
  uint64_t len = 0;
  ASSERT_EQ(stored.descriptor().readHeader(r, len), CV_OK);
  // The payload is a 4-byte length field and 5 data bytes, and the header counts both: 4 + 5 = 9.
  EXPECT_EQ(len, 9u);

  // A header only: an empty payload; a body shorter than its header: 2001.
  const Bytes headerOnly(replyWire.begin() + 19, replyWire.begin() + 19 + got.packetType.storedHeaderLength);
  OG3PacketReplyMessage empty;
  ASSERT_EQ(readOne(framed(message(5, headerOnly, 12)), empty), CV_OK);
  EXPECT_TRUE(streamBytes(empty.body()).empty());
  OG3PacketReplyMessage cut;
  EXPECT_EQ(readOne(framed(message(5, Bytes(headerOnly.begin(), headerOnly.begin() + 3), 12)), cut), CV_OG3_READ);
  // After a failed read the body pointer is null, so check the status before using it.
  EXPECT_EQ(cut.body(), nullptr);
}

TEST(OG3RequestReply, SubblockRequests) {
  OG3RunList runs;
  ASSERT_TRUE(runs.add(100, false));
  ASSERT_TRUE(runs.add(37, true));
  ASSERT_TRUE(runs.add(0, false));  // adds nothing
  // A count beyond 32 bits must be accepted, since positions over a large image are counted in 64
  // bits.
  ASSERT_TRUE(runs.add(1ull << 40, true));
  const Bytes list = runs.bytes();
  Bytes copy = list;
  CVIOMemStream src;
  src.initialize(copy.data(), (uint32_t)copy.size());
  src.open();
  OG3DataRequestMessage request(OG3_ORDERING_PIPE, &src, copy.size());
  const Bytes wire = writeOne(request);
  // "prc" 1, the ordering, the length, the runs.
  EXPECT_EQ(Bytes(wire.begin() + 15, wire.begin() + 21),
            (Bytes{'p', 'r', 'c', 1, OG3_ORDERING_PIPE, (uint8_t)list.size()}));
  OG3DataRequestMessage back;
  ASSERT_EQ(readOne(wire, back), CV_OK);
  EXPECT_EQ(back.request().ordering, OG3_ORDERING_PIPE);
  EXPECT_EQ(back.request().length, list.size());
  EXPECT_EQ(streamBytes(back.request().runs.get()), list);
  OG3ChunkHeader h;
  ASSERT_EQ(decodeChunkHeader(list.data(), list.size(), true, h), CV_OK);
  EXPECT_FALSE(h.data);
  EXPECT_EQ(h.value, 100u);

  // The prefix ends with the ordering byte, so each case adds only a length and the run bytes.
  // Lengths have seven bits per byte, lowest first: 0x80 four times and then 1 means 1 << 28
  // bytes, while a single byte follows.
  const Bytes prefix = {'p', 'r', 'c', 1, 5};
  struct Case {
    const char* name;
    Bytes body;
    CV_STATUS status;
    uint64_t length;
  } cases[] = {
      {"no runs", cat({prefix, Bytes{0}}), CV_OK, 0},
      {"two runs", cat({prefix, Bytes{2, 0x85, 0x03}}), CV_OK, 2},
      {"run list longer than the body", cat({prefix, Bytes{0x80, 0x80, 0x80, 0x80, 0x01, 0x85}}), CV_OG3_READ, 0},
      {"one byte short", cat({prefix, Bytes{3, 0x85, 0x03}}), CV_OG3_READ, 0},
      {"over-long length", cat({prefix, Bytes(8, 0x80), Bytes{1}}), CV_OG3_BAD_CONTEXT, 0},
      {"other prefix", Bytes{'p', 'r', 'c', 2, 5, 0}, CV_OG3_BAD_VERSION, 0},
      {"no ordering", Bytes{'p', 'r', 'c', 1}, CV_OG3_READ, 0},
      {"three bytes", Bytes{'p', 'r', 'c'}, CV_OG3_READ, 0},
  };
  for (const Case& c : cases) {
    OG3MSERequestMessage m;
    EXPECT_EQ(readOne(framed(message(6, c.body)), m), c.status) << c.name;
    if (c.status == CV_OK) {
      // The length is compared only for accepted bodies; a refused request promises nothing about
      // its fields.
      EXPECT_EQ(m.request().length, c.length) << c.name;
    }
  }
}

TEST(OG3RequestReply, ChunkReplies) {
  // Records of three chunks: with header, absent, and with header and key.
  SubblockChunk a, none, b;
  uint8_t* p = (uint8_t*)std::malloc(4);
  std::memcpy(p, "\x01\x02\x03\x04", 4);
  a.set(p, true, 4, 0x3F80, false);
  a.keyIndex = 2;
  uint8_t* q = (uint8_t*)std::malloc(2);
  std::memcpy(q, "\x09\x08", 2);
  b.set(q, true, 2, 0x4000, true);
  b.keyIndex = 1;
  Out records;
  CVIOBigEndianWriter w(&records.s);
  // The flags choose the part written: here the header word and the length, further down the
  // payload alone. The absent chunk is written too, because records are matched by position.
  for (const SubblockChunk* c : {&a, &none, &b}) ASSERT_EQ(writeChunkMessage(w, *c, 1, true, false), CV_OK);
  const Bytes mse = records.bytes();
  // The same records read back from a raw and from a compressed reply.
  for (bool compress : {false, true}) {
    // The source is set up again in each round, because sending the reply reads it to its end.
    CVIOMemStream src;
    Bytes copy = mse;
    src.initialize(copy.data(), (uint32_t)copy.size());
    src.open();
    OG3MSEReplyMessage reply(5, &src, compress);
    OG3MSEReplyMessage back;
    ASSERT_EQ(readOne(writeOne(reply), back), CV_OK);
    EXPECT_EQ(back.compressed, compress);
    EXPECT_EQ(streamBytes(back.data()), mse) << compress;
  }
  // Data records carry no length: the client pairs them with the lengths it
  // got for the same positions.
  Out data;
  CVIOBigEndianWriter wd(&data.s);
  for (const SubblockChunk* c : {&a, &none, &b}) ASSERT_EQ(writeChunkMessage(wd, *c, 1, false, true), CV_OK);
  Bytes dataCopy = data.bytes();
  CVIOMemStream dsrc;
  dsrc.initialize(dataCopy.data(), (uint32_t)dataCopy.size());
  dsrc.open();
  OG3DataReplyMessage reply(5, &dsrc);
  OG3DataReplyMessage back;
  ASSERT_EQ(readOne(writeOne(reply), back), CV_OK);
  EXPECT_EQ(streamBytes(back.data()), data.bytes());
  // The comparison above read the stream to its end, so it is rewound before the records are
  // parsed.
  back.data()->seek(0, CVIO_SEEK_SET);
  In lengths(mse);
  // Both readers move forward one record per chunk, the absent one included. Skipping a record in
  // either would pair the later payloads with the wrong lengths.
  CVIOBigEndianReader rl(&lengths.s), rd(back.data());
  for (const SubblockChunk* c : {&a, &none, &b}) {
    SubblockChunk head, body;
    ASSERT_EQ(readChunkMessage(rl, 1, 1 << 20, head), CV_OK);
    // The length from the first record tells how many payload bytes to take, for example 4 for the
    // first chunk and 2 for the last. Key index, presence and the F bit come from the data record
    // itself.
    ASSERT_EQ(readChunkMessage(rd, 1, 1 << 20, body, head.length()), CV_OK);
    EXPECT_EQ(head.word(), c->word());
    EXPECT_EQ(body.present(), c->present());
    EXPECT_EQ(body.length(), c->length());
    EXPECT_EQ(body.fBit(), c->fBit());
    if (c->present()) {
      EXPECT_EQ(Bytes(body.payload(), body.payload() + body.length()),
                Bytes(c->payload(), c->payload() + c->length()));
      EXPECT_EQ(body.keyIndex, c->keyIndex);
    }
  }
}

}  // namespace
}  // namespace Corvane
