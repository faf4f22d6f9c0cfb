// The server tool answering request streams for coded files: headers,
// packets, runs of chunk positions, and a client that puts a file back
// together from the replies and decodes the same pixels as the original.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagepipeline/GdalTestUtil.h"
#include "imagepipeline/filters/CVIBandSelectFilter.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "support/io_tempdir.h"
#include "waveletcodec/og3/OG3Lock.h"
#include "waveletcodec/og3/OG3ServerTool.h"
#include "waveletcodec/og3writer/OG3ImageWriter.h"
#include "waveletcodec/og3_coded_file.h"
#include "waveletcodec/og3_decode_helpers.h"
#include "waveletcodec/og3_stream_client.h"

namespace Corvane {
namespace {

using testing::ByteVec;
using testing::CodedSpec;
using testing::MemStream;
using testing::Replies;

// A container over a coded file, with a server tool for image 1.
struct Served {
  CVIOFileStream stream;
  std::unique_ptr<OG3FileSimpleContainer> container;
  std::unique_ptr<OG3ServerTool> server;
  int32_t imageId = 1;
  explicit Served(const std::string& path) {
    EXPECT_EQ(stream.initialize(CVFileSpec(path.c_str()), "rb"), CV_OK);
    container.reset(new OG3FileSimpleContainer(&stream, 0));
    EXPECT_EQ(container->open(), CV_OK);
    imageId = container->imageList().empty() ? 1 : container->imageList().front().imageId;
    server.reset(new OG3ServerTool(*container, imageId));
  }
  CV_STATUS serve(const ByteVec& requests, Replies& out) {
    MemStream in(requests), reply;
    CV_STATUS st = server->serve(in.s, reply.s);
    if (st == CV_OK) {
      EXPECT_EQ(testing::readReplies(reply.bytes(), out), CV_OK);
    }
    return st;
  }
};

std::string codeTo(const IoTempDir& dir, const std::string& name, const CodedSpec& spec,
                   const std::vector<int32_t>& img) {
  const std::vector<uint8_t> b = testing::codeFile(spec, img);
  EXPECT_TRUE(dir.write(name, std::string(b.begin(), b.end())));
  return dir.file(name);
}

uint64_t positionsOf(const OG3ImageInfo& info) { return info.totalSubblocks() * info.bands * info.slotsPerBand; }

TEST(OG3ServerTool, FlatDistortionWords) {
  // (w x h / 24) x subband weight x 4^(31 - plane), upper 16 bits of the float.
  EXPECT_EQ(og3FlatDistortionWord(0, 4, 6, 31), 0x3F80);   // 1.0
  EXPECT_EQ(og3FlatDistortionWord(1, 4, 6, 31), 0x3F80);   // correction band: weight 1
  EXPECT_EQ(og3FlatDistortionWord(2, 4, 6, 31), 0x3E80);   // 0.25
  EXPECT_EQ(og3FlatDistortionWord(4, 4, 6, 31), 0x3D80);   // 0.0625
  EXPECT_EQ(og3FlatDistortionWord(5, 4, 6, 31), 0x3E80);   // next level: 0.25
  EXPECT_EQ(og3FlatDistortionWord(0, 4, 6, 30), 0x4080);   // 4.0
  EXPECT_EQ(og3FlatDistortionWord(0, 64, 64, 0), 0x622A);  // 4096 / 24 x 2^62
}

// Headers: the version, the image header, the metadata blocks the file has
// and the security packet, each tagged with the image id.
TEST(OG3ServerTool, HeadersAndPackets) {
  IoTempDir dir;
  CodedSpec spec;
  spec.width = 30, spec.height = 20, spec.bands = 3, spec.levels = 2, spec.blockSize = 8, spec.geo = true;
  const double g[6] = {10.5, 20.5, 39.5, -8.5, 1.0, 1.0};
  std::copy(g, g + 6, spec.geoValues);
  CVLockImage lock;
  lock.setProviderType(CV_KEY_PROVIDER_PASSWORD);
  lock.setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf("pw")));
  ASSERT_TRUE(lock.prepare(OG3_LOCK_MODE_LOCKING));
  spec.lock = &lock;
  Served s(codeTo(dir, "h.ovx", spec, testing::codedPattern(spec, 1)));
  MemStream reply;
  ASSERT_EQ(s.server->serveHeaders(reply.s), CV_OK);
  Replies r;
  ASSERT_EQ(testing::readReplies(reply.bytes(), r), CV_OK);
  EXPECT_EQ(r.types, (std::vector<int32_t>{3, 5, 5, 5}));
  EXPECT_EQ(r.tags, (std::vector<uint32_t>{1, 1, 1, 1}));
  EXPECT_EQ(r.version.bytes[3], 116);
  ASSERT_EQ(r.packets.size(), 3u);
  EXPECT_EQ(r.packets[0].type.kind, OG3_PACKET_HEADER);
  EXPECT_EQ(r.packets[1].type.kind, OG3_PACKET_METADATA);
  EXPECT_EQ(r.packets[1].type.key1, OG3_METADATA_GEOPIXEL);
  EXPECT_EQ(r.packets[2].type.kind, OG3_PACKET_SECURITY);
  std::unique_ptr<OG3HeaderPacket> h = testing::headerOf(r.packets[0]);
  EXPECT_EQ(h->info->width, 30u);
  EXPECT_EQ(h->info->height, 20u);
  EXPECT_EQ(h->info->levels, 2);
  EXPECT_EQ(h->info->bands, 3);
  EXPECT_EQ(h->info->locked, 1);

