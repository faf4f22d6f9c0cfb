// Blowfish's low-level interface is deprecated in OpenSSL 3 but is the only
// one that works without the legacy provider; it stays exported.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "waveletcodec/keys/CVEncryption.h"

#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/support/CVUtils.h"
#include "waveletcodec/keys/CVKeySettings.h"

namespace Corvane {

// The build stops if the library's schedule is not 18 + 4 * 256 = 1042 words.
static_assert(sizeof(BF_KEY) == (18 + 4 * 256) * sizeof(BF_LONG), "18 subkeys and 4 S-boxes");
static_assert(BF_ROUNDS == 16, "standard Blowfish");

int32_t checkKeyLength(size_t len) {
  if (len == 0) return CV_KEY_EMPTY;
  return len <= 72 ? CV_KEY_USABLE : CV_KEY_TOO_LONG;
}

int32_t checkKeyLength(const char* text) { return checkKeyLength(text ? std::strlen(text) : 0); }

void sha1Digest(const void* data, size_t len, uint8_t out[CV_SHA1_SIZE]) {
  // EVP_Digest frees (and so cleanses) its context before returning.
  unsigned int n = 0;
  if (EVP_Digest(data, len, out, &n, EVP_sha1(), nullptr) != 1 || n != CV_SHA1_SIZE)
    throw CVUtilException(CV_OUT_OF_MEMORY);
}

Encryption::Encryption() {
  m_schedule = std::malloc(sizeof(BF_KEY));
  if (m_schedule == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  std::memset(m_schedule, 0, sizeof(BF_KEY));
  CVKeySettings s = keySettings();
  // The vector is copied once here, so a later change of the key settings does not reach an
  // existing object.
  std::memcpy(m_iv, s.cipherIV, sizeof(m_iv));
}

Encryption::~Encryption() {
  dropKey();
  // The schedule is derived from the key, so it is wiped as well before its memory is released.
  secureWipe(m_schedule, sizeof(BF_KEY));
  std::free(m_schedule);
}

// The schedule keeps its old contents; the null m_key is what makes run refuse to use it until
// setKey rebuilds it.
void Encryption::dropKey() {
  secureWipe(m_key, m_keyLength);
  std::free(m_key);
  m_key = nullptr;
  m_keyLength = 0;
}

void Encryption::setKey(const uint8_t* bytes, size_t len) {
  if (checkKeyLength(len) != CV_KEY_USABLE || bytes == nullptr) throw SecurityException(CV_LOCK_KEY_INVALID);
  // A lock sets its key before every chunk: the same key keeps its schedule.
  if (m_key && m_keyLength == len && std::memcmp(m_key, bytes, len) == 0) return;
  // The copy is made before the old key is dropped: a failed allocation leaves the old key and
  // schedule working, and bytes may point into m_key itself.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(len));
  if (copy == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  std::memcpy(copy, bytes, len);
  dropKey();
  m_key = copy;
  m_keyLength = (uint32_t)len;
  BF_set_key(static_cast<BF_KEY*>(m_schedule), (int)len, m_key);
}

void Encryption::setKey(const char* text) {
  // Null text becomes length 0, which the other overload rejects with 4009.
  setKey(reinterpret_cast<const uint8_t*>(text), text ? std::strlen(text) : 0);
}

CV_STATUS Encryption::encrypt(uint8_t* data, int64_t len) { return run(data, len, true); }

CV_STATUS Encryption::decrypt(uint8_t* data, int64_t len) { return run(data, len, false); }

CV_STATUS Encryption::run(uint8_t* data, int64_t len, bool encrypting) {
  if (!m_key) return CV_LOCK_KEY_INVALID;
  if (len <= 0) return CV_OK;
  // Every call starts from the initialisation vector at position 0.
  unsigned char reg[8];
  std::memcpy(reg, m_iv, sizeof(reg));
  // num is the position within the 8-byte register. It and reg carry over between passes, so data
  // split at LONG_MAX gives the same result as one pass; after 10 bytes num is 2.
  int num = 0;
  const BF_KEY* ks = static_cast<const BF_KEY*>(m_schedule);
  while (len > 0) {
    long n = len > LONG_MAX ? LONG_MAX : (long)len;
    BF_cfb64_encrypt(data, data, n, ks, reg, &num, encrypting ? BF_ENCRYPT : BF_DECRYPT);
    data += n;
    len -= n;
  }
  // The register holds cipher state from this data, so it does not stay on the stack.
  secureWipe(reg, sizeof(reg));
  return CV_OK;
}

}  // namespace Corvane
