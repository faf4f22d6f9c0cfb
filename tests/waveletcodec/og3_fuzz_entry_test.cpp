// The fuzz target's entry point over the committed fixtures and every
// truncation and single-byte corruption of them, so that builds without
// libFuzzer exercise it too (under the sanitizers in the instrumented build).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/og3_container_fuzz.cpp"

namespace {

std::vector<uint8_t> fixture(const char* name) {
  std::ifstream f(std::string(CV_SOURCE_DIR) + "/tests/waveletcodec/fixtures/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(OG3ContainerFuzzEntry, FixturesTruncationsAndCorruptions) {
  for (const char* name : {"basic.bin", "interleaved.bin", "legacy.bin", "blocks.bin"}) {
    std::vector<uint8_t> f = fixture(name);
    ASSERT_FALSE(f.empty()) << name;
    EXPECT_EQ(LLVMFuzzerTestOneInput(f.data(), f.size()), 0);
    for (size_t n = 0; n < f.size(); ++n) LLVMFuzzerTestOneInput(f.data(), n);
    for (size_t i = 8; i < f.size(); ++i)
      for (uint8_t v : {0x00, 0xFF, 0x80, 0x3F}) {
        std::vector<uint8_t> g = f;
        g[i] = v;
        LLVMFuzzerTestOneInput(g.data(), g.size());
      }
  }
}
