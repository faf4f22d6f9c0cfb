// libFuzzer target over the texts the Oracle-call layer parses (see
// oci_text_fuzz.h); tests/georaster runs the same entry over the seeds.
#include "fuzz/oci_text_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return ocifuzz::runOciText(data, size); }
