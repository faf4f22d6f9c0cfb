// The raster-block fuzz target over real blocks: a generation-3 file of the
// codec's fixtures cut into blocks by the splitter (joined, and each alone),
// every truncation of the blocks and single-byte changes of them, so that
// builds without libFuzzer exercise it too. With CV_WRITE_FUZZ_SEED set the
// joined blocks are also written there (how the committed seed was made).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/georaster_blocks_fuzz.h"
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
  if (const char* out = std::getenv("CV_WRITE_FUZZ_SEED"))
    std::ofstream(out, std::ios::binary).write((const char*)joined.data(), (std::streamsize)joined.size());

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