  // Packet requests: one the file has, one it lacks (nothing sent), a
  // version request in between; a planeset is refused before anything is
  // written.
  Replies p;
  ASSERT_EQ(s.serve(testing::requestStream([](OG3MessageWriter& w) {
                      OG3PacketRequestMessage a(OG3PacketType(OG3_PACKET_METADATA, OG3_METADATA_GEOPIXEL, 0, 1));
                      OG3PacketRequestMessage none(OG3PacketType(OG3_PACKET_METADATA, OG3_METADATA_CLASSICAL, 0, 1));
                      OG3VersionRequestMessage v;
                      EXPECT_EQ(w.write(a), CV_OK);
                      EXPECT_EQ(w.write(none), CV_OK);
                      EXPECT_EQ(w.write(v), CV_OK);
                    }),
                    p),
            CV_OK);
  EXPECT_EQ(p.types, (std::vector<int32_t>{5, 3}));
  EXPECT_EQ(p.packets[0].body, r.packets[1].body);
  Replies refused;
  EXPECT_EQ(s.serve(testing::requestStream([](OG3MessageWriter& w) {
                      OG3PacketRequestMessage ps(OG3PacketType(OG3_PACKET_PLANESET, 0, 0, 1));
                      EXPECT_EQ(w.write(ps), CV_OK);
                    }),
                    refused),
            CV_OG3_BAD_CLIENT_REQUEST);
}

