// libFuzzer target over the browse answers of the catalog client (see
// browse_answer_fuzz.h); tests/mirror runs the same entry over the seeds.
#include <cstdlib>

#include "fuzz/browse_answer_fuzz.h"

// The parse error boxes answer at once, and what they show goes nowhere.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("CV_DIALOG_SCRIPT", "/dev/null", 1);
  setenv("CV_DIALOG_TRANSCRIPT", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return browsefuzz::runAnswer(data, size);
}
