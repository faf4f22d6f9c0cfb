/*
 * Enciphers and deciphers image chunks in place: a lock maps a chunk's position, or the index
 * stored in the chunk, to a key record, and that record runs the lock's cipher over the payload.
 * For reading, readFrom comes first because it replaces the key records, then prepare in unlocking
 * mode hands each record the cipher, and decryptChunk asks the key provider when a key is first
 * needed. For locking, prepare makes or fetches the keys before encryptChunk and writeTo. The
 * records share one cipher, so these calls hold the lock's mutex.
 */
#include "waveletcodec/og3/OG3Lock.h"

#include <sys/random.h>

#include <cstring>
#include <new>

#include "foundation/support/CVUtils.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// CVOG3Key
// ---------------------------------------------------------------------------

namespace {

// Key bytes are overwritten before the vector is cleared or refilled, since clear leaves them in
// the buffer and a growing vector frees its old block as it is.
void wipeBytes(std::vector<uint8_t>& v) {
  secureWipe(v.data(), v.size());
  v.clear();
}

// getrandom may return fewer bytes than asked, so the loop continues until n reaches 0; an error
// or a zero count fails the whole request.
bool randomBytes(uint8_t* p, size_t n) {
  while (n) {
    ssize_t got = getrandom(p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= (size_t)got;
  }
  return true;
}

}  // namespace

CVOG3Key::~CVOG3Key() {
  wipeBytes(m_key);
  wipeBytes(m_providerKey);
}

bool CVOG3Key::prepare(int32_t mode, Encryption* cipher) {
  if (mode == OG3_LOCK_MODE_LOCKING) {
    wipeBytes(m_key);
    m_key.resize(72);
    if (!randomBytes(m_key.data(), m_key.size())) return false;
  } else if (mode != OG3_LOCK_MODE_UNLOCKING) {
    return false;
  }
  m_mode = mode;
  m_cipher = cipher;
  return true;
}

bool CVOG3Key::unlock(const char* contextText, const CVSharedPtr<KeyProvider>& preferred) {
  if (!canAsk) return false;
  CVSharedPtr<KeyProvider> provider = findKeyProvider(type, preferred);
  if (provider.isNull()) return false;
  // Another attempt follows only a key of unusable length. An exception, an empty buffer or a
  // wrong key ends the call at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    CVKeyBuffer buf;
    try {
      buf = provider->getKeyBuffer(contextText, m_mode);
    } catch (const CVUtilException&) {
      return false;
    }
    const uint32_t n = buf.size();
    if (n == 0) {
      // Later chunks under this key then fail at the canAsk test without reaching the provider.
      canAsk = false;  // never asked again for this key
      return false;
    }
    if (n > 65535 || checkKeyLength(n) != CV_KEY_USABLE) continue;
    const uint8_t* bytes = buf.data();
    if (m_mode == OG3_LOCK_MODE_LOCKING) {
      // The data key is the provider's first 20 bytes (all of a shorter key).
      const uint32_t k = n < CV_SHA1_SIZE ? n : (uint32_t)CV_SHA1_SIZE;
      wipeBytes(m_providerKey);
      m_providerKey.assign(bytes, bytes + n);
      wipeBytes(m_key);
      m_key.assign(bytes, bytes + k);
      // The digest is taken over the shortened key, and write later puts it in the record.
      sha1Digest(m_key.data(), m_key.size(), m_writeDigest);
      return true;
    }
    uint8_t digest[CV_SHA1_SIZE];
    sha1Digest(bytes, n, digest);
    // Without a stored digest nothing can match, so callers test isUnlocked first, as unlockKey
    // does.
    const bool match = m_hasStoredDigest && std::memcmp(digest, m_storedDigest, CV_SHA1_SIZE) == 0;
    secureWipe(digest, sizeof(digest));
    if (!match) {
      // An exception from fail is swallowed so that a wrong key still ends as a plain false.
      // canAsk stays true, so the next chunk may ask again.
      try {
        provider->fail();
      } catch (...) {
      }
      return false;
    }
    // In the current form the provider's bytes are themselves the data key; read left m_key empty.
    if (keepProviderKey) {
      wipeBytes(m_key);
      m_key.assign(bytes, bytes + n);
    } else {
      // Early records hold the data key enciphered under the provider's key.
      if (!m_cipher) return false;
      try {
        // This puts the provider's key into the shared cipher for a moment; transform sets the
        // data key again before it touches a payload.
        m_cipher->setKey(bytes, n);
      } catch (const CVUtilException&) {
        return false;
      }
      if (m_cipher->decrypt(m_key.data(), (int64_t)m_key.size()) != CV_OK) return false;
    }
    // Dropping the digest is what makes isUnlocked true, so it happens only after the data key is
    // in place.
    m_hasStoredDigest = false;
    secureWipe(m_storedDigest, sizeof(m_storedDigest));
    return true;
  }
  return false;
}

