// The cipher of locked images: Blowfish (64-bit block, 16 rounds) in 64-bit
// cipher feedback, restarting from the same initialisation vector at every
// call, so that each chunk, key block or text is enciphered on its own. The
// block cipher and SHA-1 are OpenSSL's libcrypto; this file keeps the checks
// around them and wipes every key it held.
//
// Contract:
//   - setKey takes 1 to 72 bytes (Blowfish uses at most 72); anything else
//     throws SecurityException 4009 and keeps the previous key.
//   - encrypt and decrypt transform len bytes in place and never change the
//     length. Without a key they leave the data as it is and answer 4009: a
//     caller never hands on bytes marked locked as if they had been
//     deciphered.
//   - One object holds one key and schedule; a call's feedback register is
//     its own. Two threads must not use one object at once.
//
// Be aware that the scheme is weak by today's standards (fixed vector, no
// integrity check); it is kept because stored files depend on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/support/CVStatus.h"

namespace Corvane {

// Thrown by the lock machinery; caught as a CVUtilException. The extra field
// is copied with the object and otherwise neither set nor read.
class SecurityException : public CVUtilException {
 public:
  // 4009 (invalid key) when asked for it, 4012 (wrong key) for anything else.
  explicit SecurityException(CV_STATUS status)
      : CVUtilException(status == CV_LOCK_KEY_INVALID ? CV_LOCK_KEY_INVALID : CV_LOCK_WRONG_KEY) {}
  int32_t extra = 0;
};

// Key lengths: 0 for an empty key, 2 for 1 to 72 bytes (usable), 1 for 73 or
// more.
enum : int32_t { CV_KEY_EMPTY = 0, CV_KEY_TOO_LONG = 1, CV_KEY_USABLE = 2 };
int32_t checkKeyLength(size_t len);
int32_t checkKeyLength(const char* text);  // strlen; null is empty

constexpr size_t CV_SHA1_SIZE = 20;
// SHA-1 (FIPS 180-1) of len bytes into out; the working state is wiped.
void sha1Digest(const void* data, size_t len, uint8_t out[CV_SHA1_SIZE]);

class Encryption {
 public:
  // No key yet; the initialisation vector is the one in the key settings.
  // Throws CVUtilException(8) when the schedule cannot be allocated.
  Encryption();
  virtual ~Encryption();
  Encryption(const Encryption&) = delete;
  Encryption& operator=(const Encryption&) = delete;

  // Keeps a copy of the key and builds the schedule. SecurityException 4009
  // unless checkKeyLength gives 2; CVUtilException(8) out of memory.
  void setKey(const uint8_t* bytes, size_t len);
  void setKey(const char* text);
  bool hasKey() const { return m_key != nullptr; }
  const uint8_t* key() const { return m_key; }
  uint32_t keyLength() const { return m_keyLength; }

  // In place; 0, or 4009 (data unchanged) when no key has been set. A length
  // of 0 or less does nothing.
  [[nodiscard]] CV_STATUS encrypt(uint8_t* data, int64_t len);
  [[nodiscard]] CV_STATUS decrypt(uint8_t* data, int64_t len);

 private:
  CV_STATUS run(uint8_t* data, int64_t len, bool encrypting);
  void dropKey();

  void* m_schedule;  // OpenSSL's BF_KEY: 18 subkeys and 4 S-boxes
  uint8_t* m_key = nullptr;
  uint32_t m_keyLength = 0;
  uint8_t m_iv[8];
};

}  // namespace Corvane
