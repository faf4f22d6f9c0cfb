// The browse answer fuzz target's entry over its committed seeds, every
// truncation and single-byte changes of them, so that builds without
// libFuzzer exercise it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/browse_answer_fuzz.h"
#include "support/env_scope.h"

TEST(BrowseAnswerFuzzSeeds, SeedsTruncationsAndChangedBytes) {
  // The parse error boxes answer at once and are kept off the test's output.
  EnvScope script("CV_DIALOG_SCRIPT", "/dev/null");
  EnvScope transcript("CV_DIALOG_TRANSCRIPT", "/dev/null");
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(CV_SOURCE_DIR "/tests/fuzz/seeds/browse")) {
    if (e.path().extension() == ".md") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << e.path();
    EXPECT_EQ(browsefuzz::runAnswer(bytes.data(), bytes.size()), 0);
    for (size_t n = 0; n < bytes.size(); ++n) browsefuzz::runAnswer(bytes.data(), n);
    for (size_t i = 0; i < bytes.size(); ++i)
      for (uint8_t v : {'\0', '<', '>', '"', '&', ',', '-', '9', 'e', '\xff'}) {
        const uint8_t old = bytes[i];
        bytes[i] = v;
        browsefuzz::runAnswer(bytes.data(), bytes.size());
        bytes[i] = old;
      }
    ++seeds;
  }
  EXPECT_EQ(seeds, 3);
}
