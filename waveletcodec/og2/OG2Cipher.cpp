#include "waveletcodec/og2/OG2Cipher.h"

#include "waveletcodec/keys/CVEncryption.h"

namespace Corvane {

// An image that is not locked has a cipher without key: its bytes are
// stored as they are.
void og2Decipher(Encryption* encryption, uint8_t* data, uint32_t length) {
  if (encryption && encryption->hasKey() && length > 0) (void)encryption->decrypt(data, length);
}

void og2Encipher(Encryption* encryption, uint8_t* data, uint32_t length) {
  if (encryption && encryption->hasKey() && length > 0) (void)encryption->encrypt(data, length);
}

}  // namespace Corvane
