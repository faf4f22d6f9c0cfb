// The remote-answers fuzz target's entry over its committed seeds, every
// truncation and single-byte changes of them, so that builds without
// libFuzzer exercise it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/remote_answers_fuzz.h"

TEST(RemoteAnswersFuzzSeeds, SeedsTruncationsAndChangedBytes) {
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(CV_SOURCE_DIR "/tests/fuzz/seeds/remote")) {
    if (e.path().extension() == ".md") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << e.path();
    EXPECT_EQ(remotefuzz::runRemoteAnswers(bytes.data(), bytes.size()), 0);
    for (size_t n = 1; n < bytes.size(); ++n) remotefuzz::runRemoteAnswers(bytes.data(), n);
    for (size_t i = 1; i < bytes.size(); ++i)
      for (uint8_t v : {'\0', '"', '<', '>', '=', '&', ',', '%', '@', '/', '?', '-', '9', '\xff'}) {
        const uint8_t old = bytes[i];
        bytes[i] = v;
        remotefuzz::runRemoteAnswers(bytes.data(), bytes.size());
        bytes[i] = old;
      }
    ++seeds;
  }
  EXPECT_GE(seeds, 6);
}
