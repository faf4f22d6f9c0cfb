// libFuzzer target over the JPEG reader (see jpeg_reader_fuzz.h);
// tests/imagepipeline runs the same entry over the seeds.
#include "fuzz/jpeg_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return jpegfuzz::runJpeg(data, size); }
