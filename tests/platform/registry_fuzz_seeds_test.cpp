// The registry store fuzz target's entry point over its committed seeds,
// truncations of them and single-byte corruptions with the characters the
// syntax hangs on, so that builds without libFuzzer exercise it too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/registry_store_fuzz.h"

namespace {

std::vector<uint8_t> readSeed(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int run(const std::vector<uint8_t>& bytes, size_t n) { return regfuzz::runStore(bytes.data(), n); }

}  // namespace

TEST(RegistryStoreFuzzSeeds, SeedsTruncationsAndCorruptions) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CV_SOURCE_DIR "/tests/fuzz/seeds/registry")) {
    if (entry.path().extension() != ".reg") continue;
    std::vector<uint8_t> bytes = readSeed(entry.path());
    ASSERT_FALSE(bytes.empty()) << entry.path();
    EXPECT_EQ(run(bytes, bytes.size()), 0);
    // Each run rewrites the store file, so the cuts and corruptions are spread
    // evenly over the seed rather than taken at every byte.
    const size_t size = bytes.size();
    for (size_t k = 0; k < 50; ++k) run(bytes, k * size / 50);
    const uint8_t values[] = {'\n', '"', '\\', '[', ']', 0x00};
    for (size_t k = 0; k < 150; ++k) {
      const size_t i = k * size / 150;
      const uint8_t old = bytes[i];
      bytes[i] = values[k % 6];
      run(bytes, size);
      bytes[i] = old;
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 4);
}
