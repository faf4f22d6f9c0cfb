// libFuzzer target over the CRS model's GML and WKT readers (see
// gml_crs_fuzz.h); tests/jpeg2000 runs the same entry over the seeds.
#include "fuzz/gml_crs_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return gmlcrsfuzz::runGmlCrs(data, size); }
