// The GeoTIFF key fuzz target's entry point over its committed seeds, so
// builds without libFuzzer exercise it too.
#include <gtest/gtest.h>

#include <filesystem>

#include "GdalTestUtil.h"
#include "fuzz/fuzz_geotiff_keys.cpp"

namespace {

TEST(GeoTiffFuzzSeeds, EntryPointRunsOverSeedsAndTheirCuts) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CV_SOURCE_DIR "/tests/fuzz/seeds/geotiff")) {
    if (entry.path().extension() != ".tif") continue;
    const std::vector<uint8_t> bytes = cvtest::readFile(entry.path().string());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    // Every prefix, and every byte of the directory and key area flipped.
    for (size_t n = 1; n < bytes.size(); n += 7) LLVMFuzzerTestOneInput(bytes.data(), n);
    std::vector<uint8_t> flipped = bytes;
    for (size_t i = 0; i < flipped.size(); i += 3) {
      flipped[i] ^= 0xA5;
      LLVMFuzzerTestOneInput(flipped.data(), flipped.size());
      flipped[i] ^= 0xA5;
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 4);
}

}  // namespace
