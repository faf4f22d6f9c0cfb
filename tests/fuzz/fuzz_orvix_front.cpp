// libFuzzer target over the format front (see orvix_front_fuzz.h);
// tests/orvixcom runs the same entry over the seeds.
#include "fuzz/orvix_front_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return orvixfuzz::runFile(data, size); }
