// libFuzzer target over GMLJP2 reading (see gmljp2_read_fuzz.h);
// tests/jpeg2000 runs the same entry over the seeds.
#include "fuzz/gmljp2_read_fuzz.h"

// The XML library stays up for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Corvane::CVXMLLibraryUse* library = new Corvane::CVXMLLibraryUse();
  (void)library;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return gmljp2fuzz::runGmljp2Read(data, size);
}
