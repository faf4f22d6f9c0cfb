// Locked images: level keys, locks written by the test plane builder and
// read back through the container, right and wrong passwords, empty keys,
// and two decoders with two passwords at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "og3_plane_builder.h"
#include "support/io_tempdir.h"
#include "waveletcodec/og3/OG3Container.h"

namespace Corvane {
namespace {

using testing::BuiltChunk;
using testing::PlaneBuilder;
using testing::PlaneSpec;

// A password provider that counts what it was asked.
class CountingProvider : public KeyProviderPwdBuf {
 public:
  explicit CountingProvider(const char* pw) : KeyProviderPwdBuf(pw) {}
  CVKeyBuffer getKeyBuffer(const char* context, int32_t lockType) override {
    ++asked;
    // Assigning a null char pointer to a std::string is undefined, so a null context is stored as
    // an empty string. The string has no lock of its own, so read it only when no fetch is
    // running.
    lastContext = context ? context : "";
    return KeyProviderPwdBuf::getKeyBuffer(context, lockType);
  }
  void fail() override {
    ++failed;
    KeyProviderPwdBuf::fail();
  }
  std::atomic<int> asked{0}, failed{0};
  std::string lastContext;
};

CVSharedPtr<KeyProvider> password(const char* pw) { return CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf(pw)); }

// Members are destroyed in reverse order, so the builder, whose spec carries a raw pointer to the
// lock, goes before the lock, and the lock before the info that a scene lock is built from. Moving
// the struct moves only the unique_ptrs, so those addresses stay valid when makeLocked returns.
struct LockedFile {
  std::unique_ptr<OG3ImageInfo> info;
  std::unique_ptr<CVLock> lock;
  std::unique_ptr<PlaneBuilder> built;
  std::string path;
};

// kind 1 image, 2 scale (2 keys), 3 scene (3 keys over a rectangle).
LockedFile makeLocked(const IoTempDir& dir, int32_t kind, const char* pw, uint32_t seed) {
  // The kind must be one of the three listed, because the lock is dereferenced below without a
  // check. Checks here are EXPECT, since ASSERT cannot be used in a function that returns a value.
  LockedFile f;
  PlaneSpec spec;
  spec.seed = seed;
  spec.levels = 3;
  spec.width = 90;
  spec.height = 70;
  // The info has to exist before the lock, because the scene lock takes it together with its
  // rectangle.
  f.info.reset(new OG3ImageInfo(0, spec.levels, spec.width, spec.height, spec.blockSize, spec.bands, spec.slots, 5, 0,
                                255, 1, 1, 1));
  if (kind == OG3_LOCK_IMAGE) f.lock.reset(new CVLockImage());
  if (kind == OG3_LOCK_SCALE) f.lock.reset(new CVLockScale(1, 3));
  if (kind == OG3_LOCK_SCENE) {
    OG3Rect r;
    r.x0 = 10, r.y0 = 5, r.x1 = 40, r.y1 = 30;
    f.lock.reset(new CVLockScene(2, 3, r, *f.info));
  }
  f.lock->setProviderType(CV_KEY_PROVIDER_PASSWORD);
  f.lock->setKeyProvider(password(pw));
  // The provider is set before prepare, and prepare runs before the builder gets the lock, so the
  // keys can come from this password by the time chunks are enciphered.
  EXPECT_TRUE(f.lock->prepare(OG3_LOCK_MODE_LOCKING));
  spec.lock = f.lock.get();
  // The key width in the file must agree with the lock: a lock that stores no index per chunk gets
  // width 0, otherwise the width the lock itself reports.
  spec.keyWidth = f.lock->storesKeyIndex() ? f.lock->keyIndexWidth() : 0;
  f.built.reset(new PlaneBuilder(spec));
  std::vector<uint8_t> bytes = f.built->file();
  // The seed is part of the file name, so two locked files in one directory need different seeds
  // or the second overwrites the first.
  f.path = dir.file("locked" + std::to_string(seed) + ".ovx");
  EXPECT_TRUE(dir.write("locked" + std::to_string(seed) + ".ovx", std::string(bytes.begin(), bytes.end())));
  return f;
}

// Each layer is built from the one above it in this list, from the stream down to the client.
// Reverse destruction therefore releases the client first and the stream last; keep the order when
// adding members.
struct Decoder {
  std::unique_ptr<CVIOFileStream> stream;
  std::unique_ptr<OG3FileSimpleContainer> container;
  std::unique_ptr<OG3FileSimpleImageSource> image;
  std::unique_ptr<OG3FileSimplePlaneSource> planes;
  std::unique_ptr<OG3FilePlaneStoreClient> client;