// What a run list gets back: one record per position it asks for, as far
// as the image has positions; messages that are no requests are skipped.
TEST(OG3ServerTool, RunsOverChunkPositions) {
  IoTempDir dir;
  CodedSpec spec;
  spec.width = 24, spec.height = 16, spec.bands = 1, spec.levels = 1, spec.blockSize = 8;
  // A flat image: every detail subblock is empty.
  std::vector<int32_t> img((size_t)24 * 16, 100);
  Served s(codeTo(dir, "flat.ovx", spec, img));
  const OG3ImageInfo info = testing::codedInfo(spec);
  const uint64_t total = positionsOf(info);
  ASSERT_EQ(total, 5u * 2 * 32);  // five 12 x 8 subbands of 2 x 1 subblocks
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, bool>> runs;
    uint64_t records;
  } cases[] = {
      {"runs end early", {{5, false}, {10, true}}, 10},
      {"past the last position", {{total - 3, false}, {10, true}}, 3},
      {"skip only", {{total, false}}, 0},
      {"send zero", {{0, true}, {2, true}}, 2},
      {"everything", {{total, true}, {5, true}}, total},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OG3RunList runs;
    for (auto& r : c.runs) ASSERT_TRUE(runs.add(r.first, r.second));
    Replies got;
    ASSERT_EQ(s.serve(testing::requestStream([&](OG3MessageWriter& w) {
                        testing::writeSubblockRequest(w, OG3_MSG_DATA_REQUEST, OG3_ORDERING_PIPE, runs);
                        OG3ForeignMessage other(11, 0, nullptr, false);  // not a request: skipped
                        EXPECT_EQ(w.write(other), CV_OK);
                        testing::writeSubblockRequest(w, OG3_MSG_MSE_REQUEST, OG3_ORDERING_PIPE, runs);
                      }),
                      got),
              CV_OK);
    ASSERT_EQ(got.types, (std::vector<int32_t>{9, 7}));
    // Count the records of each reply: the data records take their lengths
    // from the MSE records of the same positions.
    MemStream lengths(got.mse[0]), payloads(got.data[0]);
    CVIOBigEndianReader rl(&lengths.s), rp(&payloads.s);
    uint64_t n = 0;
    while (lengths.s.tell() < (int64_t)got.mse[0].size()) {
      SubblockChunk head, body;
      ASSERT_EQ(readChunkMessage(rl, 0, 1 << 20, head), CV_OK);
      ASSERT_EQ(readChunkMessage(rp, 0, 1 << 20, body, head.length()), CV_OK);
      ++n;
    }
    EXPECT_EQ(n, c.records);
    EXPECT_EQ(payloads.s.tell(), (int64_t)got.data[0].size());
  }
  // The subblocks of subband 4 (both high-pass) of a flat image have no
  // data: empty records.
  OG3PlaneDescIter it;
  ASSERT_TRUE(it.init(info, OG3_ORDERING_SUBBAND));
  it.reset();
  uint64_t before = 0;
  while (it.pos().subband != 4) it.next(), ++before;
  OG3RunList runs;
  runs.add(before, false);
  runs.add(2 * 32, true);
  Replies got;
  ASSERT_EQ(s.serve(testing::requestStream([&](OG3MessageWriter& w) {
                      testing::writeSubblockRequest(w, OG3_MSG_DATA_REQUEST, OG3_ORDERING_SUBBAND, runs);
                    }),
                    got),
            CV_OK);
  EXPECT_EQ(got.data[0], ByteVec(64, 0));
  // An ordering without an iterator.
  Replies bad;
  EXPECT_EQ(s.serve(testing::requestStream([&](OG3MessageWriter& w) {
                      testing::writeSubblockRequest(w, OG3_MSG_DATA_REQUEST, 3, runs);
                    }),
                    bad),
            CV_OG3_BAD_CLIENT_REQUEST);
}

// Without stored distortion words the server sends the flat estimate of
// every chunk that has data.
TEST(OG3ServerTool, ComputedDistortionWords) {
  IoTempDir dir;
  CodedSpec spec;
  spec.width = 20, spec.height = 20, spec.bands = 2, spec.levels = 1, spec.blockSize = 16, spec.words = false;
  Served s(codeTo(dir, "nowords.ovx", spec, testing::codedPattern(spec, 6)));
  const OG3ImageInfo info = testing::codedInfo(spec);
  OG3RunList runs;
  runs.add(positionsOf(info), true);
  Replies got;
  ASSERT_EQ(s.serve(testing::requestStream([&](OG3MessageWriter& w) {
                      testing::writeSubblockRequest(w, OG3_MSG_MSE_REQUEST, OG3_ORDERING_PIPE, runs);
                    }),
                    got),
            CV_OK);
  MemStream m(got.mse[0]);
  CVIOBigEndianReader r(&m.s);
  OG3PlaneDescIter it;
  ASSERT_TRUE(it.init(info, OG3_ORDERING_PIPE));
  it.reset();
  uint32_t withData = 0;
  for (; !it.atEnd(); it.next()) {
    SubblockChunk c;
    ASSERT_EQ(readChunkMessage(r, 0, 1 << 20, c), CV_OK);
    if (!(c.flags() & SubblockChunk::FLAG_HEADER)) continue;
    ++withData;
    uint32_t w, h;
    info.subblockSize(it.pos().subband, it.pos().index, w, h);
    ASSERT_EQ(c.word(), og3FlatDistortionWord(it.pos().subband, w, h, it.pos().plane));
  }
  EXPECT_GT(withData, 20u);
}

