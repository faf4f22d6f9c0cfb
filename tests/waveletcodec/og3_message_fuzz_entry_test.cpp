// The message fuzz entry over its committed seeds and every truncation and
// a spread of corruptions of them, so that builds without libFuzzer run it
// too (under the sanitizers in the instrumented build). The seeds and the
// served file come from the test coder and the server tool; with
// CV_WRITE_OG3_MESSAGE_SEEDS=1 this test writes them again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/og3_message_fuzz.h"
#include "waveletcodec/og3_coded_file.h"
#include "waveletcodec/og3_stream_client.h"

namespace Corvane {
namespace {

using testing::ByteVec;

// The order must match the order in which makeSeeds pushes its results, since both are paired by
// index.
const char* const kSeeds[] = {"requests_all.bin", "requests_runs.bin", "replies_headers.bin", "replies_chunks.bin"};

std::string seedPath(const std::string& name) { return std::string(CV_SOURCE_DIR) + "/tests/fuzz/seeds/og3msg/" + name; }

// A file that cannot be opened gives an empty vector and no error, which is why callers assert
// that the result is not empty.
ByteVec readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const ByteVec& b) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char*)b.data(), (std::streamsize)b.size());
}

// Both the served file and the request seeds are derived from this spec. If it changes, write the
// fixture and the seeds again together, or the requests no longer fit the file.
testing::CodedSpec servedSpec() {
  testing::CodedSpec spec;
  spec.width = 24, spec.height = 20, spec.bands = 3, spec.levels = 2, spec.blockSize = 8, spec.words = false;
  spec.geo = true;
  // The corner values lie 23 and 19 apart, one less than the width of 24 and the height of 20,
  // which fits first and last pixel positions at a step of 1.0.
  const double g[6] = {1000.5, 2000.5, 1023.5, 1981.5, 1.0, 1.0};
  std::copy(g, g + 6, spec.geoValues);
  return spec;
}

// The seeds: two request streams and the server's answers to them.
std::vector<ByteVec> makeSeeds(OG3ServerTool& server) {
  const OG3ImageInfo info = testing::codedInfo(servedSpec());
  const uint64_t positions = info.totalSubblocks() * info.bands * info.slotsPerBand;
  std::vector<ByteVec> seeds;
  seeds.push_back(testing::requestStream([&](OG3MessageWriter& w) {
    OG3VersionRequestMessage v;
    EXPECT_EQ(w.write(v), CV_OK);
    for (uint32_t key1 : {OG3_METADATA_CLASSICAL, OG3_METADATA_GEOPIXEL}) {
      OG3PacketRequestMessage p(OG3PacketType(OG3_PACKET_METADATA, key1, (uint32_t)OG3PacketType::ANY, 1));
      EXPECT_EQ(w.write(p), CV_OK);
    }
    OG3RunList all;
    // One run over every slot of every band of every subblock, so the first stream asks for the
    // whole image.
    all.add(positions, true);
    testing::writeSubblockRequest(w, OG3_MSG_MSE_REQUEST, OG3_ORDERING_PIPE, all);
    testing::writeSubblockRequest(w, OG3_MSG_DATA_REQUEST, OG3_ORDERING_PIPE, all);
  }));
  seeds.push_back(testing::requestStream([&](OG3MessageWriter& w) {
    OG3RunList runs;
    runs.add(40, false);
    runs.add(70, true);
    runs.add(300, false);
    runs.add(96, true);
    testing::writeSubblockRequest(w, OG3_MSG_MSE_REQUEST, OG3_ORDERING_SUBBAND, runs);
    // A compressed foreign message between the two requests, so that replaying this seed also
    // meets a body that has to be inflated.
    testing::MemStream blob(ByteVec(40, 7));
    EXPECT_EQ(w.writeForeign(13, 1, blob.s, true), CV_OK);
    testing::writeSubblockRequest(w, OG3_MSG_DATA_REQUEST, OG3_ORDERING_SUBBAND, runs);
  }));
  // Only the first request stream is served. Its headers and chunk replies become the third and
  // fourth seeds, and the second stream stays a seed without an answer.
  testing::MemStream headers, chunks, request(seeds[0]);
  EXPECT_EQ(server.serveHeaders(headers.s), CV_OK);
  EXPECT_EQ(server.serve(request.s, chunks.s), CV_OK);
  seeds.push_back(headers.bytes());
  seeds.push_back(chunks.bytes());
  return seeds;
}

TEST(OG3MessageFuzzEntry, SeedsTruncationsAndCorruptions) {
  // Only the presence of the variable counts, not its value. The fixture is written before it is
  // read below, because the server that makes the seeds runs on it.
  if (std::getenv("CV_WRITE_OG3_MESSAGE_SEEDS")) {
    const testing::CodedSpec spec = servedSpec();
    writeFile(og3msgfuzz::servedFixture(), testing::codeFile(spec, testing::codedPattern(spec, 21)));
  }
  const ByteVec file = readFile(og3msgfuzz::servedFixture());
  ASSERT_FALSE(file.empty());
  // The container works on a pointer to this stream, so the stream is declared first and outlives
  // it.
  testing::MemStream fileStream(file);
  OG3FileSimpleContainer container(&fileStream.s, 1);
  ASSERT_EQ(container.open(), CV_OK);
  OG3ServerTool server(container, 1);
  // The seeds are made on every run, written or not, so the checks inside makeSeeds always apply.
  // The loop below still replays the committed files.
  const std::vector<ByteVec> made = makeSeeds(server);
  if (std::getenv("CV_WRITE_OG3_MESSAGE_SEEDS"))
    for (size_t i = 0; i < made.size(); ++i) writeFile(seedPath(kSeeds[i]), made[i]);
  for (size_t i = 0; i < made.size(); ++i) {
    const ByteVec seed = readFile(seedPath(kSeeds[i]));
    ASSERT_FALSE(seed.empty()) << kSeeds[i];
    EXPECT_EQ(og3msgfuzz::runMessages(seed.data(), seed.size()), 0);
    // Damaged input may return any status; these calls only have to come back without a crash or a
    // sanitizer report.
    for (size_t n = 0; n < seed.size(); ++n) og3msgfuzz::runMessages(seed.data(), n);
    // Keeps long seeds affordable: 2400 bytes at step 3 take 800 positions and 2400 runs, while
    // 1800 bytes at step 1 take 5400.
    const size_t step = seed.size() > 2000 ? 3 : 1;
    for (size_t at = 0; at < seed.size(); at += step)
      for (uint8_t v : {0x00, 0xFF, 0x80}) {
        // A fresh copy each time, so exactly one position is overwritten per run.
        ByteVec g = seed;
        g[at] = v;
        og3msgfuzz::runMessages(g.data(), g.size());
      }
  }
}

}  // namespace
}  // namespace Corvane
