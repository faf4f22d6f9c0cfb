/*
 * Turns a password into base64 text and back under a key derived from connection fields and a
 * shared secret. setKey copies the settings under their lock, builds the key text, digests it and
 * gives the digest to the cipher object; encrypt and decrypt then work in place on a heap copy,
 * with base64 as the outer form. A key must be set before either of them, and it stays in force
 * until the next setKey, even if the settings change meanwhile. Buffers that held the plain
 * secret, the digest or a password are wiped before they are released.
 */
#include "renderengine/db/CVvPasswordCipher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/io/CVTextHelpers.h"
#include "foundation/support/CVUtils.h"
#include "waveletcodec/keys/CVEncryption.h"

namespace Corvane {

// The built-in secret, scrambled with CV_PASSWORD_CIPHER_DEFAULT_SCRAMBLE.
const uint8_t CV_PASSWORD_CIPHER_DEFAULT_SECRET[CV_PASSWORD_CIPHER_SECRET_LENGTH] = {
    0xEC, 0x93, 0x97, 0xF0, 0xD7, 0xE8, 0xDC, 0xF4, 0x89, 0xFB, 0xFD, 0xC9,
    0xC0, 0x9A, 0xC9, 0x94, 0xEF, 0xD5, 0x91, 0xF2, 0x90, 0x8A, 0x90, 0xCC,
    0xF3, 0x97, 0xE1, 0xEB, 0x99, 0xF7, 0x8F, 0xE4, 0xE6, 0x93, 0x95, 0xCB,
    0xF7, 0xEE, 0x9A, 0xF8, 0xDF, 0x8C, 0x97, 0xCB, 0xEB, 0x8E, 0x85, 0xE0,
    0x81, 0x9A, 0xF2, 0x97, 0x93, 0xE2, 0x88, 0xFB, 0x81, 0xDF, 0xE5, 0x90,
    0x99, 0x9D, 0x8A, 0xE6, 0xE7, 0xEE, 0xCC, 0x9E, 0xDF, 0xC2, 0xF3, 0xFE,
    0xEB, 0xDB, 0xDC, 0xD0, 0xCB, 0x97, 0x96, 0x90, 0xEA, 0xF7, 0x99, 0xD9,
    0xDC, 0xEC, 0xC0, 0xCC, 0xC0, 0xC7, 0xE9, 0xFE, 0xE8, 0xE4, 0x90, 0xFB,
    0xEC, 0xD7, 0xEA, 0xCD, 0xF7, 0x99, 0xC0, 0xD7, 0x98, 0xF7, 0x9E, 0x97,
    0xF8, 0xC3, 0xF5, 0xDD, 0xD9, 0x88, 0xE0, 0xD7, 0x88, 0x8C, 0xC2, 0x91,
    0x8B, 0xF5, 0xE6, 0xCC, 0x8B, 0x95, 0xE6, 0xF8, 0xDD, 0xD3, 0xD9, 0xD0,
    0x9F, 0x90, 0xFD, 0xDB, 0xD6, 0x8F, 0xD6, 0xDE, 0x9A, 0x9B, 0x95, 0xF6,
    0x8A, 0x9E, 0x96, 0xCD, 0x84, 0x84, 0xE2, 0x92, 0xC4, 0xC9, 0xFA, 0xC1,
    0xCB, 0x84, 0xCD, 0xFD, 0xFE, 0x9E, 0x8C, 0x92, 0xE4, 0xE7, 0xD2, 0xF3,
    0x8C, 0xCB, 0xEA, 0xCC, 0xCC, 0xEA, 0xE0, 0xCB, 0xCC, 0xC7, 0x8D, 0x81,
    0x92, 0x8F, 0xF6, 0x9D, 0x90, 0x81, 0x94, 0xD1, 0xC6, 0xC8, 0x88, 0xE7,
    0xE7, 0xE8, 0x8D, 0x94, 0xDB, 0x8A, 0xD4, 0x9F, 0xEB, 0xFC, 0xE2, 0xD2,
    0xF1, 0x99, 0xFC, 0xC4, 0xC7, 0xC8, 0xC1, 0x88, 0xC1, 0xC2, 0xE7, 0xE6,
    0xCE, 0xE0, 0xD3, 0xF2, 0xE1, 0x93, 0x8B, 0xC2, 0xDD, 0xD5, 0xE2, 0xE5,
    0xFA, 0xEA, 0xF6, 0x9D,
};

CVPasswordCipherSettings::CVPasswordCipherSettings()
    : scrambledSecret(CV_PASSWORD_CIPHER_DEFAULT_SECRET,
                      CV_PASSWORD_CIPHER_DEFAULT_SECRET + CV_PASSWORD_CIPHER_SECRET_LENGTH),
      scramble(CV_PASSWORD_CIPHER_DEFAULT_SCRAMBLE) {}

// The text is scrambled with the byte in force now, and buildKeyText undoes it with the byte
// stored beside it, so changing scramble later without calling this again alters the secret. For
// example 'A' (0x41) with 0xA5 is stored as 0xE4. The NUL is not stored; the vector's size is the
// length.
void CVPasswordCipherSettings::setSecret(const char* plain) {
  scrambledSecret.clear();
  if (plain == nullptr) return;
  for (const char* p = plain; *p != '\0'; ++p) scrambledSecret.push_back((uint8_t)((uint8_t)*p ^ scramble));
}

namespace {

// lock guards settings; both accessors copy the whole structure while holding it, so no reader
// sees a half-replaced secret.
struct SettingsHolder {
  std::mutex lock;
  CVPasswordCipherSettings settings;
};

SettingsHolder& holder() {
  static SettingsHolder* h = new SettingsHolder();  // never destroyed: usable during exit
  return *h;
}

// A character's position is its 6-bit value; digitOf must stay the exact inverse.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 0 to 63, or -1 for any other character, '=' and NUL included; base64Decode uses the -1 to
// find where the text ends.
int digitOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

const char* orEmpty(const char* t) { return t != nullptr ? t : ""; }

// The key text in a new block of exactly its full length (plus NUL), and
// the length to digest. Null when memory runs out.
uint8_t* buildKeyText(const char* host, uint32_t port, const char* instance, const char* user, const char* path,
                      const char* rasterId, size_t* full, size_t* digested) {
  // Working on a private copy keeps the secret and its scramble byte consistent while other
  // threads replace the settings.
  CVPasswordCipherSettings s = passwordCipherSettings();
  host = orEmpty(host);
  instance = orEmpty(instance);
  user = orEmpty(user);
  path = orEmpty(path);
  rasterId = orEmpty(rasterId);
  char portText[16];
  std::snprintf(portText, sizeof portText, "%u", (unsigned)port);
  const size_t secret = s.scrambledSecret.size();
  // The 5 added to each count below stands for the separators @ : / , and /. With a 232-byte
  // secret, one-character user, host, instance, path and raster id, and port 1521, texts is 237
  // and the full length 237 + 4 + 5 = 246.
  const size_t texts = secret + std::strlen(user) + std::strlen(host) + std::strlen(instance) + std::strlen(path) +
                       std::strlen(rasterId);
  *full = texts + std::strlen(portText) + 5;
  // The count every stored key was made with (see the header).
  *digested = texts + decimalWidth(port) + 5;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(*full + 1));
  if (buf == nullptr) {
    secureWipe(s.scrambledSecret.data(), secret);
    return nullptr;
  }
  for (size_t i = 0; i < secret; ++i) buf[i] = (uint8_t)(s.scrambledSecret[i] ^ s.scramble);
  secureWipe(s.scrambledSecret.data(), secret);
  // The secret has no NUL of its own, so the fields are printed straight after it. The bound is
  // exactly the remaining characters plus the NUL, so nothing is cut off.
  std::snprintf(reinterpret_cast<char*>(buf) + secret, *full + 1 - secret, "%s@%s:%s/%s,%s/%s", user, host, portText,
                instance, path, rasterId);
  return buf;
}

}  // namespace