// A client's whole exchange: the headers, then every chunk's length and
// data in the ordering; the file put back together is written to out.
void fetchAndRebuild(const std::string& original, uint32_t ordering, const std::string& out,
                     Replies* headersOut = nullptr) {
  Served s(original);
  MemStream headerReply;
  ASSERT_EQ(s.server->serveHeaders(headerReply.s), CV_OK);
  Replies headers;
  ASSERT_EQ(testing::readReplies(headerReply.bytes(), headers), CV_OK);
  ASSERT_FALSE(headers.packets.empty());
  std::unique_ptr<OG3HeaderPacket> h = testing::headerOf(headers.packets[0]);
  const uint64_t positions = positionsOf(*h->info);
  OG3RunList all;
  all.add(positions, true);
  Replies chunks;
  ASSERT_EQ(s.serve(testing::requestStream([&](OG3MessageWriter& w) {
                      testing::writeSubblockRequest(w, OG3_MSG_MSE_REQUEST, (uint8_t)ordering, all);
                      testing::writeSubblockRequest(w, OG3_MSG_DATA_REQUEST, (uint8_t)ordering, all);
                    }),
                    chunks),
            CV_OK);
  ASSERT_EQ(chunks.mse.size(), 1u);
  ASSERT_EQ(chunks.data.size(), 1u);
  std::vector<OG3PlaneEntry> entries;
  ASSERT_EQ(testing::pairRecords(chunks.mse[0], chunks.data[0], h->info->keyWidth, positions, entries), CV_OK);
  const ByteVec rebuilt = testing::reassemble(headers, entries, ordering, *h->info, s.imageId);
  cvtest::writeFile(out, rebuilt);
  if (headersOut) *headersOut = headers;
}

// A client that asks for every chunk's length and data, in either ordering,
// reassembles a file that decodes to the same pixels as a direct decode;
// a locked image's chunks travel enciphered and still open with the
// password.
TEST(OG3ServerTool, ReassembledRepliesDecodeLikeTheFile) {
  IoTempDir dir;
  struct Case {
    const char* name;
    uint16_t bands;
    uint32_t sampleType;
    bool words, locked;
    uint32_t ordering;
  } cases[] = {
      {"rgb8 pipe", 3, 5, true, false, OG3_ORDERING_PIPE},
      {"gray16 subband order", 1, 7, true, false, OG3_ORDERING_SUBBAND},
      {"no words", 4, 8, false, false, OG3_ORDERING_PIPE},
      {"locked", 3, 5, true, true, OG3_ORDERING_PIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodedSpec spec;
    spec.width = 53, spec.height = 41, spec.bands = c.bands, spec.sampleType = c.sampleType, spec.levels = 3;
    spec.blockSize = 8, spec.words = c.words;
    CVLockScale lock(2, 3);
    if (c.locked) {
      lock.setProviderType(CV_KEY_PROVIDER_PASSWORD);
      lock.setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf("s3cret")));
      ASSERT_TRUE(lock.prepare(OG3_LOCK_MODE_LOCKING));
      spec.lock = &lock;
    }
    const std::vector<int32_t> img = testing::codedPattern(spec, 8);
    const std::string original = codeTo(dir, "original.ovx", spec, img);
    const char* password = c.locked ? "s3cret" : nullptr;

    ASSERT_NO_FATAL_FAILURE(fetchAndRebuild(original, c.ordering, dir.file("rebuilt.ovx")));

    std::vector<int32_t> direct, remote;
    {
      testing::OpenedOG3 f(original, OG3_MEMORY_MODEL_FULL, password);
      ASSERT_EQ(f.status, CV_OK);
      ASSERT_EQ(testing::readScene(*f.tool.get(), CVIScene(0, 0, 53, 41, 1.0), direct), CV_OK);
    }
    {
      testing::OpenedOG3 f(dir.file("rebuilt.ovx"), OG3_MEMORY_MODEL_FULL, password);
      ASSERT_EQ(f.status, CV_OK);
      ASSERT_EQ(testing::readScene(*f.tool.get(), CVIScene(0, 0, 53, 41, 1.0), remote), CV_OK);
    }
    EXPECT_EQ(direct, img);
    EXPECT_EQ(remote, direct);
    if (c.locked) {
      testing::OpenedOG3 f(dir.file("rebuilt.ovx"), OG3_MEMORY_MODEL_FULL, "wrong");
      ASSERT_EQ(f.status, CV_OK);
      EXPECT_EQ(testing::readScene(*f.tool.get(), CVIScene(0, 0, 53, 41, 1.0), remote), CV_OG3_SECURITY);
    }
  }
}

