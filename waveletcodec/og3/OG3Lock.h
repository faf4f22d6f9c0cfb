// Image locks: which chunks of a locked generation-3 image are enciphered,
// with which key, and how a key is unlocked from a key provider.
//
// A lock covers the whole image (kind 1, one key), the finer resolution
// levels (kind 2, one key per level counted from the finest) or a rectangle
// at those levels (kind 3; every chunk then carries the index of its key).
// Each key record keeps the SHA-1 of the data key; a provider's key is
// accepted when its digest matches, and the key stays unlocked for the life
// of the lock.
//
// Caller's contract:
//   - Fetches decipher through decryptChunk; an image marked locked without a
//     lock, or a key that cannot be unlocked, gives 2011 and leaves the chunk
//     enciphered.
//   - The lock serialises its own use (one cipher, keys unlocked on first
//     use), so clients on several threads may share it.
//   - setKeyProvider gives the lock the provider of the decoder that opened
//     the image; without one the process registry is asked by key type.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVSharedPtr.h"
#include "foundation/support/CVStatus.h"
#include "waveletcodec/keys/CVEncryption.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3Ordering.h"
#include "waveletcodec/og3/OG3PlaneData.h"

namespace Corvane {

enum : int32_t {
  OG3_LOCK_MODE_LOCKING = 1,
  OG3_LOCK_MODE_UNLOCKING = 2,
};

enum : int32_t {
  OG3_LOCK_IMAGE = 1,
  OG3_LOCK_SCALE = 2,
  OG3_LOCK_SCENE = 3,
};

// One key record.
class CVOG3Key {
 public:
  CVOG3Key() {}
  ~CVOG3Key();
  CVOG3Key(const CVOG3Key&) = delete;
  CVOG3Key& operator=(const CVOG3Key&) = delete;

  // Locking: the key bytes become 72 fresh random bytes; unlocking: nothing
  // changes. False for any other mode.
  bool prepare(int32_t mode, Encryption* cipher);
  // Asks the provider (preferred, else the registry's for the key type) for
  // the key, up to three times for unusable lengths. False when the key
  // cannot be had; a wrong key calls the provider's fail and gives false.
  bool unlock(const char* contextText, const CVSharedPtr<KeyProvider>& preferred);
  bool isUnlocked() const { return !m_hasStoredDigest; }
  // In place with the key bytes; 2011 when the key is not usable.
  CV_STATUS encrypt(uint8_t* payload, uint32_t length) { return transform(payload, length, true); }
  CV_STATUS decrypt(uint8_t* payload, uint32_t length) { return transform(payload, length, false); }

  // On-disk records: current form (key length, two ignored bytes, type,
  // digest, one ignored byte) or early form (key length, type, key bytes,
  // digest unless the type is 5).
  bool read(CVIOBigEndianReader& r, bool early);
  bool write(CVIOBigEndianWriter& w) const;  // current form

  int32_t type = CV_KEY_PROVIDER_NONE;
  bool keepProviderKey = true;
  bool canAsk = true;
  const std::vector<uint8_t>& keyBytes() const { return m_key; }
  const uint8_t* digestToWrite() const { return m_writeDigest; }
  const uint8_t* storedDigest() const { return m_hasStoredDigest ? m_storedDigest : nullptr; }

 private:
  CV_STATUS transform(uint8_t* payload, uint32_t length, bool encrypting);

  std::vector<uint8_t> m_key;          // the data key (or, early form, the data key enciphered)
  std::vector<uint8_t> m_providerKey;  // what the provider gave when locking
  uint8_t m_storedDigest[CV_SHA1_SIZE] = {};
  bool m_hasStoredDigest = false;
  Encryption* m_cipher = nullptr;      // the lock's
  int32_t m_mode = 0;
  uint8_t m_writeDigest[CV_SHA1_SIZE] = {};
};

class CVLock {
 public:
  CVLock() {}
  virtual ~CVLock();
  CVLock(const CVLock&) = delete;
  CVLock& operator=(const CVLock&) = delete;

  // The key that covers a chunk, -1 when none.
  virtual int32_t keyIndexFor(const OG3ChunkPos& pos) = 0;
  virtual int32_t kind() const = 0;
  virtual uint32_t keyCount() const = 0;
  // The text shown to the key provider for a key.
  virtual std::string describe(uint32_t index) const;
  // True when every chunk carries its key index.
  virtual bool storesKeyIndex() const { return false; }
  virtual bool writeFields(CVIOBigEndianWriter& w) const = 0;
  virtual bool readFields(CVIOBigEndianReader& r) = 0;

