// The GMLJP2 reading fuzz target's entry over its committed seeds, their
// truncations and corruptions, so that builds without libFuzzer run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "fuzz/gmljp2_read_fuzz.h"
#include "xml_test_util.h"

TEST(Gmljp2ReadFuzzSeeds, EntryRunsOverSeedsTheirCutsAndCorruptions) {
  cvtest::XmlUp up;
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(CV_SOURCE_DIR "/tests/fuzz/seeds/gmljp2")) {
    if (e.path().extension() == ".md") continue;
    SCOPED_TRACE(e.path().string());
    std::string bytes = cvtest::readText(e.path().string());
    ASSERT_FALSE(bytes.empty());
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(gmljp2fuzz::runGmljp2Read(data, bytes.size()), 0);
    // About 16 cuts and 24 corrupted places per seed, whatever its size:
    // some seeds convert CRS dictionaries, which costs milliseconds a run.
    for (size_t n = 1; n < bytes.size(); n += std::max<size_t>(bytes.size() / 16, 37)) gmljp2fuzz::runGmljp2Read(data, n);
    for (size_t i = 0; i < bytes.size(); i += std::max<size_t>(bytes.size() / 24, 23)) {
      for (char v : {'\0', '<', ' ', '#'}) {
        const char old = bytes[i];
        bytes[i] = v;
        gmljp2fuzz::runGmljp2Read(data, bytes.size());
        bytes[i] = old;
      }
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 6);
}
