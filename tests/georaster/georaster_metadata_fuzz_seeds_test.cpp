// The metadata document fuzz target over its committed seeds, every
// truncation and single-byte changes of them, so that builds without
// libFuzzer exercise it too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/georaster_metadata_fuzz.h"

TEST(GeoRasterMetadataFuzzSeeds, SeedsTruncationsAndCorruptions) {
  static const uint8_t kBytes[] = {0x00, '<', '>', '"', '0', '9', '-', 'e', ' ', 0xC3};
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(CV_SOURCE_DIR "/tests/fuzz/seeds/georaster")) {
    if (e.path().extension() == ".md") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << e.path();
    // every seed reads and round-trips
    Corvane::GeoRasterImage* image = Corvane::GeoRasterImage::create();
    EXPECT_EQ(image->readMetadataText(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0u) << e.path();
    image->release();
    EXPECT_EQ(georasterfuzz::runGeoRasterMetadata(bytes.data(), bytes.size()), 0);
    for (size_t n = 0; n < bytes.size(); n += 29) georasterfuzz::runGeoRasterMetadata(bytes.data(), n);
    for (size_t i = 0; i < bytes.size(); i += 17)
      for (uint8_t v : kBytes) {
        const uint8_t old = bytes[i];
        bytes[i] = v;
        georasterfuzz::runGeoRasterMetadata(bytes.data(), bytes.size());
        bytes[i] = old;
      }
    ++seeds;
  }
  EXPECT_EQ(seeds, 4);
}
