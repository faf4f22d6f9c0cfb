// libFuzzer target over JPEG 2000 decoding (see jp2_decode_fuzz.h);
// tests/jpeg2000 runs the same entry over the seeds.
#include "fuzz/jp2_decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return jp2fuzz::runDecode(data, size); }
