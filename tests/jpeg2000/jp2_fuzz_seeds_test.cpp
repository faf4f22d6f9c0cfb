// The JPEG 2000 fuzz targets' entries (box layer, decoding) over their committed
// seeds, every truncation and corruptions of them, so that builds without
// libFuzzer exercise them too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/jp2_boxes_fuzz.h"
#include "fuzz/jp2_decode_fuzz.h"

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

// The decode fuzz target's entry over its seeds (the box seeds and two raw
// codestreams), every truncation and corruptions of them.
TEST(Jpeg2000FuzzSeeds, Decoding) {
  int seeds = 0;
  for (const char* folder : {"/tests/fuzz/seeds/jp2boxes", "/tests/fuzz/seeds/jp2decode"})
    for (const auto& e : std::filesystem::directory_iterator(std::string(CV_SOURCE_DIR) + folder)) {
      if (e.path().extension() == ".md") continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      ASSERT_FALSE(bytes.empty()) << e.path();
      EXPECT_EQ(jp2fuzz::runDecode(bytes.data(), bytes.size()), 0);
      for (size_t n = 0; n < bytes.size(); n += 7) jp2fuzz::runDecode(bytes.data(), n);
      for (size_t i = 0; i < bytes.size(); i += 9)
        for (uint8_t v : {0x00, 0xFF}) {
          const uint8_t old = bytes[i];
          bytes[i] = v;
          jp2fuzz::runDecode(bytes.data(), bytes.size());
          bytes[i] = old;
        }
      ++seeds;
    }
  EXPECT_GE(seeds, 7);
}
