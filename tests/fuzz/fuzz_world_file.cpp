// libFuzzer target over the world-file reader (see world_file_fuzz.h);
// tests/imagepipeline runs the same entry over the seeds.
#include "fuzz/world_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return wffuzz::runWorldFile(data, size); }
