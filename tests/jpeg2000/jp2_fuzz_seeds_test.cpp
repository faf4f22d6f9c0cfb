// The JP2 box fuzz target's entry over its committed seeds, every truncation
// and single-byte corruptions of them, so that builds without libFuzzer
// exercise it too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/jp2_boxes_fuzz.h"

TEST(Jpeg2000FuzzSeeds, BoxLayer) {
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::string(CV_SOURCE_DIR "/tests/fuzz/seeds/jp2boxes"))) {
    if (e.path().extension() == ".md") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << e.path();
    EXPECT_EQ(jp2fuzz::runBoxes(bytes.data(), bytes.size()), 0);
    for (size_t n = 0; n < bytes.size(); ++n) jp2fuzz::runBoxes(bytes.data(), n);
    // Corruptions of each of the first 256 bytes and of every seventh after.
    for (size_t i = 0; i < bytes.size(); ++i)
      for (uint8_t v : {0x00, 0x01, 0xFF, 0x7F}) {
        if (i > 256 && i % 7 != 0) continue;
        const uint8_t old = bytes[i];
        bytes[i] = v;
        jp2fuzz::runBoxes(bytes.data(), bytes.size());
        bytes[i] = old;
      }
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
}