CVPasswordCipherSettings passwordCipherSettings() {
  SettingsHolder& h = holder();
  // The returned copy is made before the guard is destroyed, so it is taken entirely under the
  // lock.
  std::lock_guard<std::mutex> g(h.lock);
  return h.settings;
}

void setPasswordCipherSettings(const CVPasswordCipherSettings& settings) {
  SettingsHolder& h = holder();
  std::lock_guard<std::mutex> g(h.lock);
  h.settings = settings;
}

char* base64Encode(uint32_t length, const uint8_t* bytes) {
  if (bytes == nullptr) length = 0;
  // Five bytes give 4 characters for the whole group and 2 + 1 for the two left over, 7 in all.
  // Null bytes give an empty text, which keeps a null result for failed allocation.
  const size_t n = (size_t)length / 3 * 4 + (length % 3 == 0 ? 0 : length % 3 + 1);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out == nullptr) return nullptr;
  char* o = out;
  uint32_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit digits: 0x4D 0x61 0x6E gives
    // 19, 22, 5, 46, written "TWFu".
    const uint32_t v = ((uint32_t)bytes[i] << 16) | ((uint32_t)bytes[i + 1] << 8) | bytes[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // Leftover bytes sit at the top of the 24 bits with zeros below, so a single 0x4D gives digits
  // 19 and 16, written "TQ".
  if (length - i == 1) {
    const uint32_t v = (uint32_t)bytes[i] << 16;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
  } else if (length - i == 2) {
    const uint32_t v = ((uint32_t)bytes[i] << 16) | ((uint32_t)bytes[i + 1] << 8);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
  }
  *o = '\0';
  return out;
}

