// libFuzzer target over the URL value (see url_fuzz.h); tests/renderengine
// runs the same entry over the seeds.
#include "fuzz/url_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return urlfuzz::runUrl(data, size); }
