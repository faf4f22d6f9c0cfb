// The image-lock cipher as the generation-2 code uses it: band headers keep
// their code-length counts and their symbols enciphered as two separate
// pieces (the counts must be deciphered before the symbol count is known),
// each piece one call of the cipher, which restarts its feedback at every
// call. A null cipher, or one without a key, leaves the bytes unchanged.
#pragma once

#include <cstdint>

namespace Corvane {

class Encryption;

void og2Decipher(Encryption* encryption, uint8_t* data, uint32_t length);
void og2Encipher(Encryption* encryption, uint8_t* data, uint32_t length);

}  // namespace Corvane
