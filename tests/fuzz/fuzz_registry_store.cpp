// libFuzzer target over the registry store's file parser (see
// registry_store_fuzz.h); tests/platform runs the same entry over the seeds.
#include "fuzz/registry_store_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return regfuzz::runStore(data, size); }