uint8_t* base64Decode(const char* text, uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (text == nullptr) return nullptr;
  // Only characters of the alphabet count; the first other one ends the text.
  size_t n = 0;
  while (text[n] != '\0' && digitOf(text[n]) >= 0) ++n;
  const size_t whole = n / 4, rest = n % 4;
  // Seven characters are one whole group and a rest of 3, so 3 + 2 = 5 bytes.
  const size_t bytes = whole * 3 + (rest >= 2 ? rest - 1 : 0);
  // The spare byte is where decrypt puts its NUL; it also keeps the request above zero for an
  // empty text, so null can only mean a failed allocation.
  uint8_t* out = static_cast<uint8_t*>(std::malloc(bytes + 1));
  if (out == nullptr) return nullptr;
  uint8_t* o = out;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32_t v = ((uint32_t)digitOf(text[i]) << 18) | ((uint32_t)digitOf(text[i + 1]) << 12) |
                       ((uint32_t)digitOf(text[i + 2]) << 6) | (uint32_t)digitOf(text[i + 3]);
    *o++ = (uint8_t)(v >> 16);
    *o++ = (uint8_t)(v >> 8);
    *o++ = (uint8_t)v;
  }
  if (rest >= 2) {
    uint32_t v = ((uint32_t)digitOf(text[i]) << 18) | ((uint32_t)digitOf(text[i + 1]) << 12);
    if (rest == 3) v |= (uint32_t)digitOf(text[i + 2]) << 6;
    *o++ = (uint8_t)(v >> 16);
    if (rest == 3) *o++ = (uint8_t)(v >> 8);
  }
  if (length != nullptr) *length = (uint32_t)bytes;
  return out;
}

// Constructor and destructor are defined here because the header only declares Encryption, and
// destroying the unique_ptr needs the complete type.
CVvPasswordCipher::CVvPasswordCipher() {}
CVvPasswordCipher::~CVvPasswordCipher() {}