CV_STATUS CVOG3Key::transform(uint8_t* payload, uint32_t length, bool encrypting) {
  // The cipher is null until prepare has run on this record.
  if (!m_cipher) return CV_OG3_SECURITY;
  try {
    // The key is set on every call because another record of the same lock may have used the
    // cipher since.
    m_cipher->setKey(m_key.data(), m_key.size());
  } catch (const CVUtilException&) {
    return CV_OG3_SECURITY;  // no usable key (an early record of type 5 may hold none)
  }
  CV_STATUS st = encrypting ? m_cipher->encrypt(payload, length) : m_cipher->decrypt(payload, length);
  return st == CV_OK ? CV_OK : CV_OG3_SECURITY;
}

// Reads one record and leaves the key locked if a digest came with it. The current form holds no
// key bytes, so its length is read and dropped; the early form fills m_key, which is usable at
// once when the type is CV_KEY_PROVIDER_NONE.
bool CVOG3Key::read(CVIOBigEndianReader& r, bool early) {
  uint16_t length;
  uint8_t t;
  if (!r.readUint16(length)) return false;
  wipeBytes(m_key);
  if (!early) {
    uint16_t ignored;
    uint8_t tail;
    if (!r.readUint16(ignored) || !r.readUint8(t) || !r.readBytes(m_storedDigest, CV_SHA1_SIZE) ||
        !r.readUint8(tail))
      return false;
    m_hasStoredDigest = true;
    keepProviderKey = true;
  } else {
    if (!r.readUint8(t)) return false;
    // Bounded by the body the packet keeps in memory.
    int64_t left = og3BytesLeft(*r.getStream());
    // Checked before the resize, so a false length cannot cause an allocation larger than the
    // bytes that remain.
    if (left < 0 || length > left) return false;
    m_key.resize(length);
    if (length && !r.readBytes(m_key.data(), length)) return false;
    m_hasStoredDigest = t != CV_KEY_PROVIDER_NONE;
    if (m_hasStoredDigest && !r.readBytes(m_storedDigest, CV_SHA1_SIZE)) return false;
    keepProviderKey = false;
  }
  type = t;
  return true;
}

// The key itself is not written, just its length and digest: 2 + 2 + 1 + 20 + 1 = 26 bytes.
bool CVOG3Key::write(CVIOBigEndianWriter& w) const {
  return w.writeUint16((uint16_t)m_key.size()) && w.writeUint16(0) && w.writeUint8((uint8_t)type) &&
         w.writeBytes(m_writeDigest, CV_SHA1_SIZE) && w.writeUint8(0);
}

// ---------------------------------------------------------------------------
// CVLock
// ---------------------------------------------------------------------------

CVLock::~CVLock() {}

std::string CVLock::describe(uint32_t index) const { return "the portion locked with key " + std::to_string(index); }

// The array is sized once, from keyCount at the first call, and index is not checked here: callers
// keep it below keyCount.
CVOG3Key& CVLock::keyAt(uint32_t index) {
  if (!m_keys) {
    uint32_t n = keyCount();
    m_keys.reset(new (std::nothrow) CVOG3Key[n ? n : 1]);
    if (!m_keys) throw CVUtilException(CV_OUT_OF_MEMORY);
    m_keysMade = n;
  }
  return m_keys[index];
}

// The limits keep the all-ones value of each width free to mean "no key": 254 keys use indexes 0
// to 253 in one byte, while 255 keys already take two.
uint32_t CVLock::keyIndexWidth() const {
  uint32_t n = keyCount();
  if (n == 0) return 0;
  if (n < 255) return 1;
  if (n < 65535) return 2;
  return 4;
}

