// libFuzzer target over the JPEG 2000 box layer (see jp2_boxes_fuzz.h);
// tests/jpeg2000 runs the same entry over the seeds.
#include "fuzz/jp2_boxes_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return jp2fuzz::runBoxes(data, size); }