  Decoder(const std::string& path, const CVSharedPtr<KeyProvider>& provider) {
    stream.reset(new CVIOFileStream());
    EXPECT_EQ(stream->initialize(CVFileSpec(path.c_str()), "rb"), CV_OK);
    container.reset(new OG3FileSimpleContainer(stream.get(), 1));
    // The decoder's own provider goes in before open. It may be a null pointer, which leaves the
    // decoder to whatever the process registry holds.
    container->setKeyProvider(provider);
    EXPECT_EQ(container->open(), CV_OK);
    image.reset(new OG3FileSimpleImageSource(*container, 7));
    EXPECT_EQ(image->open(), CV_OK);
    planes.reset(new OG3FileSimplePlaneSource(*image, OG3_MEMORY_MODEL_FULL));
    EXPECT_EQ(planes->open(), CV_OK);
    client.reset(planes->createClient());
  }
};

// Every subblock deciphered equals the plaintext; returns the number of
// chunks that were stored enciphered.
int expectPlain(OG3PlaneStoreClient& client, const PlaneBuilder& built) {
  // One fetch fills an entry for each slot of each band, so the array holds bands times
  // slotsPerBand chunks and is reused for every subblock.
  const uint32_t n = (uint32_t)built.info().bands * built.info().slotsPerBand;
  std::unique_ptr<SubblockChunk[]> chunks(new SubblockChunk[n]);
  int enciphered = 0;
  for (const auto& k : built.order()) {
    EXPECT_EQ(client.fetchDecrypted(k.first, k.second, chunks.get(), true), CV_OK);
    const std::vector<BuiltChunk>& want = built.chunks().at(k);
    for (uint32_t j = 0; j < n; ++j) {
      EXPECT_EQ(chunks[j].present(), want[j].present);
      if (!want[j].present) continue;
      EXPECT_EQ(chunks[j].length(), want[j].plain.size());
      // The length is tested again because EXPECT_EQ does not stop the function: std::equal walks
      // the wanted length and would run past a shorter payload.
      if (chunks[j].length() == want[j].plain.size() && !want[j].plain.empty()) {
        EXPECT_TRUE(std::equal(want[j].plain.begin(), want[j].plain.end(), chunks[j].payload()));
      }
      // This looks at the builder's own bytes, not at the decoded ones. Callers require a count
      // above zero, so a file in which nothing was enciphered cannot pass unnoticed.
      if (want[j].payload != want[j].plain) ++enciphered;
    }
  }
  return enciphered;
}

// The first subblock with an enciphered chunk.
PlaneBuilder::Key lockedSubblock(const PlaneBuilder& built) {
  for (const auto& k : built.order())
    for (const BuiltChunk& c : built.chunks().at(k))
      if (c.present && c.payload != c.plain) return k;
  // The failure is recorded but not fatal, and the caller goes on with subblock {0, 0}.
  ADD_FAILURE() << "no enciphered chunk";
  return {0, 0};
}

TEST(OG3Lock, LevelKeysOfAScaleLock) {
  // The expected key per subband for three levels: subbands 0 and 1 give 3, 2 to 5 give 2, 6 to 8
  // give 1, and 9 to 12 give 0, so higher subbands have lower keys.
  const int32_t want[13] = {3, 3, 2, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0};
  CVLockScale lock(1, 3);
  for (uint32_t s = 0; s < 13; ++s) {
    EXPECT_EQ(og3LevelKey(3, s), want[s]) << s;
    OG3ChunkPos p;
    p.subband = (uint8_t)s;
    // The lock's first argument is its highest key index. With 1, subband 6 (key 1) is covered,
    // while subband 5 (key 2) is not and gives -1.
    EXPECT_EQ(lock.keyIndexFor(p), want[s] <= 1 ? want[s] : -1) << s;
  }
  // A lock over fewer levels than the image: the finer levels are not
  // enciphered (no negative key index).
  CVLockScale shallow(3, 1);
  OG3ChunkPos fine;
  fine.subband = 12;
  // Subband 12 has key 0 with three levels; with one level the value drops by two to -2. The lock
  // must turn that into -1, its mark for a chunk it does not encipher.
  EXPECT_EQ(og3LevelKey(1, 12), -2);
  EXPECT_EQ(shallow.keyIndexFor(fine), -1);
  // The key count follows the first argument, 3 + 1 = 4, and not the single level.
  EXPECT_EQ(shallow.keyCount(), 4u);
  EXPECT_EQ(CVLockScene().keyIndexWidth(), 1u);
  EXPECT_EQ(CVLockImage().describe(0), "this image");
  EXPECT_EQ(CVLockScale(1, 3).describe(1), "scale 1");
}

TEST(OG3Lock, LockedChunksComeBackWithTheRightPassword) {
  IoTempDir dir;
  for (int32_t kind : {OG3_LOCK_IMAGE, OG3_LOCK_SCALE, OG3_LOCK_SCENE}) {
    // Adding the kind to the seed gives every lock kind its own file and its own content.
    LockedFile f = makeLocked(dir, kind, "open sesame", 20 + kind);
    Decoder d(f.path, password("open sesame"));
    ASSERT_NE(d.client, nullptr);
    ASSERT_NE(d.planes->lock(), nullptr);
    EXPECT_EQ(d.planes->lock()->kind(), kind);
    EXPECT_EQ(d.planes->lock()->keyCount(), f.lock->keyCount());
    EXPECT_GT(expectPlain(*d.client, *f.built), 0) << "kind " << kind;
    if (kind != OG3_LOCK_IMAGE) {
      // Only the covered levels are enciphered.
      int plainCovered = 0;
      // Looks for present, non-empty chunks stored as plaintext. Without this check, a lock that
      // enciphered the whole image would still pass the round trip above.
      for (const auto& k : f.built->order())
        for (const BuiltChunk& c : f.built->chunks().at(k))
          if (c.present && !c.plain.empty() && c.payload == c.plain) ++plainCovered;
      EXPECT_GT(plainCovered, 0) << "kind " << kind;
    }
  }
}

TEST(OG3Lock, WrongPasswordFailsAndIsAskedAgainLater) {
  IoTempDir dir;
  LockedFile f = makeLocked(dir, OG3_LOCK_IMAGE, "right", 31);
  // The raw pointer is kept only to read the counters. The shared pointer owns the provider and is
  // declared before the decoder, so it outlives it.
  CountingProvider* wrong = new CountingProvider("wrong");
  CVSharedPtr<KeyProvider> wrongPtr(wrong);
  Decoder d(f.path, wrongPtr);
  const auto k = lockedSubblock(*f.built);
  const uint32_t n = (uint32_t)f.built->info().bands * f.built->info().slotsPerBand;
  std::unique_ptr<SubblockChunk[]> chunks(new SubblockChunk[n]);
  EXPECT_EQ(d.client->fetchDecrypted(k.first, k.second, chunks.get(), true), CV_OG3_SECURITY);
  EXPECT_EQ(wrong->failed.load(), 1);
  EXPECT_EQ(wrong->asked.load(), 1) << "a wrong key is not asked for twice in one try";
  EXPECT_EQ(wrong->lastContext, "this image");
  EXPECT_EQ(d.client->fetchDecrypted(k.first, k.second, chunks.get(), true), CV_OG3_SECURITY);
  EXPECT_EQ(wrong->asked.load(), 2) << "asking again later tries the provider again";
  // Without deciphering the stored bytes come back as they are.
  EXPECT_EQ(d.client->fetchDecrypted(k.first, k.second, chunks.get(), false), CV_OK);
  // The right password, given later, opens it.
  d.planes->lock()->setKeyProvider(password("right"));
  // The same client is used again, so this also shows that two failed tries leave nothing behind
  // that blocks a later good key.
  EXPECT_GT(expectPlain(*d.client, *f.built), 0);
}

TEST(OG3Lock, EmptyKeyIsNeverAskedForAgain) {
  IoTempDir dir;
  LockedFile f = makeLocked(dir, OG3_LOCK_IMAGE, "right", 32);
  CountingProvider* empty = new CountingProvider("");
  CVSharedPtr<KeyProvider> emptyPtr(empty);
  Decoder d(f.path, emptyPtr);
  const auto k = lockedSubblock(*f.built);
  std::unique_ptr<SubblockChunk[]> chunks(new SubblockChunk[f.built->info().bands * f.built->info().slotsPerBand]);
  EXPECT_EQ(d.client->fetchDecrypted(k.first, k.second, chunks.get(), true), CV_OG3_SECURITY);
  EXPECT_EQ(d.client->fetchDecrypted(k.first, k.second, chunks.get(), true), CV_OG3_SECURITY);
  // Two fetches lead to one question, unlike the wrong password above, which is asked for on each
  // try. An empty key is also not reported through fail, so that counter stays at 0.
  EXPECT_EQ(empty->asked.load(), 1);
  EXPECT_EQ(empty->failed.load(), 0);
}

TEST(OG3Lock, LockedImageWithoutLockOrKeyIsAnError) {
  IoTempDir dir;
  // Marked locked (key index width 1) but no security packet: nothing to
  // decipher with.
  PlaneSpec spec;
  spec.keyWidth = 1;
  spec.seed = 33;
  PlaneBuilder built(spec);
  std::vector<uint8_t> bytes = built.file();
  ASSERT_TRUE(dir.write("nolock.ovx", std::string(bytes.begin(), bytes.end())));
  Decoder d(dir.file("nolock.ovx"), CVSharedPtr<KeyProvider>());
  EXPECT_EQ(d.planes->lock(), nullptr);
  std::unique_ptr<SubblockChunk[]> chunks(new SubblockChunk[built.info().bands * built.info().slotsPerBand]);
  bool checked = false;
  for (const auto& k : built.order()) {
    bool data = false;
    // Only a subblock with stored bytes can show the error, so those without are passed over.
    for (const BuiltChunk& c : built.chunks().at(k)) data = data || (c.present && !c.payload.empty());
    if (!data) continue;
    EXPECT_EQ(d.client->fetchDecrypted(k.first, k.second, chunks.get(), true), CV_OG3_SECURITY);
    EXPECT_EQ(d.client->fetchDecrypted(k.first, k.second, chunks.get(), false), CV_OK);
    checked = true;
    break;
  }
  // Guards against an empty pass: if no subblock had data, the loop would have checked nothing.
  EXPECT_TRUE(checked);
  // A locked file whose decoder has no provider, and none is registered.
  LockedFile f = makeLocked(dir, OG3_LOCK_IMAGE, "pw", 34);
  Decoder none(f.path, CVSharedPtr<KeyProvider>());
  const auto k = lockedSubblock(*f.built);
  // The chunk array from the first file is reused. That works because neither spec changes bands
  // or slots, so both files need the same number of entries.
  EXPECT_EQ(none.client->fetchDecrypted(k.first, k.second, chunks.get(), true), CV_OG3_SECURITY);
  // A provider in the process registry serves decoders that have none.
  CVSharedPtr<KeyProvider> registered = password("pw");
  registerKeyProvider(registered);
  // The decoder that just failed now succeeds without being reopened, so the registry is consulted
  // at fetch time and not only at open.
  EXPECT_EQ(none.client->fetchDecrypted(k.first, k.second, chunks.get(), true), CV_OK);
  // The registry belongs to the whole process. Leaving the provider in it would give later tests a
  // key they expect not to have.
  unregisterKeyProvider(registered);
}

TEST(OG3Lock, SceneChunkIndexesAreChecked) {
  CVLockScene lock;  // one key, one-byte indexes
  // Preparing for unlocking succeeds without a provider, and the chunks marked as not enciphered
  // below need no key either.
  ASSERT_TRUE(lock.prepare(OG3_LOCK_MODE_UNLOCKING));
  OG3ChunkPos pos;
  uint8_t* bytes = (uint8_t*)std::malloc(4);
  std::memcpy(bytes, "abcd", 4);
  SubblockChunk c;
  c.set(bytes, true, 4, 0, false);
  c.keyIndex = 255;  // all ones: not enciphered
  EXPECT_EQ(lock.decryptChunk(pos, c), CV_OK);
  EXPECT_EQ(std::memcmp(c.payload(), "abcd", 4), 0);
  // The full 32-bit all-ones value means the same as the one-byte 255, even though this lock
  // stores one-byte indexes.
  c.keyIndex = 0xFFFFFFFFu;
  EXPECT_EQ(lock.decryptChunk(pos, c), CV_OK);
  c.keyIndex = 7;  // a key the lock does not have
  EXPECT_EQ(lock.decryptChunk(pos, c), CV_OG3_SECURITY);
  // A refused chunk keeps its bytes unchanged.
  EXPECT_EQ(std::memcmp(c.payload(), "abcd", 4), 0);
}

// Two decoders, two locked files, two passwords, on two threads at once; a
// third password sits in the process registry and is used by neither.
TEST(OG3Lock, TwoDecodersWithTwoPasswordsAtOnce) {
  IoTempDir dir;
  LockedFile a = makeLocked(dir, OG3_LOCK_SCENE, "alpha", 41);
  LockedFile b = makeLocked(dir, OG3_LOCK_SCALE, "bravo", 42);
  // This password fits neither file, so a decoder that took the registered provider over its own
  // would fail to decipher.
  CVSharedPtr<KeyProvider> other = password("charlie");
  registerKeyProvider(other);
  auto run = [](const LockedFile* f, const char* pw) {
    Decoder d(f->path, password(pw));
    // Later rounds go through the same client again, so chunks must also come out right when they
    // are fetched repeatedly.
    for (int round = 0; round < 3; ++round) EXPECT_GT(expectPlain(*d.client, *f->built), 0) << pw;
  };
  // The threads get pointers to the two files, which stay alive here until both joins are done.
  // Each thread builds its own decoder.
  std::thread ta(run, &a, "alpha"), tb(run, &b, "bravo");
  ta.join();
  tb.join();
  unregisterKeyProvider(other);
  // A decoder that goes away takes nothing from another: each holds its own.
  Decoder keep(a.path, password("alpha"));
  {
    // This provider is registered, removed and released while the other decoder is open, which
    // must still decipher with its own password afterwards.
    CVSharedPtr<KeyProvider> gone = password("bravo");
    registerKeyProvider(gone);
    unregisterKeyProvider(gone);
  }
  EXPECT_GT(expectPlain(*keep.client, *a.built), 0);
}

}  // namespace
}  // namespace Corvane
