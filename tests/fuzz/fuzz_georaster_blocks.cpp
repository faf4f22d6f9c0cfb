// libFuzzer target over the generation-3 raster-block stream (see
// georaster_blocks_fuzz.h).
#include "fuzz/georaster_blocks_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return georasterblocksfuzz::runRasterBlocks(data, size);
}
