// libFuzzer target over reading generation-3 message streams and serving
// them as requests (see og3_message_fuzz.h); tests/waveletcodec runs the same
// entry over the seeds.
#include "fuzz/og3_message_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return og3msgfuzz::runMessages(data, size); }
