// The raster-block fuzz target over real blocks: a generation-3 file of the
// codec's fixtures cut into blocks by the splitter and a generation-2 image
// of the test-only writer cut into block streams (joined, and each alone),
// every truncation of the blocks and single-byte changes of them, so that
// builds without libFuzzer exercise it too. With CV_WRITE_FUZZ_SEED set the
// joined blocks are also written there, with suffixes -og3 and -og2 (how the
// committed seeds were made).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/georaster_blocks_fuzz.h"
#include "OG2BlockCutter.h"
#include "georaster/recompose/OG3BlockSplitter.h"

using namespace Corvane;

TEST(GeoRasterBlocksFuzzSeeds, SplitBlocksTruncationsAndCorruptions) {
  std::ifstream f(CV_SOURCE_DIR "/tests/waveletcodec/fixtures/served.ovx", std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  CVIOMemStream in;
  ASSERT_EQ(in.initialize(file.data(), (uint32_t)file.size()), 0u);
  ASSERT_EQ(in.open(), 0u);
  std::vector<std::vector<uint8_t>> blocks;
  OG3SplitSummary summary;
  ASSERT_EQ(splitOG3IntoBlocks(in, 8, 8,
                               [&](const RasterBlockKey&, const uint8_t* b, uint32_t n) {
                                 blocks.emplace_back(b, b + n);
                                 return CV_OK;
                               },
                               summary),
            0u);
  ASSERT_GE(blocks.size(), 2u);
  std::vector<uint8_t> joined;
  for (const auto& b : blocks) joined.insert(joined.end(), b.begin(), b.end());
  // A generation-2 image of 48 x 40, blocks of 16: its header block first.
  std::vector<std::vector<float>> plane(1, std::vector<float>(48 * 40));
  for (size_t i = 0; i < plane[0].size(); ++i) plane[0][i] = (float)((i * 37) % 251);
  og2test::EncodeOptions options;
  options.levels = 2;
  options.blockSize = 16;
  const cvtest::OG2CutImage cut = cvtest::cutOG2Image(og2test::encodeImage(plane, 48, 40, options), 16);
  std::vector<uint8_t> og2 = cut.blocks.at(cvtest::OG2BlockId(2, 0, 0));
  for (const auto& [id, b] : cut.blocks)
    if (id != cvtest::OG2BlockId(2, 0, 0)) og2.insert(og2.end(), b.begin(), b.end());
  if (const char* out = std::getenv("CV_WRITE_FUZZ_SEED")) {
    std::ofstream(std::string(out) + "-og3", std::ios::binary)
        .write((const char*)joined.data(), (std::streamsize)joined.size());
    std::ofstream(std::string(out) + "-og2", std::ios::binary).write((const char*)og2.data(), (std::streamsize)og2.size());
  }
  EXPECT_EQ(georasterblocksfuzz::runRasterBlocks(og2.data(), og2.size()), 0);
  for (size_t n = 0; n < og2.size(); n += 11) georasterblocksfuzz::runRasterBlocks(og2.data(), n);
  for (size_t i = 0; i < og2.size(); i += 7) {
    const uint8_t old = og2[i];
    og2[i] = (uint8_t)~old;
    georasterblocksfuzz::runRasterBlocks(og2.data(), og2.size());
    og2[i] = old;
  }

  EXPECT_EQ(georasterblocksfuzz::runRasterBlocks(joined.data(), joined.size()), 0);
  EXPECT_EQ(georasterblocksfuzz::runRasterBlocks(file.data(), file.size()), 0);
  for (const auto& b : blocks) georasterblocksfuzz::runRasterBlocks(b.data(), b.size());
  static const uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  for (size_t n = 0; n < joined.size(); n += 7) georasterblocksfuzz::runRasterBlocks(joined.data(), n);
  for (size_t i = 0; i < joined.size(); i += 5)
    for (uint8_t v : kBytes) {
      const uint8_t old = joined[i];
      joined[i] = v;
      georasterblocksfuzz::runRasterBlocks(joined.data(), joined.size());
      joined[i] = old;
    }
}