int32_t CVLock::keyIndexFromChunk(uint32_t stored) const {
  if (stored == 0xFFFFFFFFu) return -1;
  uint32_t w = keyIndexWidth();
  if (w == 0) return -1;
  // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 1 gives
  // 255, width 2 gives 65535.
  uint32_t ones = w == 4 ? 0xFFFFFFFFu : ((1u << (8 * w)) - 1);
  if (stored == ones) return -1;
  // Larger values would turn negative in the cast. An index that is merely too high passes
  // through, and decryptChunk refuses it.
  return stored > 0x7FFFFFFFu ? -1 : (int32_t)stored;
}

void CVLock::setKeyProvider(const CVSharedPtr<KeyProvider>& provider) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  m_provider = provider;
}

CVSharedPtr<KeyProvider> CVLock::keyProvider() {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  return m_provider;
}

bool CVLock::prepare(int32_t mode) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  // The cipher is made once and kept, because the key records hold a plain pointer to it.
  if (!m_cipher) {
    try {
      m_cipher.reset(new Encryption());
    } catch (const CVUtilException&) {
      return false;
    }
  }
  if (mode != OG3_LOCK_MODE_LOCKING && mode != OG3_LOCK_MODE_UNLOCKING) return false;
  try {
    for (uint32_t i = 0; i < keyCount(); ++i) {
      CVOG3Key& k = keyAt(i);
      // This must precede unlock, which picks its locking or unlocking branch by the mode stored
      // here.
      if (!k.prepare(mode, m_cipher.get())) return false;
      if (mode == OG3_LOCK_MODE_LOCKING && m_providerType != CV_KEY_PROVIDER_NONE) {
        // unlock looks the provider up by type, so the type is set first. The provider's key then
        // replaces the random bytes just made.
        k.type = m_providerType;
        if (!k.unlock(describe(i).c_str(), m_provider)) return false;
      }
    }
  } catch (const CVUtilException&) {
    return false;
  }
  return true;
}

bool CVLock::readFrom(CVIOBigEndianReader& r, bool early) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  // The fields come first because they can decide keyCount: a highest key of 3 means four records
  // follow. The old array is then dropped, as its size may no longer fit.
  if (!readFields(r)) return false;
  m_keys.reset();
  m_keysMade = 0;
  try {
    for (uint32_t i = 0; i < keyCount(); ++i)
      if (!keyAt(i).read(r, early)) return false;
  } catch (const CVUtilException&) {
    return false;
  }
  return true;
}

bool CVLock::writeTo(CVIOBigEndianWriter& w) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  // Fields before records, the order readFrom expects.
  if (!writeFields(w)) return false;
  try {
    for (uint32_t i = 0; i < keyCount(); ++i)
      if (!keyAt(i).write(w)) return false;
  } catch (const CVUtilException&) {
    return false;
  }
  return true;
}

CV_STATUS CVLock::encryptChunk(const OG3ChunkPos& pos, SubblockChunk& chunk) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  int32_t index = keyIndexFor(pos);
  // Stored before the coverage test, so that an uncovered chunk carries 0xFFFFFFFF and is left
  // alone when read back.
  if (storesKeyIndex()) chunk.keyIndex = index < 0 ? 0xFFFFFFFFu : (uint32_t)index;
  if (index < 0) return CV_OK;
  if ((uint32_t)index >= keyCount()) return CV_OG3_SECURITY;
  try {
    return keyAt((uint32_t)index).encrypt(chunk.mutablePayload(), chunk.length());
  } catch (const CVUtilException&) {
    return CV_OG3_SECURITY;
  }
}

// Runs with the mutex held by decryptChunk, so other threads wait while the provider is asked. The
// mutex is recursive, so a provider may call back into the lock on the same thread.
bool CVLock::unlockKey(uint32_t index) {
  CVOG3Key& key = keyAt(index);
  if (key.isUnlocked()) return true;
  return key.unlock(describe(index).c_str(), m_provider);
}

