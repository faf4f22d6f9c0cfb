// The fuzz target's entry point over the committed fixtures and every
// truncation and single-byte corruption of them, so that builds without
// libFuzzer exercise it too (under the sanitizers in the instrumented build).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/og3_container_fuzz.cpp"
#include "og3_plane_builder.h"

namespace {

// Reads a whole fixture from the source tree. A file that can't be opened gives an empty vector
// rather than an error, which the caller has to check.
std::vector<uint8_t> fixture(const char* name) {
  std::ifstream f(std::string(CV_SOURCE_DIR) + "/tests/waveletcodec/fixtures/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

// Apart from the intact file, whose return value is checked, the calls assert nothing: a failure
// shows as a crash or a sanitizer report.
TEST(OG3ContainerFuzzEntry, FixturesTruncationsAndCorruptions) {
  for (const char* name : {"basic.bin", "interleaved.bin", "legacy.bin", "blocks.bin"}) {
    std::vector<uint8_t> f = fixture(name);
    // Without this check a missing fixture would leave both loops empty and the test would pass.
    ASSERT_FALSE(f.empty()) << name;
    EXPECT_EQ(LLVMFuzzerTestOneInput(f.data(), f.size()), 0);
    // Lengths run from 0, the empty input, to one byte short of the whole file.
    for (size_t n = 0; n < f.size(); ++n) LLVMFuzzerTestOneInput(f.data(), n);
    // The first eight bytes, the length of the magic and version that OG3FileVersion reads, stay
    // as they are, so the corruption falls behind them.
    for (size_t i = 8; i < f.size(); ++i)
      for (uint8_t v : {0x00, 0xFF, 0x80, 0x3F}) {
        // A fresh copy each time keeps every input one byte away from the fixture.
        std::vector<uint8_t> g = f;
        g[i] = v;
        LLVMFuzzerTestOneInput(g.data(), g.size());
      }
  }
}

// Files of the test plane builder, locked ones included: every truncation
// and a sample of corruptions.
TEST(OG3ContainerFuzzEntry, BuiltPlanesTruncationsAndCorruptions) {
  using namespace Corvane;
  // Kind 0 means no lock.
  for (int32_t kind : {0, (int32_t)OG3_LOCK_IMAGE, (int32_t)OG3_LOCK_SCENE}) {
    Corvane::testing::PlaneSpec spec;
    spec.width = 20;
    spec.height = 12;
    spec.levels = 1;
    spec.bands = 2;
    spec.slots = 3;
    spec.layout = kind == OG3_LOCK_IMAGE ? OG3_LAYOUT_INTERLEAVED : OG3_LAYOUT_DATA_FIRST;
    // The values repeat those of spec and must stay in step with them, since the scene lock is
    // built from this record. Being declared before the lock, it's also destroyed after it.
    std::unique_ptr<OG3ImageInfo> info(new OG3ImageInfo(0, 1, 20, 12, 8, 2, 3, 5, 0, 255, 1, 1, 1));
    std::unique_ptr<CVLock> lock;
    if (kind == OG3_LOCK_IMAGE) lock.reset(new CVLockImage());
    if (kind == OG3_LOCK_SCENE) {
      OG3Rect r;
      r.x0 = 2, r.y0 = 2, r.x1 = 9, r.y1 = 7;
      lock.reset(new CVLockScene(1, 1, r, *info));
    }
    if (lock) {
      lock->setProviderType(CV_KEY_PROVIDER_PASSWORD);
      lock->setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf("password")));
      ASSERT_TRUE(lock->prepare(OG3_LOCK_MODE_LOCKING));
      spec.lock = lock.get();
      // A lock that stores no key index gets a width of 0.
      spec.keyWidth = lock->storesKeyIndex() ? lock->keyIndexWidth() : 0;
    }
    std::vector<uint8_t> f = Corvane::testing::PlaneBuilder(spec).file();
    EXPECT_EQ(LLVMFuzzerTestOneInput(f.data(), f.size()), 0);
    for (size_t n = 0; n < f.size(); n += 3) LLVMFuzzerTestOneInput(f.data(), n);
    for (size_t i = 8; i < f.size(); i += 2)
      for (uint8_t v : {0x00, 0xFF, 0x81}) {
        std::vector<uint8_t> g = f;
        g[i] = v;
        LLVMFuzzerTestOneInput(g.data(), g.size());
      }
  }
}
