// From pixels to a file and back: an image coded by the planeset encoder,
// stored data-first in pipe order (locked or not), opened through the
// container, image and plane sources and decoded through the subband decode
// cache and the synthesis. The decoded samples must equal the source's
// exactly, in both memory models, and a locked file needs its password.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "support/io_tempdir.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3DecodeBase.h"
#include "waveletcodec/og3/OG3WaveletDecoder.h"
#include "waveletcodec/og3_coded_file.h"

namespace Corvane {
namespace {

constexpr uint32_t W = 61, H = 47, BANDS = 3;

testing::CodedSpec codedSpec(CVLock* lock) {
  testing::CodedSpec spec;
  spec.width = W, spec.height = H, spec.bands = BANDS, spec.levels = 3, spec.blockSize = 16;
  spec.lock = lock;
  return spec;
}

std::vector<int32_t> sourceSamples() { return testing::codedPattern(codedSpec(nullptr), 5); }

std::vector<uint8_t> codeFile(const std::vector<int32_t>& img, CVLock* lock) {
  return testing::codeFile(codedSpec(lock), img);
}

// The whole image at full resolution, band-sequential.
CV_STATUS decodeFile(const std::string& path, int32_t model, const char* password, std::vector<int32_t>& out) {
  CVIOFileStream s;
  s.initialize(CVFileSpec(path.c_str()), "rb");
  OG3FileSimpleContainer c(&s, 0);
  if (password) c.setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf(password)));
  CV_STATUS st = c.open();
  if (st) return st;
  OG3FileSimpleImageSource img(c, 1);
  if ((st = img.open())) return st;
  OG3FileSimplePlaneSource planes(img, model);
  if ((st = planes.open())) return st;
  EXPECT_EQ(planes.memoryModel(), model);
  std::unique_ptr<OG3FilePlaneStoreClient> client(planes.createClient());
  const OG3ImageInfo& info = planes.planeInfo();
  DecodeBase base(info, client.get(), nullptr);
  const OG3Rect r{0, 0, (int32_t)W - 1, (int32_t)H - 1};
  std::unique_ptr<Pipe> pipe(Pipe::createPipe(r, info.levels, (int32_t)H, (int32_t)W, info.bands, 0));
  if (!pipe) return CV_OG3_BAD_ARGUMENT;
  out.assign((size_t)W * H * BANDS, 0);
  std::vector<int32_t*> dst(BANDS);
  if ((st = client->beginAccess())) return st;
  for (int32_t y = 0; y < (int32_t)H; ++y) {
    for (uint32_t b = 0; b < BANDS; ++b) dst[b] = out.data() + ((size_t)b * H + y) * W;
    if ((st = pipe->run(y, y, 0, (int32_t)W - 1, dst.data(), 0, base))) return st;
  }
  client->endAccess();
  return base.release();
}

TEST(OG3FileDecode, CodedFileDecodesToTheSourceInBothModels) {
  IoTempDir dir;
  std::vector<int32_t> img = sourceSamples();
  std::vector<uint8_t> file = codeFile(img, nullptr);
  ASSERT_TRUE(dir.write("coded.ovx", std::string(file.begin(), file.end())));
  for (int32_t model : {OG3_MEMORY_MODEL_FULL, OG3_MEMORY_MODEL_PARTIAL}) {
    std::vector<int32_t> out;
    ASSERT_EQ(decodeFile(dir.file("coded.ovx"), model, nullptr, out), CV_OK) << model;
    EXPECT_EQ(out, img) << "model " << model;
  }
}

TEST(OG3FileDecode, LockedFileNeedsItsPassword) {
  IoTempDir dir;
  std::vector<int32_t> img = sourceSamples();
  CVLockScale lock(2, 3);  // the three finer levels' keys; the coarsest level stays open
  lock.setProviderType(CV_KEY_PROVIDER_PASSWORD);
  lock.setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf("s3cret")));
  ASSERT_TRUE(lock.prepare(OG3_LOCK_MODE_LOCKING));
  std::vector<uint8_t> file = codeFile(img, &lock);
  ASSERT_TRUE(dir.write("locked.ovx", std::string(file.begin(), file.end())));
  std::vector<int32_t> out;
  ASSERT_EQ(decodeFile(dir.file("locked.ovx"), OG3_MEMORY_MODEL_FULL, "s3cret", out), CV_OK);
  EXPECT_EQ(out, img);
  EXPECT_EQ(decodeFile(dir.file("locked.ovx"), OG3_MEMORY_MODEL_FULL, "wrong", out), CV_OG3_SECURITY);
  EXPECT_EQ(decodeFile(dir.file("locked.ovx"), OG3_MEMORY_MODEL_PARTIAL, nullptr, out), CV_OG3_SECURITY);
}

}  // namespace
}  // namespace Corvane