CV_STATUS CVLock::decryptChunk(const OG3ChunkPos& pos, SubblockChunk& chunk) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  // A scene lock read from a stream has no locator and cannot work out coverage, so it relies on
  // the index in the chunk.
  int32_t index = storesKeyIndex() ? keyIndexFromChunk(chunk.keyIndex) : keyIndexFor(pos);
  if (index < 0) return CV_OK;
  // A chunk that names a key the lock does not have cannot be deciphered.
  if ((uint32_t)index >= keyCount()) return CV_OG3_SECURITY;
  try {
    if (!unlockKey((uint32_t)index)) return CV_OG3_SECURITY;
    return keyAt((uint32_t)index).decrypt(chunk.mutablePayload(), chunk.length());
  } catch (const CVUtilException&) {
    return CV_OG3_SECURITY;
  }
}

// ---------------------------------------------------------------------------
// Scale and scene locks
// ---------------------------------------------------------------------------

int32_t og3LevelKey(uint32_t lockLevels, uint32_t subband) {
  const int32_t L = (int32_t)lockLevels;
  // Subband 0 gives t = 0, subbands 1 to 4 give 1, and 5 to 8 give 2.
  const int32_t t = (int32_t)((subband + 3) / 4);
  int32_t k = L - t;
  // With L = 5, subband 6 gets key 3, but subband 5 gets 3 + 1 = 4, the key of subbands 2 to 4.
  // Subband 17 has t = 5 = L and stays at 0.
  if (subband % 4 == 1 && t != L) k += 1;
  return k;
}

int32_t CVLockScale::keyIndexFor(const OG3ChunkPos& pos) {
  int32_t k = og3LevelKey(m_levels, pos.subband);
  // With a highest key of 2 and 5 levels, subband 6 yields 3 and so stays in the clear.
  return (k < 0 || k > (int32_t)m_highest) ? -1 : k;
}

bool CVLockScale::writeFields(CVIOBigEndianWriter& w) const { return w.writeUint8(m_highest) && w.writeUint8(m_levels); }

bool CVLockScale::readFields(CVIOBigEndianReader& r) { return r.readUint8(m_highest) && r.readUint8(m_levels); }

CVLockScene::CVLockScene(uint8_t highestKey, uint8_t levels, const OG3Rect& rect, const OG3ImageInfo& info)
    : CVLockScale(highestKey, levels), m_rect(rect) {
  // The locator is built on this copy, so m_info is set first; being declared first, it is also
  // destroyed last.
  m_info.reset(new OG3ImageInfo(info));
  m_locator.reset(new OG3SubblockRectLocator(*m_info));
  CV_STATUS st = m_locator->setup(rect, 0, (uint32_t)(info.levels - info.removedLevels));
  if (st != CV_OK) throw CVUtilException(st);
}

int32_t CVLockScene::keyIndexFor(const OG3ChunkPos& pos) {
  int32_t k = CVLockScale::keyIndexFor(pos);
  // Without a locator, as after createLock, no chunk counts as covered.
  if (k < 0 || !m_locator || pos.subband >= m_info->subbandCount()) return -1;
  return m_locator->covers(pos) ? k : -1;
}

bool CVLockScene::writeFields(CVIOBigEndianWriter& w) const {
  return CVLockScale::writeFields(w) && w.writeUint32((uint32_t)m_rect.x0) && w.writeUint32((uint32_t)m_rect.y0) &&
         w.writeUint32((uint32_t)m_rect.x1) && w.writeUint32((uint32_t)m_rect.y1);
}

bool CVLockScene::readFields(CVIOBigEndianReader& r) {
  uint32_t v[4];
  if (!CVLockScale::readFields(r)) return false;
  // All four values are read before m_rect changes, so a short record leaves the old rectangle.
  for (uint32_t& x : v)
    if (!r.readUint32(x)) return false;
  m_rect.x0 = (int32_t)v[0];
  m_rect.y0 = (int32_t)v[1];
  m_rect.x1 = (int32_t)v[2];
  m_rect.y1 = (int32_t)v[3];
  return true;
}

// The caller owns the result. Scale and scene locks start with one key and zero levels until
// readFrom fills them.
CVLock* createLock(int32_t kind) {
  switch (kind) {
    case OG3_LOCK_IMAGE: return new (std::nothrow) CVLockImage();
    case OG3_LOCK_SCALE: return new (std::nothrow) CVLockScale();
    case OG3_LOCK_SCENE: return new (std::nothrow) CVLockScene();
    default: return nullptr;
  }
}

}  // namespace Corvane
