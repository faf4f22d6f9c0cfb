// The classical metadata block, world-file and JPEG reader fuzz targets'
// entry points over their committed seeds, every truncation and single-byte
// corruptions of them, so that builds without libFuzzer exercise them too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/jpeg_reader_fuzz.h"
#include "fuzz/metadata_classical_fuzz.h"
#include "fuzz/world_file_fuzz.h"

namespace {

typedef int (*Entry)(const uint8_t*, size_t);

// Runs entry over each seed of the folder, its truncations and each byte
// replaced by each of values; the number of seeds.
int runSeeds(const char* folder, Entry entry, std::initializer_list<uint8_t> values) {
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::string(CV_SOURCE_DIR "/tests/fuzz/seeds/") + folder)) {
    if (e.path().extension() == ".md") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << e.path();
    EXPECT_EQ(entry(bytes.data(), bytes.size()), 0);
    for (size_t n = 0; n < bytes.size(); ++n) entry(bytes.data(), n);
    for (size_t i = 0; i < bytes.size(); ++i)
      for (uint8_t v : values) {
        const uint8_t old = bytes[i];
        bytes[i] = v;
        entry(bytes.data(), bytes.size());
        bytes[i] = old;
      }
    ++seeds;
  }
  return seeds;
}

}  // namespace

TEST(ParserFuzzSeeds, ClassicalMetadataBlock) {
  EXPECT_GE(runSeeds("metadata", mdfuzz::runBlock, {0x00, 0xFF, 0x80, 0x01, 0x0B}), 3);
}

TEST(ParserFuzzSeeds, WorldFile) {
  EXPECT_GE(runSeeds("worldfile", wffuzz::runWorldFile, {'\0', ' ', '\n', 'e', '.', '-', 'x', 'n'}), 3);
}

TEST(ParserFuzzSeeds, JpegReader) {
  EXPECT_GE(runSeeds("jpeg", jpegfuzz::runJpeg, {0x00, 0xFF, 0xD9}), 5);
}