  // The record; the array is made on first use (CVUtilException(8)).
  CVOG3Key& keyAt(uint32_t index);
  // 0 for no keys, 1 below 255 keys, 2 below 65535, else 4.
  uint32_t keyIndexWidth() const;
  // The key named by a chunk's stored index; -1 for the all-ones value of the
  // width (or 0xFFFFFFFF, what readers store when chunks carry no index).
  int32_t keyIndexFromChunk(uint32_t stored) const;

  bool prepare(int32_t mode);
  bool readFrom(CVIOBigEndianReader& r, bool early);
  bool writeTo(CVIOBigEndianWriter& w);
  CV_STATUS encryptChunk(const OG3ChunkPos& pos, SubblockChunk& chunk);
  // 0 when the chunk is not covered or has been deciphered; 2011 otherwise.
  CV_STATUS decryptChunk(const OG3ChunkPos& pos, SubblockChunk& chunk);

  // Provider type used when locking (5: none, nothing is asked).
  void setProviderType(int32_t type) { m_providerType = type; }
  int32_t providerType() const { return m_providerType; }
  void setKeyProvider(const CVSharedPtr<KeyProvider>& provider);
  CVSharedPtr<KeyProvider> keyProvider();

 private:
  bool unlockKey(uint32_t index);

  std::unique_ptr<CVOG3Key[]> m_keys;
  uint32_t m_keysMade = 0;
  int32_t m_providerType = CV_KEY_PROVIDER_NONE;
  std::unique_ptr<Encryption> m_cipher;
  CVSharedPtr<KeyProvider> m_provider;
  std::recursive_mutex m_mutex;
};

class CVLockImage : public CVLock {
 public:
  int32_t keyIndexFor(const OG3ChunkPos&) override { return 0; }
  int32_t kind() const override { return OG3_LOCK_IMAGE; }
  uint32_t keyCount() const override { return 1; }
  std::string describe(uint32_t) const override { return "this image"; }
  bool writeFields(CVIOBigEndianWriter&) const override { return true; }
  bool readFields(CVIOBigEndianReader&) override { return true; }
};

// Level key of subband s for a lock over L levels: k = L - t with t the
// subband's level from the coarsest, plus 1 for the correction band of a
// level other than the finest. Keys above the highest index, and levels
// finer than the lock reaches (k < 0), are not enciphered.
int32_t og3LevelKey(uint32_t lockLevels, uint32_t subband);

class CVLockScale : public CVLock {
 public:
  CVLockScale() {}
  CVLockScale(uint8_t highestKey, uint8_t levels) : m_highest(highestKey), m_levels(levels) {}
  int32_t keyIndexFor(const OG3ChunkPos& pos) override;
  int32_t kind() const override { return OG3_LOCK_SCALE; }
  uint32_t keyCount() const override { return m_highest + 1u; }
  std::string describe(uint32_t index) const override { return "scale " + std::to_string(index); }
  bool writeFields(CVIOBigEndianWriter& w) const override;
  bool readFields(CVIOBigEndianReader& r) override;
  uint8_t highestKey() const { return m_highest; }
  uint8_t levels() const { return m_levels; }

 protected:
  uint8_t m_highest = 0;
  uint8_t m_levels = 0;
};

class CVLockScene : public CVLockScale {
 public:
  CVLockScene() {}
  // For locking: a rectangle locator over the rectangle for the levels the
  // record keeps. Throws CVUtilException with the locator's status when the
  // rectangle does not fit the image.
  CVLockScene(uint8_t highestKey, uint8_t levels, const OG3Rect& rect, const OG3ImageInfo& info);
  int32_t keyIndexFor(const OG3ChunkPos& pos) override;
  int32_t kind() const override { return OG3_LOCK_SCENE; }
  bool storesKeyIndex() const override { return true; }
  bool writeFields(CVIOBigEndianWriter& w) const override;
  bool readFields(CVIOBigEndianReader& r) override;
  const OG3Rect& rect() const { return m_rect; }

 private:
  OG3Rect m_rect;
  std::unique_ptr<OG3ImageInfo> m_info;
  std::unique_ptr<OG3SubblockRectLocator> m_locator;
};

// 1, 2, 3 give the three locks; null for other kinds or out of memory.
CVLock* createLock(int32_t kind);

}  // namespace Corvane
