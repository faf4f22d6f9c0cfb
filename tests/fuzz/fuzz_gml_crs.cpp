// libFuzzer target over the CRS model's GML and WKT readers (see
// gml_crs_fuzz.h); tests/jpeg2000 runs the same entry over the seeds.
#include "fuzz/gml_crs_fuzz.h"

// The XML library stays up for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Corvane::CVXMLLibraryUse* library = new Corvane::CVXMLLibraryUse();
  (void)library;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return gmlcrsfuzz::runGmlCrs(data, size); }
