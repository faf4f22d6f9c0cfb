// The format front's fuzz entry over its seeds, every truncation of them
// and single-byte corruptions, so that builds without libFuzzer exercise it
// too (under the sanitizers in the instrumented build). The seeds are the
// committed generation-2 and generation-3 fixtures and a container of two
// images made from them (checked here; CV_UPDATE_ORVIX_SEEDS=1 rewrites it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/orvix_front_fuzz.h"
#include "orvix_fixtures.h"

using namespace Corvane;
using namespace orvixtest;

namespace {

const std::string kSource(CV_SOURCE_DIR);

// served.ovx's image as image 1 beside rgb.og2 embedded as image 2.
std::vector<uint8_t> twoImages() {
  const std::vector<uint8_t> og3 = cvtest::readFile(kSource + "/tests/waveletcodec/fixtures/served.ovx");
  std::vector<Packet> packets;
  if (og3.size() < 8 || !readPackets(og3, packets)) return {};
  for (Packet& p : packets) p.type.imageId = 1;
  Packet embedded;
  embedded.type = OG3PacketType(OG3_PACKET_OG2, 0, 0, 2);
  embedded.body = cvtest::readFile(kSource + "/tests/og2/fixtures/files/rgb.og2");
  packets.push_back(std::move(embedded));
  return writeContainer(og3.data(), packets);
}

}  // namespace

TEST(FormatFrontFuzzEntry, SeedsTruncationsAndCorruptionsEndInAStatus) {
  const std::string seedPath = kSource + "/tests/fuzz/seeds/orvixfront/two-images.ovx";
  const std::vector<uint8_t> made = twoImages();
  ASSERT_GT(made.size(), 8u);
  if (std::getenv("CV_UPDATE_ORVIX_SEEDS")) cvtest::writeFile(seedPath, made);
  ASSERT_EQ(cvtest::readFile(seedPath), made) << "run with CV_UPDATE_ORVIX_SEEDS=1 after a writer change";

  // The seed opens as a mosaic of its two images, so the fuzzer starts from
  // the paths of several images.
  {
    cvfuzz::Bytes in(made.data(), made.size());
    OrvixImageExtractor* extractor = OrvixImageExtractor::create();
    ASSERT_TRUE(extractor);
    EXPECT_EQ(extractor->initialize(&in.stream, nullptr, ORVIX_MEMORY_DEFAULT, ORVIX_STREAM_KEEP_OPEN), CV_OK);
    EXPECT_TRUE(extractor->hasMosaic());
    extractor->release();
  }
  std::vector<std::vector<uint8_t>> seeds = {made};
  for (const char* f : {"/tests/waveletcodec/fixtures/served.ovx", "/tests/waveletcodec/fixtures/basic.bin",
                        "/tests/og2/fixtures/files/gray.og2", "/tests/og2/fixtures/files/rgb.og2",
                        "/tests/og2/fixtures/files/cmyk.og2"})
    seeds.push_back(cvtest::readFile(kSource + f));
  for (const std::vector<uint8_t>& seed : seeds) {
    ASSERT_FALSE(seed.empty());
    orvixfuzz::runFile(seed.data(), seed.size());
    for (size_t n = 0; n < seed.size(); n += 1 + n / 64) orvixfuzz::runFile(seed.data(), n);
    for (size_t at = 0; at < seed.size(); at += 3) {
      std::vector<uint8_t> bad(seed);
      bad[at] ^= (uint8_t)(0x5A + at);
      orvixfuzz::runFile(bad.data(), bad.size());
    }
  }
}