// Creates the cipher object on first use and turns exceptions into a status. It sets no key, so
// encrypt or decrypt called first gets the cipher's own refusal.
CV_STATUS CVvPasswordCipher::ensureCipher() {
  if (m_cipher) return CV_OK;
  try {
    m_cipher.reset(new Encryption());
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (const CVUtilException&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

CV_STATUS CVvPasswordCipher::setKey(const char* host, uint32_t port, const char* instance, const char* user,
                                    const char* path, const char* rasterId) {
  CV_STATUS status = ensureCipher();
  if (status != CV_OK) return status;
  size_t full = 0, digested = 0;
  uint8_t* buf = buildKeyText(host, port, instance, user, path, rasterId, &full, &digested);
  if (buf == nullptr) return CV_OUT_OF_MEMORY;
  uint8_t digest[CV_SHA1_SIZE];
  try {
    // Only the first digested bytes take part, while the wipes below cover the full text, since
    // the block holds the plain secret.
    sha1Digest(buf, digested, digest);
  } catch (const CVUtilException&) {
    secureWipe(buf, full);
    std::free(buf);
    return CV_OUT_OF_MEMORY;
  }
  secureWipe(buf, full);
  std::free(buf);
  if (checkKeyLength(sizeof digest) != CV_KEY_USABLE) {
    secureWipe(digest, sizeof digest);
    return CV_FAILURE;
  }
  // The two handlers tell a refused key (CV_FAILURE) from other library exceptions, reported as
  // memory running out. The digest is wiped on each path.
  try {
    m_cipher->setKey(digest, sizeof digest);
  } catch (const SecurityException&) {
    secureWipe(digest, sizeof digest);
    return CV_FAILURE;
  } catch (const CVUtilException&) {
    secureWipe(digest, sizeof digest);
    return CV_OUT_OF_MEMORY;
  }
  secureWipe(digest, sizeof digest);
  return CV_OK;
}

CV_STATUS CVvPasswordCipher::encrypt(const char* password, char** out) {
  if (out != nullptr) *out = nullptr;
  if (password == nullptr || out == nullptr) return 3;
  CV_STATUS status = ensureCipher();
  if (status != CV_OK) return status;
  const size_t n = std::strlen(password);
  // The extra byte keeps the request above zero for an empty password; the NUL is neither copied
  // nor enciphered.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(n + 1));
  if (copy == nullptr) return CV_OUT_OF_MEMORY;
  std::memcpy(copy, password, n);
  // Without a key the bytes stay as they are: never write them out so.
  status = m_cipher->encrypt(copy, (int64_t)n);
  if (status == CV_OK) {
    *out = base64Encode((uint32_t)n, copy);
    if (*out == nullptr) status = CV_OUT_OF_MEMORY;
  }
  // Reached on success and failure alike: after a failed encrypt the copy may still hold the plain
  // password.
  secureWipe(copy, n);
  std::free(copy);
  return status;
}

CV_STATUS CVvPasswordCipher::decrypt(const char* text, char** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return 3;
  CV_STATUS status = ensureCipher();
  if (status != CV_OK) return status;
  uint32_t n = 0;
  uint8_t* bytes = base64Decode(text, &n);
  if (bytes == nullptr) return CV_OUT_OF_MEMORY;
  // Deciphers in the decoded block itself, which becomes the caller's text on success, so no
  // second copy of the password is left to wipe.
  status = m_cipher->decrypt(bytes, (int64_t)n);
  if (status != CV_OK) {
    secureWipe(bytes, n);
    std::free(bytes);
    return status;
  }
  bytes[n] = '\0';
  *out = reinterpret_cast<char*>(bytes);
  return CV_OK;
}

void CVvPasswordCipher::freeText(char* text) {
  if (text == nullptr) return;
  // The wipe has to come before the free, and the text must be a malloc block, as encrypt and
  // decrypt return.
  secureWipe(text, std::strlen(text));
  std::free(text);
}

}  // namespace Corvane