// A file of the system's writer, with its metadata block, lossy (so that the
// chunks are the optimiser's choice): served and put back together, it
// decodes to the same pixels.
TEST(OG3ServerTool, WriterFileReassembles) {
  IoTempDir dir;
  TIFFXImageReader* reader = TIFFXImageReader::create();
  ASSERT_EQ(reader->initialize(CVFileSpec(CV_SOURCE_DIR "/samples/L7_ETMs.tif"), false), CV_OK);
  CVIBandSelectFilter* rgb = CVIBandSelectFilter::create();
  const uint16_t bands[3] = {2, 1, 0};
  ASSERT_EQ(rgb->initialize(reader, bands, 3, CVIColorSpace::RGB), CV_OK);
  {
    OG3ImageWriter writer(rgb);
    ASSERT_EQ(writer.initialize(), CV_OK);
    writer.targetFileSize = 30000;
    ASSERT_EQ(writer.setOutputFileSpec(dir.file("written.ovx").c_str()), CV_OK);
    ASSERT_EQ(writer.write(CVIScene(0, 0, 349, 352, 1.0)), CV_OK);
  }
  rgb->release();
  reader->release();
  Replies headers;
  ASSERT_NO_FATAL_FAILURE(fetchAndRebuild(dir.file("written.ovx"), OG3_ORDERING_PIPE, dir.file("rebuilt.ovx"), &headers));
  std::vector<int32_t> kinds;
  for (const testing::ReceivedPacket& p : headers.packets) kinds.push_back(p.type.kind * 10 + (int32_t)p.type.key1);
  // The header, the metadata block and the georeferencing record.
  EXPECT_EQ(kinds, (std::vector<int32_t>{10, 21, 23}));
  std::vector<int32_t> direct, remote;
  {
    testing::OpenedOG3 f(dir.file("written.ovx"));
    ASSERT_EQ(f.status, CV_OK);
    ASSERT_EQ(testing::readScene(*f.tool.get(), CVIScene(0, 0, 349, 352, 1.0), direct), CV_OK);
  }
  {
    testing::OpenedOG3 f(dir.file("rebuilt.ovx"));
    ASSERT_EQ(f.status, CV_OK);
    ASSERT_EQ(testing::readScene(*f.tool.get(), CVIScene(0, 0, 349, 352, 1.0), remote), CV_OK);
    EXPECT_FALSE(f.tool->isGeoCoordImplicit());
  }
  EXPECT_TRUE(remote == direct);
}

}  // namespace
}  // namespace Corvane
