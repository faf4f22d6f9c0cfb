// libFuzzer target over opening and decoding a generation-2 file (see
// og2_fuzz.h); tests/og2 runs the same entry over the seeds.
#include "fuzz/og2_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return og2fuzz::runFile(data, size); }
