// The data-bin fuzz target's entry over its committed seeds, their
// truncations and corruptions, so that builds without libFuzzer run it too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/jp2_databins_fuzz.h"

TEST(Jpeg2000FuzzSeeds, DataBins) {
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::string(CV_SOURCE_DIR "/tests/fuzz/seeds/jp2databins"))) {
    if (e.path().extension() == ".md") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << e.path();
    EXPECT_EQ(jp2fuzz::runDataBins(bytes.data(), bytes.size()), 0);
    for (size_t n = 0; n < bytes.size(); n += 5) jp2fuzz::runDataBins(bytes.data(), n);
    for (size_t i = 0; i < bytes.size(); i += 3)
      for (uint8_t v : {0x00, 0xFF, 0x41}) {
        const uint8_t old = bytes[i];
        bytes[i] = v;
        jp2fuzz::runDataBins(bytes.data(), bytes.size());
        bytes[i] = old;
      }
    ++seeds;
  }
  EXPECT_GE(seeds, 3);
}
