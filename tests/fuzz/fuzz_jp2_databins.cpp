// libFuzzer target over the data-bin cache, metadata data-bin 0 and the
// codestream assembler (see jp2_databins_fuzz.h); tests/jpeg2000 runs the
// same entry over the seeds.
#include "fuzz/jp2_databins_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return jp2fuzz::runDataBins(data, size); }
