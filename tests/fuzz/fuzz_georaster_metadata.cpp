// libFuzzer target over the reading of georasterMetadata documents (see
// georaster_metadata_fuzz.h); tests/georaster runs the same entry over the
// seeds.
#include "fuzz/georaster_metadata_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return georasterfuzz::runGeoRasterMetadata(data, size);
}
