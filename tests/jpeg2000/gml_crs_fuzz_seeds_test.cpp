// The CRS model fuzz target's entry over its committed seeds, their
// truncations and corruptions, so that builds without libFuzzer run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/gml_crs_fuzz.h"
#include "xml_test_util.h"

TEST(GmlCrsFuzzSeeds, EntryRunsOverSeedsTheirCutsAndCorruptions) {
  cvtest::XmlUp up;
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(CV_SOURCE_DIR "/tests/fuzz/seeds/gmlcrs")) {
    if (e.path().extension() == ".md") continue;
    std::string bytes = cvtest::readText(e.path().string());
    ASSERT_FALSE(bytes.empty()) << e.path();
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(gmlcrsfuzz::runGmlCrs(data, bytes.size()), 0);
    // Cuts and corruptions at strides: each run parses and converts.
    for (size_t n = 1; n < bytes.size(); n += 151) gmlcrsfuzz::runGmlCrs(data, n);
    for (size_t i = 0; i < bytes.size(); i += 61) {
      for (char v : {'\0', '<', '"', ':', '9'}) {
        const char old = bytes[i];
        bytes[i] = v;
        gmlcrsfuzz::runGmlCrs(data, bytes.size());
        bytes[i] = old;
      }
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 6);
}
