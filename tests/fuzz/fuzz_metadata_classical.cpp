// libFuzzer target over the classical metadata block reader (see
// metadata_classical_fuzz.h); tests/imagepipeline runs the same entry over
// the seeds.
#include "fuzz/metadata_classical_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return mdfuzz::runBlock(data, size); }
