// The password cipher of oracle URLs. The browse command writes a logon's
// password into the reference list as the URL's "p" value, enciphered with
// this cipher; the database data source deciphers it with the same key.
//
// The key is made afresh by every setKey: the SHA-1 digest of a key text
// that joins the built-in secret with the URL's connection fields,
//   secret + user "@" host ":" port "/" instance "," path "/" rasterId
// (port in decimal; a missing host, port or field counts as "" or 0). The
// digest covers the text's length as it was always counted: one character
// short for ports 10, 100-109, 1000-1099 and 10000-10999, whose last
// character (the raster id's last) then takes no part. Stored passwords
// depend on that count, and on the secret, so neither may change.
//
// The cipher is Blowfish in 64-bit cipher feedback from the key settings'
// initialisation vector (waveletcodec/keys), written as standard base64
// without padding.
//
// Be aware that this is obfuscation, not protection: the secret is built in
// and every other key input stands in the same URL, so anyone with the
// program and the reference list can recover the password, and a damaged
// or foreign value deciphers to other bytes without an error.
//
// The secret is a setting (CVPasswordCipherSettings), kept scrambled at rest
// (each byte combined with one byte by exclusive or) and unscrambled only in
// the working copy of the key text, which is wiped right after the digest.
// Every module that links this library holds its own copy of the setting;
// the default is what the system's writers and readers share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/support/CVStatus.h"

namespace Corvane {

class Encryption;

// The built-in secret of the key text: 232 characters, stored scrambled.
constexpr size_t CV_PASSWORD_CIPHER_SECRET_LENGTH = 232;
constexpr uint8_t CV_PASSWORD_CIPHER_DEFAULT_SCRAMBLE = 0xA5;
extern const uint8_t CV_PASSWORD_CIPHER_DEFAULT_SECRET[CV_PASSWORD_CIPHER_SECRET_LENGTH];

struct CVPasswordCipherSettings {
  // The secret, each byte exclusive-or'ed with scramble.
  std::vector<uint8_t> scrambledSecret;
  uint8_t scramble;

  CVPasswordCipherSettings();  // the defaults above
  // Stores a secret given as plain text (null: empty), scrambled with the
  // current scramble byte.
  void setSecret(const char* plain);
};

// A copy of the settings in force (thread-safe).
CVPasswordCipherSettings passwordCipherSettings();
// Replaces them for every key set afterwards.
void setPasswordCipherSettings(const CVPasswordCipherSettings& settings);

// Standard base64 ("A-Z a-z 0-9 + /") without padding: a last group of one
// byte gives two characters, of two bytes three. A new text (free it with
// std::free); null when memory runs out.
char* base64Encode(uint32_t length, const uint8_t* bytes);
// Its inverse: four characters give three bytes, a last group of two
// characters one byte, of three two; a single character left over is
// ignored, and so is anything after the first character outside the
// alphabet (padding included). A new buffer (free it with std::free) and its
// count; null when memory runs out or text is null.
uint8_t* base64Decode(const char* text, uint32_t* length);

class CVvPasswordCipher {
 public:
  CVvPasswordCipher();
  ~CVvPasswordCipher();
  CVvPasswordCipher(const CVvPasswordCipher&) = delete;
  CVvPasswordCipher& operator=(const CVvPasswordCipher&) = delete;

  // Null texts count as empty. 0 when the key is set; 1 when the cipher
  // refuses the digest as a key; 8 when memory runs out.
  CV_STATUS setKey(const char* host, uint32_t port, const char* instance, const char* user, const char* path,
                   const char* rasterId);
  // The password enciphered and written in base64: 0, 3 for a null
  // argument, 4009 before a key was set, 8 when memory runs out. *out is a
  // new text; release it with freeText.
  CV_STATUS encrypt(const char* password, char** out);
  // The base64 text deciphered into a new NUL-terminated text (release it
  // with freeText): 0, 3 for a null argument, 4009 before a key was set, 8
  // when memory runs out.
  CV_STATUS decrypt(const char* text, char** out);

  // Wipes and frees a text of encrypt or decrypt (null is fine).
  static void freeText(char* text);

 private:
  CV_STATUS ensureCipher();

  std::unique_ptr<Encryption> m_cipher;
};

}  // namespace Corvane
